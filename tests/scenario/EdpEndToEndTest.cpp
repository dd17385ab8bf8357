// Built-in eDP panels end to end: the laptop board and variants of it, booted
// on the models, judged by the panel (link, backlight, power sequence).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "edp/EdpOutput.h"
#include "output/Detection.h"
#include "output/OutputSets.h"
#include "DisplayTypes.h"
#include "entry/DisplayService.h"
#include "sim/board/Board.h"
#include "tools/report/RunReport.h"
#include "sim/ports/Sinks.h"
#include "sim/lowpower/LowPowerModels.h"
#include "sim/boot/Boot.h"
#include "scenario/TracedBoot.h"
#include "support/TraceRecorder.h"
#include "OutputKinds.h"
#include "table/DisplayDevices.h"
#include "support/TempPath.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;
using test::TraceAccess;
using test::TraceMatch;

const std::filesystem::path kBoards = std::filesystem::path(FL_SOURCE_DIR) / "boards";

// The laptop board with `change` applied to its JSON.
Board LaptopBoard(const std::function<void(json &)> &change = {}) {
  std::ifstream in(kBoards / "laptop-edp-dp.json");
  json j = json::parse(in);
  if (change) change(j);
  return ParseBoard(j.dump(), "laptop variant", kBoards);
}

json &PanelSink(json &board) { return board["sinks"][0]; }
json &EdpTable(json &board) { return board["table"]["edp_panels"][0]; }
json &BacklightTable(json &board) { return board["table"]["backlight"][0]; }

struct PanelRun {
  std::unique_ptr<Machine> machine;
  BootResult boot;
  ordered panel;  // the eDP output of the report (null when not lit)
  std::string verdict;  // the panel's, lit or not
  std::vector<std::string> trace;
};

PanelRun Boot(const Board &board) {
  PanelRun r;
  r.machine = MakeBoardMachine(board);
  r.boot = RunBootTraced(*r.machine, board.table, &r.trace);
  const ordered outputs = RunReportOutputs(*r.machine);
  for (const auto &o : outputs) {
    if (o["kind"] == "eDP") r.panel = o;
  }
  r.verdict = sinks(*r.machine).edp(1)->verdict();
  return r;
}

// Virtual time (us) of the first access that matches, from `from` on; -1 if
// none.
double FirstAccess(const PanelRun &r, const TraceMatch &match, double from = 0) {
  for (const TraceAccess &a : test::ParseTrace(r.trace)) {
    if (match.Matches(a) && a.t_us >= from) return a.t_us;
  }
  return -1;
}

// The registers the panel's timeline is read from: the plane, display PWM
// and panel power control of pipe B, and two DPCD registers through the
// panel's AUX channel.
constexpr uint64_t kPlaneBControl = 0xD01F1180;
constexpr uint64_t kPwmBControl = 0xD01E1350;
constexpr uint64_t kPwmBPeriodDuty = 0xD01E1354;
constexpr uint64_t kPanelPowerBControl = 0xD01E1304;
constexpr uint64_t kAuxLinkBwSet = 0x10800100;
constexpr uint64_t kAuxTrainingPatternSet = 0x10800102;
constexpr uint64_t kEnable = 1u << 31;

TraceMatch MmioWrite(uint64_t address, uint64_t value, uint64_t mask = ~uint64_t{0}) {
  return {.bus = "mmio", .op = 'w', .address = address, .value = value, .value_mask = mask};
}
TraceMatch AuxWrite(uint64_t address) { return {.bus = "aux", .op = 'w', .address = address}; }

// The eDP panel's record among the devices the last boot detected, if any.
DISPLAY_DEVICE *DetectedPanel() {
  DISPLAY_DEVICE *panel = nullptr;
  for (LIST_LINK *l = mDetectedList.ForwardLink; l != &mDetectedList; l = l->ForwardLink) {
    DISPLAY_DEVICE *d = CONTAINING_RECORD(l, DISPLAY_DEVICE, Link);
    if (d->OutputKind == OUTPUT_KIND_EDP) panel = d;
  }
  return panel;
}

