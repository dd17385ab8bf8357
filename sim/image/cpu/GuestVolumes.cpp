// The firmware-volume services' walk; see GuestVolumes.h.
//
// Layouts (PI volume 3):
//   volume header: 16 zero bytes, file system GUID at 16, FvLength (u64) at
//     32, "_FVH" at 40, Attributes (u32) at 44 (bit 11: erase polarity),
//     HeaderLength (u16) at 48, Checksum (u16) at 50 (the header's 16-bit
//     words sum to 0), ExtHeaderOffset (u16) at 52, Revision at 55; an
//     extended header (GUID, ExtHeaderSize u32 at 16) when the offset is
//     not 0, the files after it
//   file header: Name, header checksum, file checksum, Type at 18,
//     Attributes at 19 (bit 0: large file, FFS3 only), Size (24 bits) at
//     20, State at 23; a large file's header is 32 bytes with its u64 size
//     at 24; files start on 8-byte boundaries; an erased header is free
//     space, the end of the files
//   file state: the highest bit set (bits inverted under erase polarity 1)
//     says what the file is; its data is valid when that is DATA_VALID or
//     MARKED_FOR_UPDATE
//   section header: Size (24 bits), Type; a size of 0xFFFFFF means an
//     8-byte header with a u32 size at 4; sections start on 4-byte
//     boundaries of the file data
#include "sim/image/cpu/GuestVolumes.h"

#include <cstring>

#include "sim/machine/Hex.h"
#include "sim/machine/Machine.h"

