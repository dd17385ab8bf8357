// FFS files and firmware volumes; see FirmwareFile.h.
//
// Layouts (PI volume 3):
//   file header (24 bytes): Name GUID, header checksum, file checksum,
//     Type, Attributes, Size (24 bits, header included), State
//   section header (4 bytes): Size (24 bits, header included), Type;
//     sections start on 4-byte boundaries of the file data
//   volume header: 16 zero bytes, file system GUID, FvLength (64 bits),
//     signature "_FVH", Attributes, HeaderLength, Checksum (16-bit sum of
//     the header is 0), ExtHeaderOffset, reserved byte, Revision 2, then
//     the block map ({count, length} pairs, ended by {0, 0})
// A file's header checksum makes the header sum to 0 with State and the
// file checksum taken as 0; with FFS_ATTRIB_CHECKSUM the file checksum
// makes the data sum to 0, without it the file checksum is 0xAA.
#include "sim/image/pack/FirmwareFile.h"

#include <cstring>

#include "sim/image/pack/ModuleInf.h"

namespace fl::sim {

namespace {

constexpr size_t kFileHeaderSize = 24;
constexpr uint8_t kFileTypeFreeform = 0x02;
constexpr uint8_t kFileTypePeim = 0x06;
constexpr uint8_t kFileTypePad = 0xF0;
constexpr uint8_t kAttribChecksum = 0x40;
constexpr uint8_t kAttribAlignmentShift = 3;  // bits 5-3
constexpr uint8_t kAttribAlignmentMask = 0x38;
constexpr uint8_t kAttribLargeFile = 0x01;
constexpr uint8_t kAttribAlignment2 = 0x02;
constexpr uint8_t kFixedFileChecksum = 0xAA;
// EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID
constexpr uint8_t kStateValid = 0x07;
constexpr uint32_t kMaxFileSize = 0xFFFFFF;
// Data alignment of attribute bits 5-3.
constexpr uint32_t kAlignments[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};

constexpr uint8_t kSectionPe32 = 0x10;
constexpr uint8_t kSectionVersion = 0x14;
constexpr uint8_t kSectionUserInterface = 0x15;
constexpr uint8_t kSectionRaw = 0x19;
constexpr uint8_t kSectionPeiDepex = 0x1B;

constexpr const char *kFfs2Guid = "8C8CE578-8A3D-4F1C-9935-896185C32DD3";
constexpr uint32_t kVolumeSignature = 0x4856465F;  // "_FVH"
constexpr size_t kVolumeHeaderSize = 56 + 2 * 8;  // one block-map entry and its terminator
constexpr uint32_t kBlockSize = 4096;
constexpr uint8_t kVolumeRevision = 2;
// Read, write and lock capabilities and states, sticky write, memory
// mapped, erase polarity 1 (bit 11), read and write lock capabilities and
// states; the alignment (bits 20-16) is added.
constexpr uint32_t kVolumeAttributes = 0x0000FEFF;

void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void Put24(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
  b[at + 2] = static_cast<uint8_t>(v >> 16);
}
uint32_t Get24(const std::vector<uint8_t> &b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16; }

uint8_t Sum8(const uint8_t *p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + p[i]);
  return s;
}

// Appends a section, starting on a 4-byte boundary of the file data.
void AddSection(std::vector<uint8_t> &data, uint8_t type, const std::vector<uint8_t> &body) {
  while (data.size() % 4 != 0) data.push_back(0);
  const size_t at = data.size();
  data.resize(at + 4);
  Put24(data, at, static_cast<uint32_t>(4 + body.size()));
  data[at + 3] = type;
  data.insert(data.end(), body.begin(), body.end());
}

std::vector<uint8_t> Ucs2(const std::string &text) {
  std::vector<uint8_t> out;
  for (unsigned char c : text) {
    out.push_back(c);
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// The header of a file of `size` bytes (header included), checksums set.
void WriteFileHeader(std::vector<uint8_t> &file, const GuidBytes &name, uint8_t type, uint8_t attributes) {
  std::memcpy(file.data(), name.data(), 16);
  file[16] = 0;
  file[17] = 0;
  file[18] = type;
  file[19] = attributes;
  Put24(file, 20, static_cast<uint32_t>(file.size()));
  file[23] = 0;
  file[17] = (attributes & kAttribChecksum) != 0
                 ? static_cast<uint8_t>(-Sum8(file.data() + kFileHeaderSize, file.size() - kFileHeaderSize))
                 : kFixedFileChecksum;
  const uint8_t file_checksum = file[17];
  file[17] = 0;
  file[16] = static_cast<uint8_t>(-Sum8(file.data(), kFileHeaderSize));
  file[17] = file_checksum;
  file[23] = kStateValid;
}

}  // namespace

std::string FirmwareFileProblem(const std::vector<uint8_t> &f) {
  // A file that is no firmware file at all (an image, a table) is said to be
  // so before any of its sizes.
  const std::string not_ffs = "not a firmware file (an .ffs, as `image ffs` writes): ";
  if (f.size() < kFileHeaderSize) return not_ffs + std::to_string(f.size()) + " bytes, shorter than a file header";
  const uint32_t size = Get24(f, 20);
  if (size != f.size()) return not_ffs + "its header gives " + std::to_string(size) + " bytes, the file has " + std::to_string(f.size());
  if ((f[19] & (kAttribLargeFile | kAttribAlignment2)) != 0) return "large files and alignments past 64 KiB are not packed";
  std::vector<uint8_t> header(f.begin(), f.begin() + kFileHeaderSize);
  header[17] = 0;
  header[23] = 0;
  if (Sum8(header.data(), kFileHeaderSize) != 0) return not_ffs + "its header checksum is wrong";
  const uint8_t data_sum = static_cast<uint8_t>(Sum8(f.data() + kFileHeaderSize, f.size() - kFileHeaderSize) + f[17]);
  if ((f[19] & kAttribChecksum) != 0 ? data_sum != 0 : f[17] != kFixedFileChecksum) return "the file checksum is wrong";
  if (f[23] != kStateValid && f[23] != static_cast<uint8_t>(~kStateValid))
    return "the file state is " + std::to_string(f[23]) + ", not that of a valid file";
  return "";
}

uint32_t FileDataAlignment(uint8_t attributes) {
  return kAlignments[(attributes & kAttribAlignmentMask) >> kAttribAlignmentShift];
}

std::vector<uint8_t> BuildPeimFile(const PeImage &image, const PeimFileParts &parts) {
  const std::string problem = CheckPeiDepex(parts.depex);
  if (!problem.empty()) throw PackError("the dependency expression is not sound: " + problem);
  const uint32_t alignment = std::max<uint32_t>(image.section_alignment, 4);
  if ((alignment & (alignment - 1)) != 0 || alignment > kAlignments[7])
    throw PackError(image.name + ": section alignment " + std::to_string(image.section_alignment) +
                    " is not a power of two up to 64 KiB");
  unsigned code = 0;
  while (kAlignments[code] < alignment) ++code;

  std::vector<uint8_t> data;
  AddSection(data, kSectionPeiDepex, parts.depex);
  while (data.size() % 4 != 0) data.push_back(0);
  // The image bytes follow the PE32 section's 4-byte header.
  const size_t pad = (alignment - (data.size() + 4) % alignment) % alignment;
  if (pad != 0) AddSection(data, kSectionRaw, std::vector<uint8_t>(pad - 4, 0));
  AddSection(data, kSectionPe32, image.bytes);
  AddSection(data, kSectionUserInterface, Ucs2(parts.ui_name));
  std::vector<uint8_t> version{0, 0};  // build number 0
  const std::vector<uint8_t> text = Ucs2(parts.version);
  version.insert(version.end(), text.begin(), text.end());
  AddSection(data, kSectionVersion, version);

  if (kFileHeaderSize + data.size() > kMaxFileSize)
    throw PackError(image.name + ": the file would be " + std::to_string(kFileHeaderSize + data.size()) +
                    " bytes, more than a file header's 24-bit size holds");
  std::vector<uint8_t> file(kFileHeaderSize);
  file.reserve(kFileHeaderSize + data.size());
  file.insert(file.end(), data.begin(), data.end());
  WriteFileHeader(file, parts.name, kFileTypePeim,
                  static_cast<uint8_t>(kAttribChecksum | code << kAttribAlignmentShift));
  return file;
}

std::vector<uint8_t> BuildRawDataFile(const std::vector<uint8_t> &data, const GuidBytes &name) {
  // The section's size field counts its 4-byte header; a section of
  // 0xFFFFFF bytes or more would need the extended header.
  if (kFileHeaderSize + 4 + data.size() > kMaxFileSize)
    throw PackError("the data is " + std::to_string(data.size()) + " bytes; a firmware file holds at most " +
                    std::to_string(kMaxFileSize - kFileHeaderSize - 4) + " bytes of raw section data");
  std::vector<uint8_t> sections;
  AddSection(sections, kSectionRaw, data);
  std::vector<uint8_t> file(kFileHeaderSize);
  file.insert(file.end(), sections.begin(), sections.end());
  WriteFileHeader(file, name, kFileTypeFreeform, kAttribChecksum);
  return file;
}

std::vector<uint8_t> BuildFirmwareVolume(const std::vector<std::vector<uint8_t>> &files,
                                         const std::vector<std::string> &names) {
  std::vector<uint8_t> fv(kVolumeHeaderSize, 0xFF);
  uint32_t max_alignment = 8;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::vector<uint8_t> &f = files[i];
    const std::string who = i < names.size() ? names[i] : "file " + std::to_string(i);
    const std::string problem = FirmwareFileProblem(f);
    if (!problem.empty()) throw PackError(who + ": " + problem);

    const uint32_t alignment = std::max<uint32_t>(FileDataAlignment(f[19]), 8);
    max_alignment = std::max(max_alignment, alignment);
    size_t at = (fv.size() + 7) & ~size_t{7};
    fv.resize(at, 0xFF);
    if ((at + kFileHeaderSize) % alignment != 0) {
      // A pad file up to where this file's data lands aligned.
      size_t next = at + kFileHeaderSize;
      while ((next + kFileHeaderSize) % alignment != 0) next += 8;
      std::vector<uint8_t> pad(next - at, 0xFF);
      std::fill(pad.begin(), pad.begin() + kFileHeaderSize, 0);
      WriteFileHeader(pad, GuidBytes{}, kFileTypePad, 0);
      pad[23] = static_cast<uint8_t>(~kStateValid);
      fv.insert(fv.end(), pad.begin(), pad.end());
      at = next;
    }
    fv.insert(fv.end(), f.begin(), f.end());
    fv[at + 23] = static_cast<uint8_t>(~kStateValid);  // erase polarity 1: state bits are cleared, not set
  }
  // The free space after the last file is none or at least a file header:
  // a reader takes any shorter rest for a file header cut short.
  size_t end = (fv.size() + kBlockSize - 1) / kBlockSize * kBlockSize;
  const size_t used = (fv.size() + 7) & ~size_t{7};
  if (end > used && end - used < kFileHeaderSize) end += kBlockSize;
  fv.resize(end, 0xFF);
  if (fv.empty()) fv.resize(kBlockSize, 0xFF);

  std::fill(fv.begin(), fv.begin() + kVolumeHeaderSize, 0);
  const GuidBytes ffs2 = *ParseGuid(kFfs2Guid);
  std::memcpy(&fv[16], ffs2.data(), 16);
  const uint64_t length = fv.size();
  std::memcpy(&fv[32], &length, 8);
  Put32(fv, 40, kVolumeSignature);
  unsigned log2 = 0;
  while ((1u << log2) < max_alignment) ++log2;
  Put32(fv, 44, kVolumeAttributes | log2 << 16);
  Put16(fv, 48, static_cast<uint16_t>(kVolumeHeaderSize));
  Put16(fv, 52, 0);  // no extended header
  fv[55] = kVolumeRevision;
  Put32(fv, 56, static_cast<uint32_t>(fv.size() / kBlockSize));
  Put32(fv, 60, kBlockSize);
  uint16_t sum = 0;
  for (size_t i = 0; i < kVolumeHeaderSize; i += 2) sum = static_cast<uint16_t>(sum + (fv[i] | fv[i + 1] << 8));
  Put16(fv, 50, static_cast<uint16_t>(-sum));
  return fv;
}

}  // namespace fl::sim