TEST(EdpEndToEnd, LaptopPanelLitWithItsEdidRead) {
  PanelRun r = Boot(LaptopBoard());
  ASSERT_FALSE(r.boot.hang) << *r.boot.hang;
  EXPECT_EQ(r.boot.init_status, EFI_SUCCESS);
  ASSERT_TRUE(r.panel.is_object()) << "the panel is the first output set";
  EXPECT_EQ(r.panel["verdict"], "shows image");
  // The panel's EDID (140 MHz), not the table's timing (148.5 MHz).
  EXPECT_NEAR(r.panel["timing"]["pixel_clock_khz"].get<double>(), 140000, 10);
  EXPECT_EQ(r.panel["link"]["lanes"], 2);
  EXPECT_EQ(r.panel["link"]["rate_mbps"], 2700);
  EXPECT_EQ(r.panel["link"]["trained"], true);
  EXPECT_EQ(r.panel["backlight"], ordered({{"source", "display-pwm"}, {"level", 200}, {"frequency_hz", 200}, {"on", true}}));
  EXPECT_TRUE(r.panel["power_sequence"]["findings"].empty());
  EXPECT_GE(r.panel["power_sequence"]["power_up_ms"].get<double>(), 90.0);
}

// The table's timing and identity make the panel's EDID: valid to
// edid-decode, and the mode is the table's.
TEST(EdpEndToEnd, PanelWithoutEdidGetsOneMadeUpFromTheTable) {
  PanelRun r = Boot(LaptopBoard([](json &b) {
    b["table"]["panel_type"]["edid_from_panel"] = false;
    PanelSink(b).erase("edid");
  }));
  ASSERT_TRUE(r.panel.is_object()) << r.verdict;
  EXPECT_EQ(r.panel["verdict"], "shows image");
  EXPECT_NEAR(r.panel["timing"]["pixel_clock_khz"].get<double>(), 148500, 10);
  const DISPLAY_DEVICE *panel = DetectedPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->Edid, nullptr);
  ASSERT_EQ(panel->EdidSize, 128u);
  if (std::system("command -v edid-decode >/dev/null 2>&1") != 0) GTEST_SKIP() << "edid-decode not installed";
  const std::string path = fl::test::UniqueTempPath("fl-edp-made-up.bin");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(panel->Edid), panel->EdidSize);
  }
  EXPECT_EQ(std::system(("edid-decode --check " + path + " >/dev/null 2>&1").c_str()), 0)
      << "edid-decode --check " << path;
}

// Fast link training: the table's rate, lanes and drive, no AUX handshake
// (no link configuration written by the source); with more lanes than the
// panel has the enable refuses and nothing lights. The table's only output
// set is the panel's, so that no later set lights in its place.
TEST(EdpEndToEnd, FastLinkTrainingWithoutAuxHandshake) {
  auto fast = [](unsigned lanes_code, unsigned pre_emphasis = 0) {
    return [lanes_code, pre_emphasis](json &b) {
      b["table"]["combinations"] = json::array({json::array({"0x08"})});
      EdpTable(b)["fast_link_training"] = true;
      EdpTable(b)["link_parameters"] = {{"rate", 1}, {"lanes", lanes_code}, {"pre_emphasis", pre_emphasis}, {"swing", 0}};
      PanelSink(b)["panel"]["fast_link_training"] = true;
    };
  };
  PanelRun r = Boot(LaptopBoard(fast(1)));  // 2 lanes
  ASSERT_TRUE(r.panel.is_object()) << r.verdict;
  EXPECT_EQ(r.panel["verdict"], "shows image");
  EXPECT_EQ(r.panel["link"]["lanes"], 2);
  EXPECT_EQ(r.panel["link"]["trained"], true);
  EXPECT_LT(FirstAccess(r, AuxWrite(kAuxLinkBwSet)), 0) << "LINK_BW_SET never written";
  EXPECT_LT(FirstAccess(r, AuxWrite(kAuxTrainingPatternSet)), 0) << "TRAINING_PATTERN_SET never written";

  PanelRun wide = Boot(LaptopBoard(fast(3)));  // 4 lanes on a 2-lane panel
  EXPECT_EQ(wide.boot.init_status, EFI_INVALID_PARAMETER) << "the enable's refusal";
  EXPECT_EQ(wide.verdict.rfind("no signal: link not trained", 0), 0u) << wide.verdict;
  EXPECT_LT(FirstAccess(wide, MmioWrite(kPlaneBControl, kEnable, kEnable)), 0) << "the plane never enabled";

  // A pre-emphasis level above 3 (the table field has 4 bits) is refused
  // before anything is driven: no level 4 exists.
  PanelRun pre = Boot(LaptopBoard(fast(1, 4)));
  EXPECT_EQ(pre.verdict.rfind("no signal: link not trained", 0), 0u) << pre.verdict;
  EXPECT_LT(FirstAccess(pre, MmioWrite(kPlaneBControl, kEnable, kEnable)), 0);

  // A panel whose equaliser needs pre-emphasis 1, driven at the table's
  // 0: clock recovery locks, equalisation never does, and the enable fails
  // with the panel unlit (no fast training reported as success).
  PanelRun flat = Boot(LaptopBoard([&](json &b) {
    fast(1)(b);
    PanelSink(b)["dp"] = {{"training", {{"min_pre_emphasis", 1}}}};
  }));
  EXPECT_EQ(flat.boot.init_status, EFI_DEVICE_ERROR);
  EXPECT_FALSE(flat.boot.mode_valid);
  EXPECT_EQ(flat.verdict.rfind("no signal: link not trained", 0), 0u) << flat.verdict;
  EXPECT_LT(FirstAccess(flat, MmioWrite(kPlaneBControl, kEnable, kEnable)), 0) << "the plane never enabled";
  // The table's pre-emphasis 1 meets the need.
  PanelRun meets = Boot(LaptopBoard([&](json &b) {
    fast(1, 1)(b);
    PanelSink(b)["dp"] = {{"training", {{"min_pre_emphasis", 1}}}};
  }));
  ASSERT_TRUE(meets.panel.is_object()) << meets.verdict;
  EXPECT_EQ(meets.panel["verdict"], "shows image");

  // The same panel without fast training in the table: full training.
  PanelRun full = Boot(LaptopBoard([](json &b) { PanelSink(b)["panel"]["fast_link_training"] = true; }));
  ASSERT_TRUE(full.panel.is_object());
  EXPECT_GT(FirstAccess(full, AuxWrite(kAuxLinkBwSet)), 0);
  EXPECT_EQ(full.panel["verdict"], "shows image");
}

