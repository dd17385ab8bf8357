// Every example board (boards/ and boards/scenarios/, but the deliberately
// wrong ones) boots to a picture
// every attached display accepts, and no model refuses anything the driver
// did on the way: the strict models judge a correct driver as correct.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/board/Board.h"
#include "sim/boot/Boot.h"
#include "sim/dsi/DsiModels.h"
#include "tools/report/RunReport.h"

namespace fl::sim {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> ExampleBoards() {
  std::vector<fs::path> files;
  const fs::path root = fs::path(FL_SOURCE_DIR) / "boards";
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".json") continue;
    const fs::path relative = fs::relative(entry.path(), root);
    if (relative.begin()->string() != "scenarios" && relative.has_parent_path()) continue;
    // A scenario named wrong-* carries a deliberate fault (of its table, or
    // displays that cannot light); what it shows is held by the scenario
    // test's table of expectations.
    if (entry.path().stem().string().rfind("wrong-", 0) == 0) continue;
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ExampleBoards, DisplaysShowTheImageAndNothingIsRefused) {
  const std::vector<fs::path> boards = ExampleBoards();
  ASSERT_GE(boards.size(), 4u);
  for (const fs::path &file : boards) {
    SCOPED_TRACE(file.string());
    const Board board = LoadBoardFile(file);
    std::unique_ptr<Machine> machine = MakeBoardMachine(board);
    const BootResult boot = RunBoot(*machine, board.table);
    ASSERT_FALSE(boot.hang) << *boot.hang;
    for (const Note &note : machine->notes().entries()) {
      EXPECT_NE(note.severity, NoteSeverity::Refused) << note.text();
    }
    const nlohmann::ordered_json verdicts = fl::command::RunReportSinkVerdicts(*machine);
    for (auto it = verdicts.begin(); it != verdicts.end(); ++it) {
      const std::string verdict = it.value().get<std::string>();
      if (verdict.rfind("no signal: port disabled", 0) == 0) continue;  // a display the board leaves dark
      EXPECT_EQ(verdict, "shows image") << "port " << it.key();
    }
    if (DsiModels *dsi = find_dsi(*machine)) {
      for (unsigned port = 0; port < 2; ++port) {
        if (auto verdict = dsi->verdict(port)) {
          EXPECT_EQ(*verdict, "shows image") << "DSI port " << port;
        }
      }
    }
  }
}

}  // namespace
}  // namespace fl::sim