namespace fl::sim {

namespace {

constexpr uint32_t kVolumeHeaderMinimum = 56;
constexpr uint32_t kVolumeSignature = 0x4856465F;  // "_FVH"
constexpr uint32_t kAttributeErasePolarity = 0x800;
constexpr uint32_t kFileHeaderSize = 24;
constexpr uint32_t kLargeFileHeaderSize = 32;
constexpr uint8_t kFileAttributeLarge = 0x01;
constexpr uint8_t kFileTypeAll = 0x00;
constexpr uint8_t kFileTypePad = 0xF0;
constexpr uint8_t kStateDataValid = 0x04;
constexpr uint8_t kStateMarkedForUpdate = 0x08;
constexpr uint8_t kSectionCompression = 0x01;
constexpr uint8_t kSectionGuidDefined = 0x02;
constexpr uint32_t kSectionSizeLarge = 0xFFFFFF;
constexpr size_t kMaxVolumes = 64;

// FFS2 and FFS3, in their byte form.
constexpr uint8_t kFfs2[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                               0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
constexpr uint8_t kFfs3[16] = {0x7A, 0xC0, 0x73, 0x54, 0xCB, 0x3D, 0xCA, 0x4D,
                               0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A};

uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get24(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16; }
uint32_t Get32(const uint8_t *p) { return Get24(p) | static_cast<uint32_t>(p[3]) << 24; }
uint64_t Get64(const uint8_t *p) { return Get32(p) | static_cast<uint64_t>(Get32(p + 4)) << 32; }
uint32_t Align(uint32_t value, uint32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

}  // namespace

void GuestVolumes::add(uint32_t address, const uint8_t *bytes, uint32_t size) {
  if (volumes_.size() == kMaxVolumes) throw std::invalid_argument("the PEI core model knows at most 64 volumes");
  volumes_.push_back(Volume{address, bytes, size});
}

void GuestVolumes::note(const std::string &text) const { machine_.note(NoteSeverity::Refused, "pei", text); }

const GuestVolumes::Volume *GuestVolumes::find_volume(uint32_t address) const {
  for (const Volume &v : volumes_)
    if (v.address == address) return &v;
  return nullptr;
}

std::vector<GuestVolumes::File> GuestVolumes::files(const Volume &v) const {
  std::vector<File> out;
  const uint8_t *b = v.bytes;
  const std::string where = "the firmware volume at " + Hex(v.address, HexCase::kUpper);
  if (v.size < kVolumeHeaderMinimum || Get32(b + 40) != kVolumeSignature) {
    note(where + " has no volume signature");
    return out;
  }
  if (std::memcmp(b + 16, kFfs2, 16) != 0 && std::memcmp(b + 16, kFfs3, 16) != 0) {
    note(where + " has a file system that is neither FFS2 nor FFS3");
    return out;
  }
  const uint64_t length = Get64(b + 32);
  const uint32_t header_length = Get16(b + 48);
  if (length > v.size || header_length < kVolumeHeaderMinimum || header_length > length || header_length % 2 != 0) {
    note(where + ": its length (" + std::to_string(length) + ") or header length (" + std::to_string(header_length) +
         ") does not fit its " + std::to_string(v.size) + " bytes");
    return out;
  }
  uint16_t sum = 0;
  for (uint32_t i = 0; i < header_length; i += 2) sum = static_cast<uint16_t>(sum + Get16(b + i));
  if (sum != 0) {
    note(where + ": the header checksum is wrong");
    return out;
  }
  const uint32_t end = static_cast<uint32_t>(length);
  const bool polarity = (Get32(b + 44) & kAttributeErasePolarity) != 0;
  const uint8_t erased = polarity ? 0xFF : 0x00;
  uint32_t at = header_length;
  const uint32_t ext = Get16(b + 52);
  if (ext != 0) {
    if (ext < header_length || ext > end - std::min<uint32_t>(end, 20)) {
      note(where + ": its extended header at " + std::to_string(ext) + " lies outside the volume");
      return out;
    }
    const uint32_t ext_size = Get32(b + ext + 16);
    if (ext_size < 20 || ext_size > end - ext) {
      note(where + ": its extended header's size " + std::to_string(ext_size) + " does not fit the volume");
      return out;
    }
    at = ext + ext_size;
  }
  for (at = Align(at, 8); at <= end && end - at >= kFileHeaderSize; at = Align(at, 8)) {
    const uint8_t *h = b + at;
    bool free = true;
    for (uint32_t i = 0; i < kFileHeaderSize && free; ++i) free = h[i] == erased;
    if (free) break;  // the free space: no files after it
    File f{};
    f.offset = at;
    f.type = h[18];
    f.header_size = kFileHeaderSize;
    uint64_t size = Get24(h + 20);
    if ((h[19] & kFileAttributeLarge) != 0) {
      if (end - at < kLargeFileHeaderSize) break;
      f.header_size = kLargeFileHeaderSize;
      size = Get64(h + 24);
    }
    if (size < f.header_size || size > end - at) {
      note(where + ": the file at offset " + std::to_string(at) + " gives a size of " + std::to_string(size) +
           " bytes, which does not fit");
      break;
    }
    f.size = static_cast<uint32_t>(size);
    uint8_t header_sum = 0;
    for (uint32_t i = 0; i < f.header_size; ++i)
      if (i != 17 && i != 23) header_sum = static_cast<uint8_t>(header_sum + h[i]);
    const uint8_t state = polarity ? static_cast<uint8_t>(~h[23]) : h[23];
    uint8_t highest = 0;
    for (uint8_t bit = 0x80; bit != 0; bit >>= 1)
      if ((state & bit) != 0) {
        highest = bit;
        break;
      }
    f.valid = header_sum == 0 && (highest == kStateDataValid || highest == kStateMarkedForUpdate);
    if (header_sum != 0) note(where + ": the header checksum of the file at offset " + std::to_string(at) + " is wrong");
    out.push_back(f);
    at += f.size;
    if (at < f.offset) break;  // cannot wrap: size fits below end
  }
  return out;
}

EFI_STATUS GuestVolumes::next_volume(uint32_t instance, uint32_t *out) const {
  *out = 0;
  if (instance >= volumes_.size()) return EFI_NOT_FOUND;
  *out = volumes_[instance].address;
  return EFI_SUCCESS;
}

EFI_STATUS GuestVolumes::next_file(uint8_t type, uint32_t volume, uint32_t *file) const {
  const Volume *v = find_volume(volume);
  if (v == nullptr) {
    note("FfsFindNextFile: " + Hex(volume, HexCase::kUpper) + " is no volume handle");
    *file = 0;
    return EFI_INVALID_PARAMETER;
  }
  const uint32_t after = *file;
  bool past = after == 0;
  *file = 0;
  for (const File &f : files(*v)) {
    const uint32_t address = v->address + f.offset;
    if (!past) {
      past = address == after;
      continue;
    }
    if (!f.valid) continue;
    if (type == kFileTypeAll ? f.type == kFileTypePad : f.type != type) continue;
    *file = address;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS GuestVolumes::file_by_name(const EFI_GUID &name, uint32_t volume, uint32_t *file) const {
  *file = 0;
  const Volume *v = find_volume(volume);
  if (v == nullptr) {
    note("FfsFindFileByName: " + Hex(volume, HexCase::kUpper) + " is no volume handle");
    return EFI_INVALID_PARAMETER;
  }
  for (const File &f : files(*v)) {
    if (!f.valid || std::memcmp(v->bytes + f.offset, &name, sizeof name) != 0) continue;
    *file = v->address + f.offset;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS GuestVolumes::section_data(uint8_t type, uint32_t file, uint32_t *data) const {
  *data = 0;
  for (const Volume &v : volumes_) {
    if (file - v.address >= v.size) continue;
    for (const File &f : files(v)) {
      if (v.address + f.offset != file) continue;
      const uint8_t *b = v.bytes + f.offset;
      for (uint32_t at = f.header_size; at < f.size && f.size - at >= 4; at = Align(at, 4)) {
        uint32_t size = Get24(b + at), header = 4;
        const uint8_t section_type = b[at + 3];
        if (size == kSectionSizeLarge) {
          if (f.size - at < 8) break;
          size = Get32(b + at + 4);
          header = 8;
        }
        if (size < header || size > f.size - at) {
          note("the section at offset " + std::to_string(at) + " of the file at " + Hex(file, HexCase::kUpper) +
               " gives a size of " + std::to_string(size) + " bytes, which does not fit the file");
          break;
        }
        if (section_type == type) {
          *data = file + at + header;
          return EFI_SUCCESS;
        }
        if (section_type == kSectionCompression || section_type == kSectionGuidDefined)
          machine_.note(NoteSeverity::Unmodelled, "pei",
                        "FfsFindSectionData does not look into encapsulation sections (compressed, GUID-defined)");
        at += size;
      }
      return EFI_NOT_FOUND;
    }
  }
  note("FfsFindSectionData: " + Hex(file, HexCase::kUpper) + " is no file handle");
  return EFI_INVALID_PARAMETER;
}

}  // namespace fl::sim
