// The image loader: each refusal with the message that says what is wrong,
// and relocations that make an image linked at 0 run where it is placed.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "MiniImage.h"
#include "sim/image/ImageRun.h"
#include "sim/image/PeImage.h"
#include "sim/boot/Boot.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"

namespace fl::sim::image_test {
namespace {

using ::testing::HasSubstr;

TEST(ImageLoader, RefusesWhatAPeiCoreCouldNotLoad) {
  struct Case {
    const char *name;
    std::vector<uint8_t> file;
    const char *message;
  };
  MiniImage x64;
  x64.machine = 0x8664;
  MiniImage gui;
  gui.subsystem = 2;
  std::vector<uint8_t> past_end = MiniImage{}.build();
  past_end.resize(0x500);  // .reloc's raw data is 0x200 bytes at 0x400
  std::vector<uint8_t> cut = MiniImage{}.build();
  cut.resize(0x150);  // the section table starts at 0x138
  const Case cases[] = {
      {"not i386", x64.build(), "mini.efi: machine is 0x8664 (x86-64); the loader takes IA32 images only"},
      {"not an EFI subsystem", gui.build(), "subsystem is 2 (Windows GUI), not an EFI subsystem"},
      {"section past the end", past_end,
       "section 1 (.reloc): its raw data (0x200 bytes at file offset 0x400) runs past the end of the file (1280 bytes)"},
      {"truncated header", cut, "truncated header: the section table (80 bytes at 0x138) runs past the end of the file (336 bytes)"},
      {"truncated DOS header", std::vector<uint8_t>(10, 'M'), "truncated header: the DOS header"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParsePeImage(c.file, "mini.efi");
      ADD_FAILURE() << "loaded";
    } catch (const ImageError &e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(ImageLoader, AnImageThatMustMoveNeedsRelocations) {
  MiniImage fixed;
  fixed.relocations = false;
  fixed.code = {0xC3};  // ret
  const PeImage image = ParsePeImage(fixed.build(), "fixed.efi");
  std::vector<uint8_t> memory(image.size_of_image);
  try {
    LayOutPeImage(image, 0x200000, memory.data());
    ADD_FAILURE() << "laid out";
  } catch (const ImageError &e) {
    EXPECT_THAT(e.what(), HasSubstr("fixed.efi: no base relocations, but the image is linked at 0x0 and must run at 0x200000"));
  }
  EXPECT_NO_THROW(LayOutPeImage(image, 0, memory.data()));  // where it is linked it needs none
}

// mov eax, [data] through an address the relocation moves; without it the
// read would land at 0x1008, where nothing is mapped.
TEST(ImageLoader, RelocatedImageRunsAtItsLoadAddress) {
  if (!ImageModeBuilt()) GTEST_SKIP() << "this build has no image mode (FL_IMAGE_MODE=OFF or no libunicorn-dev)";
  MiniImage mini;
  mini.code = {0xA1, 0x08, 0x10, 0x00, 0x00,  // mov eax, [0x1008]
               0xC3,                          // ret
               0x90, 0x90,                    // nop; nop
               0x78, 0x56, 0x34, 0x12};       // data: 0x12345678
  mini.absolute = {1};
  VirtualPlatform machine{PlatformConfig{}};
  const BootResult r = RunBoot(machine, {}, ParsePeImage(mini.build(), "mini.efi"));
  ASSERT_FALSE(r.fault) << *r.fault;
  EXPECT_EQ(r.entry_status, EFI_STATUS{0x12345678});
  EXPECT_FALSE(r.service_found);
}

}  // namespace
}  // namespace fl::sim::image_test
