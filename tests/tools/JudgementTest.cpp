// What the run report makes of the models' judgement: the one verdict
// vocabulary, the notes and the display each concerns, refusals in the
// verdicts, what --strict fails on, and a board's `then`.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/board/Board.h"
#include "sim/boot/Boot.h"
#include "sim/machine/Notes.h"
#include "support/CommandRun.h"
#include "tools/command/Command.h"
#include "tools/report/Judgement.h"
#include "tools/report/RunReport.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

using json = nlohmann::ordered_json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

using ::fl::test::Outcome;
using ::fl::test::Firstlight;

std::string Example(const char *name) { return (fs::path(FL_SOURCE_DIR) / "boards" / name).string(); }

TEST(Judgement, OneVerdictVocabulary) {
  struct Case {
    const char *model;
    std::vector<std::string> findings;
    const char *judged;
    bool shows, lit;
  };
  const Case cases[] = {
      {"shows image", {}, "shows image", true, true},
      {"shows image; 6 bpc, dithered: the pipe sends 6 bits", {}, "wrong picture: 6 bpc, dithered: the pipe sends 6 bits",
       false, true},
      {"shows image", {"the right 554 columns are black"}, "wrong picture: the right 554 columns are black", false, true},
      {"shows image; shifted 4 pixels left", {"plane B reads past"}, "wrong picture: shifted 4 pixels left; plane B reads past",
       false, true},
      {"wrong picture: a", {"b"}, "wrong picture: a; b", false, true},
      {"no signal: port disabled", {"plane B reads past"}, "no signal: port disabled", false, false},
      {"dark: backlight off", {}, "dark: backlight off", false, false},
      // Never a prefix match: a verdict that only starts with the words.
      {"shows images", {}, "shows images", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.model);
    const std::string judged = JudgedVerdict(c.model, c.findings);
    EXPECT_EQ(judged, c.judged);
    EXPECT_EQ(VerdictShowsImage(judged), c.shows);
    EXPECT_EQ(VerdictLit(judged), c.lit);
  }
  EXPECT_TRUE(VerdictShowsImage("shows image; refused: aux 0x20: write dropped"));
  EXPECT_FALSE(VerdictShowsImage("shows image; refused"));
}

