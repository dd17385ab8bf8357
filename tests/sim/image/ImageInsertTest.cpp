// `image insert`: firmware files into a flash image's PEI volume. Small
// volumes built here show the placement (data alignment, pad files, states
// for either erase polarity, free space left erased), the refusals, and a
// PEI volume inside an LZMA section of another volume's file, recompressed
// with every size and checksum up the chain; a third-party parser
// (UEFIExtract) reads the results without a finding. Then the real thing:
// the driver's file into Debian's OVMF image for IA32.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>

#include "sim/image/pack/FirmwareFile.h"
#include "sim/image/pack/FirmwareVolume.h"
#include "sim/image/pack/Lzma.h"
#include "sim/image/pack/ModuleInf.h"
#include "tools/command/Command.h"
#include "support/ShellRun.h"

namespace fl::sim {
namespace {

namespace fs = std::filesystem;

// The free space a volume ends with is none or at least a file header: a
// shorter rest is what a reader takes for a file header cut short. A raw
// file of 28 + n bytes after the 72-byte volume header ends 8 bytes before
// the block's end for n = 3988.
TEST(FirmwareVolumeBuild, EndsWithNoFreeSpaceOrAtLeastAFileHeader) {
  const GuidBytes name = *ParseGuid("11111111-2222-3333-4444-555555555555");
  struct Case {
    size_t data;
    size_t volume;
  } cases[] = {{3960, 4096}, {3988, 8192}, {3996, 4096}};
  for (const Case &c : cases) {
    const std::vector<uint8_t> fv = BuildFirmwareVolume({BuildRawDataFile(std::vector<uint8_t>(c.data, 0x5A), name)}, {"f"});
    EXPECT_EQ(fv.size(), c.volume) << c.data << " bytes of data";
  }
}
using ::testing::HasSubstr;
using namespace fl::command;  // the command and its exit statuses

constexpr uint8_t kTypeRaw = 0x01, kTypePeiCore = 0x04, kTypePeim = 0x06, kTypeVolumeImage = 0x0B, kTypePad = 0xF0;
constexpr const char *kOvmf = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd";

std::vector<uint8_t> Bytes(const fs::path &path) { return fl::test::FileBytes(path); }
void Write(const fs::path &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

using fl::test::OnPath;
using fl::test::Shell;

uint8_t Sum8(const uint8_t *p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + p[i]);
  return s;
}

GuidBytes Guid(uint8_t seed) {
  GuidBytes g{};
  for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(seed * 17 + i * 3 + 1);
  return g;
}

std::vector<uint8_t> Section(uint8_t type, const std::vector<uint8_t> &body) {
  std::vector<uint8_t> s(4);
  const uint32_t size = static_cast<uint32_t>(4 + body.size());
  s[0] = static_cast<uint8_t>(size);
  s[1] = static_cast<uint8_t>(size >> 8);
  s[2] = static_cast<uint8_t>(size >> 16);
  s[3] = type;
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

// An FFS file as `image ffs` writes them: checksums set, state 0x07;
// `alignment_code` goes in attribute bits 5-3.
std::vector<uint8_t> File(const GuidBytes &name, uint8_t type, const std::vector<uint8_t> &data,
                          unsigned alignment_code = 0) {
  std::vector<uint8_t> f(24);
  std::memcpy(f.data(), name.data(), 16);
  f[18] = type;
  f[19] = static_cast<uint8_t>(0x40 | alignment_code << 3);
  const uint32_t size = static_cast<uint32_t>(24 + data.size());
  f[20] = static_cast<uint8_t>(size);
  f[21] = static_cast<uint8_t>(size >> 8);
  f[22] = static_cast<uint8_t>(size >> 16);
  f.insert(f.end(), data.begin(), data.end());
  f[16] = static_cast<uint8_t>(-Sum8(f.data(), 24));
  f[17] = static_cast<uint8_t>(-Sum8(f.data() + 24, f.size() - 24));
  f[23] = 0x07;
  return f;
}

std::vector<uint8_t> Filled(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 random(seed);
  for (uint8_t &b : v) b = static_cast<uint8_t>(random());
  return v;
}

// A small file of each of the kinds a PEI volume holds.
std::vector<uint8_t> PeiCoreFile() { return File(Guid(1), kTypePeiCore, Section(0x19, Filled(300, 1))); }
std::vector<uint8_t> Peim(uint8_t seed, size_t bytes, unsigned alignment_code = 0) {
  return File(Guid(seed), kTypePeim, Section(0x19, Filled(bytes, seed)), alignment_code);
}

void SealVolumeHeader(std::vector<uint8_t> &fv) {
  uint16_t length;
  std::memcpy(&length, &fv[48], 2);
  fv[50] = fv[51] = 0;
  uint16_t sum = 0;
  for (size_t i = 0; i < length; i += 2) sum = static_cast<uint16_t>(sum + (fv[i] | fv[i + 1] << 8));
  const uint16_t check = static_cast<uint16_t>(-sum);
  std::memcpy(&fv[50], &check, 2);
}

// A pad file of `size` bytes (header included): erased body, no checksum.
std::vector<uint8_t> Pad(size_t size) {
  std::vector<uint8_t> f(size, 0xFF);
  std::fill(f.begin(), f.begin() + 24, 0);
  f[18] = kTypePad;
  f[20] = static_cast<uint8_t>(size);
  f[21] = static_cast<uint8_t>(size >> 8);
  f[22] = static_cast<uint8_t>(size >> 16);
  f[16] = static_cast<uint8_t>(-Sum8(f.data(), 24));
  f[17] = 0xAA;
  f[23] = 0x07;
  return f;
}

// A volume of the files with its alignment attribute set to 2^log2 bytes,
// `blocks` erased 4 KiB blocks more at its end.
std::vector<uint8_t> Volume(const std::vector<std::vector<uint8_t>> &files, unsigned log2 = 12, unsigned blocks = 0) {
  std::vector<uint8_t> fv = BuildFirmwareVolume(files, {});
  fv.resize(fv.size() + blocks * 4096, 0xFF);
  const uint64_t length = fv.size();
  std::memcpy(&fv[32], &length, 8);
  const uint32_t count = static_cast<uint32_t>(fv.size() / 4096);
  std::memcpy(&fv[56], &count, 4);
  uint32_t attributes;
  std::memcpy(&attributes, &fv[44], 4);
  attributes = (attributes & ~0x001F0000u) | log2 << 16;
  std::memcpy(&fv[44], &attributes, 4);
  SealVolumeHeader(fv);
  return fv;
}

// The same volume with erase polarity 0: states as written, free space 0x00.
std::vector<uint8_t> WithPolarityZero(std::vector<uint8_t> fv, size_t used) {
  uint32_t attributes;
  std::memcpy(&attributes, &fv[44], 4);
  attributes &= ~0x800u;
  std::memcpy(&fv[44], &attributes, 4);
  SealVolumeHeader(fv);
  for (size_t at = 72; at < used;) {  // each file's state, then 8-aligned on
    uint32_t size = fv[at + 20] | fv[at + 21] << 8 | fv[at + 22] << 16;
    fv[at + 23] = static_cast<uint8_t>(~fv[at + 23]);
    at = (at + size + 7) & ~size_t{7};
  }
  std::fill(fv.begin() + static_cast<long>(used), fv.end(), 0);
  return fv;
}

// Where the first erased (0xFF) run to the end of the volume begins.
size_t UsedBytes(const std::vector<uint8_t> &fv, uint8_t erased = 0xFF) {
  size_t end = fv.size();
  while (end > 0 && fv[end - 1] == erased) --end;
  return (end + 7) & ~size_t{7};
}

std::string Guids(const GuidBytes &g) { return GuidText(g); }

class ImageInsert : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("fl-image-insert-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // UEFIExtract's messages on an image: none for a sound one.
  void ExpectParserSilent(const std::vector<uint8_t> &image, const char *name) {
    if (!OnPath("UEFIExtract")) return;
    Write(dir_ / name, image);
    int status = 0;
    const std::string messages = Shell("cd " + dir_.string() + " && UEFIExtract " + name + " report", &status);
    EXPECT_EQ(status, 0);
    std::istringstream lines(messages);
    for (std::string line; std::getline(lines, line);)
      if (line.find("Volume Top File") == std::string::npos) ADD_FAILURE() << name << ": parser: " << line;
  }
  // The inserted file as UEFIExtract finds it in the image.
  std::vector<uint8_t> ExtractFile(const std::vector<uint8_t> &image, const GuidBytes &name) {
    const fs::path in = dir_ / "extract.fd", out = dir_ / ("out-" + Guids(name));
    Write(in, image);
    int status = 0;
    Shell("UEFIExtract " + in.string() + " " + Guids(name) + " -o " + out.string() + " -m file", &status);
    return Bytes(out / "file.ffs");
  }

  fs::path dir_;
};

// Each alignment an FFS file can ask for: the file's data lands on it, a
// pad file (valid, erased body) fills the gap where one is needed, the
// state is that of erase polarity 1, the bytes of the volume before the
// free space are untouched, and the result takes a second insert.
TEST_F(ImageInsert, PlacesEachFileAtTheAlignmentItAsksWithAPadFileBefore) {
  for (unsigned code : {0u, 1u, 2u, 3u, 5u}) {
    SCOPED_TRACE("alignment code " + std::to_string(code));
    const std::vector<uint8_t> fv = Volume({PeiCoreFile(), Peim(2, 100)}, 12, 2);
    const size_t used = UsedBytes(fv);
    const std::vector<uint8_t> file = Peim(3, 700, code);
    InsertRequest request{{file}, {"m.ffs"}, std::nullopt};
    const InsertResult r = InsertFiles(fv, request);
    ASSERT_EQ(r.placed.size(), 1u);
    const PlacedFile &p = r.placed[0];
    const uint32_t alignment = std::max<uint32_t>(FileDataAlignment(file[19]), 8);
    EXPECT_EQ((p.offset + 24) % alignment, 0u);
    EXPECT_EQ(p.offset % 8, 0u);
    ASSERT_EQ(r.image.size(), fv.size());
    EXPECT_TRUE(std::equal(fv.begin(), fv.begin() + static_cast<long>(used), r.image.begin()));
    // The file, with the state of erase polarity 1.
    std::vector<uint8_t> expected = file;
    expected[23] = 0xF8;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), r.image.begin() + static_cast<long>(p.offset)));
    if (p.pad_before != 0) {
      const uint8_t *pad = &r.image[p.offset - p.pad_before];
      EXPECT_EQ(p.offset - p.pad_before, used);
      EXPECT_EQ(pad[18], kTypePad);
      EXPECT_EQ(pad[23], 0xF8);
      EXPECT_EQ(static_cast<size_t>(pad[20] | pad[21] << 8 | pad[22] << 16), p.pad_before);
      std::vector<uint8_t> header(pad, pad + 24);
      header[17] = header[23] = 0;
      EXPECT_EQ(Sum8(header.data(), 24), 0);
      EXPECT_EQ(pad[17], 0xAA);
      EXPECT_TRUE(std::all_of(pad + 24, pad + p.pad_before, [](uint8_t b) { return b == 0xFF; }));
    } else {
      EXPECT_EQ(p.offset, used);
    }
    const size_t end = (p.offset + p.size + 7) & ~uint64_t{7};
    EXPECT_TRUE(std::all_of(r.image.begin() + static_cast<long>(end), r.image.end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(r.free_before, fv.size() - used);
    EXPECT_EQ(r.free_after, fv.size() - end);
    ExpectParserSilent(r.image, ("aligned-" + std::to_string(code) + ".fv").c_str());

    // The result is a volume the inserter reads again.
    const InsertResult again = InsertFiles(r.image, InsertRequest{{Peim(4, 50)}, {"n.ffs"}, std::nullopt});
    EXPECT_GE(again.placed[0].offset, end);
  }
}

// Several files in one call, in the order given, and erase polarity 0:
// states written as they are, pads too, free space stays 0x00.
TEST_F(ImageInsert, SeveralFilesInOrderAndErasePolarityZero) {
  std::vector<uint8_t> fv = Volume({PeiCoreFile(), Peim(2, 100)});
  fv = WithPolarityZero(fv, UsedBytes(fv));
  const std::vector<std::vector<uint8_t>> files = {Peim(5, 40), Peim(6, 300, 2), File(Guid(7), kTypeRaw, Filled(33, 7))};
  const InsertResult r = InsertFiles(fv, InsertRequest{files, {"a", "b", "c"}, std::nullopt});
  ASSERT_EQ(r.placed.size(), 3u);
  EXPECT_LT(r.placed[0].offset, r.placed[1].offset);
  EXPECT_LT(r.placed[1].offset, r.placed[2].offset);
  EXPECT_NE(r.placed[1].pad_before, 0u);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(r.image[r.placed[i].offset + 23], 0x07);
    EXPECT_TRUE(std::equal(files[i].begin(), files[i].end(), r.image.begin() + static_cast<long>(r.placed[i].offset)));
  }
  const uint8_t *pad = &r.image[r.placed[1].offset - r.placed[1].pad_before];
  EXPECT_EQ(pad[18], kTypePad);
  EXPECT_EQ(pad[23], 0x07);
  EXPECT_TRUE(std::all_of(pad + 24, pad + r.placed[1].pad_before, [](uint8_t b) { return b == 0x00; }));
  const size_t end = (r.placed[2].offset + r.placed[2].size + 7) & ~uint64_t{7};
  EXPECT_TRUE(std::all_of(r.image.begin() + static_cast<long>(end), r.image.end(), [](uint8_t b) { return b == 0x00; }));
}

// What the inserter refuses, and that it says what and where.
TEST_F(ImageInsert, RefusesWithWhatIsWrong) {
  const std::vector<uint8_t> pei = Volume({PeiCoreFile(), Peim(2, 100)});
  const size_t free = pei.size() - UsedBytes(pei);
  std::vector<uint8_t> damaged = Peim(8, 64);
  damaged[40] ^= 1;
  struct Case {
    const char *name;
    std::vector<uint8_t> image;
    std::vector<std::vector<uint8_t>> files;
    std::optional<GuidBytes> volume;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"no PEI volume", Volume({Peim(2, 100)}), {Peim(3, 10)}, std::nullopt,
       {"no PEI volume in the image: no volume holds a PEI core file", "volumes: volume (unnamed) at 0x0", "--volume"}},
      {"no volume of that name", pei, {Peim(3, 10)}, Guid(9), {"no volume named " + Guids(Guid(9))}},
      {"no volume at all", std::vector<uint8_t>(8192, 0xFF), {Peim(3, 10)}, std::nullopt, {"volumes: none"}},
      {"not enough free space", pei, {Peim(3, free - 24 - 4 + 1)}, std::nullopt,
       {"not enough free space in volume (unnamed) at 0x0", "the files need " + std::to_string(free + 1) + " bytes",
        "the volume has " + std::to_string(free) + " free"}},
      {"already there", pei, {Peim(2, 10)}, std::nullopt, {"f.ffs: a file " + Guids(Guid(2)) + " is already in volume"}},
      {"given twice", pei, {Peim(3, 10), Peim(3, 20)}, std::nullopt, {"is given twice"}},
      {"damaged", pei, {damaged}, std::nullopt, {"f.ffs: the file checksum is wrong"}},
      {"alignment past the volume's", Volume({PeiCoreFile()}, 4), {Peim(3, 10, 2)}, std::nullopt,
       {"asks for its data aligned to 128 bytes", "aligned to 16 only"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    InsertRequest request{c.files, std::vector<std::string>(c.files.size(), "f.ffs"), c.volume};
    try {
      InsertFiles(c.image, request);
      ADD_FAILURE() << "not refused";
    } catch (const PackError &e) {
      for (const std::string &s : c.said) EXPECT_THAT(e.what(), HasSubstr(s));
    }
  }
  // Exactly the free space is enough.
  EXPECT_NO_THROW(InsertFiles(pei, InsertRequest{{Peim(3, free - 24 - 4)}, {"f.ffs"}, std::nullopt}));
}

// The sections of the file that keeps the PEI volume compressed, as a
// platform's image does: an LZMA section holding a raw section and the
// volume's section; a raw section after it.
std::vector<uint8_t> CompressedVolumeFile(const std::vector<uint8_t> &inner, std::vector<uint8_t> *after) {
  std::vector<uint8_t> plain = Section(0x19, std::vector<uint8_t>(12, 0));
  const std::vector<uint8_t> volume = Section(0x17, inner);
  plain.insert(plain.end(), volume.begin(), volume.end());
  const uint8_t like[kLzmaHeaderSize] = {0x5D, 0x00, 0x00, 0x10, 0x00};
  const std::vector<uint8_t> packed = LzmaEncode(plain, like);
  std::vector<uint8_t> guided(20, 0);
  const GuidBytes lzma = *ParseGuid(kLzmaSectionGuidText);
  std::memcpy(guided.data(), lzma.data(), 16);
  guided[16] = 24;  // DataOffset
  guided[18] = 0x01;  // processing required
  guided.insert(guided.end(), packed.begin(), packed.end());
  std::vector<uint8_t> data = Section(0x02, guided);
  while (data.size() % 4 != 0) data.push_back(0);
  *after = Section(0x19, Filled(21, 9));
  data.insert(data.end(), after->begin(), after->end());
  return File(Guid(20), kTypeVolumeImage, data);
}

// The PEI volume inside an LZMA section: found there, the files put in, the
// section recompressed (its header keeps the properties and gives the real
// size), the file around it sized and sealed again, the section after it
// kept; the outer volume's other files stay where they were.
TEST_F(ImageInsert, PeiVolumeInsideAnLzmaSectionIsRecompressed) {
  if (!LzmaAvailable()) GTEST_SKIP() << "this build has no liblzma (FL_LZMA off)";
  const std::vector<uint8_t> inner = Volume({PeiCoreFile(), Peim(2, 100)});
  std::vector<uint8_t> after;
  const std::vector<uint8_t> outer_file = CompressedVolumeFile(inner, &after);
  const std::vector<uint8_t> other = File(Guid(21), kTypeRaw, Filled(64, 21));
  const std::vector<uint8_t> outer = Volume({outer_file, Pad(4000), other}, 12, 1);
  const std::vector<uint8_t> file = Peim(3, 2000, 2);

  const InsertResult r = InsertFiles(outer, InsertRequest{{file}, {"m.ffs"}, std::nullopt});
  EXPECT_THAT(r.volume, HasSubstr("in the LZMA section of file " + Guids(Guid(20)) + " in volume (unnamed) at 0x0"));
  ASSERT_EQ(r.recompressed.size(), 1u);
  ASSERT_EQ(r.image.size(), outer.size());

  // The outer volume: the volume-image file at its place, sound, then the
  // other file again (a pad file between them where the sizes leave room).
  const size_t at = 72;
  const uint32_t size = r.image[at + 20] | r.image[at + 21] << 8 | r.image[at + 22] << 16;
  const std::vector<uint8_t> grown(r.image.begin() + at, r.image.begin() + at + size);
  EXPECT_EQ(FirmwareFileProblem(grown), "");
  EXPECT_GT(grown.size(), outer_file.size());
  // Its sections: the LZMA section, then the raw section as it was.
  const uint32_t guided = grown[24] | grown[25] << 8 | grown[26] << 16;
  const size_t raw_at = 24 + ((guided + 3) & ~3u);
  ASSERT_LE(raw_at + after.size(), grown.size());
  EXPECT_TRUE(std::equal(after.begin(), after.end(), grown.begin() + static_cast<long>(raw_at)));
  // The LZMA header keeps lc/lp/pb and the dictionary, and gives the size.
  const uint8_t *lzma = &grown[24 + 24];
  EXPECT_EQ(lzma[0], 0x5D);
  uint64_t plain_size;
  std::memcpy(&plain_size, lzma + 5, 8);
  const std::vector<uint8_t> plain = LzmaDecode(lzma, guided - 24);
  EXPECT_EQ(plain.size(), plain_size);
  // The volume inside, at its place after the 16-byte raw section: the file
  // where the result says.
  ASSERT_GE(plain.size(), 20 + inner.size());
  const std::vector<uint8_t> pei(plain.begin() + 20, plain.begin() + 20 + static_cast<long>(inner.size()));
  std::vector<uint8_t> expected = file;
  expected[23] = 0xF8;
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pei.begin() + static_cast<long>(r.placed[0].offset)));
  // The other file: found where it was in the outer volume.
  const auto found = std::search(r.image.begin(), r.image.end(), other.begin(), other.begin() + 23);
  EXPECT_EQ(found - r.image.begin(), std::search(outer.begin(), outer.end(), other.begin(), other.begin() + 23) - outer.begin());

