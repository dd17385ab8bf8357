// The module packed as integrators take it: `image ffs` and `image fv` on the
// built image, read back by a third-party parser (UEFIExtract and UEFIFind of
// Debian's uefitool-cli): the volume parses without findings, the module is
// found by its GUID with its four sections, the PE32 section holds the image
// and the dependency section the .depex, which requires the memory-discovered
// PPI alone, as the .inf's [Depex] says. The packer's own checks
// refuse a damaged file and a .depex that disagrees with the .inf. The video
// table packs as a freeform file with one raw section, and goes into one
// volume with the platform module and the driver.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/command/Command.h"
#include "sim/image/pack/Guid.h"
#include "sim/image/pack/ModuleInf.h"
#include "support/ShellRun.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char *kModuleGuid = "27CAB5AC-4F30-4315-8E3A-2C645184D4A1";

using fl::test::OnPath;
using fl::test::Shell;
std::vector<uint8_t> Bytes(const fs::path &path) { return fl::test::FileBytes(path); }

class ImagePack : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = FL_FIRMWARE_IMAGE;
    if (image_.empty() || !fs::exists(image_))
      GTEST_SKIP() << "no firmware image in this build (it is built by the default preset, FL_BUILD_FIRMWARE=ON)";
    dir_ = fs::temp_directory_path() / ("fl-image-pack-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  int Firstlight(std::vector<std::string> args, std::string *err = nullptr) {
    args.insert(args.begin(), "firstlight");
    std::ostringstream out, errors;
    const int status = RunFirstlight(args, out, errors);
    if (err != nullptr) *err = errors.str();
    return status;
  }
  fs::path Module(const char *extension) const { return fs::path(image_).replace_extension(extension); }
  std::string image_;
  fs::path dir_;
};

TEST_F(ImagePack, ThirdPartyParserFindsTheModuleWithItsFourSections) {
  if (!OnPath("UEFIExtract") || !OnPath("UEFIFind"))
    GTEST_SKIP() << "uefitool-cli (UEFIExtract, UEFIFind) is not installed; bash scripts/deps.sh installs it";
  const std::string ffs = (dir_ / "module.ffs").string(), fv = (dir_ / "module.fv").string();
  std::string err;
  ASSERT_EQ(Firstlight({"image", "ffs", image_, "-o", ffs}, &err), kExitOk) << err;
  ASSERT_EQ(Firstlight({"image", "fv", ffs, "-o", fv}, &err), kExitOk) << err;

  int status = 0;
  const std::string messages = Shell("cd " + dir_.string() + " && UEFIExtract module.fv report", &status);
  ASSERT_EQ(status, 0) << messages;
  // A volume of one module has no volume top file, the one thing the
  // parser says of it; anything else (checksums, sizes, alignment) is a fault.
  std::istringstream lines(messages);
  for (std::string line; std::getline(lines, line);)
    if (line.find("Volume Top File") == std::string::npos) ADD_FAILURE() << "parser: " << line;
  std::ifstream report_file(dir_ / "module.fv.report.txt");
  const std::string report((std::istreambuf_iterator<char>(report_file)), std::istreambuf_iterator<char>());
  EXPECT_THAT(report, HasSubstr("FFSv2"));
  EXPECT_THAT(report, ::testing::ContainsRegex(std::string("PEI module .*") + kModuleGuid + " \\| FirstlightDisplay"));
  for (const char *section : {"PEI dependency", "PE32 image", "UI", "Version"})
    EXPECT_THAT(report, ::testing::ContainsRegex(std::string("Section +\\| ") + section + " ")) << section;

  // UEFIFind finds the file by its GUID's bytes.
  const GuidBytes guid = *ParseGuid(kModuleGuid);
  std::string pattern;
  for (uint8_t b : guid) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", b);
    pattern += hex;
  }
  EXPECT_THAT(Shell("UEFIFind " + fv + " all list " + pattern, &status), HasSubstr(kModuleGuid));

  // The section bodies: the image as built, and the dependency expression
  // the .depex holds, which the .inf's [Depex] compiles to.
  auto body = [&](const char *type) {
    const fs::path out = dir_ / (std::string("body-") + type);
    Shell("UEFIExtract " + fv + " " + kModuleGuid + " -o " + out.string() + " -m body -t " + type, &status);
    return Bytes(out / "body.bin");
  };
  EXPECT_EQ(body("10"), Bytes(image_));
  const std::vector<uint8_t> depex = body("1B");
  EXPECT_EQ(depex, Bytes(Module(".depex")));
  // Permanent memory only: the module does not wait for the stall PPI.
  EXPECT_EQ(DescribeDepex(depex), std::string("PUSH ") + kMemoryDiscoveredPpiGuidText + " END");
  const ModuleInf inf = ReadModuleInf(Module(".inf").string());
  ASSERT_TRUE(inf.depex.has_value());
  EXPECT_EQ(CompileDepex(*inf.depex), depex);
}

