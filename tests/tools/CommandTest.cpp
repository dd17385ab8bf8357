// The firstlight command, run in-process: `run` on the built-in board and on
// board files, its JSON report, --table, --sink and --trace, a hung boot,
// bad arguments, and `table build` / `table dump`.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "sim/board/Board.h"
#include "support/CommandRun.h"
#include "tools/command/Command.h"
#include "sim/board/JsonCursor.h"
#include "sim/table/TableDump.h"
#include "sim/table/VideoTableBuilder.h"
#include "sim/ports/Sinks.h"
#include "sim/boot/Boot.h"
#include "sim/machine/Machine.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

using ::fl::test::Outcome;
using ::fl::test::Firstlight;

// Puts --json right after the command word, so {"run", path} becomes {"run", "--json", path}; the
// list must therefore hold at least one element. The status is checked with EXPECT because the
// ASSERT macros return without a value and cannot be used in a function that returns json.
json RunJson(std::vector<std::string> args, int expected_status = kExitOk) {
  args.insert(args.begin() + 1, "--json");
  const Outcome o = Firstlight(args);
  EXPECT_EQ(o.status, expected_status) << o.err;
  json report;
  // When the output is not JSON the failure is recorded here and the report stays null. A lookup
  // by key in a const null value throws, so the calling test stops there instead of comparing
  // against nothing.
  try {
    report = json::parse(o.out);
  } catch (const json::parse_error &e) {
    ADD_FAILURE() << "not JSON: " << e.what() << "\n" << o.out;
  }
  return report;
}

// Gives each test a folder of its own for boards, tables, traces and pictures, and helpers that
// write into it and return the full path as a command-line argument.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name keeps two tests apart, and the process id keeps apart two test processes
    // that run at the same time.
    dir_ = fs::temp_directory_path() / ("fl-command-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    // Process ids are reused, so a run that ended before TearDown may have left a folder of the
    // same name. Its files must go, since some tests check that a file does not exist.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode keeps the bytes exactly as given, which tables and EDIDs need. The stream is a
  // temporary: it is flushed and closed at the end of this statement, so the file is complete
  // before its path is returned.
  std::string Write(const std::string &name, const std::string &content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).string();
  }
  std::string WriteBytes(const std::string &name, const std::vector<uint8_t> &bytes) {
    return Write(name, std::string(bytes.begin(), bytes.end()));
  }
  // One 128-byte EDID block with just the eight header bytes set. It describes no display mode, so
  // it serves the checks on where an EDID came from and how long it is, not those on a picture.
  static std::vector<uint8_t> Edid() {
    std::vector<uint8_t> e(128, 0);
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header, header + 8, e.begin());
    return e;
  }
  fs::path dir_;
};

// The built-in board's HDMI monitor on port 2 lights at its preferred mode.
TEST_F(CommandTest, RunOnTheBuiltInBoardLightsItsMonitor) {
  const json r = RunJson({"run"});
  EXPECT_EQ(r["init_status"], "EFI_SUCCESS");
  EXPECT_EQ(r["entry_status"], "EFI_SUCCESS");
  EXPECT_TRUE(r["service_found"].get<bool>());
  // The mode is null when no display mode came up. Stopping here gives a plain failure, where the
  // lookups below would throw on a null value.
  ASSERT_FALSE(r["mode"].is_null());
  EXPECT_EQ(r["mode"]["width"], 1920);
  EXPECT_EQ(r["mode"]["height"], 1080);
  ASSERT_EQ(r["outputs"].size(), 1u);
  const json &out = r["outputs"][0];
  EXPECT_EQ(out["kind"], "HDMI");
  EXPECT_EQ(out["port"], 2);
  // Which pipe drives the port is left open; a letter from A to C will do.
  EXPECT_TRUE(out["pipe"] == "A" || out["pipe"] == "B" || out["pipe"] == "C") << out["pipe"];
  // The clock follows from the totals checked below: 2200 x 1125 x 60 Hz is 148,500,000 Hz, or
  // 148500 kHz. The tolerance of 0.5 % allows 742.5 kHz either way, as a PLL may not hit the exact
  // rate.
  EXPECT_NEAR(out["timing"]["pixel_clock_khz"].get<double>(), 148500, 148500 * 0.005);
  EXPECT_EQ(out["timing"]["h_active"], 1920);
  EXPECT_EQ(out["timing"]["v_active"], 1080);
  EXPECT_EQ(out["timing"]["h_total"], 2200);
  EXPECT_EQ(out["timing"]["v_total"], 1125);
  // The unit is millihertz, not megahertz: 60000 stands for 60 Hz, and the margin of 300 is 0.3
  // Hz, the same 0.5 % as for the pixel clock.
  EXPECT_NEAR(out["timing"]["refresh_mhz"].get<double>(), 60000, 300);
  EXPECT_TRUE(out["link"].is_null()) << "TMDS has no link";
  EXPECT_EQ(out["verdict"], "shows image");
  EXPECT_TRUE(r["hang"].is_null());
  EXPECT_EQ(r["board"]["name"], "default");
  EXPECT_EQ(r["controller"]["device_id"], 0x3C50);
  EXPECT_EQ(r["controller"]["reserved_memory"]["size_mib"], 32);
  EXPECT_EQ(r["table"]["version"], 191);
  EXPECT_TRUE(r["table"]["signature_ok"].get<bool>());
  ASSERT_EQ(r["table"]["child_devices"].size(), 1u);
  EXPECT_EQ(r["table"]["child_devices"][0]["type_name"], "hdmi");
  ASSERT_EQ(r["sinks"].size(), 1u);
  EXPECT_EQ(r["sinks"][0]["port"], 2);
  EXPECT_EQ(r["sinks"][0]["kind"], "hdmi");
  EXPECT_EQ(r["sinks"][0]["edid"]["bytes"], 256);
  EXPECT_EQ(r["sinks"][0]["verdict"], "shows image");
  // Virtual time was spent, split into entry and init, stall and bus.
  const double boot = r["boot_time_us"].get<double>();
  EXPECT_GT(boot, 0.0);
  // Stalls and bus accesses together must account for the whole boot time, within a hundredth of a
  // microsecond for rounding. Entry and init are a second split of the same time, checked below as
  // an upper bound because they need not cover all of it.
  EXPECT_NEAR(r["stalled_us"].get<double>() + r["bus_time_us"].get<double>(), boot, 0.01);
  EXPECT_LE(r["entry_time_us"].get<double>() + r["init_time_us"].get<double>(), boot + 1e-6);
  EXPECT_GT(r["accesses"].get<uint64_t>(), 0u);
}