  ExpectParserSilent(r.image, "nested.fv");
  if (OnPath("UEFIExtract")) {
    const std::vector<uint8_t> extracted = ExtractFile(r.image, Guid(3));
    EXPECT_EQ(extracted, expected) << "the file as a third-party parser finds it inside the compressed volume";
  }
}

// A recompressed section that outgrows the room before the next file is
// refused, with the sizes; the input image is not touched.
TEST_F(ImageInsert, RecompressedFileThatNoLongerFitsIsRefused) {
  if (!LzmaAvailable()) GTEST_SKIP() << "this build has no liblzma (FL_LZMA off)";
  std::vector<uint8_t> after;
  const std::vector<uint8_t> outer_file = CompressedVolumeFile(Volume({PeiCoreFile()}), &after);
  // The next file right after the volume-image file: no room to grow.
  const std::vector<uint8_t> outer = Volume({outer_file, File(Guid(21), kTypeRaw, Filled(64, 21))});
  try {
    InsertFiles(outer, InsertRequest{{Peim(3, 1500)}, {"m.ffs"}, std::nullopt});
    ADD_FAILURE() << "not refused";
  } catch (const PackError &e) {
    EXPECT_THAT(e.what(), HasSubstr("file " + Guids(Guid(20))));
    EXPECT_THAT(e.what(), HasSubstr("after recompression (it was " + std::to_string(outer_file.size()) + ")"));
    EXPECT_THAT(e.what(), HasSubstr("before the next file"));
  }
}

