// The platform module on the PEI core model: booted after the driver's image,
// it finds the board's table in the board's firmware volume, calls
// DisplayInit and builds the graphics HOBs, whose frame buffer is the one
// DisplayGetMode gives (through the command, as a user runs it); when the
// table is not there, is cut short or the controller is not supported, it
// says which step failed and builds no HOB. The PEI core model's own walk
// of firmware volumes and its HOB list are tested on damaged input.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sim/board/Board.h"
#include "sim/boot/Boot.h"
#include "sim/image/ImageRun.h"
#include "sim/image/PeImage.h"
#include "sim/image/pack/FirmwareFile.h"
#include "sim/machine/Machine.h"
#include "tools/command/Command.h"
#include "tools/report/RunReport.h"
#if FL_IMAGE_MODE
#include "sim/image/cpu/GuestHobs.h"
#include "sim/image/cpu/GuestVolumes.h"
#endif

namespace fl::sim {
namespace {

namespace fs = std::filesystem;
using command::kExitOk;
using command::RunFirstlight;
using json = nlohmann::ordered_json;
using ::testing::HasSubstr;

constexpr EFI_STATUS kNotStarted = EFI_ENCODE_ERROR(19);
constexpr EFI_STATUS kVolumeCorrupted = EFI_ENCODE_ERROR(10);

class ImagePlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ImageModeBuilt()) GTEST_SKIP() << "this build has no image mode (FL_IMAGE_MODE=OFF or no libunicorn-dev)";
    driver_path_ = FL_FIRMWARE_IMAGE;
    platform_path_ = FL_PLATFORM_IMAGE;
    if (driver_path_.empty() || !fs::exists(driver_path_) || !fs::exists(platform_path_))
      GTEST_SKIP() << "no firmware images in this build (they are built by the default preset, FL_BUILD_FIRMWARE=ON)";
    driver_ = ReadPeImageFile(driver_path_);
    platform_ = ReadPeImageFile(platform_path_);
  }
  BootResult Boot(const Board &board, const ImageBootSetup &setup) {
    auto machine = MakeBoardMachine(board);
    return RunBoot(*machine, board.table, setup);
  }
  ImageBootSetup Both() const {
    ImageBootSetup setup;
    setup.images = {&driver_, &platform_};
    return setup;
  }
  std::string driver_path_, platform_path_;
  PeImage driver_, platform_;
};

