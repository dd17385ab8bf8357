// Inputs the command refuses, each with the exit status and the message
// that names what is wrong and where: files that are no regular file or
// pass their limit (images, firmware files, an .inf, a depex, a trace that
// grows without end), an image that installs no display service, sweeps of
// nothing and sweeps no connector can take, and board and argument values
// whose message must point at the value that is wrong.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/board/JsonCursor.h"
#include "sim/image/ImageRun.h"
#include "sim/image/MiniImage.h"
#include "support/CommandRun.h"
#include "tools/command/Command.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

using ::fl::test::Outcome;
using ::fl::test::Firstlight;

struct Case {
  std::vector<std::string> args;
  int status;
  std::string message;  // a fragment of the error stream
};

class RefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("fl-refusal-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string &name) const { return (dir_ / name).string(); }
  std::string Write(const std::string &name, const std::string &content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return Path(name);
  }
  std::string WriteBytes(const std::string &name, const std::vector<uint8_t> &bytes) {
    return Write(name, std::string(bytes.begin(), bytes.end()));
  }
  // A file of Bytes that takes no disk (sparse), starting with Start.
  std::string Sparse(const std::string &name, uintmax_t bytes, const std::string &start = "") {
    const std::string path = Write(name, start);
    fs::resize_file(path, bytes);
    return path;
  }
  std::string Fifo(const std::string &name) {
    const std::string path = Path(name);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }
  // A PE32 image whose entry point is Code.
  std::string Image(const std::string &name, std::vector<uint8_t> code) {
    image_test::MiniImage mini;
    mini.code = std::move(code);
    return WriteBytes(name, mini.build());
  }
  std::string Inf(const std::string &name, const std::string &base_name, const std::string &version) {
    return Write(name, "[Defines]\n  INF_VERSION = 0x00010005\n  BASE_NAME = " + base_name +
                           "\n  FILE_GUID = 5B2E7A90-13C4-4D8F-9E61-A47C3B2D05F8\n  MODULE_TYPE = PEIM\n"
                           "  VERSION_STRING = " + version + "\n  ENTRY_POINT = DisplayModuleEntry\n\n[Depex]\n  TRUE\n");
  }

  static void Expect(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      std::string joined;
      for (const std::string &a : c.args) joined += CutToken(a) + " ";
      SCOPED_TRACE(joined);
      const Outcome o = Firstlight(c.args);
      EXPECT_EQ(o.status, c.status) << o.err;
      EXPECT_THAT(o.err, HasSubstr(c.message));
      EXPECT_LT(o.err.size(), 2000u) << "a long value is shown cut";
    }
  }

  fs::path dir_;
};

