// The power management unit on the sideband bus; see PowerUnit.h.
#include "sim/sideband/PowerUnit.h"

namespace fl::sim {

PowerUnit::PowerUnit(Notes &log, const Faults &faults)
    : RegisterStoreUnit(
          "pmu", log,
          {kCoreClockDivider, kPhyPowerGate, kPhyPowerStatus, kI2cArbitration, kI2cArbitrationStatus, kDisplayControl},
          true),
      faults_(faults) {
  divider_.current = kResetDivider;
  registers_[kCoreClockDivider] = kRequest.put(kResetDivider);
}

uint32_t PowerUnit::divider_requested() const {
  return kRequest.get(stored(kCoreClockDivider));
}

uint32_t PowerUnit::divider_in_force(uint64_t t) const { return divider_.value(t); }

uint32_t PowerUnit::group_status_field(unsigned group, uint64_t t) const {
  if (group > 1) return kGroup[0].max();
  return faults_.power_gate_stuck ? kStuckField : gate_[group].value(t);
}

bool PowerUnit::group_powered(unsigned group, uint64_t t) const {
  return group_status_field(group, t) == 0;
}

uint64_t PowerUnit::group_powered_since(unsigned group, uint64_t t) const {
  // Once a request is due, this is its due time rather than the query's, so PhyGroup sees the same
  // stamp however late it looks.
  return group < 2 ? gate_[group].since_at(t) : 0;
}

void PowerUnit::configure_i2c_semaphore(bool arbitrates, uint64_t grant_latency_ns, bool never_grants) {
  arbitrates_ = arbitrates;
  grant_latency_ns_ = grant_latency_ns;
  never_grants_ = never_grants;
}

bool PowerUnit::host_holds_i2c_semaphore(uint64_t t) const {
  // The grant is computed, not stored: with the default latency, a request at 1000 ns is held from
  // 21000 ns on.
  return requested_ && !never_grants_ && t >= requested_at_ + grant_latency_ns_;
}

uint32_t PowerUnit::compose(uint32_t address, uint64_t t) const {
  switch (address) {
    case kI2cArbitration:
      return (stored(address) & ~kArbitrationShared) | (arbitrates_ ? kArbitrationShared : 0);
    case kI2cArbitrationStatus:
      return (stored(address) & ~(kSemaphoreGranted | kSemaphoreRequest)) | (requested_ ? kSemaphoreRequest : 0) |
             (host_holds_i2c_semaphore(t) ? kSemaphoreGranted : 0);
    case kCoreClockDivider:
      return kInForce.with(stored(address), divider_in_force(t));
    case kPhyPowerStatus:
      return kGroup[0].put(group_status_field(0, t)) | kGroup[1].put(group_status_field(1, t));
    default:
      return stored(address);
  }
}

uint32_t PowerUnit::read(uint32_t address, uint8_t enables, uint64_t t_ns) {
  note_if_unknown(address, "read", t_ns);
  (void)enables;
  return compose(address, t_ns);
}

uint32_t PowerUnit::peek(uint32_t address, uint64_t t_ns) { return compose(address, t_ns); }

void PowerUnit::write(uint32_t address, uint32_t value, uint8_t enables, uint64_t t_ns) {
  note_if_unknown(address, "write", t_ns);
  switch (address) {
    case kCoreClockDivider: {
      const uint32_t keep = kInForce.mask();
      store(address, value & ~keep, enables);
      registers_[address] &= ~keep;
      if (ByteEnableMask(enables) & kRequest.mask()) {
        divider_.request(divider_requested(), t_ns, kDividerLatencyNs, !faults_.divider_never_confirmed);
        if (on_need) on_need(t_ns + kDividerLatencyNs);
        divider_requested_once_ = true;
      }
      return;
    }
    case kPhyPowerGate: {
      const uint32_t before = stored(address);
      store(address, value, enables);
      const uint32_t after = stored(address);
      for (unsigned g = 0; g < 2; ++g) {
        const uint32_t old_field = kGroup[g].get(before);
        const uint32_t new_field = kGroup[g].get(after);
        if (old_field != new_field) {
          gate_[g].request(new_field, t_ns, kPowerGateLatencyNs, true);
          if (on_need) on_need(t_ns + kPowerGateLatencyNs);
        }
      }
      return;
    }
    case kPhyPowerStatus:
      log_.note(NoteSeverity::Refused, name_, "write to read-only register 0x61 dropped", t_ns);
      return;
    case kI2cArbitrationStatus: {
      store(address, value, enables);
      if ((ByteEnableMask(enables) & 0xFF) == 0) return;
      const bool request = (value & kSemaphoreRequest) != 0;
      const bool give_back = !request || (host_holds_i2c_semaphore(t_ns) && (value & kSemaphoreGranted) == 0);
      if (give_back) {
        requested_ = false;
      } else if (!requested_) {
        requested_ = true;
        requested_at_ = t_ns;
      }
      return;
    }
    default:
      store(address, value, enables);
      return;
  }
}

}  // namespace fl::sim
