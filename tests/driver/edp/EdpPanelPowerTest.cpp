// The panel power sequencer operations of the eDP output against the
// sequencer model: the divider and delays programmed, the bounded status
// wait, and the power-up polling passes of the VDD force.
#include <gtest/gtest.h>

#include "edp/EdpOutput.h"
#include "edp/EdpPanelPower.h"
#include "driver/support/LowPowerRig.h"
#include "pipeline/CoreClock.h"
#include "pipeline/PipelineSelection.h"

namespace fl::test {
namespace {

sim::PlatformConfig Fused() {
  sim::PlatformConfig config;
  config.clock_fuse = 0x1;  // core clock 320000 kHz at reset
  return config;
}

void Unlock(sim::Machine &machine) {
  for (uint32_t control : {0x1E1204u, 0x1E1304u}) machine.bus().mmio_write32(machine.config().bar0 + control, 0xABCD0000u);
}

TEST(ProgramPanelPowerSequencer, PortSelectDelaysAndDivider) {
  LowPowerRig rig(Fused());
  Unlock(rig.machine());
  ASSERT_EQ(GetCoreClock(), 320000u);
  PANEL_INFO panel = {};
  panel.PowerDownDelay = 500;
  panel.PowerCycleDelay = 6;
  DISPLAY_DEVICE device = {};
  device.PortId = PORT_ID_DP_2;
  device.PanelInfo = &panel;
  mPipeline.PipeIndex = PIPE_A;
  ProgramPanelPowerSequencer(&device);
  sim::DisplayController &display = rig.machine().display();
  EXPECT_EQ(display.peek(0x1E1208) >> 30, 2u) << "10b for PortId 8";
  EXPECT_EQ(display.peek(0x1E120C), 500u << 16);
  EXPECT_EQ(display.peek(0x1E1210), 0x003E7F06u) << "(320 x 50 - 1) << 8 | 6";
  EXPECT_EQ(display.peek(0x1E1310), 0u) << "pipe B untouched";
  // The sequencer now drives port 2's supply and runs 100 us per delay unit.
  EXPECT_EQ(sim::models(rig.machine()).panel_power().outputs(0).port, 2u);
  EXPECT_NEAR(sim::models(rig.machine()).panel_power().delay_unit_ns(0), 100000.0, 1.0);
}

TEST(ProgramPanelPowerSequencer, PowerDownDelayBeyondItsFieldKeepsTheBitsAbove) {
  struct Case {
    UINT32 delay;     // PowerDownDelay from the table (100 us units)
    uint32_t field;   // what bits 28:16 hold afterwards
  } cases[] = {
      {8191, 8191},   // the longest the field counts: 819.1 ms
      {8192, 8191},   // would set bit 29 if shifted in whole
      {65535, 8191},  // the largest u16 of the table: bits 31:29 would all be set
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.delay);
    LowPowerRig rig(Fused());
    Unlock(rig.machine());
    sim::DisplayController &display = rig.machine().display();
    // Kept bits 31:29 and 15:13 hold 101b.
    rig.machine().bus().mmio_write32(rig.machine().config().bar0 + 0x1E120C, 0xA000A000u);
    PANEL_INFO panel = {};
    panel.PowerDownDelay = c.delay;
    panel.PowerCycleDelay = 6;
    DISPLAY_DEVICE device = {};
    device.PortId = PORT_ID_DP_1;
    device.PanelInfo = &panel;
    mPipeline.PipeIndex = PIPE_A;
    ProgramPanelPowerSequencer(&device);
    EXPECT_EQ(display.peek(0x1E120C), 0xA000A000u | (c.field << 16));
  }
}

TEST(WaitPanelPowerStatus, EndsWithATimeOutWhenTheSequencerStaysBusy) {
  LowPowerRig rig(Fused());
  Unlock(rig.machine());
  sim::Machine &m = rig.machine();
  // A power-cycle wait of 31 units at the largest time base: hours.
  m.bus().mmio_write32(m.config().bar0 + 0x1E1310, 0xFFFFFF1Fu);
  m.bus().mmio_write32(m.config().bar0 + 0x1E1304, 0xABCD0008u);
  m.bus().mmio_write32(m.config().bar0 + 0x1E1304, 0xABCD0000u);
  mPipeline.PipeIndex = PIPE_B;
  const double start = rig.now_us();
  EXPECT_EQ(WaitPanelPowerStatus(PANEL_POWER_STATUS_CYCLE), EFI_TIMEOUT);
  EXPECT_NEAR(rig.now_us() - start, 6.0e6, 0.1e6) << "60000 polls 100 us apart";
  EXPECT_EQ(WaitPanelPowerStatus(PANEL_POWER_STATUS_ON), EFI_SUCCESS) << "a state already reached: at once";
}

TEST(EdpPanelVddOn, PollingPassesAreBoundedAndAtLeastOne) {
  struct Case {
    UINT8 polling;
    UINT32 power_up_delay;
    double min_ms, max_ms;  // virtual time of the call
  } cases[] = {
      {1, 2000, 210, 215},  // 10 ms, then 20 passes 10 ms apart
      {1, 50, 20, 22},      // below one pass's worth: one pass, not none
      {0, 2000, 210, 212},  // 10 ms, the full 200 ms, one hot-plug check
  };
  for (const Case &c : cases) {
    LowPowerRig rig(Fused());
    Unlock(rig.machine());
    PANEL_INFO panel = {};
    panel.AuxChannel = 0x10;
    panel.PowerUpPolling = c.polling;
    panel.PowerUpDelay = c.power_up_delay;
    DISPLAY_DEVICE device = {};
    device.PortId = PORT_ID_DP_1;
    device.PanelInfo = &panel;
    const double start = rig.now_us();
    EXPECT_EQ(EdpPanelVddOn(PANEL_POWER_BLOCK_B, &device), EFI_DEVICE_ERROR) << "nobody on port 1";
    const double ms = (rig.now_us() - start) / 1000.0;
    EXPECT_GE(ms, c.min_ms) << c.power_up_delay;
    EXPECT_LE(ms, c.max_ms) << c.power_up_delay;
    EXPECT_EQ(rig.Count({.bus = "aux"}), 0u) << "no AUX without a live hot-plug";
    EXPECT_EQ(rig.machine().display().peek(0x1E1304) & 0x8u, 0x8u) << "VDD force stays for the caller";
    EXPECT_TRUE(sim::models(rig.machine()).panel_power().outputs(1).supply) << "the panel's supply stays on";
  }
}

// Fast link training refuses table values beyond the panel or the drive
// limits before it touches the port: more lanes or a higher rate than the
// panel reports, a swing its pre-emphasis does not allow, a pre-emphasis
// above 3.
TEST(EdpFastLinkTraining, RefusesWhatThePanelOrTheDriveCannotDo) {
  struct Case {
    UINT32 lanes, rate, pre_emphasis, swing;
  } cases[] = {
      {4, 10, 0, 0},  // the panel reports 2 lanes
      {2, 20, 0, 0},  // and 2.7 Gbit/s
      {2, 10, 2, 2},  // swing 2 at pre-emphasis 2: 1 at most
      {2, 10, 4, 0},  // no pre-emphasis level 4
  };
  for (const Case &c : cases) {
    LowPowerRig rig;
    mEdpSinkMaxLaneCount = 0x82;
    mEdpSinkMaxLinkRate = 0x0A;
    PANEL_INFO panel = {};
    panel.LaneCount = c.lanes;
    panel.LinkRate = c.rate;
    panel.PreEmphasis = c.pre_emphasis;
    panel.VoltageSwing = c.swing;
    DISPLAY_DEVICE device = {};
    device.PortId = PORT_ID_DP_1;
    device.OutputKind = OUTPUT_KIND_EDP;
    device.PanelInfo = &panel;
    EXPECT_EQ(EdpFastLinkTraining(&device, 0x10), EFI_INVALID_PARAMETER) << c.lanes << " " << c.pre_emphasis;
    EXPECT_EQ(rig.Count({.bus = "mmio", .op = 'w', .address = 0xD01E4100}), 0u) << "the port untouched";
  }
}

}  // namespace
}  // namespace fl::test