// Images, firmware files, an .inf and a depex: a device, a named pipe or a
// directory is refused by name at once, a file past its limit by name and
// limit, and what the firmware file cannot carry in its name and version
// sections is refused before anything is written.
TEST_F(RefusalTest, ImageFilesAreRegularFilesWithinTheirLimits) {
  const std::string image = Image("m.efi", {0x31, 0xC0, 0xC3});  // xor eax, eax; ret
  const std::string inf = Inf("m.inf", "FirstlightDisplay", "1.0");
  const std::string fifo = Fifo("p.efi");
  const std::string folder = Path("folder");
  fs::create_directories(folder);
  const std::string big_image = Sparse("big.efi", (64u << 20) + 1, "MZ");
  const std::string big_inf = Sparse("big.inf", (1u << 20) + 1, "[Defines]\n");
  const std::string big_depex = Sparse("big.depex", (64u << 10) + 1);
  const std::string big_ffs = Sparse("big.ffs", 0x1000000);
  const std::string nul_name = Inf("nul.inf", std::string("Fi\0rst", 6), "1.0");
  const std::string long_version = Inf("v.inf", "FirstlightDisplay", std::string(1000, '7'));
  const std::string control_version = Inf("c.inf", "FirstlightDisplay", "1.0\x1b[2J");
  const std::string out = Path("out.ffs");
  Expect({
      {{"run", "--image", "/dev/zero"}, kExitInputError, "/dev/zero: a character device, not a file"},
      {{"run", "--image", folder}, kExitInputError, folder + ": a directory, not a file"},
      {{"run", "--image", fifo}, kExitInputError, fifo + ": a named pipe (FIFO), not a file"},
      {{"run", "--image", big_image}, kExitInputError, "big.efi: longer than 67108864 bytes, the most a PE32 image"},
      {{"image", "ffs", "/dev/zero", "-o", out}, kExitInputError, "/dev/zero: a character device, not a file"},
      {{"image", "ffs", image, "--inf", "/dev/zero", "-o", out}, kExitInputError, "/dev/zero: a character device"},
      {{"image", "ffs", image, "--inf", inf, "--depex", "/dev/zero", "-o", out}, kExitInputError,
       "/dev/zero: a character device, not a file"},
      {{"image", "ffs", image, "--inf", folder, "-o", out}, kExitInputError, folder + ": a directory, not a file"},
      {{"image", "ffs", image, "--inf", big_inf, "-o", out}, kExitInputError,
       "big.inf: longer than 1048576 bytes, the most a module's .inf may hold"},
      {{"image", "ffs", image, "--inf", inf, "--depex", big_depex, "-o", out}, kExitInputError,
       "big.depex: longer than 65536 bytes, the most a dependency expression may hold"},
      {{"image", "ffs", image, "--inf", nul_name, "-o", out}, kExitInputError,
       "nul.inf: BASE_NAME holds a NUL byte at character 3"},
      {{"image", "ffs", image, "--inf", long_version, "-o", out}, kExitInputError,
       "v.inf: VERSION_STRING is 1000 characters; at most 128 are packed"},
      {{"image", "ffs", image, "--inf", control_version, "-o", out}, kExitInputError,
       "c.inf: VERSION_STRING holds the control byte 0x1B at character 4"},
      {{"image", "fv", "/dev/zero", "-o", Path("out.fv")}, kExitInputError, "/dev/zero: a character device"},
      {{"image", "fv", fifo, "-o", Path("out.fv")}, kExitInputError, "a named pipe (FIFO), not a file"},
      {{"image", "fv", big_ffs, "-o", Path("out.fv")}, kExitInputError,
       "big.ffs: longer than 16777215 bytes, the most a firmware file may hold"},
  });
  EXPECT_FALSE(fs::exists(out)) << "nothing is written for a refused input";
}

// An empty name for an output is a usage error, not a run that writes
// nothing; a trace that grows past its limit stops at a whole line and
// ends with a line saying so, and the run says it too.
TEST_F(RefusalTest, OutputsNameSomethingAndTheTraceStopsAtItsLimit) {
  Expect({
      {{"run", "--trace", ""}, kExitUsage, "--trace: the file name is empty"},
      {{"run", "--png", ""}, kExitUsage, "--png: the folder name is empty"},
      {{"run", "--trace-limit", "lots"}, kExitUsage, "--trace-limit"},
  });

  const std::string trace = Path("t.txt");
  const Outcome o = Firstlight({"run", "--trace", trace, "--trace-limit", "10kb"});
  EXPECT_EQ(o.status, kExitOk) << o.err;
  EXPECT_THAT(o.err, HasSubstr(trace + ": the trace was cut at its limit of 10000 bytes (--trace-limit); "));
  std::ifstream file(trace);
  std::vector<std::string> lines;
  size_t bytes = 0;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
    bytes += line.size() + 1;
  }
  ASSERT_GT(lines.size(), 2u);
  EXPECT_THAT(lines.back(), HasSubstr("# trace cut: it reached its limit of 10000 bytes (--trace-limit); "));
  EXPECT_LE(bytes - lines.back().size() - 1, 10000u);
  EXPECT_EQ(std::count(lines[lines.size() - 2].begin(), lines[lines.size() - 2].end(), ' '), 4)
      << "the last access line is whole: " << lines[lines.size() - 2];

  // Without a limit the whole trace is written.
  const Outcome whole = Firstlight({"run", "--trace", trace, "--trace-limit", "0"});
  EXPECT_EQ(whole.status, kExitOk);
  EXPECT_THAT(whole.err, ::testing::Not(HasSubstr("cut")));
  EXPECT_GT(fs::file_size(trace), 1u << 20);
}