TEST_F(ImagePack, PackerRefusesADamagedFileAndADisagreeingDepex) {
  const std::string ffs = (dir_ / "module.ffs").string();
  std::string err;
  ASSERT_EQ(Firstlight({"image", "ffs", image_, "-o", ffs}, &err), kExitOk) << err;
  std::vector<uint8_t> bytes = Bytes(ffs);
  bytes[100] ^= 0x01;  // inside the PE32 section: the data checksum no longer holds
  const std::string damaged = (dir_ / "damaged.ffs").string();
  std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  EXPECT_EQ(Firstlight({"image", "fv", damaged, "-o", (dir_ / "x.fv").string()}, &err), kExitInputError);
  EXPECT_THAT(err, HasSubstr("damaged.ffs: the file checksum is wrong"));

  // A .depex that waits for the stall PPI too (what the module once asked for).
  const std::vector<uint8_t> stall_only = CompileDepex("gEfiPeiStallPpiGuid AND gEfiPeiMemoryDiscoveredPpiGuid");
  const std::string depex = (dir_ / "old.depex").string();
  std::ofstream(depex, std::ios::binary).write(reinterpret_cast<const char *>(stall_only.data()), stall_only.size());
  EXPECT_EQ(Firstlight({"image", "ffs", image_, "-o", ffs, "--depex", depex}, &err), kExitInputError);
  EXPECT_THAT(err, HasSubstr("does not say what"));
  EXPECT_THAT(err, HasSubstr("[Depex] says (PUSH F894643D-C449-42D1-8EA8-85BDD8C65BDE END)"));
}

