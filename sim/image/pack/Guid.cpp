// GUID text and bytes; see Guid.h.
#include "sim/image/pack/Guid.h"

#include <cctype>
#include <cstdio>

namespace fl::sim {

namespace {
// Byte i of the GUID comes from hex digits at kDigitPairs[i] of the text
// without its dashes.
constexpr int kDigitPairs[16] = {6, 4, 2, 0, 10, 8, 14, 12, 16, 18, 20, 22, 24, 26, 28, 30};
}  // namespace

std::optional<GuidBytes> ParseGuid(const std::string &text) {
  if (text.size() != 36) return std::nullopt;
  std::string hex;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return std::nullopt;
    if (!dash) {
      if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
      hex += text[i];
    }
  }
  GuidBytes guid{};
  for (int i = 0; i < 16; ++i) guid[i] = static_cast<uint8_t>(std::stoul(hex.substr(kDigitPairs[i], 2), nullptr, 16));
  return guid;
}

std::string GuidText(const GuidBytes &g) {
  char text[40];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

}  // namespace fl::sim
