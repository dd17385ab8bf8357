// Any bytes as a PE32 image for the loader of image mode and the packer:
// the header checks (ParsePeImage), the layout at the load address with the
// base relocations applied (LayOutPeImage), and the firmware file and volume
// the image commands pack it into (BuildPeimFile, BuildFirmwareVolume).
//
// The image is held in a buffer of exactly its length and laid out into one
// of exactly size_of_image bytes, so that the address sanitizer stops any
// read past the file or write past the image. A refusal is an ImageError or
// a PackError with a message; nothing else may escape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/image/PeImage.h"
#include "sim/image/pack/FirmwareFile.h"
#include "sim/image/pack/ModuleInf.h"

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}
// The layouts this harness makes; larger images are only parsed (the loader
// itself takes up to 64 MiB).
constexpr uint32_t kMaxLayout = 16u << 20;
constexpr uint32_t kLoadAddress = 0x200000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace fl::sim;
  PeImage image;
  try {
    image = ParsePeImage(std::vector<uint8_t>(data, data + size), "fuzz.efi");
  } catch (const ImageError &e) {
    Check(std::string(e.what()).rfind("fuzz.efi", 0) == 0);
    return 0;
  }
  Check(image.machine == kPeMachineI386);
  for (const PeSection &section : image.sections) {
    Check(section.raw_size == 0 ||
          (section.raw_offset <= image.bytes.size() && section.raw_size <= image.bytes.size() - section.raw_offset));
  }
  if (image.size_of_image != 0 && image.size_of_image <= kMaxLayout) {
    auto memory = std::make_unique<uint8_t[]>(image.size_of_image);
    try {
      LayOutPeImage(image, kLoadAddress, memory.get());
    } catch (const ImageError &) {
    }
  }
  try {
    PeimFileParts parts;
    parts.ui_name = "FuzzModule";
    parts.version = "1.0";
    parts.depex = {0x06, 0x08};  // TRUE END
    std::vector<uint8_t> file = BuildPeimFile(image, parts);
    (void)BuildFirmwareVolume({file}, {"fuzz.ffs"});
  } catch (const PackError &) {
  }
  return 0;
}