// The three files a platform puts into its flash: the driver, the platform
// module and the table, read back by the third-party parser.
TEST_F(ImagePack, TableAndPlatformModuleShareAVolumeWithTheDriver) {
  if (!OnPath("UEFIExtract")) GTEST_SKIP() << "uefitool-cli (UEFIExtract) is not installed; bash scripts/deps.sh installs it";
  const std::string platform = FL_PLATFORM_IMAGE;
  ASSERT_TRUE(fs::exists(platform)) << platform;
  const std::string table = (dir_ / "table.bin").string(), table_ffs = (dir_ / "table.ffs").string(),
                    platform_ffs = (dir_ / "platform.ffs").string(), driver_ffs = (dir_ / "driver.ffs").string(),
                    fv = (dir_ / "three.fv").string();
  std::string err;
  ASSERT_EQ(Firstlight({"table", "build", std::string(FL_SOURCE_DIR) + "/boards/laptop-edp-hdmi.json", "-o", table}, &err),
            kExitOk) << err;
  ASSERT_EQ(Firstlight({"image", "ffs", "--raw", table, "-o", table_ffs}, &err), kExitOk) << err;
  ASSERT_EQ(Firstlight({"image", "ffs", platform, "-o", platform_ffs}, &err), kExitOk) << err;
  ASSERT_EQ(Firstlight({"image", "ffs", image_, "-o", driver_ffs}, &err), kExitOk) << err;
  ASSERT_EQ(Firstlight({"image", "fv", driver_ffs, platform_ffs, table_ffs, "-o", fv}, &err), kExitOk) << err;

  int status = 0;
  const std::string messages = Shell("cd " + dir_.string() + " && UEFIExtract three.fv report", &status);
  ASSERT_EQ(status, 0) << messages;
  std::istringstream lines(messages);
  for (std::string line; std::getline(lines, line);)
    if (line.find("Volume Top File") == std::string::npos) ADD_FAILURE() << "parser: " << line;
  std::ifstream report_file(dir_ / "three.fv.report.txt");
  const std::string report((std::istreambuf_iterator<char>(report_file)), std::istreambuf_iterator<char>());
  EXPECT_THAT(report, ::testing::ContainsRegex(std::string("Freeform .*") + kVideoTableFileGuidText));
  EXPECT_THAT(report, ::testing::ContainsRegex("PEI module .*7ED5DD2D-C16A-415D-A65D-7E5500498A25 \\| FirstlightPlatform"));
  EXPECT_THAT(report, ::testing::ContainsRegex(std::string("PEI module .*") + kModuleGuid + " \\| FirstlightDisplay"));

  auto body = [&](const char *file, const char *type) {
    const fs::path out = dir_ / (std::string("body-") + file + type);
    Shell("UEFIExtract " + fv + " " + file + " -o " + out.string() + " -m body -t " + type, &status);
    return Bytes(out / "body.bin");
  };
  // The raw section holds the table byte for byte; the platform module
  // waits for the display service and memory.
  EXPECT_EQ(body(kVideoTableFileGuidText, "19"), Bytes(table));
  EXPECT_EQ(body("7ED5DD2D-C16A-415D-A65D-7E5500498A25", "10"), Bytes(platform));
  EXPECT_EQ(DescribeDepex(body("7ED5DD2D-C16A-415D-A65D-7E5500498A25", "1B")),
            std::string("PUSH ") + kDisplayInitPpiGuidText + " PUSH " + kMemoryDiscoveredPpiGuidText + " AND END");
}

TEST_F(ImagePack, RawFileTakesOnlyAVideoTable) {
  const std::string table = (dir_ / "table.bin").string(), out = (dir_ / "out.ffs").string();
  std::string err;
  ASSERT_EQ(Firstlight({"table", "build", std::string(FL_SOURCE_DIR) + "/boards/laptop-edp-hdmi.json", "-o", table}, &err),
            kExitOk) << err;
  const std::vector<uint8_t> good = Bytes(table);
  auto write = [&](const char *name, std::vector<uint8_t> bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return path;
  };
  std::vector<uint8_t> wrong_signature = good;
  wrong_signature[0] ^= 0x01;
  std::vector<uint8_t> cut = good;
  cut.resize(good.size() - 1);  // the size field now says more than the file has
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *message;
  } cases[] = {
      {{"--raw", write("short.bin", std::vector<uint8_t>(good.begin(), good.begin() + 20))}, kExitInputError,
       "20 bytes, shorter than a video table's 70-byte header"},
      {{"--raw", write("signature.bin", wrong_signature)}, kExitInputError, "not a video table: its first four bytes sum to"},
      {{"--raw", write("cut.bin", cut)}, kExitInputError, "the table's size field says"},
      {{"--raw", table, "--guid", "9E969F6C-95B1"}, kExitInputError, "--guid 9E969F6C-95B1: not a GUID"},
      {{"--raw", (dir_ / "missing.bin").string()}, kExitInputError, "missing.bin: cannot open"},
      {{}, kExitUsage, "needs a module's image (.efi) or --raw TABLE"},
      {{image_, "--raw", table}, kExitUsage, "excludes"},
      {{"--raw", table, "--inf", "x.inf"}, kExitUsage, "excludes"},
      {{image_, "--guid", kVideoTableFileGuidText}, kExitUsage, "requires --raw"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args{"image", "ffs", "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Firstlight(args, &err), c.status) << ::testing::PrintToString(c.args);
    EXPECT_THAT(err, HasSubstr(c.message)) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace fl::sim
