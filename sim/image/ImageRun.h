// The boot of the driver's PE32 image instead of the library linked into
// this program: the same boot as RunBoot (sim/boot), with the image run on
// an emulated IA32 processor (sim/image/cpu) where this build has one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sim/boot/Boot.h"
#include "sim/image/PeImage.h"
#include "sim/image/pack/Guid.h"

namespace fl::sim {

// What an image boot runs: the images, dispatched in this order (the first
// is the display module; the ones after it are platform modules, which find
// the table themselves and call DisplayInit), and the firmware volume the
// board provides: the table as the raw section of a file of this name.
struct ImageBootSetup {
  std::vector<const PeImage *> images;
  std::optional<GuidBytes> table_file = ParseGuid(kVideoTableFileGuidText);
  // Makes a machine as the boot's machine was before the boot (the same
  // board, the same changes). With it, the processor runs without exact
  // accesses (faster), and a fault it can place only in its block of code
  // is named exactly by booting again on such a machine, with them; the
  // boot is deterministic, so that boot faults at the same instruction.
  // Without it, every access is exact.
  std::function<std::unique_ptr<Machine>()> fresh_machine;
};


// Throws ImageError when the image cannot be loaded, or when this build has
// no image mode.
BootResult RunBoot(Machine &machine, const std::vector<uint8_t> &table, const PeImage &image);
BootResult RunBoot(Machine &machine, const std::vector<uint8_t> &table, const ImageBootSetup &setup);
// Whether this build runs images (it needs the Unicorn library).
bool ImageModeBuilt();

}  // namespace fl::sim
