// DisplayPort port registers; see DpPorts.h.
#include "sim/dp/DpPorts.h"

namespace fl::sim {

// Stores the port registers and, on each write, compares old and new values to date the start of
// sending and the current pattern. The observer runs on both sides of that change, and port()
// decodes the stored word together with those times, so what it returns depends on when it is
// called.
const char *DpWirePatternName(DpWirePattern pattern) {
  switch (pattern) {
    case DpWirePattern::Training1: return "training pattern 1";
    case DpWirePattern::Training2: return "training pattern 2";
    case DpWirePattern::Idle: return "the idle pattern";
    case DpWirePattern::Video: return "the video stream";
  }
  return "?";
}

DpPorts::DpPorts(Machine &machine) : machine_(machine) {}

int DpPorts::index_of(uint32_t offset) const {
  for (int i = 0; i < 3; ++i) {
    if (kPortRegister[i] == offset) return i;
  }
  return -1;
}

uint32_t DpPorts::read(uint32_t offset) {
  if (offset == kLinkRateSelect) return link_rate_select_;
  const int i = index_of(offset);
  return i < 0 ? 0 : value_[i];
}

void DpPorts::write(uint32_t offset, uint32_t value) {
  if (offset == kLinkRateSelect) {
    // Every port's link layer sees the change at once.
    for (unsigned port = 1; port <= 3 && on_write_; ++port) on_write_(port);
    link_rate_select_ = value;
    machine_.display().poke(offset, value);
    for (unsigned port = 1; port <= 3 && on_write_; ++port) on_write_(port);
    return;
  }
  const int i = index_of(offset);
  if (i < 0) return;
  // The far end first sees the wire as it was up to now, then as it is.
  if (on_write_) on_write_(static_cast<unsigned>(i + 1));
  const uint32_t before = value_[i];
  const uint32_t lanes = kLanes.mask();
  const bool starts = (value & kEnable) && (!(before & kEnable) || ((before ^ value) & lanes) != 0);
  const uint64_t now = machine_.clock().now_ns();
  if (starts) since_[i] = now;
  const uint32_t pattern = kPattern.get(value);
  const uint32_t pattern_before = kPattern.get(before);
  if (value & kEnable) {
    if (!(before & kEnable)) {
      previous_sent_[i] = false;
      pattern_since_[i] = now;
    } else if (pattern != pattern_before) {
      previous_sent_[i] = true;
      previous_pattern_[i] = pattern_before;
      previous_since_[i] = pattern_since_[i];
      pattern_since_[i] = now;
    }
  }
  value_[i] = value;
  machine_.display().poke(offset, value);
  if (on_write_) on_write_(static_cast<unsigned>(i + 1));
}

DpPorts::Port DpPorts::port(unsigned port) const {
  Port p;
  if (port < 1 || port > 3) return p;
  const uint32_t v = value_[port - 1];
  p.value = v;
  p.enabled = (v & kEnable) != 0;
  p.pattern = static_cast<DpWirePattern>(kPattern.get(v));
  p.lanes = kLanes.get(v) + 1;
  p.enhanced_framing = (v & kEnhancedFraming) != 0;
  p.pipe_select = kPipeSelect.get(v);
  p.sending_since_ns = since_[port - 1];
  p.pattern_since_ns = pattern_since_[port - 1];
  p.previous_sent = previous_sent_[port - 1];
  p.previous_pattern = static_cast<DpWirePattern>(previous_pattern_[port - 1]);
  p.previous_since_ns = previous_since_[port - 1];
  return p;
}

}  // namespace fl::sim