// A frame larger than the memory behind it: the monitor's verdict says which
// part of the picture the plane could not fetch, in the text and the JSON.
TEST_F(CommandTest, VerdictSaysWhatThePlaneCouldNotFetch) {
  std::ifstream in(fs::path(FL_SOURCE_DIR) / "boards/default.json");
  std::string board((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 8 MiB mapped by the translation table (size code 17), 4 MiB of RAM there.
  const std::string from = R"("reserved_memory": { "base": "0x7C000000", "size_code": 1 })";
  ASSERT_NE(board.find(from), std::string::npos);
  board.replace(board.find(from), from.size(),
                R"("reserved_memory": { "base": "0x7C000000", "size_code": 17, "ram_mib": 4 })");
  const std::string edid = "\"edid/hdmi-monitor-1080p.txt\"";
  ASSERT_NE(board.find(edid), std::string::npos);
  board.replace(board.find(edid), edid.size(),
                json((fs::path(FL_SOURCE_DIR) / "boards/edid/hdmi-monitor-1080p.txt").string()).dump());
  const std::string path = Write("small.json", board);
  const json r = RunJson({"run", path});
  ASSERT_EQ(r["outputs"].size(), 1u);
  const std::string verdict = r["outputs"][0]["verdict"];
  EXPECT_THAT(verdict, ::testing::StartsWith("wrong picture: plane B "));
  EXPECT_THAT(verdict, HasSubstr("pixels are black"));
  ASSERT_EQ(r["outputs"][0]["picture"]["findings"].size(), 1u);
  EXPECT_EQ(verdict, "wrong picture: " + r["outputs"][0]["picture"]["findings"][0].get<std::string>());
  EXPECT_EQ(r["sinks"][0]["verdict"], verdict) << "the monitor shows what the plane fetched";
  const Outcome o = Firstlight({"run", path});
  EXPECT_EQ(o.status, kExitOk) << "without --strict a run that completed is a success";
  EXPECT_THAT(o.out, HasSubstr("; wrong picture: plane B "));
  const Outcome strict = Firstlight({"run", "--strict", path});
  EXPECT_EQ(strict.status, kExitInputError);
  EXPECT_THAT(strict.err, HasSubstr("firstlight: --strict: HDMI on port 2: wrong picture: plane B "));
}

TEST_F(CommandTest, TextReportNamesEachPart) {
  const Outcome o = Firstlight({"run"});
  ASSERT_EQ(o.status, kExitOk) << o.err;
  EXPECT_EQ(o.err, "");
  // Several of these strings stop short on purpose: "pipe " ends before the letter and "boot time"
  // before the figure, so a change in pipe choice or timing does not break the test. The runs of
  // spaces are part of the layout being checked.
  for (const char *expected : {"board       default (built-in)", "device 0x7A5C:0x3C50 revision 0x10",
                               "reserved memory 32 MiB at 0x7C000000 (size code 1)", "version 191",
                               "handle 0x0040, hdmi (0x60D2), port 2, DDC pin 2, AUX channel 0x20",
                               "init        EFI_SUCCESS", "mode        1920 x 1080, 1920 pixels per scan line",
                               "outputs     HDMI on port 2, pipe ", "1920 x 1080 (total 2200 x 1125)",
                               "; shows image", "boot time   ",
                               "sinks       port 2: hdmi, EDID 256 bytes from built-in edid/hdmi-monitor-1080p.txt; "
                               "shows image"}) {
    EXPECT_THAT(o.out, HasSubstr(expected));
  }
}

TEST_F(CommandTest, BoardFileAndTableReplacement) {
  // A table whose signature does not add up: the driver refuses it.
  const std::string table = WriteBytes("bad.bin", VideoTableBuilder().version(191).signature_sum(271).build());
  // RunJson expects kExitOk here although the driver fails. An error status from the driver is a
  // result the command reports, not a failure of the command itself.
  const json r = RunJson({"run", "--table", table});
  EXPECT_EQ(r["init_status"], "EFI_DEVICE_ERROR");
  EXPECT_EQ(r["table"]["source"], table);
  EXPECT_FALSE(r["table"]["signature_ok"].get<bool>());

  const std::string board = Write("b.json", R"({"name": "two", "controller": {"device_id": "0x3C53"},
      "table": {"version": 190, "child_devices": [{"handle": "0x0004", "type": "dp", "port": 1}]}})");
  // The board names few fields and writes the device id as a hex string; the report gives it back
  // as a number. This board lists a DisplayPort device but no sinks.
  const json b = RunJson({"run", board});
  EXPECT_EQ(b["board"]["name"], "two");
  EXPECT_EQ(b["board"]["source"], board);
  EXPECT_EQ(b["controller"]["device_id"], 0x3C53);
  EXPECT_EQ(b["table"]["version"], 190);
}

TEST_F(CommandTest, SinksReplaceTheBoardsOrAreRemoved) {
  const std::string bin = WriteBytes("m.bin", Edid());
  std::string hex;
  for (size_t i = 0; i < 128; ++i) hex += (Edid()[i] ? "ff" : "00") + std::string(i % 16 == 15 ? "\n" : " ");
  const std::string txt = Write("m.txt", "edid-decode (hex):\n\n" + hex + "\n----------------\n");
  const json r = RunJson({"run", "--sink", "1:dp:" + bin, "--sink", "3:hdmi:" + txt, "--sink", "2:dvi"});
  ASSERT_EQ(r["sinks"].size(), 3u);
  EXPECT_EQ(r["sinks"][0], (json{{"port", 1},
                                  {"kind", "dp"},
                                  {"edid", {{"source", bin}, {"bytes", 128}}},
                                  {"verdict", "no signal: port disabled"}}))
      << "the default board has no DisplayPort connector on port 1";
  EXPECT_EQ(r["sinks"][1]["edid"]["bytes"], 128);
  EXPECT_EQ(r["sinks"][1]["verdict"], "no signal: port disabled") << "the table describes no port 3";
  EXPECT_EQ(r["sinks"][2], (json{{"port", 2}, {"kind", "dvi"}, {"edid", nullptr}, {"verdict", "no signal: port disabled"}}))
      << "a monitor without EDID is not detected, so its port stays off";

  const std::string board = Write("b.json", R"({"table": {"version": 191},
      "sinks": [{"port": 2, "kind": "hdmi", "edid": "m.bin"}]})");
  EXPECT_EQ(RunJson({"run", board})["sinks"].size(), 1u);
  EXPECT_EQ(RunJson({"run", board, "--sink", "none"})["sinks"], json::array());
  EXPECT_EQ(RunJson({"run", board, "--sink", "3:dp"})["sinks"][0]["port"], 3);
  // A panel without an EDID file answers with one made from the table. It
  // has a panel's default needs (the backlight 50 ms after the video), so
  // the table gives it those, not the example board's panel's 40 ms.
  json laptop = json::parse(std::ifstream(fs::path(FL_SOURCE_DIR) / "boards" / "laptop-edp-dp.json"));
  laptop["table"]["edp_panels"][0]["backlight_on_delay"] = 500;
  laptop.erase("sinks");
  const json panel = RunJson({"run", Write("laptop.json", laptop.dump()), "--sink", "1:edp"})["sinks"][0];
  EXPECT_EQ(panel["edid"], (json{{"source", "the table's panel data"}, {"bytes", 128}}));
  EXPECT_EQ(panel["verdict"], "shows image");
  // Each --sink takes one value: a board named after it stays the board.
  const json after = RunJson({"run", "--sink", "3:dp", board});
  EXPECT_EQ(after["board"]["source"], board);
  EXPECT_EQ(after["sinks"].size(), 1u);
}

