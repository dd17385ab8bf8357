// The eDP panel judges its backlight input on a whole boot: the laptop board
// as shipped, and the same board with one table or panel setting that a
// real panel would show as wrong. A panel that trains only at 1.62 Gbit/s
// is powered off after the failed 2.7 Gbit/s training (unlit) and on again
// for the retry: nothing to find in that power cycle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/board/Board.h"
#include "sim/boot/Boot.h"
#include "sim/ports/Sinks.h"

namespace fl::sim {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

json LaptopBoard() {
  std::ifstream file(fs::path(FL_SOURCE_DIR) / "boards" / "laptop-edp-dp.json");
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(text.str());
}

json &Panel(json &board) { return board["sinks"][0]["panel"]; }
json &PanelTable(json &board) { return board["table"]["edp_panels"][0]; }

std::string PanelVerdict(const json &board) {
  const Board b = ParseBoard(board.dump(), "laptop", fs::path(FL_SOURCE_DIR) / "boards");
  std::unique_ptr<Machine> machine = MakeBoardMachine(b);
  const BootResult boot = RunBoot(*machine, b.table);
  if (boot.hang) return "hang: " + *boot.hang;
  return sinks(*machine).edp(1)->verdict();
}

void TrainsOnlyAt1620(json &board) { board["sinks"][0]["dp"]["training"]["max_rate_mbps"] = 1620; }

TEST(EdpPanelJudges, BacklightInputAndPowerOff) {
  struct Case {
    const char *name;
    std::function<void(json &)> change;
    const char *finding;  // "" : the verdict is "shows image"
  };
  const Case cases[] = {
      {"AsShipped", [](json &) {}, ""},
      {"PowerCycledAsThePanelNeeds", TrainsOnlyAt1620, ""},
      // The table's PWM-on delay 0: the enable rises one PWM period (5 ms at
      // 200 Hz, the PWM start's own wait) after the PWM started.
      {"NoPwmOnDelay", [](json &b) { PanelTable(b)["pwm_on_delay"] = 0; },
       "backlight enabled 5.0 ms after its PWM started, panel needs 10.0 ms"},
      {"PwmFrequencyOutsideThePanelsRange", [](json &b) { Panel(b)["pwm_hz"] = {500, 1000}; },
       "backlight PWM at 200.0 Hz, panel takes 500 to 1000 Hz"},
      {"LevelOtherThanTheTableAsks", [](json &b) { Panel(b)["backlight_level"] = 120; },
       "backlight at level 200 of 255, the table asks 120"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    json board = LaptopBoard();
    c.change(board);
    const std::string verdict = PanelVerdict(board);
    if (*c.finding == 0) {
      EXPECT_EQ(verdict, "shows image");
    } else {
      EXPECT_THAT(verdict, ::testing::HasSubstr(c.finding));
    }
  }
}

}  // namespace
}  // namespace fl::sim
