// The driver's memory helpers against the C library, side by side, on a
// large frame buffer (64 MiB, larger than the last-level cache of the
// machines here: the bytes must reach memory, where the helpers' streaming
// stores are meant to win), on a 1080p-sized block (8 MiB) and on a page
// (4 KiB, inside the caches). Buffers are page-aligned, as frame buffers are.
// Throughput is in bytes per second: the ratio of two neighbouring rows is
// the helper's speed relative to the C library.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/Platform.h"

namespace {

constexpr size_t kPage = 4096;

struct AlignedBuffer {
  explicit AlignedBuffer(size_t size)
      : bytes(static_cast<unsigned char *>(std::aligned_alloc(kPage, (size + kPage - 1) / kPage * kPage))) {
    std::memset(bytes.get(), 0x5A, size);  // touch every page before timing
  }
  struct Free {
    void operator()(unsigned char *p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, Free> bytes;
};

void SetThroughput(benchmark::State &state, size_t size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void ZeroBufferBench(benchmark::State &state) {
  const size_t size = static_cast<size_t>(state.range(0));
  AlignedBuffer buffer(size);
  for (auto _ : state) {
    ZeroBuffer(buffer.bytes.get(), size);
    benchmark::ClobberMemory();
  }
  SetThroughput(state, size);
}

void MemsetZeroBench(benchmark::State &state) {
  const size_t size = static_cast<size_t>(state.range(0));
  AlignedBuffer buffer(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memset(buffer.bytes.get(), 0, size));
    benchmark::ClobberMemory();
  }
  SetThroughput(state, size);
}

void FillBufferBench(benchmark::State &state) {
  const size_t size = static_cast<size_t>(state.range(0));
  AlignedBuffer buffer(size);
  for (auto _ : state) {
    FillBuffer(buffer.bytes.get(), size, 0xA5);
    benchmark::ClobberMemory();
  }
  SetThroughput(state, size);
}

void MemsetFillBench(benchmark::State &state) {
  const size_t size = static_cast<size_t>(state.range(0));
  AlignedBuffer buffer(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memset(buffer.bytes.get(), 0xA5, size));
    benchmark::ClobberMemory();
  }
  SetThroughput(state, size);
}

void CopyBufferBench(benchmark::State &state) {
  const size_t size = static_cast<size_t>(state.range(0));
  AlignedBuffer source(size), destination(size);
  for (auto _ : state) {
    CopyBuffer(destination.bytes.get(), source.bytes.get(), size);
    benchmark::ClobberMemory();
  }
  SetThroughput(state, size);
}

void MemcpyBench(benchmark::State &state) {
  const size_t size = static_cast<size_t>(state.range(0));
  AlignedBuffer source(size), destination(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memcpy(destination.bytes.get(), source.bytes.get(), size));
    benchmark::ClobberMemory();
  }
  SetThroughput(state, size);
}

}  // namespace

// Each helper right after its C library counterpart at the same size.
BENCHMARK(MemsetZeroBench)->Arg(64 << 20);
BENCHMARK(ZeroBufferBench)->Arg(64 << 20);
BENCHMARK(MemsetZeroBench)->Arg(8 << 20);
BENCHMARK(ZeroBufferBench)->Arg(8 << 20);
BENCHMARK(MemsetZeroBench)->Arg(4 << 10);
BENCHMARK(ZeroBufferBench)->Arg(4 << 10);
BENCHMARK(MemsetFillBench)->Arg(64 << 20);
BENCHMARK(FillBufferBench)->Arg(64 << 20);
BENCHMARK(MemsetFillBench)->Arg(8 << 20);
BENCHMARK(FillBufferBench)->Arg(8 << 20);
BENCHMARK(MemsetFillBench)->Arg(4 << 10);
BENCHMARK(FillBufferBench)->Arg(4 << 10);
BENCHMARK(MemcpyBench)->Arg(64 << 20);
BENCHMARK(CopyBufferBench)->Arg(64 << 20);
BENCHMARK(MemcpyBench)->Arg(8 << 20);
BENCHMARK(CopyBufferBench)->Arg(8 << 20);
BENCHMARK(MemcpyBench)->Arg(4 << 10);
BENCHMARK(CopyBufferBench)->Arg(4 << 10);