TEST_F(CommandTest, BadArgumentsFailWithAMessage) {
  // The handle is a valid number and the type is the bad value, so the message must point to the
  // type by its place in the document, /table/child_devices/0/type.
  const std::string bad_board = Write("bad.json", R"({"table": {"version": 191, "child_devices": [{"handle": 4, "type": "vga"}]}})");
  const struct {
    std::vector<std::string> args;
    int status;
    // Part of what standard error must hold. An empty string is found in any text, so the rows
    // with "" check the exit status alone.
    std::string message;
  } cases[] = {
      {{"run", "--sink", "none", "--sink", "2:hdmi"}, kExitInputError, "--sink none attaches no display and cannot be mixed"},
      {{"run", "--sink", "4:hdmi"}, kExitInputError, "--sink 4:hdmi: the port is 1, 2 or 3"},
      {{"run", "--sink", "2:vga"}, kExitInputError, "--sink 2:vga: the kind is hdmi, dvi, dp or edp"},
      {{"run", "--sink", "2:dp", "--sink", "2:hdmi"}, kExitInputError, "--sink 2:hdmi: port 2 is already given a display"},
      {{"run", bad_board}, kExitInputError, bad_board + ": /table/child_devices/0/type: expected one of"},
      {{"run", (dir_ / "absent.json").string()}, kExitInputError, "absent.json: cannot open"},
      {{"run", "--table", (dir_ / "absent.bin").string()}, kExitInputError, "absent.bin: cannot open"},
      {{"run", "--trace", (dir_ / "no/such/dir/t.txt").string()}, kExitInputError, "cannot write the trace"},
      {{"run", "--frobnicate"}, kExitUsage, "--frobnicate"},
      {{}, kExitUsage, ""},
      {{"table"}, kExitUsage, ""},
      {{"table", "build", bad_board}, kExitUsage, "--output is required"},
      {{"table", "build", bad_board, "-o", (dir_ / "t.bin").string()}, kExitInputError, "/table/child_devices/0/type"},
      {{"table", "dump", (dir_ / "absent.bin").string()}, kExitInputError, "absent.bin: cannot open"},
  };
  for (const auto &c : cases) {
    std::string joined;
    for (const auto &a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome o = Firstlight(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_THAT(o.err, HasSubstr(c.message));
    // Input errors carry the program's own prefix. Usage errors are left out of this check and are
    // matched by their message and status.
    if (c.status == kExitInputError) {
      EXPECT_THAT(o.err, ::testing::StartsWith("firstlight: "));
    }
  }
  // One of the rows above builds a table from the bad board. The board is refused before the
  // output is written, so no file may be left behind.
  EXPECT_FALSE(fs::exists(dir_ / "t.bin"));
}

TEST_F(CommandTest, HelpGoesToStandardOutput) {
  const Outcome o = Firstlight({"--help"});
  EXPECT_EQ(o.status, kExitOk);
  EXPECT_THAT(o.out, HasSubstr("run"));
  EXPECT_THAT(o.out, HasSubstr("Exit status"));
}

// A budget too small for the boot: the run stops, says where it was and
// exits non-zero; the report still comes out.
TEST_F(CommandTest, HungBootIsReportedWithNonZeroExit) {
  const std::string board = Write("tiny.json", R"({"table": {"version": 191}, "budget": {"accesses": 5}})");
  // Both streams matter on a hang: the reason goes to standard error, and the report with its own
  // hang line still goes to standard output.
  const Outcome o = Firstlight({"run", board});
  EXPECT_EQ(o.status, kExitHang);
  EXPECT_THAT(o.err, HasSubstr("firstlight: the boot hung: access budget of 5 accesses passed; polling "));
  EXPECT_THAT(o.out, HasSubstr("hang        "));

  const json r = RunJson({"run", board}, kExitHang);
  ASSERT_TRUE(r["hang"].is_string());
  EXPECT_FALSE(r["hang"].get<std::string>().empty());
  // The boot was stopped before init returned, so there is no status to give. Null keeps this
  // apart from a driver that returned an error.
  EXPECT_TRUE(r["init_status"].is_null());
  EXPECT_TRUE(r["mode"].is_null());
}

// Board faults reach the machine: a stuck PHY power gate makes bring-up's
// bounded power-down poll give up, and the pool switch fails allocations.
TEST_F(CommandTest, BoardFaultsReachTheMachine) {
  const std::string board = Write("stuck.json", R"({"table": {"version": 191}, "faults": {"power_gate_stuck": true}})");
  // The timeout comes from the driver's own bounded wait, so init returns and the command exits
  // with kExitOk. That differs from a hang, where the access budget stops the run.
  EXPECT_EQ(RunJson({"run", board})["init_status"], "EFI_TIMEOUT");

  const std::string pool = Write("pool.json", R"({"table": {"version": 191}, "faults": {"pool_fail_at_allocation": 2}})");
  // The pool fault is tried on the machine itself, with no boot in between whose allocations would
  // be counted. With the fault set at allocation 2, the first call succeeds and the second reports
  // that the pool is out of resources.
  auto machine = MakeBoardMachine(LoadBoardFile(pool));
  const EFI_PEI_SERVICES **services = machine->pei().services();
  void *buffer = nullptr;
  EXPECT_EQ((*services)->AllocatePool(services, 16, &buffer), EFI_SUCCESS);
  EXPECT_EQ((*services)->AllocatePool(services, 16, &buffer), EFI_OUT_OF_RESOURCES);
}

TEST_F(CommandTest, TraceIsWritten) {
  const std::string trace = (dir_ / "trace.txt").string();
  const Outcome o = Firstlight({"run", "--trace", trace});
  ASSERT_EQ(o.status, kExitOk) << o.err;
  std::ifstream file(trace);
  std::string first;
  ASSERT_TRUE(std::getline(file, first)) << "empty trace";
  // T_US BUS OP ADDRESS VALUE
  EXPECT_THAT(first, ::testing::MatchesRegex("[0-9.]+ [a-z]+ [rw] .*"));
}

TEST_F(CommandTest, TableBuildWritesTheBoardsTableAndDumpDecodesIt) {
  const std::string board = (fs::path(FL_SOURCE_DIR) / "boards/laptop-edp-dp.json").string();
  const std::string table = (dir_ / "laptop.bin").string();
  const Outcome build = Firstlight({"table", "build", board, "-o", table});
  ASSERT_EQ(build.status, kExitOk) << build.err;
  std::ifstream file(table, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The written file must equal, byte for byte, the table that loading the same board gives, so a
  // table can be built once and run on its own.
  EXPECT_EQ(bytes, LoadBoardFile(board).table);

  const Outcome dump = Firstlight({"table", "dump", table});
  EXPECT_EQ(dump.status, kExitOk) << dump.err;
  // The command ends its output with one newline: it is added when the dump text lacks it and not
  // doubled when the text has it.
  EXPECT_EQ(dump.out, DumpVideoTable(bytes).text + (DumpVideoTable(bytes).text.back() == '\n' ? "" : "\n"));

  // A built table runs like the board it came from.
  const json from_board = RunJson({"run", board});
  const json from_table = RunJson({"run", board, "--table", table});
  EXPECT_EQ(from_table["init_status"], from_board["init_status"]);
  // The blocks are compared and not the whole table entry, because the entry also names its
  // source, which differs between a board's own table and one given with --table.
  EXPECT_EQ(from_table["table"]["blocks"], from_board["table"]["blocks"]);
}

// Findings do not make the dump fail: it is the tool for looking at them.
TEST_F(CommandTest, DumpOfAMalformedTableSucceedsWithFindings) {
  // The block claims 500 bytes but carries two, and the signature sum is off as well, so the dump
  // has more than one thing to report.
  const std::vector<uint8_t> table = VideoTableBuilder().version(191).signature_sum(100).block_with_size(2, 500, {1, 2}).build();
  const std::string file = WriteBytes("bad.bin", table);
  const TableDumpResult dump = DumpVideoTable(table);
  // Makes sure the table really is malformed. Without a finding here, the kExitOk below would
  // prove nothing.
  ASSERT_FALSE(dump.findings.empty());
  const Outcome o = Firstlight({"table", "dump", file});
  EXPECT_EQ(o.status, kExitOk) << o.err;
  EXPECT_EQ(o.out, dump.text);
}


// --png writes what the lit display shows: the console's picture, judged by a
// few probed pixels of the PNG (border, the first and last colour bars).
TEST_F(CommandTest, PngShowsTheConsolePicture) {
  const std::string png_dir = (dir_ / "pictures").string();
  const json report = RunJson({"run", "--png", png_dir});
  ASSERT_EQ(report["outputs"].size(), 1u);
  const json &output = report["outputs"][0];
  // Looking up a missing key in a const json object is undefined behaviour, so the key's presence
  // is asserted first.
  ASSERT_TRUE(output.contains("picture")) << output.dump();
  // --png names a folder; the name of the file inside it is taken from the report, not assumed
  // here.
  const std::string path = output["picture"]["png"];
  EXPECT_EQ(output["picture"]["width"], 1920);
  EXPECT_EQ(output["picture"]["height"], 1080);
  EXPECT_TRUE(output["picture"]["findings"].empty()) << output.dump();

  int w = 0, h = 0, channels = 0;
  // The last argument asks for three channels, so the pixels come as RGB whatever the file holds.
  // The channels variable receives the file's own count and is not used for indexing.
  unsigned char *pixels = stbi_load(path.c_str(), &w, &h, &channels, 3);
  ASSERT_NE(pixels, nullptr) << path;
  ASSERT_EQ(w, 1920);
  ASSERT_EQ(h, 1080);
  // Rows follow each other without padding, three bytes a pixel. For (300, 100) the offset is (100
  // x 1920 + 300) x 3 = 576900.
  auto at = [&](int x, int y) {
    const unsigned char *p = pixels + (static_cast<size_t>(y) * w + x) * 3;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(0, 540), (std::vector<int>{255, 255, 255}));      // border
  EXPECT_EQ(at(1919, 540), (std::vector<int>{255, 255, 255}));   // border
  EXPECT_EQ(at(300, 100), (std::vector<int>{255, 255, 0}));      // second bar: yellow
  EXPECT_EQ(at(1800, 900), (std::vector<int>{0, 0, 0}));         // last bar: black
  stbi_image_free(pixels);

  // A folder that cannot be made is a clear error, not a silent skip.
  const Outcome bad = Firstlight({"run", "--png", Write("a-file", "x") + "/sub"});
  EXPECT_EQ(bad.status, kExitInputError);
  EXPECT_THAT(bad.err, HasSubstr("sub"));
}

// --- Bad inputs ----------------------------------------------------------------

// Peak resident memory of this process, bytes.
size_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel writes this line as a label, blanks, a number and "kB". The label is six
    // characters long; stoull skips the blanks and stops at the unit, so a value of 20480 kB gives
    // 20,971,520 bytes. The figure is the peak of the whole test process, including tests that ran
    // earlier.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  // Without a VmHWM line the peak is reported as 0, and the memory limit in the test below then
  // passes without measuring anything.
  return 0;
}

// Every bad input is refused with its own message and exit status, and
// none of them makes the command read, parse or hold more than the input
// can be: a megabyte token is shown cut, with its length.
TEST_F(CommandTest, EveryBadInputIsRefusedClearly) {
  const std::string table = WriteBytes("t.bin", VideoTableBuilder().version(191).build());
  std::vector<uint8_t> lying = VideoTableBuilder().version(191).build();
  lying[24] = 0xFF;  // the size field says 0x??FF bytes, more than there are
  lying[25] = 0x0F;
  const std::string lie = WriteBytes("lie.bin", lying);
  const std::string short_table = WriteBytes("short.bin", std::vector<uint8_t>(lying.begin(), lying.begin() + 50));
  const std::string deep = Write("deep.json", std::string(1 << 20, '['));
  std::string wide = "[";
  for (int i = 0; i < 320000; ++i) wide += i == 0 ? "{}" : ",{}";
  const std::string wide_board = Write("wide.json", wide + "]");
  const std::string huge_number = Write("n.json", R"({"table": {"version": 191}, "pool_bytes": 1e400})");
  const std::string negative = Write("neg.json", R"({"table": {"version": 191}, "pool_bytes": -1})");
  const std::string past_4g = Write("r.json", R"({"table": {"version": 191},
      "controller": {"reserved_memory": {"base": "0xE0000000", "ram_mib": 4096}}})");
  const std::string over_pci = Write("p.json", R"({"table": {"version": 191},
      "controller": {"reserved_memory": {"base": "0xD8000000", "size_code": 8}}})");
  const std::string token(1 << 20, 'z');
  const std::string bad_edid = Write("e.txt", "00 ff " + token + "\n");
  const std::string long_key = Write("k.json", R"({"table": {"version": 191}, ")" + token + R"(": 1})");
  const std::string board = Write("b.json", R"({"table": {"version": 191}})");
  // Files one byte past each limit, sparse: they take no disk.
  auto sparse = [&](const std::string &name, uintmax_t bytes) {
    const std::string path = Write(name, "{");
    fs::resize_file(path, bytes);
    return path;
  };
  const std::string big_board = sparse("big.json", (64u << 20) + 1);
  const std::string big_table = sparse("big.bin", 0x10000);
  const std::string big_edid = sparse("big.edid", (4u << 20) + 1);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"run", big_board}, kExitInputError, "big.json: longer than 67108864 bytes, the most a board file may hold"},
      {{"run", "--table", big_table}, kExitInputError, "big.bin: longer than 65535 bytes, the most a video table"},
      {{"run", "--sink", "2:hdmi:" + big_edid}, kExitInputError, "longer than 4194304 bytes, the most an EDID file"},
      {{"run", "/dev/zero"}, kExitInputError, "/dev/zero: a character device, not a file"},
      {{"run", "--table", "/dev/zero"}, kExitInputError, "/dev/zero: a character device, not a file"},
      {{"run", "--sink", "2:hdmi:/dev/zero"}, kExitInputError, "--sink 2:hdmi:/dev/zero: /dev/zero: a character device"},
      {{"run", "--table", short_table}, kExitInputError, "the table is 50 bytes, shorter than its 70-byte header"},
      {{"run", "--table", lie}, kExitInputError,
       "the table's size field says 4095 bytes, but only " + std::to_string(lying.size()) + " are there"},
      {{"run", deep}, kExitInputError, ": nested deeper than 64 levels"},
      {{"run", wide_board}, kExitInputError, wide_board + ": /: expected an object; got [{},{}"},
      {{"run", huge_number}, kExitInputError, "/pool_bytes: the number is out of range"},
      {{"run", negative}, kExitInputError, "/pool_bytes: expected an integer from 0 to 4294967296; got -1"},
      {{"run", past_4g}, kExitInputError, "/controller/reserved_memory/ram_mib: the reserved memory (4096 MiB at "},
      {{"run", over_pci}, kExitInputError, "overlaps the PCI configuration window"},
      {{"run", "--sink", "2:hdmi:" + bad_edid}, kExitInputError, "expected hex byte pairs; got \"zzzz"},
      {{"run", "--sink", "2:" + token}, kExitInputError, "the kind is hdmi, dvi, dp or edp; got \"zzzz"},
      {{"run", long_key}, kExitInputError, "unknown key"},
      {{"bogus"}, kExitUsage, "unknown command 'bogus'"},
      {{"run", board, "--sink", "2:hdmi", "3:dvi"}, kExitUsage, "each --sink takes one value"},
      {{"run", "3:dvi"}, kExitInputError, "3:dvi: no such board file; did you mean --sink 3:dvi?"},
      {{"run", table}, kExitInputError, "a video table is run with `firstlight run --table " + table + "`"},
      {{"table", "dump", board}, kExitInputError, "a board file (JSON), not a binary video table"},
      {{"run", "--" + token}, kExitUsage, "(1048578 bytes)"},
  };
  for (const auto &c : cases) {
    std::string joined;
    for (const auto &a : c.args) joined += CutToken(a) + " ";
    SCOPED_TRACE(joined);
    const Outcome o = Firstlight(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_THAT(o.err, HasSubstr(c.message));
    EXPECT_LT(o.err.size(), 2000u) << "a long token is shown cut";
    EXPECT_TRUE(o.out.empty()) << o.out.substr(0, 200);
  }
  // The largest of these inputs is a megabyte and the board limit 64 MiB:
  // nothing grows with the square of them (a 320000-element array) or
  // builds a document a thousand levels deep.
  EXPECT_LT(PeakResidentBytes(), size_t{1} << 30);

  // -0 is zero, not a negative number.
  const std::string zero = Write("z.json", R"({"table": {"version": 191}, "budget": {"virtual_time_us": 1e6}, "pool_bytes": -0})");
  const Outcome o = Firstlight({"run", zero});
  EXPECT_THAT(o.err, ::testing::Not(HasSubstr("pool_bytes")));
}

