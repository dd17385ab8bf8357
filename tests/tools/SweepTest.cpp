// `firstlight sweep`, run in-process: a folder of real monitors' EDIDs with
// a file that is no EDID among them, in one worker and in several (the same
// outcomes in the same order), the summary it prints and the JSON it writes.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tools/command/Command.h"
#include "tools/command/Sweep.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs `firstlight sweep` in-process and checks its exit status, printed summary and JSON file.
// SetUp builds a temporary folder of three corpus EDIDs, a text file that holds no EDID and a
// README; Sweep runs the command with a JSON path and gathers the results in a Swept. Two tests
// compare worker counts and connector kinds that way, one calls RunFirstlight directly for refused
// arguments, and the last checks VerdictGroup without any folder.
struct Swept {
  int status;
  std::string out, err;
  nlohmann::json json;
};

// If the sweep wrote no file, json stays null; if the file is malformed, parse returns a discarded
// value instead of throwing. Either way the caller's own checks fail and can show the error text.
Swept Sweep(const std::vector<std::string> &more, const fs::path &json_path) {
  std::vector<std::string> args = {"firstlight", "sweep", "--json", json_path.string()};
  args.insert(args.end(), more.begin(), more.end());
  std::ostringstream out, err;
  Swept s;
  s.status = RunFirstlight(args, out, err);
  s.out = out.str();
  s.err = err.str();
  std::ifstream file(json_path);
  if (file) s.json = nlohmann::json::parse(file, nullptr, false);
  return s;
}

class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("fl-sweep-" + std::to_string(::getpid()));
    // A folder left behind under the same id would add files and upset the exact counts below.
    fs::remove_all(dir);
    fs::create_directories(dir / "edids");
    const fs::path corpus = fs::path(FL_SOURCE_DIR) / "tests/data/edid/corpus";
    for (const char *name : {"ACI22A6_6AF49DF95C69.txt", "DEL4024_CFE9EA21F763.txt", "SAM027D_61F34564CAAE.txt"}) {
      fs::copy_file(corpus / name, dir / "edids" / name);
    }
    // The .txt extension gets this file into the sweep and its content makes it unusable, while
    // the README is dropped by its extension. Of five files in the folder, four are counted.
    std::ofstream(dir / "edids" / "notes.txt") << "not an EDID\n";
    std::ofstream(dir / "edids" / "README.md") << "skipped: not an EDID file name\n";
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(SweepTest, SummarisesEveryFileInOneWorkerAndInSeveral) {
  // The JSON goes beside the edids folder, not into it, so a report cannot become an input of the
  // next sweep.
  const Swept one = Sweep({"-j", "1", (dir / "edids").string()}, dir / "one.json");
  ASSERT_EQ(one.status, kExitOk) << one.err;
  const Swept three = Sweep({"-j", "3", (dir / "edids").string()}, dir / "three.json");
  ASSERT_EQ(three.status, kExitOk) << three.err;

  // The summary starts with the number of files (the README is not one).
  EXPECT_THAT(one.out, StartsWith("swept       4 files on port 2 of default as hdmi, 1 workers"));
  EXPECT_THAT(three.out, StartsWith("swept       4 files on port 2 of default as hdmi, 3 workers"));
  // The counts add up to the files swept: 3 lit, 0 refused and 1 unusable make 4.
  EXPECT_THAT(one.out, HasSubstr("\nlit         3 (3 exactly as sent, 0 with findings)\n"));
  EXPECT_THAT(one.out, HasSubstr("\nrefused     0, 1 unusable\n"));
  EXPECT_THAT(one.out, HasSubstr("notes.txt"));
  EXPECT_THAT(one.out, HasSubstr("\nslowest     "));
  // Not a terminal: plain progress lines.
  EXPECT_THAT(one.err, HasSubstr("sweep: 4 of 4 files done (100%)"));

  ASSERT_TRUE(one.json.is_object());
  EXPECT_EQ(one.json["files"], 4);
  EXPECT_EQ(one.json["lit"], 3);
  EXPECT_EQ(one.json["unusable"], 1);
  ASSERT_EQ(one.json["outcomes"].size(), 4u);
  // Same outcomes, same order, whatever the number of workers.
  for (size_t i = 0; i < 4; ++i) {
    // Whole outcomes are compared, so an outcome may hold nothing that differs between runs, such
    // as the time a boot took.
    nlohmann::json a = one.json["outcomes"][i], b = three.json["outcomes"][i];
    EXPECT_EQ(a, b) << i;
  }
  const nlohmann::json &first = one.json["outcomes"][0];
  EXPECT_EQ(first["outcome"], "lit");
  EXPECT_EQ(first["verdict"], "shows image");
  EXPECT_THAT(first["mode"].get<std::string>(), ::testing::MatchesRegex("[0-9]+x[0-9]+@[0-9]+ (HDMI|DVI)"));
  // notes.txt comes last because capital letters sort before small ones in byte order.
  EXPECT_EQ(one.json["outcomes"][3]["outcome"], "unusable");
}

