// Small IA32 PE32 images for the loader's and the emulated processor's
// tests: one code section whose bytes the test gives (machine code written
// out byte by byte, each with its instruction beside it), linked at 0, with
// a relocation section for the 32-bit absolute addresses the code holds.
// Layout: headers in the first 0x200 file bytes; .text at RVA 0x1000 (file
// 0x200), .reloc at RVA 0x2000 (file 0x400); SizeOfImage 0x3000.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace fl::sim::image_test {

inline constexpr uint32_t kTextRva = 0x1000;

struct MiniImage {
  std::vector<uint8_t> code;
  // Offsets into code of 32-bit values that are RVAs to relocate.
  std::vector<uint32_t> absolute;
  uint16_t machine = 0x014C;
  uint16_t subsystem = 11;
  bool relocations = true;

  std::vector<uint8_t> build() const {
    std::vector<uint8_t> f(0x600, 0);
    auto p16 = [&](size_t at, uint32_t v) { f[at] = uint8_t(v), f[at + 1] = uint8_t(v >> 8); };
    auto p32 = [&](size_t at, uint32_t v) { p16(at, v & 0xFFFF), p16(at + 2, v >> 16); };
    f[0] = 'M', f[1] = 'Z';
    p32(0x3C, 0x40);
    std::memcpy(&f[0x40], "PE\0\0", 4);
    const size_t fh = 0x44, oh = fh + 20, st = oh + 0xE0;
    p16(fh + 0, machine);
    p16(fh + 2, 2);       // sections
    p16(fh + 16, 0xE0);   // optional header size
    p16(fh + 18, 0x2102 | (relocations ? 0 : 1));
    p16(oh + 0, 0x10B);
    p32(oh + 16, kTextRva);  // entry point: the start of the code
    p32(oh + 28, 0);         // linked at 0
    p32(oh + 32, 0x1000);
    p32(oh + 36, 0x200);
    p32(oh + 56, 0x3000);
    p32(oh + 60, 0x200);
    p16(oh + 68, subsystem);
    p32(oh + 92, 16);
    std::vector<uint8_t> reloc;
    if (relocations) {
      // One block for the .text page: {page RVA, size}, type 3 entries.
      const uint32_t size = 8 + 2 * static_cast<uint32_t>(absolute.size() + (absolute.size() & 1));
      reloc.resize(size, 0);
      std::memcpy(&reloc[0], &kTextRva, 4);
      std::memcpy(&reloc[4], &size, 4);
      for (size_t i = 0; i < absolute.size(); ++i) {
        const uint16_t e = static_cast<uint16_t>(0x3000 | absolute[i]);
        std::memcpy(&reloc[8 + 2 * i], &e, 2);
      }
      p32(oh + 96 + 5 * 8, 0x2000);
      p32(oh + 96 + 5 * 8 + 4, static_cast<uint32_t>(reloc.size()));
    }
    auto section = [&](size_t at, const char *name, uint32_t size, uint32_t rva, uint32_t raw, uint32_t flags) {
      std::memcpy(&f[at], name, std::strlen(name));
      p32(at + 8, size);
      p32(at + 12, rva);
      p32(at + 16, 0x200);
      p32(at + 20, raw);
      p32(at + 36, flags);
    };
    section(st, ".text", static_cast<uint32_t>(code.size()), kTextRva, 0x200, 0x60000020);  // code, execute, read
    section(st + 40, ".reloc", static_cast<uint32_t>(reloc.size()), 0x2000, 0x400, 0x42000040);
    std::copy(code.begin(), code.end(), f.begin() + 0x200);
    std::copy(reloc.begin(), reloc.end(), f.begin() + 0x400);
    return f;
  }
};

}  // namespace fl::sim::image_test
