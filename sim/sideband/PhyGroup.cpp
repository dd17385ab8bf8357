// A display PHY group on the sideband bus; the register map and how it was
// read are described in PhyGroup.h.
#include "sim/sideband/PhyGroup.h"

#include <algorithm>

namespace fl::sim {

// Keeps the group's bytes as dwords in a map and works out PLL settings, clock rates and routing
// from them on demand. Reads, writes and peeks test power first and then call refresh, which drops
// the dwords when the power-up time has changed. A write also stamps a PLL set when one of its VCO
// bytes changes. The clock formulas give 0 for a zero divider.
double PhyPllSettings::vco_khz() const {
  if (n == 0) return 0.0;
  return PhyGroup::kReferenceKhz * static_cast<double>(PhyGroup::kM1) * m2() / n;
}

double PhyPllSettings::port_clock_khz() const {
  // With M2 27, N 1, P1 2 and P2 10 the result is 5400000 / 20 / 5 = 54000 kHz.
  if (p1 == 0 || p2 == 0) return 0.0;
  return vco_khz() / (p1 * p2) / 5.0;
}

PhyGroup::PhyGroup(unsigned group, const PowerUnit &power, Notes &log)
    : group_(group), name_(group == 0 ? "phy0" : "phy1"), power_(power), log_(log) {}

void PhyGroup::refresh(uint64_t t) {
  if (!powered(t)) return;
  const uint64_t since = power_.group_powered_since(group_, t);
  if (up_since_ && *up_since_ == since) return;
  if (up_since_) dwords_.clear();  // the group went through a power cycle
  up_since_ = since;
  // Coming up counts as a change for both sets; max keeps the stamps from moving back.
  pll_changed_[0] = std::max(pll_changed_[0], since);
  pll_changed_[1] = std::max(pll_changed_[1], since);
}

uint32_t PhyGroup::dword(uint32_t aligned) const {
  auto it = dwords_.find(aligned);
  return it == dwords_.end() ? 0 : it->second;
}

void PhyGroup::record_dead(bool write, uint32_t address, uint32_t value, uint64_t t) {
  ++dead_count_;
  // The list stops growing at its cap, while dead_count_ goes on counting.
  if (dead_.size() < kDeadAccessesKept) dead_.push_back(DeadAccess{t, write, address, value});
  log_.note(NoteSeverity::Refused, name_,
            write ? "write while the group is powered down (lost)" : "read while the group is powered down (all ones)",
            t);
}

uint32_t PhyGroup::read(uint32_t address, uint8_t, uint64_t t_ns) {
  const uint32_t aligned = address & ~3u;
  if (!powered(t_ns)) {
    record_dead(false, aligned, 0xFFFFFFFF, t_ns);
    return 0xFFFFFFFF;
  }
  refresh(t_ns);
  return dword(aligned);
}

void PhyGroup::write(uint32_t address, uint32_t value, uint8_t enables, uint64_t t_ns) {
  const uint32_t aligned = address & ~3u;
  if (!powered(t_ns)) {
    record_dead(true, aligned, value, t_ns);
    return;
  }
  refresh(t_ns);
  const uint32_t mask = ByteEnableMask(enables);
  const uint32_t before = dword(aligned);
  const uint32_t after = (before & ~mask) | (value & mask);
  dwords_[aligned] = after;
  // Rewriting the same bytes leaves the PLL change times alone.
  if (before == after) return;
  for (unsigned set = 0; set < 2; ++set) {
    const PhyPllRegisters &r = set == 0 ? kSetA : kSetB;
    const uint32_t vco_bytes[] = {r.m2_integer, r.n, r.fraction[0], r.fraction[1], r.fraction[2],
                                  r.fraction_enable};
    for (uint32_t b : vco_bytes) {
      // Compares only the byte's own lane: N of set A at 0x8005 sits in dword 0x8004, so bits
      // 15..8 of the difference decide.
      if ((b & ~3u) == aligned && (((before ^ after) >> (8 * (b & 3))) & 0xFF) != 0) {
        pll_changed_[set] = t_ns;
      }
    }
  }
}

uint32_t PhyGroup::peek(uint32_t address, uint64_t t_ns) {
  if (!powered(t_ns)) return 0;
  refresh(t_ns);
  return dword(address & ~3u);
}

uint8_t PhyGroup::byte(uint32_t address, uint64_t t) {
  return static_cast<uint8_t>(peek(address, t) >> (8 * (address & 3)));
}

PhyPllSettings PhyGroup::pll_settings(unsigned set, uint64_t t) {
  const PhyPllRegisters &r = set == 0 ? kSetA : kSetB;
  PhyPllSettings s;
  const uint8_t post = byte(r.post_dividers, t);
  s.p1 = kP1.get(post);
  s.p2 = kP2.get(post);
  s.m2_integer = byte(r.m2_integer, t);
  s.n = byte(r.n, t);
  s.m2_fraction = byte(r.fraction[0], t) | (byte(r.fraction[1], t) << 8) |
                  (kFractionHigh.get(byte(r.fraction[2], t)) << 16);
  s.fraction_enabled = (byte(r.fraction_enable, t) & kFractionEnableBit) != 0;
  s.output_enabled = (byte(r.clock_gating, t) & kClockGatingBits) == kClockGatingBits;
  return s;
}

uint64_t PhyGroup::pll_changed_ns(unsigned set, uint64_t t) {
  refresh(t);
  return pll_changed_[set & 1];
}

std::optional<unsigned> PhyGroup::routed_channel(unsigned port, uint64_t t) {
  if (group_ != 0 || (port != 1 && port != 2)) return std::nullopt;
  // byte gives 0 while the group is unpowered, so the enable test below then reports no route.
  const uint8_t route = byte(port == 1 ? kRoutePort1 : kRoutePort2, t);
  if ((route & kRouteEnable) == 0) return std::nullopt;
  return (route & kRouteChannel1) ? 1u : 0u;
}

}  // namespace fl::sim
