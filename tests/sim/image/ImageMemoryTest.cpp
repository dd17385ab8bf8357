// What the emulated processor's memory accesses reach: the graphics
// aperture follows the translation table as it changes (a page the image
// already wrote through moves with its entry), and those writes land in the
// machine's RAM without costing bus accesses, as the host seam's pointer
// into the aperture costs none. Stores to data memory (the stack here) land
// whole, also across a page, and code written there runs as last written.
#include <gtest/gtest.h>

#include <cstring>

#include "MiniImage.h"
#include "sim/image/ImageRun.h"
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

}  // namespace
}  // namespace fl::sim::image_test
