// The display engine's backlight PWM of pipes A and B, decoded into the
// frequency and level of the signal it sends to a panel's backlight.
//
// Registers (BAR0 offsets; pipe A / pipe B):
//   0x1E1250 / 0x1E1350 control: bit 31 enable, bit 28 inverted polarity;
//            other bits kept.
//   0x1E1254 / 0x1E1354 period and duty: bits 31..16 period P, bits 15..0
//            duty D, in cycles of the 19.2 MHz reference divided by 16.
// Output: frequency = 19.2 MHz / (16 P); the high part of a period is D/P
// (P - D)/P when inverted). The level reported is that fraction in steps of
// 1/255, rounded; 0 while disabled, with P = 0, or with D above P (noted:
// such a signal has no meaning). Reset values: 0 (off).
#pragma once

#include <cstdint>

#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/machine/Notes.h"

#include "sim/devices/BacklightInput.h"

namespace fl::sim {

class DisplayPwm : public RegisterModel {
 public:
  static constexpr uint32_t kControl[2] = {0x1E1250, 0x1E1350};
  static constexpr uint32_t kPeriodDuty[2] = {0x1E1254, 0x1E1354};
  static constexpr uint32_t kEnable = 1u << 31, kInverted = 1u << 28;
  static constexpr double kClockHz = 19'200'000.0 / 16;

  DisplayPwm(Machine &machine, Notes &log);
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  struct Output {
    bool enabled = false;
    bool inverted = false;
    uint32_t period = 0, duty = 0;
    double frequency_hz = 0;
    unsigned level = 0;
    uint64_t since_ns = 0;  // last change of the signal
  };
  Output output(unsigned pipe) const;
  // When each pipe's PWM ran.
  const BacklightInput &input(unsigned pipe) const { return input_[pipe & 1]; }

 private:
  Machine &machine_;
  Notes &log_;
  uint32_t control_[2] = {}, period_duty_[2] = {};
  uint64_t since_[2] = {};
  BacklightInput input_[2];
};

}  // namespace fl::sim
