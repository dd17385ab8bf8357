// Two displays lit at once: boards whose combination entry names two
// devices, booted through the driver's service on the models. Both scan out
// the one frame buffer; each sink judges its own pipe, and the picture each
// display shows is the console's colour bars across its whole width (the
// panel fitter stretching the frame buffer on the display whose timing is
// larger than the mode).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "phy/PhyGroupPower.h"
#include "sim/board/Board.h"
#include "tools/command/Console.h"
#include "tools/report/RunReport.h"
#include "sim/ports/HdmiPort.h"
#include "sim/ports/Sinks.h"
#include "sim/dp/DpPorts.h"
#include "sim/boot/Boot.h"
#include "scenario/TracedBoot.h"
#include "support/TraceRecorder.h"
#include "sim/scanout/Scanout.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

std::string Edid(const char *name) {
  const std::filesystem::path root(FL_SOURCE_DIR);
  const std::filesystem::path board = root / "boards" / "edid" / name;
  return (std::filesystem::exists(board) ? board : root / "tests" / "scenario" / "edid" / name).string();
}

// A DP connector (handle 0x04) on port 1 and an HDMI connector (handle 0x40)
// on port 2, the combination entry naming both, a monitor on each port
// unless its EDID is null.
Board DpHdmiBoard(const char *dp_edid, const char *hdmi_edid, unsigned dp_port = 1) {
  const std::string port = std::to_string(dp_port);
  std::string sinks;
  if (dp_edid != nullptr) sinks += R"({"port": )" + port + R"(, "kind": "dp", "edid": ")" + Edid(dp_edid) + R"("})";
  if (hdmi_edid != nullptr) {
    if (!sinks.empty()) sinks += ", ";
    sinks += R"({"port": 2, "kind": "hdmi", "edid": ")" + Edid(hdmi_edid) + R"("})";
  }
  const std::string text = R"({"controller": {"reserved_memory": {"size_code": 2}},
    "table": {"version": 191, "child_devices": [
      {"handle": "0x0004", "type": "dp", "port": )" + port + R"(, "aux_channel": )" + std::to_string(dp_port * 16) + R"(},
      {"handle": "0x0040", "type": "hdmi", "port": 2, "ddc_pin": 2, "aux_channel": "0x20"}],
      "combinations": [["0x04", "0x40"]]},
    "sinks": [)" + sinks + "]}";
  return ParseBoard(text, "dp-hdmi", std::filesystem::path(FL_SOURCE_DIR) / "boards");
}

const nlohmann::ordered_json *Output(const nlohmann::ordered_json &outputs, unsigned port) {
  for (const auto &o : outputs) {
    if (o["port"] == port) return &o;
  }
  return nullptr;
}

const ScanoutImage *Picture(const std::vector<ScanoutImage> &images, unsigned pipe) {
  for (const ScanoutImage &image : images) {
    if (image.pipe == pipe) return &image;
  }
  return nullptr;
}

// The console's eight bars, sampled in the middle of each bar a quarter of
// the way down: the frame buffer shown across the display's whole width.
void ExpectColourBars(const ScanoutImage &image) {
  SCOPED_TRACE(testing::Message() << "pipe " << "ABC"[image.pipe]);
  for (unsigned bar = 0; bar < kConsoleBars.size(); ++bar) {
    const unsigned x = image.width * (2 * bar + 1) / 16;
    EXPECT_EQ(image.pixel(x, image.height / 4), kConsoleBars[bar]) << "bar " << bar << " at x " << x;
  }
}

struct Lit {
  std::unique_ptr<Machine> machine;
  BootResult boot;
  nlohmann::ordered_json outputs;
  std::vector<ScanoutImage> images;
};

Lit Boot(const Board &board) {
  Lit lit;
  lit.machine = MakeBoardMachine(board);
  lit.boot = RunBoot(*lit.machine, board.table);
  std::string error;
  if (lit.boot.mode_valid) {
    EXPECT_TRUE(DrawConsole(*lit.machine, lit.boot, &error)) << error;
  }
  lit.outputs = RunReportOutputs(*lit.machine);
  lit.images = Scanout(*lit.machine);
  return lit;
}

