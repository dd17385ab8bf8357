// HDMI and DVI sinks; see TmdsSink.h.
#include "sim/devices/TmdsSink.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/sideband/ModelLog.h"

namespace fl::sim {

namespace {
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
  for (size_t i = 0; i <= payload; ++i) sum += at(4 + i);
  f.sum = static_cast<uint8_t>(sum);
  f.checksum_ok = f.sum == 0 && payload == f.length;
  f.colour_space = (at(5) >> 5) & 0x3;
  f.vic = at(8) & 0x7F;
  return f;
}

TmdsSink::TmdsSink(unsigned port, SinkType type, const std::vector<uint8_t> &edid)
    : port_(port), type_(type), timings_(ReadEdidTimings(edid)) {}

void TmdsSink::receive(const TmdsSignal &signal) { signal_ = signal; }

double TmdsSink::refresh_hz() const {
  const TmdsSignal &s = signal_;
  if (s.h_total == 0 || s.v_total == 0) return 0;
  return s.tmds_clock_khz * 1000.0 / (double(s.h_total) * s.v_total);
}

std::string TmdsSink::timing_verdict(std::optional<SupportedTiming> *match) const {
  const TmdsSignal &s = signal_;
  char size[48];
  std::snprintf(size, sizeof size, "%ux%u%s", s.h_active, s.v_active, s.interlaced ? "i" : "");
  if (s.h_active == 0 || s.v_active == 0 || s.h_total < s.h_active || s.v_total < s.v_active) {
    return std::string("no signal: raster ") + size + " with totals " + std::to_string(s.h_total) + "x" +
           std::to_string(s.v_total) + " is not a valid timing";
  }
  const SupportedTiming *closest = nullptr;
  double closest_off = 0, closest_expected = 0;
  for (const SupportedTiming &t : timings_.timings) {
    if (t.h_active != s.h_active || t.v_active != s.v_active || t.interlaced != s.interlaced) continue;
    const double expected = t.expected_clock_khz(s.h_total, s.v_total);
    if (expected <= 0) continue;
    const double off = std::fabs(s.tmds_clock_khz - expected) / expected;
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
    const double h_khz = s.tmds_clock_khz / s.h_total;
    const double v_hz = refresh_hz() * (s.interlaced ? 2 : 1);
    const bool clock_ok = r.max_clock_mhz == 0 || s.tmds_clock_khz <= r.max_clock_mhz * 1000.0;
    if (h_khz >= r.min_h_khz && h_khz <= r.max_h_khz && v_hz >= r.min_v_hz && v_hz <= r.max_v_hz && clock_ok) {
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
  if (closest != nullptr) {
    char text[160];
    std::snprintf(text, sizeof text, "no signal: TMDS clock %s is %.1f%% away from %s (%s)",
                  Mhz(s.tmds_clock_khz).c_str(), closest_off * 100.0, closest->name().c_str(),
                  Mhz(closest_expected).c_str());
    return text;
  }
  return std::string("no signal: timing ") + size + " not supported";
}

std::string TmdsSink::verdict() const {
  const TmdsSignal &s = signal_;
  const std::string port = std::to_string(port_);
  if (!s.port_enabled) return "no signal: port disabled";
  if (s.pipe < 0 || s.pipe > 2) return "no signal: port " + port + " selects no pipe";
  if (!s.lanes_powered) return "no signal: TMDS lanes of port " + port + " powered down";
  if (s.tmds_clock_khz <= 0) return "no signal: no TMDS clock on port " + port;
  if (!s.pipe_running) return std::string("no signal: pipe ") + kPipeNames[s.pipe] + " not running";
  if (s.hdmi_mode && type_ == SinkType::Dvi) return "no signal: HDMI mode stream on a DVI sink";
  std::string timing = timing_verdict(nullptr);
  if (timing != "shows image") return timing;
  if (s.hdmi_mode && s.avi && !s.avi->checksum_ok) {
    return "no signal: AVI infoframe checksum " + Hex(s.avi->checksum) + " wrong (bytes sum to " +
           Hex(s.avi->sum) + ", not 0)";
  }
  return "shows image";
}

std::optional<SupportedTiming> TmdsSink::matched() const {
  if (verdict() != "shows image") return std::nullopt;
  std::optional<SupportedTiming> match;
  timing_verdict(&match);
  return match;
}

}  // namespace fl::sim
