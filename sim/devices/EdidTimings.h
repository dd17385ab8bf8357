// The timings a sink's EDID says it supports, read the way a monitor's
// scaler front end reads its own EDID: detailed timing descriptors of the
// base block and of CTA-861 extensions, standard timings, established
// timings, the short video descriptors of CTA-861 video data blocks (from a
// table of the progressive formats up to 297 MHz and the common interlaced
// ones), and the range limits descriptor.
// Standard and established timings take their totals and clocks from the
// VESA DMT where the table below has the mode; a standard timing without a
// DMT entry is kept with its refresh rate only (totals 0).
// Where the sync pulses fall is known for detailed timings (progressive:
// both; interlaced: the horizontal one), the CTA-861 formats and the DMT
// modes of the tables; a standard timing without a DMT entry leaves it
// unknown (width 0).
// Every read stays inside the bytes given: a truncated block contributes
// what it holds, nothing beyond.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fl::sim {

struct SupportedTiming {
  uint32_t h_active = 0, v_active = 0;  // v_active of a frame (both fields when interlaced)
  uint32_t h_total = 0, v_total = 0;    // 0 when the source gives no totals
  bool interlaced = false;
  double clock_khz = 0;   // 0 when unknown (refresh_hz given instead)
  double refresh_hz = 0;  // nominal frame rate
  // Sync pulses: front porch and width, in pixels and lines (width 0: not
  // known).
  uint32_t h_sync_offset = 0, h_sync_width = 0;
  uint32_t v_sync_offset = 0, v_sync_width = 0;
  // Sync polarity: 0 not stated, 1 negative, 2 positive (detailed timings
  // with digital separate sync state it).
  unsigned h_polarity = 0, v_polarity = 0;
  std::string source;     // "detailed", "standard", "established", "CTA VIC 16"
  // The clock this timing needs with the given totals: its own clock when
  // the totals are its own (or it has no totals but a clock), else the
  // totals at its refresh rate.
  double expected_clock_khz(uint32_t h_total, uint32_t v_total) const;
  std::string name() const;  // "1920x1080@60", "1920x1080i@30"
};

struct RangeLimits {
  uint32_t min_v_hz = 0, max_v_hz = 0;
  uint32_t min_h_khz = 0, max_h_khz = 0;
  uint32_t max_clock_mhz = 0;  // 0: not given
};

struct EdidTimings {
  std::vector<SupportedTiming> timings;
  std::optional<RangeLimits> range;
};

EdidTimings ReadEdidTimings(const std::vector<uint8_t> &edid);

// The CTA-861 video format of a VIC from the table above (nullopt for one
// the table does not have).
std::optional<SupportedTiming> CtaVideoFormat(unsigned vic);

}  // namespace fl::sim