// DisplayPort monitors light on a board whose connector carries
// DisplayPort (its display is one already) and not on the built-in board's
// HDMI connector.
TEST_F(SweepTest, DisplayPortLightsOnADisplayPortConnector) {
  const std::string edid = (dir / "edids" / "ACI22A6_6AF49DF95C69.txt").string();
  const fs::path board = dir / "dp-connector.json";
  std::ofstream(board) << R"({
    "name": "dp-connector",
    "table": {
      "version": 191,
      "child_devices": [ { "handle": "0x0040", "type": "dp-hdmi-dvi", "port": 2, "ddc_pin": 2, "aux_channel": "0x20" } ],
      "combinations": [ [ "0x40" ] ]
    },
    "sinks": [ { "port": 2, "kind": "dp" } ]
  })";
  const Swept dp = Sweep({"--board", board.string(), edid}, dir / "dp.json");
  ASSERT_EQ(dp.status, kExitOk) << dp.err;
  EXPECT_THAT(dp.out, StartsWith("swept       1 files on port 2 of dp-connector as dp"));
  EXPECT_EQ(dp.json["lit"], 1) << dp.out;
  EXPECT_THAT(dp.json["outcomes"][0]["mode"].get<std::string>(), ::testing::EndsWith(" DP"));
  // The built-in board's HDMI connector carries no DisplayPort: refused
  // before any boot.
  const Swept hdmi_connector = Sweep({"--kind", "dp", edid}, dir / "hdmi.json");
  EXPECT_EQ(hdmi_connector.status, kExitInputError);
  EXPECT_THAT(hdmi_connector.err, HasSubstr("board default has no connector on port 2 that carries dp"));
}

