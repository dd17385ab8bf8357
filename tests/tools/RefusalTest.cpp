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
#include "tools/command/Command.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome Firstlight(std::vector<std::string> args) {
  args.insert(args.begin(), "firstlight");
  std::ostringstream out, err;
  Outcome o;
  o.status = RunFirstlight(args, out, err);
  o.out = out.str();
  o.err = err.str();
  return o;
}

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

}  // namespace
}  // namespace fl::sim
