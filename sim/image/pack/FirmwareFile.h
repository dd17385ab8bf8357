// Firmware files and volumes as a platform's flash holds them (PI volume
// 3): a PEIM file of the module (PEI dependency expression, PE32 image,
// user-interface name and version sections) and a firmware volume of the
// FFS2 file system, erase polarity 1, that holds such files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/image/PeImage.h"
#include "sim/image/pack/Guid.h"

namespace fl::sim {

struct PeimFileParts {
  GuidBytes name{};
  std::vector<uint8_t> depex;
  std::string ui_name;
  std::string version;
};

// The FFS file of a PEIM. The PE32 image's bytes land aligned to its
// section alignment (a raw pad section before it where needed) and the
// file asks for the matching data alignment; header and data checksums
// are set; the state is that of a valid file before any volume's erase
// polarity is applied. Throws PackError.
std::vector<uint8_t> BuildPeimFile(const PeImage &image, const PeimFileParts &parts);

// A freeform firmware file named `name` whose one raw section holds `data`
// as it is (how a platform's flash keeps a data blob such as the video
// table: a module finds it by name and takes the raw section's data).
// Header and data checksums are set, the state as BuildPeimFile's. Throws
// PackError when the data does not fit a file's 24-bit size.
std::vector<uint8_t> BuildRawDataFile(const std::vector<uint8_t> &data, const GuidBytes &name);

// A firmware volume holding the files (each one as BuildPeimFile makes
// them): each placed at the data alignment it asks for (pad files between),
// states written for erase polarity 1, free space erased (0xFF), blocks of
// 4 KiB. Throws PackError naming a file that is not a sound FFS file.
std::vector<uint8_t> BuildFirmwareVolume(const std::vector<std::vector<uint8_t>> &files,
                                         const std::vector<std::string> &names);

// What is wrong with an FFS file as BuildPeimFile makes them (a 24-byte
// header, its size, checksums and the state of a valid file, for either
// erase polarity), or "" when it is sound.
std::string FirmwareFileProblem(const std::vector<uint8_t> &file);

// The data alignment (bytes) that an FFS file's attributes ask for.
uint32_t FileDataAlignment(uint8_t attributes);

}  // namespace fl::sim
