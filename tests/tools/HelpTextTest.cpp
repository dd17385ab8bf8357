// The command's help says what the command does: every subcommand gives
// its own exit statuses, `run --help` names every display kind `--sink`
// takes, and the image packers say what they print and refuse.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/CommandRun.h"
#include "tools/command/Command.h"

using namespace fl::command;

namespace fl::sim {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using ::fl::test::Outcome;
using ::fl::test::Firstlight;

TEST(HelpText, EverySubcommandGivesItsOwnExitStatuses) {
  const std::vector<std::vector<std::string>> commands = {
      {"run"}, {"sweep"}, {"table", "build"}, {"table", "dump"}, {"boards"}, {"image", "ffs"}, {"image", "fv"},
      {"image", "insert"}};
  for (std::vector<std::string> command : commands) {
    SCOPED_TRACE(command.front() + (command.size() > 1 ? " " + command.back() : ""));
    command.push_back("--help");
    const Outcome o = Firstlight(command);
    EXPECT_EQ(o.status, kExitOk) << o.err;
    EXPECT_THAT(o.out, HasSubstr("Exit status: 0 "));
    EXPECT_THAT(o.out, HasSubstr("2 a usage error"));
  }
  // Only run can end with a boot that did not get through.
  EXPECT_THAT(Firstlight({"run", "--help"}).out, HasSubstr("3 a boot that hung"));
  EXPECT_THAT(Firstlight({"table", "dump", "--help"}).out, ::testing::Not(HasSubstr("3 a boot")));
}

// Each kind the help names is one --sink takes, and each one it takes is
// named.
TEST(HelpText, RunHelpNamesEverySinkKindTheCommandTakes) {
  const std::string help = Firstlight({"run", "--help"}).out;
  EXPECT_THAT(help, HasSubstr("KIND hdmi, dvi, dp or edp"));
  const std::string edid = (fs::path(FL_SOURCE_DIR) / "boards/edid/hdmi-monitor-1080p.txt").string();
  for (const char *kind : {"hdmi", "dvi", "dp"}) {
    const Outcome o = Firstlight({"run", "--json", "--sink", std::string("2:") + kind + ":" + edid});
    EXPECT_EQ(o.status, kExitOk) << kind << ": " << o.err;
  }
  const std::string laptop = (fs::path(FL_SOURCE_DIR) / "boards/laptop-edp-dp.json").string();
  const Outcome panel = Firstlight({"run", "--json", laptop, "--sink", "1:edp"});
  EXPECT_EQ(panel.status, kExitOk) << panel.err;
  const Outcome vga = Firstlight({"run", "--sink", "2:vga:" + edid});
  EXPECT_NE(vga.status, kExitOk);
}

TEST(HelpText, ImagePackersSayWhatTheyPrintAndRefuse) {
  EXPECT_THAT(Firstlight({"image", "ffs", "--help"}).out, HasSubstr("section alignment"));
  const fs::path dir = fs::temp_directory_path() / ("fl-help-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream(dir / "notes.txt") << "not a firmware file\n";
    std::ofstream tiny(dir / "tiny.bin", std::ios::binary);
    tiny << "abc";
  }
  for (const char *name : {"notes.txt", "tiny.bin"}) {
    SCOPED_TRACE(name);
    const Outcome o = Firstlight({"image", "fv", (dir / name).string(), "-o", (dir / "out.fv").string()});
    EXPECT_EQ(o.status, kExitInputError);
    // What the file is not comes before any of its sizes.
    EXPECT_THAT(o.err, StartsWith("firstlight: " + (dir / name).string() + ": not a firmware file"));
    EXPECT_FALSE(fs::exists(dir / "out.fv"));
  }
  const std::string image = FL_FIRMWARE_IMAGE;
  if (!image.empty() && fs::exists(image)) {
    const Outcome ffs = Firstlight({"image", "ffs", image, "-o", (dir / "m.ffs").string()});
    EXPECT_EQ(ffs.status, kExitOk) << ffs.err;
    EXPECT_THAT(ffs.out, HasSubstr("data aligned to 128 bytes in a volume: the image's section alignment"));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fl::sim
