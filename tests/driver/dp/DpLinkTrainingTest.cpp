// DisplayPort link training: drive levels from the adjust request, the PHY
// drive tables, lane-set bytes, the clock-recovery and equalisation masks
// and loops with their bounds, and the whole training of a port's link, on
// a scripted receiver whose DPCD the test sets.
#include <gtest/gtest.h>

#include <vector>

#include "dp/DpLinkTraining.h"
#include "dp/DpOutput.h"
#include "driver/dp/DpScriptedReceiver.h"
#include "driver/dp/DpTestSupport.h"
#include "driver/support/HardwareFixture.h"
#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"

namespace fl::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Phy = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(DpDriveLevelsTest, HighestRequestOverTheLanesInUse) {
  struct Case {
    const char *what;
    uint16_t request;
    uint32_t lanes;
    uint8_t swing, pre;
  };
  // Per lane a nibble, lane 0 in bits 3:0: swing bits 1:0, pre-emphasis 3:2.
  const Case cases[] = {
      {"nothing asked", 0x0000, 4, 0, 0},
      // Swing 3 with pre-emphasis 3 is cut to mMaxSwingForPreEmphasis[3] = 0.
      {"0x00FF on two lanes", 0x00FF, 2, 0, 3},
      {"0x0003 on one lane", 0x0003, 1, 3, 0},
      {"lane 1 ignored with one lane", 0x0030, 1, 0, 0},
      {"lane 1 counts with two", 0x0030, 2, 3, 0},
      {"lanes 2, 3 ignored with two", 0x2100, 2, 0, 0},
      {"lanes 2, 3 count with four", 0x2100, 4, 2, 0},
      // Swing from lane 0 (2), pre-emphasis from lane 3 (1): 2 is allowed.
      {"maxima from different lanes", 0x4002, 4, 2, 1},
      // Swing 3 (lane 1), pre-emphasis 2 (lane 0): cut to 1.
      {"swing cut by pre-emphasis 2", 0x0038, 2, 1, 2},
      {"three lanes count as two", 0x2211, 3, 1, 0},
  };
  DpRecords dp;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DRIVE_LEVELS levels{9, 9, 9, 9};
    ASSERT_EQ(ComputeDriveLevels(c.request, c.lanes, &dp.device, &levels), EFI_SUCCESS);
    EXPECT_EQ(levels.RequestSwing, c.swing);
    EXPECT_EQ(levels.RequestPreEmphasis, c.pre);
    EXPECT_EQ(levels.DriveSwing, c.swing);
    EXPECT_EQ(levels.DrivePreEmphasis, c.pre);
  }
}

