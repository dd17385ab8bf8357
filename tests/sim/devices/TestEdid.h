// EDIDs made up for the sink tests: a base block with one detailed timing
// (1920x1080@60, 148.5 MHz, totals 2200x1125) and extension blocks whose
// bytes tell where they were read from.
#pragma once

#include <cstdint>
#include <vector>

namespace fl::sim::test {

inline void FixChecksum(uint8_t *block) {
  unsigned sum = 0;
  for (unsigned i = 0; i < 127; ++i) sum += block[i];
  block[127] = static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

// established: bytes 0x23, 0x24; range: add a range limits descriptor
// (50-75 Hz, 30-83 kHz, up to 170 MHz).
inline std::vector<uint8_t> MakeEdid(unsigned extensions, uint8_t est0 = 0, uint8_t est1 = 0, bool range = false) {
  std::vector<uint8_t> e(128 * (1 + extensions), 0);
  const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  for (unsigned i = 0; i < 8; ++i) e[i] = header[i];
  e[0x12] = 1;
  e[0x13] = 4;
  e[0x23] = est0;
  e[0x24] = est1;
  for (unsigned i = 0; i < 8; ++i) e[0x26 + 2 * i] = e[0x27 + 2 * i] = 0x01;  // unused standard timings
  const uint8_t dtd[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                           0x2C, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E};
  for (unsigned i = 0; i < 18; ++i) e[0x36 + i] = dtd[i];
  if (range) {
    const uint8_t r[18] = {0, 0, 0, 0xFD, 0, 50, 75, 30, 83, 17, 0, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    for (unsigned i = 0; i < 18; ++i) e[0x48 + i] = r[i];
  }
  e[0x7E] = static_cast<uint8_t>(extensions);
  FixChecksum(e.data());
  for (unsigned b = 1; b <= extensions; ++b) {
    uint8_t *x = e.data() + 128 * b;
    x[0] = 0xF0;  // a block of no known kind
    for (unsigned i = 1; i < 127; ++i) x[i] = static_cast<uint8_t>(b * 0x40 + i);
    FixChecksum(x);
  }
  return e;
}

}  // namespace fl::sim::test
