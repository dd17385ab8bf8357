// One low-power PWM controller (PCI functions 0:30.1 and 0:30.2): its
// configuration space with BAR0 as the platform assigned it, and the control
// register behind BAR0 that sets a PWM output's frequency and duty cycle.
//
// Control register (BAR0 + 0x00):
//   bits 7..0   on-time divisor D: the output is low for D/256 of a period,
//               so the duty cycle is (256 - D)/256 (D = 0: always high)
//   bits 23..8  base unit B: output frequency = B / 65536 x 19.2 MHz
//   bit 30      software update: writing 1 puts the written divisor and base
//               unit in force; the controller clears it at once (reads 0)
//   bit 31      enable: the output runs at the values in force
// Values written without the update bit are held and do not drive the output
// until an update takes them. The backlight level this model derives is the
// duty cycle in steps of 1/255: level = 255 - D (255 for D = 0), 0 while the
// output is disabled. Other offsets read 0; writes there are noted.
// Reset value: 0 (disabled, nothing in force).
#pragma once

#include <cstdint>
#include <string>

#include "sim/machine/Machine.h"
#include "sim/machine/Notes.h"

#include "sim/devices/BacklightInput.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class PwmController : public PciFunction, public MmioDevice {
 public:
  static constexpr uint16_t kVendor = 0x7A5C;
  static constexpr uint16_t kDeviceBase = 0x3C70;
  static constexpr uint32_t kBarSize = 0x1000;
  static constexpr uint32_t kControl = 0x00;
  static constexpr RegisterField kOnTime{0, 8}, kBaseUnit{8, 16};
  static constexpr uint32_t kUpdate = 1u << 30, kEnable = 1u << 31;
  static constexpr double kClockHz = 19'200'000.0;

  // index 0 or 1 (functions 1 and 2); bar 0 leaves BAR0 unassigned.
  PwmController(Machine &machine, Notes &log, unsigned index, uint32_t bar);
  ~PwmController() override;

  void config_write(uint16_t offset, unsigned width, uint32_t value) override;
  uint32_t read32(uint64_t offset) override;
  void write32(uint64_t offset, uint32_t value) override;

  struct Output {
    bool enabled = false;
    uint32_t on_time_divisor = 0;  // in force
    uint32_t base_unit = 0;        // in force
    double frequency_hz = 0;
    unsigned level = 0;            // 0..255, 0 while disabled
    uint64_t since_ns = 0;         // when the output last changed
  };
  Output output() const;
  const BacklightInput &input() const { return input_; }

 private:
  void remap();
  void changed();
  Machine &machine_;
  Notes &log_;
  std::string name_;
  uint32_t control_ = 0;          // as written (without the update bit)
  uint32_t in_force_ = 0;         // divisor and base unit in force
  uint64_t since_ns_ = 0;
  BacklightInput input_;
  bool mapped_ = false;
};

}  // namespace fl::sim
