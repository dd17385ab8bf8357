// A PE32 image as a PEI core's loader sees it: the headers it checks (IA32
// machine, PE32 optional header, an EFI subsystem, sections that lie inside
// the file and the image), and the layout in memory at a load address with
// the base relocations applied.
//
// Layouts are those of the PE32 image format: the DOS header's e_lfanew at
// 0x3C, the "PE\0\0" signature, the 20-byte file header, the PE32 optional
// header with its data directories, then the section table. Every refusal
// is an ImageError whose text names the file, the field, the value found
// and what was expected.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace fl::sim {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PeSection {
  std::string name;
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;
  bool executable() const { return (characteristics & 0x20000000u) != 0; }
};

struct PeImage {
  std::string name;            // for messages: the file name
  std::vector<uint8_t> bytes;  // the whole file
  uint16_t machine = 0;
  uint16_t file_characteristics = 0;
  uint16_t subsystem = 0;
  uint32_t image_base = 0;
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint32_t entry_rva = 0;
  uint32_t section_alignment = 0;
  uint32_t file_alignment = 0;
  uint32_t reloc_rva = 0;
  uint32_t reloc_size = 0;
  std::vector<PeSection> sections;

  // The section holding rva, or null.
  const PeSection *section_at(uint32_t rva) const;
};

inline constexpr uint16_t kPeMachineI386 = 0x014C;

// Checks the headers and the section table; throws ImageError.
PeImage ParsePeImage(std::vector<uint8_t> bytes, const std::string &name);
PeImage ReadPeImageFile(const std::string &path);

// Lays the image out in memory (size_of_image bytes, zeroed first) as it
// runs at load_address: headers, each section's raw data, then the base
// relocations for the difference to the link address. An image that must
// move but carries no relocations, or whose relocations are malformed, is
// refused (ImageError).
void LayOutPeImage(const PeImage &image, uint32_t load_address, uint8_t *memory);

}  // namespace fl::sim
