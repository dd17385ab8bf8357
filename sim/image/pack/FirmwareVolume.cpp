// Firmware files into a volume of a flash image; see FirmwareVolume.h.
//
// Layouts (PI volume 3):
//   volume header: 16 zero bytes, file system GUID (FFS2 or FFS3), FvLength
//     (64 bits), "_FVH", Attributes (erase polarity bit 11, alignment
//     2^n in bits 20-16), HeaderLength, Checksum (the 16-bit words of the
//     header sum to 0), ExtHeaderOffset, reserved, Revision, block map;
//     the extended header (at ExtHeaderOffset: the volume's name GUID and
//     ExtHeaderSize) comes before the first file, which starts 8-aligned
//     after it (after the header where there is none). Files follow one
//     another 8-aligned; the first header whose bytes are all erased
//     starts the free space, erased to the end of the volume.
//   file header: Name, header checksum, file checksum, Type, Attributes,
//     Size (24 bits), State; with the large-file attribute (FFS3) a 32-bit
//     ExtendedSize follows (32-byte header). The header checksum makes the
//     header sum to 0 with State and the file checksum taken as 0; the file
//     checksum makes the data sum to 0 (attribute 0x40) or is 0xAA. State
//     bits are set by clearing erased bits: with erase polarity 1 a valid
//     file's state byte is ~0x07.
//   section header: Size (24 bits; 0xFFFFFF: a 32-bit size follows), Type;
//     sections start 4-aligned in the file data. A GUID-defined section
//     (type 0x02) adds its GUID, DataOffset and Attributes; a firmware-volume
//     section (0x17) holds a volume.
// Every length read from the image is checked against what holds it before
// it is used; a volume's length never changes, so an edit inside one stays
// inside it, and only a recompressed section changes the size of the file
// around it, which must still fit before the next file.
#include "sim/image/pack/FirmwareVolume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/image/pack/FirmwareFile.h"
#include "sim/image/pack/Lzma.h"
#include "sim/image/pack/ModuleInf.h"

