// Test helpers that drive the device models only through their registers:
// BAR0 accesses on the machine's bus, the sideband mailbox protocol (address,
// data, doorbell, busy poll), and stalls of the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "sim/display/PlatformModels.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"

namespace fl::sim::test {

constexpr uint32_t kDoorbell = 0x182100;
constexpr uint32_t kData = 0x182104;
constexpr uint32_t kAddress = 0x182108;

constexpr uint8_t kPmu = 0x04;
constexpr uint8_t kClockUnit = 0x14;
constexpr uint8_t kPhy0 = 0x1A;
constexpr uint8_t kPhy1 = 0x12;

constexpr uint32_t RegisterReadWord(uint8_t port, uint8_t enables = 0xF) {
  return 0x060000u | (uint32_t{port} << 8) | (uint32_t{enables} << 4);
}
constexpr uint32_t RegisterWriteWord(uint8_t port, uint8_t enables = 0xF) {
  return 0x070000u | (uint32_t{port} << 8) | (uint32_t{enables} << 4);
}
constexpr uint32_t PhyReadWord(uint8_t port) { return 0x0000F0u | (uint32_t{port} << 8); }
constexpr uint32_t PhyWriteWord(uint8_t port, uint8_t enables) {
  return 0x010000u | (uint32_t{port} << 8) | (uint32_t{enables} << 4);
}

class ModelBus {
 public:
  explicit ModelBus(const PlatformConfig &config = PlatformConfig())
      : machine_(std::make_unique<VirtualPlatform>(config)) {}

  Machine &machine() { return *machine_; }
  PlatformModels &models() { return fl::sim::models(*machine_); }
  uint64_t now_ns() { return machine_->clock().now_ns(); }

  uint32_t read(uint32_t offset) { return machine_->bus().mmio_read32(bar0() + offset); }
  void write(uint32_t offset, uint32_t value) { machine_->bus().mmio_write32(bar0() + offset, value); }
  void modify(uint32_t offset, uint32_t clear, uint32_t set) { write(offset, (read(offset) & ~clear) | set); }
  void stall_us(uint64_t us) { machine_->stall(us); }
  // Advances the clock to `t_ns` (never back).
  void stall_until_ns(uint64_t t_ns) {
    const uint64_t now = now_ns();
    if (t_ns > now) machine_->clock().advance_ns(t_ns - now);
  }

  // Polls the doorbell back to back until its busy bit clears; false after
  // `max_polls` polls.
  bool wait_idle(unsigned max_polls = 1000) {
    for (unsigned i = 0; i < max_polls; ++i) {
      if ((read(kDoorbell) & 1) == 0) return true;
    }
    return false;
  }
  uint32_t sb_read(uint8_t port, uint32_t reg, uint8_t enables = 0xF) {
    write(kAddress, reg);
    write(kDoorbell, RegisterReadWord(port, enables));
    EXPECT_TRUE(wait_idle()) << "sideband read of port " << int(port) << " register " << reg;
    return read(kData);
  }
  void sb_write(uint8_t port, uint32_t reg, uint32_t value, uint8_t enables = 0xF) {
    write(kAddress, reg);
    write(kData, value);
    write(kDoorbell, RegisterWriteWord(port, enables));
    EXPECT_TRUE(wait_idle()) << "sideband write of port " << int(port) << " register " << reg;
  }
  uint32_t phy_read_dword(uint8_t port, uint32_t address) {
    write(kAddress, address & ~3u);
    write(kDoorbell, PhyReadWord(port));
    EXPECT_TRUE(wait_idle());
    return read(kData);
  }
  uint8_t phy_read_byte(uint8_t port, uint32_t address) {
    return static_cast<uint8_t>(phy_read_dword(port, address) >> (8 * (address & 3)));
  }
  void phy_write_dword(uint8_t port, uint32_t address, uint32_t value, uint8_t enables = 0xF) {
    write(kAddress, address & ~3u);
    write(kData, value);
    write(kDoorbell, PhyWriteWord(port, enables));
    EXPECT_TRUE(wait_idle());
  }
  void phy_write_byte(uint8_t port, uint32_t address, uint8_t value) {
    const unsigned lane = address & 3;
    phy_write_dword(port, address, uint32_t{value} << (8 * lane), static_cast<uint8_t>(1u << lane));
  }

  // Asks the power management unit for a PHY group's power state and waits
  // out the gate latency (300 us > the unit's 250 us).
  void set_group_power(unsigned group, bool up) {
    const uint32_t mask = group == 0 ? 0x00000C00 : 0x03000000;
    const uint32_t gate = sb_read(kPmu, 0x60);
    sb_write(kPmu, 0x60, up ? (gate & ~mask) : (gate | mask));
    stall_us(300);
  }

 private:
  uint64_t bar0() const { return machine_->config().bar0 & 0xFFFFFFF0u; }
  std::unique_ptr<Machine> machine_;
};

}  // namespace fl::sim::test
