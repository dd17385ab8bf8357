// The core clock divider status register; see CoreClockStatus.h.
#include "sim/display/CoreClockStatus.h"
#include "sim/machine/Hex.h"

#include <algorithm>

namespace fl::sim {

// Samples the core clock divider and clocks on demand and answers register accesses from that
// sample. Reads and explicit checks both go through state(), which also updates the peak and the
// first overclock message, so reading has a side effect on the model's records. Writes change
// nothing but the log.
CoreClockStatus::CoreClockStatus(Machine &machine, SidebandMailbox &mailbox, const PowerUnit &power,
                                 const ClockUnit &clock, Notes &log)
    : machine_(machine), mailbox_(mailbox), power_(power), clock_(clock), log_(log) {}

CoreClockStatus::State CoreClockStatus::state() {
  // The mailbox is settled before the time is taken, so the divider and its timestamp both belong
  // to the settled state.
  mailbox_.settle();
  const uint64_t now = machine_.clock().now_ns();
  State s;
  s.divider_in_force = power_.divider_in_force(now);
  s.divider_requested = power_.divider_requested();
  s.reference_divider = reference_;
  s.pll_khz = clock_.core_clock_pll_khz();
  // The product is formed in 64 bits and the division truncates: a PLL of 1600000 kHz with N = 9
  // gives 3200000 / 10 = 320000 kHz.
  s.core_khz = static_cast<uint32_t>(2ull * s.pll_khz / (s.divider_in_force + 1));
  s.reference_khz = static_cast<uint32_t>(2ull * s.pll_khz / (s.reference_divider + 1));
  // The clock the part comes out of reset with is the firmware's; checked
  // is the clock a request put in force.
  if (!power_.divider_requested_once() || s.divider_in_force != s.divider_requested) return s;
  peak_khz_ = std::max(peak_khz_, s.core_khz);
  const uint32_t max_khz = clock_.fused_max_core_khz();
  // Only the first excess is worded and noted; later ones still raise the peak.
  if (s.core_khz > max_khz && !overclock_) {
    overclock_ = "core display clock " + std::to_string(s.core_khz) + " kHz (divider N = " +
                 std::to_string(s.divider_in_force) + " of the " + std::to_string(s.pll_khz) +
                 " kHz PLL) exceeds the fused maximum of " + std::to_string(max_khz) + " kHz (core clock table index " +
                 std::to_string(clock_.fuse_table_index()) + ")";
    log_.note(NoteSeverity::Refused, "core clock", *overclock_, now);
  }
  return s;
}

uint32_t CoreClockStatus::read(uint32_t offset) {
  if (offset != kStatus) return 0;
  const State s = state();
  return kDivider.put(s.divider_in_force) | s.reference_divider;
}

void CoreClockStatus::write(uint32_t offset, uint32_t) {
  log_.note(NoteSeverity::Refused, "core clock", "write to read-only register " + Hex(offset) + " dropped",
            machine_.clock().now_ns());
}

}  // namespace fl::sim
