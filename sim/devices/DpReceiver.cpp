// The link layer of a DisplayPort receiver; see DpReceiver.h.
#include "sim/devices/DpReceiver.h"

#include "sim/machine/Hex.h"
#include "sim/machine/RegisterField.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fl::sim {

namespace {

constexpr const char kPipeNames[] = "ABC";
constexpr RegisterField kPowerState{0, 3};
constexpr uint8_t kPowerD0 = 0x1;
constexpr unsigned kMinTransferUnit = 32, kMaxTransferUnit = 64;

// The arguments are passed as doubles, so the format may hold floating-point conversions only;
// unused ones are ignored and the text is cut at 199 characters.
std::string Format(const char *format, double a, double b = 0, double c = 0, double d = 0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

// A symbol is 10 bits on the wire, so 270000 kHz prints as 2.70 Gbit/s.
std::string Gbps(double symbol_khz) { return Format("%.2f Gbit/s", symbol_khz / 100000.0); }

unsigned LanesOf(const uint8_t *dpcd) {
  // The mask drops the upper flag bits, such as enhanced framing: 0x84 gives 4 lanes. A count of 3
  // gives 0, which callers treat as no usable lane count.
  const unsigned n = dpcd[DpReceiver::kLaneCountSet] & 0x1F;
  return n == 1 || n == 2 || n == 4 ? n : 0;
}

std::string LaneList(unsigned lanes) {
  return lanes == 1 ? std::string("lane 0") : "lanes 0-" + std::to_string(lanes - 1);
}

}  // namespace

double DpRateCodeSymbolKhz(uint8_t code) {
  switch (code) {
    // The code counts units of 27000 kHz symbol clock: 0x0A gives 270000 kHz. An unknown code
    // gives 0, which callers take as no rate.
    case 0x06: case 0x0A: case 0x14: case 0x1E: return code * 27000.0;
    default: return 0;
  }
}

unsigned EdidMaxBitsPerColour(const std::vector<uint8_t> &edid) {
  // The depth field is read only for a digital input (bit 7 of byte 20) with revision byte 4;
  // anything else, or a reserved code, falls back to 8. A byte 20 of 0xB5 holds code 3, so 4 + 2 *
  // 3 = 10 bits.
  if (edid.size() < 21 || edid[19] != 4 || !(edid[20] & 0x80)) return 8;
  const unsigned code = (edid[20] >> 4) & 0x7;
  return code >= 1 && code <= 6 ? 4 + 2 * code : 8;
}

DpReceiver::DpReceiver(const DpCapabilities &capabilities, const DpTrainingNeeds &needs)
    : caps_(capabilities), needs_(needs) {}

bool DpReceiver::Locked(Pending &p, const DpLinkSignal &s, uint64_t latency_ns) {
  // The wait starts at the first call that sees the condition, not when the port began sending,
  // and starts over if the port has restarted since. With a latency above zero the first call
  // therefore returns false.
  if (!p.active || p.link != s.sending_since_ns) p = Pending{true, s.now_ns, s.sending_since_ns};
  return s.now_ns >= p.since_ns + latency_ns;
}

void DpReceiver::reset() {
  // Clears lane state but leaves in_pass_, passes_ and last_failure_ alone, so the cause of a
  // failed training outlives the reset.
  for (unsigned lane = 0; lane < 4; ++lane) {
    cr_pending_[lane] = eq_pending_[lane] = Pending{};
    cr_[lane] = eq_[lane] = lost_[lane] = false;
    locked_to_[lane] = 0;
    cr_why_[lane].clear();
  }
  eq_why_.clear();
}

DpReceiver::Blocker DpReceiver::clock_recovery_blocker(unsigned lane, const uint8_t *dpcd,
                                                       const DpLinkSignal &s) const {
  auto other = [](std::string text) { return Blocker{Block::Other, std::move(text)}; };
  if (kPowerState.get(dpcd[kSetPower]) != kPowerD0) {
    return other("receiver powered down (SET_POWER " + Hex(dpcd[kSetPower], HexCase::kUpper, 2) + ")");
  }
  const unsigned lanes = LanesOf(dpcd);
  if (lanes == 0) return other("LANE_COUNT_SET " + Hex(dpcd[kLaneCountSet], HexCase::kUpper, 2) + " names no lane count");
  if (lanes > (caps_.max_lane_count & 0x1Fu)) {
    return other("LANE_COUNT_SET asks for " + std::to_string(lanes) + " lanes, the sink has " +
                 std::to_string(caps_.max_lane_count & 0x1F));
  }
  const uint8_t code = dpcd[kLinkBwSet];
  const double expected = DpRateCodeSymbolKhz(code);
  if (expected == 0) return other("LINK_BW_SET " + Hex(code, HexCase::kUpper, 2) + " names no link rate");
  if (expected > DpRateCodeSymbolKhz(caps_.max_link_rate)) {
    return other("LINK_BW_SET " + Hex(code, HexCase::kUpper, 2) + " is above the sink's MAX_LINK_RATE " + Hex(caps_.max_link_rate, HexCase::kUpper, 2));
  }
  if (!s.port_enabled) return other("port disabled");
  if (lane >= s.lanes) return other("the port drives " + std::to_string(s.lanes) + " lane" + (s.lanes == 1 ? "" : "s"));
  if (!s.lane_live[lane]) return other("the lane is not powered or not clocked by a locked PLL");
  if (std::fabs(s.symbol_clock_khz - expected) > expected * kLinkClockTolerance) {
    return other("the link runs at " + Gbps(s.symbol_clock_khz) + ", LINK_BW_SET says " + Gbps(expected));
  }
  if (s.downspread && !(caps_.max_downspread & 1)) {
    return other("the link clock is spread down, which the sink cannot follow (MAX_DOWNSPREAD " +
                 Hex(caps_.max_downspread, HexCase::kUpper, 2) + ")");
  }
  if (needs_.max_rate_mbps != 0 && s.rate_mbps() > needs_.max_rate_mbps + 0.5) {
    return other("the sink trains only up to " + Gbps(needs_.max_rate_mbps * 100.0) + ", the link runs at " +
                 Gbps(s.symbol_clock_khz));
  }
  if (!needs_.allows_lane_count(lanes) && lane + 1 == lanes) {
    return other(std::to_string(lanes) + " lane" + (lanes == 1 ? " does" : "s do") + " not train on this sink");
  }
  if (s.drive.swing < static_cast<int>(needs_.swing_needed(lane))) {
    const std::string have = s.drive.swing < 0 ? Format("below level 0 (%.0f mV)", s.drive.steady_mv)
                                               : "level " + std::to_string(s.drive.swing);
    return Blocker{Block::Swing, "swing " + have + ", the sink needs " + std::to_string(needs_.swing_needed(lane))};
  }
  if (needs_.clock_recovery_unsettled != 0) {
    return Blocker{Block::Unsettled, "clock recovery never settles on this sink, whatever the drive"};
  }
  return {};
}

std::string DpReceiver::equalization_blocker(unsigned lane, const DpLinkSignal &s) const {
  if (needs_.never_equalizes) return "the receiver's equaliser never settles";
  if (s.drive.pre_emphasis < static_cast<int>(needs_.pre_emphasis_needed(lane))) {
    return "pre-emphasis level " + std::to_string(s.drive.pre_emphasis) + ", lane " + std::to_string(lane) +
           " needs " + std::to_string(needs_.pre_emphasis_needed(lane));
  }
  return {};
}

uint64_t DpReceiver::IdleNeededNs(const DpLinkSignal &s) {
  if (s.symbol_clock_khz <= 0) return 0;
  return static_cast<uint64_t>(std::ceil(kIdleSymbolsBeforeVideo * 1e6 / s.symbol_clock_khz));
}

void DpReceiver::record(uint64_t t_ns, const char *state) {
  if (!history_.empty() && history_.back().state == state) return;
  if (history_.size() >= kMaxHistory) {
    ++history_dropped_;
    return;
  }
  history_.push_back(StateChange{t_ns, state});
}

uint64_t DpReceiver::equalization_interval_ns() const {
  const unsigned code = caps_.training_aux_rd_interval & 0x7F;
  return code == 0 ? kEqualizationLockNs : uint64_t{code} * 4'000'000;
}

void DpReceiver::source_training_write(const uint8_t *dpcd, uint64_t now_ns) {
  const unsigned pattern = dpcd[kTrainingPatternSet] & 0x3;
  if (pattern != 1 && pattern != 2) {
    training_write_ns_.reset();
    return;
  }
  training_write_ns_ = now_ns;
  if (need_) need_(now_ns, now_ns + (pattern == 1 ? kClockRecoveryIntervalNs : equalization_interval_ns()));
}

std::string DpReceiver::status_read_fault(const uint8_t *dpcd, uint64_t now_ns) const {
  const unsigned pattern = dpcd[kTrainingPatternSet] & 0x3;
  if ((pattern != 1 && pattern != 2) || !training_write_ns_) return {};
  const uint64_t interval = pattern == 1 ? kClockRecoveryIntervalNs : equalization_interval_ns();
  if (now_ns >= *training_write_ns_ + interval) return {};
  return Format("lane status read %.0f us after the last training write, valid only %.0f us after it (",
                (now_ns - *training_write_ns_) / 1000.0, interval / 1000.0) +
         (pattern == 1 ? std::string("clock recovery") : "channel equalisation, TRAINING_AUX_RD_INTERVAL " +
                                                             Hex(caps_.training_aux_rd_interval, HexCase::kUpper, 2)) +
         ")";
}

void DpReceiver::follow_wire(const DpLinkSignal &s) {
  if (!s.port_enabled) {
    if (wire_known_ || history_.empty()) record(s.now_ns, "off");
    wire_known_ = false;
    return;
  }
  if (wire_known_ && s.pattern == wire_) return;
  switch (s.pattern) {
    case DpWirePattern::Training1: record(s.now_ns, "training 1"); break;
    case DpWirePattern::Training2: record(s.now_ns, "training 2"); break;
    case DpWirePattern::Idle: record(s.now_ns, "idle"); break;
    case DpWirePattern::Video: record(s.now_ns, "video"); break;
  }
  // The receiver aligns on the idle pattern before it can take a stream.
  if (s.pattern == DpWirePattern::Idle && need_) need_(s.now_ns, s.now_ns + IdleNeededNs(s));
  if (s.pattern == DpWirePattern::Video) {
    video_entry_why_.clear();
    if (!wire_known_) {
      video_entry_why_ = "the port started on the video stream, with no training and no idle pattern before it";
    } else if (wire_ != DpWirePattern::Idle) {
      video_entry_why_ = std::string("the port went from ") + DpWirePatternName(wire_) +
                         " to the video stream without the idle pattern between";
    } else if (s.now_ns - wire_since_ns_ < IdleNeededNs(s)) {
      video_entry_why_ = Format("the idle pattern ran %.0f us before the video stream, the receiver needs %.0f us "
                                "(two idle periods of 8192 symbols) to align",
                                (s.now_ns - wire_since_ns_) / 1000.0, IdleNeededNs(s) / 1000.0);
    }
  }
  wire_ = s.pattern;
  wire_since_ns_ = s.now_ns;
  wire_known_ = true;
}

std::string DpReceiver::lane_set_fault(const uint8_t *dpcd, const DpLinkSignal &s) const {
  const unsigned pattern = dpcd[kTrainingPatternSet] & 0x3;
  if (!s.port_enabled || (pattern != 1 && pattern != 2)) return {};
  if (s.pattern != (pattern == 1 ? DpWirePattern::Training1 : DpWirePattern::Training2)) return {};
  const unsigned lanes = std::min(LanesOf(dpcd), s.lanes);
  for (unsigned lane = 0; lane < lanes; ++lane) {
    const uint8_t set = dpcd[kTrainingLaneSet + lane];
    const int swing = set & 0x3, pre = (set >> 3) & 0x3;
    const std::string name = "TRAINING_LANE" + std::to_string(lane) + "_SET " + Hex(set, HexCase::kUpper, 2);
    if (swing != s.drive.swing || pre != s.drive.pre_emphasis) {
      const std::string drives = s.drive.swing < 0 ? Format("a swing below level 0 (%.0f mV)", s.drive.steady_mv)
                                                   : "swing " + std::to_string(s.drive.swing);
      return name + " says swing " + std::to_string(swing) + ", pre-emphasis " + std::to_string(pre) +
             "; the PHY drives " + drives + ", pre-emphasis " + std::to_string(s.drive.pre_emphasis);
    }
    if (swing == 3 && !(set & kMaxSwingReached)) return name + " says swing level 3 without MAX_SWING_REACHED";
    if (pre == 3 && !(set & kMaxPreEmphasisReached)) {
      return name + " says pre-emphasis level 3 without MAX_PRE-EMPHASIS_REACHED";
    }
  }
  return {};
}

void DpReceiver::written(uint32_t address, uint8_t before, uint8_t *dpcd, const DpLinkSignal &now) {
  const uint8_t value = dpcd[address];
  if (address == kLinkBwSet || address == kLaneCountSet) {
    reset();
    configured_ = true;
  } else if (address == kTrainingPatternSet) {
    const unsigned pattern = value & 0x3, was = before & 0x3;
    if (pattern == 1 && (was != 1 || configured_)) {
      configured_ = false;
      reset();
      ++passes_;
      in_pass_ = true;
    } else if (pattern == 2 && was != 2) {
      for (unsigned lane = 0; lane < 4; ++lane) {
        eq_[lane] = false;
        eq_pending_[lane] = Pending{};
      }
    }
  } else if (address == kSetPower && kPowerState.get(value) != kPowerD0) {
    reset();
  }
  update(dpcd, now);
}

void DpReceiver::update(uint8_t *dpcd, const DpLinkSignal &s) {
  const unsigned lanes = LanesOf(dpcd);
  const unsigned pattern = dpcd[kTrainingPatternSet] & 0x3;
  follow_wire(s);
  eq_why_.clear();
  for (unsigned lane = 0; lane < 4; ++lane) {
    if (lane >= lanes) {
      cr_[lane] = eq_[lane] = lost_[lane] = false;
      cr_pending_[lane] = eq_pending_[lane] = Pending{};
      cr_why_[lane].clear();
      continue;
    }
    const Blocker blocker = clock_recovery_blocker(lane, dpcd, s);
    if (blocker.kind != Block::None) {
      cr_pending_[lane] = eq_pending_[lane] = Pending{};
      if (cr_[lane]) lost_[lane] = true;
      cr_[lane] = eq_[lane] = false;
      cr_why_[lane] = blocker.text;
      continue;
    }
    if (!lost_[lane]) cr_why_[lane].clear();
    if (cr_[lane] && locked_to_[lane] != s.sending_since_ns) {
      // The port restarted (re-enabled, new lane count, PLL relocked) under
      // the lock: what it sends now is a link the lane never locked to.
      cr_[lane] = eq_[lane] = false;
      lost_[lane] = true;
      cr_why_[lane] = "the port or its link clock restarted";
    }
    if (!cr_[lane] && pattern == 1 && s.pattern == DpWirePattern::Training1) {
      if (Locked(cr_pending_[lane], s, kClockRecoveryLockNs)) {
        cr_[lane] = true;
        lost_[lane] = false;
        locked_to_[lane] = s.sending_since_ns;
        cr_why_[lane].clear();
      } else {
        cr_why_[lane] = "still locking (" + std::to_string((s.now_ns - cr_pending_[lane].since_ns) / 1000) +
                        " us of the " + std::to_string(kClockRecoveryLockNs / 1000) + " us it takes)";
      }
    } else if (!cr_[lane]) {
      cr_pending_[lane] = Pending{};
    }
    if (cr_[lane] && needs_.loses_clock_recovery_in_eq && lane + 1 == lanes && pattern == 2 &&
        s.pattern == DpWirePattern::Training2) {
      cr_[lane] = eq_[lane] = false;
      lost_[lane] = true;
      cr_why_[lane].clear();
    }
    if (!cr_[lane]) {
      eq_[lane] = false;
      if (cr_why_[lane].empty() && !lost_[lane]) {
        if (pattern == 1) {
          cr_why_[lane] = "the port sends " + std::string(DpWirePatternName(s.pattern)) + ", not training pattern 1";
        } else if (pattern == 2) {
          cr_why_[lane] = "training pattern 2 came without clock recovery first";
        } else {
          cr_why_[lane] = "no training (TRAINING_PATTERN_SET " + Hex(dpcd[kTrainingPatternSet], HexCase::kUpper, 2) + ")";
        }
      }
      continue;
    }
    const std::string eq_blocker = equalization_blocker(lane, s);
    if (!eq_blocker.empty()) {
      eq_[lane] = false;
      eq_pending_[lane] = Pending{};
      eq_why_ = eq_blocker;
      continue;
    }
    if (!eq_[lane] && pattern == 2 && s.pattern == DpWirePattern::Training2) {
      if (Locked(eq_pending_[lane], s, equalization_interval_ns())) {
        eq_[lane] = true;
      } else {
        eq_why_ = "still equalising (" + std::to_string((s.now_ns - eq_pending_[lane].since_ns) / 1000) +
                  " us of the " + std::to_string(equalization_interval_ns() / 1000) + " us it takes)";
      }
    } else if (!eq_[lane]) {
      eq_pending_[lane] = Pending{};
    }
  }

  align_why_.clear();
  if (lanes > 1 && s.port_enabled) align_why_ = DpPhyLaneMismatch(s.phy_lanes, lanes, s.symbol_clock_khz);
  const Link l = link(dpcd);
  uint8_t nibble[4] = {};
  for (unsigned lane = 0; lane < 4; ++lane) {
    nibble[lane] = static_cast<uint8_t>((cr_[lane] ? kCrDone : 0) | (eq_[lane] ? kEqDone | kSymbolLocked : 0));
  }
  dpcd[kLaneStatus01] = static_cast<uint8_t>(nibble[0] | nibble[1] << 4);
  dpcd[kLaneStatus23] = static_cast<uint8_t>(nibble[2] | nibble[3] << 4);
  dpcd[kLaneAlignStatus] = l.aligned ? kInterlaneAlignDone : 0;
  // In sync: aligned on the idle pattern after training, or on the stream
  // entered from it.
  const bool aligned_on_idle = s.pattern == DpWirePattern::Idle && wire_known_ && wire_ == DpWirePattern::Idle &&
                               s.now_ns - wire_since_ns_ >= IdleNeededNs(s);
  const bool on_stream = s.pattern == DpWirePattern::Video && video_entry_why_.empty();
  dpcd[kSinkStatus] = !needs_.sink_status_never_in_sync && l.trained && pattern == 0 && s.port_enabled &&
                              (aligned_on_idle || on_stream)
                          ? 0x01
                          : 0x00;
  adjust_requests(dpcd, s);

  if (l.trained) {
    last_failure_.clear();
    if (pattern == 0) in_pass_ = false;
  } else if (in_pass_ && s.port_enabled) {
    last_failure_ = l.why_not;
  }
}

void DpReceiver::adjust_requests(uint8_t *dpcd, const DpLinkSignal &s) const {
  const unsigned lanes = LanesOf(dpcd);
  const unsigned pattern = dpcd[kTrainingPatternSet] & 0x3;
  uint8_t nibble[4] = {};
  for (unsigned lane = 0; lane < lanes; ++lane) {
    const uint8_t set = dpcd[kTrainingLaneSet + lane];
    unsigned swing = set & 0x3, pre = (set >> 3) & 0x3;
    if (pattern == 1) {
      const Blocker b = clock_recovery_blocker(lane, dpcd, s);
      if (b.kind == Block::Unsettled) {
        if (needs_.clock_recovery_unsettled == 2) swing = swing == 0 ? 1 : 0;
      } else if (b.kind == Block::Other && !cr_[lane]) {
        swing = std::min(3u, swing + 1);
      } else {
        swing = needs_.swing_needed(lane);
      }
      pre = 0;
    } else if (pattern == 2) {
      swing = needs_.swing_needed(lane);
      pre = needs_.pre_emphasis_needed(lane);
    }
    nibble[lane] = static_cast<uint8_t>(std::min(swing, 3u) | std::min(pre, 3u) << 2);
  }
  dpcd[kAdjustRequest01] = static_cast<uint8_t>(nibble[0] | nibble[1] << 4);
  dpcd[kAdjustRequest23] = static_cast<uint8_t>(nibble[2] | nibble[3] << 4);
}

DpReceiver::Link DpReceiver::link(const uint8_t *dpcd) const {
  Link l;
  l.lanes = LanesOf(dpcd);
  if (l.lanes == 0) {
    l.why_not = "LANE_COUNT_SET " + Hex(dpcd[kLaneCountSet], HexCase::kUpper, 2) + " names no lane count";
    return l;
  }
  bool all_cr = true, all_eq = true;
  for (unsigned lane = 0; lane < 4; ++lane) {
    l.clock_recovery[lane] = cr_[lane];
    l.equalized[lane] = eq_[lane];
    if (lane >= l.lanes) continue;
    if (!cr_[lane] && all_cr) {
      all_cr = false;
      const std::string name = "lane " + std::to_string(lane);
      if (lost_[lane]) {
        l.why_not = name + " lost clock recovery" + (cr_why_[lane].empty() ? "" : ": " + cr_why_[lane]);
      } else {
        l.why_not = "no clock recovery on " + name + (cr_why_[lane].empty() ? "" : ": " + cr_why_[lane]);
      }
    }
    all_eq = all_eq && eq_[lane];
  }
  l.aligned = all_cr && all_eq && align_why_.empty();
  l.trained = l.aligned;
  if (all_cr && !all_eq) {
    l.why_not = "channel equalisation not done on " + LaneList(l.lanes) + (eq_why_.empty() ? "" : ": " + eq_why_);
  } else if (all_cr && !l.aligned) {
    l.why_not = "lanes not aligned: " + align_why_;
  }
  return l;
}

namespace {

// Whether the raster at `clock_khz` is a timing of the EDID (within the
// tolerance), or inside its range limits; empty when it is, else why not.
std::string JudgeRaster(const EdidTimings &timings, const PipeTiming &t, double clock_khz) {
  char size[48];
  std::snprintf(size, sizeof size, "%ux%u%s", t.h_active, t.v_active, t.interlaced ? "i" : "");
  const SupportedTiming *closest = nullptr;
  double closest_off = 0, closest_expected = 0;
  for (const SupportedTiming &e : timings.timings) {
    if (e.h_active != t.h_active || e.v_active != t.v_active || e.interlaced != t.interlaced) continue;
    // The listed timing is rated at this raster's own totals, so different blanking is judged by
    // the clock it would need.
    const double expected = e.expected_clock_khz(t.h_total, t.v_total);
    if (expected <= 0) continue;
    const double off = std::fabs(clock_khz - expected) / expected;
    if (off <= DpReceiver::kPixelClockTolerance) return {};
    if (closest == nullptr || off < closest_off) {
      closest = &e;
      closest_off = off;
      closest_expected = expected;
    }
  }
  // The range limits are tried after the listed timings. For 148500 kHz with totals 2200x1125 this
  // gives 67.5 kHz and 60 Hz; interlaced rasters count two fields per frame, so 74250 kHz also
  // gives 60 Hz. A maximum clock of 0 means no limit.
  if (timings.range) {
    const RangeLimits &r = *timings.range;
    const double frame = double(t.h_total) * t.v_total;
    const double h_khz = clock_khz / t.h_total;
    const double v_hz = clock_khz * 1000.0 / frame * (t.interlaced ? 2 : 1);
    const bool clock_ok = r.max_clock_mhz == 0 || clock_khz <= r.max_clock_mhz * 1000.0;
    if (h_khz >= r.min_h_khz && h_khz <= r.max_h_khz && v_hz >= r.min_v_hz && v_hz <= r.max_v_hz && clock_ok) {
      return {};
    }
  }
  // The nearest listed timing serves the message alone; by now the raster is refused.
  if (closest != nullptr) {
    char text[200];
    std::snprintf(text, sizeof text, "pixel clock %.1f MHz is %.1f%% away from %s (%.1f MHz)", clock_khz / 1000.0,
                  closest_off * 100.0, closest->name().c_str(), closest_expected / 1000.0);
    return text;
  }
  return std::string("timing ") + size + " not supported";
}

}  // namespace

std::string DpReceiver::verdict(const uint8_t *dpcd, const DpLinkSignal &s, const EdidTimings &timings,
                                bool has_edid, unsigned max_bits_per_colour) const {
  if (!s.port_enabled) {
    return "no signal: port disabled" + (last_failure_.empty() ? "" : " (last training: " + last_failure_ + ")");
  }
  const Link l = link(dpcd);
  if (!l.trained) return "no signal: link not trained (" + l.why_not + ")";
  const uint8_t tps = dpcd[kTrainingPatternSet];
  if (tps & 0x3) return "no signal: link still in training (TRAINING_PATTERN_SET " + Hex(tps, HexCase::kUpper, 2) + ")";
  if (s.pattern != DpWirePattern::Video) {
    return std::string("no signal: the port sends ") + DpWirePatternName(s.pattern) + ", not the video stream";
  }
  if (!video_entry_why_.empty()) return "no signal: " + video_entry_why_;
  if (tps & kScramblingDisabled) {
    return "no signal: scrambling disabled (TRAINING_PATTERN_SET " + Hex(tps, HexCase::kUpper, 2) + ") on a scrambled stream";
  }
  if (s.lanes != l.lanes) {
    return "no signal: the port sends on " + std::to_string(s.lanes) + " lanes, LANE_COUNT_SET says " +
           std::to_string(l.lanes);
  }
  const bool framing_set = (dpcd[kLaneCountSet] & kEnhancedFramingSet) != 0;
  if (framing_set != s.enhanced_framing) {
    return std::string("no signal: enhanced framing ") +
           (s.enhanced_framing ? "on the port but not in LANE_COUNT_SET" : "in LANE_COUNT_SET but not on the port") +
           " (" + Hex(dpcd[kLaneCountSet], HexCase::kUpper, 2) + ")";
  }
  // The controller's one link-rate select times the link layer's symbols:
  // at the other rate than the link trained at, no stream gets through.
  const bool trained_at_2_7 = std::fabs(s.rate_mbps() - 2700.0) < 2700.0 * kLinkClockTolerance;
  if (trained_at_2_7 != (s.rate_select_mbps == 2700)) {
    return Format("no signal: link rate select says %g Gbit/s, the link was trained at %g", s.rate_select_mbps / 1000.0,
                  std::round(s.rate_mbps()) / 1000.0);
  }
  if (s.pipe < 0) return "no signal: the port selects no pipe";
  const std::string pipe = std::string("pipe ") + kPipeNames[s.pipe];
  if (!s.pipe_running) return "no signal: " + pipe + " not running";
  const PipeTiming &t = s.timing;
  if (t.bits_per_colour == 0) return "no signal: " + pipe + " has a reserved bits-per-colour code";
  if (t.bits_per_colour > std::max(8u, max_bits_per_colour)) {
    return "no signal: " + pipe + " sends " + std::to_string(t.bits_per_colour) +
           " bits per colour, the display takes at most " + std::to_string(std::max(8u, max_bits_per_colour));
  }
  const unsigned bpp = 3 * t.bits_per_colour;
  if (t.link_m == 0 || t.link_n == 0 || t.data_m == 0 || t.data_n == 0) {
    return "no signal: M/N not programmed (data " + std::to_string(t.data_m) + "/" + std::to_string(t.data_n) +
           ", link " + std::to_string(t.link_m) + "/" + std::to_string(t.link_n) + ")";
  }
  if (t.transfer_unit < kMinTransferUnit || t.transfer_unit > kMaxTransferUnit) {
    return "no signal: transfer unit of " + std::to_string(t.transfer_unit) + " symbols (32 to 64 work)";
  }
  const double link = s.average_symbol_clock_khz;
  const double data_clock = link * s.lanes * 8.0 * t.data_m / t.data_n / bpp;
  const double pipe_clock = s.pipe_clock_khz;
  if (std::fabs(data_clock - pipe_clock) > pipe_clock * kDataMnTolerance) {
    return Format("no signal: M/N gives %.1f MHz, pipe runs %.1f MHz", data_clock / 1000.0, pipe_clock / 1000.0);
  }
  const double capacity_mbps = link * 8.0 * s.lanes / 1000.0;
  const double need_mbps = pipe_clock * bpp / 1000.0;
  if (need_mbps > capacity_mbps) {
    return "no signal: " + std::to_string(s.lanes) + " lanes at " + Gbps(s.symbol_clock_khz) + " carry " +
           Format("%.0f Mbit/s, the stream needs %.0f (%.1f MHz at ", capacity_mbps, need_mbps, pipe_clock / 1000.0) +
           std::to_string(bpp) + " bits per pixel)";
  }
  if (t.h_active == 0 || t.v_active == 0 || t.h_total < t.h_active || t.v_total < t.v_active) {
    return "no signal: raster " + std::to_string(t.h_active) + "x" + std::to_string(t.v_active) + " with totals " +
           std::to_string(t.h_total) + "x" + std::to_string(t.v_total) + " is not a valid timing";
  }
  if (has_edid) {
    const std::string problem = JudgeRaster(timings, t, pipe_clock);
    if (!problem.empty()) return "no signal: " + problem;
  }
  return "shows image";
}

}  // namespace fl::sim
