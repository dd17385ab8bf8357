// The power management IC at I2C address 0x6E, as far as the built-in panel
// needs it: panel power, backlight enable and three PWM channels.
//
// I2C protocol: the first byte written after a START addressed for writing
// is the register pointer; further bytes are written from it on, the pointer
// moving up by one each time; a read returns the register at the pointer and
// moves it on. A repeated START keeps the pointer; a STOP resets it to 0,
// so a register read is the register number written, then a repeated START
// for reading. A read with no register number written since the last STOP
// reads from register 0 and is refused (noted).
// A PWM channel's divider takes a new value only while the channel is
// disabled: a control write that keeps the channel enabled and changes its
// divider is refused (noted) and the divider in force stays.
// Registers:
//   0x4B + c  PWM control of channel c (0..2): bit 7 enable, bits 6..0
//             divider d: PWM frequency = 6 MHz / (256 x (d + 1))
//   0x4E + c  PWM duty of channel c: the output is high for duty/256 of a
//             period; the level this model reports is the duty byte
//   0x51      bit 0: backlight enable
//   0x52      bit 0: panel power
// Every other register keeps what is written (counted: unknown_writes).
// Faults: nack (the PMIC never acknowledges its address), nack_starts (it
// does not acknowledge the next N STARTs, counting down).
// Reset values: all 0 (panel and backlight off, PWMs disabled).
#pragma once

#include <cstdint>
#include <functional>

#include "sim/devices/I2cBus.h"
#include "sim/machine/Notes.h"

#include "sim/devices/BacklightInput.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class Pmic : public I2cTarget {
 public:
  static constexpr uint8_t kAddress = 0x6E;
  static constexpr uint8_t kPwmControl = 0x4B, kPwmDuty = 0x4E, kBacklight = 0x51, kPanelPower = 0x52;
  static constexpr uint8_t kPwmEnable = 0x80;
  static constexpr RegisterField kDivider{0, 7};
  static constexpr unsigned kChannels = 3;
  static constexpr double kPwmClockHz = 6'000'000.0;

  bool start(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read() override;
  void stop() override {
    expect_pointer_ = false;
    pointer_ = 0;
    pointer_written_ = false;
  }

  bool nack = false;
  uint32_t nack_starts = 0;
  uint8_t reg(uint8_t address) const { return regs_[address]; }
  // The time source of changed_ns (virtual ns).
  std::function<uint64_t()> now;
  // Where the PMIC's refusals go.
  std::function<void(NoteSeverity, const std::string &)> note;

  struct Channel {
    bool enabled = false;
    uint32_t divider = 0;
    double frequency_hz = 0;
    unsigned level = 0;  // duty byte while enabled, else 0
  };
  Channel channel(unsigned c) const;
  const BacklightInput &input(unsigned c) const { return input_[c < kChannels ? c : 0]; }
  bool panel_power() const { return (regs_[kPanelPower] & 1) != 0; }
  // When panel power last changed (0: never).
  uint64_t panel_power_since_ns() const { return panel_power_since_ns_; }
  // When the backlight switch last changed (0: never).
  uint64_t backlight_since_ns() const { return backlight_since_ns_; }
  bool backlight_enabled() const { return (regs_[kBacklight] & 1) != 0; }
  uint64_t changed_ns() const { return changed_ns_; }
  uint64_t writes() const { return writes_; }
  uint64_t unknown_writes() const { return unknown_writes_; }

 private:
  uint8_t regs_[256] = {};
  uint8_t pointer_ = 0;
  bool expect_pointer_ = false;
  bool pointer_written_ = false;  // a register number was written since the last STOP
  uint64_t changed_ns_ = 0;
  uint64_t panel_power_since_ns_ = 0;
  uint64_t backlight_since_ns_ = 0;
  BacklightInput input_[kChannels];
  uint64_t writes_ = 0;
  uint64_t unknown_writes_ = 0;
};

}  // namespace fl::sim
