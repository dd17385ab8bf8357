// The core clock divider status register; see CoreClockStatus.h.
#include "sim/display/CoreClockStatus.h"

namespace fl::sim {

CoreClockStatus::CoreClockStatus(Machine &machine, SidebandMailbox &mailbox, const PowerUnit &power,
                                 const ClockUnit &clock, ModelLog &log)
    : machine_(machine), mailbox_(mailbox), power_(power), clock_(clock), log_(log) {}

CoreClockStatus::State CoreClockStatus::state() {
  mailbox_.settle();
  const uint64_t now = machine_.clock().now_ns();
  State s;
  s.divider_in_force = power_.divider_in_force(now);
  s.divider_requested = power_.divider_requested();
  s.reference_divider = reference_;
  s.pll_khz = clock_.core_clock_pll_khz();
  s.core_khz = static_cast<uint32_t>(2ull * s.pll_khz / (s.divider_in_force + 1));
  s.reference_khz = static_cast<uint32_t>(2ull * s.pll_khz / (s.reference_divider + 1));
  return s;
}

uint32_t CoreClockStatus::read(uint32_t offset) {
  if (offset != kStatus) return 0;
  const State s = state();
  return (s.divider_in_force << kDividerShift) | s.reference_divider;
}

void CoreClockStatus::write(uint32_t offset, uint32_t) {
  log_.note("core clock", "write to read-only register " + Hex(offset) + " dropped",
            machine_.clock().now_ns());
}

}  // namespace fl::sim