namespace fl::sim {

namespace {

constexpr size_t kVolumeMinHeader = 56;
constexpr uint32_t kVolumeSignature = 0x4856465F;  // "_FVH"
constexpr uint32_t kErasePolarity = 0x800;
constexpr const char *kFfs2Guid = "8C8CE578-8A3D-4F1C-9935-896185C32DD3";
constexpr const char *kFfs3Guid = "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A";

constexpr size_t kFileHeader = 24;
constexpr size_t kLargeFileHeader = 32;
constexpr uint8_t kAttribLargeFile = 0x01;
constexpr uint8_t kAttribChecksum = 0x40;
constexpr uint8_t kFixedFileChecksum = 0xAA;
constexpr uint8_t kStateValid = 0x07;  // constructed, header valid, data valid
constexpr uint8_t kTypePeiCore = 0x04;
constexpr uint8_t kTypePad = 0xF0;

// How deep volumes, files and sections may nest, and how much all the LZMA
// sections opened may hold together: a real image nests a few levels and
// holds a few tens of MiB; a hostile one stops here instead of taking the
// machine's memory.
constexpr unsigned kMaxNesting = 16;
constexpr uint64_t kMaxDecompressed = 1ull << 30;

constexpr uint8_t kSectionGuidDefined = 0x02;
constexpr uint8_t kSectionVolume = 0x17;
constexpr uint32_t kSectionLargeSize = 0xFFFFFF;

uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get24(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16; }
uint32_t Get32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t Get64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void Put24(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}
size_t Align(size_t v, size_t a) { return (v + a - 1) / a * a; }
uint8_t Sum8(const uint8_t *p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + p[i]);
  return s;
}
GuidBytes GuidAt(const uint8_t *p) {
  GuidBytes g;
  std::memcpy(g.data(), p, 16);
  return g;
}
std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

struct FileEntry {
  size_t at;      // offset of the header in the volume
  size_t header;  // 24 or 32
  size_t size;    // header included
  uint8_t type;
  GuidBytes name;
  bool live;      // valid and not deleted
};

struct Volume {
  size_t length = 0;
  bool polarity = true;  // erase polarity 1: erased bytes are 0xFF
  bool ffs3 = false;
  uint32_t alignment = 1;
  std::optional<GuidBytes> name;
  size_t first = 0;       // offset of the first file
  size_t free_start = 0;  // offset where the free space starts (8-aligned)
  std::vector<FileEntry> files;
  uint8_t erased() const { return polarity ? 0xFF : 0x00; }
};

std::string VolumeName(const Volume &v) { return v.name ? GuidText(*v.name) : std::string("(unnamed)"); }

// The header of the volume at p (avail bytes there), or nullopt where there
// is none: a volume is recognised by its signature, a header checksum that
// holds and lengths that fit.
std::optional<Volume> ReadVolumeHeader(const uint8_t *p, size_t avail) {
  if (avail < kVolumeMinHeader || Get32(p + 40) != kVolumeSignature) return std::nullopt;
  const uint64_t length = Get64(p + 32);
  const uint16_t header = Get16(p + 48);
  if (length > avail || header < kVolumeMinHeader || header > length || header % 2 != 0) return std::nullopt;
  uint16_t sum = 0;
  for (size_t i = 0; i < header; i += 2) sum = static_cast<uint16_t>(sum + Get16(p + i));
  if (sum != 0) return std::nullopt;
  Volume v;
  v.length = static_cast<size_t>(length);
  const std::string fs = GuidText(GuidAt(p + 16));
  v.ffs3 = fs == kFfs3Guid;
  if (fs != kFfs2Guid && !v.ffs3) {
    v.first = v.length;  // another file system (variables, say): no files to walk
    v.free_start = v.length;
    return v;
  }
  const uint32_t attributes = Get32(p + 44);
  v.polarity = (attributes & kErasePolarity) != 0;
  v.alignment = 1u << ((attributes >> 16) & 0x1F);
  size_t first = header;
  const uint16_t ext = Get16(p + 52);
  if (ext != 0) {
    if (ext < header || static_cast<size_t>(ext) + 20 > v.length) return std::nullopt;
    v.name = GuidAt(p + ext);
    const uint32_t ext_size = Get32(p + ext + 16);
    if (ext_size < 20 || ext + static_cast<size_t>(ext_size) > v.length) return std::nullopt;
    first = ext + ext_size;
  }
  v.first = std::min(Align(first, 8), v.length);
  return v;
}

// The file list and where the free space starts. Throws on a file that runs
// past the volume or free space that is not erased.
void ReadFiles(const uint8_t *p, Volume &v, const std::string &where) {
  size_t at = v.first;
  const uint8_t erased = v.erased();
  while (at + kFileHeader <= v.length) {
    if (std::all_of(p + at, p + at + kFileHeader, [&](uint8_t b) { return b == erased; })) break;
    FileEntry f{};
    f.at = at;
    f.name = GuidAt(p + at);
    f.type = p[at + 18];
    const uint8_t attributes = p[at + 19];
    f.header = kFileHeader;
    f.size = Get24(p + at + 20);
    if (v.ffs3 && (attributes & kAttribLargeFile) != 0) {
      if (at + kLargeFileHeader > v.length)
        throw PackError(where + ": the file at " + Hex(at) + " has a large-file header past the volume's end");
      f.header = kLargeFileHeader;
      f.size = Get32(p + at + 24);
    }
    if (f.size < f.header || f.size > v.length - at)
      throw PackError(where + ": the file " + GuidText(f.name) + " at " + Hex(at) + " gives a size of " +
                      std::to_string(f.size) + " bytes, which its volume of " + std::to_string(v.length) +
                      " bytes does not hold there");
    uint8_t state = v.polarity ? static_cast<uint8_t>(~p[at + 23]) : p[at + 23];
    // The highest state bit set tells the state.
    uint8_t top = 0x80;
    while (top != 0 && (state & top) == 0) top >>= 1;
    f.live = top == 0x04 || top == 0x08;  // data valid, or marked for update (still the file)
    v.files.push_back(f);
    at = Align(at + f.size, 8);
  }
  v.free_start = std::min(at, v.length);
  for (size_t i = v.free_start; i < v.length; ++i)
    if (p[i] != erased)
      throw PackError(where + ": byte " + Hex(i) + " after the last file is not erased (" + Hex(p[i]) +
                      "): the volume's free space is not free");
}

// Rewrites a file's size field and both checksums (after its data changed).
void SealFile(uint8_t *file, size_t header, size_t size) {
  if (header == kLargeFileHeader) {
    const uint32_t s = static_cast<uint32_t>(size);
    std::memcpy(file + 24, &s, 4);
  } else {
    Put24(file + 20, static_cast<uint32_t>(size));
  }
  const uint8_t state = file[23];
  file[16] = 0;
  file[17] = 0;
  file[23] = 0;
  file[16] = static_cast<uint8_t>(-Sum8(file, header));
  file[17] = (file[19] & kAttribChecksum) != 0 ? static_cast<uint8_t>(-Sum8(file + header, size - header))
                                               : kFixedFileChecksum;
  file[23] = state;
}

bool FileHasSections(uint8_t type) { return type >= 0x02 && type <= 0x0F; }

class Inserter {
 public:
  explicit Inserter(const InsertRequest &request) : request_(request) {}

