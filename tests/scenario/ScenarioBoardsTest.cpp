// Every example board and every scenario board (boards/scenarios/, one small
// board per path of the driver), run through the command as a user runs
// them: DisplayInit's status, the mode, each lit output's verdict, each call
// of a board that calls DisplayInit again, a line of the text report that
// shows the path was taken, and what `run --strict` says, all from one table
// of expectations. A board file without a row fails, so a new scenario
// comes with what it must show.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/CommandRun.h"
#include "tools/command/Command.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One board and what its run must show.
//   board     relative to boards/
//   status    what the (last) DisplayInit returned
//   mode      the published mode "WxH", "" for none
//   outputs   each lit output, in report order: "KIND PORT PIPE WxH: verdict"
//   calls     a board with `then`: each call, "STATUS WxH: output, output"
//             with each output "KIND PORT PIPE WxH verdict"
//   detail    a line of the text report (a part of it) that shows the path
//   strict    the exit status of `run --strict`
struct Expected {
  const char *board;
  const char *status;
  const char *mode;
  std::vector<std::string> outputs;
  std::vector<std::string> calls;
  const char *detail;
  int strict;
};

// Scenario rows that pin today's behaviour of a known driver fault carry a
// comment line above them naming the fault, until it is mended.
const Expected kBoards[] = {
    // The example boards.
    {"default.json", "EFI_SUCCESS", "1920x1080", {"HDMI 2 B 1920x1080: shows image"}, {}, "refused     none", 0},
    {"laptop-edp-dp.json", "EFI_SUCCESS", "1920x1080", {"eDP 1 B 1920x1080: shows image"}, {},
     "backlight display-pwm at level 200 of 255, 200 Hz, on", 0},
    {"laptop-edp-hdmi.json", "EFI_SUCCESS", "1920x1080",
     {"HDMI 2 A 1920x1080: shows image", "eDP 1 B 1920x1080: shows image"}, {}, "refused     none", 0},
    {"tablet-dsi.json", "EFI_SUCCESS", "800x1280", {"DSI A A 800x1280: shows image"}, {},
     "link 4 lanes at 500.00 Mbit/s per lane, burst", 0},

    // DisplayPort: drive, rate and lane fallback.
    {"scenarios/dp-swing2-pre1.json", "EFI_SUCCESS", "1920x1080", {"DP 2 B 1920x1080: shows image"}, {},
     "swing 2/2/2/2, pre-emphasis 1/1/1/1", 0},
    {"scenarios/dp-rate-1620.json", "EFI_SUCCESS", "1920x1080", {"DP 2 B 1920x1080: shows image"}, {},
     "link 4 lanes at 1.62 Gbit/s, trained", 0},
    {"scenarios/dp-two-lanes-trial.json", "EFI_SUCCESS", "1920x1080", {"DP 2 B 1920x1080: shows image"}, {},
     "link 2 lanes at 2.70 Gbit/s, trained", 0},

    {"scenarios/dp-connector.json", "EFI_SUCCESS", "1920x1080", {"DP 2 B 1920x1080: shows image"}, {},
     "link 4 lanes at 2.70 Gbit/s, trained", 0},

    // Two DisplayPort links share the one link-rate select.
    {"scenarios/edp-162-with-dp-at-162.json", "EFI_SUCCESS", "1920x1080",
     {"DP 2 A 1920x1080: shows image", "eDP 1 B 1920x1080: shows image"}, {}, "link 4 lanes at 1.62 Gbit/s, trained",
     0},
    {"scenarios/edp-162-with-dp-needing-27.json", "EFI_SUCCESS", "1920x1080", {"eDP 1 B 1920x1080: shows image"}, {},
     "the panel runs its link at 1.62 Gbit/s; the monitor needs 2.7 for 1920 x 1080 on 2 lanes", 0},

    // Built-in eDP panels.
    {"scenarios/edp-fast-training.json", "EFI_SUCCESS", "1920x1080", {"eDP 1 B 1920x1080: shows image"}, {},
     "link 2 lanes at 2.70 Gbit/s, trained", 0},
    {"scenarios/edp-low-power-pwm.json", "EFI_SUCCESS", "1920x1080", {"eDP 1 B 1920x1080: shows image"}, {},
     "backlight low-power-pwm at level 200 of 255", 0},
    {"scenarios/wrong-backlight-delay.json", "EFI_SUCCESS", "1920x1080",
     {"eDP 1 B 1920x1080: wrong picture: backlight on 26.2 ms after the video, panel needs 40 ms"}, {},
     "backlight 26.2 ms after video (panel needs 40 ms)", kExitInputError},

    // DSI panels.
    {"scenarios/dsi-dual-link.json", "EFI_SUCCESS", "2560x1600", {"DSI A A 2560x1600: shows image"}, {},
     "link 4 lanes at 900.00 Mbit/s per lane, dual link", 0},
    {"scenarios/dsi-panel-commands.json", "EFI_SUCCESS", "800x1280", {"DSI A A 800x1280: shows image"}, {},
     "6 commands received; shows image", 0},

    // Mode selection.
    {"scenarios/laptop-1920x1200-monitor.json", "EFI_SUCCESS", "1920x1080",
     {"HDMI 2 A 1920x1200: shows image", "eDP 1 B 1920x1080: shows image"}, {},
     "HDMI on port 2, pipe A: 1920 x 1200 (total 2080 x 1235) at 154000 kHz", 0},
    {"scenarios/native-size-search.json", "EFI_SUCCESS", "2560x1600", {"DVI 2 B 2560x1600: shows image"}, {},
     "2560 x 1600 (total 2720 x 1646) at 268500 kHz", 0},
    {"scenarios/short-video-descriptor.json", "EFI_SUCCESS", "3840x2160", {"HDMI 2 B 3840x2160: shows image"}, {},
     "3840 x 2160 (total 4400 x 2250) at 297000 kHz, 30.000 Hz", 0},
    {"scenarios/divider-gap.json", "EFI_SUCCESS", "1600x1200", {"DVI 2 B 1600x1200: shows image"}, {},
     "1600 x 1200 (total 2160 x 1250) at 162000 kHz", 0},
    {"scenarios/frame-does-not-fit.json", "EFI_SUCCESS", "1920x1080", {"HDMI 2 B 1920x1080: shows image"}, {},
     "frame buffer 0xC0000000 (8294400 bytes)", 0},

    // The output set of the table that lights: a set that stays dark is
    // undone and the next one is tried.
    {"scenarios/fallback-first-lights.json", "EFI_SUCCESS", "1920x1080", {"DP 2 B 1920x1080: shows image"}, {},
     "output set 1 (panel): not tried (an earlier set lit)", 0},
    {"scenarios/fallback-monitor-untrained.json", "EFI_SUCCESS", "1920x1080", {"eDP 1 B 1920x1080: shows image"}, {},
     "output set 0 (DP port 2): did not light: port 2 (dp)", 0},
    {"scenarios/wrong-fallback-all-dark.json", "EFI_DEVICE_ERROR", "",
     {"eDP 1 B 1920x1080: no signal: link not trained (channel equalisation not done on lanes 0-1: the receiver's "
      "equaliser never settles)"},
     {}, "no output set lit", kExitInputError},

    // The walkthrough of boards/README.md: a DDC pin the monitor does not hang on.
    {"scenarios/wrong-ddc-pin.json", "EFI_UNSUPPORTED", "", {}, {},
     "port 2 (hdmi): the sink answers on DDC pin 2, the table says pin 1", kExitInputError},

    // DisplayInit called again.
    {"scenarios/then-unplug.json", "EFI_SUCCESS", "1920x1080", {"eDP 1 B 1920x1080: shows image"},
     {"EFI_SUCCESS 1920x1080: HDMI 2 A 1920x1080 shows image, eDP 1 B 1920x1080 shows image",
      "EFI_SUCCESS 1920x1080: eDP 1 B 1920x1080 shows image"},
     "DisplayInit 2 (unplug port 2): EFI_SUCCESS", 0},
    {"scenarios/then-replug.json", "EFI_SUCCESS", "1920x1080",
     {"HDMI 2 A 1920x1080: shows image", "eDP 1 B 1920x1080: shows image"},
     {"EFI_SUCCESS 1920x1080: HDMI 2 A 1920x1080 shows image, eDP 1 B 1920x1080 shows image",
      "EFI_SUCCESS 1920x1080: eDP 1 B 1920x1080 shows image",
      "EFI_SUCCESS 1920x1080: HDMI 2 A 1920x1080 shows image, eDP 1 B 1920x1080 shows image"},
     "DisplayInit 3 (plug hdmi on port 2): EFI_SUCCESS", 0},
    {"scenarios/then-swap.json", "EFI_SUCCESS", "1920x1080",
     {"HDMI 2 A 1920x1200: shows image", "eDP 1 B 1920x1080: shows image"},
     {"EFI_SUCCESS 1920x1080: HDMI 2 A 1920x1080 shows image, eDP 1 B 1920x1080 shows image",
      "EFI_SUCCESS 1920x1080: HDMI 2 A 1920x1200 shows image, eDP 1 B 1920x1080 shows image"},
     "DisplayInit 2 (swap in hdmi on port 2): EFI_SUCCESS", 0},
};

