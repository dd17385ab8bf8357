// LZMA sections as firmware volumes keep them: the GUID-defined section of
// the LZMA GUID holds a 13-byte header (the properties byte lc/lp/pb, the
// dictionary size, the real uncompressed size, all little-endian) and the
// raw LZMA stream, with no end marker needed. Decoding and encoding are
// Debian's liblzma; a build without it (FL_LZMA off) refuses both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fl::sim {

inline constexpr const char *kLzmaSectionGuidText = "EE4E5898-3914-4259-9D6E-DC7BD79403CF";
inline constexpr size_t kLzmaHeaderSize = 13;
// The largest uncompressed size a section may claim (a volume in flash is
// far smaller): a header that claims more is refused before any memory is
// taken for it.
inline constexpr uint64_t kLzmaMaxUncompressed = 256ull << 20;

// Whether this build can decode and encode (liblzma linked).
bool LzmaAvailable();

// The uncompressed bytes of a section's data (header and stream). Throws
// PackError naming what is wrong: a short or lying header, a damaged
// stream, a stream that ends early or goes on past the size it gives.
std::vector<uint8_t> LzmaDecode(const uint8_t *data, size_t size);

// Header and stream for `plain`, with the properties and dictionary size of
// the header `like` (the section being replaced), so that a decoder that
// took the old one takes the new one.
std::vector<uint8_t> LzmaEncode(const std::vector<uint8_t> &plain, const uint8_t (&like)[kLzmaHeaderSize]);

}  // namespace fl::sim