// An image whose entry point returns without installing the display
// service never gets DisplayInit called: the report says so instead of a
// status, and the exit status is not 0.
TEST_F(RefusalTest, AnImageThatInstallsNoServiceIsNotReportedAsInitialised) {
  if (!ImageModeBuilt()) GTEST_SKIP() << "this build has no image mode (FL_IMAGE_MODE=OFF or no libunicorn-dev)";
  const std::string success = Image("ok.efi", {0x31, 0xC0, 0xC3});                               // return 0
  const std::string unsupported = Image("no.efi", {0xB8, 0x03, 0x00, 0x00, 0x80, 0xC3});  // return EFI_UNSUPPORTED
  Expect({
      {{"run", "--image", success}, kExitHang,
       "DisplayInit was not called: the display service was not installed (the entry point returned EFI_SUCCESS)"},
      {{"run", "--image", unsupported}, kExitHang,
       "DisplayInit was not called: the display service was not installed (the entry point returned "
       "EFI_UNSUPPORTED)"},
  });
  const Outcome text = Firstlight({"run", "--image", success});
  EXPECT_THAT(text.out, HasSubstr("init        not called: the display service was not installed"));
  EXPECT_THAT(text.out, HasSubstr("no mode published (DisplayGetMode: not called)"));
  EXPECT_THAT(text.out, ::testing::Not(HasSubstr("init        EFI_SUCCESS")));

  const Outcome o = Firstlight({"run", "--json", "--image", unsupported});
  EXPECT_EQ(o.status, kExitHang);
  const nlohmann::json report = nlohmann::json::parse(o.out);
  EXPECT_EQ(report["entry_status"], "EFI_UNSUPPORTED");
  EXPECT_TRUE(report["init_status"].is_null());
  EXPECT_TRUE(report["get_mode_status"].is_null());
  EXPECT_EQ(report["init_not_called"], "the display service was not installed (the entry point returned EFI_UNSUPPORTED)");
}