// An output that cannot be written costs only that output: the report still
// comes out, and the exit status is 1.
TEST_F(CommandTest, UnwritableOutputsStillGiveTheReport) {
  for (const char *option : {"--png", "--trace"}) {
    SCOPED_TRACE(option);
    // Below a plain file: no folder can be made there.
    const std::string where = (fs::path(Write("plain", "")) / "x").string();
    const Outcome o = Firstlight({"run", option, where});
    EXPECT_EQ(o.status, kExitInputError);
    // The boot is unaffected by the output that failed: the report still lists the lit HDMI port,
    // though the status is kExitInputError.
    EXPECT_THAT(o.out, HasSubstr("outputs     HDMI on port 2"));
    EXPECT_THAT(o.err, HasSubstr("firstlight: " + where));
  }
  // Standard output that refuses every write (a full disk).
  struct Refusing : std::streambuf {
    // This buffer has no space of its own, so the first character written already ends up here.
    // Returning eof makes the stream set its bad bit, which is how the command can tell that the
    // write failed.
    int overflow(int) override { return traits_type::eof(); }
  } refusing;
  std::ostream out(&refusing);
  std::ostringstream err;
  // Called directly because the Firstlight helper would supply a string stream that accepts
  // everything. The program name therefore has to be given by hand.
  EXPECT_EQ(RunFirstlight({"firstlight", "run"}, out, err), kExitInputError);
  EXPECT_THAT(err.str(), HasSubstr("writing to standard output failed"));
}