// A damaged image is refused, never read past: every cut of a compressed
// image, and every byte of its headers changed, gives a result or a
// PackError (the sanitizer build runs this too).
TEST_F(ImageInsert, DamagedImagesAreRefusedNotReadPast) {
  if (!LzmaAvailable()) GTEST_SKIP() << "this build has no liblzma (FL_LZMA off)";
  std::vector<uint8_t> after;
  const std::vector<uint8_t> outer =
      Volume({CompressedVolumeFile(Volume({PeiCoreFile(), Peim(2, 100)}), &after), Pad(4000)}, 12, 1);
  const InsertRequest request{{Peim(3, 200)}, {"m.ffs"}, std::nullopt};
  auto attempt = [&](const std::vector<uint8_t> &image) {
    try {
      InsertFiles(image, request);
    } catch (const PackError &) {
    }
  };
  for (size_t cut = 0; cut < outer.size(); cut += 97) attempt(std::vector<uint8_t>(outer.begin(), outer.begin() + cut));
  const size_t used = UsedBytes(outer);
  for (size_t at = 0; at < std::min<size_t>(used, 200); ++at) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(outer[at] ^ 0x80)}) {
      std::vector<uint8_t> damaged = outer;
      damaged[at] = value;
      attempt(damaged);
    }
  }
  // The LZMA header's size, claiming more than a volume holds.
  std::vector<uint8_t> bomb = outer;
  const size_t size_at = 72 + 24 + 24 + 5;
  for (size_t i = 0; i < 8; ++i) bomb[size_at + i] = 0x7F;
  try {
    InsertFiles(bomb, request);
    ADD_FAILURE() << "not refused";
  } catch (const PackError &e) {
    EXPECT_THAT(e.what(), HasSubstr("claims"));
  }
}