TEST(DpDriveLevelsTest, DriveOverrideGoesToThePhyOnly) {
  struct Case {
    const char *what;
    uint32_t kind;
    uint8_t swing, pre;
    EFI_STATUS expected;
    uint8_t drive_swing, drive_pre;
  };
  // The sink asks for swing 1, pre-emphasis 1 (0x05 on lane 0).
  const Case cases[] = {
      {"override 2/1", OUTPUT_KIND_DP, 2, 1, EFI_SUCCESS, 2, 1},
      {"override 0/3", OUTPUT_KIND_DP, 0, 3, EFI_SUCCESS, 0, 3},
      {"override 2/2 is above the limit (2 > 1)", OUTPUT_KIND_DP, 2, 2, EFI_INVALID_PARAMETER, 0, 0},
      // A 3-bit field: levels above 3 have no table row.
      {"pre-emphasis 4", OUTPUT_KIND_DP, 0, 4, EFI_INVALID_PARAMETER, 0, 0},
      {"pre-emphasis 7", OUTPUT_KIND_DP, 0, 7, EFI_INVALID_PARAMETER, 0, 0},
      {"not looked at for eDP", OUTPUT_KIND_EDP, 2, 2, EFI_SUCCESS, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DpRecords dp;
    dp.device.OutputKind = c.kind;
    dp.port.DriveOverride = 1;
    dp.port.SwingLevel = c.swing;
    dp.port.PreEmphasisLevel = c.pre;
    DRIVE_LEVELS levels{};
    ASSERT_EQ(ComputeDriveLevels(0x0005, 1, &dp.device, &levels), c.expected);
    if (c.expected != EFI_SUCCESS) continue;
    EXPECT_EQ(levels.DriveSwing, c.drive_swing);
    EXPECT_EQ(levels.DrivePreEmphasis, c.drive_pre);
    EXPECT_EQ(levels.RequestSwing, 1);
    EXPECT_EQ(levels.RequestPreEmphasis, 1);
  }
}

class DpTrainingTest : public HardwareFixture {
 protected:
  DpTrainingTest() : rx_(machine(), 0x20) {
    mPipeline.PhyAccessPort = 2;
    mPipeline.PhyLanePort = 2;
  }

  // Display PHY dword writes: (sideband port << 24 | byte address, value).
  Phy PhyWrites() const {
    Phy writes;
    for (const TraceAccess &a : Accesses()) {
      if (a.bus == "phy" && a.op == 'w') writes.emplace_back(a.address, a.value);
    }
    return writes;
  }
  // The port register as the driver left it, and the values it wrote.
  uint32_t PortRegister() { return DisplayRegRead(DP_PORT_2_REG); }

  DpScriptedReceiver rx_;
  DpRecords dp_;
};

TEST_F(DpTrainingTest, PhyDriveTablesByKindPortAndLevels) {
  struct Case {
    const char *what;
    uint32_t kind;
    uint8_t drive_table;  // eDP: PANEL_INFO.DriveSettingsTable
    uint8_t port;
    uint8_t swing, pre;
    uint64_t phy;  // sideband port of the PHY group
    std::vector<uint64_t> addresses;
    std::vector<uint64_t> values;  // W4 := C3, W1 := C0, W2 := C1, W3 := C2, W4 := C4
  };
  const std::vector<uint64_t> port13 = {0x8228, 0x8288, 0x828C, 0x8290, 0x8228};
  const std::vector<uint64_t> port2 = {0x8428, 0x8488, 0x848C, 0x8490, 0x8428};
  const Case cases[] = {
      {"DP 0/0 on port 2", OUTPUT_KIND_DP, 0, 2, 0, 0, 0x1A, port2, {0, 0x00349800, 0x04340000, 0x80800000, 0x02020000}},
      {"DP 0/3 on port 2 (entry 3)", OUTPUT_KIND_DP, 0, 2, 0, 3, 0x1A, port2,
       {0, 0x009A9800, 0x049A0000, 0x2B2B0000, 0x02020000}},
      {"DP 1/1 on port 1", OUTPUT_KIND_DP, 0, 1, 1, 1, 0x1A, port13, {0x02020000, 0x00749800, 0x04740000, 0x55550000, 0}},
      {"DP 0/1 on port 1", OUTPUT_KIND_DP, 0, 1, 0, 1, 0x1A, port13, {0, 0x004E9800, 0x044E0000, 0x55550000, 0x02020000}},
      {"DP 0/1 on port 3 has its own C0, C1", OUTPUT_KIND_DP, 0, 3, 0, 1, 0x12, port13,
       {0, 0x00669800, 0x04660000, 0x55550000, 0x02020000}},
      {"DP 3/0 on port 3", OUTPUT_KIND_DP, 0, 3, 3, 0, 0x12, port13, {0x02020000, 0x009A9800, 0x049A0000, 0x80800000, 0}},
      {"pair above the limit: zero row", OUTPUT_KIND_DP, 0, 2, 2, 2, 0x1A, port2, {0, 0, 0, 0, 0}},
      {"eDP table 0 at 1/1", OUTPUT_KIND_EDP, 0, 1, 1, 1, 0x1A, port13, {0x02020000, 0x00309800, 0x04300000, 0x68680000, 0}},
      {"eDP table 0 at 0/1 on port 3: no replacement", OUTPUT_KIND_EDP, 0, 3, 0, 1, 0x12, port13,
       {0x02020000, 0x00269800, 0x04260000, 0x70700000, 0}},
      {"eDP table 1 uses the DP table", OUTPUT_KIND_EDP, 1, 2, 1, 1, 0x1A, port2,
       {0x02020000, 0x00749800, 0x04740000, 0x55550000, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DpRecords dp(PORT_ID_DP_1 + c.port - 1);
    PANEL_INFO panel{};
    dp.device.OutputKind = c.kind;
    if (c.kind == OUTPUT_KIND_EDP) {
      panel.DriveSettingsTable = c.drive_table;
      dp.device.PanelInfo = &panel;
    }
    mPipeline.PhyAccessPort = c.port;
    ClearTrace();
    SetPhyDriveLevels(&dp.device, GetDpPortRegister(dp.device.PortId), c.swing, c.pre);
    Phy expected;
    for (size_t i = 0; i < c.addresses.size(); i++) expected.emplace_back((c.phy << 24) | c.addresses[i], c.values[i]);
    EXPECT_EQ(PhyWrites(), expected);
  }
  ClearTrace();
  SetPhyDriveLevels(&dp_.device, DP_PORT_2_REG, 4, 0);
  SetPhyDriveLevels(&dp_.device, 0x1E1160, 0, 0);
  EXPECT_TRUE(PhyWrites().empty()) << "a level above 3 or an HDMI port register writes nothing";
}

TEST_F(DpTrainingTest, LaneSetBytes) {
  struct Case {
    uint32_t lanes;
    uint8_t swing, pre;
    bool max_swing, max_pre;
    Bytes written;
  };
  const Case cases[] = {
      {1, 0, 0, false, false, {0x00}},
      {1, 3, 0, true, false, {0x07}},
      // (3 << 3) | 0 | 0x20.
      {2, 0, 3, false, true, {0x38, 0x38}},
      {4, 2, 1, false, false, {0x0A, 0x0A, 0x0A, 0x0A}},
      // There are four lane-set bytes.
      {7, 1, 0, false, false, {0x01, 0x01, 0x01, 0x01}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.lanes << " lanes");
    rx_.ClearLog();
    WriteTrainingLaneSet(0x20, c.lanes, c.swing, c.pre, c.max_swing, c.max_pre);
    EXPECT_EQ(rx_.Writes(0x103), std::vector<Bytes>{c.written});
  }
  rx_.ClearLog();
  WriteTrainingLaneSet(0x20, 0, 1, 1, false, false);
  EXPECT_TRUE(rx_.log().empty());
}

TEST_F(DpTrainingTest, ClockRecoveryAndEqualisationMasks) {
  struct Case {
    const char *what;
    uint32_t lanes;
    uint8_t s202, s203, s204;
    bool cr, eq;
  };
  const Case cases[] = {
      {"one lane: 0x01 is clock recovery", 1, 0x01, 0x00, 0x00, true, false},
      {"two lanes: 0x01 is not (0x11 needed)", 2, 0x01, 0x00, 0x00, false, false},
      {"two lanes: 0x11", 2, 0x11, 0x00, 0x00, true, false},
      {"one lane equalised", 1, 0x07, 0x00, 0x01, true, true},
      {"one lane without interlane align", 1, 0x07, 0x00, 0x00, true, false},
      {"four lanes 0x77 0x77 0x01", 4, 0x77, 0x77, 0x01, true, true},
      // The CR-done bits are not in the equalisation mask.
      {"four lanes 0x66 0x66 0x01", 4, 0x66, 0x66, 0x01, false, true},
      {"four lanes 0x77 0x77 0x00", 4, 0x77, 0x77, 0x00, true, false},
      {"four lanes, lane 3 not locked", 4, 0x77, 0x37, 0x01, true, false},
      {"four lanes, lane 2 without CR", 4, 0x77, 0x76, 0x01, false, true},
      {"two lanes ignore lanes 2, 3", 2, 0x77, 0x00, 0x01, true, true},
      // No mask for three lanes (refused before any training).
      {"three lanes", 3, 0x00, 0x00, 0x00, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rx_.dpcd[0x202] = c.s202;
    rx_.dpcd[0x203] = c.s203;
    rx_.dpcd[0x204] = c.s204;
    EXPECT_EQ(IsClockRecoveryDone(c.lanes, 0x20), c.cr);
    EXPECT_EQ(IsChannelEqualized(c.lanes, 0x20), c.eq);
  }
  // A status that cannot be read is not done.
  rx_.dpcd[0x202] = 0x77;
  rx_.dpcd[0x203] = 0x77;
  rx_.dpcd[0x204] = 0x01;
  rx_.nack_reads.insert(0x202);
  EXPECT_FALSE(IsClockRecoveryDone(4, 0x20));
  EXPECT_FALSE(IsChannelEqualized(4, 0x20));
}

// Clock recovery against sinks that answer each adjust-request read from a
// list (the last entry repeats) and never report clock recovery, or report
// it at a given status read.
TEST_F(DpTrainingTest, ClockRecoveryLoop) {
  struct Case {
    const char *what;
    uint32_t lanes;
    std::vector<uint16_t> requests;
    int done_at_check;  // 1-based status read that reports CR done; 0 never
    bool nack_adjust;
    EFI_STATUS expected;
    uint16_t last;
    size_t adjust_reads;
    std::vector<Bytes> lane_sets;
  };
  const Case cases[] = {
      {"done at the first check", 4, {0x1111}, 1, false, EFI_SUCCESS, 0, 0, {{0, 0, 0, 0}}},
      {"done after one adjustment", 1, {0x0001}, 2, false, EFI_SUCCESS, 0x0001, 1, {{0x00}, {0x01}}},
      // The request before the first read counts as 0: five reads of 0.
      {"0x0000 five times", 1, {0x0000}, 0, false, EFI_DEVICE_ERROR, 0, 5, {{0x00}, {0x00}, {0x00}, {0x00}, {0x00}}},
      // Swing 3 sent with max-swing-reached (0x07); the next failing check
      // ends it.
      {"0x0003 on one lane", 1, {0x0003}, 0, false, EFI_DEVICE_ERROR, 0, 2, {{0x00}, {0x07}}},
      // Swing cut to 0, pre-emphasis 3 with max-pre-emphasis-reached: 0x38.
      // The first read differs from 0: six reads, the sixth the fifth 0x00FF
      // in a row after the first.
      {"0x00FF on two lanes", 2, {0x00FF}, 0, false, EFI_DEVICE_ERROR, 0, 6,
       {{0, 0}, {0x38, 0x38}, {0x38, 0x38}, {0x38, 0x38}, {0x38, 0x38}, {0x38, 0x38}}},
      // A failed adjust-request read repeats the request before it: the
      // levels stay, and the fifth such read ends clock recovery.
      {"adjust request unreadable", 1, {0x0002}, 0, true, EFI_DEVICE_ERROR, 0, 5,
       {{0x00}, {0x00}, {0x00}, {0x00}, {0x00}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rx_.ClearLog();
    rx_.nack_reads.clear();
    if (c.nack_adjust) rx_.nack_reads.insert(0x206);
    int checks = 0;
    size_t reads = 0;
    rx_.on_read = [&](uint16_t address, uint32_t) {
      if (address == 0x202) {
        checks++;
        rx_.dpcd[0x202] = rx_.dpcd[0x203] = (c.done_at_check != 0 && checks >= c.done_at_check) ? 0x11 : 0x00;
      } else if (address == 0x206) {
        uint16_t q = c.requests[std::min(reads, c.requests.size() - 1)];
        reads++;
        rx_.dpcd[0x206] = static_cast<uint8_t>(q);
        rx_.dpcd[0x207] = static_cast<uint8_t>(q >> 8);
      }
    };
    uint16_t last = 0xBEEF;
    EXPECT_EQ(TrainClockRecovery(&dp_.device, c.lanes, 0x20, &last), c.expected);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(last, c.last);
    }
    EXPECT_EQ(rx_.Reads(0x206), c.adjust_reads);
    EXPECT_EQ(rx_.Writes(0x103), c.lane_sets);
    // Pattern 1 with scrambling disabled, in the sink and on the port.
    EXPECT_EQ(rx_.Writes(0x102), std::vector<Bytes>{{0x21}});
    EXPECT_EQ(PortRegister() & 0x300000F0u, 0x00000080u);
  }
}

// A sink that keeps changing its request without ever asking for the top
// swing: the loop ends after its bound of adjustments.
TEST_F(DpTrainingTest, ClockRecoveryEndsForASinkThatNeverSettles) {
  size_t reads = 0;
  rx_.on_read = [&](uint16_t address, uint32_t) {
    if (address == 0x206) rx_.dpcd[0x206] = (reads++ % 2) == 0 ? 0x01 : 0x04;
  };
  uint16_t last = 0;
  EXPECT_EQ(TrainClockRecovery(&dp_.device, 1, 0x20, &last), EFI_DEVICE_ERROR);
  EXPECT_EQ(reads, DP_CR_MAX_ADJUSTMENTS + 1u);
  EXPECT_EQ(rx_.Writes(0x103).size(), DP_CR_MAX_ADJUSTMENTS + 1u);
}

TEST_F(DpTrainingTest, EqualisationLoop) {
  struct Case {
    const char *what;
    uint16_t start;
    uint8_t cr, eq;  // lane nibble bits the sink reports
    EFI_STATUS expected;
    size_t checks;
    size_t lane_sets;
  };
  const Case cases[] = {
      {"equalised at once", 0x0000, 0x1, 0x6, EFI_SUCCESS, 1, 1},
      {"clock recovery lost", 0x0000, 0x0, 0x6, EFI_DEVICE_ERROR, 0, 1},
      // Six checks with five adjustments between.
      {"never equalised", 0x0000, 0x1, 0x0, EFI_DEVICE_ERROR, 6, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rx_.ClearLog();
    rx_.dpcd[0x202] = static_cast<uint8_t>((c.cr | c.eq) * 0x11);
    rx_.dpcd[0x204] = c.eq != 0 ? 1 : 0;
    EXPECT_EQ(TrainChannelEqualization(&dp_.device, 2, 0x20, c.start), c.expected);
    EXPECT_EQ(rx_.Reads(0x202, 3), c.checks);
    EXPECT_EQ(rx_.Writes(0x103).size(), c.lane_sets);
    EXPECT_EQ(rx_.Writes(0x102), std::vector<Bytes>{{0x22}});
    EXPECT_EQ(PortRegister() & 0x30000000u, 0x10000000u) << "pattern 2 on the port";
  }
}

// Equalisation starts from the request that clock recovery ended with: a
// sink that needs swing 2 and pre-emphasis 1 trains with lane sets 0x00,
// 0x0A (clock recovery) and 0x0A (equalisation), and the PHY's last levels
// are swing 2, pre-emphasis 1 (entry 9).
TEST_F(DpTrainingTest, EqualisationStartsFromTheLastRequest) {
  EnableDpPort(DP_PORT_2_REG, 0x82, PIPE_A);
  TrainLike(rx_, {.min_swing = 2, .min_pre_emphasis = 1});
  rx_.dpcd[0x101] = 2;
  ClearTrace();
  EXPECT_EQ(TrainDpLink(0x82, &dp_.device, 0x20, 0x0A), EFI_SUCCESS);
  EXPECT_EQ(rx_.Writes(0x103), (std::vector<Bytes>{{0x00, 0x00}, {0x0A, 0x0A}, {0x0A, 0x0A}}));
  Phy phy = PhyWrites();
  ASSERT_GE(phy.size(), 5u);
  EXPECT_EQ(phy[phy.size() - 4].second, 0x00A09800u);
}

TEST_F(DpTrainingTest, WholeTraining) {
  struct Case {
    const char *what;
    uint8_t port_lanes_byte;  // what the port register runs
    uint8_t lane_byte;        // what TrainDpLink is given
    uint8_t lane_count_set;
  };
  const Case cases[] = {
      {"four lanes, enhanced framing", 0x84, 0x84, 0x84},
      {"port runs more lanes than offered: no framing bit", 0x84, 0x82, 0x04},
      {"one lane without enhanced framing", 0x01, 0x01, 0x01},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EnableDpPort(DP_PORT_2_REG, c.port_lanes_byte, PIPE_B);
    TrainLike(rx_, {});
    rx_.ClearLog();
    ClearTrace();
    const uint64_t start = machine().clock().now_ns();
    EXPECT_EQ(TrainDpLink(c.lane_byte, &dp_.device, 0x20, 0x0A), EFI_SUCCESS);
    EXPECT_EQ(rx_.Writes(0x100), std::vector<Bytes>{{0x0A}});
    EXPECT_EQ(rx_.Writes(0x101), std::vector<Bytes>{{c.lane_count_set}});
    // Pattern 1, pattern 2 (scrambling disabled), then training off.
    EXPECT_EQ(rx_.Writes(0x102), (std::vector<Bytes>{{0x21}, {0x22}, {0x00}}));
    // The port: pattern 1 with bit 7, pattern 2, idle, normal without bit 7.
    std::vector<uint32_t> patterns;
    for (uint32_t v : Writes(DP_PORT_2_REG)) patterns.push_back(v & 0x300000F0u);
    EXPECT_EQ(patterns, (std::vector<uint32_t>{0x00000080, 0x10000080, 0x20000080, 0x30000000}));
    EXPECT_GE(machine().clock().now_ns() - start, 17'000'000u) << "17 ms of idle pattern";
    EXPECT_EQ(PortRegister() & 0x803F0000u, 0x80000000u | ((c.port_lanes_byte & 0x1Fu) - 1u) << 19 |
                                                (c.port_lanes_byte & 0x80u ? 0x40000u : 0u) | 0x10000u)
        << "lanes, framing and pipe B kept";
  }
}

// The idle pattern lasts until the sink says it is in sync (SINK_STATUS
// bit 0), 17 ms at most; each equalisation check waits the sink's
// TRAINING_AUX_RD_INTERVAL (a reserved value above 4 is taken as 4: 16 ms).
TEST_F(DpTrainingTest, IdleHoldAndEqualisationWaitFollowTheSink) {
  struct Case {
    const char *what;
    uint8_t sink_status, interval;
    double idle_at_least_us, idle_at_most_us, eq_wait_us;
  } cases[] = {
      {"never in sync: the whole 17 ms", 0x00, 0, 17000, 17000 + 17 * 200, 400},
      {"in sync at the first check", 0x01, 0, 110, 400, 400},
      {"8 ms equalisation interval", 0x01, 2, 110, 400, 8000},
      {"reserved interval taken as 16 ms", 0x01, 9, 110, 400, 16000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EnableDpPort(DP_PORT_2_REG, 0x82, PIPE_A);
    TrainLike(rx_, {});
    rx_.dpcd[0x205] = c.sink_status;
    rx_.dpcd[0x00E] = c.interval;
    ClearTrace();
    ASSERT_EQ(TrainDpLink(0x82, &dp_.device, 0x20, 0x0A), EFI_SUCCESS);
    std::vector<TraceAccess> port;
    for (const TraceAccess &a : RegisterAccesses(DP_PORT_2_REG, DP_PORT_2_REG)) {
      if (a.op == 'w') port.push_back(a);
    }
    ASSERT_EQ(port.size(), 4u) << "pattern 1, pattern 2, idle, normal";
    const double idle_us = port[3].t_us - port[2].t_us;
    EXPECT_GE(idle_us, c.idle_at_least_us);
    EXPECT_LE(idle_us, c.idle_at_most_us);
    // Pattern 2 to the first equalisation check: the interval, then the
    // status read.
    const double eq_us = port[2].t_us - port[1].t_us;
    EXPECT_GE(eq_us, c.eq_wait_us);
    EXPECT_LT(eq_us, c.eq_wait_us + 1000);
  }
}

TEST_F(DpTrainingTest, FailuresOfTheWholeTraining) {
  EnableDpPort(DP_PORT_2_REG, 0x84, PIPE_A);
  // A lane count without mask: nothing is touched.
  ClearTrace();
  rx_.ClearLog();
  EXPECT_EQ(TrainDpLink(0x83, &dp_.device, 0x20, 0x0A), EFI_INVALID_PARAMETER);
  EXPECT_EQ(TrainDpLink(0x88, &dp_.device, 0x20, 0x0A), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(rx_.log().empty());
  EXPECT_TRUE(Writes(DP_PORT_2_REG).empty());

  // A drive override beyond the limits fails the training.
  dp_.port.DriveOverride = 1;
  dp_.port.SwingLevel = 2;
  dp_.port.PreEmphasisLevel = 2;
  TrainLike(rx_, {});
  EXPECT_EQ(TrainDpLink(0x84, &dp_.device, 0x20, 0x0A), EFI_DEVICE_ERROR);
  EXPECT_TRUE(rx_.Writes(0x103).empty());
  dp_.port.DriveOverride = 0;

  // Equalisation never done: the port keeps pattern 2 and bit 7.
  TrainLike(rx_, {.never_equalizes = true});
  EXPECT_EQ(TrainDpLink(0x84, &dp_.device, 0x20, 0x0A), EFI_DEVICE_ERROR);
  EXPECT_EQ(PortRegister() & 0x30000080u, 0x10000080u);

  // TRAINING_PATTERN_SET unreadable: every read-modify-write starts from 0,
  // the training still ends with the port in normal operation, and the
  // read's error is the result.
  TrainLike(rx_, {});
  rx_.dpcd[0x102] = 0xC0;
  rx_.nack_reads.insert(0x102);
  rx_.ClearLog();
  EXPECT_EQ(TrainDpLink(0x84, &dp_.device, 0x20, 0x0A), EFI_DEVICE_ERROR);
  EXPECT_EQ(rx_.Writes(0x102), (std::vector<Bytes>{{0x21}, {0x22}, {0x00}}));
  EXPECT_EQ(PortRegister() & 0x30000080u, 0x30000000u);
}

}  // namespace
}  // namespace fl::test