// Notes kept on a lit laptop board: each is listed, those of one display's
// units are said with its verdict, the rest with none.
TEST(Judgement, NotesGoToTheDisplayTheyConcern) {
  const Board board = LoadBoardFile(Example("laptop-edp-hdmi.json"));
  auto machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  ASSERT_EQ(boot.init_status, EFI_SUCCESS);
  Notes &notes = machine->notes();
  struct Case {
    const char *unit;
    NoteSeverity severity;
    json display;
  };
  const Case cases[] = {
      {"aux 0x20", NoteSeverity::Refused, "2"},
      {"edp panel 1", NoteSeverity::Refused, "1"},
      {"display pwm B", NoteSeverity::Refused, "1"},  // the panel lit on pipe B
      {"display pwm A", NoteSeverity::Refused, nullptr},  // pipe A lights the HDMI monitor
      {"i2c 6", NoteSeverity::Refused, "1"},  // the board's one built-in panel
      {"mailbox", NoteSeverity::Refused, nullptr},
      {"dp sink 2", NoteSeverity::Refused, "2"},
      {"panel power B", NoteSeverity::Refused, "1"},
      {"dsi C", NoteSeverity::Refused, "C"},  // a port is named whether a panel hangs there or not
      {"dp sink 4", NoteSeverity::Refused, nullptr},
      {"aux 0x10", NoteSeverity::Unmodelled, "1"},
  };
  for (const Case &c : cases) {
    notes.note(c.severity, c.unit, "what it noted");
    notes.note(c.severity, c.unit, "what it noted");
  }
  json report = RunReportJson(board, boot, RunReportOutputs(*machine), RunReportSinkVerdicts(*machine));
  report["notes"] = RunReportNotes(*machine, board, report["outputs"]);
  ASSERT_EQ(report["notes"].size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].unit);
    const json &n = report["notes"][i];
    EXPECT_EQ(n["unit"], cases[i].unit);
    EXPECT_EQ(n["text"], "what it noted");
    EXPECT_EQ(n["count"], 2);
    EXPECT_EQ(n["severity"], cases[i].severity == NoteSeverity::Refused ? "refused" : "unmodelled");
    EXPECT_EQ(n["display"], cases[i].display);
    EXPECT_GT(n["first_us"].get<double>(), 0.0);
  }
  JudgeReportVerdicts(report);
  for (const json *holder : {&report["outputs"], &report["sinks"]}) {
    for (const json &o : *holder) {
      const std::string verdict = o["verdict"];
      if (o["port"] == 2) {
        EXPECT_EQ(verdict, "shows image; refused: aux 0x20: what it noted; refused: dp sink 2: what it noted");
      } else {
        EXPECT_EQ(verdict,
                  "shows image; refused: edp panel 1: what it noted; refused: display pwm B: what it noted; "
                  "refused: i2c 6: what it noted; refused: panel power B: what it noted");
      }
      EXPECT_TRUE(VerdictShowsImage(verdict)) << "the picture itself is whole";
    }
  }
  const std::vector<std::string> failures = StrictFailures(report);
  EXPECT_EQ(failures.size(), 10u) << "one line per refused note, the pictures pass";
  EXPECT_THAT(failures, ::testing::Contains("refused: mailbox: what it noted"));

  const std::string text = NotesText(report, false);
  EXPECT_THAT(text, HasSubstr("refused     aux 0x20: what it noted (first at "));
  EXPECT_THAT(text, HasSubstr(", 2 times)\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("unmodelled")));
  EXPECT_THAT(NotesText(report, true), HasSubstr("unmodelled  aux 0x10: what it noted"));
}

// A fault the mailbox refuses: the text report's refused section and the
// JSON notes list it, --strict fails on it though the pictures are right.
TEST(Judgement, RefusalsReachTheReportAndStrict) {
  const std::string board = (fs::path(testing::TempDir()) / "stuck-mailbox.json").string();
  {
    std::ofstream out(board);
    out << R"({"table": {"version": 191, "child_devices": [{"handle": "0x0040", "type": "hdmi", "port": 2,
              "ddc_pin": 2}]}, "sinks": [{"port": 2, "kind": "hdmi", "edid": )"
        << json(Example("edid/hdmi-monitor-1080p.txt")).dump() << R"(}], "faults": {"mailbox_stuck_busy": true}})";
  }
  const Outcome text = Firstlight({"run", board});
  ASSERT_EQ(text.status, kExitOk) << text.err;
  EXPECT_THAT(text.out, HasSubstr("\nrefused     mailbox: address register written while a message was in flight"));
  EXPECT_THAT(text.out, HasSubstr("\n            mailbox: doorbell written while a message was in flight"));
  const Outcome js = Firstlight({"run", "--json", board});
  const json r = json::parse(js.out);
  bool listed = false;
  for (const json &n : r["notes"]) listed = listed || (n["severity"] == "refused" && n["unit"] == "mailbox");
  EXPECT_TRUE(listed) << r["notes"].dump();
  const Outcome strict = Firstlight({"run", "--strict", board});
  EXPECT_EQ(strict.status, kExitInputError);
  EXPECT_THAT(strict.err, HasSubstr("firstlight: --strict: refused: mailbox: "));
  // Every example board passes.
  for (const char *name : {"default.json", "laptop-edp-dp.json", "laptop-edp-hdmi.json", "tablet-dsi.json"}) {
    const Outcome o = Firstlight({"run", "--strict", Example(name)});
    EXPECT_EQ(o.status, kExitOk) << name << ": " << o.err;
  }
}

TEST(Judgement, SweepStrictFailsOnAnythingButTheWholePicture) {
  const std::string monitor = Example("edid/hdmi-monitor-1080p.txt");
  const Outcome good = Firstlight({"sweep", "-j", "1", "--strict", monitor});
  EXPECT_EQ(good.status, kExitOk) << good.out << good.err;
  EXPECT_THAT(good.out, HasSubstr("strict      every file shows the whole picture, nothing refused"));
  // An EDID without its header lights nothing.
  const std::string blank = (fs::path(testing::TempDir()) / "blank.bin").string();
  std::ofstream(blank, std::ios::binary) << std::string(128, '\0');
  const Outcome bad = Firstlight({"sweep", "-j", "1", "--strict", monitor, blank});
  EXPECT_THAT(bad.out, HasSubstr("strict      1 of 2 files fail"));
  EXPECT_EQ(bad.status, kExitInputError);
  EXPECT_EQ(Firstlight({"sweep", "-j", "1", monitor, blank}).status, kExitOk)
      << "without --strict a sweep that ran is a success";
}