TEST_F(ImagePlatform, LaptopLightsBothDisplaysAndHandsTheFrameBufferOn) {
  const std::string board = std::string(FL_SOURCE_DIR) + "/boards/laptop-edp-hdmi.json";
  std::ostringstream out, err;
  ASSERT_EQ(RunFirstlight({"firstlight", "run", "--json", "--image", driver_path_, "--image", platform_path_, board}, out, err),
            kExitOk)
      << err.str();
  const json report = json::parse(out.str());
  EXPECT_EQ(report["init_status"], "EFI_SUCCESS");
  const json &platform = report["platform"];
  for (const char *step : {"entry_status", "service_status", "table_status", "init_status", "get_mode_status", "hob_status"})
    EXPECT_EQ(platform[step], "EFI_SUCCESS") << step;
  // Both displays show the picture.
  ASSERT_EQ(report["outputs"].size(), 2u);
  for (const json &output : report["outputs"])
    EXPECT_THAT(output["verdict"].get<std::string>(), ::testing::StartsWith("shows image")) << output.dump();

  // The two graphics HOBs, the first one's frame buffer DisplayGetMode's.
  const json &hobs = report["hobs"];
  ASSERT_EQ(hobs.size(), 2u) << hobs.dump(1);
  EXPECT_EQ(hobs[0]["type_code"], 4);
  EXPECT_EQ(hobs[0]["guid"], "39F62CCE-6825-4669-BB56-541ABA753A07");
  const json &g = hobs[0]["graphics"];
  const json &mode = report["mode"];
  EXPECT_EQ(g["frame_buffer_base"], mode["frame_buffer_base"]);
  EXPECT_EQ(g["frame_buffer_size"], mode["frame_buffer_size"]);
  EXPECT_EQ(g["width"], mode["width"]);
  EXPECT_EQ(g["height"], mode["height"]);
  EXPECT_EQ(g["pixels_per_scan_line"], mode["pixels_per_scan_line"]);
  EXPECT_EQ(g["pixel_format"], "BGR reserved 8 bits");
  EXPECT_EQ(g["same_as_mode"], true);
  EXPECT_EQ(hobs[1]["guid"], "E5CB2AC9-D35D-4430-936E-1DE332478DE7");
  EXPECT_EQ(hobs[1]["device"]["vendor_id"], "0x7A5C");
  EXPECT_EQ(hobs[1]["device"]["device_id"], "0x3C51");
  EXPECT_EQ(hobs[1]["device"]["revision_id"], "0x10");
  EXPECT_EQ(hobs[1]["device"]["bar_index"], 2);

  // The text report says the same.
  std::ostringstream text;
  ASSERT_EQ(RunFirstlight({"firstlight", "run", "--image", driver_path_, "--image", platform_path_, board}, text, err), kExitOk);
  EXPECT_THAT(text.str(), HasSubstr("hobs        GUID extension 39F62CCE-6825-4669-BB56-541ABA753A07 (graphics information)"));
  EXPECT_THAT(text.str(), HasSubstr("; the mode DisplayGetMode gives"));
  EXPECT_THAT(text.str(), HasSubstr("table EFI_SUCCESS (at 0xFFC"));
}

TEST_F(ImagePlatform, TheLibraryBootAndThePlatformModulesBootAgree) {
  const Board board = LoadBoardFile(std::string(FL_SOURCE_DIR) + "/boards/laptop-edp-hdmi.json");
  auto machine = MakeBoardMachine(board);
  const BootResult library = RunBoot(*machine, board.table);
  const BootResult image = Boot(board, Both());
  ASSERT_FALSE(image.fault) << *image.fault;
  EXPECT_EQ(image.init_status, library.init_status);
  EXPECT_EQ(image.mode.FrameBufferBase, library.mode.FrameBufferBase);
  EXPECT_EQ(image.mode.FrameBufferSize, library.mode.FrameBufferSize);
  EXPECT_EQ(image.info.HorizontalResolution, library.info.HorizontalResolution);
  EXPECT_EQ(image.accesses, library.accesses + 12);  // the platform module's three PCI reads
}

