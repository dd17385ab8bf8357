// Scanout: what each display shows at the end of a run.
//
// For every pipe that is lit (pipe enabled and active, its primary plane
// enabled) the picture is followed the way the hardware fetches it: the
// transcoder timing gives the active size, the pipe source size the size of
// the picture the plane delivers, the panel fitter (when it is switched on
// for the pipe) scales that picture to the active size, and the plane reads
// it from graphics memory (surface address + linear offset, stride per line,
// 4 bytes per pixel) through the translation table to RAM. The result is an
// RGB image of the active size with the findings a person should know about:
// a source that does not match the active size with the fitter off (cropped
// or black-bordered), a pixel format scanout cannot decode, reads through
// invalid translation entries or beyond the memory the table maps (those
// pixels are black), and the like.
//
// How unclear points are read:
//   - Plane X scans out on pipe X; the plane delivers the pipe source size.
//   - With the 180-degree rotation bit the plane starts at surface + offset
//     (the last pixel of the picture) and walks backwards: source pixel
//     (x, y) is read at surface + offset - y * stride - 4 * x.
//   - The fitter takes the nearest source sample (its filter is not
//     modelled) and stretches to the whole active area, whatever the aspect.
//   - With the fitter off, a source smaller than the active size lies at the
//     top left with black around it; a larger one is cropped to the active
//     size.
//   - Pixel format 0110 (32-bit B-G-R-X 8:8:8:8) is the only one decoded;
//     the reserved byte is ignored. Other formats give a black picture and a
//     finding.
//   - Graphics addresses are translated page by page (4 KiB) through the
//     64-bit entries of the translation table: bit 0 valid, bits 38-12 the
//     physical page.
//   - Interlaced rasters are shown as the full frame (both fields woven);
//     the refresh rate is the rate of vertical blanks (fields when
//     interlaced).
//   - Depth: a pipe set to 6 bits per colour keeps the top 6 bits of each
//     8-bit component, 64 levels, which the picture shows over the whole
//     range (level L as L << 2 | L >> 4: black stays 0, white 255); with
//     dithering on, a 2 x 2 ordered pattern (thresholds 0, 2 / 3, 1 of the
//     dropped bits) is added before the bits are dropped, whatever the
//     dithering type. 10 bits per colour carry an 8-bit frame buffer
//     unchanged. The depth is no finding of its own (a 6-bit panel takes
//     no more); a monitor that takes more says so in its verdict.
//   - Placement: an HDMI or DVI monitor on the port the pipe feeds places
//     the picture where the sync pulses put it (TmdsSink::placement): a
//     picture d pixels left shows source pixel x + d at x, with black where
//     nothing is sampled.
//
// Reading the picture charges no virtual time and writes no trace line.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/machine/Machine.h"

namespace fl::sim {

// A vector whose resize leaves new elements uninitialised: a picture is
// written whole by the scanout, so filling it first would be a wasted pass.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U> &) noexcept {}
  template <class U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <class U, class... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};
using PixelRows = std::vector<uint32_t, UninitialisedAllocator<uint32_t>>;

struct ScanoutImage {
  unsigned pipe = 0;  // 0 A, 1 B, 2 C
  unsigned width = 0, height = 0;  // the active size
  // width x height pixels, rows top down, each 0x00RRGGBB.
  PixelRows pixels;
  std::vector<std::string> findings;

  // The timing the pipe generates.
  uint32_t h_total = 0, v_total = 0;
  uint32_t h_sync_start = 0, h_sync_end = 0, v_sync_start = 0, v_sync_end = 0;
  bool interlaced = false;
  uint32_t bits_per_colour = 0;
  double pixel_clock_khz = 0;
  double refresh_hz = 0;
  // What the plane and the fitter were set to.
  uint32_t source_width = 0, source_height = 0;
  bool fitter = false;  // the panel fitter scaled this pipe's picture
  uint32_t plane_control = 0, plane_offset = 0, plane_stride = 0, plane_surface = 0;
  uint32_t pixel_format = 0;  // bits 29..26 of the plane control
  bool rotated180 = false;

  // The colour at (x, y); black outside the image.
  std::array<uint8_t, 3> pixel(unsigned x, unsigned y) const;
};

// Why a pipe shows nothing ("pipe B is not enabled", ...); nullopt when it
// is lit.
std::optional<std::string> PipeUnlitReason(Machine &machine, unsigned pipe);

// The picture of one pipe; nullopt when the pipe is not lit.
std::optional<ScanoutImage> ScanoutPipe(Machine &machine, unsigned pipe);

// The pictures of every lit pipe, A to C.
std::vector<ScanoutImage> Scanout(Machine &machine);

// Writes the image as an 8-bit RGB PNG. On failure returns false and says
// why in *error (when error is not null).
bool WritePng(const ScanoutImage &image, const std::string &path, std::string *error);

// "32 MiB", "1.2 MiB", "12 KiB", "100 bytes".
std::string FormatByteSize(uint64_t bytes);

}  // namespace fl::sim