// Four shards of six files (two of them in a second folder; 2, 2, 1 and 1
// files each), merged, are the whole sweep: the same summary and the same
// outcomes in the same order. Only the workers and the time differ.
TEST_F(SweepTest, FourShardsMergedAreTheWholeSweep) {
  const fs::path corpus = fs::path(FL_SOURCE_DIR) / "tests/data/edid/corpus";
  fs::create_directories(dir / "more");
  for (const char *name : {"AOC2270_ED1D42DAA65A.txt", "ACR02C7_D8B632D86D09.txt"}) {
    fs::copy_file(corpus / name, dir / "more" / name);
  }
  const std::vector<std::string> inputs = {(dir / "edids").string(), (dir / "more").string()};
  std::vector<std::string> whole_args = {"-j", "2"};
  whole_args.insert(whole_args.end(), inputs.begin(), inputs.end());
  const Swept whole = Sweep(whole_args, dir / "whole.json");
  ASSERT_EQ(whole.status, kExitOk) << whole.err;
  ASSERT_EQ(whole.json["files"], 6);

  std::vector<std::string> merge = {"firstlight", "sweep", "merge"};
  // Given out of order: the merge puts every outcome back in its place.
  for (int k : {3, 1, 4, 2}) {
    std::vector<std::string> args = {"--shard", std::to_string(k) + "/4"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const fs::path part = dir / ("shard" + std::to_string(k) + ".json");
    const Swept shard = Sweep(args, part);
    ASSERT_EQ(shard.status, kExitOk) << shard.err;
    EXPECT_EQ(shard.json["files"], k <= 2 ? 2 : 1) << k;
    EXPECT_THAT(shard.out, StartsWith("shard       " + std::to_string(k) + "/4: "));
    merge.push_back(part.string());
  }
  const fs::path all = dir / "all.json";
  merge.insert(merge.end(), {"-o", all.string()});
  std::ostringstream out, err;
  ASSERT_EQ(RunFirstlight(merge, out, err), kExitOk) << err.str();
  std::ifstream in(all);
  nlohmann::json merged = nlohmann::json::parse(in);
  nlohmann::json expected = whole.json;
  for (const char *varies : {"workers", "seconds", "files_per_second"}) {
    EXPECT_TRUE(merged.contains(varies)) << varies;
    merged.erase(varies);
    expected.erase(varies);
  }
  EXPECT_EQ(merged, expected);
  // The printed summary too, past its first line.
  EXPECT_THAT(out.str(), HasSubstr(whole.out.substr(whole.out.find("\nlit "))));

  // Not the whole sweep: a shard missing, a shard twice, a shard with a
  // sweep that is none, a file that is no sweep's JSON.
  const std::string s1 = (dir / "shard1.json").string(), s2 = (dir / "shard2.json").string(),
                    s3 = (dir / "shard3.json").string(), s4 = (dir / "shard4.json").string();
  std::ofstream(dir / "junk.json") << "[1, 2]";
  struct Refusal {
    std::vector<std::string> parts;
    std::string says;
  } refusals[] = {
      {{s1, s2, s3}, "shards missing: 4/4"},
      {{s1, s2, s3, s4, s2}, "shard2.json: shard 2/4 again (also in "},
      {{s1, s2, s3, s4, (dir / "whole.json").string()}, "whole.json: no shard, "},
      {{s1, (dir / "junk.json").string()}, "junk.json: not a JSON object"},
  };
  for (const Refusal &r : refusals) {
    std::vector<std::string> args = {"firstlight", "sweep", "merge"};
    args.insert(args.end(), r.parts.begin(), r.parts.end());
    args.insert(args.end(), {"-o", (dir / "refused.json").string()});
    std::ostringstream o, e;
    EXPECT_EQ(RunFirstlight(args, o, e), kExitInputError) << r.says;
    EXPECT_THAT(e.str(), HasSubstr(r.says));
  }
  std::ostringstream o, e;
  EXPECT_EQ(RunFirstlight({"firstlight", "sweep", "--shard", "0/4", inputs[0]}, o, e), kExitUsage);
  EXPECT_THAT(e.str(), HasSubstr("--shard takes K/N with 1 <= K <= N, not 0/4"));
}

TEST_F(SweepTest, RefusesWhatItCannotUse) {
  // All three calls write to the same streams, so the message of the first is checked before the
  // others add theirs.
  std::ostringstream out, err;
  EXPECT_EQ(RunFirstlight({"firstlight", "sweep", (dir / "missing").string()}, out, err), kExitInputError);
  EXPECT_THAT(err.str(), HasSubstr("missing: no such file or folder"));
  EXPECT_EQ(RunFirstlight({"firstlight", "sweep", "--kind", "vga", (dir / "edids").string()}, out, err), kExitUsage);
  EXPECT_EQ(RunFirstlight({"firstlight", "sweep"}, out, err), kExitUsage);
}

// A decimal such as 149.4 becomes a single N, and so does a hex value such as 0x6d. "1920x1080@60"
// becomes "NxN@N", since its x separates two numbers. Verdicts that differ only in their figures
// thus fall into one group.
TEST(SweepGroups, VerdictsGroupWithoutTheirNumbers) {
  EXPECT_EQ(VerdictGroup("no signal: TMDS clock 149.4 MHz is 0.6% away from 1920x1080@60 (148.5 MHz)"),
            "no signal: TMDS clock N MHz is N% away from NxN@N (N MHz)");
  EXPECT_EQ(VerdictGroup("no signal: AVI infoframe checksum 0x6d wrong"), "no signal: AVI infoframe checksum N wrong");
}

}  // namespace
}  // namespace fl::sim
