// HDMI and DVI sinks; see TmdsSink.h.
#include "sim/devices/TmdsSink.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdio>

#include "sim/machine/Hex.h"

namespace fl::sim {

namespace {
// Judges the last received TMDS signal as a monitor would and puts the result in words. The EDID
// is read once at construction and each received signal replaces the one before; nothing else is
// kept, so every question is worked out anew from those two. The verdict first rules out whatever
// leaves the screen dark, in the order port, pipe, lanes, clock, timing, sync and infoframe
// checksum. It then appends the faults a viewer would still see, such as a shifted picture or
// wrong colours. The timing match supplies both the yes or no and the timing that the placement is
// measured against.
std::string Mhz(double khz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MHz", khz / 1000.0);
  return text;
}
const char kPipeNames[] = "ABC";
}  // namespace

const char *SinkTypeName(SinkType type) {
  switch (type) {
    case SinkType::Hdmi: return "hdmi";
    case SinkType::Dvi: return "dvi";
    case SinkType::Dp: return "dp";
    case SinkType::Edp: return "edp";
  }
  return "?";
}

// Bytes 0 to 2 are the header and byte 4 the checksum; byte 3 is not part of the infoframe and
// stays out of the sum. Bytes missing from a short buffer read as 0.
AviInfoframe DecodeAviInfoframe(const std::vector<uint8_t> &buffer) {
  AviInfoframe f;
  f.bytes = buffer;
  auto at = [&](size_t i) -> uint8_t { return i < buffer.size() ? buffer[i] : 0; };
  f.type = at(0);
  f.version = at(1);
  f.length = at(2);
  f.checksum = at(4);
  unsigned sum = f.type + f.version + f.length;
  // PB0 .. PB(length); the buffer holds at most 27 payload bytes after byte 4.
  const size_t payload = std::min<size_t>(f.length, 27);
  // The loop includes index 0, the checksum byte, so a correct frame sums to 0 modulo 256. With
  // type 0x82, version 2, length 13 and an all-zero payload the header gives 0x91, and checksum
  // 0x6F brings the sum to 0x100.
  for (size_t i = 0; i <= payload; ++i) sum += at(4 + i);
  f.sum = static_cast<uint8_t>(sum);
  // A length above 27 cannot pass, because its payload was not summed to the end.
  f.checksum_ok = f.sum == 0 && payload == f.length;
  // PB1 at byte 5, PB2 at 6, ...
  f.colour_space = (at(5) >> 5) & 0x3;
  f.active_format_present = (at(5) & 0x10) != 0;
  f.picture_aspect = (at(6) >> 4) & 0x3;
  f.active_format = at(6) & 0xF;
  f.quantization = (at(7) >> 2) & 0x3;
  // Before version 3 the VIC has seven bits: byte 0x90 is VIC 144 in version 3 but VIC 16 in
  // version 2.
  f.vic = f.version >= 3 ? at(8) : at(8) & 0x7F;
  f.repetition = at(9) & 0xF;
  return f;
}

TmdsSink::TmdsSink(unsigned port, SinkType type, const std::vector<uint8_t> &edid)
    : port_(port), type_(type), timings_(ReadEdidTimings(edid)) {}

void TmdsSink::receive(const TmdsSignal &signal) { signal_ = signal; }

// Gives the frame rate, also for interlaced signals: 148500 kHz over 2200x1125 is 60 Hz. The
// product is formed in double so that large totals cannot overflow 32 bits.
double TmdsSink::refresh_hz() const {
  const TmdsSignal &s = signal_;
  if (s.h_total == 0 || s.v_total == 0) return 0;
  return s.tmds_clock_khz * 1000.0 / (double(s.h_total) * s.v_total);
}

namespace {
// The offset comes in as an unsigned fraction, so the text does not say whether the clock is too
// fast or too slow: 74250 kHz against 148500 kHz reads as 50.0% away.
std::string ClockOff(const TmdsSignal &s, const SupportedTiming &t, double off, double expected) {
  char text[160];
  std::snprintf(text, sizeof text, "no signal: TMDS clock %s is %.1f%% away from %s (%s)", Mhz(s.tmds_clock_khz).c_str(),
                off * 100.0, t.name().c_str(), Mhz(expected).c_str());
  return text;
}
// The end is exclusive but printed inclusive: 2008 and 2052 become "2008-2051". An end of 0 is
// kept at 0, as subtracting 1 would wrap around.
std::string Span(uint32_t first, uint32_t end) {
  return std::to_string(first) + "-" + std::to_string(end == 0 ? 0 : end - 1);
}
std::string Count(long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

namespace {
// The trailing edges of the received pulses against those of the timing
// locked to (when it has these totals and says where its pulses lie).
Placement PlacementAgainst(const TmdsSignal &s, const SupportedTiming &t) {
  Placement p;
  // Pulse positions compare only within equal totals; otherwise no shift is reported.
  if (t.h_total != s.h_total || t.v_total != s.v_total) return p;
  if (t.h_sync_width != 0) {
    // Positive means the pulse ends late. With 1920 active, offset 88 and width 44 the edge
    // belongs at 2052; received at 2062 it gives dx = 10. The back porch is then 10 pixels
    // shorter, so the picture comes early and moves left.
    p.dx = static_cast<int>(s.h_sync_end) - static_cast<int>(t.h_active + t.h_sync_offset + t.h_sync_width);
  }
  // The vertical position of interlaced signals is not judged.
  if (t.v_sync_width != 0 && !s.interlaced) {
    p.dy = static_cast<int>(s.v_sync_end) - static_cast<int>(t.v_active + t.v_sync_offset + t.v_sync_width);
  }
  return p;
}
}  // namespace

// Tries three sources in turn: listed timings with the received totals, listed timings of the same
// raster at other totals, then the range limits. The caller may pass null for the match; it is
// written only together with "shows image", the exact text verdict() compares with.
std::string TmdsSink::timing_verdict(std::optional<SupportedTiming> *match) const {
  const TmdsSignal &s = signal_;
  char size[48];
  std::snprintf(size, sizeof size, "%ux%u%s", s.h_active, s.v_active, s.interlaced ? "i" : "");
  // Later steps divide by the totals, so a raster without active pixels or lines, or with totals
  // below them, must stop here.
  if (s.h_active == 0 || s.v_active == 0 || s.h_total < s.h_active || s.v_total < s.v_active) {
    return std::string("no signal: raster ") + size + " with totals " + std::to_string(s.h_total) + "x" +
           std::to_string(s.v_total) + " is not a valid timing";
  }
  auto same_raster = [&](const SupportedTiming &t) {
    return t.h_active == s.h_active && t.v_active == s.v_active && t.interlaced == s.interlaced;
  };
  // A listed timing with these very totals is the one the sink locks to:
  // its clock decides.
  // Of several that fit, the one whose sync pulses lie closest to those
  // received is the one the picture is placed by (a scaler matches what it
  // measures against its mode table); one that says where its pulses lie
  // goes before one that does not.
  const SupportedTiming *locked = nullptr, *fits = nullptr;
  double locked_off = 0;
  long fits_distance = 0;
  for (const SupportedTiming &t : timings_.timings) {
    // Entries without a clock wait for the second pass; this also keeps the division below away
    // from 0.
    if (!same_raster(t) || t.h_total != s.h_total || t.v_total != s.v_total || !(t.clock_khz > 0)) continue;
    const double off = std::fabs(s.tmds_clock_khz - t.clock_khz) / t.clock_khz;
    if (off <= kClockTolerance) {
      const Placement p = PlacementAgainst(s, t);
      // An entry with unknown pulses gets the largest distance, so any entry with known pulses
      // replaces it. On equal distances the earlier entry stays.
      const long distance = t.h_sync_width == 0 ? LONG_MAX : std::labs(p.dx) + std::labs(p.dy);
      if (fits == nullptr || distance < fits_distance) {
        fits = &t;
        fits_distance = distance;
      }
      continue;
    }
    if (locked == nullptr || off < locked_off) {
      locked = &t;
      locked_off = off;
    }
  }
  if (fits != nullptr) {
    if (match) *match = *fits;
    return "shows image";
  }
  // Equal totals with a wrong clock end the search here: neither another entry at its refresh rate
  // nor the range limits can rescue the signal.
  if (locked != nullptr) return ClockOff(s, *locked, locked_off, locked->clock_khz);

  const SupportedTiming *closest = nullptr;
  double closest_off = 0, closest_expected = 0;
  for (const SupportedTiming &t : timings_.timings) {
    if (!same_raster(t)) continue;
    // A timing listed as 2200x1125 at 60 Hz also accepts other blanking: received totals of
    // 2080x1111 call for 138652.8 kHz.
    const double expected = t.expected_clock_khz(s.h_total, s.v_total);
    if (expected <= 0) continue;
    const double off = std::fabs(s.tmds_clock_khz - expected) / expected;
    // The first entry within tolerance wins here, even if a later one is closer.
    if (off <= kClockTolerance) {
      if (match) *match = t;
      return "shows image";
    }
    if (closest == nullptr || off < closest_off) {
      closest = &t;
      closest_off = off;
      closest_expected = expected;
    }
  }
  if (timings_.range) {
    const RangeLimits &r = *timings_.range;
    // kHz over pixels per line gives lines per millisecond, which is kHz: 148500 / 2200 = 67.5.
    const double h_khz = s.tmds_clock_khz / s.h_total;
    // The vertical limits count fields, so an interlaced signal of 30 frames is checked as 60 Hz.
    const double v_hz = refresh_hz() * (s.interlaced ? 2 : 1);
    const bool clock_ok = r.max_clock_mhz == 0 || s.tmds_clock_khz <= r.max_clock_mhz * 1000.0;
    if (h_khz >= r.min_h_khz && h_khz <= r.max_h_khz && v_hz >= r.min_v_hz && v_hz <= r.max_v_hz && clock_ok) {
      // The match is built from the signal itself. Its sync widths stay 0, so no placement shift
      // can be derived from it.
      SupportedTiming t;
      t.h_active = s.h_active;
      t.v_active = s.v_active;
      t.h_total = s.h_total;
      t.v_total = s.v_total;
      t.interlaced = s.interlaced;
      t.clock_khz = s.tmds_clock_khz;
      t.refresh_hz = refresh_hz();
      t.source = "range limits";
      if (match) *match = t;
      return "shows image";
    }
  }
  if (closest != nullptr) return ClockOff(s, *closest, closest_off, closest_expected);
  return std::string("no signal: timing ") + size + " not supported";
}

// Sync pulses a sink cannot lock to.
std::string TmdsSink::sync_verdict() const {
  const TmdsSignal &s = signal_;
  struct Axis {
    const char *name, *unit, *units;
    uint32_t start, end, active, total;
  };
  const Axis axes[2] = {{"horizontal", "pixel", "pixels", s.h_sync_start, s.h_sync_end, s.h_active, s.h_total},
                        {"vertical", "line", "lines", s.v_sync_start, s.v_sync_end, s.v_active, s.v_total}};
  for (const Axis &a : axes) {
    const std::string name = a.name;
    if (a.end <= a.start) {
      return "no signal: no " + name + " sync pulse (it starts at " + a.unit + " " + std::to_string(a.start) +
             " and ends at " + std::to_string(a.end) + ")";
    }
    if (a.start < a.active) {
      return "no signal: " + name + " sync at " + a.units + " " + Span(a.start, a.end) + " overlaps the active " +
             a.units + " " + Span(0, a.active);
    }
    if (a.end > a.total) {
      return "no signal: " + name + " sync at " + a.units + " " + Span(a.start, a.end) + " runs past the total of " +
             std::to_string(a.total) + " " + a.units;
    }
  }
  return {};
}

Placement TmdsSink::placement() const {
  std::optional<SupportedTiming> t;
  // The comma expression runs the timing match for its side effect of filling t, then tests
  // whether it did.
  if (!lit() || (timing_verdict(&t), !t)) return {};
  return PlacementAgainst(signal_, *t);
}

std::string TmdsSink::missing_avi() const {
  const TmdsSignal &s = signal_;
  if (!s.hdmi_mode) return {};
  if (!s.avi) {
    if (s.avi_elsewhere_port != 0) {
      return "pipe " + std::string(1, kPipeNames[s.pipe]) + " sends it to port " +
             std::to_string(s.avi_elsewhere_port) + " (infoframe control bits 30:29), not to port " +
             std::to_string(port_);
    }
    return "none is sent";
  }
  const AviInfoframe &f = *s.avi;
  if (f.type != 0x82 || f.version < 2 || f.version > 4 || f.length < 13) {
    return "the AVI buffer holds type " + Hex(f.type) + " version " + std::to_string(f.version) + " length " +
           std::to_string(f.length) + " (an AVI infoframe is type 0x82, version 2 to 4, length 13 or more)";
  }
  return {};
}

std::vector<std::string> TmdsSink::avi_findings() const {
  std::vector<std::string> found;
  const TmdsSignal &s = signal_;
  if (!s.hdmi_mode || !missing_avi().empty()) return found;
  const AviInfoframe &f = *s.avi;
  static const char *const kSpaces[4] = {"RGB", "YCbCr 4:2:2", "YCbCr 4:4:4", "a reserved colour space"};
  if (f.colour_space != 0) {
    found.push_back("wrong colours: AVI infoframe Y = " + std::to_string(f.colour_space) + " says " +
                    kSpaces[f.colour_space] + ", the pipe sends RGB");
  }
  if (f.quantization == 1) {
    found.push_back("clipped colours: AVI infoframe Q = 1 says limited-range RGB, the pipe sends full range");
  } else if (f.quantization == 3) {
    found.push_back("AVI infoframe Q = 3 is a reserved quantization range");
  }
  if (f.picture_aspect == 1 || f.picture_aspect == 2) {
    // 720-pixel lines carry 4:3 and 16:9 (anamorphic) pictures alike.
    const double ratio = s.v_active ? double(s.h_active) / s.v_active : 0;
    const double want = f.picture_aspect == 1 ? 4.0 / 3.0 : 16.0 / 9.0;
    if (s.h_active != 720 && std::fabs(ratio - want) > want * 0.05) {
      char text[160];
      std::snprintf(text, sizeof text, "stretched picture: AVI infoframe M = %u says %s, the raster is %ux%u",
                    f.picture_aspect, f.picture_aspect == 1 ? "4:3" : "16:9", s.h_active, s.v_active);
      found.push_back(text);
    }
  } else if (f.picture_aspect == 3) {
    found.push_back("AVI infoframe M = 3 is a reserved picture aspect");
  }
  if (f.active_format_present && (f.active_format < 8 || f.active_format > 11)) {
    found.push_back("AVI infoframe R = " + std::to_string(f.active_format) +
                    " is a reserved active format aspect (A0 = 1 says it is valid)");
  }
  if (f.vic != 0) {
    char raster[96];
    std::snprintf(raster, sizeof raster, "%ux%u%s (%ux%u at %s)", s.h_active, s.v_active, s.interlaced ? "i" : "",
                  s.h_total, s.v_total, Mhz(s.tmds_clock_khz).c_str());
    if (const std::optional<SupportedTiming> format = CtaVideoFormat(f.vic)) {
      const bool same = format->h_active == s.h_active && format->v_active == s.v_active &&
                        format->interlaced == s.interlaced && format->h_total == s.h_total &&
                        format->v_total == s.v_total &&
                        std::fabs(s.tmds_clock_khz - format->clock_khz) <= format->clock_khz * kClockTolerance;
      if (!same) {
        char text[256];
        std::snprintf(text, sizeof text, "AVI infoframe VIC %u says %s (%ux%u at %s), the signal is %s", f.vic,
                      format->name().c_str(), format->h_total, format->v_total, Mhz(format->clock_khz).c_str(),
                      raster);
        found.push_back(text);
      }
    } else if (f.vic > 219 || (f.vic >= 128 && f.vic <= 192)) {
      found.push_back("AVI infoframe VIC " + std::to_string(f.vic) + " is not a CTA-861 video format (the signal is " +
                      raster + ")");
    }
  }
  if (f.repetition != 0) {
    found.push_back("AVI infoframe PR = " + std::to_string(f.repetition) + " says each pixel is sent " +
                    std::to_string(f.repetition + 1) + " times; the raster carries no repetition (the picture is " +
                    "shown " + std::to_string(f.repetition + 1) + " times as wide)");
  }
  return found;
}

std::string TmdsSink::verdict() const {
  const TmdsSignal &s = signal_;
  const std::string port = std::to_string(port_);
  if (!s.port_enabled) return "no signal: port disabled";
  if (s.pipe < 0 || s.pipe > 2) return "no signal: port " + port + " selects no pipe";
  if (!s.lanes_powered) return "no signal: TMDS lanes of port " + port + " powered down";
  if (s.tmds_clock_khz <= 0) return "no signal: no TMDS clock on port " + port;
  const std::string pipe(1, kPipeNames[s.pipe]);
  if (!s.pipe_running) return "no signal: pipe " + pipe + " not running";
  if (s.hdmi_mode && type_ == SinkType::Dvi) return "no signal: HDMI mode stream on a DVI sink";
  std::optional<SupportedTiming> locked;
  std::string timing = timing_verdict(&locked);
  if (timing != "shows image") return timing;
  std::string sync = sync_verdict();
  if (!sync.empty()) return sync;
  if (s.bits_per_colour == 0) {
    return "no signal: pipe " + pipe + " sends a reserved bits-per-colour code (pipe configuration bits 7..5)";
  }
  if (s.hdmi_mode && s.avi && !s.avi->checksum_ok) {
    return "no signal: AVI infoframe checksum " + Hex(s.avi->checksum) + " wrong (bytes sum to " +
           Hex(s.avi->sum) + ", not 0)";
  }
  if (const std::string missing = missing_avi(); !missing.empty()) {
    return "no signal: HDMI-mode stream without an AVI infoframe: " + missing;
  }

  std::vector<std::string> wrong;
  // Placement, from the timing locked to.
  if (locked) {
    const Placement p = PlacementAgainst(s, *locked);
    const int dx = p.dx, dy = p.dy;
    if (dx != 0 || dy != 0) {
      std::vector<std::string> moves, why;
      const std::string timing_name = locked->name() + " (" + locked->source + ")";
      if (dx != 0) {
        moves.push_back(Count(std::abs(dx), "pixel", "pixels") + (dx > 0 ? " left" : " right"));
        const uint32_t start = locked->h_active + locked->h_sync_offset;
        why.push_back("horizontal sync at pixels " + Span(s.h_sync_start, s.h_sync_end) + ", " + timing_name +
                      " has it at " + Span(start, start + locked->h_sync_width));
      }
      if (dy != 0) {
        moves.push_back(Count(std::abs(dy), "line", "lines") + (dy > 0 ? " up" : " down"));
        const uint32_t start = locked->v_active + locked->v_sync_offset;
        why.push_back("vertical sync at lines " + Span(s.v_sync_start, s.v_sync_end) + ", " + timing_name +
                      " has it at " + Span(start, start + locked->v_sync_width));
      }
      std::string text = "shifted " + moves[0] + (moves.size() > 1 ? " and " + moves[1] : "") + ": " + why[0];
      if (why.size() > 1) text += "; " + why[1];
      wrong.push_back(text);
    }
  }
  // Sync polarity, against a timing that states it (a detailed timing with
  // digital separate sync).
  if (locked && (locked->h_polarity != 0 || locked->v_polarity != 0)) {
    auto sign = [](bool positive) { return positive ? '+' : '-'; };
    const bool h_ok = locked->h_polarity == 0 || (locked->h_polarity == 2) == s.h_sync_positive;
    const bool v_ok = locked->v_polarity == 0 || (locked->v_polarity == 2) == s.v_sync_positive;
    if (!h_ok || !v_ok) {
      std::string text = "sync polarity ";
      text += sign(s.h_sync_positive);
      text += "H ";
      text += sign(s.v_sync_positive);
      text += "V (port register bits 3, 4), " + locked->name() + " (" + locked->source + ") has ";
      text += locked->h_polarity == 0 ? '?' : sign(locked->h_polarity == 2);
      text += "H ";
      text += locked->v_polarity == 0 ? '?' : sign(locked->v_polarity == 2);
      text += "V: the sink takes the wrong edges of the pulses";
      wrong.push_back(text);
    }
  }
  if (s.bits_per_colour == 6) {
    wrong.push_back(std::string("6 bpc, ") + (s.dithering ? "dithered" : "banded (no dithering)") +
                    ": the pipe sends 6 bits per colour of the 8-bit frame buffer");
  }
  for (std::string &finding : avi_findings()) wrong.push_back(std::move(finding));
  if (wrong.empty()) return "shows image";
  std::string text = "wrong picture: ";
  for (size_t i = 0; i < wrong.size(); ++i) text += (i == 0 ? "" : "; ") + wrong[i];
  return text;
}

std::optional<SupportedTiming> TmdsSink::matched() const {
  // A timing can match while the sink stays dark for another reason, such as a bad sync pulse; no
  // match is given then.
  if (!lit()) return std::nullopt;
  std::optional<SupportedTiming> match;
  timing_verdict(&match);
  return match;
}

}  // namespace fl::sim