// The table chooses the backlight source; the panel is wired as it says.
// The PMIC's PWM channel is set up and started as for a DSI panel.
TEST(EdpEndToEnd, EachBacklightSource) {
  struct Case {
    unsigned control, controller;
    const char *source;
    unsigned level;
    long long frequency_hz;
    bool on;
    const char *verdict;
  } cases[] = {
      {2, 0, "display-pwm", 200, 200, true, "shows image"},
      // 200 Hz is raised to 400: base unit 400 x 65536 / 19200000 = 1 (r
      // 7014400), so 19200000 / 65536 = 293 Hz; on-time divisor 55.
      {1, 1, "low-power-pwm", 200, 293, true, "shows image"},
      {0, 0, "pmic", 200, 200, true, "shows image"},
      {0, 2, "pmic", 200, 200, true, "shows image"},
  };
  for (const Case &c : cases) {
    PanelRun r = Boot(LaptopBoard([&](json &b) {
      BacklightTable(b)["control"] = c.control;
      BacklightTable(b)["controller"] = c.controller;
    }));
    ASSERT_TRUE(r.panel.is_object()) << c.source;
    EXPECT_EQ(r.panel["backlight"]["source"], c.source);
    EXPECT_EQ(r.panel["backlight"]["level"], c.level) << c.source;
    EXPECT_EQ(r.panel["backlight"]["frequency_hz"], c.frequency_hz) << c.source;
    EXPECT_EQ(r.panel["backlight"]["on"], c.on) << c.source;
    EXPECT_EQ(r.panel["verdict"], c.verdict) << c.source;
    if (std::string(c.source) != "pmic") continue;
    // The disable stops the PMIC's PWM channel it started.
    const Pmic &pmic = find_low_power(*r.machine)->pmic();
    auto channels_on = [&] {
      unsigned on = 0;
      for (unsigned ch = 0; ch < 3; ++ch) on += pmic.channel(ch).enabled ? 1 : 0;
      return on;
    };
    EXPECT_EQ(channels_on(), 1u) << c.source << " controller " << c.controller;
    DISPLAY_DEVICE *panel = DetectedPanel();
    ASSERT_NE(panel, nullptr);
    MachineScope scope(*r.machine);
    EXPECT_EQ(EdpDisable(panel), EFI_SUCCESS);
    EXPECT_EQ(channels_on(), 0u) << "the PMIC's PWM still runs after the disable (controller " << c.controller << ")";
  }
}