// Names from the board reach the report as they are, but safely: bytes that
// are no UTF-8 escaped in the JSON, control characters in the text.
TEST_F(CommandTest, BoardTextIsEscapedInTheReport) {
  // The file name holds the byte 0xFF, which occurs in no valid UTF-8 text, and the board's name
  // holds an escape character written as a JSON escape. The library refuses by default to dump a
  // string that is not UTF-8, so the name has to be escaped before it enters the report.
  const std::string odd = Write("odd\xFF.json", "{\"name\": \"a\\u001b[2Jb\", \"table\": {\"version\": 191}}");
  const json r = RunJson({"run", odd});
  EXPECT_THAT(r["board"]["source"].get<std::string>(), HasSubstr("odd\\xFF.json"));
  const Outcome text = Firstlight({"run", odd});
  EXPECT_THAT(text.out, HasSubstr("board       a\\x1B[2Jb ("));
  // No raw escape byte may be left in the text, or a terminal would act on the sequence instead of
  // showing it.
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
}

TEST_F(CommandTest, VersionAndTheExampleBoards) {
  const Outcome version = Firstlight({"--version"});
  EXPECT_EQ(version.status, kExitOk);
  EXPECT_THAT(version.out, ::testing::StartsWith("firstlight "));
  const Outcome boards = Firstlight({"boards"});
  EXPECT_EQ(boards.status, kExitOk);
  EXPECT_THAT(boards.out, HasSubstr("default.json"));
  // Names in a column as wide as the longest (a scenario's), then the
  // description; the scenarios follow the example boards.
  const size_t column = boards.out.find("Built-in default board");
  ASSERT_NE(column, std::string::npos);
  EXPECT_THAT(boards.out, HasSubstr("\ntablet-dsi.json" + std::string(column - 15, ' ') + "Tablet-like board"));
  EXPECT_THAT(boards.out, HasSubstr("\nlaptop-edp-hdmi.json" + std::string(column - 20, ' ') +
                                    "Laptop-like board with two displays lit at once"));
  EXPECT_LT(boards.out.find("tablet-dsi.json"), boards.out.find("scenarios/then-swap.json"));
}

