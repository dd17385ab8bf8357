// The clock unit on the sideband bus; see ClockUnit.h.
#include "sim/sideband/ClockUnit.h"

namespace fl::sim {

namespace {
// Divider codes of the DSI PLL, M = 70 to 96 in order.
constexpr uint16_t kMCodes[] = {411, 461, 486, 243, 377, 188, 350, 175, 343, 427, 213, 106, 53, 282,
                                397, 454, 227, 113, 56,  284, 142, 71,  35,  273, 136, 324, 418};
constexpr unsigned kFirstM = 70;
constexpr uint32_t kPllKhz[4] = {800000, 1600000, 2000000, 2400000};
constexpr uint32_t kEarlyRevisionPllKhz = 1600000;
constexpr uint8_t kFuseRevision = 0x10;
}  // namespace

ClockUnit::ClockUnit(Notes &log, const Faults &faults, uint32_t fuse, uint8_t revision)
    : RegisterStoreUnit("clock unit", log, {kFuse, kDsiPllControl, kDsiPllDivider}, true),
      faults_(faults),
      fuse_(fuse),
      revision_(revision) {}

std::optional<unsigned> ClockUnit::DecodeM(uint32_t code) {
  // The position in the table is the result: code 411 sits at index 0 and gives 70, code 243 at
  // index 3 gives 73. A code that matches no entry falls out of the loop.
  for (unsigned i = 0; i < sizeof kMCodes / sizeof kMCodes[0]; ++i) {
    if (kMCodes[i] == code) return kFirstM + i;
  }
  return std::nullopt;
}

uint32_t ClockUnit::core_clock_pll_khz() const {
  if (revision_ < kFuseRevision) return kEarlyRevisionPllKhz;
  // The mask keeps the index inside the four entries whatever the other fuse bits hold. A fuse
  // value of 0x0D picks entry 1, 1600000 kHz, and its bits 4..2 give table index 3, so
  // fused_max_core_khz returns 400000.
  return kPllKhz[fuse_ & 3];
}

uint32_t ClockUnit::fuse_table_index() const { return revision_ < kFuseRevision ? 0 : (fuse_ >> 2) & 7; }

uint32_t ClockUnit::fused_max_core_khz() const {
  switch (fuse_table_index()) {
    case 0:
    case 1: return 320000;
    case 3:
    case 4:
    case 5: return 400000;
    // Reached by indexes 2, 6 and 7. With the 800000 kHz PLL this gives 160000.
    default: return 2 * core_clock_pll_khz() / 10;  // the reset divider 9 only
  }
}

ClockUnit::DsiPll ClockUnit::dsi_pll(uint64_t t) const {
  DsiPll p;
  const uint32_t control = stored(kDsiPllControl);
  const uint32_t divider = stored(kDsiPllDivider);
  p.enabled = (control & kDsiEnable) != 0;
  p.in_reset = (control & kDsiReset) != 0;
  p.port_a = (control & kDsiPortA) != 0;
  p.port_c = (control & kDsiPortC) != 0;
  p.m = DecodeM(kDsiMCode.get(divider));
  const uint32_t post = kDsiPostDivider.get(control);
  for (unsigned bit = 0; bit < 5; ++bit) {
    if (post == (1u << bit)) p.k = bit + 2;
  }
  if (p.m) p.vco_khz = kDsiReferenceKhz * *p.m;
  p.locked = p.enabled && !p.in_reset && p.m && p.k && !faults_.dsi_pll_never_locks &&
             t >= dsi_changed_ns_ + kDsiLockLatencyNs;
  if (p.locked) p.output_khz = p.vco_khz / *p.k;
  return p;
}

uint32_t ClockUnit::compose(uint32_t address, uint64_t t) const {
  switch (address) {
    case kFuse:
      return fuse_;
    case kDsiPllControl:
      return (stored(address) & ~kDsiLock) | (dsi_pll(t).locked ? kDsiLock : 0);
    default:
      return stored(address);
  }
}

uint32_t ClockUnit::read(uint32_t address, uint8_t, uint64_t t_ns) {
  note_if_unknown(address, "read", t_ns);
  return compose(address, t_ns);
}

uint32_t ClockUnit::peek(uint32_t address, uint64_t t_ns) { return compose(address, t_ns); }

void ClockUnit::write(uint32_t address, uint32_t value, uint8_t enables, uint64_t t_ns) {
  note_if_unknown(address, "write", t_ns);
  switch (address) {
    case kFuse:
      log_.note(NoteSeverity::Refused, name_, "write to read-only fuse register 0x08 dropped", t_ns);
      return;
    case kDsiPllControl: {
      const uint32_t relevant = kDsiEnable | kDsiReset | kDsiPostDivider.mask();
      const uint32_t before = stored(address);
      store(address, value & ~kDsiLock, enables);
      if ((before ^ stored(address)) & relevant) {
        dsi_changed_ns_ = t_ns;
        if (on_need) on_need(t_ns + kDsiLockLatencyNs);
      }
      return;
    }
    case kDsiPllDivider: {
      const uint32_t before = stored(address);
      store(address, value, enables);
      if (before != stored(address)) {
        dsi_changed_ns_ = t_ns;
        if (on_need) on_need(t_ns + kDsiLockLatencyNs);
      }
      return;
    }
    default:
      store(address, value, enables);
      return;
  }
}

}  // namespace fl::sim