// The real thing: the driver's firmware file into Debian's OVMF image for
// IA32 (its PEI volume inside an LZMA section of the main volume).
TEST_F(ImageInsert, DriverIntoTheRealOvmfImage) {
  const std::string image = FL_FIRMWARE_IMAGE;
  if (image.empty() || !fs::exists(image)) GTEST_SKIP() << "no firmware image in this build";
  if (!fs::exists(kOvmf)) GTEST_SKIP() << kOvmf << " is not there (package ovmf-ia32; bash scripts/deps.sh installs it)";
  if (!OnPath("UEFIExtract")) GTEST_SKIP() << "uefitool-cli is not installed; bash scripts/deps.sh installs it";
  if (!LzmaAvailable()) GTEST_SKIP() << "this build has no liblzma (FL_LZMA off)";
  auto firstlight = [](std::vector<std::string> args, std::string *out, std::string *err) {
    args.insert(args.begin(), "firstlight");
    std::ostringstream o, e;
    const int status = RunFirstlight(args, o, e);
    *out = o.str();
    *err = e.str();
    return status;
  };
  const std::string ffs = (dir_ / "driver.ffs").string(), fd = (dir_ / "ovmf.fd").string();
  std::string out, err;
  ASSERT_EQ(firstlight({"image", "ffs", image, "-o", ffs}, &out, &err), kExitOk) << err;
  ASSERT_EQ(firstlight({"image", "insert", kOvmf, ffs, "-o", fd}, &out, &err), kExitOk) << err;
  EXPECT_THAT(out, HasSubstr("into volume 6938079B-B503-4E3D-9D24-B28337A25806 in the LZMA section of file "
                             "9E21FD93-9C72-4C15-8C4B-E77F1DB2D792"));
  const std::vector<uint8_t> result = Bytes(fd);
  EXPECT_EQ(result.size(), fs::file_size(kOvmf));
  ExpectParserSilent(result, "ovmf-checked.fd");
  std::vector<uint8_t> expected = Bytes(ffs);
  expected[23] = static_cast<uint8_t>(~expected[23]);  // the state, as erase polarity 1 writes it
  EXPECT_EQ(ExtractFile(result, *ParseGuid("27CAB5AC-4F30-4315-8E3A-2C645184D4A1")), expected);

  // Once is enough: the same file again is refused, and nothing is written.
  const std::string twice = (dir_ / "twice.fd").string();
  EXPECT_EQ(firstlight({"image", "insert", fd, ffs, "-o", twice}, &out, &err), kExitInputError);
  EXPECT_THAT(err, HasSubstr("27CAB5AC-4F30-4315-8E3A-2C645184D4A1 is already in volume 6938079B"));
  EXPECT_FALSE(fs::exists(twice));
  EXPECT_EQ(firstlight({"image", "insert", kOvmf, ffs, "-o", twice, "--volume", "not-a-guid"}, &out, &err), kExitInputError);
  EXPECT_THAT(err, HasSubstr("--volume not-a-guid: not a GUID"));
}

}  // namespace
}  // namespace fl::sim
