// What the emulated processor's memory accesses reach: the graphics
// aperture follows the translation table as it changes (a page the image
// already wrote through moves with its entry), and those writes land in the
// machine's RAM without costing bus accesses, as the host seam's pointer
// into the aperture costs none. Stores to data memory (the stack here) land
// whole, also across a page, and code written there runs as last written.
// Boots one after another (which share the emulator's engine and its
// translations) each run their own image as loaded, and nothing of an
// image booted before.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstring>

#include "MiniImage.h"
#include "sim/image/ImageRun.h"
#include "sim/image/cpu/ImageBoot.h"
#include "sim/image/PeImage.h"
#include "sim/boot/Boot.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"

namespace fl::sim::image_test {
namespace {

uint32_t Ram32(Machine &machine, uint64_t address) {
  uint32_t v = 0;
  std::memcpy(&v, machine.bus().ram_bytes(address, 4), 4);
  return v;
}

TEST(ImageMemory, ApertureFollowsTheTranslationTable) {
  if (!ImageModeBuilt()) GTEST_SKIP() << "this build has no image mode (FL_IMAGE_MODE=OFF or no libunicorn-dev)";
  MiniImage mini;
  mini.code = {
      0xC7, 0x05, 0x00, 0x00, 0x80, 0xD0, 0x01, 0x00, 0x00, 0x7C,  // mov [0xD0800000], 0x7C000001: entry 0 -> RAM page 0
      0xC7, 0x05, 0x00, 0x00, 0x00, 0xC0, 0x11, 0x11, 0x11, 0x11,  // mov [0xC0000000], 0x11111111: through the aperture
      0xC7, 0x05, 0x00, 0x00, 0x80, 0xD0, 0x01, 0x10, 0x00, 0x7C,  // mov [0xD0800000], 0x7C001001: entry 0 -> RAM page 1
      0xC7, 0x05, 0x04, 0x00, 0x00, 0xC0, 0x22, 0x22, 0x22, 0x22,  // mov [0xC0000004], 0x22222222
      0xC3,                                                        // ret
  };
  PlatformConfig config;
  config.reserved_memory_mib = 8;  // RAM at 0x7C000000
  VirtualPlatform machine{config};
  const BootResult r = RunBoot(machine, {}, ParsePeImage(mini.build(), "mini.efi"));
  ASSERT_FALSE(r.fault) << *r.fault;
  EXPECT_EQ(Ram32(machine, 0x7C000000), 0x11111111u);
  EXPECT_EQ(Ram32(machine, 0x7C000004), 0u);
  EXPECT_EQ(Ram32(machine, 0x7C001004), 0x22222222u);
  EXPECT_EQ(r.accesses, 2u);  // the two translation-table writes
}

TEST(ImageMemory, StoresToDataMemoryLandWholeAndCodeWrittenThereRunsAsWritten) {
  if (!ImageModeBuilt()) GTEST_SKIP() << "this build has no image mode (FL_IMAGE_MODE=OFF or no libunicorn-dev)";
  MiniImage mini;
  mini.code = {
      0xC7, 0x05, 0xFE, 0x0F, 0x11, 0x00, 0x44, 0x33, 0x22, 0x11,  // mov dword [0x110FFE], 0x11223344: across a page
      0xB8, 0x88, 0x77, 0x66, 0x55,                                // mov eax, 0x55667788
      0x66, 0x0F, 0x6E, 0xC0,                                      // movd xmm0, eax
      0x66, 0x0F, 0x70, 0xC0, 0x00,                                // pshufd xmm0, xmm0, 0
      0x0F, 0x11, 0x05, 0xFA, 0x1F, 0x11, 0x00,                    // movups [0x111FFA], xmm0: 16 bytes across a page
      // On the stack: mov eax, 0x11; ret. Called, changed to 0x22, called again.
      0x83, 0xEC, 0x20,                                            // sub esp, 0x20
      0xC7, 0x04, 0x24, 0xB8, 0x11, 0x00, 0x00,                    // mov dword [esp], 0x000011B8
      0xC7, 0x44, 0x24, 0x04, 0x00, 0xC3, 0x00, 0x00,              // mov dword [esp+4], 0x0000C300
      0x89, 0xE1,                                                  // mov ecx, esp
      0xFF, 0xD1,                                                  // call ecx
      0x89, 0xC2,                                                  // mov edx, eax
      0xC6, 0x41, 0x01, 0x22,                                      // mov byte [ecx+1], 0x22
      0xFF, 0xD1,                                                  // call ecx
      0xC1, 0xE2, 0x08,                                            // shl edx, 8
      0x01, 0xD0,                                                  // add eax, edx
      0x83, 0xC4, 0x20,                                            // add esp, 0x20
      0xC3,                                                        // ret: 0x1122
  };
  VirtualPlatform machine{PlatformConfig{}};
  const BootResult r = RunBoot(machine, {}, ParsePeImage(mini.build(), "mini.efi"));
  ASSERT_FALSE(r.fault) << *r.fault;
  EXPECT_EQ(r.entry_status, 0x1122u);
  EXPECT_EQ(Ram32(machine, 0x110FFE), 0x11223344u);
  for (uint64_t at = 0x111FFA; at < 0x11200A; at += 4) EXPECT_EQ(Ram32(machine, at), 0x55667788u) << at;
  EXPECT_EQ(r.accesses, 0u);
}

// mov eax, [counter]; add eax, plus; inc dword [counter]; ret; the counter
// starts at `start`; SizeOfImage `size`.
PeImage CounterImage(const char *name, uint32_t start, uint8_t plus, uint32_t size = 0x3000) {
  MiniImage mini;
  mini.code = {0xA1, 0x10, 0x10, 0x00, 0x00,        // mov eax, [0x1010]
               0x83, 0xC0, plus,                    // add eax, plus
               0xFF, 0x05, 0x10, 0x10, 0x00, 0x00,  // inc dword [0x1010]
               0xC3,                                // ret
               0x90};                               // nop (to the counter at +0x10)
  for (int i = 0; i < 4; ++i) mini.code.push_back(static_cast<uint8_t>(start >> (8 * i)));
  mini.absolute = {1, 10};
  std::vector<uint8_t> file = mini.build();
  std::memcpy(&file[0x44 + 20 + 56], &size, 4);  // SizeOfImage
  return ParsePeImage(file, name);
}

TEST(ImageMemory, EachBootRunsItsOwnImageAsLoaded) {
  if (!ImageModeBuilt()) GTEST_SKIP() << "this build has no image mode (FL_IMAGE_MODE=OFF or no libunicorn-dev)";
  const PeImage seven = CounterImage("seven.efi", 7, 0), forty_two = CounterImage("forty-two.efi", 40, 2),
                large = CounterImage("large.efi", 1, 0, 0x8000);
  MiniImage past_end;  // mov eax, [0x206000]: behind its 0x3000 bytes, inside large.efi's
  past_end.code = {0xA1, 0x00, 0x60, 0x20, 0x00, 0xC3};
  const PeImage small = ParsePeImage(past_end.build(), "small.efi");
  MiniImage where_second;  // mov eax, [0x210000]: where a second image was placed
  where_second.code = {0xA1, 0x00, 0x00, 0x21, 0x00, 0xC3};
  const PeImage alone = ParsePeImage(where_second.build(), "alone.efi");
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "faults named by booting again" : "exact accesses");
    auto boot = [again](const PeImage &image, Machine &machine) {
      ImageBootSetup setup;
      setup.images = {&image};
      if (again) setup.fresh_machine = [] { return std::make_unique<VirtualPlatform>(PlatformConfig{}); };
      return RunBoot(machine, {}, setup);
    };
    for (const PeImage *image : {&seven, &seven, &forty_two, &seven}) {
      VirtualPlatform machine{PlatformConfig{}};
      const BootResult r = boot(*image, machine);
      ASSERT_FALSE(r.fault) << *r.fault;
      // The image's code and counter as loaded, and the machine's RAM as the
      // code left it.
      const bool forty = image == &forty_two;
      EXPECT_EQ(r.entry_status, forty ? 42u : 7u) << image->name;
      EXPECT_EQ(Ram32(machine, kImageLoadAddress + 0x1010), forty ? 41u : 8u) << image->name;
    }
    // An image where a larger one was, and one where a second one was.
    VirtualPlatform first{PlatformConfig{}}, second{PlatformConfig{}}, third{PlatformConfig{}},
        fourth{PlatformConfig{}};
    ASSERT_FALSE(boot(large, first).fault);
    const BootResult r = boot(small, second);
    ASSERT_TRUE(r.fault);
    EXPECT_THAT(*r.fault, ::testing::HasSubstr("read of 4 bytes at 0x00206000, outside any mapped range"));
    ImageBootSetup two;
    two.images = {&seven, &seven};
    ASSERT_FALSE(RunBoot(third, {}, two).fault);
    const BootResult after_two = boot(alone, fourth);
    ASSERT_TRUE(after_two.fault);
    EXPECT_THAT(*after_two.fault, ::testing::HasSubstr("read of 4 bytes at 0x00210000, outside any mapped range"));
  }
}

}  // namespace
}  // namespace fl::sim::image_test
