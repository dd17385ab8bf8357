// The boot of the driver's PE32 image instead of the library linked into
// this program: the same boot as RunBoot (sim/boot), with the image run on
// an emulated IA32 processor (sim/image/cpu) where this build has one.
#pragma once

#include <vector>

#include "sim/boot/Boot.h"
#include "sim/image/PeImage.h"

namespace fl::sim {

// Throws ImageError when the image cannot be loaded, or when this build has
// no image mode.
BootResult RunBoot(Machine &machine, const std::vector<uint8_t> &table, const PeImage &image);
// Whether this build runs images (it needs the Unicorn library).
bool ImageModeBuilt();

}  // namespace fl::sim
