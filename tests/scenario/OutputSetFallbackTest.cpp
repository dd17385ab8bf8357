// When the output set the table puts first stays dark, DisplayInit undoes
// it and lights the next usable set of the table, in table order, each
// once; its status is that of the set that lit (the first set's when none
// did), and the report's table names the set that lit and why the ones
// before it did not. One table of cases over the fallback scenario boards
// (a DisplayPort monitor first, the eDP panel second), run through the
// command as a user runs them.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/command/Command.h"

using namespace fl::command;

namespace fl::sim {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct FallbackCase {
  const char *board;             // under boards/scenarios/
  const char *status;            // DisplayInit
  json chosen;                   // the table's chosen_output_set
  std::vector<std::string> lit;  // "KIND PORT" of each output, report order
  std::vector<std::string> sets; // each set's outcome, the start of it
  const char *set_text;          // a part of the text report's table lines
  const char *dp_verdict;        // the DisplayPort monitor's verdict after the boot, its start
};

const FallbackCase kCases[] = {
    {"fallback-first-lights.json", "EFI_SUCCESS", 0, {"DP 2"}, {"lit", "not tried"},
     "output set 0 (DP port 2) lit", "shows image"},
    // The monitor's set is turned off again before the panel's is lit: the
    // monitor sees its port disabled.
    {"fallback-monitor-untrained.json", "EFI_SUCCESS", 1, {"eDP 1"}, {"did not light: ", "lit"},
     "output set 1 (panel) lit", "no signal: port disabled (last training: channel equalisation not done"},
    {"wrong-fallback-all-dark.json", "EFI_DEVICE_ERROR", nullptr, {}, {"did not light: ", "did not light: "},
     "no output set lit", "no signal: port disabled"},
};

struct CommandRun {
  int status = 0;
  std::string out;
};

CommandRun RunCommand(std::vector<std::string> args) {
  args.insert(args.begin(), "firstlight");
  std::ostringstream out, err;
  CommandRun r;
  r.status = RunFirstlight(args, out, err);
  r.out = out.str();
  return r;
}

TEST(OutputSetFallbackTest, EachSetIsTriedInTableOrderUntilOneLights) {
  for (const FallbackCase &c : kCases) {
    SCOPED_TRACE(c.board);
    const std::string board = (fs::path(FL_SOURCE_DIR) / "boards" / "scenarios" / c.board).string();
    const CommandRun run = RunCommand({"run", board, "--json"});
    ASSERT_EQ(run.status, kExitOk) << run.out;
    const json r = json::parse(run.out);
    EXPECT_EQ(r["init_status"], c.status);
    EXPECT_EQ(r["mode"].is_null(), std::string(c.status) != "EFI_SUCCESS");
    EXPECT_EQ(r["table"]["chosen_output_set"], c.chosen);

    std::vector<std::string> lit;
    if (std::string(c.status) == "EFI_SUCCESS") {
      for (const json &o : r["outputs"]) {
        lit.push_back(o["kind"].get<std::string>() + " " + o["port"].dump());
        EXPECT_EQ(o["verdict"], "shows image");
      }
    }
    EXPECT_EQ(lit, c.lit);

    const json &sets = r["table"]["output_sets"];
    ASSERT_EQ(sets.size(), c.sets.size());
    for (size_t i = 0; i < sets.size(); ++i) {
      EXPECT_THAT(sets[i]["outcome"].get<std::string>(), ::testing::StartsWith(c.sets[i])) << "set " << i;
    }
    bool found = false;
    for (const json &s : r["sinks"]) {
      if (s.value("kind", std::string()) == "dp") {
        EXPECT_THAT(s["verdict"].get<std::string>(), ::testing::StartsWith(c.dp_verdict));
        found = true;
      }
    }
    EXPECT_TRUE(found) << "no DisplayPort sink in the report";

    const CommandRun text = RunCommand({"run", board});
    EXPECT_THAT(text.out, HasSubstr(c.set_text));
  }
}

// Why a set that stayed dark did not light is said on its line: the
// monitor's link did not train.
TEST(OutputSetFallbackTest, TheReportSaysWhyTheSetBeforeDidNotLight) {
  const std::string board = (fs::path(FL_SOURCE_DIR) / "boards/scenarios/fallback-monitor-untrained.json").string();
  const CommandRun text = RunCommand({"run", board});
  EXPECT_THAT(text.out, HasSubstr("output set 0 (DP port 2): did not light: port 2 (dp)"));
  EXPECT_THAT(text.out, HasSubstr("equaliser never settles"));
  EXPECT_THAT(text.out, HasSubstr("output set 1 (panel): lit"));
}

}  // namespace
}  // namespace fl::sim
