// PCI configuration space of one function; see PciFunction.h.
#include "sim/machine/PciFunction.h"

#include <cstring>

namespace fl::sim {

// Holds the configuration bytes of one function, lowest byte first, and a mask of the bits a
// configuration write may change. Reads and writes go byte by byte, so alignment does not matter;
// the set-up helpers store past the mask. The mask starts at zero, so config_write changes nothing
// until set_writable has opened some bits.
PciFunction::PciFunction() {
  std::memset(bytes_, 0, sizeof bytes_);
  std::memset(writable_, 0, sizeof writable_);
}

uint32_t PciFunction::config_read(uint16_t offset, unsigned width) {
  uint32_t value = 0;
  for (unsigned i = 0; i < width && i < 4; ++i) {
    unsigned at = offset + i;
    // A 4-byte read at 0xFFE gets two stored bytes and 0xFFFF in its upper half.
    uint32_t byte = at < sizeof bytes_ ? bytes_[at] : 0xFF;
    value |= byte << (8 * i);
  }
  return value;
}

void PciFunction::config_write(uint16_t offset, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width && i < 4; ++i) {
    unsigned at = offset + i;
    if (at >= sizeof bytes_) break;
    uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    // Old byte 0x07, mask 0x02 and written 0x00 give 0x05.
    bytes_[at] = static_cast<uint8_t>((bytes_[at] & ~writable_[at]) | (byte & writable_[at]));
  }
}

void PciFunction::set8(uint16_t offset, uint8_t value) {
  if (offset < sizeof bytes_) bytes_[offset] = value;
}
void PciFunction::set16(uint16_t offset, uint16_t value) {
  for (unsigned i = 0; i < 2; ++i) set8(static_cast<uint16_t>(offset + i), static_cast<uint8_t>(value >> (8 * i)));
}
void PciFunction::set32(uint16_t offset, uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) set8(static_cast<uint16_t>(offset + i), static_cast<uint8_t>(value >> (8 * i)));
}
void PciFunction::set_writable(uint16_t offset, unsigned width, uint32_t mask) {
  for (unsigned i = 0; i < width && i < 4; ++i) {
    unsigned at = offset + i;
    if (at < sizeof writable_) writable_[at] = static_cast<uint8_t>(mask >> (8 * i));
  }
}

}  // namespace fl::sim
