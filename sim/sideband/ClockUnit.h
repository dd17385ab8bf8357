// The clock unit on sideband port 0x14: its fuse register and the DSI PLL.
//
// Registers (register numbers on port 0x14):
//   0x08  fuse register (read-only), the part's fuse value
//         (MachineConfig::clock_fuse): bits 1..0 the frequency of the PLL the
//         core display clock is divided from (0 = 800 MHz, 1 = 1.6 GHz,
//         2 = 2.0 GHz, 3 = 2.4 GHz), bits 4..2 the core clock table index.
//   0x48  DSI PLL control: bit 31 enable; bit 30 PLL held in reset; bits
//         21..17 post divider K as a one-hot value (bit 17 = 2 ... bit 21 =
//         6); bit 8 output to DSI port A; bit 7 output to DSI port C; bit 0
//         lock (read-only).
//   0x4C  DSI PLL divider: bits 8..0 the feedback divider M as a code (one
//         code per M from 70 to 96); bit 17 kept; other bits kept.
// The DSI PLL runs at 25 MHz x M (1.75 to 2.4 GHz) and gives VCO / K. It
// reports lock kDsiLockLatencyNs after the last change of enable, reset,
// post divider or divider, while it is enabled, out of reset, its M code is
// one of the table and exactly one post-divider bit is set.
// The fuses also bound the core display clock: table index 0 and 1 allow
// 320 MHz, 3 allows 266.666, 333.333 and 400 MHz, 4 and 5 allow 266.666,
// 320, 355.555 and 400 MHz; indexes 2, 6 and 7 allow no frequency, and the
// engine may only run at the clock it comes out of reset with (2 x PLL /
// 10). Revisions below 0x10 behave as index 0. The fused maximum is the
// largest of these (fused_max_core_khz); CoreClockStatus checks the clock
// in force against it.
// What is not modelled: the unit's other clocks; spread spectrum.
// How unclear points were read: the M code table is the part's encoding of
// M; a code outside it is not a divider the PLL can run (no lock). Bit 30 is
// read as a reset/hold bit because it is set around reprogramming. Writes to
// the fuse register are dropped and noted; unknown registers are kept and
// noted. Controllers below revision 0x10 have no fuse register in the
// hardware their driver expects; the model answers the same value on every
// revision, and the core clock PLL of those parts runs at 1.6 GHz
// (CoreClockPllKhz).
// Reset values: 0x48 = 0 (disabled), 0x4C = 0.
#pragma once

#include <functional>

#include <cstdint>
#include <optional>

#include "sim/sideband/Faults.h"
#include "sim/sideband/SidebandUnit.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class ClockUnit : public RegisterStoreUnit {
 public:
  static constexpr uint8_t kPort = 0x14;
  static constexpr uint32_t kFuse = 0x08;
  static constexpr uint32_t kDsiPllControl = 0x48;
  static constexpr uint32_t kDsiPllDivider = 0x4C;

  static constexpr uint32_t kDsiEnable = 1u << 31;
  static constexpr uint32_t kDsiReset = 1u << 30;
  static constexpr RegisterField kDsiPostDivider{17, 5};
  static constexpr uint32_t kDsiPortA = 1u << 8;
  static constexpr uint32_t kDsiPortC = 1u << 7;
  static constexpr uint32_t kDsiLock = 1u << 0;
  static constexpr RegisterField kDsiMCode{0, 9};
  static constexpr uint32_t kDsiReferenceKhz = 25000;  // per unit of M
  static constexpr uint64_t kDsiLockLatencyNs = 200'000;
  // Told the end of each DSI PLL change the driver waits for, for the
  // boot's floor (Machine::need_until).
  std::function<void(uint64_t until_ns)> on_need;

  ClockUnit(Notes &log, const Faults &faults, uint32_t fuse, uint8_t revision);

  uint32_t read(uint32_t address, uint8_t enables, uint64_t t_ns) override;
  void write(uint32_t address, uint32_t value, uint8_t enables, uint64_t t_ns) override;
  uint32_t peek(uint32_t address, uint64_t t_ns) override;

  // The frequency of the PLL the core display clock derives from, kHz.
  uint32_t core_clock_pll_khz() const;
  // The core clock table index of the fuses (0 below revision 0x10).
  uint32_t fuse_table_index() const;
  // The highest core display clock the fuses allow, kHz.
  uint32_t fused_max_core_khz() const;

  struct DsiPll {
    bool enabled = false;
    bool in_reset = false;
    bool locked = false;
    std::optional<unsigned> m;  // decoded from the code, when valid
    std::optional<unsigned> k;  // post divider, when exactly one bit is set
    uint32_t vco_khz = 0;
    uint32_t output_khz = 0;    // VCO / K while locked, else 0
    bool port_a = false;
    bool port_c = false;
  };
  DsiPll dsi_pll(uint64_t t) const;

  // M for an M code of the divider register, if the code is one.
  static std::optional<unsigned> DecodeM(uint32_t code);

 private:
  uint32_t compose(uint32_t address, uint64_t t) const;

  const Faults &faults_;
  uint32_t fuse_;
  uint8_t revision_;
  uint64_t dsi_changed_ns_ = 0;
};

}  // namespace fl::sim
