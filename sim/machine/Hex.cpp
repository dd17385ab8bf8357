// Hexadecimal values for messages; see Hex.h.
#include "sim/machine/Hex.h"

#include <cstdio>

namespace fl::sim {

std::string Hex(uint64_t value, HexCase letters, int min_digits) {
  char text[24];
  std::snprintf(text, sizeof text, letters == HexCase::kUpper ? "0x%0*llX" : "0x%0*llx", min_digits,
                static_cast<unsigned long long>(value));
  return text;
}

}  // namespace fl::sim
