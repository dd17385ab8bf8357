// LZMA sections through liblzma; see Lzma.h.
#include "sim/image/pack/Lzma.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sim/image/pack/ModuleInf.h"

#if FL_LZMA
#include <lzma.h>
#endif

namespace fl::sim {

namespace {

struct LzmaHeader {
  uint8_t properties;
  uint32_t dictionary;
  uint64_t size;
};

LzmaHeader ReadHeader(const uint8_t *data, size_t size) {
  if (size < kLzmaHeaderSize)
    throw PackError("an LZMA section of " + std::to_string(size) + " bytes is shorter than its 13-byte header");
  LzmaHeader h{};
  h.properties = data[0];
  std::memcpy(&h.dictionary, data + 1, 4);
  std::memcpy(&h.size, data + 5, 8);
  if (h.properties >= 9 * 5 * 5)
    throw PackError("an LZMA section's properties byte " + std::to_string(h.properties) + " is not one of lc/lp/pb");
  if (h.size > kLzmaMaxUncompressed)
    throw PackError("an LZMA section claims " + std::to_string(h.size) + " uncompressed bytes, more than the " +
                    std::to_string(kLzmaMaxUncompressed) + " a firmware volume can hold here");
  return h;
}

#if FL_LZMA
lzma_options_lzma Options(const LzmaHeader &h) {
  lzma_options_lzma o{};
  if (lzma_lzma_preset(&o, 6) != 0) throw PackError("liblzma has no preset 6");
  o.dict_size = std::max<uint32_t>(h.dictionary, LZMA_DICT_SIZE_MIN);
  o.lc = h.properties % 9;
  o.lp = (h.properties / 9) % 5;
  o.pb = h.properties / 45;
  return o;
}

struct Stream {
  lzma_stream s = LZMA_STREAM_INIT;
  ~Stream() { lzma_end(&s); }
};
#endif

}  // namespace

#if FL_LZMA

bool LzmaAvailable() { return true; }

std::vector<uint8_t> LzmaDecode(const uint8_t *data, size_t size) {
  const LzmaHeader h = ReadHeader(data, size);
  lzma_options_lzma o = Options(h);
  // The size is known: the stream may end with an end marker or without.
  o.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(o, h.size);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  Stream st;
  if (lzma_raw_decoder(&st.s, filters) != LZMA_OK) throw PackError("liblzma refused the LZMA section's properties");
  std::vector<uint8_t> out(static_cast<size_t>(h.size));
  st.s.next_in = data + kLzmaHeaderSize;
  st.s.avail_in = size - kLzmaHeaderSize;
  st.s.next_out = out.data();
  st.s.avail_out = out.size();
  const lzma_ret r = lzma_code(&st.s, LZMA_FINISH);
  if (r != LZMA_STREAM_END) {
    if (r == LZMA_OK || r == LZMA_BUF_ERROR)
      throw PackError("an LZMA section's stream ends after " + std::to_string(st.s.total_out) + " of the " +
                      std::to_string(h.size) + " bytes its header gives");
    throw PackError("an LZMA section's stream is damaged (liblzma error " + std::to_string(r) + " after " +
                    std::to_string(st.s.total_out) + " bytes)");
  }
  if (st.s.total_out != h.size)
    throw PackError("an LZMA section gives " + std::to_string(h.size) + " bytes and holds " +
                    std::to_string(st.s.total_out));
  return out;
}

std::vector<uint8_t> LzmaEncode(const std::vector<uint8_t> &plain, const uint8_t (&like)[kLzmaHeaderSize]) {
  LzmaHeader h = ReadHeader(like, kLzmaHeaderSize);
  lzma_options_lzma o = Options(h);
  o.ext_flags = 0;  // no end marker: the header gives the size
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  Stream st;
  if (lzma_raw_encoder(&st.s, filters) != LZMA_OK) throw PackError("liblzma refused the LZMA section's properties");
  std::vector<uint8_t> out(kLzmaHeaderSize + plain.size() + plain.size() / 8 + 4096);
  out[0] = like[0];
  std::memcpy(&out[1], &o.dict_size, 4);
  const uint64_t size = plain.size();
  std::memcpy(&out[5], &size, 8);
  st.s.next_in = plain.data();
  st.s.avail_in = plain.size();
  st.s.next_out = out.data() + kLzmaHeaderSize;
  st.s.avail_out = out.size() - kLzmaHeaderSize;
  const lzma_ret r = lzma_code(&st.s, LZMA_FINISH);
  if (r != LZMA_STREAM_END) throw PackError("liblzma could not compress the volume (error " + std::to_string(r) + ")");
  out.resize(kLzmaHeaderSize + st.s.total_out);
  return out;
}

#else

bool LzmaAvailable() { return false; }

std::vector<uint8_t> LzmaDecode(const uint8_t *data, size_t size) {
  ReadHeader(data, size);
  throw PackError("this build has no LZMA (configured without liblzma: FL_LZMA off)");
}

std::vector<uint8_t> LzmaEncode(const std::vector<uint8_t> &, const uint8_t (&)[kLzmaHeaderSize]) {
  throw PackError("this build has no LZMA (configured without liblzma: FL_LZMA off)");
}

#endif

}  // namespace fl::sim
