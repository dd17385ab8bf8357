// The DisplayPort sink's link layer, driven as a source drives it (port
// register, port PLL, PHY lanes and drive registers, DPCD over AUX) and
// judged only by what it reports in DPCD: lane status, alignment and the
// adjust requests of each training step, for sinks with needs and faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/dp/DpLinkRig.h"

namespace fl::sim::test {
namespace {

// One step of a training pass: the pattern on the wire and in DPCD, the
// drive levels the PHY gets and TRAINING_LANEx_SET says, and what the sink
// then reports in 0x202..0x207 (lane status 0-1, 2-3, align, sink status,
// adjust request 0-1, 2-3).
struct Step {
  unsigned pattern, swing, pre;
  std::vector<uint8_t> expect;
};

struct TrainingCase {
  const char *name;
  DpTrainingNeeds needs;
  PllProgram pll;
  uint8_t rate;             // LINK_BW_SET
  uint8_t lane_count_set;   // LANE_COUNT_SET (bit 7 enhanced framing)
  unsigned lanes;           // the port drives
  std::vector<Step> steps;
};

DpTrainingNeeds Needs(unsigned swing, unsigned pre, unsigned max_rate = 0, uint8_t lane_counts = 0x16,
                      bool loses_cr = false, bool never_eq = false) {
  DpTrainingNeeds n;
  n.min_swing = swing;
  n.min_pre_emphasis = pre;
  n.max_rate_mbps = max_rate;
  n.lane_counts = lane_counts;
  n.loses_clock_recovery_in_eq = loses_cr;
  n.never_equalizes = never_eq;
  return n;
}

DpTrainingNeeds Unsettled(unsigned kind) {
  DpTrainingNeeds n;
  n.clock_recovery_unsettled = kind;
  return n;
}

DpTrainingNeeds LaneNeeds(std::vector<unsigned> swing, std::vector<unsigned> pre) {
  DpTrainingNeeds n;
  for (unsigned lane = 0; lane < 4; ++lane) {
    n.lane_swing[lane] = swing[lane];
    n.lane_pre_emphasis[lane] = pre[lane];
  }
  return n;
}

class Training : public ::testing::TestWithParam<TrainingCase> {};

TEST_P(Training, SinkReportsWhatTheDriveEarns) {
  const TrainingCase &c = GetParam();
  SinkDescription d;
  d.training = c.needs;
  DpLinkRig rig(2, d);
  rig.clock(c.pll);
  unsigned pattern = 0;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step &s = c.steps[i];
    if (i == 0) {
      rig.start_pattern1(c.rate, c.lane_count_set, c.lanes, s.swing, s.pre);
    } else if (s.pattern == 2 && pattern != 2) {
      rig.start_pattern2(c.lanes, s.swing, s.pre);
    } else {
      rig.set_levels(c.lanes, s.swing, s.pre);
    }
    pattern = s.pattern;
    // What a source waits before it reads the status: 100 us on pattern 1,
    // 400 us on pattern 2 (the lanes need as long to lock).
    rig.bus().stall_us(s.pattern == 1 ? 100 : 400);
    EXPECT_EQ(rig.status(), s.expect) << "step " << i << " (pattern " << s.pattern << ", swing " << s.swing
                                      << ", pre-emphasis " << s.pre << ")";
  }
}

// Lane status nibbles: bit 0 CR done, bit 1 channel EQ done, bit 2 symbol
// locked (0x1 = CR, 0x7 = equalised). Adjust nibbles: swing | pre << 2.
INSTANTIATE_TEST_SUITE_P(
    DpReceiver, Training,
    ::testing::Values(
        TrainingCase{"DefaultSinkTrainsAtOnce", Needs(0, 0), k270000, 0x0A, 0x84, 4,
                     {{1, 0, 0, {0x11, 0x11, 0x00, 0x00, 0x00, 0x00}},
                      {2, 0, 0, {0x77, 0x77, 0x01, 0x00, 0x00, 0x00}}}},
        // W1 0x34 = 406 mV is swing 0; the sink asks for 2 (0x2 per lane);
        // 0x66 = 797 mV is swing 2 and locks.
        TrainingCase{"NeedsSwing2", Needs(2, 0), k270000, 0x0A, 0x84, 4,
                     {{1, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x22, 0x22}},
                      {1, 2, 0, {0x11, 0x11, 0x00, 0x00, 0x22, 0x22}},
                      {2, 2, 0, {0x77, 0x77, 0x01, 0x00, 0x22, 0x22}}}},
        // Pre-emphasis is asked for on pattern 2 (1 << 2 = 0x4 per lane); W3
        // 0x55: 20 log(128 / 85) = 3.6 dB is level 1.
        TrainingCase{"NeedsPreEmphasis1", Needs(0, 1), k270000, 0x0A, 0x84, 4,
                     {{1, 0, 0, {0x11, 0x11, 0x00, 0x00, 0x00, 0x00}},
                      {2, 0, 0, {0x11, 0x11, 0x00, 0x00, 0x44, 0x44}},
                      {2, 0, 1, {0x77, 0x77, 0x01, 0x00, 0x44, 0x44}}}},
        // Swing 1 with pre-emphasis 2: peak 0x9A (1203 mV) x 0x39 / 128 =
        // 536 mV steady, above 85 % of 600 mV: still swing 1; 7.0 dB is
        // level 2. Request 1 | 2 << 2 = 0x9 per lane.
        TrainingCase{"Swing1PreEmphasis2", Needs(1, 2), k270000, 0x0A, 0x84, 4,
                     {{1, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x11, 0x11}},
                      {1, 1, 0, {0x11, 0x11, 0x00, 0x00, 0x11, 0x11}},
                      {2, 1, 0, {0x11, 0x11, 0x00, 0x00, 0x99, 0x99}},
                      {2, 1, 2, {0x77, 0x77, 0x01, 0x00, 0x99, 0x99}}}},
        // Above its training limit the sink asks one swing level more than
        // TRAINING_LANEx_SET says, up to 3, and never locks.
        TrainingCase{"FailsAbove1620", Needs(0, 0, 1620), k270000, 0x0A, 0x84, 4,
                     {{1, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x11, 0x11}},
                      {1, 1, 0, {0x00, 0x00, 0x00, 0x00, 0x22, 0x22}},
                      {1, 3, 0, {0x00, 0x00, 0x00, 0x00, 0x33, 0x33}}}},
        TrainingCase{"TrainsAt1620", Needs(0, 0, 1620), k162000, 0x06, 0x84, 4,
                     {{1, 0, 0, {0x11, 0x11, 0x00, 0x00, 0x00, 0x00}},
                      {2, 0, 0, {0x77, 0x77, 0x01, 0x00, 0x00, 0x00}}}},
        // Lane counts {2} only: with four lanes the highest (lane 3) fails.
        TrainingCase{"TwoLaneSinkOnFourLanes", Needs(0, 0, 0, 0x04), k270000, 0x0A, 0x84, 4,
                     {{1, 0, 0, {0x11, 0x01, 0x00, 0x00, 0x00, 0x10}}}},
        TrainingCase{"TwoLaneSinkOnTwoLanes", Needs(0, 0, 0, 0x04), k270000, 0x0A, 0x82, 2,
                     {{1, 0, 0, {0x11, 0x00, 0x00, 0x00, 0x00, 0x00}},
                      {2, 0, 0, {0x77, 0x00, 0x01, 0x00, 0x00, 0x00}}}},
        TrainingCase{"OneLane", Needs(0, 0), k162000, 0x06, 0x81, 1,
                     {{1, 0, 0, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
                      {2, 0, 0, {0x07, 0x00, 0x01, 0x00, 0x00, 0x00}}}},
        // Lane 3 drops CR as soon as pattern 2 is on: no alignment.
        TrainingCase{"LosesClockRecoveryInEq", Needs(0, 0, 0, 0x16, true), k270000, 0x0A, 0x84, 4,
                     {{1, 0, 0, {0x11, 0x11, 0x00, 0x00, 0x00, 0x00}},
                      {2, 0, 0, {0x77, 0x07, 0x00, 0x00, 0x00, 0x00}},
                      {2, 0, 0, {0x77, 0x07, 0x00, 0x00, 0x00, 0x00}}}},
        TrainingCase{"NeverEqualizes", Needs(0, 0, 0, 0x16, false, true), k270000, 0x0A, 0x84, 4,
                     {{1, 0, 0, {0x11, 0x11, 0x00, 0x00, 0x00, 0x00}},
                      {2, 0, 0, {0x11, 0x11, 0x00, 0x00, 0x00, 0x00}},
                      {2, 0, 1, {0x11, 0x11, 0x00, 0x00, 0x00, 0x00}}}},
        // Lane 3 needs swing 2 and lane 1 pre-emphasis 1, the others
        // nothing: each lane asks for its own levels (lane 3 in the high
        // nibble of 0x207, lane 1 in that of 0x206) and only it waits for
        // them; one drive for the port serves all.
        TrainingCase{"LanesAskForDifferentLevels", LaneNeeds({0, 0, 0, 2}, {0, 1, 0, 0}), k270000, 0x0A, 0x84, 4,
                     {{1, 0, 0, {0x11, 0x01, 0x00, 0x00, 0x00, 0x20}},
                      {1, 2, 0, {0x11, 0x11, 0x00, 0x00, 0x00, 0x20}},
                      {2, 2, 0, {0x17, 0x77, 0x00, 0x00, 0x40, 0x20}},
                      {2, 2, 1, {0x77, 0x77, 0x01, 0x00, 0x40, 0x20}}}},
        // Clock recovery that never settles: the lanes ask for the swing
        // they get (the same request again), or for 1 while they get 0 and
        // for 0 otherwise; no level locks them, pattern 2 does not either.
        TrainingCase{"ClockRecoveryUnsettledAsksForWhatItGets", Unsettled(1), k270000, 0x0A, 0x84, 4,
                     {{1, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
                      {1, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
                      {1, 2, 0, {0x00, 0x00, 0x00, 0x00, 0x22, 0x22}},
                      {2, 2, 0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}}},
        TrainingCase{"ClockRecoveryUnsettledAlternates", Unsettled(2), k270000, 0x0A, 0x84, 4,
                     {{1, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x11, 0x11}},
                      {1, 1, 0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
                      {1, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x11, 0x11}},
                      {1, 2, 0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}}},
        // 0x14 (5.4 Gbit/s) in LINK_BW_SET on a 2.7 Gbit/s link clock.
        TrainingCase{"RateCodeAboveTheLinkClock", Needs(0, 0), k270000, 0x14, 0x84, 4,
                     {{1, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x11, 0x11}}}}),
    [](const auto &info) { return std::string(info.param.name); });

