// Values in hexadecimal as the platform's messages write them: "0x", then at
// least min_digits digits. Reports and the table decoder write upper-case
// digits ("0x60D2", Hex(0x40, HexCase::kUpper, 4) is "0x0040"); the models'
// notes and the trace write lower case ("write to locked register 0x1e1208").
#pragma once

#include <cstdint>
#include <string>

namespace fl::sim {

enum class HexCase { kLower, kUpper };

std::string Hex(uint64_t value, HexCase letters = HexCase::kLower, int min_digits = 0);

}  // namespace fl::sim
