// A named field of a device register: where it sits (shift) and how many bits
// it takes (width). The models declare every multi-bit field of the registers
// they claim with it, so that a field's position is written down once.
//   get(reg)    the field's value, unshifted, from a whole register value
//   put(value)  an unshifted value moved into place (excess bits dropped)
//   mask()      the field's bits in place
#pragma once

#include <cstdint>

namespace fl::sim {

struct RegisterField {
  uint32_t shift;
  uint32_t width;

  constexpr uint32_t max() const { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }
  constexpr uint32_t mask() const { return max() << shift; }
  constexpr uint32_t get(uint32_t reg) const { return (reg >> shift) & max(); }
  constexpr uint32_t put(uint32_t value) const { return (value & max()) << shift; }
  // The register with this field replaced by value and every other bit kept.
  constexpr uint32_t with(uint32_t reg, uint32_t value) const { return (reg & ~mask()) | put(value); }
};

}  // namespace fl::sim
