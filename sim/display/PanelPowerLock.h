// The two panel power sequencers (pipe A at 0x1E1200, pipe B at 0x1E1300):
// their write protection and the power sequencing they run in virtual time,
// driving a built-in panel's logic supply (VDD), its "panel on" state and
// its backlight enable on the port their port select names.
//
// Registers per sequencer (offsets from its block):
//   +0x00 status (read-only): bit 31 panel on (the power-up delay has run),
//         bits 29..28 sequence in progress (01 power-up, 10 power-down),
//         bit 27 power-cycle wait running; all clear: idle (off). Writes are
//         dropped and noted.
//   +0x04 control: bits 31..16 hold the write-unlock key, bits 15..0 the
//         control bits: bit 0 panel power on (0 to 1 starts the power-up
//         sequence, 1 to 0 the power-down sequence), bit 1 reset (kept),
//         bit 2 backlight enable, bit 3 VDD force (the panel's logic supply
//         on at once, without a sequence).
//   +0x08 power-on delays: bits 31..30 port select (01 port 1, 10 port 2,
//         00 and 11 none), bits 28..16 power-up delay (supply on to panel
//         on), bits 12..0 panel on to backlight delay.
//   +0x0C power-off delays: bits 28..16 power-down delay (power off to
//         supply off), bits 12..0 backlight off delay (kept, not used: the
//         backlight goes off with the power-down request).
//   +0x10 divider: bits 31..8 time-base divider D, bits 4..0 power-cycle
//         delay in units of 100 ms of the time base.
// Time base: one tick is D + 1 cycles of the core display clock in force;
// the delay fields count in units of 2 ticks (100 us with a tick of 50 us,
// the divider the core clock in MHz x 50 - 1 gives), the power-cycle delay
// in units of 2000 ticks. The durations are taken when a sequence starts.
// Sequences: power on (bit 0 set) waits for a power-cycle wait to end, then
// switches the supply on, shows power-up for the power-up delay, then panel
// on. Power off (bit 0 cleared) drops the backlight, shows power-down for
// the power-down delay, then switches the supply off (unless VDD is forced)
// and runs the power-cycle wait. Dropping VDD force while the sequencer
// keeps no power on switches the supply off and starts the power-cycle wait
// as well. A power-up request during power-down is taken when the
// power-down and its power-cycle wait have run.
// Outputs to the panel: supply = VDD forced, or powering up, on, or powering
// down; backlight = control bit 2 while the panel is on and its backlight
// delay has run. Each change of the outputs is kept with its exact virtual
// time (the last kHistory changes per sequencer).
// The lock: the controller defines the key 0xABCD (kUnlockKey). Bits 31..16
// of the control register always take what is written and read back as
// written; the sequencer is unlocked while they hold the key. A write to the
// control register changes its bits 15..0 only when it carries the key; a
// write to +0x08..+0x10 takes effect only while the sequencer is unlocked.
// Writes refused by the lock are dropped and noted. VDD force is for the
// time before a sequence holds the power: a power-off request with it set
// (the supply would stay on), and a sequencer still holding the panel on
// with it set when the boot ends, are refused.
// Reset values: all 0 (locked, off, no port, delays and divider 0).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/machine/Notes.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class PanelPowerLock : public RegisterModel {
 public:
  static constexpr uint32_t kBlock[2] = {0x1E1200, 0x1E1300};
  static constexpr uint32_t kStatus = 0x00, kControl = 0x04, kOnDelays = 0x08, kOffDelays = 0x0C,
                            kDivider = 0x10;
  static constexpr uint32_t kLast = kDivider;
  static constexpr uint32_t kUnlockKey = 0xABCD;
  static constexpr RegisterField kKey{16, 16};
  static constexpr uint32_t kControlBits = 0x0000FFFF;
  static constexpr uint32_t kPowerOn = 0x1, kReset = 0x2, kBacklight = 0x4, kVddForce = 0x8;
  static constexpr uint32_t kStatusOn = 1u << 31, kStatusPowerUp = 1u << 28, kStatusPowerDown = 2u << 28,
                            kStatusCycle = 1u << 27;
  static constexpr RegisterField kPort{30, 2}, kDelayHigh{16, 13}, kDelayLow{0, 13};
  static constexpr RegisterField kDividerField{8, 24}, kCycle{0, 5};
  static constexpr unsigned kHistory = 64;

  PanelPowerLock(Machine &machine, Notes &log);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  // Where the time base comes from: the core display clock in kHz now.
  void set_core_clock(std::function<uint32_t()> core_khz) { core_khz_ = std::move(core_khz); }

  bool unlocked(unsigned sequencer) const;
  uint32_t reg(unsigned sequencer, uint32_t offset) const;

  struct Outputs {
    unsigned port = 0;  // 1, 2 or 0 (none)
    bool supply = false;
    bool panel_on = false;  // status bit 31
    bool backlight = false;
  };
  struct Change {
    uint64_t t_ns = 0;
    Outputs outputs;
  };
  Outputs outputs(unsigned sequencer);
  // The recorded changes (oldest first), brought up to now.
  const std::deque<Change> &history(unsigned sequencer);
  uint32_t status(unsigned sequencer);
  // Length of one delay unit (2 ticks) at the divider and clock now, in ns.
  double delay_unit_ns(unsigned sequencer);

 private:
  enum class Phase { Off, WaitCycle, PowerUp, On, PowerDown, Cycle };
  struct Sequencer {
    uint32_t regs[5] = {};
    Phase phase = Phase::Off;
    uint64_t phase_end = 0;     // end of PowerUp, PowerDown or Cycle
    uint64_t on_since = 0;      // when the panel came on
    uint64_t backlight_at = 0;  // on_since + backlight delay
    uint64_t cycle_end = 0;     // end of the last power-cycle wait
    bool pending_on = false;    // power-up requested during power-down
    Outputs last;
    std::deque<Change> history;
  };
  void update(unsigned s, uint64_t now);
  void enter(unsigned s, Phase phase, uint64_t t);
  void record(unsigned s, uint64_t t);
  Outputs compute(const Sequencer &q, uint64_t t) const;
  uint64_t delay_ns(unsigned s, uint32_t units) const;
  uint64_t cycle_ns(unsigned s) const;
  void control_changed(unsigned s, uint32_t before, uint32_t after, uint64_t now);
  // At the end of the boot: a sequencer that holds the panel on with VDD
  // force still set is refused (the force was to be dropped once the
  // sequence held the power).
  void check_boot_end();

  Machine &machine_;
  Notes &log_;
  std::function<uint32_t()> core_khz_;
  Sequencer seq_[2];
};

}  // namespace fl::sim