// Everything a source says in DPCD, with one thing missing from what it
// really sends: the sink never reports clock recovery, and says why.
struct Missing {
  const char *name;
  const char *why;
};

class DpcdAlone : public ::testing::TestWithParam<Missing> {};

TEST_P(DpcdAlone, NeverTrainsTheLink) {
  const std::string what = GetParam().name;
  SinkDescription d;
  if (what == "SpreadOnASinkWithoutDownspread") d.dp.max_downspread = 0x00;
  DpLinkRig rig(1, d);
  if (what != "NoPllLock") rig.clock(what == "PllAt1620" ? k162000 : k270000, what == "SpreadOnASinkWithoutDownspread");
  if (what == "LanesPoweredDown") rig.bus().write(0x1E0100, (1u << 24) | (0xFu << 11));
  if (what == "SinkInPowerDown") rig.dpcd_write(0x600, {0x02});
  if (what == "PortSendsPattern2") {
    rig.port(kPortEnable | kPattern2 | PortLanes(4) | kEnhanced);
    rig.dpcd_write(0x100, {0x0A});
    rig.dpcd_write(0x101, {0x84});
    rig.dpcd_write(0x102, {0x21});
    rig.set_levels(4, 0, 0);
  } else {
    rig.start_pattern1(0x0A, 0x84, 4, 0, 0);
  }
  if (what == "NoDrive") rig.drive_words(0, 0);
  if (what == "PortDisabled") rig.port(kPattern1 | PortLanes(4));
  rig.bus().stall_us(100);
  EXPECT_EQ(rig.status()[0], 0x00);
  EXPECT_NE(rig.sink().link().why_not.find(GetParam().why), std::string::npos) << rig.sink().link().why_not;
}