using ::fl::test::Outcome;
using ::fl::test::Firstlight;

std::string PortText(const json &port) {
  return port.is_string() ? port.get<std::string>() : std::to_string(port.get<unsigned>());
}

std::string Size(const json &mode) {
  if (!mode.is_object()) return "";
  return std::to_string(mode["width"].get<unsigned>()) + "x" + std::to_string(mode["height"].get<unsigned>());
}

fs::path BoardsDir() { return fs::path(FL_SOURCE_DIR) / "boards"; }

class ScenarioBoards : public ::testing::TestWithParam<Expected> {};

TEST_P(ScenarioBoards, ShowWhatTheirTableOfExpectationsSays) {
  const Expected &e = GetParam();
  const std::string board = (BoardsDir() / e.board).string();
  const Outcome run = Firstlight({"run", "--json", board});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  const json r = json::parse(run.out);
  EXPECT_EQ(r["init_status"], e.status);
  EXPECT_EQ(Size(r["mode"]), e.mode);
  std::vector<std::string> outputs;
  for (const json &o : r["outputs"]) {
    outputs.push_back(o["kind"].get<std::string>() + " " + PortText(o["port"]) + " " + o["pipe"].get<std::string>() +
                      " " + std::to_string(o["timing"]["h_active"].get<unsigned>()) + "x" +
                      std::to_string(o["timing"]["v_active"].get<unsigned>()) + ": " +
                      o["verdict"].get<std::string>());
  }
  EXPECT_EQ(outputs, e.outputs);
  std::vector<std::string> calls;
  if (r.contains("calls")) {
    for (const json &call : r["calls"]) {
      std::string text = (call["init_status"].is_string() ? call["init_status"].get<std::string>() : "hung") + " " +
                         Size(call["mode"]) + ":";
      bool first = true;
      for (const json &o : call["outputs"]) {
        text += std::string(first ? " " : ", ") + o["kind"].get<std::string>() + " " + PortText(o["port"]) + " " +
                o["pipe"].get<std::string>() + " " + std::to_string(o["h_active"].get<unsigned>()) + "x" +
                std::to_string(o["v_active"].get<unsigned>()) + " " + o["verdict"].get<std::string>();
        first = false;
      }
      calls.push_back(text);
    }
  }
  EXPECT_EQ(calls, e.calls);
  // The report lists every note a model kept; a board whose run must pass
  // --strict has no refused one.
  ASSERT_TRUE(r["notes"].is_array());
  for (const json &n : r["notes"]) {
    EXPECT_TRUE(n["severity"] == "refused" || n["severity"] == "unmodelled") << n.dump();
    if (e.strict == kExitOk) {
      EXPECT_NE(n["severity"], "refused") << n.dump();
    }
  }

  const Outcome text = Firstlight({"run", "--strict", board});
  EXPECT_EQ(text.status, e.strict) << text.err;
  EXPECT_THAT(text.out, ::testing::HasSubstr(e.detail));
  EXPECT_EQ(text.err.empty(), e.strict == kExitOk) << text.err;
}