// A named pipe or a device is refused by name when it is given, and
// counted unusable with its reason inside a folder (never waited on, never
// skipped without a word); a sweep that boots nothing exits 1; a board or
// kind no connector can take is refused before any boot.
TEST_F(RefusalTest, SweepsRefuseWhatTheyCannotBoot) {
  const std::string fifo = Fifo("p.bin");
  const std::string empty = Path("empty");
  fs::create_directories(empty);
  const std::string fifos = Path("fifos");
  fs::create_directories(fifos);
  ASSERT_EQ(::mkfifo((fifos + "/a.bin").c_str(), 0600), 0);
  const std::string loop = Path("loop");
  fs::create_symlink(loop, loop);
  const std::string dangling = Path("gone.bin");
  fs::create_symlink(Path("nowhere"), dangling);
  const std::string edid = std::string(FL_SOURCE_DIR) + "/boards/edid/hdmi-monitor-1080p.txt";
  const std::string tablet = std::string(FL_SOURCE_DIR) + "/boards/tablet-dsi.json";
  Expect({
      {{"sweep", "-j", "1", fifo}, kExitInputError, fifo + ": a named pipe (FIFO), not a file"},
      {{"sweep", "-j", "1", "/dev/zero"}, kExitInputError, "/dev/zero: a character device, not a file"},
      {{"sweep", "-j", "1", dangling}, kExitInputError, dangling + ": a symbolic link to nothing"},
      {{"sweep", "-j", "1", loop}, kExitInputError, loop + ": cannot be read (Too many levels of symbolic links)"},
      {{"sweep", "-j", "1", empty}, kExitInputError, "nothing was swept: no EDID file (.txt, .bin, .edid, .raw, .hex, "
                                                     "or no extension) in " + empty},
      {{"sweep", "-j", "1", fifos}, kExitInputError,
       "nothing was swept: none of the 1 files is an EDID that could be attached (all unusable)"},
      {{"sweep", "-j", "1", "--kind", "dp", edid}, kExitInputError,
       "built-in: board default has no connector on port 2 that carries dp, so no monitor of the sweep could light "
       "(the table's connectors: hdmi on port 2 (carries hdmi, dvi)); port 2 takes --kind hdmi or dvi"},
      {{"sweep", "-j", "1", "--board", tablet, edid}, kExitInputError,
       tablet + ": board tablet-dsi has no connector on port 1 that carries hdmi"},
  });
  // Inside a folder a named pipe, a device and a dangling link are each
  // one unusable file, beside the EDID that lights.
  const std::string mixed = Path("mixed");
  fs::create_directories(mixed);
  fs::copy_file(edid, mixed + "/monitor.txt");
  ASSERT_EQ(::mkfifo((mixed + "/pipe.bin").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", mixed + "/zero.bin");
  fs::create_symlink(mixed + "/nowhere", mixed + "/gone.bin");
  const Outcome o = Firstlight({"sweep", "-j", "1", mixed});
  EXPECT_EQ(o.status, kExitOk) << o.err;
  EXPECT_THAT(o.out, HasSubstr("swept       4 files"));
  EXPECT_THAT(o.out, HasSubstr("lit         1 "));
  EXPECT_THAT(o.out, HasSubstr("refused     0, 3 unusable"));
  EXPECT_THAT(o.out, HasSubstr("pipe.bin: a named pipe (FIFO), not a file"));
  EXPECT_THAT(o.out, HasSubstr("zero.bin: a character device, not a file"));
  EXPECT_THAT(o.out, HasSubstr("gone.bin: a symbolic link to nothing"));
}

// The tablet board with its DSI panel's entry changed by Change.
template <typename Change>
nlohmann::json TabletWithPanel(Change change) {
  std::ifstream file(std::string(FL_SOURCE_DIR) + "/boards/tablet-dsi.json");
  nlohmann::json board = nlohmann::json::parse(file);
  change(board["sinks"][0]);
  return board;
}

// Each message names the value that is wrong, in the words the value
// takes, and says all of it; text from outside is shown escaped.
TEST_F(RefusalTest, MessagesPointAtWhatIsWrong) {
  const std::string upper_kind = Write("kind.json", TabletWithPanel([](nlohmann::json &s) { s["kind"] = "DSI"; }).dump());
  const std::string blank_kind = Write("blank.json", TabletWithPanel([](nlohmann::json &s) { s["kind"] = "dsi "; }).dump());
  const std::string bpp32 = Write("bpp.json", TabletWithPanel([](nlohmann::json &s) { s["panel"]["bits_per_pixel"] = 32; }).dump());
  const std::string bpp0 = Write("bpp0.json", TabletWithPanel([](nlohmann::json &s) { s["panel"]["bits_per_pixel"] = 0; }).dump());
  const std::string controller = Write("bl.json", R"({"table": {"version": 191},
      "sinks": [{"port": 1, "kind": "edp", "panel": {"backlight_controller": 1}}]})");
  Expect({
      {{"run", upper_kind}, kExitInputError,
       "/sinks/0/kind: expected one of hdmi, dvi, dp, edp, or dsi; got \"DSI\" (names are written exactly: \"dsi\")"},
      {{"run", blank_kind}, kExitInputError, "/sinks/0/kind: expected one of hdmi, dvi, dp, edp, or dsi; got \"dsi \" (names"},
      {{"run", bpp32}, kExitInputError, "/sinks/0/panel/bits_per_pixel: expected 16, 18 or 24; got 32"},
      {{"run", bpp0}, kExitInputError, "/sinks/0/panel/bits_per_pixel: expected 16, 18 or 24; got 0"},
      {{"run", controller}, kExitInputError,
       "/sinks/0/panel/backlight_controller: backlight_controller selects a controller of the panel's backlight "
       "source, so it needs \"backlight\" beside it (display-pwm, low-power-pwm or pmic)"},
      {{"bogus"}, kExitUsage,
       "unknown command 'bogus' (commands: run, image ffs, image fv, image insert, sweep, sweep merge, table build, table dump, boards; see"},
  });
  // A value with control bytes is shown escaped on one line: it cannot
  // move the cursor or forge a second error line.
  const Outcome o = Firstlight({"run", "--sink", "2:hdmi:/tmp/\x1b[31mred\nfirstlight: fake"});
  EXPECT_EQ(o.status, kExitInputError);
  EXPECT_THAT(o.err, HasSubstr("--sink 2:hdmi:/tmp/\\x1B[31mred\\x0Afirstlight: fake: "));
  EXPECT_EQ(o.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

// A board whose DSI panel sequence asks for a wait of Microseconds in its
// initialisation sequence.
nlohmann::json DsiBoardWithWait(uint64_t microseconds) {
  std::ifstream file(std::string(FL_SOURCE_DIR) + "/boards/tablet-dsi.json");
  nlohmann::json board = nlohmann::json::parse(file);
  for (auto &sequence : board["table"]["panel_sequences"]["panels"][0]["sequences"]) {
    if (sequence["id"] != 2) continue;
    for (auto &element : sequence["elements"]) {
      if (element["type"] == "wait") element["microseconds"] = microseconds;
    }
  }
  return board;
}

// A table wait of an hour (or of 2^32 - 1 us) stops the boot at its budget
// in the stall the table asked for: the report says which sequence asked
// for how long, not the register read most before it, and keeps what the
// panel showed when the boot stopped; `table dump` flags the wait.
TEST_F(RefusalTest, ALongTableWaitIsReportedAsTheTablesWait) {
  const struct {
    uint64_t microseconds;
    const char *seconds;
  } waits[] = {{3600000000u, "3600"}, {0xFFFFFFFFu, "4294.967295"}};
  for (const auto &w : waits) {
    SCOPED_TRACE(w.seconds);
    const std::string board = Write("long-wait.json", DsiBoardWithWait(w.microseconds).dump());
    const std::string sentence = std::string("the table's panel sequence 2 (initialisation) asks for a wait of ") +
                                 w.seconds + " s (offset ";
    Expect({{{"run", board}, kExitHang, "firstlight: the boot hung: " + sentence}});
    const Outcome o = Firstlight({"run", "--json", board});
    const nlohmann::json report = nlohmann::json::parse(o.out);
    EXPECT_THAT(report["hang"].get<std::string>(), HasSubstr(sentence));
    EXPECT_THAT(report["hang"].get<std::string>(), HasSubstr("the virtual-time budget of 60 s passed in that wait"));
    EXPECT_THAT(report["hang"].get<std::string>(), ::testing::Not(HasSubstr("polling")));
    ASSERT_EQ(report["sinks"].size(), 1u);
    EXPECT_EQ(report["sinks"][0]["verdict"], "no signal: display_on never received")
        << "the panel's verdict is kept in the report of a boot its budget stopped";

    const std::string table = Path("long-wait.bin");
    ASSERT_EQ(Firstlight({"table", "build", board, "-o", table}).status, kExitOk);
    const Outcome dump = Firstlight({"table", "dump", table});
    EXPECT_THAT(dump.out, HasSubstr(std::string("sequence 2 (initialisation) of panel index 0 waits ") + w.seconds +
                                    " s (" + std::to_string(w.microseconds) + " us), longer than a second"));
  }
  // The board's own waits (at most 120 ms) are not flagged.
  const std::string table = Path("tablet.bin");
  ASSERT_EQ(Firstlight({"table", "build", std::string(FL_SOURCE_DIR) + "/boards/tablet-dsi.json", "-o", table}).status,
            kExitOk);
  EXPECT_THAT(Firstlight({"table", "dump", table}).out, ::testing::Not(HasSubstr("longer than a second")));
}

}  // namespace
}  // namespace fl::sim
