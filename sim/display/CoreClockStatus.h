// The core display clock divider status register of the display controller,
// 0x186508 (read-only).
//
// Bits 8..4 show the core clock divider N in force at the power management
// unit (its register 0x36 bits 28..24: the register follows the unit's
// in-force field at the same moment); bits 3..0 show the reference divider R,
// a constant of the part. Core display clock = 2 x PLL / (N + 1), reference
// clock = 2 x PLL / (R + 1), PLL from the clock unit's fuse (ClockUnit).
// Writes are dropped and noted.
// Model check: the core display clock a divider request put in force must
// never exceed the fused maximum (ClockUnit::fused_max_core_khz; the clock
// of the reset divider, before any request, is the firmware's and not
// checked). It is checked whenever the
// register or the state is read and when check() is called (the report
// does at the end of a run); the first clock above the maximum is noted
// ("core clock: ... exceeds the fused maximum ...") and kept (overclock()),
// with the highest clock seen in force (peak_khz()). The credit (0x18650C) and frequency
// (0x186510) registers that depend on the clock are plain registers.
// Reset value: N = 9 (the unit's reset divider), R = kResetReferenceDivider.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/sideband/ClockUnit.h"
#include "sim/sideband/Mailbox.h"
#include "sim/machine/Notes.h"
#include "sim/sideband/PowerUnit.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class CoreClockStatus : public RegisterModel {
 public:
  static constexpr uint32_t kStatus = 0x186508;
  static constexpr uint32_t kCredits = 0x18650C;
  static constexpr uint32_t kFrequency = 0x186510;
  static constexpr RegisterField kDivider{4, 28}, kReference{0, 4};
  static constexpr uint32_t kResetReferenceDivider = 4;

  CoreClockStatus(Machine &machine, SidebandMailbox &mailbox, const PowerUnit &power, const ClockUnit &clock,
                  Notes &log);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  // A different part's strap (tests of the reference comparison).
  void set_reference_divider(uint32_t r) { reference_ = kReference.get(r); }

  struct State {
    uint32_t divider_in_force = 0;   // N
    uint32_t divider_requested = 0;  // at the power management unit
    uint32_t reference_divider = 0;  // R
    uint32_t pll_khz = 0;
    uint32_t core_khz = 0;           // 2 x PLL / (N + 1)
    uint32_t reference_khz = 0;      // 2 x PLL / (R + 1)
  };
  State state();
  // Samples the clock in force now against the fused maximum.
  void check() { state(); }
  // The first time the clock in force passed the fused maximum, said.
  const std::optional<std::string> &overclock() const { return overclock_; }
  uint32_t peak_khz() const { return peak_khz_; }  // of the checked clocks

 private:
  Machine &machine_;
  SidebandMailbox &mailbox_;
  const PowerUnit &power_;
  const ClockUnit &clock_;
  Notes &log_;
  uint32_t reference_ = kResetReferenceDivider;
  std::optional<std::string> overclock_;
  uint32_t peak_khz_ = 0;
};

}  // namespace fl::sim
