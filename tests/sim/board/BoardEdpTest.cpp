// Board keys of a built-in eDP panel: the sink kind edp with its dp and panel
// keys, their errors, --sink PORT:edp, and the backlight wiring taken from
// the table when the board names none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "sim/board/Board.h"
#include "sim/board/PanelWiring.h"
#include "support/TempPath.h"

namespace fl::sim {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

const std::filesystem::path kBoards = std::filesystem::path(FL_SOURCE_DIR) / "boards";

// Parsed afresh from disk on each call, so a test may edit its copy without affecting another. A
// missing or malformed file makes json::parse throw, which fails the calling test.
json Laptop() {
  std::ifstream in(kBoards / "laptop-edp-dp.json");
  return json::parse(in);
}

// Only BoardError becomes text; another exception type escapes and fails the test. The fallback
// string contains none of the fragments the cases look for, so a board accepted by mistake fails
// the match too.
std::string ErrorOf(const json &board) {
  try {
    ParseBoard(board.dump(), "boards/x.json", kBoards);
  } catch (const BoardError &e) {
    return e.what();
  }
  return "(no error)";
}

TEST(BoardEdp, PanelKeysAndDefaults) {
  const Board board = ParseBoard(Laptop().dump(), "laptop", kBoards);
  ASSERT_EQ(board.sinks[0].type, SinkType::Edp);
  const SinkConfig &panel = board.sinks[0];
  EXPECT_EQ(panel.panel.t3_max_ms, 90);
  EXPECT_EQ(panel.panel.t12_min_ms, 500);
  EXPECT_EQ(panel.panel.backlight_after_video_ms, 40);
  EXPECT_EQ(panel.dp.max_link_rate, 0x0A) << "a panel's defaults: 2.7 Gbit/s";
  // 0x82 is bit 7 (enhanced framing) over a lane count of 2 in the low bits.
  EXPECT_EQ(panel.dp.max_lane_count, 0x82) << "2 lanes, enhanced framing";
  // Parsing only records that the board names no wiring; the source is settled when
  // MakeBoardMachine reads the table, hence the checks on the machine's description below.
  EXPECT_FALSE(panel.panel_backlight_given);
  // The table says control 2: the display engine PWM drives the panel.
  std::unique_ptr<VirtualPlatform> machine = MakeBoardMachine(board);
  EXPECT_EQ(machine->description().sinks[0].type, SinkType::Edp);
  EXPECT_EQ(machine->description().sinks[0].panel.backlight, BacklightSource::DisplayPwm);

  // Control 1 in the table selects the low-power PWM, and the table's controller number becomes
  // the backlight index.
  json low_power = Laptop();
  low_power["table"]["backlight"][0]["control"] = 1;
  low_power["table"]["backlight"][0]["controller"] = 1;
  std::unique_ptr<VirtualPlatform> wired = MakeBoardMachine(ParseBoard(low_power.dump(), "laptop", kBoards));
  EXPECT_EQ(wired->description().sinks[0].panel.backlight, BacklightSource::LowPowerPwm);
  EXPECT_EQ(wired->description().sinks[0].panel.backlight_index, 1u);

  // The board's own wiring wins over the table's.
  low_power["sinks"][0]["panel"]["backlight"] = "pmic";
  // The table still says control 1, controller 1 here, so pmic and index 2 can only have come from
  // the sink's own keys.
  low_power["sinks"][0]["panel"]["backlight_controller"] = 2;
  std::unique_ptr<VirtualPlatform> own = MakeBoardMachine(ParseBoard(low_power.dump(), "laptop", kBoards));
  EXPECT_EQ(own->description().sinks[0].panel.backlight, BacklightSource::Pmic);
  EXPECT_EQ(own->description().sinks[0].panel.backlight_index, 2u);
}

TEST(BoardEdp, ErrorsNameTheKeyAndWhy) {
  struct Case {
    // Applied to a fresh laptop board, so each case carries one mistake. Where the message is only
    // a key path, the wording after it is left open.
    std::function<void(json &)> change;
    const char *message;
  } cases[] = {
      {[](json &b) { b["sinks"][1]["panel"] = json::object(); }, "/sinks/1/panel: panel keys belong to a sink of kind edp"},
      {[](json &b) { b["sinks"][0]["panel"]["t3_max"] = 5; }, "/sinks/0/panel"},
      {[](json &b) { b["sinks"][0]["panel"]["backlight"] = "led"; },
       "/sinks/0/panel/backlight: expected one of display-pwm, low-power-pwm, or pmic"},
      {[](json &b) {
         b["sinks"][0]["panel"]["backlight"] = "low-power-pwm";
         // Index 2 is refused for this source but accepted for pmic in PanelKeysAndDefaults: the
         // valid range depends on the backlight source.
         b["sinks"][0]["panel"]["backlight_controller"] = 2;
       },
       "/sinks/0/panel/backlight_controller"},
      {[](json &b) { b["sinks"][0]["panel"]["t12_min_ms"] = 20000; }, "/sinks/0/panel/t12_min_ms"},
  };
  for (const Case &c : cases) {
    json board = Laptop();
    c.change(board);
    EXPECT_THAT(ErrorOf(board), HasSubstr(c.message));
  }
}

TEST(BoardEdp, SinkArgumentAttachesAPanelWithTheDefaults) {
  const SinkConfig sink = ParseSinkArgument("1:edp");
  EXPECT_EQ(sink.type, SinkType::Edp);
  EXPECT_TRUE(sink.edid.empty()) << "the table's timing and identity describe it";
  EXPECT_EQ(sink.dp.max_lane_count, 0x82);
  EXPECT_EQ(sink.panel.t12_min_ms, 500);
}

// The EDID a --sink panel gets from the table: its timing and identity,
// valid to edid-decode.
TEST(BoardEdp, PanelEdidFromTheTable) {
  const Board board = ParseBoard(Laptop().dump(), "laptop", kBoards);
  const std::vector<uint8_t> edid = PanelEdidFromTable(board.table);
  ASSERT_EQ(edid.size(), 128u);
  EXPECT_EQ(edid[54] | edid[55] << 8, 14850) << "148.5 MHz, the table's timing";
  EXPECT_EQ(edid[20], 0xA5) << "digital, 8 bits per colour (depth code 1), DisplayPort";
  unsigned sum = 0;
  for (uint8_t b : edid) sum += b;
  EXPECT_EQ(sum % 256, 0u);
  if (std::system("command -v edid-decode >/dev/null 2>&1") != 0) GTEST_SKIP() << "edid-decode not installed";
  const std::string path = fl::test::UniqueTempPath("fl-edp-table-panel.bin");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(edid.data()), static_cast<std::streamsize>(edid.size()));
  }
  EXPECT_EQ(std::system(("edid-decode --check " + path + " >/dev/null 2>&1").c_str()), 0) << path;
  EXPECT_TRUE(PanelEdidFromTable({}).empty());
}

}  // namespace
}  // namespace fl::sim
