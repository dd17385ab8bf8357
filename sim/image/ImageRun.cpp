// The image boot, or the error that says this build has none.
#include "sim/image/ImageRun.h"

#if FL_IMAGE_MODE
#include "sim/image/cpu/ImageBoot.h"
#endif

namespace fl::sim {

BootResult RunBoot(Machine &machine, const std::vector<uint8_t> &table, const PeImage &image) {
  ImageBootSetup setup;
  setup.images = {&image};
  return RunBoot(machine, table, setup);
}

BootResult RunBoot(Machine &machine, const std::vector<uint8_t> &table, const ImageBootSetup &setup) {
#if FL_IMAGE_MODE
  return RunImageBoot(machine, table, setup);
#else
  (void)machine;
  (void)table;
  throw ImageError((setup.images.empty() ? std::string("image boot") : setup.images[0]->name) +
                   ": this build runs no images (configured with FL_IMAGE_MODE=OFF, or without the Unicorn library, "
                   "libunicorn-dev)");
#endif
}

bool ImageModeBuilt() { return FL_IMAGE_MODE != 0; }

}  // namespace fl::sim
