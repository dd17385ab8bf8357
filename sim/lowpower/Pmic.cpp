// The power management IC's panel registers; see Pmic.h.
#include "sim/lowpower/Pmic.h"

namespace fl::sim {

// A refused START leaves the pointer state untouched. A START for reading clears expect_pointer_
// but keeps pointer_, so the read continues from the register just selected.
bool Pmic::start(bool read) {
  if (nack) return false;
  if (nack_starts > 0) {
    --nack_starts;
    return false;
  }
  expect_pointer_ = !read;
  return true;
}

bool Pmic::write(uint8_t byte) {
  if (expect_pointer_) {
    pointer_ = byte;
    expect_pointer_ = false;
    pointer_written_ = true;
    return true;
  }
  if (pointer_ >= kPwmControl && pointer_ < kPwmControl + kChannels) {
    const uint8_t old = regs_[pointer_];
    if ((old & kPwmEnable) && (byte & kPwmEnable) && kDivider.get(old) != kDivider.get(byte)) {
      if (note) {
        note(NoteSeverity::Refused, "PWM channel " + std::to_string(pointer_ - kPwmControl) + " divider changed from " +
                                        std::to_string(kDivider.get(old)) + " to " + std::to_string(kDivider.get(byte)) +
                                        " while enabled; the divider in force stays");
      }
      byte = static_cast<uint8_t>(kDivider.with(byte, old));
    }
  }
  if (pointer_ < kPwmControl || pointer_ > kPanelPower) ++unknown_writes_;
  if (regs_[pointer_] != byte) changed_ns_ = now ? now() : 0;
  if (pointer_ == kPanelPower && ((regs_[pointer_] ^ byte) & 1)) panel_power_since_ns_ = now ? now() : 0;
  if (pointer_ == kBacklight && ((regs_[pointer_] ^ byte) & 1)) backlight_since_ns_ = now ? now() : 0;
  regs_[pointer_] = byte;
  for (unsigned c = 0; c < kChannels; ++c) {
    if (pointer_ == kPwmControl + c || pointer_ == kPwmDuty + c) input_[c].record(now ? now() : 0, channel(c).level > 0);
  }
  ++writes_;
  ++pointer_;
  return true;
}

uint8_t Pmic::read() {
  if (!pointer_written_ && note) {
    note(NoteSeverity::Refused, "register read with no register number written since the STOP (reads register " +
                                    std::to_string(pointer_) + ")");
  }
  return regs_[pointer_++];
}

Pmic::Channel Pmic::channel(unsigned c) const {
  Channel ch;
  if (c >= kChannels) return ch;
  const uint8_t control = regs_[kPwmControl + c];
  ch.enabled = (control & kPwmEnable) != 0;
  ch.divider = kDivider.get(control);
  ch.frequency_hz = kPwmClockHz / (256.0 * (ch.divider + 1));
  ch.level = ch.enabled ? regs_[kPwmDuty + c] : 0;
  return ch;
}

}  // namespace fl::sim
