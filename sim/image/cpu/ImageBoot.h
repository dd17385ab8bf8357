// One boot of the driver's PE32 image on an emulated IA32 processor, as a
// PEI core and a platform module would run it: the loader places the image
// in the machine's RAM and applies its relocations, the entry point gets the
// PEI services, DisplayInit and DisplayGetMode are called through the PPI
// the image installed. The result means what the library boot's means.
//
// With a platform module's image after the driver's, that module's entry
// point runs next and makes the platform's calls itself: it finds the table
// in the board's firmware volume through the firmware-volume services,
// calls DisplayInit and builds HOBs; the boot then reads its result service
// (FIRSTLIGHT_PLATFORM_RESULT_PPI, when it installed one) and the HOB list,
// and calls DisplayGetMode as the next phase would, to compare.
//
// With the setup's fresh_machine, the processor runs without exact
// accesses; a fault it names by its block of code is named by a second
// boot on a fresh machine with exact accesses (see EmulatedCpu.h), whose
// fault text replaces the first one's. Everything else in the result is the
// first boot's, on the caller's machine.
#pragma once

#include <optional>
#include <vector>

#include "sim/image/PeImage.h"
#include "sim/image/ImageRun.h"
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
inline constexpr uint32_t kHobListAddress = 0x00150000;  // in the loader's RAM, 64 KiB
inline constexpr uint32_t kHobListSize = 0x10000;
inline constexpr uint32_t kVolumeAddress = 0xFFC00000;   // the board's firmware volume, where flash lies

// One image: the boot runner calls DisplayInit with the table itself.
BootResult RunImageBoot(Machine &machine, const std::vector<uint8_t> &table, const PeImage &image);
BootResult RunImageBoot(Machine &machine, const std::vector<uint8_t> &table, const ImageBootSetup &setup);

}  // namespace fl::sim
