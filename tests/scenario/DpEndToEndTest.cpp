// DisplayPort end to end: a board with one DisplayPort connector and a DP
// sink on it, booted through the driver's service on the models. Each sink
// judges the link it was really trained to and the stream it really gets;
// the report shows the link and the verdict.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sim/board/Board.h"
#include "tools/report/RunReport.h"
#include "sim/ports/Sinks.h"
#include "sim/boot/Boot.h"
#include "sim/scanout/Scanout.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

struct DpCase {
  const char *name;
  unsigned port;
  const char *dp;     // the sink's "dp" object
  bool edid;          // the 1080p DP monitor's EDID, else none
  bool probe_link;    // the connector trains at detection
  // Expected: lit (a picture on the DP port) with this link, or the verdict.
  bool lit;
  unsigned width, rate_mbps, lanes;
  int swing, pre_emphasis;
  const char *verdict;  // the start of the sink's verdict
  const char *connector = "";  // more keys of the child device
};

Board DpBoard(const DpCase &c) {
  const std::string port = std::to_string(c.port);
  const std::string text = std::string(R"({"controller": {"reserved_memory": {"size_code": 2}},
    "table": {"version": 191, "child_devices": [{"handle": "0x0004", "type": "dp", "port": )") +
                           port + R"(, "aux_channel": )" + std::to_string(c.port * 16) + R"(, "probe_link": )" +
                           (c.probe_link ? "true" : "false") + c.connector + R"(}], "combinations": [["0x04"]]},
    "sinks": [{"port": )" + port + R"(, "kind": "dp", "dp": )" + c.dp +
                           (c.edid ? R"(, "edid": "edid/dp-monitor-1080p.txt")" : "") + "}]}";
  return ParseBoard(text, c.name, std::filesystem::path(FL_SOURCE_DIR) / "boards");
}

class DpEndToEnd : public ::testing::TestWithParam<DpCase> {};

TEST_P(DpEndToEnd, SinkJudgesTheLinkAndTheStream) {
  const DpCase &c = GetParam();
  const Board board = DpBoard(c);
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  ASSERT_FALSE(boot.hang) << *boot.hang;
  // Every wait is bounded: even a sink that never trains costs seconds, not
  // the budget (two enables of up to 2 s each in the vertical-blank waits
  // of the disable between them).
  EXPECT_LT(boot.boot_time_us, 6e6);

  DpSink *sink = sinks(*machine).dp(c.port);
  ASSERT_NE(sink, nullptr);
  const nlohmann::ordered_json verdicts = RunReportSinkVerdicts(*machine);
  const std::string verdict = verdicts[std::to_string(c.port)];
  EXPECT_EQ(verdict.rfind(c.verdict, 0), 0u) << verdict;
  EXPECT_EQ(Scanout(*machine).size(), c.lit ? 1u : 0u);
  if (!c.lit) return;

  EXPECT_EQ(boot.init_status, EFI_SUCCESS);
  EXPECT_EQ(boot.info.HorizontalResolution, c.width);
  const nlohmann::ordered_json outputs = RunReportOutputs(*machine);
  ASSERT_EQ(outputs.size(), 1u);
  const nlohmann::ordered_json &o = outputs[0];
  EXPECT_EQ(o["kind"], "DP");
  EXPECT_EQ(o["port"], c.port);
  EXPECT_EQ(o["verdict"], "shows image");
  const nlohmann::ordered_json &link = o["link"];
  EXPECT_EQ(link["rate_mbps"], c.rate_mbps);
  EXPECT_EQ(link["lanes"], c.lanes);
  EXPECT_EQ(link["trained"], true);
  EXPECT_EQ(link["swing"], nlohmann::ordered_json(std::vector<int>(c.lanes, c.swing)));
  EXPECT_EQ(link["pre_emphasis"], nlohmann::ordered_json(std::vector<int>(c.lanes, c.pre_emphasis)));
}

// The monitor's preferred timing is 1920 x 1080 at 148.5 MHz: 3564 Mbit/s at
// 24 bits per pixel; four lanes carry 8640 at 2.7 and 5184 at 1.62 Gbit/s,
// two lanes 4320 and 2592.
INSTANTIATE_TEST_SUITE_P(
    Sinks, DpEndToEnd,
    ::testing::Values(
        DpCase{"MonitorOnPort1", 1, "{}", true, false, true, 1920, 2700, 4, 0, 0, "shows image"},
        DpCase{"MonitorOnPort2", 2, "{}", true, false, true, 1920, 2700, 4, 0, 0, "shows image"},
        DpCase{"MonitorOnPort3", 3, "{}", true, false, true, 1920, 2700, 4, 0, 0, "shows image"},
        // A sink of 8.1 Gbit/s (code 0x1E) runs the lower rates too: driven
        // at 2.7 like one of 5.4.
        DpCase{"MaxLinkRate8100", 2, R"({"max_link_rate": "0x1E"})", true, false, true, 1920, 2700, 4, 0, 0,
               "shows image"},
        DpCase{"NeedsSwing2", 2, R"({"training": {"min_swing": 2}})", true, false, true, 1920, 2700, 4, 2, 0,
               "shows image"},
        DpCase{"NeedsPreEmphasis1", 2, R"({"training": {"min_pre_emphasis": 1}})", true, false, true, 1920, 2700, 4,
               0, 1, "shows image"},
        DpCase{"FailsAbove1620", 2, R"({"training": {"max_rate_mbps": 1620}})", true, false, true, 1920, 1620, 4, 0,
               0, "shows image"},
        DpCase{"TwoLaneOnlyProbed", 2, R"({"training": {"lane_counts": [2]}})", true, true, true, 1920, 2700, 2, 0, 0,
               "shows image"},
        // Trained at detection only with two lanes at 1.62: the limit of
        // that link (108 MHz) rules out 1920 x 1080 at 148.5 MHz, the mode
        // is one that fits, and the enable runs at the rate that trained.
        DpCase{"TwoLaneOnlyAt1620Probed", 2, R"({"training": {"lane_counts": [2], "max_rate_mbps": 1620}})", true,
               true, true, 1024, 1620, 2, 0, 0, "shows image"},
        // A VGA converter without EDID: present by its sink count, lit at
        // the fallback 1024 x 768.
        DpCase{"VgaConverterWithSinkCount", 2, R"({"downstream_port": "0x03", "sink_count": "0x41"})", false, false,
               true, 1024, 2700, 4, 0, 0, "shows image"},
        DpCase{"VgaConverterWithoutSinkCount", 2, R"({"downstream_port": "0x03", "sink_count": "0x40"})", false,
               false, false, 0, 0, 0, 0, 0, "no signal: port disabled"},
        DpCase{"NeverEqualizes", 2, R"({"training": {"never_equalizes": true}})", true, false, false, 0, 0, 0, 0, 0,
               "no signal: link not trained (channel equalisation not done on lanes 0-3"},
        DpCase{"LosesClockRecoveryInEq", 2, R"({"training": {"loses_clock_recovery_in_eq": true}})", true, false,
               false, 0, 0, 0, 0, 0, "no signal: link not trained (lane 3 lost clock recovery)"},
        // A drive override puts fixed levels into the PHY while the sink is
        // told what it asked for: only the PHY's levels count.
        DpCase{"DriveOverrideBelowTheSinksNeed", 2, R"({"training": {"min_swing": 2}})", true, false, false, 0, 0, 0,
               0, 0, "no signal: link not trained (no clock recovery on lane 0: swing level 0, the sink needs 2)",
               R"(, "drive": {"override": true, "swing": 0, "pre_emphasis": 0})"},
        DpCase{"DriveOverrideMeetsTheSinksNeed", 2, R"({"training": {"min_swing": 2}})", true, false, true, 1920,
               2700, 4, 2, 0, "shows image", R"(, "drive": {"override": true, "swing": 2, "pre_emphasis": 0})"}),
    [](const auto &info) { return std::string(info.param.name); });

// The retry at 1.62 Gbit/s disables a port whose pipe never ran: there is
// no vertical blank to wait for, so the retry costs one more training and
// enable (tens of milliseconds), not a 2 s time-out.
TEST(DpEndToEnd, RetryAtTheLowerRateWaitsForNoVerticalBlankOfAPipeThatNeverRan) {
  const DpCase c{"FailsAbove1620", 2, R"({"training": {"max_rate_mbps": 1620}})", true, false, true, 1920, 1620, 4, 0,
                 0, "shows image"};
  const Board board = DpBoard(c);
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  ASSERT_FALSE(boot.hang) << *boot.hang;
  EXPECT_EQ(boot.init_status, EFI_SUCCESS);
  EXPECT_LT(boot.boot_time_us, 200e3);
  EXPECT_EQ(sinks(*machine).dp(2)->verdict(), "shows image");
}

// The laptop's first output set is its panel; without the panel (nothing on
// port 1) the monitor on port 2 is the one lit.
TEST(DpEndToEnd, LaptopBoardLightsItsDisplayPortMonitor) {
  Board board = LoadBoardFile(std::filesystem::path(FL_SOURCE_DIR) / "boards" / "laptop-edp-dp.json");
  std::erase_if(board.sinks, [](const SinkConfig &s) { return s.port == 1; });
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  ASSERT_FALSE(boot.hang) << *boot.hang;
  const nlohmann::ordered_json report = RunReportJson(board, boot, RunReportOutputs(*machine),
                                                      RunReportSinkVerdicts(*machine));
  bool dp_lit = false;
  for (const auto &o : report["outputs"]) {
    if (o["kind"] == "DP" && o["port"] == 2) dp_lit = o["verdict"] == "shows image" && o["link"]["trained"] == true;
  }
  EXPECT_TRUE(dp_lit) << report["outputs"].dump();
  EXPECT_NE(RunReportText(report).find("link 4 lanes at 2.70 Gbit/s, trained"), std::string::npos);
  // The connector's records: its DisplayPort one lit, its TMDS ones not.
  std::vector<std::string> reasons;
  for (const auto &d : RunReportDevices(*machine, board, boot, report["outputs"])) {
    if (d["handle"] == 0x0004) reasons.push_back(d["reason"]);
  }
  EXPECT_EQ(reasons, (std::vector<std::string>{"port 2 (dp): lit on pipe B; the monitor says: shows image",
                                               "port 2 (hdmi): the connector is driven as DisplayPort",
                                               "port 2 (dvi): the connector is driven as DisplayPort"}));
}

TEST(DpEndToEnd, DualModeConnectorLightsHdmiThroughItsAdaptor) {
  Board board = LoadBoardFile(std::filesystem::path(FL_SOURCE_DIR) / "boards" / "laptop-edp-dp.json");
  SinkConfig hdmi;
  hdmi.port = 2;
  hdmi.type = SinkType::Hdmi;
  hdmi.dual_mode_adaptor = true;
  hdmi.edid = ReadEdidFile(std::filesystem::path(FL_SOURCE_DIR) / "boards" / "edid" / "hdmi-monitor-1080p.txt");
  board.sinks = {hdmi};
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  ASSERT_FALSE(boot.hang) << *boot.hang;
  const nlohmann::ordered_json outputs = RunReportOutputs(*machine);
  ASSERT_EQ(outputs.size(), 1u) << outputs.dump();
  EXPECT_EQ(outputs[0]["kind"], "HDMI");
  EXPECT_EQ(outputs[0]["verdict"], "shows image");
  EXPECT_FALSE(sinks(*machine).dp_signal(2).port_enabled) << "the DisplayPort side stays off";
}

}  // namespace
}  // namespace fl::sim

namespace fl::sim {
namespace {

// A sink whose capability bytes no link can run with stays dark, and the
// report's device line names the byte and its value; the driver talked to
// it, so it counts as detected.
TEST(DpEndToEnd, ImpossibleCapabilitiesAreNamedInTheDeviceLine) {
  struct Case {
    const char *dp;
    const char *why;
  };
  const Case cases[] = {
      {R"({"max_lane_count": "0x00"})", "DPCD 0x002 MAX_LANE_COUNT is 0x00: 0 lanes"},
      {R"({"max_lane_count": "0x1F"})", "DPCD 0x002 MAX_LANE_COUNT is 0x1F: 31 lanes"},
      {R"({"max_link_rate": "0x00"})", "DPCD 0x001 MAX_LINK_RATE is 0x00: no link rate"},
      {R"({"max_link_rate": "0xFF"})", "DPCD 0x001 MAX_LINK_RATE is 0xFF: no link rate"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dp);
    const DpCase dp{"impossible", 2, c.dp, true, false, false, 0, 0, 0, 0, 0, ""};
    const Board board = DpBoard(dp);
    std::unique_ptr<Machine> machine = MakeBoardMachine(board);
    const BootResult boot = RunBoot(*machine, board.table);
    ASSERT_FALSE(boot.hang) << *boot.hang;
    EXPECT_NE(boot.init_status, EFI_SUCCESS);
    const nlohmann::ordered_json outputs = RunReportOutputs(*machine);
    EXPECT_TRUE(outputs.empty());
    const nlohmann::ordered_json devices = RunReportDevices(*machine, board, boot, outputs);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["detected"], true);
    const std::string reason = devices[0]["reason"];
    EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
  }
}

// Detection ran for the laptop's DisplayPort monitor, which its output set
// (the panel alone) leaves dark: the line says detected, not "not seen".
TEST(DpEndToEnd, LaptopMonitorLeftDarkByItsOutputSetIsDetected) {
  const Board board = LoadBoardFile(std::filesystem::path(FL_SOURCE_DIR) / "boards" / "laptop-edp-dp.json");
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  const nlohmann::ordered_json outputs = RunReportOutputs(*machine);
  bool seen = false;
  for (const auto &d : RunReportDevices(*machine, board, boot, outputs)) {
    if (d["kind"] != "dp" && d["kind"] != "edp") continue;
    seen = true;
    EXPECT_EQ(d["detected"], true) << d.dump();
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace fl::sim
