// The keys of a board's displays beyond port, kind and EDID: the wiring any
// sink may have and the DisplayPort receiver of a dp sink, read into the
// machine's sink descriptions; and the errors that name the key.
#include <gtest/gtest.h>

#include <string>

#include "sim/board/Board.h"

namespace fl::sim {
namespace {

// Wraps one sink in the smallest board these tests need: a table with only a version. The sink is
// always entry 0, so every key path starts with "/sinks/0". The empty folder means that no sink
// here can name an EDID file.
Board WithSink(const std::string &sink) {
  return ParseBoard(R"({"table": {"version": 191}, "sinks": [)" + sink + "]}", "b.json", {});
}

TEST(DpSinkKeys, ReachTheSinkDescription) {
  const Board board = WithSink(R"({"port": 3, "kind": "dp", "hot_plug_low": true,
      "dp": {"max_link_rate": "0x0A", "max_lane_count": "0x82", "max_downspread": 0, "downstream_port": "0x03",
             "sink_count": "0x41",
             "training": {"min_swing": 2, "min_pre_emphasis": 1, "max_rate_mbps": 1620, "lane_counts": [1, 2],
                          "loses_clock_recovery_in_eq": true, "never_equalizes": true,
                          "lane_swing": [0, 1, 2, 3], "lane_pre_emphasis": [1, 0, 0, 0]}}})");
  const std::unique_ptr<VirtualPlatform> machine = MakeBoardMachine(board);
  ASSERT_EQ(machine->description().sinks.size(), 1u);
  const SinkDescription &d = machine->description().sinks[0];
  EXPECT_EQ(d.type, SinkType::Dp);
  EXPECT_TRUE(d.hot_plug_low);
  EXPECT_EQ(d.dp.max_link_rate, 0x0A);
  EXPECT_EQ(d.dp.max_lane_count, 0x82);
  EXPECT_EQ(d.dp.max_downspread, 0x00);
  EXPECT_EQ(d.dp.downstream_port_present, 0x03);
  EXPECT_EQ(d.dp.sink_count, 0x41);
  EXPECT_EQ(d.training.min_swing, 2u);
  EXPECT_EQ(d.training.min_pre_emphasis, 1u);
  EXPECT_EQ(d.training.max_rate_mbps, 1620u);
  EXPECT_EQ(d.training.lane_counts, 0x06);  // bits 1 and 2
  EXPECT_TRUE(d.training.loses_clock_recovery_in_eq);
  EXPECT_TRUE(d.training.never_equalizes);
  EXPECT_EQ(d.training.swing_needed(3), 3u);
  EXPECT_EQ(d.training.swing_needed(0), 2u) << "the sink-wide need stays the floor";
  EXPECT_EQ(d.training.pre_emphasis_needed(0), 1u);

  const SinkDescription hdmi =
      MakeBoardMachine(WithSink(R"({"port": 2, "kind": "hdmi", "dual_mode_adaptor": true, "ddc_pin": 3})"))
          ->description()
          .sinks[0];
  EXPECT_TRUE(hdmi.dual_mode_adaptor);
  EXPECT_EQ(hdmi.ddc_pin, 3u);

  // Defaults: DPCD 0x001 0x14, 0x002 0x84, 0x003 0x01, 0x005 0, 0x200 1;
  // trains with any drive at any rate on 1, 2 or 4 lanes.
  const SinkDescription plain = MakeBoardMachine(WithSink(R"({"port": 1, "kind": "dp"})"))->description().sinks[0];
  EXPECT_EQ(plain.dp.max_link_rate, 0x14);
  EXPECT_EQ(plain.dp.max_lane_count, 0x84);
  EXPECT_EQ(plain.dp.max_downspread, 0x01);
  EXPECT_EQ(plain.dp.downstream_port_present, 0x00);
  EXPECT_EQ(plain.dp.sink_count, 0x01);
  EXPECT_EQ(plain.training.lane_counts, 0x16);
}

TEST(DpSinkKeys, MistakesNameTheirKey) {
  // Covers keys that do not fit the kind of sink, values out of range, an unknown key and bad lane
  // lists. For a list the path ends in the position of the offending entry, so the repeated 2 is
  // reported at index 1, not 0.
  const struct {
    const char *sink;
    const char *message;
  } cases[] = {
      {R"({"port": 2, "kind": "hdmi", "dp": {}})",
       "/sinks/0/dp: DisplayPort capabilities belong to a sink of kind dp or edp; this one is hdmi"},
      {R"({"port": 2, "kind": "dp", "dual_mode_adaptor": true})", "/sinks/0/dual_mode_adaptor: a dual-mode adaptor"},
      {R"({"port": 2, "kind": "dp", "ddc_pin": 2})", "/sinks/0/ddc_pin: a dp sink is reached over its AUX channel"},
      {R"({"port": 2, "kind": "hdmi", "ddc_pin": 4})", "/sinks/0/ddc_pin:"},
      {R"({"port": 2, "kind": "dp", "dp": {"max_link_rate": 256}})", "/sinks/0/dp/max_link_rate:"},
      {R"({"port": 2, "kind": "dp", "dp": {"max_lanes": 4}})", "/sinks/0/dp/max_lanes:"},
      {R"({"port": 2, "kind": "dp", "dp": {"training": {"min_swing": 4}}})", "/sinks/0/dp/training/min_swing:"},
      {R"({"port": 2, "kind": "dp", "dp": {"training": {"max_rate_mbps": 5400}}})",
       "/sinks/0/dp/training/max_rate_mbps: the link rates a sink trains at or below are 1620 and 2700"},
      {R"({"port": 2, "kind": "dp", "dp": {"training": {"lane_counts": [3]}}})",
       "/sinks/0/dp/training/lane_counts/0: a DisplayPort link has 1, 2 or 4 lanes; got 3"},
      {R"({"port": 2, "kind": "dp", "dp": {"training": {"lane_counts": [2, 2]}}})",
       "/sinks/0/dp/training/lane_counts/1: 2 lanes are already in the list"},
      {R"({"port": 2, "kind": "dp", "dp": {"training": {"lane_counts": []}}})", "/sinks/0/dp/training/lane_counts:"},
  };
  for (const auto &c : cases) {
    try {
      WithSink(c.sink);
      // Without this a sink that is wrongly accepted would pass unnoticed.
      ADD_FAILURE() << "accepted: " << c.sink;
    } catch (const BoardError &e) {
      // The message may go on after the expected text, but the source name and the key path must
      // stand directly before it.
      EXPECT_NE(std::string(e.what()).find(std::string("b.json: ") + c.message), std::string::npos)
          << c.sink << "\n" << e.what();
    }
  }
}

}  // namespace
}  // namespace fl::sim
