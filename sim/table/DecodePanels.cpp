// The decoder's panel blocks: the eDP panel data (block 27), the panel type
// (block 40), the panel timings (block 42), the backlight data (block 43)
// and the boot resolution (block 51).
#include "sim/table/TableDecoder.h"

#include <algorithm>

#include "sim/machine/Hex.h"

namespace fl::sim::table_decoder {

namespace {

// Unpacks three five-bit letters, the highest first, with 1 standing for A. 0x0443 splits into 1,
// 2 and 3 and gives "ABC"; values outside 1..26 become '?'.
std::string Letters(uint16_t id) {
  std::string s;
  for (int shift : {10, 5, 0}) {
    unsigned letter = (id >> shift) & 0x1F;
    s += (letter >= 1 && letter <= 26) ? char('A' + letter - 1) : '?';
  }
  return s;
}

}  // namespace

// Combines two kinds of data: arrays with an entry per panel, and shared words in which each panel
// owns some bits. The shared words are read once before the loop, and each is tested for presence
// so that a short block prints what it can.
void TableDecoder::EdpPanels(const Payload &p) {
  auto depth = p.u32(160);
  auto polling = p.u16(202);
  auto drive_lo = p.u32(204), drive_hi = p.u32(208);
  auto fast = p.u16(212);
  if (panel_ < tf::kPanelCount) {
    // Needs are stated for the selected panel only, and the later fields only from the table
    // version that uses them, so an older, shorter block gives no report for them.
    NeedSelected(tf::kBlockEdpPanels, p, 10 * panel_, 10, "the power sequence");
    NeedSelected(tf::kBlockEdpPanels, p, 160, 4, "the colour depth word");
    NeedSelected(tf::kBlockEdpPanels, p, 204, 8, "the drive-settings word");
    if (version_ >= tf::kPowerUpPollingVersion)
      NeedSelected(tf::kBlockEdpPanels, p, 202, 2, "the power-up polling word");
    if (version_ >= tf::kFastTrainingVersion)
      NeedSelected(tf::kBlockEdpPanels, p, 212, 2, "the fast-link-training word");
    if (version_ >= tf::kPwmDelaysVersion) NeedSelected(tf::kBlockEdpPanels, p, 216 + 4 * panel_, 4, "the PWM delays");
  }
  for (unsigned pt : PanelOrder(tf::kPanelCount)) {
    auto d = [&](uint32_t o) { return p.u16(10 * pt + o); };
    // Only the per-panel arrays decide whether an unselected panel is shown. The shared words do
    // not count, as set bits there may belong to other panels.
    bool any = false;
    for (uint32_t o = 0; o < 10; ++o)
      if (p.u8(10 * pt + o).value_or(0)) any = true;
    for (uint32_t o = 0; o < 4; ++o)
      if (p.u8(216 + 4 * pt + o).value_or(0)) any = true;
    if (p.u16(164 + 2 * pt).value_or(0)) any = true;
    if (pt != panel_ && !any) continue;
    Line(1, PanelLabel(pt));
    // The first and last words being present means the three between them are too. The test is for
    // presence, so a delay of 0 is still printed.
    if (d(0) && d(8)) {
      Line(2, Format("Power sequence (100 us units): power-up %u, backlight-on %u, backlight-off %u, "
                     "power-down %u, power-cycle %u (sequencer value %u x 100 ms)",
                     *d(0), *d(2), *d(4), *d(6), *d(8), *d(8) / 1000 + 1));
    } else {
      Line(2, "Power sequence: beyond the block");
    }
    if (depth) {
      // Two bits per panel: panel 3 uses bits 6 and 7. A two-bit code cannot exceed 3, so it fits
      // the four texts.
      unsigned code = (*depth >> (2 * pt)) & 3;
      static const char *kDepth[] = {"18 bits per pixel", "24 bits per pixel", "30 bits per pixel",
                                     "not given (left 0)"};
      Line(2, Format("Colour depth: code %u (%s)", code, kDepth[code]));
    }
    if (polling) {
      Line(2, Gate(tf::kPowerUpPollingVersion,
                   Format("Power-up polling over AUX: %s", ((*polling >> pt) & 1) ? "yes" : "no")));
    }
    if (drive_lo && drive_hi) {
      // Four bits for each of 16 panels need 64 bits, so the two words are joined before the
      // shift. Panel 10, for example, has bits 40 to 43, in the high word.
      uint64_t all = *drive_lo | (uint64_t(*drive_hi) << 32);
      unsigned sel = (all >> (4 * pt)) & 0xF;
      Line(2, Format("Drive-settings table: %u (%s)", sel, sel == 0 ? "eDP tables" : "DisplayPort tables"));
    }
    bool fast_on = fast && ((*fast >> pt) & 1);
    if (fast) Line(2, Gate(tf::kFastTrainingVersion, Format("Fast link training: %s", fast_on ? "yes" : "no")));
    if (auto link = p.u16(164 + 2 * pt)) {
      // The lane code is the count minus one, with 2 not being valid. Link word 0x0031 has rate
      // code 1 and lane code 3: 2.7 Gbit/s on 4 lanes.
      unsigned rate = *link & 0xF, lanes = (*link >> 4) & 0xF;
      std::string rate_text = rate == 0 ? "1.62 Gbit/s" : rate == 1 ? "2.7 Gbit/s" : "no rate (left 0)";
      std::string lane_text = lanes == 0   ? "1 lane"
                              : lanes == 1 ? "2 lanes"
                              : lanes == 3 ? "4 lanes"
                                           : "no lane count (left 0)";
      std::string text = Format(
          "Link parameters: %s: rate code %u (%s), lane code %u (%s), pre-emphasis %u, "
          "swing %u",
          Hex(*link, HexCase::kUpper, 4).c_str(), rate, rate_text.c_str(), lanes, lane_text.c_str(), (*link >> 8) & 0xF,
          (*link >> 12) & 0xF);
      if (!(version_ >= tf::kFastTrainingVersion && fast_on)) text += " (used only with fast link training)";
      Line(2, text);
      // Bad codes matter only where the word is used, so the report needs the selected panel, a
      // table version with the fast training word and the panel's bit set in it.
      if (pt == panel_ && version_ >= tf::kFastTrainingVersion && fast_on &&
          (rate > 1 || (lanes != 0 && lanes != 1 && lanes != 3))) {
        Report(Where(tf::kBlockEdpPanels), p.table_offset + 164 + 2 * pt,
               Format("panel %u trains fast with link parameters %s: rate code %u (expected 0 or 1) and lane "
                      "code %u (expected 0, 1 or 3); an unknown code leaves the rate or lane count 0",
                      pt, Hex(*link, HexCase::kUpper, 4).c_str(), rate, lanes));
      }
    }
    if (auto on = p.u16(216 + 4 * pt); on && p.u16(218 + 4 * pt)) {
      Line(2,
           Gate(tf::kPwmDelaysVersion, Format("PWM delays (100 us units): on %u, off %u", *on, *p.u16(218 + 4 * pt))));
    }
  }
}

// Each field is tested separately, so a short block reports every part it lacks and still prints
// the rest.
void TableDecoder::PanelType(const Payload &p) {
  if (auto pt = p.u8(0)) {
    Line(1, Format("Panel index (byte 0): %u", *pt));
    if (*pt >= tf::kPanelCount) {
      Report(Where(tf::kBlockPanelType), p.table_offset,
             Format("panel index %u is beyond the 16 entries of the per-panel "
                    "arrays (0..15): the driver gives the panel no data and "
                    "detection refuses it",
                    *pt));
    }
  } else {
    Report(Where(tf::kBlockPanelType), p.table_offset,
           "the block is empty; the panel index needs byte 0 (panel 0 is used)");
  }
  if (auto f = p.u8(2)) {
    Line(1, Format("Panel EDID (byte 2 bit 6): %s", (*f & 0x40) ? "read from the panel" : "made up from the table"));
  } else {
    Report(Where(tf::kBlockPanelType), p.table_offset,
           Format("the block holds %u payload bytes; the EDID flag needs byte 2", p.size));
  }
  if (auto ds = p.u16(8)) {
    Line(1, Format("eDP down-spread allowed (u16 at 8): %s; panel %u: %s", Hex(*ds, HexCase::kUpper, 4).c_str(), panel_,
                   panel_ < 16 && ((*ds >> panel_) & 1) ? "yes" : "no"));
  } else {
    Report(Where(tf::kBlockPanelType), p.table_offset,
           Format("the block holds %u payload bytes; the down-spread bits need "
                  "bytes 8..9",
                  p.size));
  }
}

// Decodes an 18 byte detailed timing descriptor as used in EDID; the caller must make sure d[0] to
// d[17] can be read. The clock is stored in units of 10 kHz, so bytes 02 3A (14850) become 148500
// kHz.
void TableDecoder::Timing(int indent, const uint8_t *d) {
  unsigned clock = (d[0] | (d[1] << 8)) * 10;
  // Low bytes are stored apart and the upper four bits of two values share one byte: 0x80, 0x18
  // and 0x71 give 1920 active and 280 blank pixels.
  unsigned ha = d[2] | ((d[4] >> 4) << 8), hb = d[3] | ((d[4] & 0xF) << 8);
  unsigned va = d[5] | ((d[7] >> 4) << 8), vb = d[6] | ((d[7] & 0xF) << 8);
  unsigned hso = d[8] | (((d[11] >> 6) & 3) << 8), hsw = d[9] | (((d[11] >> 4) & 3) << 8);
  // Vertical sync values have only six bits, four from d[10] and two from d[11]. With d[10] = 0x45
  // and d[11] = 0 the offset is 4 and the width 5.
  unsigned vso = (d[10] >> 4) | (((d[11] >> 2) & 3) << 4), vsw = (d[10] & 0xF) | ((d[11] & 3) << 4);
  std::string sync;
  // Bits 1 and 2 give the two polarities only for separate digital sync, which is both bits of
  // 0x18 set. For other kinds no polarity is printed.
  if ((d[17] & 0x18) == 0x18) {
    sync = Format(", hsync %s, vsync %s", (d[17] & 2) ? "+" : "-", (d[17] & 4) ? "+" : "-");
  }
  // Pixel rate over total pixels: 148500 kHz with 2200 x 1125 is 60 Hz. A total of zero gives 0
  // instead of a division by zero, and the product is made in double so it cannot overflow.
  double refresh = (ha + hb) && (va + vb) ? clock * 1000.0 / ((ha + hb) * double(va + vb)) : 0;
  Line(indent,
       Format("Timing: %u x %u%s, %.3f MHz, %.2f Hz", ha, va, (d[17] & 0x80) ? "i" : "", clock / 1000.0, refresh));
  Line(indent + 1, Format("horizontal: blank %u, sync offset %u, width %u; vertical: blank %u, sync offset %u, "
                          "width %u%s",
                          hb, hso, hsw, vb, vso, vsw, sync.c_str()));
}

// Each panel has a 66 byte record, of which the last 28 are used: 18 of timing at 38 and 10 of
// identity at 56. For panel 2 they are bytes 170 to 197.
void TableDecoder::PanelTimings(const Payload &p) {
  if (panel_ < tf::kPanelCount)
    NeedSelected(tf::kBlockPanelTimings, p, 66 * panel_ + 38, 28, "the timing and identity");
  for (unsigned pt : PanelOrder(tf::kPanelCount)) {
    uint32_t base = 66 * pt;
    // Guards all the direct reads below. A record that does not fit is skipped here; for the
    // selected panel NeedSelected has already been asked about it.
    if (!p.has(base + 38, 28)) continue;
    const uint8_t *e = p.bytes + base;
    bool any = std::any_of(e + 38, e + 66, [](uint8_t v) { return v != 0; });
    if (pt != panel_ && !any) continue;
    Line(1, PanelLabel(pt));
    Timing(2, e + 38);
    const uint8_t *id = e + 56;
    // The maker code is stored high byte first, unlike the product and serial numbers, which are
    // low byte first.
    uint16_t maker = static_cast<uint16_t>((id[0] << 8) | id[1]);
    Line(2, Format("Identity: maker %s, product %s, serial %s, week %u, year %u", Letters(maker).c_str(),
                   Hex(id[2] | (id[3] << 8), HexCase::kUpper, 4).c_str(),
                   Hex(id[4] | (id[5] << 8) | (id[6] << 16) | (uint32_t(id[7]) << 24), HexCase::kUpper, 8).c_str(),
                   id[8], 1990u + id[9]));
    if (pt == panel_ && (e[38] | e[39]) == 0) {
      Report(Where(tf::kBlockPanelTimings), p.table_offset + base + 38,
             Format("the timing of panel %u has pixel clock 0; expected "
                    "a detailed timing descriptor",
                    pt));
    }
  }
}

// Three arrays follow byte 0: 6 byte records at 1, brightness at 97 (1 + 16 * 6) and PWM source at
// 113 (97 + 16). Panel 3 uses bytes 19, 20 to 21, 100 and 116.
void TableDecoder::Backlight(const Payload &p) {
  if (panel_ < tf::kPanelCount) {
    NeedSelected(tf::kBlockBacklight, p, 1 + 6 * panel_, 3, "the backlight flags and PWM frequency");
    NeedSelected(tf::kBlockBacklight, p, 97 + panel_, 1, "the brightness");
    if (version_ >= tf::kPwmSourceVersion) NeedSelected(tf::kBlockBacklight, p, 113 + panel_, 1, "the PWM source");
  }
  for (unsigned pt : PanelOrder(tf::kPanelCount)) {
    auto flags = p.u8(1 + 6 * pt);
    auto freq = p.u16(2 + 6 * pt);
    auto bright = p.u8(97 + pt);
    auto source = p.u8(113 + pt);
    bool any = flags.value_or(0) || freq.value_or(0) || bright.value_or(0) || source.value_or(0);
    if (pt != panel_ && !any) continue;
    Line(1, PanelLabel(pt));
    if (flags) {
      unsigned type = *flags & 3;
      Line(2, Format("Backlight type: %u (%s), polarity: %s", type, type == 2 ? "PWM" : "not PWM-driven",
                     (*flags & 4) ? "inverted" : "normal"));
    }
    if (freq) Line(2, Format("PWM frequency: %u Hz", *freq));
    if (bright) Line(2, Format("Brightness: %u of 255", *bright));
    if (source) {
      // One byte holds both numbers, the source in the low half: 0x12 is source 2, controller 1.
      Line(2, Gate(tf::kPwmSourceVersion, Format("PWM source: %u, controller %u", *source & 0xF, *source >> 4)));
    }
  }
}

// Reads a packed 9 byte record with its u32 values at offsets 1 and 5. If a part is missing
// nothing is printed but the report.
void TableDecoder::BootResolution(const Payload &p) {
  auto enabled = p.u8(0);
  auto w = p.u32(1), h = p.u32(5);
  if (!enabled || !w || !h) {
    Report(Where(tf::kBlockBootResolution), p.table_offset,
           Format("the block holds %u payload bytes; the boot resolution needs 9 "
                  "(enable byte, u32 width, u32 height)",
                  p.size));
    return;
  }
  // Only the value 1 counts as enabled; an enable byte of 2 prints "not enabled". The size is
  // printed in both cases.
  Line(1, Gate(tf::kBootResolutionVersion,
               Format("Boot resolution: %s, %u x %u", *enabled == 1 ? "enabled" : "not enabled", *w, *h)));
}

}  // namespace fl::sim::table_decoder
