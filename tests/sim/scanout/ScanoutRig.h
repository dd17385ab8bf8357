// A machine with one pipe lit through its registers only: a locked PLL for
// the pipe's clock channel, transcoder timing, source size, plane control,
// offset, stride and surface address, panel fitter, and translation table
// entries mapping graphics pages onto the reserved graphics memory. Pictures
// are written straight into the reserved memory, as a driver would through
// the aperture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "sim/platform/VirtualPlatform.h"
#include "sim/machine/DisplayController.h"
#include "tests/sim/display/PllSetup.h"

namespace fl::sim::test {

constexpr uint32_t kScanTranscoder[3] = {0x1E0000, 0x1E1000, 0x1E3000};
constexpr uint32_t kScanPipeConfig[3] = {0x1F0008, 0x1F1008, 0x1F4008};
constexpr uint32_t kScanPlane[3] = {0x1F0180, 0x1F1180, 0x1F4180};
constexpr uint32_t kPlaneControl = 0x00, kPlaneOffset = 0x04, kPlaneStride = 0x08, kPlaneSurface = 0x1C;
constexpr uint32_t kScanFitter = 0x1E1230;
constexpr uint32_t kTranslationTable = 0x800000;
constexpr uint32_t kScanEnable = 1u << 31;
constexpr uint32_t kFormatBgrx = 0x6u << 26;
constexpr uint32_t kRotate180 = 1u << 15;

struct Raster {
  uint32_t width, height;          // active
  uint32_t h_total, v_total;
  uint32_t source_width, source_height;
};
// A small raster: 64 x 48 active in 80 x 52.
constexpr Raster kSmall = {64, 48, 80, 52, 64, 48};

struct PlaneSetup {
  uint32_t stride = 64 * 4;
  uint32_t offset = 0;
  uint32_t surface = 0;
  bool rotate = false;
  uint32_t format = kFormatBgrx;
};

class ScanoutRig : public ModelBus {
 public:
  // 32 MiB of reserved graphics memory (size code 1) at 0x7C000000.
  static PlatformConfig Config() {
    PlatformConfig c;
    c.graphics_control = 1u << 3;
    return c;
  }
  ScanoutRig() : ModelBus(Config()) {}

  uint64_t reserved_base() { return machine().display().reserved_memory_base(); }

  // Entries [first, first + count) map graphics page i to reserved page i.
  void map_pages(uint32_t first, uint32_t count) {
    for (uint32_t i = first; i < first + count; ++i) set_entry(i, (reserved_base() + uint64_t{i} * 4096) | 1);
  }
  void set_entry(uint32_t index, uint64_t entry) {
    write(kTranslationTable + index * 8, static_cast<uint32_t>(entry));
    write(kTranslationTable + index * 8 + 4, static_cast<uint32_t>(entry >> 32));
  }

  // Timing, source size, clock and pipe enable; then waits until the pipe is
  // active.
  void light_pipe(unsigned pipe, const Raster &r) {
    LockPll(*this, pipe, k148500);
    const uint32_t t = kScanTranscoder[pipe];
    const uint32_t h = ((r.h_total - 1) << 16) | (r.width - 1);
    const uint32_t v = ((r.v_total - 1) << 16) | (r.height - 1);
    write(t + 0x00, h);
    write(t + 0x04, h);
    write(t + 0x08, ((r.width + 8 - 1) << 16) | (r.width + 2 - 1));
    write(t + 0x0C, v);
    write(t + 0x10, v);
    write(t + 0x14, ((r.height + 3 - 1) << 16) | (r.height + 1 - 1));
    write(t + 0x1C, ((r.source_width - 1) << 16) | (r.source_height - 1));
    write(kScanPipeConfig[pipe], kScanEnable);
    stall_us(100);
  }

  // Plane registers, the latching surface write, and a wait of a millisecond
  // for them to come into force at the next vertical blank (a frame of
  // 80 x 52 at 148.5 MHz lasts 28 us, one of 336 x 210 lasts 475 us).
  void set_plane(unsigned pipe, const PlaneSetup &p, bool enable = true) {
    const uint32_t b = kScanPlane[pipe];
    write(b + kPlaneControl, (enable ? kScanEnable : 0) | p.format | (p.rotate ? kRotate180 : 0));
    write(b + kPlaneOffset, p.offset);
    write(b + kPlaneStride, p.stride);
    write(b + kPlaneSurface, p.surface);
    stall_us(1000);
  }

  void set_fitter(uint32_t value) { write(kScanFitter, value); }

  // Writes a B-G-R-X pixel at a graphics address (identity-mapped onto the
  // reserved memory).
  void put(uint64_t graphics_address, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t *p = machine().display().reserved_memory() + graphics_address;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 0xEE;  // the reserved byte is not shown
  }
};

// The test picture: memory pixel (x, y) has R = x, G = y, B = 0xA5.
inline void FillPattern(ScanoutRig &rig, uint64_t surface, uint32_t width, uint32_t height, uint32_t stride) {
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      rig.put(surface + uint64_t{y} * stride + x * 4, static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0xA5);
}

}  // namespace fl::sim::test
