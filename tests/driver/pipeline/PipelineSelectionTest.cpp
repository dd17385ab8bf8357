// The selection record, by what it selects: the PHY group and lanes a
// device's port reaches, the pipe, plane and clock channel a device's pipe
// gives the per-pipe operations, and the scratch-register bit of a lit
// device.
#include <gtest/gtest.h>

#include "PipelineRig.h"
#include "phy/PhyAccess.h"
#include "phy/PhyLanes.h"
#include "phy/PortPll.h"
#include "pipeline/PipePlane.h"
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
    // PHY register accesses and the lane operations both reach the port's
    // group.
    PhyWrite(0x8135, 0x11);
    auto messages = rig.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].port(), c.sideband_port);
    rig.ClearTrace();
    EXPECT_EQ(ReleaseLaneReset(), EFI_SUCCESS);
    messages = rig.Messages();
    ASSERT_FALSE(messages.empty());
    for (const auto &m : messages) EXPECT_EQ(m.port(), c.sideband_port);
  }
}

TEST(PipelineSelection, DsiDeviceHasNoPort) {
  PipelineRig rig;
  for (uint32_t port_id : {uint32_t(DSI_PORT_A), uint32_t(DSI_PORT_C), 10u}) {
    TestDevice device = TestDevice::Panel(OUTPUT_KIND_DSI, port_id);
    TestDevice before = TestDevice::External(OUTPUT_KIND_DP, PORT_ID_DP_3);
    SelectDevicePort(&before.device);
    SelectDevicePort(&device.device);
    // The lane operations have no port to act on: nothing goes out.
    rig.ClearTrace();
    EXPECT_EQ(AssertLaneReset(), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(rig.Messages().empty());
  }
}

TEST(PipelineSelection, DevicePipeSelectsPlanePipeAndClockChannel) {
  PipelineRig rig;
  TestDevice panel = TestDevice::Panel(OUTPUT_KIND_EDP, PORT_ID_DP_1);
  TestDevice port = TestDevice::External(OUTPUT_KIND_DP, PORT_ID_DP_2);
  EXPECT_EQ(GetDevicePipe(&panel.device), 0u);  // 0 until a pipe is assigned
  SetDevicePipe(&panel.device, PIPE_B);
  SetDevicePipe(&port.device, PIPE_C);
  EXPECT_EQ(GetDevicePipe(&panel.device), PIPE_B);
  EXPECT_EQ(GetDevicePipe(&port.device), PIPE_C);
  // The per-pipe operations then act on pipe C, plane C and clock channel 2
  // (port PLL 2), and on nothing of pipe A.
  SelectDevicePipe(&port.device);
  rig.ClearTrace();
  EnablePipe();
  DisablePlane();
  (void)DisablePortPll();
  EXPECT_FALSE(rig.Writes(PIPE_C_CONFIG_REG).empty());
  EXPECT_FALSE(rig.Writes(PLANE_C_CONTROL_REG).empty());
  EXPECT_FALSE(rig.Writes(PORT_PLL_CONTROL_2_REG).empty());
  EXPECT_TRUE(rig.Writes(PIPE_A_CONFIG_REG).empty());
  EXPECT_TRUE(rig.Writes(PLANE_A_CONTROL_REG).empty());
  EXPECT_TRUE(rig.Writes(PORT_PLL_CONTROL_0_REG).empty());

  DISPLAY_DEVICE bare{};
  EXPECT_EQ(GetDevicePipe(&bare), PIPE_NONE);
  EXPECT_EQ(GetDevicePipe(nullptr), PIPE_NONE);
  SetDevicePipe(&bare, PIPE_A);  // nothing to write into
}

// Pipe A uses the low byte, B and C both the next one. Within a byte a panel has 0x08, and
// external devices 0, 1 and 2 have 0x04, 0x40 and 0x20: index 2 on pipe C gives 0x20 << 8 =
// 0x2000. A higher index or an unknown class gives 0.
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
    // Needed for the last row only, whose class 0 neither factory function produces.
    device.device.HandleClass = c.handle_class;
    EXPECT_EQ(GetScratchBits(&device.device, c.pipe), c.bits);
  }
}

}  // namespace
}  // namespace fl::test
