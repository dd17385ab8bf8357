// Port PLLs and lane-ready status; the register map and how it was read are
// described in PortPll.h.
#include "sim/phy/PortPll.h"

#include <algorithm>
#include <cmath>

namespace fl::sim {

// Lock, port clock and lane readiness are derived afresh at each query from the stored control
// words, the enable times and the PHY groups' divider settings. The path runs from a port to the
// channel driving it, then to that channel's state; lane readiness adds the lane's own power.
// Register reads merge these results into the stored bits, and writes strip them.
PortPll::PortPll(Machine &machine, SidebandMailbox &mailbox, PhyGroup &group0, PhyGroup &group1, PhyControl &lanes,
                 const Faults &faults)
    : machine_(machine), mailbox_(mailbox), groups_{&group0, &group1}, lanes_(lanes), faults_(faults) {}

int PortPll::channel_of(uint32_t offset) const {
  for (int c = 0; c < 3; ++c) {
    if (kControl[c] == offset) return c;
  }
  return -1;
}

PortPll::State PortPll::channel(unsigned c) {
  State s;
  if (c > 2) return s;
  mailbox_.settle();
  const uint64_t now = machine_.clock().now_ns();
  const uint32_t control = control_[c];
  s.enabled = (control & kEnable) != 0;
  s.group = (control & kGroup1) ? 1 : 0;
  s.set = c == 1 ? 1 : 0;
  s.downspread = (control & kNoDownspread) == 0;
  PhyGroup &group = *groups_[s.group];
  s.settings = group.pll_settings(s.set, now);
  s.vco_khz = s.settings.vco_khz();
  // The range is checked on the VCO rounded to a kHz: a fraction rounded up
  // in its last bit is not a PLL out of range.
  const double vco = std::round(s.vco_khz);
  const bool in_range = s.settings.n != 0 && vco >= kVcoMinKhz && vco <= kVcoMaxKhz;
  if (s.enabled && in_range && group.powered(now) && !faults_.pll_never_locks) {
    // The latency counts from the later event: enabled at 1,000,000 ns with the group's change
    // time at 1,050,000 ns, the lock comes at 1,170,000 ns.
    const uint64_t start = std::max(enabled_ns_[c], group.pll_changed_ns(s.set, now));
    s.locked = now >= start + kLockLatencyNs;
    if (s.locked) s.locked_since_ns = start + kLockLatencyNs;
  }
  // A locked PLL whose output is gated off still reports lock, but its port clock stays 0.
  if (s.locked && s.settings.output_enabled) s.port_clock_khz = s.settings.port_clock_khz();
  return s;
}

std::optional<unsigned> PortPll::driving_channel(unsigned port) {
  const uint64_t now = machine_.clock().now_ns();
  mailbox_.settle();
  if (port == 1 || port == 2) {
    auto c = groups_[0]->routed_channel(port, now);
    // The routed channel may be returned unlocked here; callers that need a lock test it through
    // channel().
    if (!c || (control_[*c] & kGroup1)) return std::nullopt;
    return c;
  }
  if (port == 3) {
    for (unsigned c = 0; c < 3; ++c) {
      // Group 1 has no routing lookup, so the lowest-numbered locked channel wins and an unlocked
      // one is passed over.
      if ((control_[c] & kGroup1) && channel(c).locked) return c;
    }
  }
  return std::nullopt;
}

double PortPll::port_clock_khz(unsigned port) {
  auto c = driving_channel(port);
  return c ? channel(*c).port_clock_khz : 0.0;
}

bool PortPll::lane_ready(unsigned port, unsigned lane) {
  if (!lanes_.lane_powered(port, lane)) return false;
  auto c = driving_channel(port);
  return c && channel(*c).locked;
}

uint32_t PortPll::lane_status(unsigned port) {
  uint32_t bits = 0;
  for (unsigned lane = 0; lane < 4; ++lane) {
    // The bits are inverted readiness: with lanes 0 and 1 ready and 2 and 3 not, the result is
    // 1100b.
    if (!lane_ready(port, lane)) bits |= 1u << lane;
  }
  return bits;
}

uint32_t PortPll::read(uint32_t offset) {
  const int c = channel_of(offset);
  if (c >= 0) {
    uint32_t value = control_[c] & ~kLock;
    if (channel(c).locked) value |= kLock;
    if (c == 0) value = (value & ~kLaneStatus.mask()) | lane_status(1) | (lane_status(2) << 4);
    return value;
  }
  if (offset == kPort3LaneStatus) {
    return (port3_status_reg_ & ~kPort3Lanes.mask()) | lane_status(3);
  }
  return 0;
}

void PortPll::write(uint32_t offset, uint32_t value) {
  mailbox_.settle();
  const uint64_t now = machine_.clock().now_ns();
  const int c = channel_of(offset);
  if (c >= 0) {
    uint32_t kept = value & ~kLock;
    if (c == 0) kept &= ~kLaneStatus.mask();
    if ((kept & kEnable) && !(control_[c] & kEnable)) {
      enabled_ns_[c] = now;
      machine_.need_until(now + kLockLatencyNs);
    }
    control_[c] = kept;
    machine_.display().poke(offset, kept);
    return;
  }
  if (offset == kPort3LaneStatus) {
    port3_status_reg_ = value & ~kPort3Lanes.mask();
    machine_.display().poke(offset, port3_status_reg_);
  }
}

}  // namespace fl::sim
