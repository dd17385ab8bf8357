// The core display clock: frequency read-back, the divider handshake with the
// power management unit, the choice of a frequency for a pixel clock and the
// two registers that follow the clock.
#include <gtest/gtest.h>

#include "PipelineRig.h"
#include "pipeline/CoreClock.h"
#include "tools/report/RunReport.h"

namespace fl::test {
namespace {

constexpr uint32_t kDividerStatus = 0x186508;
constexpr uint32_t kCredits = 0x18650C;
constexpr uint32_t kFrequency = 0x186510;

// Fuse register: bits 1..0 PLL frequency code, bits 4..2 table index.
constexpr uint32_t Fuse(uint32_t vco_code, uint32_t table_index) { return (table_index << 2) | vco_code; }

sim::PlatformConfig FusedConfig(uint32_t fuse, uint8_t revision = 0x10) {
  sim::PlatformConfig config;
  config.clock_fuse = fuse;
  config.revision_id = revision;
  return config;
}

// Divider N requested in the power management unit's register 0x36.
std::vector<uint32_t> RequestedDividers(const PipelineRig &rig) {
  std::vector<uint32_t> out;
  for (uint32_t value : rig.SidebandWrites(kPortPmu, 0x36)) out.push_back((value >> 8) & 0x1F);
  return out;
}

TEST(CoreClock, PllFrequencyAndTableFollowTheFuses) {
  struct Case {
    uint32_t fuse;
    uint32_t vco;
    std::vector<uint32_t> table;  // empty: no table
    uint32_t max;
  } cases[] = {
      {Fuse(0, 0), 800000, {320000}, 320000},
      {Fuse(1, 1), 1600000, {320000}, 320000},
      {Fuse(2, 2), 2000000, {}, 320000},
      {Fuse(2, 3), 2000000, {266666, 333333, 400000}, 333333},
      {Fuse(3, 4), 2400000, {266666, 320000, 355555, 400000}, 320000},
      {Fuse(1, 5), 1600000, {266666, 320000, 355555, 400000}, 320000},
      {Fuse(1, 6), 1600000, {}, 320000},
      {Fuse(1, 7), 1600000, {}, 320000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "fuse 0x" << std::hex << c.fuse);
    PipelineRig rig(FusedConfig(c.fuse));
    EXPECT_EQ(GetClockVcoFrequency(), c.vco);
    EXPECT_EQ(GetMaxCoreClock(), c.max);
    const UINT32 *table = nullptr;
    UINT8 count = 0;
    EFI_STATUS status = GetCoreClockTable(&table, &count);
    if (c.table.empty()) {
      EXPECT_EQ(status, EFI_UNSUPPORTED);
    } else {
      ASSERT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(std::vector<uint32_t>(table, table + count), c.table);
    }
    UINT32 index = 99;
    EXPECT_EQ(GetCoreClockFuseIndex(&index), (c.fuse >> 2) > 5 ? EFI_INVALID_PARAMETER : EFI_SUCCESS);
  }
}

TEST(CoreClock, OldRevisionsDoNotReadTheFuses) {
  // Below revision 0x10: PLL 1600000, table index 0, whatever the fuses say.
  PipelineRig rig(FusedConfig(Fuse(3, 3), 0x0F));
  ASSERT_EQ(SetCoreClockDivider(320000), EFI_SUCCESS);
  EXPECT_EQ(RequestedDividers(rig), std::vector<uint32_t>{9});  // 2 * 1600000 / 320000 - 1
  EXPECT_EQ((rig.Read(kDividerStatus) >> 4) & 0x1F, 9u);
  rig.ClearTrace();

  EXPECT_EQ(GetClockVcoFrequency(), 1600000u);
  EXPECT_EQ(GetCoreClock(), 320000u);  // 2 * 1600000 / (9 + 1)
  UINT32 index = 99;
  EXPECT_EQ(GetCoreClockFuseIndex(&index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(GetMaxCoreClock(), 320000u);
  const UINT32 *table = nullptr;
  UINT8 count = 0;
  ASSERT_EQ(GetCoreClockTable(&table, &count), EFI_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(table[0], 320000u);
  EXPECT_TRUE(rig.Messages(kOpRegRead, kPortClockUnit).empty());
}

TEST(CoreClock, DividerRequestIsTwiceThePllOverTheTargetRounded) {
  struct Case {
    uint32_t vco_code;
    uint32_t target;
    uint32_t divider;  // N = round(2 * PLL / target) - 1
  } cases[] = {
      {1, 320000, 9},   // 3200000 / 320000 = 10
      {1, 266666, 11},  // 12.000015 -> 12
      {1, 355555, 8},   // 9.000014 -> 9
      {1, 400000, 7},   // 8
      {2, 333333, 11},  // 4000000 / 333333 = 12.000012 -> 12
      {0, 320000, 4},   // 1600000 / 320000 = 5
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "target " << c.target);
    PipelineRig rig(FusedConfig(Fuse(c.vco_code, 4)));
    EXPECT_EQ(SetCoreClockDivider(c.target), EFI_SUCCESS);
    EXPECT_EQ(RequestedDividers(rig), std::vector<uint32_t>{c.divider});
    EXPECT_EQ((rig.Read(kDividerStatus) >> 4) & 0x1F, c.divider);
  }
}

TEST(CoreClock, DividerNeverConfirmedFailsAfterFiftyPolls) {
  sim::PlatformConfig config = FusedConfig(Fuse(1, 4));
  config.faults.divider_never_confirmed = true;
  PipelineRig rig(config);
  EXPECT_EQ(SetCoreClockDivider(266666), EFI_INVALID_PARAMETER);
  // 50 rounds of 100 us, each reading register 0x36 once (after the read of
  // the request's read-modify-write).
  EXPECT_EQ(rig.Messages(kOpRegRead, kPortPmu).size(), 1u + 50u);
  EXPECT_GE(rig.stalled_us(), 50u * 100u);
  // The request stays in register 0x36.
  EXPECT_EQ(RequestedDividers(rig), std::vector<uint32_t>{11});
}

TEST(CoreClock, UnreachableTargetWritesNothing) {
  // 0 would divide by zero; 50000 needs a divider of 64, beyond the 5-bit field.
  for (uint32_t target : {0u, 50000u}) {
    SCOPED_TRACE(target);
    PipelineRig rig(FusedConfig(Fuse(1, 4)));
    EXPECT_EQ(SetCoreClockDivider(target), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(rig.SidebandWrites(kPortPmu, 0x36).empty());
  }
}

// Starts the clock at a table frequency, then asks for a pixel clock.
struct PixelCase {
  const char *name;
  uint32_t fuse;
  uint32_t start;        // core clock before
  uint32_t pixel_clock;
  EFI_STATUS status;
  uint32_t result;       // core clock after
  bool reprogrammed;     // a new divider was requested and the registers updated
};

TEST(CoreClock, PixelClockChoosesTheLowestServingFrequency) {
  const PixelCase cases[] = {
      // 148500 <= 320000 * 0.95 = 304000: served; the lowest entry not above
      // the current one that serves it is 266666 (253332).
      {"lower", Fuse(1, 4), 320000, 148500, EFI_SUCCESS, 266666, true},
      // 280000 > 266666 * 0.95 = 253332: the first entry above that serves it
      // is 320000.
      {"raise", Fuse(1, 4), 266666, 280000, EFI_SUCCESS, 320000, true},
      // 304001 > 320000 * 0.95: refused before anything is touched.
      {"refuse", Fuse(1, 4), 320000, 304001, EFI_UNSUPPORTED, 320000, false},
      // 316000 <= 333333 * 0.95 = 316666 and 333333 is the lowest entry that
      // serves it: nothing to do.
      {"unchanged", Fuse(2, 3), 333333, 316000, EFI_SUCCESS, 333333, false},
      // Exactly at the margin: 304000 <= 304000.
      {"margin", Fuse(1, 4), 266666, 304000, EFI_SUCCESS, 320000, true},
      // No fuse table: device error, clock untouched.
      {"no table", Fuse(1, 2), 320000, 100000, EFI_DEVICE_ERROR, 320000, false},
  };
  for (const PixelCase &c : cases) {
    SCOPED_TRACE(c.name);
    PipelineRig rig(FusedConfig(c.fuse));
    ASSERT_EQ(SetCoreClockDivider(c.start), EFI_SUCCESS);
    ASSERT_EQ(GetCoreClock(), c.start);
    rig.ClearTrace();

    EXPECT_EQ(SetCoreClockForPixelClock(c.pixel_clock), c.status);
    EXPECT_EQ(GetCoreClock(), c.result);
    EXPECT_EQ(rig.SidebandWrites(kPortPmu, 0x36).size(), c.reprogrammed ? 1u : 0u);
    EXPECT_EQ(rig.Writes(kCredits).size(), c.reprogrammed ? 1u : 0u);
    EXPECT_EQ(rig.Writes(kFrequency).size(), c.reprogrammed ? 1u : 0u);
    if (c.reprogrammed) {
      EXPECT_EQ(rig.Read(kFrequency) & 0x3FF, c.result / 1000);
    }
  }
}

TEST(CoreClock, FailedDividerChangeSkipsTheRegisterUpdates) {
  sim::PlatformConfig config = FusedConfig(Fuse(1, 4));
  config.faults.divider_never_confirmed = true;
  PipelineRig rig(config);
  // A pixel clock that needs another frequency than the one in force:
  // 300000 needs 320000 (266666 * 0.95 = 253332 is too little); from 320000,
  // 250000 is served by 266666 and the clock is lowered.
  uint32_t pixel_clock = GetCoreClock() == 320000 ? 250000 : 300000;
  rig.ClearTrace();
  EXPECT_EQ(SetCoreClockForPixelClock(pixel_clock), EFI_DEVICE_ERROR);
  EXPECT_EQ(rig.SidebandWrites(kPortPmu, 0x36).size(), 1u);
  EXPECT_TRUE(rig.Writes(kCredits).empty());
  EXPECT_TRUE(rig.Writes(kFrequency).empty());
}

TEST(CoreClock, CreditsFollowTheReferenceClock) {
  // Credits: bits 31..28 become 9 when the core clock is at or above the
  // reference clock 2 * PLL / (R + 1), else 4; bit 27 is set in both cases
  // and the bits below are kept.
  struct Case {
    uint32_t vco_code;
    uint32_t core;
  } cases[] = {{1, 266666}, {1, 320000}, {1, 400000}, {0, 320000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.core);
    PipelineRig rig(FusedConfig(Fuse(c.vco_code, 4)));
    ASSERT_EQ(SetCoreClockDivider(c.core), EFI_SUCCESS);
    rig.Write(kCredits, 0x07654321);
    rig.ClearTrace();
    UpdateCoreClockCredits();
    uint32_t status = rig.Read(kDividerStatus);
    uint32_t vco = c.vco_code == 0 ? 800000 : 1600000;
    uint32_t reference = 2 * vco / ((status & 0xF) + 1);
    uint32_t core = 2 * vco / (((status >> 4) & 0x1F) + 1);
    uint32_t expected = 0x07654321 | (core >= reference ? 0x98000000u : 0x48000000u);
    ASSERT_EQ(rig.Writes(kCredits).size(), 1u);
    EXPECT_EQ(rig.Writes(kCredits)[0], expected);
  }
}

TEST(CoreClock, FrequencyRegisterHoldsMegahertzAndKeepsTheUpperBits) {
  PipelineRig rig(FusedConfig(Fuse(1, 4)));
  ASSERT_EQ(SetCoreClockDivider(320000), EFI_SUCCESS);
  rig.Write(kFrequency, 0xFFFFFFFF);
  WriteCoreClockFrequency();
  EXPECT_EQ(rig.Read(kFrequency), 0xFFFFFC00u | 320u);
}

TEST(CoreClock, InitializeSetsTheLowestTableEntry) {
  struct Case {
    uint32_t fuse;
    uint32_t lowest;
  } cases[] = {{Fuse(1, 0), 320000}, {Fuse(2, 3), 266666}, {Fuse(1, 4), 266666}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "fuse 0x" << std::hex << c.fuse);
    PipelineRig rig(FusedConfig(c.fuse));
    InitializeCoreClock();
    EXPECT_EQ(GetCoreClock(), c.lowest);
    EXPECT_EQ(rig.Writes(kCredits).size(), 1u);
    EXPECT_EQ(rig.Read(kFrequency) & 0x3FF, c.lowest / 1000);
  }
}

TEST(CoreClock, InitializeWithoutATableLeavesTheClockAsFound) {
  for (uint32_t index : {2u, 6u, 7u}) {
    SCOPED_TRACE(index);
    PipelineRig rig(FusedConfig(Fuse(1, index)));
    uint32_t before = rig.Read(kDividerStatus);
    InitializeCoreClock();
    EXPECT_TRUE(rig.SidebandWrites(kPortPmu, 0x36).empty());
    EXPECT_TRUE(rig.Writes(kCredits).empty());
    EXPECT_TRUE(rig.Writes(kFrequency).empty());
    EXPECT_EQ(rig.Read(kDividerStatus), before);
  }
}

// The engine never runs above what its fuses allow: for every fuse value
// (PLL code x table index, 32 in all) on a part that reads the fuses and on
// one below revision 0x10, bring-up's clock and then the clock for pixel
// clocks from 25 MHz to above the limit, up and down again, are checked by
// the model against the fused maximum after each change.
TEST(CoreClock, ClockInForceNeverExceedsTheFusedMaximum) {
  const uint32_t pixel_clocks[] = {25175, 148500, 253332, 280000, 304000, 316000, 330000, 148500, 25175};
  for (uint8_t revision : {uint8_t{0x10}, uint8_t{0x0F}}) {
    for (uint32_t fuse = 0; fuse < 32; ++fuse) {
      SCOPED_TRACE(testing::Message() << "revision 0x" << std::hex << unsigned{revision} << " fuse 0x" << fuse);
      PipelineRig rig(FusedConfig(fuse, revision));
      sim::CoreClockStatus &clock = rig.models().core_clock();
      InitializeCoreClock();
      clock.check();
      EXPECT_FALSE(clock.overclock()) << *clock.overclock();
      for (uint32_t pixel_clock : pixel_clocks) {
        SetCoreClockForPixelClock(pixel_clock);
        rig.Wait(1000);
        clock.check();
        ASSERT_FALSE(clock.overclock()) << "after " << std::dec << pixel_clock << " kHz: " << *clock.overclock();
      }
      // Indexes 2, 6 and 7 have no table: the clock is left as it came up.
      const uint32_t index = revision < 0x10 ? 0 : fuse >> 2;
      const bool has_table = index != 2 && index < 6;
      EXPECT_EQ(clock.peak_khz() > 0, has_table) << std::dec << clock.peak_khz();
    }
  }
}

// A divider that rounds the wrong way: 2 x 1600000 / 400000 = 8, one less
// (7) runs the engine at 400000 kHz where index 1 allows 320000 kHz; the
// model names it.
TEST(CoreClock, ModelNamesAnOverclockingDivider) {
  PipelineRig rig(FusedConfig(Fuse(1, 1)));
  ASSERT_EQ(SetCoreClockDivider(400000), EFI_SUCCESS);
  sim::CoreClockStatus &clock = rig.models().core_clock();
  clock.check();
  ASSERT_TRUE(clock.overclock());
  EXPECT_EQ(*clock.overclock(),
            "core display clock 400000 kHz (divider N = 7 of the 1600000 kHz PLL) exceeds the fused maximum of "
            "320000 kHz (core clock table index 1)");
  EXPECT_EQ(rig.machine().note_count("core clock: core display clock 400000 kHz"), 1u);
  // The report says it beside the clock in force.
  const nlohmann::ordered_json report = command::RunReportCoreClock(rig.machine());
  EXPECT_EQ(report["in_force_khz"], 400000);
  EXPECT_EQ(report["fused_max_khz"], 320000);
  EXPECT_EQ(report["overclock"], *clock.overclock());
}

}  // namespace
}  // namespace fl::test
