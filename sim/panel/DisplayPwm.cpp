// The display engine's backlight PWM; see DisplayPwm.h.
#include "sim/panel/DisplayPwm.h"

#include <cmath>

namespace fl::sim {

// Keeps the control and period/duty registers of two PWMs and decodes them on request. The
// constructor claims the four offsets, so the display controller's accesses arrive at read and
// write; output() then works from the stored values and changes nothing.
DisplayPwm::DisplayPwm(Machine &machine, Notes &log) : machine_(machine), log_(log) {
  for (unsigned p = 0; p < 2; ++p) {
    machine.display().claim(kControl[p], kPeriodDuty[p], this);
  }
}

uint32_t DisplayPwm::read(uint32_t offset) {
  for (unsigned p = 0; p < 2; ++p) {
    if (offset == kControl[p]) return control_[p];
    if (offset == kPeriodDuty[p]) return period_duty_[p];
  }
  return 0;
}

void DisplayPwm::write(uint32_t offset, uint32_t value) {
  for (unsigned p = 0; p < 2; ++p) {
    uint32_t *target = offset == kControl[p] ? &control_[p] : offset == kPeriodDuty[p] ? &period_duty_[p] : nullptr;
    if (target == nullptr) continue;
    if (*target != value) since_[p] = machine_.clock().now_ns();
    *target = value;
    if (offset == kPeriodDuty[p] && (value & 0xFFFF) > (value >> 16)) {
      log_.note(NoteSeverity::Refused, p == 0 ? "display pwm A" : "display pwm B", "duty above the period",
                machine_.clock().now_ns());
    }
    machine_.display().poke(offset, value);
    const Output o = output(p);
    input_[p].record(machine_.clock().now_ns(), o.level > 0);
    return;
  }
}

DisplayPwm::Output DisplayPwm::output(unsigned pipe) const {
  Output o;
  if (pipe > 1) return o;
  o.enabled = (control_[pipe] & kEnable) != 0;
  o.inverted = (control_[pipe] & kInverted) != 0;
  o.period = period_duty_[pipe] >> 16;
  o.duty = period_duty_[pipe] & 0xFFFF;
  o.since_ns = since_[pipe];
  if (o.period != 0) o.frequency_hz = kClockHz / o.period;
  if (o.enabled && o.period != 0 && o.duty <= o.period) {
    // With period 1000 and duty 250 the high part is 0.25, level 64; inverted it is 0.75, level
    // 191. The duty check above keeps the unsigned subtraction from wrapping.
    const double high = o.inverted ? double(o.period - o.duty) / o.period : double(o.duty) / o.period;
    o.level = static_cast<unsigned>(std::lround(high * 255.0));
  }
  return o;
}

}  // namespace fl::sim