// A hang names the register it was polling by its model's name.
TEST_F(CommandTest, HangNamesThePolledRegister) {
  // Enough accesses to reach the EDID read of the default board, not to end it.
  const std::string board = Write("h.json", R"({"table": {"version": 191, "child_devices": [
      {"handle": "0x0040", "type": "hdmi", "port": 2, "ddc_pin": 2}]}, "budget": {"accesses": 50000}})");
  // The board has no sinks of its own, so the monitor comes from the command line, with a full
  // path to its EDID. A driver change that alters the number of accesses before or during the EDID
  // read may call for another budget.
  const Outcome o = Firstlight({"run", board, "--sink", "2:hdmi:" + (fs::path(FL_SOURCE_DIR) /
                                                                    "boards/edid/hdmi-monitor-1080p.txt").string()});
  EXPECT_EQ(o.status, kExitHang);
  EXPECT_THAT(o.err, HasSubstr("polling mmio 0xd0185108 (DDC status; "));
}

// Why each record of the table lit or not, from what the machine saw.
TEST_F(CommandTest, DevicesSayWhyNothingLit) {
  const std::string monitor = (fs::path(FL_SOURCE_DIR) / "boards/edid/hdmi-monitor-1080p.txt").string();
  auto board = [&](const std::string &name, const std::string &type, int port, int pin, const std::string &extra) {
    return Write(name, R"({"table": {"version": 191, "child_devices": [{"handle": "0x0040", "type": ")" + type +
                           R"(", "port": )" + std::to_string(port) + R"(, "ddc_pin": )" + std::to_string(pin) +
                           "}]}" + extra + "}");
  };
  const struct {
    const char *what;
    std::string board;
    std::string sink;
    std::vector<std::pair<bool, std::string>> devices;  // detected, reason
  } cases[] = {
      {"wrong DDC pin", board("pin.json", "dvi", 3, 1, ""), "3:dvi:" + monitor,
       {{false, "port 3 (dvi): the sink answers on DDC pin 3, the table says pin 1"}}},
      {"no EDID", board("none.json", "hdmi", 2, 2, ""), "2:hdmi",
       {{false, "port 2 (hdmi): no EDID: nothing answered at 0xA0"}, {false, "port 2 (dvi): no EDID: nothing answered at 0xA0"}}},
      {"nothing attached", board("empty.json", "dvi", 1, 1, ""), "2:hdmi:" + monitor,
       {{false, "port 1 (dvi): nothing attached (hot-plug low)"}}},
      {"pool exhausted", board("pool.json", "dvi", 2, 2, R"(, "faults": {"pool_fail_at_allocation": 4})"), "2:dvi:" + monitor,
       {{false, "port 2 (dvi): PEI pool exhausted after 3 allocations ("}}},
      {"PLL never locks", board("pll.json", "dvi", 2, 2, R"(, "faults": {"pll_never_locks": true})"), "2:dvi:" + monitor,
       {{true, "port 2 (dvi): detected, not lit: the port PLL never locked (DisplayInit: EFI_DEVICE_ERROR)"}}},
      {"mailbox stuck busy", board("mb.json", "dvi", 2, 2, R"(, "faults": {"mailbox_stuck_busy": true})"),
       "2:dvi:" + monitor, {{true, "port 2 (dvi): detected, not lit: the sideband mailbox stays busy"}}},
      {"lit as HDMI", board("lit.json", "hdmi", 2, 2, ""), "2:hdmi:" + monitor,
       {{true, "port 2 (hdmi): lit on pipe B; the monitor says: shows image"},
        {false, "port 2 (dvi): the HDMI record drives this monitor (it is an HDMI monitor)"}}},
      {"a DisplayPort record", board("dp.json", "dp", 1, 1, ""), "1:hdmi:" + monitor,
       {{false, "port 1 (dp): the display attached is a hdmi sink, not DisplayPort"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const json r = RunJson({"run", c.board, "--sink", c.sink});
    ASSERT_EQ(r["devices"].size(), c.devices.size()) << r["devices"].dump();
    for (size_t i = 0; i < c.devices.size(); ++i) {
      EXPECT_EQ(r["devices"][i]["handle"], 0x40);
      EXPECT_EQ(r["devices"][i]["detected"], c.devices[i].first);
      EXPECT_THAT(r["devices"][i]["reason"].get<std::string>(), HasSubstr(c.devices[i].second));
    }
  }
}

}  // namespace
}  // namespace fl::sim