  InsertResult run(const std::vector<uint8_t> &image) {
    result_.image = image;
    std::vector<uint8_t> &buf = result_.image;
    for (size_t at = 0; at + kVolumeMinHeader <= buf.size() && !done_; at += 8) {
      std::optional<Volume> v = ReadVolumeHeader(buf.data() + at, buf.size() - at);
      if (!v) continue;
      volume(buf, at, *v, "volume " + VolumeName(*v) + " at " + Hex(at) + " of the image");
      at += v->length - 8;
    }
    if (!done_) {
      std::string text = request_.volume ? "no volume named " + GuidText(*request_.volume) + " in the image"
                                         : "no PEI volume in the image: no volume holds a PEI core file";
      text += "; volumes: ";
      text += seen_.empty() ? "none" : "";
      for (size_t i = 0; i < seen_.size(); ++i) text += (i ? "; " : "") + seen_[i];
      for (const std::string &s : skipped_) text += "; not opened: " + s;
      if (!request_.volume) text += " (name the volume with --volume GUID)";
      throw PackError(text);
    }
    return std::move(result_);
  }

 private:
  // The volume at buf[at, at + v.length): inserts when it is the one asked
  // for, else looks into its files. True when its bytes changed.
  bool volume(std::vector<uint8_t> &buf, size_t at, Volume v, const std::string &where) {
    if (++depth_ > kMaxNesting) throw PackError(where + ": volumes nest deeper than " + std::to_string(kMaxNesting) + " levels");
    struct Leave {
      unsigned &depth;
      ~Leave() { --depth; }
    } leave{depth_};
    uint8_t *p = buf.data() + at;
    ReadFiles(p, v, where);
    seen_.push_back(where);
    const bool pei = std::any_of(v.files.begin(), v.files.end(),
                                 [](const FileEntry &f) { return f.live && f.type == kTypePeiCore; });
    if (!done_ && (request_.volume ? v.name == request_.volume : pei)) {
      insert(p, v, where);
      done_ = true;
      return true;
    }
    bool changed = false;
    for (size_t i = 0; i < v.files.size() && !done_; ++i) {
      const FileEntry &f = v.files[i];
      if (!f.live || !FileHasSections(f.type)) continue;
      std::vector<uint8_t> data(p + f.at + f.header, p + f.at + f.size);
      if (!sections(data, "file " + GuidText(f.name) + " in " + where)) continue;
      changed = true;
      const size_t size = f.header + data.size();
      if (size == f.size) {
        std::memcpy(p + f.at + f.header, data.data(), data.size());
        SealFile(p + f.at, f.header, size);
        continue;
      }
      // The file grew or shrank: it must end before the next file that is
      // not a pad file (pads are made again), or before the volume's end.
      size_t next = v.length;
      for (size_t j = i + 1; j < v.files.size(); ++j)
        if (v.files[j].type != kTypePad) {
          next = v.files[j].at;
          break;
        }
      const size_t end = Align(f.at + size, 8);
      if (f.header == kFileHeader && size > 0xFFFFFF)
        throw PackError("file " + GuidText(f.name) + " in " + where + " would be " + std::to_string(size) +
                        " bytes, more than a 24-bit file size holds");
      const size_t gap = next > end ? next - end : 0;
      if (end > next || (next != v.length && gap != 0 && gap < kFileHeader))
        throw PackError("file " + GuidText(f.name) + " in " + where + " is " + std::to_string(size) +
                        " bytes after recompression (it was " + std::to_string(f.size) + "); " +
                        std::to_string(next - f.at) + " bytes are there before " +
                        (next == v.length ? std::string("the volume's end") : "the next file"));
      std::vector<uint8_t> header(p + f.at, p + f.at + f.header);
      std::fill(p + f.at, p + next, v.erased());
      std::memcpy(p + f.at, header.data(), header.size());
      std::memcpy(p + f.at + f.header, data.data(), data.size());
      SealFile(p + f.at, f.header, size);
      if (next != v.length && gap != 0) PadFile(p + end, gap, v);
      // Everything up to the volume's end after the last file stays erased.
    }
    return changed;
  }

