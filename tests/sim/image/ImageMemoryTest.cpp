// What the emulated processor's memory accesses reach: the graphics
// aperture follows the translation table as it changes (a page the image
// already wrote through moves with its entry), and those writes land in the
// machine's RAM without costing bus accesses, as the host seam's pointer
// into the aperture costs none.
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

}  // namespace
}  // namespace fl::sim::image_test