namespace fl::sim {
namespace {

// The small board the README shows, as a file of boards/: it lights.
TEST(ReadmeExample, SmallBoardLightsItsMonitor) {
  std::ifstream in(fs::path(FL_SOURCE_DIR) / "README.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Takes the first JSON block of the README. The opening fence with its newline is eight
  // characters, three backticks, "json" and the line end, hence the + 8 here and the - 8 in the
  // length. A JSON block placed earlier in the README would be tested instead of the board.
  const size_t start = readme.find("```json\n");
  ASSERT_NE(start, std::string::npos);
  const size_t end = readme.find("```", start + 8);
  const std::string text = readme.substr(start + 8, end - start - 8);
  // The text is parsed as if it were stored in boards/, so relative file names in it are looked up
  // there. "README.md" is passed as the name of the source.
  const Board board = ParseBoard(text, "README.md", fs::path(FL_SOURCE_DIR) / "boards");
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  EXPECT_EQ(StatusName(boot.init_status), "EFI_SUCCESS");
  EXPECT_EQ(boot.info.HorizontalResolution, 1920u);
  // The pointer is asserted before the verdict is read through it, so a README board without a
  // TMDS sink on port 2 fails the test instead of crashing it.
  ASSERT_NE(sinks(*machine).tmds(2), nullptr);
  EXPECT_EQ(sinks(*machine).tmds(2)->verdict(), "shows image");
}

}  // namespace
}  // namespace fl::sim
