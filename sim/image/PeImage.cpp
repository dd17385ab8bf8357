// PE32 header checks, section layout and base relocations; see PeImage.h.
#include "sim/image/PeImage.h"

#include "sim/machine/FileRead.h"
#include "sim/machine/Hex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fl::sim {

namespace {

// File offsets and sizes of the PE/COFF structures.
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kDosLfanew = 0x3C;
constexpr uint32_t kFileHeaderSize = 20;          // after the 4-byte signature
// Also the offset at which the data directories start, 8 bytes each, so it serves both as the
// smallest accepted size and as the base for finding a directory.
constexpr uint32_t kPe32OptionalMinimum = 96;     // up to NumberOfRvaAndSizes
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint16_t kPe32Magic = 0x010B;
constexpr uint16_t kPe32PlusMagic = 0x020B;
// A flag in the file header's characteristics. It is no reason to refuse an image while parsing;
// LayOutPeImage looks at it only when the image has to move.
constexpr uint16_t kRelocsStripped = 0x0001;
constexpr unsigned kDirectoryBaseReloc = 5;
// 64 MiB. The cap also keeps sums of offsets inside an accepted image far from 32-bit overflow.
constexpr uint32_t kMaxImageSize = 64u << 20;

// Base relocation types (the high 4 bits of each entry).
constexpr unsigned kRelocAbsolute = 0;
constexpr unsigned kRelocHighLow = 3;

// Neither reader checks bounds: callers first prove the range with need() in ParsePeImage. Bytes
// are combined low first whatever the host's byte order, so 4C 01 reads as 0x014C.
uint16_t Get16(const std::vector<uint8_t> &b, uint64_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Get32(const std::vector<uint8_t> &b, uint64_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// Used only to word the refusal; the decision itself compares the number.
std::string MachineName(uint16_t machine) {
  switch (machine) {
    case 0x014C: return "i386";
    case 0x8664: return "x86-64";
    case 0x01C4: return "ARM Thumb-2";
    case 0xAA64: return "AArch64";
    case 0x5032: return "RISC-V 32";
    case 0x5064: return "RISC-V 64";
    case 0x0EBC: return "EFI byte code";
    default: return "unknown";
  }
}

std::string SubsystemName(uint16_t subsystem) {
  switch (subsystem) {
    case 1: return "native";
    case 2: return "Windows GUI";
    case 3: return "Windows console";
    case 10: return "EFI application";
    case 11: return "EFI boot service driver";
    case 12: return "EFI runtime driver";
    case 13: return "EFI ROM";
    default: return "unknown";
  }
}

}  // namespace

const PeSection *PeImage::section_at(uint32_t rva) const {
  for (const PeSection &s : sections) {
    const uint32_t span = std::max(s.virtual_size, s.raw_size);
    // The unsigned subtraction tests both ends at once. For a section at 0x1000 with span 0x200,
    // RVA 0x11FF gives 0x1FF and matches, 0x1200 gives 0x200 and does not, and 0xFFF wraps to
    // 0xFFFFFFFF and does not.
    if (rva - s.virtual_address < span) return &s;
  }
  return nullptr;
}

PeImage ParsePeImage(std::vector<uint8_t> bytes, const std::string &name) {
  const uint64_t n = bytes.size();
  auto refuse = [&](const std::string &why) -> ImageError { return ImageError(name + ": " + why); };
  auto need = [&](uint64_t at, uint64_t length, const char *what) {
    if (at > n || length > n - at)
      throw refuse(std::string("truncated header: the ") + what + " (" + std::to_string(length) + " bytes at " +
                   Hex(at, HexCase::kUpper) + ") runs past the end of the file (" + std::to_string(n) + " bytes)");
  };

  need(0, kDosHeaderSize, "DOS header");
  if (bytes[0] != 'M' || bytes[1] != 'Z') throw refuse("no DOS header: the file does not start with \"MZ\"");
  const uint32_t pe = Get32(bytes, kDosLfanew);
  need(pe, 4 + kFileHeaderSize, "PE signature and file header");
  if (std::memcmp(&bytes[pe], "PE\0\0", 4) != 0)
    throw refuse("no PE signature at " + Hex(pe, HexCase::kUpper) + " (the offset the DOS header gives)");

  PeImage image;
  image.name = name;
  const uint64_t fh = pe + 4;
  image.machine = Get16(bytes, fh + 0);
  const uint16_t section_count = Get16(bytes, fh + 2);
  const uint16_t optional_size = Get16(bytes, fh + 16);
  image.file_characteristics = Get16(bytes, fh + 18);
  if (image.machine != kPeMachineI386)
    throw refuse("machine is " + Hex(image.machine, HexCase::kUpper) + " (" + MachineName(image.machine) +
                 "); the loader takes IA32 images only (machine 0x14C, i386)");

  const uint64_t oh = fh + kFileHeaderSize;
  if (optional_size < kPe32OptionalMinimum)
    throw refuse("optional header is " + std::to_string(optional_size) + " bytes, a PE32 optional header has at least " +
                 std::to_string(kPe32OptionalMinimum));
  need(oh, optional_size, "optional header");
  const uint16_t magic = Get16(bytes, oh + 0);
  if (magic != kPe32Magic)
    throw refuse("optional header magic is " + Hex(magic, HexCase::kUpper) + (magic == kPe32PlusMagic ? " (PE32+)" : "") +
                 ", expected 0x10B (PE32)");
  image.entry_rva = Get32(bytes, oh + 16);
  image.image_base = Get32(bytes, oh + 28);
  image.section_alignment = Get32(bytes, oh + 32);
  image.file_alignment = Get32(bytes, oh + 36);
  image.size_of_image = Get32(bytes, oh + 56);
  image.size_of_headers = Get32(bytes, oh + 60);
  image.subsystem = Get16(bytes, oh + 68);
  const uint32_t directories = Get32(bytes, oh + 92);
  if (image.subsystem < 10 || image.subsystem > 13)
    throw refuse("subsystem is " + std::to_string(image.subsystem) + " (" + SubsystemName(image.subsystem) +
                 "), not an EFI subsystem (10 to 13; a PEI module is 11, EFI boot service driver)");
  if (image.size_of_image == 0 || image.size_of_image > kMaxImageSize)
    throw refuse("SizeOfImage is " + Hex(image.size_of_image, HexCase::kUpper) + ", expected 1 to " + Hex(kMaxImageSize, HexCase::kUpper) + " bytes");
  const uint64_t st = oh + optional_size;
  need(st, static_cast<uint64_t>(section_count) * kSectionHeaderSize, "section table");
  if (image.size_of_headers > n)
    throw refuse("truncated header: SizeOfHeaders is " + Hex(image.size_of_headers, HexCase::kUpper) + ", past the end of the file (" +
                 std::to_string(n) + " bytes)");
  if (image.size_of_headers > image.size_of_image)
    throw refuse("SizeOfHeaders " + Hex(image.size_of_headers, HexCase::kUpper) + " is larger than SizeOfImage " +
                 Hex(image.size_of_image, HexCase::kUpper));
  if (directories > kDirectoryBaseReloc && kPe32OptionalMinimum + 8ull * (kDirectoryBaseReloc + 1) <= optional_size) {
    image.reloc_rva = Get32(bytes, oh + kPe32OptionalMinimum + 8 * kDirectoryBaseReloc);
    image.reloc_size = Get32(bytes, oh + kPe32OptionalMinimum + 8 * kDirectoryBaseReloc + 4);
  }

  for (unsigned i = 0; i < section_count; ++i) {
    const uint64_t at = st + static_cast<uint64_t>(i) * kSectionHeaderSize;
    PeSection s;
    const char *raw_name = reinterpret_cast<const char *>(&bytes[at]);
    s.name.assign(raw_name, strnlen(raw_name, 8));
    s.virtual_size = Get32(bytes, at + 8);
    s.virtual_address = Get32(bytes, at + 12);
    s.raw_size = Get32(bytes, at + 16);
    s.raw_offset = Get32(bytes, at + 20);
    s.characteristics = Get32(bytes, at + 36);
    const std::string what = "section " + std::to_string(i) + " (" + s.name + ")";
    if (s.raw_size != 0 && (s.raw_offset > n || s.raw_size > n - s.raw_offset))
      throw refuse(what + ": its raw data (" + Hex(s.raw_size, HexCase::kUpper) + " bytes at file offset " + Hex(s.raw_offset, HexCase::kUpper) +
                   ") runs past the end of the file (" + std::to_string(n) + " bytes)");
    const uint64_t span = std::max(s.virtual_size, s.raw_size);
    if (s.virtual_address < image.size_of_headers || s.virtual_address + span > image.size_of_image)
      throw refuse(what + ": it spans RVA " + Hex(s.virtual_address, HexCase::kUpper) + " to " + Hex(s.virtual_address + span, HexCase::kUpper) +
                   ", outside the image (headers end at " + Hex(image.size_of_headers, HexCase::kUpper) + ", SizeOfImage is " +
                   Hex(image.size_of_image, HexCase::kUpper) + ")");
    image.sections.push_back(s);
  }
  const PeSection *entry = image.section_at(image.entry_rva);
  if (image.entry_rva == 0 || entry == nullptr || !entry->executable())
    throw refuse("entry point RVA " + Hex(image.entry_rva, HexCase::kUpper) + " is not inside an executable section");
  if (image.reloc_size != 0 &&
      (image.reloc_rva > image.size_of_image || image.reloc_size > image.size_of_image - image.reloc_rva))
    throw refuse("base relocation directory (" + Hex(image.reloc_size, HexCase::kUpper) + " bytes at RVA " + Hex(image.reloc_rva, HexCase::kUpper) +
                 ") lies outside the image");
  image.bytes = std::move(bytes);
  return image;
}

PeImage ReadPeImageFile(const std::string &path) {
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadRegularFile(path, kMaxImageSize, "a PE32 image");
  } catch (const FileReadError &e) {
    throw ImageError(e.what());
  }
  return ParsePeImage(std::move(bytes), path);
}

void LayOutPeImage(const PeImage &image, uint32_t load_address, uint8_t *memory) {
  auto refuse = [&](const std::string &why) -> ImageError { return ImageError(image.name + ": " + why); };
  std::memset(memory, 0, image.size_of_image);
  std::memcpy(memory, image.bytes.data(), image.size_of_headers);
  for (const PeSection &s : image.sections) {
    const uint32_t copied = std::min(s.raw_size, s.virtual_size == 0 ? s.raw_size : s.virtual_size);
    if (copied != 0) std::memcpy(memory + s.virtual_address, image.bytes.data() + s.raw_offset, copied);
  }

  const uint32_t delta = load_address - image.image_base;
  if (delta == 0) return;
  if (image.reloc_size == 0 || (image.file_characteristics & kRelocsStripped) != 0)
    throw refuse("no base relocations, but the image is linked at " + Hex(image.image_base, HexCase::kUpper) +
                 " and must run at " + Hex(load_address, HexCase::kUpper) + " (link it with relocations, /fixed:no)");
  // The relocation blocks, read from the laid-out image: {page RVA, block
  // size, then 16-bit entries of type << 12 | offset}.
  uint32_t at = image.reloc_rva;
  const uint32_t end = image.reloc_rva + image.reloc_size;
  while (at + 8 <= end) {
    uint32_t page, block;
    std::memcpy(&page, memory + at, 4);
    std::memcpy(&block, memory + at + 4, 4);
    if (block < 8 || block > end - at || (block & 1) != 0)
      throw refuse("base relocation block at RVA " + Hex(at, HexCase::kUpper) + " has size " + Hex(block, HexCase::kUpper) +
                   " (at least 8, even, inside the directory)");
    for (uint32_t e = at + 8; e + 2 <= at + block; e += 2) {
      uint16_t entry;
      std::memcpy(&entry, memory + e, 2);
      const unsigned type = entry >> 12;
      const uint32_t target = page + (entry & 0xFFFu);
      if (type == kRelocAbsolute) continue;
      if (type != kRelocHighLow)
        throw refuse("base relocation of type " + std::to_string(type) + " at RVA " + Hex(target, HexCase::kUpper) +
                     "; an IA32 image uses type 3 (32-bit) only");
      if (target > image.size_of_image - 4)
        throw refuse("base relocation at RVA " + Hex(target, HexCase::kUpper) + " lies outside the image");
      uint32_t value;
      std::memcpy(&value, memory + target, 4);
      value += delta;
      std::memcpy(memory + target, &value, 4);
    }
    at += block;
  }
}

}  // namespace fl::sim
