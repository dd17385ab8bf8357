// The write protection of the panel power sequencers; see PanelPowerLock.h.
#include "sim/display/PanelPowerLock.h"

namespace fl::sim {

PanelPowerLock::PanelPowerLock(Machine &machine, ModelLog &log) : machine_(machine), log_(log) {}

bool PanelPowerLock::unlocked(unsigned s) const {
  return s < 2 && (regs_[s][kControl / 4] >> kKeyShift) == kUnlockKey;
}

uint32_t PanelPowerLock::reg(unsigned s, uint32_t offset) const {
  if (s > 1 || offset > kLast || (offset & 3)) return 0;
  return regs_[s][offset / 4];
}

uint32_t PanelPowerLock::read(uint32_t offset) {
  for (unsigned s = 0; s < 2; ++s) {
    if (offset >= kBlock[s] && offset <= kBlock[s] + kLast) return reg(s, offset - kBlock[s]);
  }
  return 0;
}

void PanelPowerLock::write(uint32_t offset, uint32_t value) {
  const uint64_t now = machine_.clock().now_ns();
  for (unsigned s = 0; s < 2; ++s) {
    if (offset < kBlock[s] || offset > kBlock[s] + kLast) continue;
    const uint32_t r = offset - kBlock[s];
    const std::string unit = s == 0 ? "panel power A" : "panel power B";
    if (r & 3) return;
    uint32_t &stored = regs_[s][r / 4];
    switch (r) {
      case kStatus:
        log_.note(unit, "write to read-only status register dropped", now);
        return;
      case kControl:
        if ((value >> kKeyShift) == kUnlockKey) {
          stored = value;
        } else {
          if ((value & kControlBits) != (stored & kControlBits)) {
            log_.note(unit, "control bits written without the unlock key (dropped)", now);
          }
          stored = (value & ~kControlBits) | (stored & kControlBits);
        }
        break;
      default:
        if (!unlocked(s)) {
          log_.note(unit, "write to locked register " + Hex(offset) + " dropped", now);
          return;
        }
        stored = value;
        break;
    }
    machine_.display().poke(offset, stored);
    return;
  }
}

}  // namespace fl::sim
