// Supported timings of an EDID; see EdidTimings.h.
#include "sim/devices/EdidTimings.h"

#include <cmath>
#include <cstdio>

namespace fl::sim {

namespace {

// Turns EDID bytes into a list of supported timings, with range limits where a descriptor gives
// them. ReadEdidTimings() walks the base block's established bits, standard pairs and four
// descriptors, then the CTA-861 extension blocks, appending entries in that order without merging
// duplicates. Established and standard modes are completed from the DMT table, video codes from
// the CTA table, and detailed descriptors carry their own numbers. An entry with only a size and
// refresh rate gets its pixel clock later, from the raster passed to expected_clock_khz().
struct DmtMode {
  uint32_t w, h, refresh, ht, vt;
  double clock_khz;
  bool interlaced;
  uint32_t hfp, hsw, vfp, vsw;  // front porches and sync widths (0, 0: not known)
};

// VESA DMT entries of the established timings and the common standard ones,
// with their sync pulses (each row's porches and widths add up to its
// totals with the back porches).
constexpr DmtMode kDmt[] = {
    {720, 400, 70, 900, 449, 28322, false, 18, 108, 12, 2},
    {720, 400, 88, 900, 449, 35500, false, 0, 0, 0, 0},
    {640, 480, 60, 800, 525, 25175, false, 16, 96, 10, 2},
    {640, 480, 67, 864, 525, 30240, false, 64, 64, 3, 3},
    {640, 480, 72, 832, 520, 31500, false, 24, 40, 9, 3},
    {640, 480, 75, 840, 500, 31500, false, 16, 64, 1, 3},
    {800, 600, 56, 1024, 625, 36000, false, 24, 72, 1, 2},
    {800, 600, 60, 1056, 628, 40000, false, 40, 128, 1, 4},
    {800, 600, 72, 1040, 666, 50000, false, 56, 120, 37, 6},
    {800, 600, 75, 1056, 625, 49500, false, 16, 80, 1, 3},
    {832, 624, 75, 1152, 667, 57284, false, 32, 64, 1, 3},
    {1024, 768, 87, 1264, 817, 44900, true, 0, 0, 0, 0},
    {1024, 768, 60, 1344, 806, 65000, false, 24, 136, 3, 6},
    {1024, 768, 70, 1328, 806, 75000, false, 24, 136, 3, 6},
    {1024, 768, 75, 1312, 800, 78750, false, 16, 96, 1, 3},
    {1280, 1024, 75, 1688, 1066, 135000, false, 16, 144, 1, 3},
    {1152, 870, 75, 1456, 915, 100000, false, 32, 128, 3, 3},
    {1152, 864, 75, 1600, 900, 108000, false, 64, 128, 1, 3},
    {1280, 720, 60, 1650, 750, 74250, false, 110, 40, 5, 5},
    {1280, 800, 60, 1680, 831, 83500, false, 72, 128, 3, 6},
    {1280, 960, 60, 1800, 1000, 108000, false, 96, 112, 1, 3},
    {1280, 1024, 60, 1688, 1066, 108000, false, 48, 112, 1, 3},
    {1360, 768, 60, 1792, 795, 85500, false, 64, 112, 3, 6},
    {1366, 768, 60, 1792, 798, 85500, false, 70, 143, 3, 3},
    {1400, 1050, 60, 1864, 1089, 121750, false, 88, 144, 3, 4},
    {1440, 900, 60, 1904, 934, 106500, false, 80, 152, 3, 6},
    {1600, 900, 60, 1800, 1000, 108000, false, 24, 80, 1, 3},
    {1600, 1200, 60, 2160, 1250, 162000, false, 64, 192, 1, 3},
    {1680, 1050, 60, 2240, 1089, 146250, false, 104, 176, 3, 6},
    {1920, 1080, 60, 2200, 1125, 148500, false, 88, 44, 4, 5},
    {1920, 1200, 60, 2080, 1235, 154000, false, 48, 32, 3, 6},
};

// Established timings: bytes 0x23, 0x24, 0x25 bit 7, highest bit first.
struct Established {
  // These three values are the exact key FindDmt() looks up. Each row of the table below has its
  // match in kDmt, which supplies totals and clock, so a changed refresh label here would lose
  // them.
  uint32_t w, h, refresh;
};
// The index is the bit position counted from the top of byte 0x23, so the order is fixed by the
// EDID layout: index 8 is bit 7 of byte 0x24, 800x600 at 72 Hz, and index 16 is bit 7 of byte
// 0x25.
constexpr Established kEstablished[17] = {
    {720, 400, 70},  {720, 400, 88},   {640, 480, 60},   {640, 480, 67},   {640, 480, 72},  {640, 480, 75},
    {800, 600, 56},  {800, 600, 60},   {800, 600, 72},   {800, 600, 75},   {832, 624, 75},  {1024, 768, 87},
    {1024, 768, 60}, {1024, 768, 70},  {1024, 768, 75},  {1280, 1024, 75}, {1152, 870, 75},
};

// Rows are filled by position, so the field order must match the table. Several codes can share
// one raster, as 2 and 3 do; each keeps its own row because lookup goes by vic alone.
struct Vic {
  uint8_t vic;
  uint32_t w, h, ht, vt;
  double clock_khz;
  bool interlaced;
  uint32_t hfp, hsw, vfp, vsw;  // front porches and sync widths (vertical: per field)
};
// CTA-861 video formats (v sizes of a frame): the common ones, then every
// other progressive format up to 297 MHz, so that a monitor accepts each
// format its video data blocks name.
constexpr Vic kVics[] = {
    // The common formats.
    {1, 640, 480, 800, 525, 25200, false, 16, 96, 10, 2},
    {2, 720, 480, 858, 525, 27027, false, 16, 62, 9, 6},
    {3, 720, 480, 858, 525, 27027, false, 16, 62, 9, 6},
    {4, 1280, 720, 1650, 750, 74250, false, 110, 40, 5, 5},
    {5, 1920, 1080, 2200, 1125, 74250, true, 88, 44, 2, 5},
    {16, 1920, 1080, 2200, 1125, 148500, false, 88, 44, 4, 5},
    {17, 720, 576, 864, 625, 27000, false, 12, 64, 5, 5},
    {18, 720, 576, 864, 625, 27000, false, 12, 64, 5, 5},
    {19, 1280, 720, 1980, 750, 74250, false, 440, 40, 5, 5},
    {20, 1920, 1080, 2640, 1125, 74250, true, 528, 44, 2, 5},
    {31, 1920, 1080, 2640, 1125, 148500, false, 528, 44, 4, 5},
    {32, 1920, 1080, 2750, 1125, 74250, false, 638, 44, 4, 5},
    {33, 1920, 1080, 2640, 1125, 74250, false, 528, 44, 4, 5},
    {34, 1920, 1080, 2200, 1125, 74250, false, 88, 44, 4, 5},
    {95, 3840, 2160, 4400, 2250, 297000, false, 176, 88, 8, 10},
    {97, 3840, 2160, 4400, 2250, 594000, false, 176, 88, 8, 10},
    // The other progressive formats up to 297 MHz (CTA-861 timings; sync
    // pulses where known, else 0: not placed by them).
    {8, 1440, 240, 1716, 262, 27000, false, 38, 124, 4, 3},
    {9, 1440, 240, 1716, 262, 27000, false, 38, 124, 4, 3},
    {12, 2880, 240, 3432, 262, 54000, false, 76, 248, 4, 3},
    {13, 2880, 240, 3432, 262, 54000, false, 76, 248, 4, 3},
    {14, 1440, 480, 1716, 525, 54000, false, 32, 124, 9, 6},
    {15, 1440, 480, 1716, 525, 54000, false, 32, 124, 9, 6},
    {23, 1440, 288, 1728, 312, 27000, false, 24, 126, 2, 3},
    {24, 1440, 288, 1728, 312, 27000, false, 24, 126, 2, 3},
    {27, 2880, 288, 3456, 312, 54000, false, 48, 252, 2, 3},
    {28, 2880, 288, 3456, 312, 54000, false, 48, 252, 2, 3},
    {29, 1440, 576, 1728, 625, 54000, false, 24, 128, 5, 5},
    {30, 1440, 576, 1728, 625, 54000, false, 24, 128, 5, 5},
    {35, 2880, 480, 3432, 525, 108000, false, 64, 248, 9, 6},
    {36, 2880, 480, 3432, 525, 108000, false, 64, 248, 9, 6},
    {37, 2880, 576, 3456, 625, 108000, false, 48, 256, 5, 5},
    {38, 2880, 576, 3456, 625, 108000, false, 48, 256, 5, 5},
    {41, 1280, 720, 1980, 750, 148500, false, 440, 40, 5, 5},
    {42, 720, 576, 864, 625, 54000, false, 12, 64, 5, 5},
    {43, 720, 576, 864, 625, 54000, false, 12, 64, 5, 5},
    {47, 1280, 720, 1650, 750, 148500, false, 110, 40, 5, 5},
    {48, 720, 480, 858, 525, 54000, false, 16, 62, 9, 6},
    {49, 720, 480, 858, 525, 54000, false, 16, 62, 9, 6},
    {52, 720, 576, 864, 625, 108000, false, 12, 64, 5, 5},
    {53, 720, 576, 864, 625, 108000, false, 12, 64, 5, 5},
    {56, 720, 480, 858, 525, 108000, false, 16, 62, 9, 6},
    {57, 720, 480, 858, 525, 108000, false, 16, 62, 9, 6},
    {60, 1280, 720, 3300, 750, 59400, false, 1760, 40, 5, 5},
    {61, 1280, 720, 3960, 750, 74250, false, 2420, 40, 5, 5},
    {62, 1280, 720, 3300, 750, 74250, false, 1760, 40, 5, 5},
    {63, 1920, 1080, 2200, 1125, 297000, false, 88, 44, 4, 5},
    {64, 1920, 1080, 2640, 1125, 297000, false, 528, 44, 4, 5},
    {65, 1280, 720, 3300, 750, 59400, false, 1760, 40, 5, 5},
    {66, 1280, 720, 3960, 750, 74250, false, 2420, 40, 5, 5},
    {67, 1280, 720, 3300, 750, 74250, false, 1760, 40, 5, 5},
    {68, 1280, 720, 1980, 750, 74250, false, 440, 40, 5, 5},
    {69, 1280, 720, 1650, 750, 74250, false, 110, 40, 5, 5},
    {70, 1280, 720, 1980, 750, 148500, false, 440, 40, 5, 5},
    {71, 1280, 720, 1650, 750, 148500, false, 110, 40, 5, 5},
    {72, 1920, 1080, 2750, 1125, 74250, false, 638, 44, 4, 5},
    {73, 1920, 1080, 2640, 1125, 74250, false, 528, 44, 4, 5},
    {74, 1920, 1080, 2200, 1125, 74250, false, 88, 44, 4, 5},
    {75, 1920, 1080, 2640, 1125, 148500, false, 528, 44, 4, 5},
    {76, 1920, 1080, 2200, 1125, 148500, false, 88, 44, 4, 5},
    {77, 1920, 1080, 2640, 1125, 297000, false, 528, 44, 4, 5},
    {78, 1920, 1080, 2200, 1125, 297000, false, 88, 44, 4, 5},
    {79, 1680, 720, 3300, 750, 59400, false, 0, 0, 0, 0},
    {80, 1680, 720, 3168, 750, 59400, false, 0, 0, 0, 0},
    {81, 1680, 720, 2640, 750, 59400, false, 0, 0, 0, 0},
    {82, 1680, 720, 2200, 750, 82500, false, 0, 0, 0, 0},
    {83, 1680, 720, 2200, 750, 99000, false, 0, 0, 0, 0},
    {84, 1680, 720, 2000, 825, 165000, false, 0, 0, 0, 0},
    {85, 1680, 720, 2000, 825, 198000, false, 0, 0, 0, 0},
    {86, 2560, 1080, 3750, 1100, 99000, false, 0, 0, 0, 0},
    {87, 2560, 1080, 3200, 1125, 90000, false, 0, 0, 0, 0},
    {88, 2560, 1080, 3520, 1125, 118800, false, 0, 0, 0, 0},
    {89, 2560, 1080, 3300, 1125, 185625, false, 0, 0, 0, 0},
    {90, 2560, 1080, 3000, 1100, 198000, false, 0, 0, 0, 0},
    {93, 3840, 2160, 5500, 2250, 297000, false, 1276, 88, 8, 10},
    {94, 3840, 2160, 5280, 2250, 297000, false, 1056, 88, 8, 10},
    {98, 4096, 2160, 5500, 2250, 297000, false, 1020, 88, 8, 10},
    {99, 4096, 2160, 5280, 2250, 297000, false, 968, 88, 8, 10},
    {100, 4096, 2160, 4400, 2250, 297000, false, 88, 88, 8, 10},
    {103, 3840, 2160, 5500, 2250, 297000, false, 1276, 88, 8, 10},
    {104, 3840, 2160, 5280, 2250, 297000, false, 1056, 88, 8, 10},
    {105, 3840, 2160, 4400, 2250, 297000, false, 176, 88, 8, 10},
    {108, 1280, 720, 2500, 750, 90000, false, 0, 0, 0, 0},
    {109, 1280, 720, 2500, 750, 90000, false, 0, 0, 0, 0},
    {110, 1680, 720, 2750, 750, 99000, false, 0, 0, 0, 0},
    {111, 1920, 1080, 2750, 1125, 148500, false, 0, 0, 0, 0},
    {112, 1920, 1080, 2750, 1125, 148500, false, 0, 0, 0, 0},
    {113, 2560, 1080, 3750, 1100, 198000, false, 0, 0, 0, 0},
};

SupportedTiming FromVic(const Vic &v) {
  SupportedTiming t;
  t.h_active = v.w;
  t.v_active = v.h;
  t.h_total = v.ht;
  t.v_total = v.vt;
  t.interlaced = v.interlaced;
  t.clock_khz = v.clock_khz;
  // This is the frame rate. VIC 16 gives 148500000 / (2200 * 1125) = 60, while interlaced VIC 5
  // gives 30, which name() doubles to the field rate.
  t.refresh_hz = v.clock_khz * 1000.0 / (double(v.ht) * v.vt);
  t.h_sync_offset = v.hfp;
  t.h_sync_width = v.hsw;
  // The table holds per-field vertical sync numbers for interlaced formats, which would not fit
  // the frame-based v_total, so they are left out.
  if (!v.interlaced) {
    t.v_sync_offset = v.vfp;
    t.v_sync_width = v.vsw;
  }
  t.source = "CTA VIC " + std::to_string(v.vic);
  return t;
}

// Matches the nominal whole-number refresh, not the exact rate: 640x480 is found under 60 although
// its clock gives 59.94. The pointer refers to the static table, and null means the mode is not
// listed.
const DmtMode *FindDmt(uint32_t w, uint32_t h, uint32_t refresh) {
  for (const DmtMode &m : kDmt) {
    if (m.w == w && m.h == h && m.refresh == refresh) return &m;
  }
  return nullptr;
}

// A mode missing from the DMT table keeps just its size and nominal refresh. expected_clock_khz()
// can still judge it, by multiplying that refresh by the totals it is given.
SupportedTiming FromDmtOrRefresh(uint32_t w, uint32_t h, uint32_t refresh, const char *source) {
  SupportedTiming t;
  t.h_active = w;
  t.v_active = h;
  t.refresh_hz = refresh;
  t.source = source;
  if (const DmtMode *m = FindDmt(w, h, refresh)) {
    t.h_total = m->ht;
    t.v_total = m->vt;
    t.clock_khz = m->clock_khz;
    t.interlaced = m->interlaced;
    // Replaces the nominal rate with the one the totals and clock really give, so 640x480 at 60
    // becomes 25175000 / (800 * 525), about 59.94.
    t.refresh_hz = m->clock_khz * 1000.0 / (double(m->ht) * m->vt);
    t.h_sync_offset = m->hfp;
    t.h_sync_width = m->hsw;
    // No interlaced check is needed as in FromVic(), since the table's one interlaced row has
    // zeros for its sync values.
    t.v_sync_offset = m->vfp;
    t.v_sync_width = m->vsw;
  }
  return t;
}

// An 18-byte detailed timing descriptor at d (pixel clock not 0).
SupportedTiming Detailed(const uint8_t *d, const char *source) {
  SupportedTiming t;
  const uint32_t clock_10khz = d[0] | (uint32_t{d[1]} << 8);
  const uint32_t ha = d[2] | (uint32_t{d[4] & 0xF0u} << 4);
  const uint32_t hb = d[3] | (uint32_t{d[4] & 0x0Fu} << 8);
  const uint32_t va = d[5] | (uint32_t{d[7] & 0xF0u} << 4);
  const uint32_t vb = d[6] | (uint32_t{d[7] & 0x0Fu} << 8);
  t.interlaced = (d[17] & 0x80) != 0;
  t.h_active = ha;
  t.h_total = ha + hb;
  t.v_active = t.interlaced ? 2 * va : va;
  t.v_total = t.interlaced ? 2 * (va + vb) + 1 : va + vb;
  t.clock_khz = clock_10khz * 10.0;
  // Bytes 8..11: front porches and sync widths, high bits in byte 11.
  t.h_sync_offset = d[8] | (uint32_t{d[11] & 0xC0u} << 2);
  t.h_sync_width = d[9] | (uint32_t{d[11] & 0x30u} << 4);
  if (!t.interlaced) {  // per field when interlaced: not placed here
    t.v_sync_offset = (d[10] >> 4) | (uint32_t{d[11] & 0x0Cu} << 2);
    t.v_sync_width = (d[10] & 0x0Fu) | (uint32_t{d[11] & 0x03u} << 4);
  }
  if (t.h_total != 0 && t.v_total != 0) t.refresh_hz = t.clock_khz * 1000.0 / (double(t.h_total) * t.v_total);
  // Byte 17 bits 4..3 = 11: digital separate sync, bit 2 vertical and bit 1
  // horizontal polarity (1 positive).
  if ((d[17] & 0x18) == 0x18) {
    t.v_polarity = (d[17] & 0x04) ? 2 : 1;
    t.h_polarity = (d[17] & 0x02) ? 2 : 1;
  }
  t.source = source;
  return t;
}

// The height of a standard timing: its width in the aspect ratio of the
// second byte's top two bits (16:10, 4:3, 5:4, 16:9). Before EDID 1.3 the
// code 0 meant 1:1 (square_zero).
uint32_t StandardTimingHeight(uint32_t w, uint8_t b, bool square_zero) {
  static constexpr uint32_t kNum[4] = {16, 4, 5, 16}, kDen[4] = {10, 3, 4, 9};
  const unsigned aspect = b >> 6;
  return (aspect == 0 && square_zero) ? w : w * kDen[aspect] / kNum[aspect];
}

void ReadDescriptor(const uint8_t *d, const char *source, EdidTimings &out) {
  if (d[0] != 0 || d[1] != 0) {
    SupportedTiming t = Detailed(d, source);
    if (t.h_active != 0 && t.v_active != 0) out.timings.push_back(t);
    return;
  }
  if (d[3] == 0xFD) {  // range limits
    RangeLimits r;
    const uint8_t flags = d[4];
    r.min_v_hz = d[5] + ((flags & 0x01) ? 255u : 0u);
    r.max_v_hz = d[6] + ((flags & 0x02) ? 255u : 0u);
    r.min_h_khz = d[7] + ((flags & 0x04) ? 255u : 0u);
    r.max_h_khz = d[8] + ((flags & 0x08) ? 255u : 0u);
    r.max_clock_mhz = d[9] * 10u;
    out.range = r;
  } else if (d[3] == 0xFA) {  // six more standard timings
    for (unsigned i = 0; i < 6; ++i) {
      const uint8_t a = d[5 + 2 * i], b = d[6 + 2 * i];
      if ((a == 0x01 && b == 0x01) || a == 0x00) continue;
      const uint32_t w = (a + 31u) * 8u;
      const uint32_t h = StandardTimingHeight(w, b, false);
      out.timings.push_back(FromDmtOrRefresh(w, h, (b & 0x3Fu) + 60u, "standard"));
    }
  }
}

}  // namespace

// The stored clock applies only if this timing has no totals or the raster has the same ones. For
// another blanking the refresh rate is held instead: a 60 Hz mode sent as 2080 by 1111 expects
// 2080 * 1111 * 60 / 1000 = 138652.8 kHz.
double SupportedTiming::expected_clock_khz(uint32_t ht, uint32_t vt) const {
  if (clock_khz != 0 && (h_total == 0 || (h_total == ht && v_total == vt))) return clock_khz;
  return double(ht) * vt * refresh_hz / 1000.0;
}

std::string SupportedTiming::name() const {
  char text[64];
  // Interlaced modes are named by field rate, so 1920x1080 at 30 frames reads 1920x1080i@60.
  // Rounding also makes 59.94 appear as 60, so names do not tell such rates apart.
  std::snprintf(text, sizeof text, "%ux%u%s@%.0f", h_active, v_active, interlaced ? "i" : "",
                std::round(interlaced ? refresh_hz * 2 : refresh_hz));
  return text;
}

std::optional<SupportedTiming> CtaVideoFormat(unsigned vic) {
  for (const Vic &v : kVics) {
    if (v.vic == vic) return FromVic(v);
  }
  return std::nullopt;
}

EdidTimings ReadEdidTimings(const std::vector<uint8_t> &edid) {
  EdidTimings out;
  const size_t size = edid.size();
  if (size < 128) return out;
  const uint8_t *e = edid.data();
  const bool v13 = e[0x12] > 1 || (e[0x12] == 1 && e[0x13] >= 3);
  // Established timings.
  for (unsigned bit = 0; bit < 17; ++bit) {
    const uint8_t byte = e[0x23 + bit / 8];
    if (byte & (0x80 >> (bit % 8))) {
      const Established &m = kEstablished[bit];
      out.timings.push_back(FromDmtOrRefresh(m.w, m.h, m.refresh, "established"));
    }
  }
  // Standard timings.
  for (unsigned i = 0; i < 8; ++i) {
    const uint8_t a = e[0x26 + 2 * i], b = e[0x27 + 2 * i];
    if ((a == 0x01 && b == 0x01) || a == 0x00) continue;
    const uint32_t w = (a + 31u) * 8u;
    const uint32_t h = StandardTimingHeight(w, b, !v13);
    out.timings.push_back(FromDmtOrRefresh(w, h, (b & 0x3Fu) + 60u, "standard"));
  }
  // Four descriptors.
  for (unsigned i = 0; i < 4; ++i) ReadDescriptor(e + 0x36 + 18 * i, "detailed", out);
  // CTA-861 extensions.
  const size_t blocks = size / 128;
  for (size_t b = 1; b < blocks; ++b) {
    const uint8_t *x = e + 128 * b;
    if (x[0] != 0x02) continue;
    const unsigned dtd = x[2];
    // Data block collection: bytes 4..dtd-1 (d = 0: none).
    const unsigned end = (dtd >= 4 && dtd <= 127) ? dtd : 4;
    for (unsigned o = 4; o < end;) {
      const unsigned tag = x[o] >> 5, length = x[o] & 0x1Fu;
      if (o + 1 + length > end) break;
      if (tag == 2) {  // video data block
        for (unsigned k = 0; k < length; ++k) {
          const uint8_t svd = x[o + 1 + k];
          const uint8_t vic = (svd >= 129 && svd <= 192) ? static_cast<uint8_t>(svd & 0x7F) : svd;
          for (const Vic &v : kVics) {
            if (v.vic == vic) out.timings.push_back(FromVic(v));
          }
        }
      }
      o += 1 + length;
    }
    if (dtd >= 4) {
      for (unsigned o = dtd; o + 18 <= 127; o += 18) {
        if (x[o] == 0 && x[o + 1] == 0) break;
        ReadDescriptor(x + o, "detailed", out);
      }
    }
  }
  return out;
}

}  // namespace fl::sim