  // The sections of a file's data (or of a decompressed section). True when
  // they changed; data may change size only through a recompressed section.
  bool sections(std::vector<uint8_t> &data, const std::string &where) {
    bool changed = false;
    size_t at = 0;
    while (at + 4 <= data.size() && !done_) {
      size_t header = 4;
      size_t size = Get24(&data[at]);
      if (size == kSectionLargeSize) {
        if (at + 8 > data.size()) throw PackError(where + ": a section header at " + Hex(at) + " is cut short");
        header = 8;
        size = Get32(&data[at + 4]);
      }
      if (size < header || size > data.size() - at)
        throw PackError(where + ": the section at " + Hex(at) + " gives a size of " + std::to_string(size) +
                        " bytes, more than its file holds");
      const uint8_t type = data[at + 3];
      if (type == kSectionVolume) {
        std::optional<Volume> v = ReadVolumeHeader(&data[at + header], size - header);
        if (v) {
          // A volume section holds the volume in place: same length after.
          std::vector<uint8_t> inner(data.begin() + static_cast<long>(at + header),
                                     data.begin() + static_cast<long>(at + size));
          if (volume(inner, 0, *v, "volume " + VolumeName(*v) + " in " + where)) {
            std::copy(inner.begin(), inner.end(), data.begin() + static_cast<long>(at + header));
            changed = true;
          }
        }
      } else if (type == kSectionGuidDefined) {
        if (size < header + 20) throw PackError(where + ": a GUID-defined section at " + Hex(at) + " is cut short");
        const std::string guid = GuidText(GuidAt(&data[at + header]));
        const size_t offset = Get16(&data[at + header + 16]);
        if (offset < header + 20 || offset > size)
          throw PackError(where + ": the GUID-defined section at " + Hex(at) + " puts its data at " +
                          std::to_string(offset) + ", outside its " + std::to_string(size) + " bytes");
        if (guid != kLzmaSectionGuidText) {
          skipped_.push_back("a GUID-defined section " + guid + " of " + where + " (only LZMA sections are opened)");
        } else if (!LzmaAvailable()) {
          skipped_.push_back("the LZMA section of " + where + " (this build has no liblzma)");
        } else {
          const uint8_t *payload = &data[at + offset];
          const std::string inner_where = "the LZMA section of " + where;
          if (size - offset >= kLzmaHeaderSize) {
            uint64_t claimed;
            std::memcpy(&claimed, payload + 5, 8);
            if (claimed <= kLzmaMaxUncompressed) {  // LzmaDecode refuses more
              if (claimed > kMaxDecompressed - std::min(decompressed_, kMaxDecompressed))
                throw PackError(inner_where + ": the LZMA sections opened would hold more than " +
                                std::to_string(kMaxDecompressed) + " bytes together");
              decompressed_ += claimed;
            }
          }
          std::vector<uint8_t> plain;
          try {
            plain = LzmaDecode(payload, size - offset);
          } catch (const PackError &e) {
            throw PackError(inner_where + ": " + e.what());
          }
          if (sections(plain, inner_where)) {
            uint8_t like[kLzmaHeaderSize];
            std::memcpy(like, payload, kLzmaHeaderSize);
            const std::vector<uint8_t> packed = LzmaEncode(plain, like);
            std::vector<uint8_t> section(data.begin() + static_cast<long>(at),
                                         data.begin() + static_cast<long>(at + offset));
            section.insert(section.end(), packed.begin(), packed.end());
            if (header == 4 && section.size() >= kSectionLargeSize)
              throw PackError(inner_where + " is " + std::to_string(section.size()) +
                              " bytes recompressed, more than a 24-bit section size holds");
            if (header == 4) {
              Put24(section.data(), static_cast<uint32_t>(section.size()));
            } else {
              const uint32_t s = static_cast<uint32_t>(section.size());
              std::memcpy(&section[4], &s, 4);
            }
            result_.recompressed.push_back(inner_where + ": " + std::to_string(size) + " -> " +
                                           std::to_string(section.size()) + " bytes");
            // The sections after it move to their 4-byte boundaries.
            std::vector<uint8_t> rebuilt(data.begin(), data.begin() + static_cast<long>(at));
            rebuilt.insert(rebuilt.end(), section.begin(), section.end());
            const size_t old_next = Align(at + size, 4);
            if (old_next < data.size()) {
              rebuilt.resize(Align(rebuilt.size(), 4), 0);
              rebuilt.insert(rebuilt.end(), data.begin() + static_cast<long>(old_next), data.end());
            }
            data = std::move(rebuilt);
            size = section.size();
            changed = true;
          }
        }
      }
      at = Align(at + size, 4);
    }
    return changed;
  }

