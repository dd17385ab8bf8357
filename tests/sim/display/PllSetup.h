// Programs a port PLL through its registers only: the PHY register set of
// its group (over the sideband mailbox) and its PLL control register.
#pragma once

#include <cstdint>

#include "tests/sim/sideband/ModelBus.h"

namespace fl::sim::test {

constexpr uint32_t kPllControl[3] = {0x186014, 0x186018, 0x186030};
constexpr uint32_t kPllEnable = 1u << 31;
constexpr uint32_t kPllLock = 1u << 15;
constexpr uint32_t kPllGroup1 = 1u << 14;

struct PllSet {
  uint32_t post, m2, n, frac0, frac1, frac2, frac_enable, gating;
};
constexpr PllSet kSetA = {0x8135, 0x8000, 0x8005, 0x8008, 0x8009, 0x800A, 0x800E, 0x8139};
constexpr PllSet kSetB = {0x8081, 0x8180, 0x8185, 0x8188, 0x8189, 0x818A, 0x818E, 0x8085};

struct PllProgram {
  uint32_t m2;        // integer part
  uint32_t fraction;  // 22-bit fraction, 0 = none
  uint32_t n;
  uint32_t p1, p2;
  bool ungate = true;
};

// Port clock 270000 kHz: VCO 200000 x 27 = 5400000, / (4 x 1) / 5.
constexpr PllProgram k270000 = {27, 0, 1, 4, 1};
// 162000 kHz: M2 32.4 (0x19999A / 2^22), VCO 6480000, / (4 x 2) / 5.
constexpr PllProgram k162000 = {32, 0x19999A, 1, 4, 2};
// 148500 kHz: M2 29.7 (0x2CCCCD / 2^22), VCO 5940000, / (4 x 2) / 5.
constexpr PllProgram k148500 = {29, 0x2CCCCD, 1, 4, 2};
// 74250 kHz: the same VCO, / (4 x 4) / 5.
constexpr PllProgram k74250 = {29, 0x2CCCCD, 1, 4, 4};

// Group of a channel as the tests place it: channels 0 and 1 in group 0,
// channel 2 in group 1 (port 3).
inline unsigned TestGroupOf(unsigned channel) { return channel == 2 ? 1 : 0; }

inline void WritePllDividers(ModelBus &bus, unsigned channel, const PllProgram &p) {
  const uint8_t port = TestGroupOf(channel) == 0 ? kPhy0 : kPhy1;
  const PllSet &s = channel == 1 ? kSetB : kSetA;
  bus.phy_write_byte(port, s.post, static_cast<uint8_t>((p.p1 << 5) | p.p2));
  bus.phy_write_byte(port, s.m2, static_cast<uint8_t>(p.m2));
  bus.phy_write_byte(port, s.n, static_cast<uint8_t>(p.n));
  bus.phy_write_byte(port, s.frac0, static_cast<uint8_t>(p.fraction));
  bus.phy_write_byte(port, s.frac1, static_cast<uint8_t>(p.fraction >> 8));
  bus.phy_write_byte(port, s.frac2, static_cast<uint8_t>((p.fraction >> 16) & 0x3F));
  bus.phy_write_byte(port, s.frac_enable, p.fraction ? 1 : 0);
  bus.phy_write_byte(port, s.gating, p.ungate ? 0x60 : 0x00);
}

inline void EnablePll(ModelBus &bus, unsigned channel) {
  bus.write(kPllControl[channel], kPllEnable | (TestGroupOf(channel) ? kPllGroup1 : 0));
}

// Dividers, enable, and 200 us for the lock (the PLL needs 120 us).
inline void LockPll(ModelBus &bus, unsigned channel, const PllProgram &p) {
  WritePllDividers(bus, channel, p);
  EnablePll(bus, channel);
  bus.stall_us(200);
}

}  // namespace fl::sim::test