// A panel that trains only at 1.62 Gbit/s: the 2.7 attempt fails, the panel
// is powered fully off, waits out the sequencer's power cycle and comes on
// again for the retry. With the table's power-cycle time shorter than the
// panel needs, the panel says so.
TEST(EdpEndToEnd, RetryAt162PowerCyclesThePanel) {
  auto slow = [](unsigned power_cycle_delay) {
    return [power_cycle_delay](json &b) {
      PanelSink(b)["dp"] = {{"training", {{"max_rate_mbps", 1620}}}};
      EdpTable(b)["power_cycle_delay"] = power_cycle_delay;
    };
  };
  PanelRun r = Boot(LaptopBoard(slow(5000)));  // 5000 / 1000 + 1 = 6: 600 ms
  ASSERT_TRUE(r.panel.is_object()) << r.verdict;
  EXPECT_EQ(r.panel["verdict"], "shows image");
  EXPECT_EQ(r.panel["link"]["rate_mbps"], 1620);
  EXPECT_EQ(r.panel["link"]["training_passes"], 2);
  std::vector<std::string> supply;
  for (const auto &e : r.panel["power_sequence"]["events"]) {
    if (e["what"].get<std::string>().rfind("supply", 0) == 0) supply.push_back(e["what"]);
  }
  EXPECT_EQ(supply, (std::vector<std::string>{"supply on", "supply off", "supply on"}));
  // 600 ms in the sequencer's time base: its divider rounds the core clock
  // up to whole MHz, so the time base runs a little slow.
  const double cycle = r.panel["power_sequence"]["power_cycle_ms"].get<double>();
  EXPECT_GE(cycle, 600.0);
  EXPECT_LT(cycle, 615.0);
  EXPECT_EQ(r.panel["backlight"]["level"], 200) << "the retry keeps the table's brightness";

  PanelRun quick = Boot(LaptopBoard(slow(1000)));  // 1000 / 1000 + 1 = 2: 200 ms
  ASSERT_TRUE(quick.panel.is_object());
  const std::string verdict = quick.panel["verdict"];
  EXPECT_EQ(verdict.rfind("wrong picture: power cycled after 20", 0), 0u) << verdict;
  EXPECT_NE(verdict.find("ms, panel needs 500 ms"), std::string::npos) << verdict;
}

// The backlight order: BacklightOnDelay 2000 and PwmOnDelay 500 wait 150 ms
// after the picture is on (the vertical blank that shows the plane comes
// inside them), then start the PWM, then the longer of the PWM-on delay and
// one PWM period to the enable.
TEST(EdpEndToEnd, BacklightOnOrderAndDelays) {
  struct Case {
    int pwm_on_delay, pwm_hz;
    double pwm_to_enable_us;
  } cases[] = {{500, 200, 50000.0}, {50, 100, 10000.0}};  // 5 ms inside a 10 ms period
  for (const Case &c : cases) {
    PanelRun r = Boot(LaptopBoard([&](json &b) {
      EdpTable(b)["backlight_on_delay"] = 1500 + c.pwm_on_delay;
      EdpTable(b)["pwm_on_delay"] = c.pwm_on_delay;
      BacklightTable(b)["pwm_frequency_hz"] = c.pwm_hz;
    }));
    ASSERT_TRUE(r.panel.is_object());
    const double plane_on = FirstAccess(r, MmioWrite(kPlaneBControl, kEnable, kEnable));
    const double pwm_on = FirstAccess(r, MmioWrite(kPwmBControl, kEnable, kEnable), plane_on);
    const double enable = FirstAccess(r, MmioWrite(kPanelPowerBControl, 0xABCD0005), pwm_on);
    ASSERT_GT(plane_on, 0);
    ASSERT_GT(pwm_on, 0);
    ASSERT_GT(enable, 0);
    EXPECT_GE(pwm_on - plane_on, 150000.0) << c.pwm_on_delay;
    EXPECT_LT(pwm_on - plane_on, 150000.0 + 50.0) << c.pwm_on_delay;
    EXPECT_NEAR(enable - pwm_on, c.pwm_to_enable_us, 10.0) << c.pwm_on_delay;
    EXPECT_EQ(r.panel["verdict"], "shows image") << c.pwm_on_delay;
  }
}

