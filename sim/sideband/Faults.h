// Fault switches a test or a board can set on the device models.
// Each field is off at its default value. The models take a copy of these at
// creation (PlatformConfig::faults); a test can also switch them while
// a machine runs through PlatformModels::faults().
#pragma once

#include <cstdint>

namespace fl::sim {

struct Faults {
  // The port PLLs (clock channels 0, 1, 2) never report lock, however they
  // are programmed.
  bool pll_never_locks = false;
  // The DSI PLL of the clock unit never reports lock.
  bool dsi_pll_never_locks = false;
  // The display PHY power gates are stuck half-way while this is set: their
  // status shows neither powered up nor powered down, so every power change
  // times out, and both PHY groups are unusable (dead to PHY accesses, their
  // status bits in the display PHY status register clear).
  bool power_gate_stuck = false;
  // The sideband mailbox never clears its busy bit and carries no message.
  bool mailbox_stuck_busy = false;
  // No pipe raises its vertical-blank event (the timing generators still run
  // and report active).
  bool no_vblank = false;
  // The power management unit takes a core clock divider request into its
  // request field but never puts it in force (requests made while this is
  // set; the others switch at once).
  bool divider_never_confirmed = false;
};

}  // namespace fl::sim
