// Putting firmware files into a platform's flash image: the image's
// firmware volumes are found where they are (at the top level, in the
// firmware-volume sections of files, inside LZMA sections), the chosen
// volume takes the files in its free space, and every size, checksum and
// compressed section up the chain is made right again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/image/pack/Guid.h"

namespace fl::sim {

struct InsertRequest {
  std::vector<std::vector<uint8_t>> files;  // FFS files, as `image ffs` writes them
  std::vector<std::string> names;           // what to call each in messages (its path)
  // The volume to put them in, by its name (the extended header's GUID);
  // unset: the PEI volume, the first volume that holds the PEI core.
  std::optional<GuidBytes> volume;
};

struct PlacedFile {
  std::string who;
  GuidBytes name{};
  uint64_t offset = 0;      // of its header in the volume
  uint64_t size = 0;
  uint32_t alignment = 0;   // of its data, as its attributes ask
  uint64_t pad_before = 0;  // bytes of the pad file placed before it (0: none)
};

struct InsertResult {
  std::vector<uint8_t> image;
  std::string volume;  // which volume took the files, and where it is
  uint64_t volume_size = 0;
  uint64_t free_before = 0, free_after = 0;
  std::vector<PlacedFile> placed;
  // Each compressed section written again: "LZMA section of file G: A -> B bytes".
  std::vector<std::string> recompressed;
};

// Throws PackError, naming the volume, file or section and what is wrong:
// no such volume (with the volumes there are), not enough free space (how
// much the files need, how much there is), a file already in the volume, a
// file that is not sound, a compressed section that no longer fits after
// recompression, a damaged image.
InsertResult InsertFiles(const std::vector<uint8_t> &image, const InsertRequest &request);

}  // namespace fl::sim
