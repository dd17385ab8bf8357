// One boot of the driver's PE32 image on an emulated IA32 processor, as a
// PEI core and a platform module would run it: the loader places the image
// in the machine's RAM and applies its relocations, the entry point gets the
// PEI services, DisplayInit and DisplayGetMode are called through the PPI
// the image installed. The result means what the library boot's means.
#pragma once

#include <vector>

#include "sim/image/PeImage.h"
#include "sim/boot/Boot.h"

namespace fl::sim {

// Emulated addresses of an image boot.
inline constexpr uint32_t kModuleMemoryBase = 0x00100000;  // RAM the loader owns, to kModuleMemoryEnd
inline constexpr uint32_t kModuleMemoryEnd = 0x00800000;
inline constexpr uint32_t kImageLoadAddress = 0x00200000;
inline constexpr uint32_t kImageMaxSize = 0x00300000;
inline constexpr uint32_t kStackBottom = 0x00104000;
inline constexpr uint32_t kStackTop = 0x00144000;  // 256 KiB
inline constexpr uint32_t kPoolAddress = 0x01000000;

BootResult RunImageBoot(Machine &machine, const std::vector<uint8_t> &table, const PeImage &image);

}  // namespace fl::sim
