// The write protection of the two panel power sequencers (pipe A at
// 0x1E1200, pipe B at 0x1E1300).
//
// Registers per sequencer (offsets from its block):
//   +0x00 status (read-only): reads 0 here (panel off, no sequence running);
//         writes are dropped and noted.
//   +0x04 control: bits 31..16 hold the write-unlock key, bits 15..0 the
//         control bits (bit 0 panel power on, bit 2 backlight, bit 3 VDD
//         force).
//   +0x08 power-on delays, +0x0C power-off delays, +0x10 divider: kept.
// The controller defines the key 0xABCD (kUnlockKey). Bits 31..16 of the
// control register always take what is written and read back as written;
// the sequencer is unlocked while they hold the key. A write to the control
// register changes its bits 15..0 only when it carries the key; a write to
// +0x08..+0x10 takes effect only while the sequencer is unlocked. Writes
// refused by the lock are dropped and noted.
// What is not modelled yet: the power sequencing itself (status, delays,
// the panel's supply), which comes with the built-in panel.
// Reset values: all 0 (locked).
#pragma once

#include <cstdint>

#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/sideband/ModelLog.h"

namespace fl::sim {

class PanelPowerLock : public RegisterModel {
 public:
  static constexpr uint32_t kBlock[2] = {0x1E1200, 0x1E1300};
  static constexpr uint32_t kStatus = 0x00, kControl = 0x04, kOnDelays = 0x08, kOffDelays = 0x0C,
                            kDivider = 0x10;
  static constexpr uint32_t kLast = kDivider;
  static constexpr uint32_t kUnlockKey = 0xABCD;
  static constexpr uint32_t kKeyShift = 16;
  static constexpr uint32_t kControlBits = 0x0000FFFF;

  PanelPowerLock(Machine &machine, ModelLog &log);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  bool unlocked(unsigned sequencer) const;
  uint32_t reg(unsigned sequencer, uint32_t offset) const;

 private:
  Machine &machine_;
  ModelLog &log_;
  uint32_t regs_[2][5] = {};
};

}  // namespace fl::sim