// A board file of boards/, with its text changed where given.
Board BoardFile(const char *name, const std::string &from = "", const std::string &to = "") {
  const std::filesystem::path dir = std::filesystem::path(FL_SOURCE_DIR) / "boards";
  std::ifstream in(dir / name);
  std::stringstream text;
  text << in.rdbuf();
  std::string board = text.str();
  if (!from.empty()) {
    const size_t at = board.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) board.replace(at, from.size(), to);
  }
  return ParseBoard(board, name, dir);
}

TEST(TwoDisplays, PanelWithAnExternalMonitorLightsBoth) {
  struct Case {
    const char *name;
    Board board;
    const char *external;  // kind in the report
  };
  const Case cases[] = {
      {"panel and HDMI monitor (the example board)", BoardFile("laptop-edp-hdmi.json"), "HDMI"},
      {"panel and DP monitor", BoardFile("laptop-edp-dp.json", R"([ ["0x08"], ["0x04"], ["0x08", "0x04"] ])",
                                         R"([ ["0x08", "0x04"] ])"),
       "DP"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Lit lit = Boot(c.board);
    ASSERT_FALSE(lit.boot.hang) << *lit.boot.hang;
    EXPECT_EQ(lit.boot.init_status, EFI_SUCCESS);
    // Panel 1920 x 1080 at 140 MHz, monitor 1920 x 1080 at 148.5 MHz: one
    // mode, no fitter.
    EXPECT_EQ(lit.boot.info.HorizontalResolution, 1920u);
    EXPECT_EQ(lit.boot.info.VerticalResolution, 1080u);
    ASSERT_EQ(lit.outputs.size(), 2u) << lit.outputs.dump();
    const nlohmann::ordered_json *panel = Output(lit.outputs, 1);
    const nlohmann::ordered_json *monitor = Output(lit.outputs, 2);
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ((*panel)["kind"], "eDP");
    EXPECT_EQ((*panel)["pipe"], "B");
    EXPECT_EQ((*panel)["verdict"], "shows image");
    EXPECT_EQ((*monitor)["kind"], c.external);
    EXPECT_EQ((*monitor)["pipe"], "A");
    EXPECT_EQ((*monitor)["verdict"], "shows image");
    ASSERT_EQ(lit.images.size(), 2u);
    for (const ScanoutImage &image : lit.images) {
      EXPECT_FALSE(image.fitter);
      EXPECT_TRUE(image.findings.empty()) << image.findings.front();
      ExpectColourBars(image);
    }
    const nlohmann::ordered_json verdicts = RunReportSinkVerdicts(*lit.machine);
    EXPECT_EQ(verdicts["1"], "shows image");
    EXPECT_EQ(verdicts["2"], "shows image");
    // The report's device lines: both records lit.
    unsigned lit_records = 0;
    for (const auto &d : RunReportDevices(*lit.machine, c.board, lit.boot, lit.outputs)) {
      if (d["detected"] == true && d["reason"].get<std::string>().find(": lit on pipe ") != std::string::npos) {
        ++lit_records;
      }
    }
    EXPECT_EQ(lit_records, 2u);
  }
}

// The laptop board with the panel and the HDMI monitor, its description
// changed by the case.
Board LaptopPanelAndHdmi(const std::function<void(nlohmann::json &)> &change) {
  const std::filesystem::path dir = std::filesystem::path(FL_SOURCE_DIR) / "boards";
  std::ifstream in(dir / "laptop-edp-hdmi.json");
  nlohmann::json j = nlohmann::json::parse(in);
  // The panel's backlight 50 ms after its video (it needs 40), whatever
  // the board file says.
  j["table"]["edp_panels"][0]["backlight_on_delay"] = 500;
  change(j);
  return ParseBoard(j.dump(), "laptop-edp-hdmi.json", dir);
}

// From the activation's start to DisplayGetMode: the enables and the
// backlights.
double ActivationMs(const BootResult &boot) {
  uint64_t ns = 0;
  bool in = false;
  for (const ProfileStep &s : boot.profile) {
    if (s.step == "activation") in = true;
    if (s.step == "DisplayGetMode") in = false;
    if (in) ns += s.time_ns;
  }
  return ns / 1e6;
}

// Two displays: every display's video goes on first, then the backlights,
// each after its own delay counted from its own video. The panel judges
// the backlight against its video (and its PWM against the backlight), so
// a backlight that came sooner than its delay after its own video, or one
// that waited the other display's enable on top of its delay, shows here.
TEST(TwoDisplays, EachBacklightAfterItsOwnVideoWithoutQueueing) {
  const auto as_is = [](nlohmann::json &) {};
  const auto panel_alone = [](nlohmann::json &j) { j["table"]["combinations"] = {{"0x08"}}; };
  const auto monitor_alone = [](nlohmann::json &j) { j["table"]["combinations"] = {{"0x40"}}; };
  const double monitor_alone_ms = ActivationMs(Boot(LaptopPanelAndHdmi(monitor_alone)).boot);
  ASSERT_GT(monitor_alone_ms, 15.0);  // its vertical blank at 60 Hz, at least

  struct Case {
    const char *name;
    std::function<void(nlohmann::json &)> change;
    bool pair;              // both displays in the set
    bool monitor_lights;    // the monitor's enable succeeds
    double delay_ms;        // the table's backlight-on delay after video
  };
  const Case cases[] = {
      {"one display", panel_alone, false, false, 50},
      // The panel's 50 ms is longer than the monitor's enable: the enable
      // runs inside it, and the backlight still comes 50 ms after the video.
      {"two displays", as_is, true, true, 50},
      // 200 ms: the backlight waits the rest after the monitor's enable.
      {"a delay much longer than the other display's enable",
       [](nlohmann::json &j) { j["table"]["edp_panels"][0]["backlight_on_delay"] = 2000; }, true, true, 200},
      // 10 ms, all of it the PWM's own delay, shorter than the monitor's
      // enable: the backlight follows the enable with the PWM's 10 ms.
      {"a delay shorter than the other display's enable",
       [](nlohmann::json &j) {
         j["table"]["edp_panels"][0]["backlight_on_delay"] = 100;
         j["sinks"][0]["panel"]["backlight_after_video_ms"] = 10;
       },
       true, true, 10},
      // The connector as a dual-mode one: the monitor's enable fails after
      // its pipe runs (no adaptor answers), and the panel lit before it
      // still gets its backlight after its own delay.
      {"the second display fails after the first's video",
       [](nlohmann::json &j) { j["table"]["child_devices"][1]["type"] = "dp-hdmi-dvi"; }, true, false, 50},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Lit lit = Boot(LaptopPanelAndHdmi(c.change));
    ASSERT_FALSE(lit.boot.hang) << *lit.boot.hang;
    EXPECT_EQ(lit.boot.init_status, EFI_SUCCESS);
    const nlohmann::ordered_json *panel = Output(lit.outputs, 1);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ((*panel)["verdict"], "shows image");
    const nlohmann::ordered_json &power = (*panel)["power_sequence"];
    EXPECT_TRUE(power["findings"].empty()) << power.dump();
    ASSERT_TRUE(power["backlight_after_video_ms"].is_number()) << power.dump();
    const double after_video = power["backlight_after_video_ms"].get<double>();
    EXPECT_GE(after_video, c.delay_ms);
    const nlohmann::ordered_json *monitor = Output(lit.outputs, 2);
    if (c.pair) {
      ASSERT_NE(monitor, nullptr);
      EXPECT_EQ((*monitor)["verdict"] == "shows image", c.monitor_lights) << (*monitor)["verdict"];
    }
    if (c.pair && c.monitor_lights) {
      // No queueing: the pair takes less than the two alone (the same
      // panel lit without the monitor), by about the monitor's enable, and
      // the backlight waits no more than its delay or the monitor's enable
      // (with the PWM's 10 ms), whichever is longer.
      const double panel_alone_ms = ActivationMs(Boot(LaptopPanelAndHdmi([&](nlohmann::json &j) {
                                                    c.change(j);
                                                    panel_alone(j);
                                                  })).boot);
      EXPECT_LT(ActivationMs(lit.boot), panel_alone_ms + monitor_alone_ms - 10.0);
      EXPECT_LT(after_video, std::max(c.delay_ms, monitor_alone_ms + 10.0) + 1.0);
    } else {
      EXPECT_LT(after_video, c.delay_ms + 1.0);
    }
  }
}

TEST(TwoDisplays, DpAndHdmiOfDifferentSizesShareTheSmallerModeAndTheLargerIsFitted) {
  // DP 1280 x 1024 at 108 MHz (slot 0); HDMI 1920 x 1080 at 148.5 MHz on
  // port 2 (slot 1, pipe A). Mode: the smaller width and the smaller height,
  // 1280 x 1024 = the DP monitor's own timing. Ports 1 and 2 share PHY group
  // 0; port 3 has group 1 and pipe C.
  struct Case {
    unsigned dp_port;
    unsigned dp_pipe;
    UINT32 group_use[2];
  };
  const Case cases[] = {{1, 1, {2, 0}}, {3, 2, {1, 1}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "DP on port " << c.dp_port);
    const Lit lit = Boot(DpHdmiBoard("monitor-1280x1024.txt", "hdmi-monitor-1080p.txt", c.dp_port));
    ASSERT_FALSE(lit.boot.hang) << *lit.boot.hang;
    EXPECT_EQ(lit.boot.init_status, EFI_SUCCESS);
    EXPECT_EQ(lit.boot.info.HorizontalResolution, 1280u);
    EXPECT_EQ(lit.boot.info.VerticalResolution, 1024u);

    ASSERT_EQ(lit.outputs.size(), 2u) << lit.outputs.dump();
    const nlohmann::ordered_json *dp = Output(lit.outputs, c.dp_port);
    const nlohmann::ordered_json *hdmi = Output(lit.outputs, 2);
    ASSERT_NE(dp, nullptr);
    ASSERT_NE(hdmi, nullptr);
    EXPECT_EQ((*dp)["kind"], "DP");
    EXPECT_EQ((*dp)["pipe"], std::string(1, "ABC"[c.dp_pipe]));
    EXPECT_EQ((*dp)["timing"]["h_active"], 1280);
    EXPECT_EQ((*dp)["verdict"], "shows image");
    EXPECT_EQ((*dp)["link"]["trained"], true);
    EXPECT_EQ((*hdmi)["kind"], "HDMI");
    EXPECT_EQ((*hdmi)["pipe"], "A");
    EXPECT_EQ((*hdmi)["timing"]["h_active"], 1920);
    EXPECT_EQ((*hdmi)["verdict"], "shows image");

    ASSERT_EQ(lit.images.size(), 2u);
    const ScanoutImage *small = Picture(lit.images, c.dp_pipe);
    const ScanoutImage *large = Picture(lit.images, 0);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_FALSE(small->fitter);
    EXPECT_EQ(small->width, 1280u);
    EXPECT_TRUE(large->fitter);
    EXPECT_EQ(large->width, 1920u);
    EXPECT_EQ(large->source_width, 1280u);
    EXPECT_EQ(large->source_height, 1024u);
    for (const ScanoutImage *image : {small, large}) {
      EXPECT_TRUE(image->findings.empty()) << image->findings.front();
      ExpectColourBars(*image);
    }
    // The core clock serves the faster pipe (148.5 MHz) with its margin;
    // each output holds its PHY group once (the count the next
    // DisplayInit's turn-offs release), and the groups held are powered.
    EXPECT_GE(models(*lit.machine).core_clock_state().core_khz * 95 / 100, 148500u);
    for (unsigned group = 0; group < 2; ++group) {
      SCOPED_TRACE(testing::Message() << "PHY group " << group);
      EXPECT_EQ(mPhyGroupUseCount[group], c.group_use[group]);
      EXPECT_EQ(models(*lit.machine).phy_group_powered(group), c.group_use[group] != 0);
    }
  }
}

TEST(TwoDisplays, PairThatWouldNeedTheFitterTwiceLightsTheFirstAlone) {
  // 1600 x 1200 and 1920 x 1080 merge to 1600 x 1080, which neither
  // monitor runs: both pipes would need the one panel fitter. The first
  // device (DP) is lit alone at its own size and DisplayInit succeeds; the
  // HDMI monitor gets nothing.
  const Lit lit = Boot(DpHdmiBoard("monitor-1600x1200.txt", "hdmi-monitor-1080p.txt"));
  ASSERT_FALSE(lit.boot.hang) << *lit.boot.hang;
  EXPECT_EQ(lit.boot.init_status, EFI_SUCCESS);
  EXPECT_EQ(lit.boot.info.HorizontalResolution, 1600u);
  EXPECT_EQ(lit.boot.info.VerticalResolution, 1200u);
  ASSERT_EQ(lit.outputs.size(), 1u) << lit.outputs.dump();
  EXPECT_EQ(lit.outputs[0]["kind"], "DP");
  EXPECT_EQ(lit.outputs[0]["verdict"], "shows image");
  ASSERT_EQ(lit.images.size(), 1u);
  EXPECT_FALSE(lit.images[0].fitter);
  ExpectColourBars(lit.images[0]);
  const std::string hdmi = RunReportSinkVerdicts(*lit.machine)["2"];
  EXPECT_EQ(hdmi.rfind("no signal", 0), 0u) << hdmi;
}

// The laptop board with the HDMI monitor first (slot 0, pipe B) and the panel
// second (pipe A), the panel 1280 x 1024 on four lanes and training only at
// 1.62 Gbit/s: its enable tries 2.7 first, then powers down and retries.
Board PanelRetryBesideFittedMonitor() {
  const std::filesystem::path dir = std::filesystem::path(FL_SOURCE_DIR) / "boards";
  std::ifstream in(dir / "laptop-edp-hdmi.json");
  nlohmann::json b = nlohmann::json::parse(in);
  b["table"]["combinations"] = nlohmann::json::parse(R"([["0x40", "0x08"]])");
  b["table"]["edp_panels"][0]["link_parameters"]["lanes"] = 3;
  b["sinks"][0]["edid"] = Edid("monitor-1280x1024.txt");
  b["sinks"][0]["dp"] = nlohmann::json::parse(R"({"max_lane_count": "0x84", "training": {"max_rate_mbps": 1620}})");
  return ParseBoard(b.dump(), "panel-retry-beside-fitted-monitor", dir);
}

TEST(TwoDisplays, PanelRetryOnPipeALeavesTheFitterOfTheOtherPipeAndCyclesThePower) {
  // The mode is 1280 x 1024; the 1920 x 1080 monitor on pipe B is fitted.
  // The panel's retry on pipe A must not switch the fitter off under it.
  const Lit lit = Boot(PanelRetryBesideFittedMonitor());
  ASSERT_FALSE(lit.boot.hang) << *lit.boot.hang;
  EXPECT_EQ(lit.boot.init_status, EFI_SUCCESS);
  EXPECT_EQ(lit.boot.info.HorizontalResolution, 1280u);
  EXPECT_EQ(lit.boot.info.VerticalResolution, 1024u);
  ASSERT_EQ(lit.outputs.size(), 2u) << lit.outputs.dump();
  const nlohmann::ordered_json *panel = Output(lit.outputs, 1);
  const nlohmann::ordered_json *monitor = Output(lit.outputs, 2);
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ((*panel)["pipe"], "A");
  EXPECT_EQ((*panel)["link"]["rate_mbps"], 1620);
  // The retry's power-off cuts the supply although detection forced it on
  // through pipe B's sequencer, and the power-on after it waits out the
  // panel's power-cycle time (500 ms in the table and in the panel).
  const nlohmann::ordered_json &power = (*panel)["power_sequence"];
  ASSERT_TRUE(power["power_cycle_ms"].is_number()) << power.dump();
  EXPECT_GE(power["power_cycle_ms"].get<double>(), 500.0);
  EXPECT_TRUE(power["findings"].empty()) << power.dump();
  EXPECT_EQ((*panel)["verdict"], "shows image");
  EXPECT_EQ((*monitor)["pipe"], "B");
  EXPECT_EQ((*monitor)["verdict"], "shows image");
  const ScanoutImage *picture = Picture(lit.images, 1);
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(picture->fitter);
  EXPECT_TRUE(picture->findings.empty()) << picture->findings.front();
  ExpectColourBars(*picture);
}

TEST(TwoDisplays, OneDetectedDeviceOfAPairIsLitAsBefore) {
  // Only the HDMI monitor is there: the entry does not qualify, the set of
  // the detected device is lit alone at its own size.
  const Lit lit = Boot(DpHdmiBoard(nullptr, "hdmi-monitor-1080p.txt"));
  ASSERT_FALSE(lit.boot.hang) << *lit.boot.hang;
  EXPECT_EQ(lit.boot.init_status, EFI_SUCCESS);
  EXPECT_EQ(lit.boot.info.HorizontalResolution, 1920u);
  ASSERT_EQ(lit.outputs.size(), 1u);
  EXPECT_EQ(lit.outputs[0]["kind"], "HDMI");
  EXPECT_EQ(lit.outputs[0]["pipe"], "B");
  EXPECT_EQ(lit.outputs[0]["verdict"], "shows image");
}

// Writes to a port register during the second DisplayInit that clear its
// enable bit.
std::vector<fl::test::TraceAccess> PortTurnOffs(const std::vector<std::string> &trace, uint32_t bar0,
                                                uint32_t port_register) {
  std::vector<fl::test::TraceAccess> offs;
  for (const fl::test::TraceAccess &a : fl::test::OnBus(fl::test::ParseTrace(trace), "mmio")) {
    if (a.op == 'w' && a.address == uint64_t(bar0) + port_register && (a.value & 0x80000000u) == 0) offs.push_back(a);
  }
  return offs;
}

// A board booted, a monitor unplugged where given, and DisplayInit called
// once more on the module as the first call left it, the second call's
// accesses traced. Nothing runs after a first call that hung.
struct BootedTwice {
  std::unique_ptr<Machine> machine;
  BootResult first, second;
  size_t first_outputs = 0;        // outputs lit by the first call
  std::vector<std::string> trace;  // of the second call
};

BootedTwice BootTwice(const Board &board, std::optional<unsigned> unplugged = std::nullopt) {
  BootedTwice b;
  b.machine = MakeBoardMachine(board);
  b.first = RunBoot(*b.machine, board.table);
  if (b.first.hang) return b;
  b.first_outputs = RunReportOutputs(*b.machine).size();
  if (unplugged) sinks(*b.machine).detach(*unplugged);
  b.second = RunDisplayInitAgainTraced(*b.machine, board.table, &b.trace);
  return b;
}

TEST(TwoDisplays, SecondDisplayInitWithOneMonitorUnpluggedKeepsTheOtherLit) {
  struct Case {
    const char *name;
    Board board;
    unsigned unplugged;  // port
    unsigned kept;
    const char *kind;
    unsigned pipe;
  };
  // Both 1080p: the pair runs 1920 x 1080 with no fitter. Alone the kept
  // display goes on at 1920 x 1080 on the pipe it had (the HDMI monitor
  // moves from slot 1 to slot 0 and stays on pipe A). Neither the kept
  // display's port nor its power goes off: a panel judges its whole power
  // sequence and would say so.
  const Case cases[] = {
      {"DP unplugged, HDMI stays", DpHdmiBoard("dp-monitor-1080p.txt", "hdmi-monitor-1080p.txt"), 1, 2, "HDMI", 0},
      {"HDMI unplugged, DP stays", DpHdmiBoard("dp-monitor-1080p.txt", "hdmi-monitor-1080p.txt"), 2, 1, "DP", 1},
      {"HDMI unplugged, the panel stays", BoardFile("laptop-edp-hdmi.json"), 2, 1, "eDP", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BootedTwice b = BootTwice(c.board, c.unplugged);
    ASSERT_FALSE(b.first.hang) << *b.first.hang;
    ASSERT_EQ(b.first_outputs, 2u);
    ASSERT_FALSE(b.second.hang) << *b.second.hang;
    EXPECT_EQ(b.second.init_status, EFI_SUCCESS);
    EXPECT_EQ(b.second.info.HorizontalResolution, 1920u);

    const nlohmann::ordered_json outputs = RunReportOutputs(*b.machine);
    ASSERT_EQ(outputs.size(), 1u) << outputs.dump();
    EXPECT_EQ(outputs[0]["kind"], c.kind);
    EXPECT_EQ(outputs[0]["port"], c.kept);
    EXPECT_EQ(outputs[0]["pipe"], std::string(1, "ABC"[c.pipe]));
    EXPECT_EQ(outputs[0]["verdict"], "shows image");
    EXPECT_EQ(RunReportSinkVerdicts(*b.machine)[std::to_string(c.kept)], "shows image");

    const uint32_t bar0 = 0xD0000000u;
    const uint32_t kept_register = c.kept == 2 ? HdmiPorts::kPortRegister[1] : DpPorts::kPortRegister[0];
    const uint32_t gone_register = c.unplugged == 2 ? HdmiPorts::kPortRegister[1] : DpPorts::kPortRegister[0];
    EXPECT_EQ(PortTurnOffs(b.trace, bar0, kept_register), std::vector<fl::test::TraceAccess>{}) << "kept display turned off";
    EXPECT_FALSE(PortTurnOffs(b.trace, bar0, gone_register).empty()) << "unplugged display's port left on";
    EXPECT_EQ(mPhyGroupUseCount[0], 1u) << "the kept output's hold on PHY group 0 alone";
    EXPECT_TRUE(models(*b.machine).phy_group_powered(0));
    if (std::string(c.kind) == "eDP") {
      // The second call costs no panel power-up (about 90 ms) and no
      // training.
      EXPECT_LT(b.second.init_time_us, b.first.init_time_us);
    }

    std::string error;
    ASSERT_TRUE(DrawConsole(*b.machine, b.second, &error)) << error;
    const std::vector<ScanoutImage> images = Scanout(*b.machine);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_FALSE(images[0].fitter);
    ExpectColourBars(images[0]);
  }
}

TEST(TwoDisplays, SecondDisplayInitWithBothStillThereTurnsNothingOff) {
  BootedTwice b = BootTwice(DpHdmiBoard("dp-monitor-1080p.txt", "hdmi-monitor-1080p.txt"));
  ASSERT_FALSE(b.first.hang) << *b.first.hang;
  ASSERT_FALSE(b.second.hang) << *b.second.hang;
  EXPECT_EQ(b.second.init_status, EFI_SUCCESS);
  EXPECT_EQ(PortTurnOffs(b.trace, 0xD0000000u, HdmiPorts::kPortRegister[1]), std::vector<fl::test::TraceAccess>{});
  EXPECT_EQ(PortTurnOffs(b.trace, 0xD0000000u, DpPorts::kPortRegister[0]), std::vector<fl::test::TraceAccess>{});
  const nlohmann::ordered_json outputs = RunReportOutputs(*b.machine);
  ASSERT_EQ(outputs.size(), 2u) << outputs.dump();
  for (const auto &o : outputs) EXPECT_EQ(o["verdict"], "shows image") << o.dump();
  // The DP sink saw no new training: the link stayed up.
  EXPECT_EQ(Output(outputs, 1)->at("link")["training_passes"], 1);
  EXPECT_EQ(mPhyGroupUseCount[0], 2u);
  EXPECT_TRUE(models(*b.machine).phy_group_powered(0));
}

}  // namespace
}  // namespace fl::sim
