// Copies of whole pictures (a console drawing into a frame buffer, a
// scanout reading one): megabytes that outgrow the caches and are not read
// back soon. Where the host has streaming stores the destination lines go
// straight to memory; a plain store would first read every one of them in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fl::sim {

// dst[0..n) = the n 32-bit little-endian words at src, each ANDed with mask.
// Call FinishStreamingCopies() before anything else reads dst.
inline void CopyWordsStreaming(uint32_t *dst, const uint8_t *src, uint64_t n, uint32_t mask) {
  uint64_t k = 0;
#if defined(__SSE2__)
  for (; k < n && (reinterpret_cast<uintptr_t>(dst + k) & 15) != 0; ++k) {
    uint32_t v;
    std::memcpy(&v, src + 4 * k, sizeof v);
    dst[k] = v & mask;
  }
  const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
  for (; k + 4 <= n; k += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * k));
    _mm_stream_si128(reinterpret_cast<__m128i *>(dst + k), _mm_and_si128(v, m));
  }
#endif
  for (; k < n; ++k) {
    uint32_t v;
    std::memcpy(&v, src + 4 * k, sizeof v);
    dst[k] = v & mask;
  }
}

// p[0..n) = 0. Call FinishStreamingCopies() before anything else reads it.
inline void ZeroStreaming(uint8_t *p, size_t n) {
  size_t k = 0;
#if defined(__SSE2__)
  for (; k < n && (reinterpret_cast<uintptr_t>(p + k) & 15) != 0; ++k) p[k] = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; k + 64 <= n; k += 64) {
    _mm_stream_si128(reinterpret_cast<__m128i *>(p + k), zero);
    _mm_stream_si128(reinterpret_cast<__m128i *>(p + k + 16), zero);
    _mm_stream_si128(reinterpret_cast<__m128i *>(p + k + 32), zero);
    _mm_stream_si128(reinterpret_cast<__m128i *>(p + k + 48), zero);
  }
#endif
  if (k < n) std::memset(p + k, 0, n - k);
}

// Orders the streaming stores before whatever follows.
inline void FinishStreamingCopies() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace fl::sim