// A board's `then`: checked as it is read, with the key path.
TEST(Judgement, ThenStepsAreCheckedAsTheBoardIsRead) {
  const std::string monitor = json(Example("edid/hdmi-monitor-1080p.txt")).dump();
  const std::string head = R"({"table": {"version": 191, "child_devices": [{"handle": "0x0040", "type": "hdmi",
      "port": 2, "ddc_pin": 2}]}, "sinks": [{"port": 2, "kind": "hdmi", "edid": )" + monitor + "}, " +
                           R"({"port": 1, "kind": "edp"}], "then": )";
  struct Case {
    std::string then;
    const char *error;  // empty: accepted
  };
  const Case cases[] = {
      {R"([{"unplug": [2]}, {"plug": [{"port": 2, "kind": "dvi", "edid": )" + monitor + "}]}]", ""},
      {"[]", "/then: "},
      {R"([{"unplug": [3]}])", "/then/0/unplug/0: port 3 has no display to unplug at this step"},
      {R"([{"unplug": [2]}, {"unplug": [2]}])", "/then/1/unplug/0: port 2 has no display to unplug at this step"},
      {R"([{"unplug": [1]}])", "/then/0/unplug/0: the panel on port 1 is built in, not plugged"},
      {R"([{"plug": [{"port": 3, "kind": "edp"}]}])", "/then/0/plug/0/kind: a built-in eDP panel is not plugged"},
      {R"([{"plug": [{"port": 1, "kind": "hdmi"}]}])", "/then/0/plug/0/port: port 1 has a built-in panel"},
      {R"([{"plug": [{"port": 3, "kind": "dp"}, {"port": 3, "kind": "dvi"}]}])",
       "/then/0/plug/1/port: port 3 is already plugged at this step"},
      {R"([{"after_ms": 60001}])", "/then/0/after_ms: "},
      {R"([{"unplug": [2], "replug": true}])", "/then/0/replug: unknown key"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.then);
    const std::string text = head + c.then + "}";
    if (std::string(c.error).empty()) {
      const Board board = ParseBoard(text, "b.json", ".");
      ASSERT_EQ(board.then.size(), 2u);
      EXPECT_EQ(board.then[0].text, "unplug port 2");
      EXPECT_EQ(board.then[1].text, "plug dvi on port 2");
      EXPECT_EQ(board.then[0].after_us, 100000u);
      EXPECT_EQ(BoardSinksAfter(board, 1).size(), 1u);
      ASSERT_EQ(BoardSinksAfter(board, 2).size(), 2u);
      EXPECT_EQ(BoardSinksAfter(board, 2)[1].type, SinkType::Dvi);
      continue;
    }
    try {
      ParseBoard(text, "b.json", ".");
      ADD_FAILURE() << "accepted";
    } catch (const BoardError &e) {
      EXPECT_THAT(e.what(), HasSubstr(std::string("b.json: ") + c.error));
    }
  }
}

// A later call that passes the boot's budget is the run's hang; the calls
// before it keep their outcome.
TEST(Judgement, ALaterCallThatHangsEndsTheRun) {
  std::ifstream in(fs::path(FL_SOURCE_DIR) / "boards/scenarios/then-unplug.json");
  json board = json::parse(in);
  board["then"][0]["after_ms"] = 2000;
  board["budget"] = {{"virtual_time_us", 1000000}};
  for (json &s : board["sinks"]) s["edid"] = (fs::path(FL_SOURCE_DIR) / "boards/scenarios" / s["edid"].get<std::string>()).string();
  const std::string path = (fs::path(testing::TempDir()) / "then-hang.json").string();
  std::ofstream(path) << board.dump();
  const Outcome o = Firstlight({"run", "--json", path});
  EXPECT_EQ(o.status, kExitHang) << o.err;
  const json r = json::parse(o.out);
  EXPECT_TRUE(r["hang"].is_string());
  ASSERT_EQ(r["calls"].size(), 2u);
  EXPECT_EQ(r["calls"][0]["init_status"], "EFI_SUCCESS");
  EXPECT_EQ(r["calls"][0]["outputs"].size(), 2u);
  EXPECT_EQ(r["calls"][1]["change"], "unplug port 2");
  EXPECT_TRUE(r["calls"][1]["init_status"].is_null());
  EXPECT_THAT(r["calls"][1]["hang"].get<std::string>(), HasSubstr("virtual-time budget"));
}

TEST(Judgement, ThenIsNotRunWithAnImage) {
  if (std::string(FL_FIRMWARE_IMAGE).empty() || !fs::exists(FL_FIRMWARE_IMAGE)) {
    GTEST_SKIP() << "no firmware image in this build";
  }
  const Outcome o = Firstlight({"run", "--image", FL_FIRMWARE_IMAGE,
                                (fs::path(FL_SOURCE_DIR) / "boards/scenarios/then-unplug.json").string()});
  EXPECT_EQ(o.status, kExitInputError);
  EXPECT_THAT(o.err, HasSubstr("then-unplug.json: /then: the board calls DisplayInit again, which a run with --image "
                               "does not do"));
}

}  // namespace
}  // namespace fl::sim