INSTANTIATE_TEST_SUITE_P(
    DpReceiver, DpcdAlone,
    ::testing::Values(Missing{"PortDisabled", "port disabled"},
                      Missing{"NoPllLock", "not clocked by a locked PLL"},
                      Missing{"LanesPoweredDown", "not powered"},
                      Missing{"NoDrive", "swing below level 0 (0 mV)"},
                      Missing{"PllAt1620", "the link runs at 1.62 Gbit/s, LINK_BW_SET says 2.70 Gbit/s"},
                      Missing{"SpreadOnASinkWithoutDownspread", "spread down"},
                      Missing{"SinkInPowerDown", "SET_POWER 0x02"},
                      Missing{"PortSendsPattern2", "sends training pattern 2, not training pattern 1"}),
    [](const auto &info) { return std::string(info.param.name); });

// While training, the sink holds TRAINING_LANEx_SET against the drive it
// measures when it is asked for its status: a source that says other levels
// than the PHY drives (or level 3 without the max-reached bit) is refused.
TEST(DpReceiver, LaneSetMustSayWhatThePhyDrives) {
  struct Case {
    const char *name;
    unsigned swing, pre;    // what the PHY drives
    uint8_t lane_set[4];    // what TRAINING_LANE0..3_SET say
    const char *refused;    // the note, or "" for none
  };
  const Case cases[] = {
      {"Agrees", 2, 1, {0x0A, 0x0A, 0x0A, 0x0A}, ""},
      {"MaxBitsAtLevel3", 3, 0, {0x07, 0x07, 0x07, 0x07}, ""},
      {"MaxPreEmphasisBitAtLevel3", 0, 3, {0x38, 0x38, 0x38, 0x38}, ""},
      {"MaxBitBelowLevel3IsTheSourcesLimit", 2, 0, {0x06, 0x06, 0x06, 0x06}, ""},
      {"SaysTheLevelAskedNotTheOneDriven", 1, 0, {0x02, 0x02, 0x02, 0x02},
       "TRAINING_LANE0_SET 0x02 says swing 2, pre-emphasis 0; the PHY drives swing 1, pre-emphasis 0"},
      {"OneLaneDisagrees", 0, 1, {0x08, 0x08, 0x08, 0x00},
       "TRAINING_LANE3_SET 0x00 says swing 0, pre-emphasis 0; the PHY drives swing 0, pre-emphasis 1"},
      {"Swing3WithoutMaxSwingReached", 3, 0, {0x03, 0x03, 0x03, 0x03},
       "TRAINING_LANE0_SET 0x03 says swing level 3 without MAX_SWING_REACHED"},
      {"PreEmphasis3WithoutMaxReached", 0, 3, {0x18, 0x18, 0x18, 0x18},
       "TRAINING_LANE0_SET 0x18 says pre-emphasis level 3 without MAX_PRE-EMPHASIS_REACHED"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DpLinkRig rig(1);
    rig.clock(k270000);
    rig.start_pattern1(0x0A, 0x84, 4, 0, 0);
    rig.drive(c.swing, c.pre);
    rig.dpcd_write(0x103, {c.lane_set[0], c.lane_set[1], c.lane_set[2], c.lane_set[3]});
    rig.bus().stall_us(100);
    rig.status();
    const Notes &notes = rig.bus().machine().notes();
    if (*c.refused == 0) {
      EXPECT_EQ(notes.count(NoteSeverity::Refused, "dp sink 1", "TRAINING_LANE"), 0u);
    } else {
      EXPECT_EQ(notes.count(NoteSeverity::Refused, "dp sink 1", c.refused), 1u);
    }
  }
}

TEST(DpReceiver, LanesTakeTheirTimeToLock) {
  DpLinkRig rig(2);
  rig.clock(k270000);
  rig.start_pattern1(0x0A, 0x84, 4, 0, 0);
  rig.bus().stall_us(99);
  EXPECT_EQ(rig.status()[0], 0x00) << "clock recovery takes 100 us";
  EXPECT_EQ(rig.sink().link().why_not, "no clock recovery on lane 0: still locking (99 us of the 100 us it takes)");
  rig.bus().stall_us(1);
  EXPECT_EQ(rig.status()[0], 0x11);
  rig.port(kPortEnable | kPattern2 | PortLanes(4) | kEnhanced);
  rig.dpcd_write(0x102, {0x22});
  rig.bus().stall_us(399);
  EXPECT_EQ(rig.status()[0], 0x11) << "equalisation takes 400 us";
  rig.bus().stall_us(1);
  EXPECT_EQ(rig.status()[0], 0x77);
}

// The lane status is valid only the training interval after the source's
// last training write: 100 us in clock recovery, TRAINING_AUX_RD_INTERVAL's
// in equalisation (0: 400 us, 1: 4 ms, which equalising also takes). A read
// sooner is refused; the interval is a need of the floor.
TEST(DpReceiver, StatusIsValidOnlyAfterTheTrainingInterval) {
  struct Case {
    uint8_t interval_code;
    unsigned pattern, wait_us;
    uint8_t lanes_0_1;     // 0x202 then
    const char *refused;   // "" for none
  } cases[] = {
      {0, 1, 50, 0x00, "lane status read 50 us after the last training write, valid only 100 us after it (clock recovery)"},
      {0, 1, 100, 0x11, ""},
      {0, 2, 300, 0x11,
       "lane status read 300 us after the last training write, valid only 400 us after it (channel equalisation, "
       "TRAINING_AUX_RD_INTERVAL 0x00)"},
      {0, 2, 400, 0x77, ""},
      {1, 2, 3000, 0x11,
       "lane status read 3000 us after the last training write, valid only 4000 us after it (channel equalisation, "
       "TRAINING_AUX_RD_INTERVAL 0x01)"},
      {1, 2, 4000, 0x77, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.interval_code) + "/" + std::to_string(c.pattern) + "/" + std::to_string(c.wait_us));
    SinkDescription d;
    d.dp.training_aux_rd_interval = c.interval_code;
    DpLinkRig rig(1, d);
    rig.clock(k270000);
    EXPECT_EQ(rig.dpcd_read(0x00E, 1)[0], c.interval_code);
    rig.start_pattern1(0x0A, 0x82, 2, 0, 0);
    if (c.pattern == 2) {
      rig.bus().stall_us(100);
      rig.start_pattern2(2, 0, 0);
    }
    Machine &m = rig.bus().machine();
    const uint64_t from = m.clock().now_ns();
    rig.bus().stall_us(c.wait_us);
    const std::optional<uint64_t> needed = m.needed_stall_ns(from, m.clock().now_ns());
    ASSERT_TRUE(needed.has_value());
    EXPECT_GE(*needed, c.wait_us * 1000 - 1000) << "the interval is needed";
    EXPECT_EQ(rig.status()[0], c.lanes_0_1);
    if (*c.refused == 0) {
      EXPECT_EQ(m.notes().count(NoteSeverity::Refused, "dp sink 1", "lane status read"), 0u);
    } else {
      EXPECT_EQ(m.notes().count(NoteSeverity::Refused, "dp sink 1", c.refused), 1u);
    }
  }
}