  void PadFile(uint8_t *at, size_t size, const Volume &v) {
    std::fill(at, at + size, v.erased());
    std::memset(at, v.erased(), 16);  // a pad file's name is unused: left erased
    at[18] = kTypePad;
    at[19] = 0;
    at[23] = v.polarity ? static_cast<uint8_t>(~kStateValid) : kStateValid;
    SealFile(at, kFileHeader, size);
  }

  void insert(uint8_t *p, const Volume &v, const std::string &where) {
    const auto &files = request_.files;
    auto who = [&](size_t i) { return i < request_.names.size() ? request_.names[i] : "file " + std::to_string(i + 1); };
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string problem = FirmwareFileProblem(files[i]);
      if (!problem.empty()) throw PackError(who(i) + ": " + problem);
      const GuidBytes name = GuidAt(files[i].data());
      if (files[i][18] == kTypePad) throw PackError(who(i) + ": a pad file; there is nothing to insert");
      for (const FileEntry &f : v.files)
        if (f.live && f.type != kTypePad && f.name == name)
          throw PackError(who(i) + ": a file " + GuidText(name) + " is already in " + where);
      for (size_t j = 0; j < i; ++j)
        if (GuidAt(files[j].data()) == name)
          throw PackError(who(i) + ": file " + GuidText(name) + " is given twice (also as " + who(j) + ")");
      const uint32_t alignment = FileDataAlignment(files[i][19]);
      if (alignment > v.alignment)
        throw PackError(who(i) + " asks for its data aligned to " + std::to_string(alignment) + " bytes; " + where +
                        " is aligned to " + std::to_string(v.alignment) + " only");
    }

    // Where each file goes, with a pad file before it where its alignment
    // needs one.
    size_t at = v.free_start, pads = 0;
    std::vector<PlacedFile> placed;
    for (size_t i = 0; i < files.size(); ++i) {
      PlacedFile pf;
      pf.who = who(i);
      pf.name = GuidAt(files[i].data());
      pf.size = files[i].size();
      pf.alignment = std::max<uint32_t>(FileDataAlignment(files[i][19]), 8);
      if ((at + kFileHeader) % pf.alignment != 0) {
        size_t pad = kFileHeader;
        while ((at + pad + kFileHeader) % pf.alignment != 0) pad += 8;
        pf.pad_before = pad;
        pads += pad;
      }
      pf.offset = at + pf.pad_before;
      at = pf.offset + pf.size;
      placed.push_back(pf);
      at = Align(at, 8);
    }
    const uint64_t free = v.length - v.free_start;
    const uint64_t needed = placed.empty() ? 0 : placed.back().offset + placed.back().size - v.free_start;
    if (needed > free)
      throw PackError("not enough free space in " + where + ": the files need " + std::to_string(needed) +
                      " bytes (" + std::to_string(pads) + " of them pad files for alignment), the volume has " +
                      std::to_string(free) + " free");

    for (size_t i = 0; i < files.size(); ++i) {
      const PlacedFile &pf = placed[i];
      if (pf.pad_before != 0) PadFile(p + pf.offset - pf.pad_before, pf.pad_before, v);
      std::memcpy(p + pf.offset, files[i].data(), files[i].size());
      // The state as this volume's erase polarity writes it.
      p[pf.offset + 23] = v.polarity ? static_cast<uint8_t>(~kStateValid) : kStateValid;
    }
    result_.volume = where;
    result_.volume_size = v.length;
    result_.free_before = free;
    result_.free_after = v.length - std::min<uint64_t>(v.length, Align(v.free_start + needed, 8));
    result_.placed = placed;
  }

  const InsertRequest &request_;
  InsertResult result_;
  bool done_ = false;
  unsigned depth_ = 0;
  uint64_t decompressed_ = 0;
  std::vector<std::string> seen_;
  std::vector<std::string> skipped_;
};

}  // namespace

InsertResult InsertFiles(const std::vector<uint8_t> &image, const InsertRequest &request) {
  if (request.files.empty()) throw PackError("no file to insert");
  return Inserter(request).run(image);
}

}  // namespace fl::sim