// Each way the platform module can stop, and the step it names.
TEST_F(ImagePlatform, EachFailureNamesItsStepAndBuildsNoHob) {
  const Board laptop = LoadBoardFile(std::string(FL_SOURCE_DIR) + "/boards/laptop-edp-hdmi.json");
  Board unsupported = laptop;
  unsupported.machine.device_id = 0x3C60;
  Board cut = laptop;  // the table's size field says more than the volume holds
  const size_t stated = cut.table[24] | cut.table[25] << 8;
  cut.table[24] = static_cast<uint8_t>(stated + 16);
  cut.table[25] = static_cast<uint8_t>((stated + 16) >> 8);
  ImageBootSetup other_name = Both();
  other_name.table_file = ParseGuid("11111111-2222-3333-4444-555555555555");
  ImageBootSetup no_volume = Both();
  no_volume.table_file.reset();
  ImageBootSetup no_driver;
  no_driver.images = {&platform_, &platform_};
  struct Case {
    const char *name;
    const Board &board;
    ImageBootSetup setup;
    EFI_STATUS entry, service, table, init;
  } cases[] = {
      {"the table is filed under another name", laptop, other_name, EFI_NOT_FOUND, EFI_SUCCESS, EFI_NOT_FOUND, kNotStarted},
      {"the board provides no volume", laptop, no_volume, EFI_NOT_FOUND, EFI_SUCCESS, EFI_NOT_FOUND, kNotStarted},
      {"the table is shorter than it says", cut, Both(), kVolumeCorrupted, EFI_SUCCESS, kVolumeCorrupted, kNotStarted},
      {"no supported controller", unsupported, Both(), EFI_UNSUPPORTED, EFI_SUCCESS, EFI_SUCCESS, EFI_UNSUPPORTED},
      {"no display module", laptop, no_driver, EFI_NOT_FOUND, EFI_NOT_FOUND, kNotStarted, kNotStarted},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const BootResult boot = Boot(c.board, c.setup);
    ASSERT_FALSE(boot.fault) << *boot.fault;
    ASSERT_TRUE(boot.platform);
    ASSERT_TRUE(boot.platform->result_found);
    EXPECT_EQ(StatusName(boot.platform->entry_status), StatusName(c.entry));
    EXPECT_EQ(StatusName(boot.platform->service_status), StatusName(c.service));
    EXPECT_EQ(StatusName(boot.platform->table_status), StatusName(c.table));
    EXPECT_EQ(StatusName(boot.platform->init_status), StatusName(c.init));
    EXPECT_EQ(StatusName(boot.init_status), StatusName(c.init));
    EXPECT_EQ(StatusName(boot.platform->hob_status), StatusName(kNotStarted));
    EXPECT_TRUE(boot.hobs.empty());
    EXPECT_FALSE(boot.mode_valid);
    // The report says DisplayInit was never called when the module stopped
    // before it, and names the step.
    const std::optional<std::string> not_called = command::InitNotCalled(boot);
    EXPECT_EQ(not_called.has_value(), c.init == kNotStarted);
    if (not_called && c.service == EFI_SUCCESS) {
      EXPECT_THAT(*not_called, HasSubstr("table " + StatusName(c.table)));
    }
  }
}

#if FL_IMAGE_MODE
// The PEI core model's walk of a volume: what a search finds in a sound
// volume, and that damage ends the walk inside the volume with a note.
TEST(PeiCoreVolumes, FindsFilesAndSectionsAndStopsAtDamage) {
  const Board board = DefaultBoard();
  auto machine = MakeBoardMachine(board);
  const GuidBytes first = *ParseGuid("9E969F6C-95B1-4BDD-AE4C-7D852F30B856");
  const GuidBytes second = *ParseGuid("11111111-2222-3333-4444-555555555555");
  const std::vector<uint8_t> a(100, 0x5A), b(3000, 0xC3);
  const std::vector<uint8_t> sound = BuildFirmwareVolume({BuildRawDataFile(a, first), BuildRawDataFile(b, second)}, {"a", "b"});
  constexpr uint32_t kBase = 0xFFC00000;
  EFI_GUID name_second;
  std::memcpy(&name_second, second.data(), 16);

  auto search = [&](const std::vector<uint8_t> &bytes, uint32_t *data) {
    GuestVolumes volumes(*machine);
    volumes.add(kBase, bytes.data(), static_cast<uint32_t>(bytes.size()));
    uint32_t volume = 0, file = 0;
    EXPECT_EQ(volumes.next_volume(0, &volume), EFI_SUCCESS);
    EXPECT_EQ(volumes.next_volume(1, &volume), EFI_NOT_FOUND);
    volume = kBase;
    const EFI_STATUS status = volumes.file_by_name(name_second, volume, &file);
    if (EFI_ERROR(status)) return status;
    return volumes.section_data(0x19, file, data);
  };

  uint32_t data = 0;
  ASSERT_EQ(search(sound, &data), EFI_SUCCESS);
  ASSERT_GT(data, kBase);
  EXPECT_EQ(std::vector<uint8_t>(sound.begin() + (data - kBase), sound.begin() + (data - kBase) + b.size()), b);
  {
    GuestVolumes volumes(*machine);
    volumes.add(kBase, sound.data(), static_cast<uint32_t>(sound.size()));
    uint32_t file = 0, section = 0;
    ASSERT_EQ(volumes.next_file(0x02, kBase, &file), EFI_SUCCESS);  // freeform: the first
    EXPECT_EQ(volumes.section_data(0x10, file, &section), EFI_NOT_FOUND);  // no PE32 section
    ASSERT_EQ(volumes.next_file(0x02, kBase, &file), EFI_SUCCESS);  // the second
    EXPECT_EQ(volumes.next_file(0x02, kBase, &file), EFI_NOT_FOUND);
    EXPECT_EQ(volumes.next_file(0x06, 0x1234, &file), EFI_INVALID_PARAMETER);  // no volume there
    EXPECT_EQ(volumes.section_data(0x19, kBase + 8, &section), EFI_INVALID_PARAMETER);  // no file there
  }

  // Damaged volumes, each a different way: nothing is found and nothing is
  // read outside the bytes (the sanitizer build would see it).
  const size_t second_file = 0x48 + ((24 + 4 + a.size() + 7) & ~size_t{7});
  struct Damage {
    const char *name;
    std::function<void(std::vector<uint8_t> &)> apply;
    EFI_STATUS status;
  } damages[] = {
      {"header checksum", [](std::vector<uint8_t> &v) { v[50] ^= 1; }, EFI_NOT_FOUND},
      {"length past the bytes", [](std::vector<uint8_t> &v) { v[34] = 0x10; }, EFI_NOT_FOUND},
      {"file size past the end",
       [&](std::vector<uint8_t> &v) {
         v[0x48 + 22] = 0x7F;  // the first file claims 8 MiB
       },
       EFI_NOT_FOUND},
      {"second file deleted", [&](std::vector<uint8_t> &v) { v[second_file + 23] = static_cast<uint8_t>(~0x17); },
       EFI_NOT_FOUND},
      {"section size past the file",
       [&](std::vector<uint8_t> &v) {
         v[second_file + 24 + 2] = 0x40;  // the raw section claims 4 MiB
       },
       EFI_NOT_FOUND},
  };
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.name);
    std::vector<uint8_t> bytes = sound;
    d.apply(bytes);
    EXPECT_EQ(search(bytes, &data), d.status);
  }
  EXPECT_FALSE(machine->notes().entries().empty());
}

