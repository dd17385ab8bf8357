// DSI panels end to end: the tablet board and variants of it booted through
// the driver's service, each judged by its panel. One port on A and on C,
// a dual link, burst and non-burst links, a panel switched by GPIO and one
// by the power management IC, and tables the panel cannot be lit from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/board/Board.h"
#include "tools/report/DsiReport.h"
#include "tools/report/RunReport.h"
#include "sim/dsi/DsiModels.h"
#include "sim/lowpower/LowPowerModels.h"
#include "sim/boot/Boot.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

using json = nlohmann::ordered_json;

json TabletBoard() {
  std::ifstream in(std::filesystem::path(FL_SOURCE_DIR) / "boards" / "tablet-dsi.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// The timing of the panel, in the table and on the panel alike.
void SetTiming(json &board, const json &timing) {
  json &table = board["table"]["panel_timings"][0]["timing"];
  for (auto it = timing.begin(); it != timing.end(); ++it) table[it.key()] = it.value();
  json &panel = board["sinks"][0]["panel"]["timing"];
  for (auto it = timing.begin(); it != timing.end(); ++it) panel[it.key()] = it.value();
}

json &Config(json &board) { return board["table"]["dsi_panels"][0]["config"]; }

json &Sequence(json &board, int id) {
  for (json &s : board["table"]["panel_sequences"]["panels"][0]["sequences"]) {
    if (s["id"] == id) return s;
  }
  throw std::logic_error("no sequence " + std::to_string(id));
}

// Panel power through GPIO 60 (sequences 10 and 11) instead of the PMIC.
void PowerThroughGpio(json &board) {
  Sequence(board, 10)["elements"] = json::array({{{"type", "gpio"}, {"number", 60}, {"value", 1}},
                                                 {{"type", "wait"}, {"microseconds", 20000}}});
  Sequence(board, 11)["elements"] = json::array({{{"type", "gpio"}, {"number", 60}, {"value", 0}}});
  board["sinks"][0]["panel"]["power"] = "gpio 60";
}

struct Lit {
  BootResult boot;
  std::string verdict;
  nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
  ClockUnit::DsiPll pll;
  bool pmic_panel_power = false;
  size_t commands = 0;
};

Lit Boot(const json &description, unsigned port = 0) {
  Board board = ParseBoard(description.dump(), "dsi-scenario.json", std::filesystem::path(FL_SOURCE_DIR) / "boards");
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  Lit lit;
  lit.boot = RunBoot(*machine, board.table);
  AppendDsiOutputs(lit.outputs, *machine);
  DsiModels &dsi = dsi_models(*machine);
  lit.verdict = dsi.verdict(port).value_or("no panel");
  lit.pll = models(*machine).dsi_pll();
  lit.pmic_panel_power = low_power(*machine).pmic().panel_power();
  lit.commands = dsi.panel(port)->commands().size();
  return lit;
}

// The tablet board, changed.
Lit BootTablet(void (*change)(json &)) {
  json board = TabletBoard();
  change(board);
  return Boot(board);
}

TEST(DsiPanelBoard, TabletLightsOnPortAInBurstModeThroughThePmic) {
  const Lit lit = Boot(TabletBoard());
  ASSERT_FALSE(lit.boot.hang.has_value()) << *lit.boot.hang;
  EXPECT_EQ(lit.boot.init_status, EFI_SUCCESS);
  EXPECT_EQ(lit.verdict, "shows image");
  EXPECT_TRUE(lit.pmic_panel_power);
  ASSERT_EQ(lit.outputs.size(), 1u);
  const json &o = lit.outputs[0];
  EXPECT_EQ(o["port"], "A");
  EXPECT_EQ(o["pipe"], "A");
  // Burst: 68900 kHz x 24 / 4 = 413.4 Mbit/s needed, the table's target is
  // 500000 kbit/s: ratio ceil(50000000 / 413400) = 121, DSI clock
  // ceil(68900 x 1.21) = 83369 kHz, PLL target 2 x ((833 x 24) / 8) = 4998:
  // M 80, K 4 gives 25 MHz x 80 / 4 = 500 Mbit/s per lane.
  EXPECT_EQ(o["link"]["lanes"], 4);
  EXPECT_DOUBLE_EQ(o["link"]["bit_rate_mbps"].get<double>(), 500.0);
  EXPECT_TRUE(o["link"]["burst"].get<bool>());
  EXPECT_FALSE(o["link"]["dual_link"].get<bool>());
  // The refresh of the panel's own timing: 68900 kHz / (880 x 1305) = 59.996 Hz;
  // the lane clock's rounding and the byte clocks give it within 0.5 %.
  EXPECT_NEAR(o["timing"]["refresh_mhz"].get<double>(), 59996, 300);
  EXPECT_EQ(o["backlight"]["on"], true);
  EXPECT_EQ(o["backlight"]["level"], 180);
}

TEST(DsiPanelBoard, PortCWithAGpioPoweredPanelAndNoBurst) {
  json board = TabletBoard();
  board["table"]["child_devices"][0]["port"] = 23;
  board["sinks"][0]["port"] = "C";
  Config(board)["mode_flags"] = "0x00001000";  // 24 bpp, non-burst
  PowerThroughGpio(board);
  const Lit lit = Boot(board, 1);
  ASSERT_FALSE(lit.boot.hang.has_value()) << *lit.boot.hang;
  EXPECT_EQ(lit.verdict, "shows image");
  EXPECT_FALSE(lit.pmic_panel_power);
  ASSERT_EQ(lit.outputs.size(), 1u);
  EXPECT_EQ(lit.outputs[0]["port"], "C");
  EXPECT_EQ(lit.outputs[0]["pipe"], "B");
  EXPECT_FALSE(lit.outputs[0]["link"]["burst"].get<bool>());
  // 413.4 Mbit/s needed: PLL target 2 x ((689 x 24) / 8) = 4134, best M 83,
  // K 5: 415 Mbit/s.
  EXPECT_DOUBLE_EQ(lit.outputs[0]["link"]["bit_rate_mbps"].get<double>(), 415.0);
  EXPECT_TRUE(lit.pll.port_c);
  EXPECT_FALSE(lit.pll.port_a);
}

TEST(DsiPanelBoard, DualLinkAt300MHz) {
  json board = TabletBoard();
  // 2560 x 1600 over both ports, 4 lanes each, non-burst: 150000 kHz per
  // port, 900 Mbit/s per lane (M 72, K 2). Twice 150000 is not above the
  // core clock's 320000.
  SetTiming(board, {{"pixel_clock_khz", 300000}, {"h_active", 2560}, {"h_blank", 160}, {"h_sync_offset", 48},
                    {"h_sync_width", 32}, {"v_active", 1600}, {"v_blank", 46}, {"v_sync_offset", 3},
                    {"v_sync_width", 6}});
  board["table"]["panel_timings"][0]["timing"]["h_image_mm"] = 300;
  board["table"]["panel_timings"][0]["timing"]["v_image_mm"] = 190;
  Config(board)["mode_flags"] = "0x00001000";
  Config(board)["link_flags"] = "0x000D";  // dual link mode 1, 4 lanes
  board["sinks"][0]["panel"]["dual_link"] = true;
  PowerThroughGpio(board);
  const Lit lit = Boot(board);
  ASSERT_FALSE(lit.boot.hang.has_value()) << *lit.boot.hang;
  EXPECT_EQ(lit.verdict, "shows image");
  ASSERT_EQ(lit.outputs.size(), 1u);
  EXPECT_TRUE(lit.outputs[0]["link"]["dual_link"].get<bool>());
  EXPECT_DOUBLE_EQ(lit.outputs[0]["link"]["bit_rate_mbps"].get<double>(), 900.0);
  EXPECT_TRUE(lit.pll.port_a && lit.pll.port_c);
}

TEST(DsiPanelBoard, TablesThePanelCannotBeLitFrom) {
  struct Case {
    const char *name;
    void (*change)(json &);
    EFI_STATUS init;
    const char *verdict;
    bool pll_touched;
  };
  const Case cases[] = {
      // No sequence block: detection passes (the EDID is made up), the
      // enable stops at its first sequence with EFI_INVALID_PARAMETER (the
      // status of the only enable reaches the caller), so the reset GPIO
      // stays low; nothing hangs, the PLL is left alone.
      {"no sequence block", [](json &b) { b["table"].erase("panel_sequences"); }, EFI_INVALID_PARAMETER,
       "no signal: panel held in reset (GPIO 52 low)", false},
      // A block without an entry for the panel index: the same.
      {"no entry for the panel",
       [](json &b) { b["table"]["panel_sequences"]["panels"][0]["panel_index"] = 3; }, EFI_INVALID_PARAMETER,
       "no signal: panel held in reset (GPIO 52 low)", false},
      // Before version 175 there is no DSI configuration: refused at
      // detection, nothing else to light.
      {"version 174", [](json &b) { b["table"]["version"] = 174; }, EFI_UNSUPPORTED,
       "no signal: panel not powered (PMIC panel power off)", false},
      // The burst target below what the pixels need, or a lane count that
      // needs more than the target: the enable fails before the PLL and
      // its status reaches the caller.
      {"burst target too low", [](json &b) { Config(b)["target_bit_rate"] = 400000; }, EFI_INVALID_PARAMETER,
       "no signal: exit_sleep_mode never received", false},
      {"one lane", [](json &b) { Config(b)["link_flags"] = "0x0000"; }, EFI_INVALID_PARAMETER,
       "no signal: exit_sleep_mode never received", false},
      // A target that raises the port clock past what one port runs at;
      // one so high that 32-bit arithmetic would wrap it to a small clock.
      {"burst target above the port clock", [](json &b) { Config(b)["target_bit_rate"] = 1000000; },
       EFI_INVALID_PARAMETER, "no signal: exit_sleep_mode never received", false},
      {"burst target that wraps 32 bits", [](json &b) { Config(b)["target_bit_rate"] = 42949673; },
       EFI_INVALID_PARAMETER, "no signal: exit_sleep_mode never received", false},
      {"two lanes", [](json &b) { Config(b)["link_flags"] = "0x0004"; }, EFI_INVALID_PARAMETER,
       "no signal: exit_sleep_mode never received", false},
      // The table's horizontal sync runs past its blank (70 + 16 > 80): no
      // timing, so no mode; the panel is never powered.
      {"sync past the blank", [](json &b) { b["table"]["panel_timings"][0]["timing"]["h_sync_offset"] = 70; },
       EFI_UNSUPPORTED, "no signal: panel not powered (PMIC panel power off)", false},
      // Sleep-out without its wait: set_display_on comes too early.
      {"no sleep-out wait",
       [](json &b) { Sequence(b, 2)["elements"].erase(1); }, EFI_SUCCESS, nullptr, true},
      // Sequence 1 drives the reset low instead of releasing it.
      {"reset never released",
       [](json &b) { Sequence(b, 1)["elements"][0]["value"] = 0; }, EFI_SUCCESS,
       "no signal: panel held in reset (GPIO 52 low)", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Lit lit = BootTablet(c.change);
    ASSERT_FALSE(lit.boot.hang.has_value()) << *lit.boot.hang;
    EXPECT_EQ(lit.boot.init_status, c.init);
    EXPECT_EQ(lit.boot.mode_valid, c.init == EFI_SUCCESS);
    if (c.verdict != nullptr) {
      EXPECT_EQ(lit.verdict, c.verdict);
    } else {
      EXPECT_EQ(lit.verdict.rfind("no signal: display_on lost: ", 0), 0u) << lit.verdict;
    }
    EXPECT_EQ(lit.pll.enabled, c.pll_touched);
  }
}

// The tablet's panel states its power-on needs (supply to reset release
// 10 ms, reset release to the first command 5 ms, exit_sleep_mode to
// set_display_on 120 ms, set_display_on to the backlight 40 ms) and the
// table waits just those. A table that waits less at any one of them (or a
// panel that needs more) changes what the panel says; 100 us more than each
// need is still sound.
TEST(DsiPanelBoard, EachPowerOnWaitShorterThanThePanelNeedsShows) {
  struct Case {
    const char *name;
    void (*change)(json &);
    const char *verdict_start;
  };
  const Case cases[] = {
      {"as the board is", [](json &) {}, "shows image"},
      {"reset released 5 ms after the supply",
       [](json &b) { b["table"]["dsi_panels"][0]["panel_delays"][0] = 50; },
       "no signal: reset released 5."},
      // The DSI PLL and the lanes' wake-up lie between the reset release
      // and the first command too: a panel that needs 15 ms.
      {"a panel that needs 15 ms after the reset release",
       [](json &b) { b["sinks"][0]["panel"]["reset_to_command_us"] = 15000; },
       "no signal: exit_sleep_mode lost: "},
      {"set_display_on 60 ms after exit_sleep_mode",
       [](json &b) { Sequence(b, 2)["elements"][1]["microseconds"] = 60000; },
       "no signal: display_on lost: 60."},
      {"backlight 20 ms after set_display_on",
       [](json &b) { b["table"]["dsi_panels"][0]["panel_delays"][1] = 200; },
       "shows image; backlight on 2"},
      {"every wait 100 us longer",
       [](json &b) {
         b["table"]["dsi_panels"][0]["panel_delays"][0] = 101;
         b["table"]["dsi_panels"][0]["panel_delays"][1] = 401;
         Sequence(b, 1)["elements"][1]["microseconds"] = 5100;
         Sequence(b, 2)["elements"][1]["microseconds"] = 120100;
       },
       "shows image"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Lit lit = BootTablet(c.change);
    ASSERT_FALSE(lit.boot.hang.has_value()) << *lit.boot.hang;
    EXPECT_EQ(lit.boot.init_status, EFI_SUCCESS);
    if (std::string(c.verdict_start) == "shows image") {
      EXPECT_EQ(lit.verdict, "shows image");
    } else {
      EXPECT_EQ(lit.verdict.rfind(c.verdict_start, 0), 0u) << lit.verdict;
    }
  }
}

// What refuses the panel is on its device line, with the values.
TEST(DsiPanelBoard, DeviceLineNamesTheStepAndTheValues) {
  struct Case {
    const char *name;
    void (*change)(json &);
    const char *why;
    bool powered;
  };
  const Case cases[] = {
      {"burst target too low", [](json &b) { Config(b)["target_bit_rate"] = 300000; },
       "the burst target (target_bit_rate) 300000 kbit/s is below the 413400 kbit/s the panel needs (68900 kHz, 24 bits per pixel, 4 "
       "lanes)",
       true},
      {"one lane", [](json &b) { Config(b)["link_flags"] = "0x0000"; },
       "the burst target (target_bit_rate) 500000 kbit/s is below the 1653600 kbit/s the panel needs (68900 kHz, 24 bits per pixel, 1 "
       "lane)",
       true},
      // The report names the parameter, the limit and the highest target
      // that stays within it (ceil(68900 x 2.40) = 165360 kHz; 2.41 is over).
      {"burst target above the port clock", [](json &b) { Config(b)["target_bit_rate"] = 1000000; },
       "the burst target (target_bit_rate) 1000000 kbit/s runs the DSI port at 166738 kHz (242 % of the 68900 kHz "
       "pixel clock), above the 166000 kHz one DSI port runs at; a target of at most 992160 kbit/s fits",
       true},
      // A dual link: each port carries half the pixels, and the core clock
      // runs at twice the port clock (34450 kHz x 4.84 = 166738 kHz).
      {"dual link above the core clock",
       [](json &b) {
         Config(b)["link_flags"] = "0x000D";
         Config(b)["target_bit_rate"] = 1000000;
       },
       "the burst target (target_bit_rate) 1000000 kbit/s runs the DSI port at 166738 kHz (484 % of the 34450 kHz "
       "each port of the dual link carries), above half the display core's fused maximum of 320000 kHz",
       true},
      {"burst target that wraps 32 bits", [](json &b) { Config(b)["target_bit_rate"] = 42949673; },
       "the burst target (target_bit_rate) 42949673 kbit/s runs the DSI port at 7158710 kHz (10390 % of the 68900 "
       "kHz pixel clock)",
       true},
      {"sync past the blank", [](json &b) { b["table"]["panel_timings"][0]["timing"]["h_sync_offset"] = 70; },
       "the table's timing puts the horizontal sync (offset 70, width 16) past its blank of 80 pixels", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    json description = TabletBoard();
    c.change(description);
    const Board board =
        ParseBoard(description.dump(), "dsi-scenario.json", std::filesystem::path(FL_SOURCE_DIR) / "boards");
    std::unique_ptr<Machine> machine = MakeBoardMachine(board);
    const BootResult boot = RunBoot(*machine, board.table);
    ASSERT_FALSE(boot.hang.has_value());
    EXPECT_NE(boot.init_status, EFI_SUCCESS);
    const nlohmann::ordered_json outputs = RunReportOutputs(*machine);
    const nlohmann::ordered_json devices = RunReportDevices(*machine, board, boot, outputs);
    ASSERT_EQ(devices.size(), 1u);
    const std::string reason = devices[0]["reason"];
    EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
    // The enable switched the panel's supply on: detection ran. Without an
    // EDID read from the panel, detection itself leaves nothing to see.
    EXPECT_EQ(devices[0]["detected"], c.powered ? nlohmann::ordered_json(true) : nlohmann::ordered_json(nullptr));
  }
}

TEST(DsiPanelBoard, BacklightLeftOffLeavesThePanelDark) {
  // Sequence 6 switches the PMIC backlight off instead of on.
  json board = TabletBoard();
  Sequence(board, 6)["elements"][0]["value"] = 0;
  const Lit lit = Boot(board);
  EXPECT_EQ(lit.verdict, "shows image");  // the panel itself takes the video
  ASSERT_EQ(lit.outputs.size(), 1u);
  EXPECT_EQ(lit.outputs[0]["verdict"], "dark: backlight off");
  EXPECT_EQ(lit.outputs[0]["backlight"]["on"], false);
}

TEST(DsiPanelBoard, SlowLaneClockCannotCarryThePixels) {
  // The panel runs at twice the table's pixel clock: the link the driver
  // sets up for the table carries only half of what it needs.
  json board = TabletBoard();
  board["sinks"][0]["panel"]["timing"]["pixel_clock_khz"] = 137800;
  const Lit lit = Boot(board);
  EXPECT_EQ(lit.verdict, "no signal: 500 Mbit/s per lane cannot carry 800x1280 at 24 bpp");
}

}  // namespace
}  // namespace fl::sim
