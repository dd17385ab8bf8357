// One group of the display PHY behind the sideband bus: group 0 (ports 1 and
// 2) on sideband port 0x1A, group 1 (port 3) on sideband port 0x12.
//
// A group has a byte-addressable register space; a message addresses a dword
// (the address rounded down to a multiple of 4) and its byte enables pick the
// bytes. Every byte keeps what is written (reset value 0). The group holds
// the port PLLs' register sets and the clock routing of its ports; the PLL
// control registers themselves are display registers (PortPll).
//
// PLL register sets (byte addresses; set A serves clock channels 0 and 2,
// set B clock channel 1):
//   role                               set A            set B
//   post dividers, P1 << 5 | P2        0x8135           0x8081
//   M2 integer part                    0x8000           0x8180
//   N                                  0x8005           0x8185
//   M2 fraction bits 7..0/15..8/21..16 0x8008/09/0A     0x8188/89/8A
//   fraction enable (bit 0)            0x800E           0x818E
//   clock gating (bits 5, 6)           0x8139           0x8085
// The PLL's relation: VCO = 100 MHz x M1 x M2 / N with M1 = 2 (fixed in the
// PHY); port clock = VCO / (P1 x P2) / 5. The output reaches the lanes only
// while both clock-gating bits are set.
// Clock routing (group 0 only): byte 0x8222 (port 1) and 0x8422 (port 2):
// bit 4 set = the port takes a PLL clock, bit 5 = from clock channel 1 rather
// than 0. The companion bytes 0x814D and 0x8099 are kept, not interpreted.
//
// Power: the group is usable only while the power management unit reports it
// powered. An access while it is not behaves as a dead unit: reads give all
// ones, writes are lost, and the access is recorded (dead_accesses) and
// noted. Register contents do not survive a power cycle: the first access
// after the group came up again finds every byte at its reset value.
// What is not modelled: the analog lane behaviour, lane resets, drive levels
// (kept as bytes for the link models to read).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/machine/Notes.h"
#include "sim/sideband/PowerUnit.h"
#include "sim/sideband/SidebandUnit.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

struct PhyPllRegisters {
  uint32_t post_dividers, m2_integer, n, fraction[3], fraction_enable, clock_gating;
};

struct PhyPllSettings {
  uint32_t p1 = 0, p2 = 0;
  uint32_t m2_integer = 0;
  uint32_t m2_fraction = 0;  // 22-bit fraction, as programmed
  bool fraction_enabled = false;
  uint32_t n = 0;
  bool output_enabled = false;  // both clock-gating bits set
  double m2() const { return m2_integer + (fraction_enabled ? m2_fraction / 4194304.0 : 0.0); }
  // 0 when N is 0.
  double vco_khz() const;
  // 0 when a post divider is 0.
  double port_clock_khz() const;
};

class PhyGroup : public SidebandUnit {
 public:
  static constexpr uint8_t kPorts[2] = {0x1A, 0x12};
  static constexpr uint32_t kM1 = 2;
  static constexpr uint32_t kReferenceKhz = 100000;
  static constexpr PhyPllRegisters kSetA = {0x8135, 0x8000, 0x8005, {0x8008, 0x8009, 0x800A}, 0x800E, 0x8139};
  static constexpr PhyPllRegisters kSetB = {0x8081, 0x8180, 0x8185, {0x8188, 0x8189, 0x818A}, 0x818E, 0x8085};
  static constexpr RegisterField kP1{5, 3}, kP2{0, 5};
  static constexpr RegisterField kFractionHigh{0, 6};  // bits 21..16 of the fraction
  static constexpr uint32_t kFractionEnableBit = 0x1;
  static constexpr uint32_t kClockGatingBits = 0x60;
  static constexpr uint32_t kRoutePort1 = 0x8222;
  static constexpr uint32_t kRoutePort2 = 0x8422;
  static constexpr uint32_t kRouteEnable = 0x10;
  static constexpr uint32_t kRouteChannel1 = 0x20;
  static constexpr size_t kDeadAccessesKept = 256;

  PhyGroup(unsigned group, const PowerUnit &power, Notes &log);

  const std::string &name() const override { return name_; }
  bool answers_phy_opcodes() const override { return true; }
  uint32_t read(uint32_t address, uint8_t enables, uint64_t t_ns) override;
  void write(uint32_t address, uint32_t value, uint8_t enables, uint64_t t_ns) override;
  uint32_t peek(uint32_t address, uint64_t t_ns) override;  // dword at address & ~3

  unsigned group() const { return group_; }
  bool powered(uint64_t t) const { return power_.group_powered(group_, t); }
  // A byte as the hardware holds it at t (0 while the group is unpowered).
  uint8_t byte(uint32_t address, uint64_t t);

  // PLL register set 0 = A, 1 = B.
  PhyPllSettings pll_settings(unsigned set, uint64_t t);
  // When the set's VCO dividers (M2, N, fraction, fraction enable) last
  // changed, or the group last came up, whichever is later.
  uint64_t pll_changed_ns(unsigned set, uint64_t t);
  // The clock channel a port of this group is routed to (ports 1 and 2 of
  // group 0), if any.
  std::optional<unsigned> routed_channel(unsigned port, uint64_t t);

  struct DeadAccess {
    uint64_t t_ns;
    bool write;
    uint32_t address;
    uint32_t value;
  };
  const std::vector<DeadAccess> &dead_accesses() const { return dead_; }
  uint64_t dead_access_count() const { return dead_count_; }

 private:
  void refresh(uint64_t t);
  void record_dead(bool write, uint32_t address, uint32_t value, uint64_t t);
  uint32_t dword(uint32_t aligned) const;

  unsigned group_;
  std::string name_;
  const PowerUnit &power_;
  Notes &log_;
  std::unordered_map<uint32_t, uint32_t> dwords_;
  std::optional<uint64_t> up_since_;  // power-up the contents belong to
  uint64_t pll_changed_[2] = {0, 0};
  std::vector<DeadAccess> dead_;
  uint64_t dead_count_ = 0;
};

}  // namespace fl::sim