// SINK_STATUS says in sync once the receiver has aligned on two periods of
// the idle pattern of the trained link (60.7 us at 2.7 Gbit/s), and keeps
// saying it on the stream entered from there. The alignment is a need.
// Two lanes at 2.7 Gbit/s trained with both patterns, each for its interval.
void TrainTwoLanes(DpLinkRig &rig) {
  rig.clock(k270000);
  rig.start_pattern1(0x0A, 0x82, 2, 0, 0);
  rig.bus().stall_us(100);
  rig.start_pattern2(2, 0, 0);
  rig.bus().stall_us(400);
}

// Training off, then the port sends the idle pattern.
void StartIdlePattern(DpLinkRig &rig) {
  rig.dpcd_write(0x102, {0x00});
  rig.port((rig.bus().read(kDpPort[0]) & ~(3u << 28)) | kIdle);
}

TEST(DpReceiver, InSyncAfterAligningOnTheIdlePattern) {
  DpLinkRig rig(1);
  TrainTwoLanes(rig);
  ASSERT_EQ(rig.status()[2], 0x01);
  EXPECT_EQ(rig.status()[3], 0x00) << "still training";
  StartIdlePattern(rig);
  Machine &m = rig.bus().machine();
  const uint64_t idle_ns = m.clock().now_ns();
  rig.bus().stall_us(60);
  EXPECT_EQ(rig.status()[3], 0x00) << "60 us of idle pattern";
  rig.bus().stall_us(1);
  EXPECT_EQ(rig.status()[3], 0x01);
  EXPECT_GE(*m.needed_stall_ns(idle_ns, m.clock().now_ns()), 60'000u);
  rig.port((rig.bus().read(kDpPort[0]) & ~(3u << 28)) | kVideo);
  EXPECT_EQ(rig.status()[3], 0x01) << "on the stream";
  const std::vector<DpReceiver::StateChange> &h = rig.sink().receiver().history();
  std::vector<std::string> states;
  for (const DpReceiver::StateChange &c : h) states.push_back(c.state);
  EXPECT_EQ(states, (std::vector<std::string>{"off", "training 1", "training 2", "idle", "video"}));
  EXPECT_EQ(h[3].t_ns, idle_ns);
}

// A sink whose SINK_STATUS never says in sync still aligns and takes the
// stream: only the status register is stuck.
TEST(DpReceiver, StatusNeverInSyncLeavesTheLinkWorking) {
  SinkDescription sink;
  sink.training.sink_status_never_in_sync = true;
  DpLinkRig rig(1, sink);
  TrainTwoLanes(rig);
  ASSERT_EQ(rig.status()[2], 0x01);
  StartIdlePattern(rig);
  rig.bus().stall_us(17000);
  EXPECT_EQ(rig.status()[3], 0x00) << "aligned, yet the status says not in sync";
  rig.port((rig.bus().read(kDpPort[0]) & ~(3u << 28)) | kVideo);
  EXPECT_EQ(rig.status()[3], 0x00) << "on the stream";
  EXPECT_TRUE(rig.sink().link().trained);
}

TEST(DpReceiver, LockBelongsToTheLinkItWasGainedOn) {
  DpLinkRig rig(3);
  rig.clock(k270000);
  rig.start_pattern1(0x0A, 0x84, 4, 0, 0);
  rig.bus().stall_us(100);
  rig.start_pattern2(4, 0, 0);
  rig.bus().stall_us(400);
  ASSERT_EQ(rig.status()[2], 0x01);
  // Off and on again: the lanes come back on a link they never locked to.
  rig.port(kPattern2 | PortLanes(4) | kEnhanced);
  rig.port(kPortEnable | kPattern2 | PortLanes(4) | kEnhanced);
  EXPECT_EQ(rig.status()[0], 0x00);
  EXPECT_EQ(rig.sink().link().why_not, "lane 0 lost clock recovery: port disabled");
  // A new pass locks again; the sink counts both.
  rig.start_pattern1(0x0A, 0x84, 4, 0, 0);
  rig.bus().stall_us(100);
  rig.start_pattern2(4, 0, 0);
  rig.bus().stall_us(400);
  EXPECT_EQ(rig.status()[2], 0x01);
  EXPECT_EQ(rig.sink().receiver().training_passes(), 2u);
  // A relock of the PLL under the port breaks the link as well.
  rig.bus().write(kPllControl[rig.channel()], 0);
  rig.clock(k270000);
  EXPECT_EQ(rig.status()[0], 0x00);
  EXPECT_EQ(rig.sink().link().why_not, "lane 0 lost clock recovery: the port or its link clock restarted");
}

}  // namespace
}  // namespace fl::sim::test