// The first DisplayInit polls the panel for less time than it takes to
// come up (50 ms of polling, the panel answers after 90 ms): detection gives
// up and drops the forced supply. The platform at once calls DisplayInit
// again with a longer power-up time; the supply comes back a few
// milliseconds after it dropped, and the panel, lit in the end, says that
// it was power cycled too fast.
TEST(EdpEndToEnd, QuickSecondDisplayInitPowerCyclesThePanelTooFast) {
  const Board first = LaptopBoard([](json &b) { EdpTable(b)["power_up_delay"] = 500; });
  PanelRun r = Boot(first);
  EXPECT_FALSE(r.panel.is_object());
  EXPECT_EQ(r.verdict, "no signal: panel unpowered");

  const Board second = LaptopBoard();
  std::vector<uint8_t> table = second.table;
  MachineScope scope(*r.machine);
  EXPECT_EQ(DisplayInit(reinterpret_cast<VIDEO_TABLE *>(table.data())), EFI_SUCCESS);
  EdpPanelSink *panel = sinks(*r.machine).edp(1);
  const EdpPanelSink::PowerSequence ps = panel->power_sequence();
  ASSERT_TRUE(ps.power_cycle_ms.has_value());
  EXPECT_LT(*ps.power_cycle_ms, 100.0) << "the second DisplayInit's bring-up, not 500 ms";
  const std::string verdict = panel->verdict();
  EXPECT_EQ(verdict.rfind("wrong picture: power cycled after ", 0), 0u) << verdict;
  EXPECT_NE(verdict.find(" ms, panel needs 500 ms"), std::string::npos) << verdict;
}

// The backlight-off order: the enable bit, PwmOffDelay, the PWM stopped
// (duty 0 for a period, then off), and only the rest of BacklightOffDelay
// before the picture goes: none when PwmOffDelay is the longer.
TEST(EdpEndToEnd, BacklightOffOrderAndDelays) {
  struct Case {
    unsigned backlight_off_delay, pwm_off_delay;
    double pwm_after_enable_us, plane_after_pwm_us;
  } cases[] = {
      {200, 500, 50000, 0},           // PwmOffDelay above BacklightOffDelay: 50 ms, nothing more
      {2000, 500, 50000, 150000},     // (2000 - 500) x 100 us after the PWM
  };
  for (const Case &c : cases) {
    PanelRun r = Boot(LaptopBoard([&](json &b) {
      EdpTable(b)["backlight_off_delay"] = c.backlight_off_delay;
      EdpTable(b)["pwm_off_delay"] = c.pwm_off_delay;
    }));
    ASSERT_EQ(r.panel["verdict"], "shows image");
    DISPLAY_DEVICE *panel = DetectedPanel();
    ASSERT_NE(panel, nullptr);
    MachineScope scope(*r.machine);
    r.trace.clear();
    r.machine->trace().attach_memory(&r.trace);
    const double start = r.machine->clock().now_us();
    EXPECT_EQ(EdpDisable(panel), EFI_SUCCESS);
    r.machine->trace().detach();
    const double enable_off = FirstAccess(r, MmioWrite(kPanelPowerBControl, 0xABCD0001), start);
    const double duty_zero = FirstAccess(r, MmioWrite(kPwmBPeriodDuty, 0x17700000), enable_off);
    const double pwm_off = FirstAccess(r, MmioWrite(kPwmBControl, 0), duty_zero);
    const double plane_off = FirstAccess(r, MmioWrite(kPlaneBControl, 0x18000000), pwm_off);
    ASSERT_GT(enable_off, 0);
    ASSERT_GT(plane_off, 0);
    EXPECT_NEAR(duty_zero - enable_off, c.pwm_after_enable_us, 5.0) << c.backlight_off_delay;
    EXPECT_NEAR(pwm_off - duty_zero, 5000.0, 5.0) << "one period at 200 Hz";
    EXPECT_NEAR(plane_off - pwm_off, c.plane_after_pwm_us, 5.0) << c.backlight_off_delay;
    EXPECT_EQ(sinks(*r.machine).edp(1)->verdict(), "no signal: panel unpowered");
  }
}

}  // namespace
}  // namespace fl::sim
