// The frame-buffer clear of an activation at 1920 x 1080, 32 bits per pixel:
// 1080 lines of 1920 * 4 bytes rounded up to 64 (7680), 8294400 bytes. The
// driver's block-wise ZeroBuffer beside the C library's memset, over the same
// 64-byte-aligned host buffer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/Platform.h"

namespace {

// Each benchmark gets its own filled buffer from MakeFrameBuffer, clears all of it once per
// iteration, then reports the total bytes so the two rates compare directly.
constexpr size_t kWidth = 1920;
constexpr size_t kHeight = 1080;
constexpr size_t kBytesPerPixel = 4;
constexpr size_t kLineAlignment = 64;
// Adding 63 and masking the low six bits rounds up: 7680 + 63 = 7743, masked back to 7680, already
// 120 * 64.
constexpr size_t kLineLength = (kWidth * kBytesPerPixel + kLineAlignment - 1) & ~(kLineAlignment - 1);
constexpr size_t kClearLength = kLineLength * kHeight;
static_assert(kClearLength == 8294400, "1920 x 1080 frame buffer");

// Memory from aligned_alloc must go back through free; unique_ptr's default deleter would call
// delete.
struct AlignedFree {
  void operator()(uint8_t *p) const { std::free(p); }
};

// A failed allocation comes back as an empty pointer, which callers must test before clearing.
std::unique_ptr<uint8_t, AlignedFree> MakeFrameBuffer() {
  auto *bytes = static_cast<uint8_t *>(std::aligned_alloc(kLineAlignment, kClearLength));
  if (bytes != nullptr) {
    std::memset(bytes, 0xA5, kClearLength);  // touch every page before timing
  }
  return std::unique_ptr<uint8_t, AlignedFree>(bytes);
}

void BM_ActivationClear_ZeroBuffer(benchmark::State &state) {
  auto frame = MakeFrameBuffer();
  if (!frame) {
    state.SkipWithError("no memory for the frame buffer");
    return;
  }
  for (auto _ : state) {
    ZeroBuffer(frame.get(), kClearLength);
    benchmark::DoNotOptimize(frame.get());
    benchmark::ClobberMemory();
  }
  // Checked outside the timed loop. The buffer started as 0xA5, so zeros here show the clear
  // reached both ends; bytes between are not examined.
  if (frame.get()[kClearLength - 1] != 0 || frame.get()[0] != 0) {
    state.SkipWithError("ZeroBuffer left bytes set");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kClearLength));
}

void BM_ActivationClear_Memset(benchmark::State &state) {
  auto frame = MakeFrameBuffer();
  if (!frame) {
    state.SkipWithError("no memory for the frame buffer");
    return;
  }
  for (auto _ : state) {
    std::memset(frame.get(), 0, kClearLength);
    // Letting the pointer escape and clobbering memory keeps the compiler from dropping the memset
    // as dead stores.
    benchmark::DoNotOptimize(frame.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kClearLength));
}

}  // namespace

BENCHMARK(BM_ActivationClear_ZeroBuffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActivationClear_Memset)->Unit(benchmark::kMicrosecond);
