// The panel power sequencers: lock and sequencing; see PanelPowerLock.h.
#include "sim/display/PanelPowerLock.h"
#include "sim/machine/Hex.h"

#include <limits>

namespace fl::sim {

namespace {
// Runs two panel power sequencers as state machines without timers: each access first calls
// update(), which replays the transitions that have fallen due and stamps them with their due
// time, not the time of the access. enter() starts a phase and fixes when it ends,
// control_changed() turns edges of the control bits into phase changes, and record() keeps the
// outputs and their history. A write must be preceded by update(), or overdue transitions would
// see the new register values.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kCycleTicks = 2000;  // per unit of the power-cycle delay
constexpr uint32_t kDelayTicks = 2;     // per unit of the other delays
}  // namespace

namespace {
std::string Name(unsigned s) { return s == 0 ? "panel power A" : "panel power B"; }
}  // namespace

PanelPowerLock::PanelPowerLock(Machine &machine, Notes &log) : machine_(machine), log_(log) {
  machine.on_boot_end([this] { check_boot_end(); });
}

void PanelPowerLock::check_boot_end() {
  const uint64_t now = machine_.clock().now_ns();
  for (unsigned s = 0; s < 2; ++s) {
    update(s, now);
    const Sequencer &q = seq_[s];
    if (q.phase == Phase::On && (q.regs[kControl / 4] & kVddForce)) {
      log_.note(NoteSeverity::Refused, Name(s),
                "VDD force still set while the sequencer holds the panel on: its power-off would leave the supply on",
                now);
    }
  }
}

bool PanelPowerLock::unlocked(unsigned s) const {
  return s < 2 && kKey.get(seq_[s].regs[kControl / 4]) == kUnlockKey;
}

uint32_t PanelPowerLock::reg(unsigned s, uint32_t offset) const {
  if (s > 1 || offset > kLast || (offset & 3)) return 0;
  return seq_[s].regs[offset / 4];
}

double PanelPowerLock::delay_unit_ns(unsigned s) {
  const uint32_t khz = core_khz_ ? core_khz_() : 0;
  if (khz == 0) return 0;
  const uint64_t divider = kDividerField.get(seq_[s & 1].regs[kDivider / 4]);
  return kDelayTicks * (divider + 1) * 1e6 / khz;
}

uint64_t PanelPowerLock::delay_ns(unsigned s, uint32_t units) const {
  const uint32_t khz = core_khz_ ? core_khz_() : 0;
  if (khz == 0) return kNever;  // no time base: the delay never ends
  const uint64_t divider = kDividerField.get(seq_[s].regs[kDivider / 4]);
  return uint64_t{units} * kDelayTicks * (divider + 1) * 1'000'000ull / khz;
}

uint64_t PanelPowerLock::cycle_ns(unsigned s) const {
  const uint32_t units = kCycle.get(seq_[s].regs[kDivider / 4]);
  if (units == 0) return 0;
  const uint32_t khz = core_khz_ ? core_khz_() : 0;
  if (khz == 0) return kNever;
  const uint64_t divider = kDividerField.get(seq_[s].regs[kDivider / 4]);
  return uint64_t{units} * kCycleTicks * (divider + 1) * 1'000'000ull / khz;
}

// Saturating addition: an endless delay or a sum past 64 bits becomes kNever instead of wrapping
// to an early time.
static uint64_t After(uint64_t t, uint64_t d) { return d == kNever || t > kNever - d ? kNever : t + d; }

PanelPowerLock::Outputs PanelPowerLock::compute(const Sequencer &q, uint64_t t) const {
  Outputs o;
  const uint32_t select = kPort.get(q.regs[kOnDelays / 4]);
  o.port = select == 1 ? 1 : select == 2 ? 2 : 0;
  const uint32_t control = q.regs[kControl / 4];
  const bool sequenced = q.phase == Phase::PowerUp || q.phase == Phase::On || q.phase == Phase::PowerDown;
  o.supply = (control & kVddForce) != 0 || sequenced;
  o.panel_on = q.phase == Phase::On;
  o.backlight = o.panel_on && (control & kBacklight) != 0 && t >= q.backlight_at;
  return o;
}

void PanelPowerLock::record(unsigned s, uint64_t t) {
  Sequencer &q = seq_[s];
  const Outputs o = compute(q, t);
  // Calls that change no output leave no history entry, so callers may record freely.
  if (o.port == q.last.port && o.supply == q.last.supply && o.panel_on == q.last.panel_on &&
      o.backlight == q.last.backlight)
    return;
  q.last = o;
  q.history.push_back(Change{t, o});
  if (q.history.size() > kHistory) q.history.pop_front();
}

void PanelPowerLock::enter(unsigned s, Phase phase, uint64_t t) {
  Sequencer &q = seq_[s];
  q.phase = phase;
  switch (phase) {
    case Phase::PowerUp:
      q.phase_end = After(t, delay_ns(s, kDelayHigh.get(q.regs[kOnDelays / 4])));
      break;
    case Phase::On:
      q.on_since = t;
      q.backlight_at = After(t, delay_ns(s, kDelayLow.get(q.regs[kOnDelays / 4])));
      break;
    case Phase::PowerDown:
      q.phase_end = After(t, delay_ns(s, kDelayHigh.get(q.regs[kOffDelays / 4])));
      break;
    case Phase::Cycle:
      q.cycle_end = After(t, cycle_ns(s));
      q.phase_end = q.cycle_end;
      break;
    case Phase::WaitCycle:
      q.phase_end = q.cycle_end;
      break;
    case Phase::Off:
      break;
  }
  record(s, t);
}

void PanelPowerLock::update(unsigned s, uint64_t now) {
  Sequencer &q = seq_[s];
  for (int guard = 0; guard < 16; ++guard) {
    if (q.phase == Phase::On) {
      // On has no end of its own, so the backlight delay is handled here. If power-up ends at 100
      // with a backlight delay of 50, an update at 1000 records the panel at 100 and the backlight
      // at 150.
      if (!q.last.backlight && (q.regs[kControl / 4] & kBacklight) && q.backlight_at <= now) {
        record(s, q.backlight_at);
      }
      return;
    }
    if (q.phase == Phase::Off || q.phase_end > now) return;
    // The next phase starts where this one ended, so late polling does not stretch the sequence.
    const uint64_t t = q.phase_end;
    switch (q.phase) {
      case Phase::WaitCycle:
        enter(s, Phase::PowerUp, t);
        break;
      case Phase::PowerUp:
        enter(s, Phase::On, t);
        break;
      case Phase::PowerDown:
        if (q.regs[kControl / 4] & kVddForce) {
          enter(s, Phase::Off, t);  // the forced supply stays: no power cycle
        } else {
          enter(s, Phase::Cycle, t);
        }
        break;
      case Phase::Cycle:
        enter(s, Phase::Off, t);
        if (q.pending_on || (q.regs[kControl / 4] & kPowerOn)) {
          q.pending_on = false;
          enter(s, Phase::PowerUp, t);
        }
        break;
      default:
        return;
    }
    // Reached with a request pending only after a power-down under forced supply, since the Cycle
    // case consumes its own. An earlier cycle that is still running must be waited out.
    if (q.phase == Phase::Off && q.pending_on) {
      q.pending_on = false;
      enter(s, t < q.cycle_end ? Phase::WaitCycle : Phase::PowerUp, t);
    }
  }
}

void PanelPowerLock::control_changed(unsigned s, uint32_t before, uint32_t after, uint64_t now) {
  Sequencer &q = seq_[s];
  const bool power_was = (before & kPowerOn) != 0, power_is = (after & kPowerOn) != 0;
  if (!power_was && power_is) {
    switch (q.phase) {
      case Phase::Off:
        enter(s, now < q.cycle_end ? Phase::WaitCycle : Phase::PowerUp, now);
        break;
      case Phase::PowerDown:
      case Phase::Cycle:
        q.pending_on = true;
        break;
      default:
        break;
    }
  } else if (power_was && !power_is) {
    q.pending_on = false;
    if ((after & kVddForce) && (q.phase == Phase::PowerUp || q.phase == Phase::On)) {
      log_.note(NoteSeverity::Refused, Name(s), "power-off started with VDD force set: the supply stays on", now);
    }
    if (q.phase == Phase::PowerUp || q.phase == Phase::On) {
      enter(s, Phase::PowerDown, now);
    } else if (q.phase == Phase::WaitCycle) {
      q.phase = Phase::Cycle;  // the wait goes on, nothing follows it
    }
  }
  const bool force_was = (before & kVddForce) != 0, force_is = (after & kVddForce) != 0;
  if (force_was && !force_is && (q.phase == Phase::Off || q.phase == Phase::Cycle || q.phase == Phase::WaitCycle)) {
    // The forced supply drops: a power cycle begins.
    const Phase resume = q.phase == Phase::WaitCycle ? Phase::WaitCycle : Phase::Cycle;
    q.cycle_end = After(now, cycle_ns(s));
    q.phase = resume;
    q.phase_end = q.cycle_end;
  }
  record(s, now);
}

uint32_t PanelPowerLock::status(unsigned s) {
  update(s, machine_.clock().now_ns());
  switch (seq_[s].phase) {
    case Phase::PowerUp:
      return kStatusPowerUp;
    case Phase::On:
      return kStatusOn;
    case Phase::PowerDown:
      // The on status remains set until the power-down delay has run out.
      return kStatusOn | kStatusPowerDown;
    case Phase::Cycle:
    case Phase::WaitCycle:
      return kStatusCycle;
    case Phase::Off:
      return 0;
  }
  return 0;
}

PanelPowerLock::Outputs PanelPowerLock::outputs(unsigned s) {
  update(s & 1, machine_.clock().now_ns());
  return seq_[s & 1].last;
}

const std::deque<PanelPowerLock::Change> &PanelPowerLock::history(unsigned s) {
  update(s & 1, machine_.clock().now_ns());
  return seq_[s & 1].history;
}

uint32_t PanelPowerLock::read(uint32_t offset) {
  for (unsigned s = 0; s < 2; ++s) {
    if (offset < kBlock[s] || offset > kBlock[s] + kLast) continue;
    const uint32_t r = offset - kBlock[s];
    // Status is derived from the current phase, not from the stored register word.
    if (r == kStatus) return status(s);
    update(s, machine_.clock().now_ns());
    return reg(s, r);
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
    update(s, now);
    uint32_t &stored = seq_[s].regs[r / 4];
    switch (r) {
      case kStatus:
        log_.note(NoteSeverity::Refused, unit, "write to read-only status register dropped", now);
        return;
      case kControl: {
        const uint32_t before = stored;
        if (kKey.get(value) == kUnlockKey) {
          stored = value;
        } else {
          if ((value & kControlBits) != (stored & kControlBits)) {
            log_.note(NoteSeverity::Refused, unit, "control bits written without the unlock key (dropped)", now);
          }
          stored = (value & ~kControlBits) | (stored & kControlBits);
        }
        control_changed(s, before, stored, now);
        break;
      }
      default:
        if (!unlocked(s)) {
          log_.note(NoteSeverity::Refused, unit, "write to locked register " + Hex(offset) + " dropped", now);
          return;
        }
        stored = value;
        record(s, now);  // a new port select moves the outputs
        break;
    }
    machine_.display().poke(offset, stored);
    return;
  }
}

}  // namespace fl::sim