TEST(PeiCoreHobs, CreateHobGrowsTheListUntilItIsFull) {
  std::vector<uint8_t> memory(256 + 64, 0xEE);
  GuestHobList list(0x150000, memory.data(), 256);
  uint32_t hob = 0;
  ASSERT_EQ(list.create(0x0004, 27, &hob), EFI_SUCCESS);  // rounded up to 32
  EXPECT_EQ(hob, 0x150000u + 56);
  uint16_t length;
  std::memcpy(&length, &memory[56 + 2], 2);
  EXPECT_EQ(length, 32);
  uint16_t end_type;
  std::memcpy(&end_type, &memory[56 + 32], 2);
  EXPECT_EQ(end_type, 0xFFFF);
  EXPECT_EQ(list.create(0x0004, 4, &hob), EFI_INVALID_PARAMETER);  // shorter than a header
  // 256 bytes: handoff 56, the HOB 32, room for 160 more and the end's 8.
  EXPECT_EQ(list.create(0x0004, 168, &hob), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(list.create(0x0004, 160, &hob), EFI_SUCCESS);
  EXPECT_EQ(list.create(0x0004, 8, &hob), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(memory[256], 0xEE);  // nothing written past the list
  const std::vector<BootHob> hobs = list.read();
  ASSERT_EQ(hobs.size(), 2u);
  EXPECT_EQ(hobs[0].length, 32);
  EXPECT_EQ(hobs[0].data.size(), 32u - 8 - 16);

  // A module that overwrote a length: the read stops inside the list.
  memory[56 + 2] = 0xF0;
  memory[56 + 3] = 0xFF;
  const std::vector<BootHob> damaged = list.read();
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_TRUE(damaged[0].damaged);
}
#endif

}  // namespace
}  // namespace fl::sim
