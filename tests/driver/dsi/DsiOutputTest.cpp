// The DSI output's enable and disable on the models: the link clock, the
// burst ratio and the clock limits, the delays between panel power and
// backlight, and what a disable leaves.
#include <gtest/gtest.h>

#include <vector>

#include "support/I2c.h"
#include "dsi/DsiOutput.h"
#include "output/Detection.h"
#include "output/OutputSets.h"
#include "DsiRig.h"
#include "OutputKinds.h"
#include "dsi/DsiController.h"
#include "dsi/PanelSequence.h"
#include "pipeline/PipelineSelection.h"
#include "sim/lowpower/LowPowerModels.h"
#include "table/PanelData.h"

namespace fl::test {
namespace {

// Block 53, version 3, panel 0: sequence 1 waits 77 us (a mark in the
// stalled time), sequence 6 waits 1 us.
const std::vector<uint8_t> kBlock = {
    53, 23, 0,                       // id, payload size
    3, 18, 0, 0, 0,                  // version, area size
    0, 13, 0, 0, 0,                  // panel 0, 13 data bytes
    1, 7, 0, 0, 0, 2, 4, 77, 0, 0, 0, 0,  // sequence 1: wait 77 us, end
    0,                               // end of the panel's sequences
};

struct Output {
  explicit Output(const DsiFields &fields, uint32_t pixel_clock) : device(DsiDevice(DSI_PORT_A, fields)) {
    mPmicI2cBus = 6;
    device.panel.PanelDelays = panel_delays;
    device.panel.BacklightDelays = backlight_delays;
    device.panel.BacklightType = 1;
    DISPLAY_TIMING &t = device.device.Timing;
    t.PixelClock = pixel_clock;
    t.HActive = 800, t.HBlank = 80, t.HSyncOffset = 40, t.HSyncWidth = 16;
    t.VActive = 1280, t.VBlank = 25, t.VSyncOffset = 6, t.VSyncWidth = 4;
    request.Width = 800;
    request.Height = 1280;
    request.BytesPerPixel = 4;
    mPipeline.PipeIndex = PIPE_A;
    mPipeline.PlaneIndex = PIPE_A;
  }
  EFI_STATUS Parse(const std::vector<uint8_t> &block) {
    block_ = block;
    return ParsePanelSequences(block_.data(), static_cast<UINT32>(block_.size() - 3), &device.device);
  }
  TestDevice device;
  MODE_REQUEST request{};
  UINT16 panel_delays[5] = {0, 0, 0, 0, 0};
  UINT16 backlight_delays[2] = {0, 0};
  std::vector<uint8_t> block_;
};

struct ClockCase {
  const char *name;
  uint32_t pixel_clock;
  DsiFields fields;
  EFI_STATUS status;
  bool pll_programmed;
  uint32_t dsi_clock;
};

TEST(DsiEnable, LinkClockBurstRatioAndLimits) {
  const ClockCase cases[] = {
      {"166000 kHz on one port", 166000, {.format = 4}, EFI_SUCCESS, true, 166000},
      {"166001 kHz on one port", 166001, {.format = 4}, EFI_INVALID_PARAMETER, false, 166001},
      // Dual link: half the clock; twice 150000 is not above 320000.
      {"dual link at 300000 kHz", 300000, {.format = 4, .link_flags = 0x000E}, EFI_SUCCESS, true, 150000},
      {"dual link at 320010 kHz", 320010, {.format = 4, .link_flags = 0x000E}, EFI_INVALID_PARAMETER, false, 160005},
      // Burst, 24 bpp, 4 lanes, 100000 kHz: R = 600000; target 660000 gives
      // ratio ceil(66000000 / 600000) = 110 and a DSI clock of 110000.
      {"burst ratio 110", 100000, {.format = 4, .transfer = 3, .target = 660000}, EFI_SUCCESS, true, 110000},
      // A target below R cannot carry the pixels: refused before the PLL.
      {"burst target below the rate", 100000, {.format = 4, .transfer = 3, .target = 500000},
       EFI_INVALID_PARAMETER, false, 100000},
      {"burst target at the rate", 100000, {.format = 4, .transfer = 3, .target = 600000}, EFI_SUCCESS, true,
       100000},
      {"burst without a target", 100000, {.format = 4, .transfer = 3, .target = 0}, EFI_INVALID_PARAMETER, false,
       100000},
  };
  for (const ClockCase &c : cases) {
    SCOPED_TRACE(c.name);
    PipelineRig rig;
    Output out(c.fields, c.pixel_clock);
    ASSERT_EQ(out.Parse(kBlock), EFI_SUCCESS);
    EXPECT_EQ(DsiEnable(&out.device.device, &out.request), c.status);
    EXPECT_EQ(out.device.panel.DsiClock, c.dsi_clock);
    // Panel power (the PMIC's switch: the block has no power-on sequence)
    // and sequence 1 came first in every case.
    EXPECT_TRUE(sim::low_power(rig.machine()).pmic().panel_power());
    EXPECT_GE(rig.stalled_us(), 77u);
    EXPECT_EQ(rig.SidebandWrites(kPortClockUnit, 0x4C).empty(), !c.pll_programmed);
  }
}

TEST(DsiEnable, SyncPastItsBlankIsRefusedBeforeThePanelIsPowered) {
  struct Case {
    const char *name;
    void (*change)(DISPLAY_TIMING &);
  };
  const Case cases[] = {
      {"horizontal", [](DISPLAY_TIMING &t) { t.HSyncOffset = 70; }},  // 70 + 16 > 80
      {"vertical", [](DISPLAY_TIMING &t) { t.VSyncWidth = 20; }},    // 6 + 20 > 25
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PipelineRig rig;
    Output out({.format = 4}, 68900);
    ASSERT_EQ(out.Parse(kBlock), EFI_SUCCESS);
    c.change(out.device.device.Timing);
    EXPECT_EQ(DsiEnable(&out.device.device, &out.request), EFI_INVALID_PARAMETER);
    EXPECT_FALSE(sim::low_power(rig.machine()).pmic().panel_power());
    EXPECT_TRUE(rig.SidebandWrites(kPortClockUnit, 0x4C).empty());
  }
}

TEST(DsiEnable, StopsAtTheFirstSequenceWhenTheBlockCouldNotBeUsed) {
  PipelineRig rig;
  Output out({.format = 4}, 68900);
  std::vector<uint8_t> broken = kBlock;
  broken[8] = 5;  // the entry is for panel 5
  ASSERT_EQ(out.Parse(broken), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DsiEnable(&out.device.device, &out.request), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(rig.SidebandWrites(kPortClockUnit, 0x4C).empty());
  EXPECT_EQ(rig.Writes(0x186200).size(), 0u);
}

TEST(DsiEnable, BacklightWaitsOnlyForAPositiveDifference) {
  for (UINT16 backlight_on : {UINT16(600), UINT16(300)}) {
    SCOPED_TRACE(backlight_on);
    PipelineRig rig;
    Output out({.format = 4}, 68900);
    out.panel_delays[1] = 500;
    out.backlight_delays[0] = backlight_on;
    ASSERT_EQ(out.Parse(kBlock), EFI_SUCCESS);
    ASSERT_EQ(DsiEnable(&out.device.device, &out.request), EFI_SUCCESS);
    const uint64_t with = rig.stalled_us();
    // The same enable with both delays 0, for the rest of its waits.
    PipelineRig bare;
    Output zero({.format = 4}, 68900);
    ASSERT_EQ(zero.Parse(kBlock), EFI_SUCCESS);
    ASSERT_EQ(DsiEnable(&zero.device.device, &zero.request), EFI_SUCCESS);
    // 600 >= 500: only the 600 x 100 us inside backlight on; 300 < 500:
    // (500 - 300) x 100 us before it and 300 x 100 us inside, and the
    // vertical blank that shows the plane (the bare enable's wait for it, up
    // to a frame of 16.7 ms) comes inside the 20 ms before it.
    const double more = double(with - bare.stalled_us());
    if (backlight_on >= 500) {
      EXPECT_NEAR(more, 60000.0, 500.0);
    } else {
      EXPECT_GE(more, 20000.0 + 30000.0 - 16800.0);
      EXPECT_LE(more, 20000.0 + 30000.0 - 1000.0) << "the frame is waited for after the 20 ms";
    }
  }
}

TEST(DsiDisable, PanelWithoutLinkSequencesGoesDownAndLeavesNoPipe) {
  PipelineRig rig;
  Output out({.format = 4}, 68900);
  ASSERT_EQ(out.Parse(kBlock), EFI_SUCCESS);  // sequences 1 only: none of 2 to 5
  ASSERT_EQ(DsiEnable(&out.device.device, &out.request), EFI_SUCCESS);
  EXPECT_NE(rig.Read(kPortControlA) & (1u << 31), 0u);
  EXPECT_TRUE(rig.models().dsi_pll().locked);
  EXPECT_TRUE(sim::low_power(rig.machine()).pmic().panel_power());
  EXPECT_TRUE(rig.models().pipe(PIPE_A).enabled);
  EXPECT_TRUE(rig.models().plane(PIPE_A).in_force.enabled());
  // The other display of a pair has the one panel fitter scaling pipe B.
  rig.Write(0x1E1230, 0xA0000000);
  EXPECT_EQ(DsiDisable(&out.device.device), EFI_SUCCESS);
  EXPECT_EQ(rig.Read(0x1E1230), 0xA0000000u);
  EXPECT_EQ(out.device.panel.Pipe, PIPE_NONE);
  EXPECT_FALSE(rig.models().pipe(PIPE_A).enabled);
  EXPECT_FALSE(rig.models().plane(PIPE_A).in_force.enabled());
  EXPECT_EQ(rig.Read(kPortControlA) & (1u << 31), 0u);
  EXPECT_FALSE(rig.models().dsi_pll().enabled);
  EXPECT_FALSE(sim::low_power(rig.machine()).pmic().panel_power());
  EXPECT_EQ(rig.Read(0x1F1410), 0u);
}

TEST(DsiDetect, PanelWithoutItsTableDataIsRefused) {
  PipelineRig rig;
  Output out({.format = 4}, 68900);
  EXPECT_EQ(DetectDisplayDevice(&out.device.device), EFI_SUCCESS);  // EDID made up from the table
  for (int missing = 0; missing < 4; ++missing) {
    SCOPED_TRACE(missing);
    Output bad({.format = 4}, 68900);
    if (missing == 0) bad.device.panel.DsiConfig = nullptr;
    if (missing == 1) bad.device.panel.PanelDelays = nullptr;
    if (missing == 2) bad.device.panel.BacklightDelays = nullptr;
    if (missing == 3) bad.device.device.PortId = 22;
    bad.device.device.Connected = 1;
    EXPECT_EQ(DetectDisplayDevice(&bad.device.device), EFI_NOT_FOUND);
    // The kind's own probe refuses it too, and takes the panel off.
    EXPECT_EQ(DsiProbe(&bad.device.device), EFI_NOT_FOUND);
    EXPECT_EQ(bad.device.device.Connected, 0u);
    EXPECT_EQ(DsiEnable(&bad.device.device, &bad.request), EFI_INVALID_PARAMETER);
  }
}

}  // namespace
}  // namespace fl::test
