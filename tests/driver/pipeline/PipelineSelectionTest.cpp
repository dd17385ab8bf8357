// The selection record: which PHY group a port reaches, the pipe field of a
// device, and the scratch-register bit of a lit device.
#include <gtest/gtest.h>

#include "PipelineRig.h"
#include "phy/PhyAccess.h"
#include "pipeline/PipelineSelection.h"

namespace fl::test {
namespace {

TEST(PipelineSelection, PortSelectsThePhyGroup) {
  struct Case {
    uint32_t port_id;
    uint8_t port;
    uint8_t sideband_port;  // of the PHY group that PHY accesses reach
  } cases[] = {
      {PORT_ID_DP_1, 1, 0x1A}, {PORT_ID_HDMI_1, 1, 0x1A}, {PORT_ID_DVI_1, 1, 0x1A},
      {PORT_ID_DP_2, 2, 0x1A}, {PORT_ID_HDMI_2, 2, 0x1A}, {PORT_ID_DVI_2, 2, 0x1A},
      {PORT_ID_DP_3, 3, 0x12}, {PORT_ID_HDMI_3, 3, 0x12}, {PORT_ID_DVI_3, 3, 0x12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.port_id);
    PipelineRig rig;
    TestDevice device = TestDevice::External(OUTPUT_KIND_HDMI, c.port_id);
    SelectDevicePort(&device.device);
    EXPECT_EQ(mPipeline.PhyAccessPort, c.port);
    EXPECT_EQ(mPipeline.PhyLanePort, c.port);
    EXPECT_EQ(GetPhyGroup(c.port), c.port == 3 ? 1u : 0u);
    PhyWrite(0x8135, 0x11);
    auto messages = rig.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].port(), c.sideband_port);
  }
}

TEST(PipelineSelection, DsiDeviceHasNoPort) {
  PipelineRig rig;
  for (uint32_t port_id : {uint32_t(DSI_PORT_A), uint32_t(DSI_PORT_C), 10u}) {
    TestDevice device = TestDevice::Panel(OUTPUT_KIND_DSI, port_id);
    mPipeline.PhyAccessPort = mPipeline.PhyLanePort = 3;
    SelectDevicePort(&device.device);
    EXPECT_EQ(mPipeline.PhyAccessPort, 0u);
    EXPECT_EQ(mPipeline.PhyLanePort, 0u);
  }
}

TEST(PipelineSelection, DevicePipeSelectsPlanePipeAndClockChannel) {
  PipelineRig rig;
  TestDevice panel = TestDevice::Panel(OUTPUT_KIND_EDP, PORT_ID_DP_1);
  TestDevice port = TestDevice::External(OUTPUT_KIND_DP, PORT_ID_DP_2);
  EXPECT_EQ(GetDevicePipe(&panel.device), 0u);  // 0 until a pipe is assigned
  SetDevicePipe(&panel.device, PIPE_B);
  SetDevicePipe(&port.device, PIPE_C);
  EXPECT_EQ(panel.panel.Pipe, PIPE_B);
  EXPECT_EQ(port.port.Pipe, PIPE_C);
  SelectDevicePipe(&port.device);
  EXPECT_EQ(mPipeline.PlaneIndex, PIPE_C);
  EXPECT_EQ(mPipeline.PipeIndex, PIPE_C);
  EXPECT_EQ(mPipeline.ClockChannel, PIPE_C);

  DISPLAY_DEVICE bare{};
  EXPECT_EQ(GetDevicePipe(&bare), PIPE_NONE);
  EXPECT_EQ(GetDevicePipe(nullptr), PIPE_NONE);
  SetDevicePipe(&bare, PIPE_A);  // nothing to write into
}

TEST(PipelineSelection, ScratchBits) {
  struct Case {
    uint32_t handle_class;
    uint32_t class_index;
    uint32_t pipe;
    uint32_t bits;
  } cases[] = {
      {HANDLE_CLASS_PANEL, 0, PIPE_A, 0x0008},
      {HANDLE_CLASS_PANEL, 0, PIPE_B, 0x0800},
      {HANDLE_CLASS_EXTERNAL, 0, PIPE_A, 0x0004},
      {HANDLE_CLASS_EXTERNAL, 1, PIPE_B, 0x4000},
      {HANDLE_CLASS_EXTERNAL, 2, PIPE_C, 0x2000},
      {HANDLE_CLASS_EXTERNAL, 2, PIPE_A, 0x0020},
      {HANDLE_CLASS_EXTERNAL, 3, PIPE_B, 0},
      {0, 0, PIPE_A, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.handle_class << " index " << c.class_index << " pipe " << c.pipe);
    TestDevice device = c.handle_class == HANDLE_CLASS_PANEL ? TestDevice::Panel(OUTPUT_KIND_EDP, PORT_ID_DP_1)
                                                             : TestDevice::External(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1,
                                                                                    c.class_index);
    device.device.HandleClass = c.handle_class;
    EXPECT_EQ(GetScratchBits(&device.device, c.pipe), c.bits);
  }
}

}  // namespace
}  // namespace fl::test