std::string BoardName(const ::testing::TestParamInfo<Expected> &info) {
  std::string name = fs::path(info.param.board).stem().string();
  if (std::string(info.param.board).rfind("scenarios/", 0) == 0) name = "scenario_" + name;
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Boards, ScenarioBoards, ::testing::ValuesIn(kBoards), BoardName);

// Every board file has a row, every scenario says in its description what
// it shows, and `firstlight boards` lists them all.
TEST(ScenarioBoardList, EveryBoardHasARowAndIsListed) {
  std::set<std::string> rows;
  for (const Expected &e : kBoards) EXPECT_TRUE(rows.insert(e.board).second) << "two rows for " << e.board;
  std::set<std::string> files;
  for (const char *folder : {"", "scenarios"}) {
    for (const auto &entry : fs::directory_iterator(BoardsDir() / folder)) {
      if (entry.path().extension() != ".json") continue;
      files.insert((fs::path(folder) / entry.path().filename()).generic_string());
    }
  }
  EXPECT_EQ(files, rows) << "each board file needs a row in kBoards, each row a file";

  const Outcome listed = Firstlight({"boards"});
  ASSERT_EQ(listed.status, kExitOk) << listed.err;
  std::istringstream lines(listed.out);
  std::set<std::string> shown;
  for (std::string line; std::getline(lines, line);) {
    const size_t gap = line.find("  ");
    ASSERT_NE(gap, std::string::npos) << line;
    shown.insert(line.substr(0, gap));
    EXPECT_EQ(line.find("(no description)"), std::string::npos) << line;
  }
  EXPECT_EQ(shown, files);
}

}  // namespace
}  // namespace fl::sim
