// The power management unit: the core clock divider handshake (register 0x36
// and display register 0x186508) and the PHY power gates (0x60, 0x61 and the
// PHY status bits of display register 0x1E0104).
#include <gtest/gtest.h>

#include <string>

#include "sim/platform/VirtualPlatform.h"
#include "sim/sideband/PowerUnit.h"
#include "tests/sim/sideband/ModelBus.h"

namespace fl::sim::test {
namespace {

constexpr uint32_t kDividerStatus = 0x186508;
constexpr uint32_t kPhyStatus = 0x1E0104;

uint32_t InForce(uint32_t reg36) { return (reg36 >> 24) & 0x1F; }

TEST(PowerUnitModel, DividerRequestComesIntoForceAfterTheLatency) {
  PlatformConfig config;
  config.clock_fuse = 0x1;  // PLL 1.6 GHz
  ModelBus bus(config);
  // Reset: divider 9 requested and in force; 0x186508 = 9 << 4 | R 4.
  EXPECT_EQ(bus.sb_read(kPmu, 0x36), 0x09000900u);
  EXPECT_EQ(bus.read(kDividerStatus), 0x94u);
  EXPECT_EQ(bus.models().core_clock_state().core_khz, 320000u);  // 2 x 1600000 / 10

  bus.sb_write(kPmu, 0x36, 11u << 8);  // 266666 kHz: N = 11
  const uint64_t requested = bus.models().mailbox().last().done_ns;
  EXPECT_EQ(InForce(bus.sb_read(kPmu, 0x36)), 9u);
  bus.stall_until_ns(requested + PowerUnit::kDividerLatencyNs - 3000);
  EXPECT_EQ(bus.read(kDividerStatus), 0x94u);
  bus.stall_until_ns(requested + PowerUnit::kDividerLatencyNs);
  EXPECT_EQ(bus.read(kDividerStatus), 0xB4u);  // 11 << 4 | 4
  EXPECT_EQ(bus.sb_read(kPmu, 0x36), 0x0B000B00u);
  EXPECT_EQ(bus.models().core_clock_state().core_khz, 266666u);  // 3200000 / 12
  EXPECT_EQ(bus.models().core_clock_state().reference_khz, 640000u);  // 3200000 / 5
}

TEST(PowerUnitModel, InForceFieldIsReadOnly) {
  ModelBus bus;
  bus.sb_write(kPmu, 0x36, 0x1F000900);  // tries to write the in-force field
  bus.stall_us(1000);
  EXPECT_EQ(bus.sb_read(kPmu, 0x36), 0x09000900u);
}

TEST(PowerUnitModel, DividerNeverConfirmedKeepsTheOldDividerInForce) {
  PlatformConfig config;
  config.faults.divider_never_confirmed = true;
  ModelBus bus(config);
  bus.sb_write(kPmu, 0x36, 7u << 8);
  bus.stall_us(100000);
  const uint32_t reg = bus.sb_read(kPmu, 0x36);
  EXPECT_EQ((reg >> 8) & 0x1F, 7u);  // the request stays
  EXPECT_EQ(InForce(reg), 9u);
  EXPECT_EQ((bus.read(kDividerStatus) >> 4) & 0x1F, 9u);
}

TEST(PowerUnitModel, CoreClockPllFollowsTheFuseAndTheRevision) {
  struct Case { uint32_t fuse; uint8_t revision; uint32_t pll_khz; };
  const Case cases[] = {
      {0x0, 0x10, 800000}, {0x1, 0x10, 1600000}, {0x2, 0x10, 2000000}, {0x3, 0x12, 2400000},
      {0x3, 0x0F, 1600000},  // before revision 0x10 the PLL runs at 1.6 GHz
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("fuse " + std::to_string(c.fuse) + " revision " + std::to_string(c.revision));
    PlatformConfig config;
    config.clock_fuse = c.fuse;
    config.revision_id = c.revision;
    ModelBus bus(config);
    EXPECT_EQ(bus.models().core_clock_state().pll_khz, c.pll_khz);
    EXPECT_EQ(bus.models().core_clock_state().core_khz, 2 * c.pll_khz / 10);
  }
}

struct GateCase {
  unsigned group;
  uint32_t mask;        // field in 0x60 / 0x61
  uint32_t status_bit;  // in 0x1E0104
};

class PowerGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(PowerGate, StatusAndPhyStatusFollowTheControlAfterTheLatency) {
  const GateCase &c = GetParam();
  ModelBus bus;
  EXPECT_EQ(bus.read(kPhyStatus), 0xC0000000u);  // both groups powered at reset
  bus.sb_write(kPmu, 0x60, c.mask);              // power the group down
  const uint64_t t = bus.models().mailbox().last().done_ns;
  EXPECT_EQ(bus.sb_read(kPmu, 0x61), 0u);
  bus.stall_until_ns(t + PowerUnit::kPowerGateLatencyNs - 3000);
  EXPECT_EQ(bus.read(kPhyStatus), 0xC0000000u);
  bus.stall_until_ns(t + PowerUnit::kPowerGateLatencyNs);
  EXPECT_EQ(bus.read(kPhyStatus), 0xC0000000u & ~c.status_bit);
  EXPECT_EQ(bus.sb_read(kPmu, 0x61), c.mask);
  EXPECT_FALSE(bus.models().phy_group_powered(c.group));
  EXPECT_TRUE(bus.models().phy_group_powered(1 - c.group));

  bus.sb_write(kPmu, 0x60, 0);  // and up again
  bus.stall_us(300);
  EXPECT_EQ(bus.read(kPhyStatus), 0xC0000000u);
  EXPECT_EQ(bus.sb_read(kPmu, 0x61), 0u);
}

INSTANTIATE_TEST_SUITE_P(PowerUnitModel, PowerGate,
                         ::testing::Values(GateCase{0, 0x00000C00, 1u << 31},
                                           GateCase{1, 0x03000000, 1u << 30}),
                         [](const auto &info) { return "Group" + std::to_string(info.param.group); });

TEST(PowerUnitModel, HalfGatedGroupCountsAsPoweredDown) {
  ModelBus bus;
  bus.sb_write(kPmu, 0x60, 0x00000400);  // only one of group 0's bits
  bus.stall_us(300);
  EXPECT_FALSE(bus.models().phy_group_powered(0));
  EXPECT_EQ(bus.read(kPhyStatus), 0x40000000u);
}

TEST(PowerUnitModel, StuckPowerGateShowsNeitherStateWhileSwitchedOn) {
  PlatformConfig config;
  config.faults.power_gate_stuck = true;
  ModelBus bus(config);
  // Half-way (01b per group) from the start: no power change can be seen
  // complete, in either direction, and the groups are not usable.
  EXPECT_EQ(bus.sb_read(kPmu, 0x61), 0x01000400u);
  EXPECT_EQ(bus.read(kPhyStatus), 0u);
  bus.sb_write(kPmu, 0x60, 0x03000C00);
  bus.stall_us(10000);
  EXPECT_EQ(bus.sb_read(kPmu, 0x60), 0x03000C00u);  // the request is taken
  EXPECT_EQ(bus.sb_read(kPmu, 0x61), 0x01000400u);  // but not seen done
  bus.sb_write(kPmu, 0x60, 0);
  bus.stall_us(10000);
  EXPECT_EQ(bus.sb_read(kPmu, 0x61), 0x01000400u);
  EXPECT_FALSE(bus.models().phy_group_powered(0));
  EXPECT_EQ(bus.phy_read_dword(kPhy0, 0x200), 0xFFFFFFFFu);  // a dead unit

  // Switched off, the gates show what the last request left: powered up.
  bus.models().faults().power_gate_stuck = false;
  EXPECT_EQ(bus.sb_read(kPmu, 0x61), 0u);
  EXPECT_EQ(bus.read(kPhyStatus), 0xC0000000u);
}

TEST(PowerUnitModel, WritesToTheStatusRegisterAreDroppedAndNoted) {
  ModelBus bus;
  bus.sb_write(kPmu, 0x61, 0x03000C00);
  EXPECT_EQ(bus.sb_read(kPmu, 0x61), 0u);
  EXPECT_EQ(bus.models().log().count("pmu", "write to read-only register 0x61"), 1u);
  bus.write(kDividerStatus, 0);
  bus.write(kPhyStatus, 0);
  EXPECT_EQ(bus.read(kDividerStatus), 0x94u);
  EXPECT_EQ(bus.read(kPhyStatus), 0xC0000000u);
  EXPECT_EQ(bus.models().log().count("core clock", "write to read-only"), 1u);
  EXPECT_EQ(bus.models().log().count("phy control", "write to read-only"), 1u);
}

TEST(PowerUnitModel, UnknownRegistersAreKeptAndNoted) {
  ModelBus bus;
  bus.sb_write(kPmu, 0x104, 0x55);  // known: kept, bit 8 shows the I2C arbitration
  bus.sb_write(kPmu, 0x222, 0x66);
  EXPECT_EQ(bus.sb_read(kPmu, 0x104), 0x155u);
  EXPECT_EQ(bus.sb_read(kPmu, 0x222), 0x66u);
  EXPECT_EQ(bus.models().log().count("pmu", "write of unknown register 0x222"), 1u);
  EXPECT_EQ(bus.models().log().count("pmu", "write of unknown register 0x104"), 0u);
}

// The I2C semaphore: granted a latency after the request; given back by
// clearing the grant (or the request), which clears both; a unit that never
// grants keeps the request standing and the grant clear.
TEST(PowerUnitModel, I2cSemaphoreGrantsAfterTheLatencyAndIsGivenBack) {
  PlatformConfig config;
  config.low_power.pmu_grant_latency_us = 50;
  ModelBus bus(config);
  EXPECT_EQ(bus.sb_read(kPmu, 0x10E) & 3u, 0u);
  bus.sb_write(kPmu, 0x10E, 0x2);
  EXPECT_EQ(bus.sb_read(kPmu, 0x10E) & 3u, 2u) << "requested, not yet granted";
  bus.stall_us(50);
  EXPECT_EQ(bus.sb_read(kPmu, 0x10E) & 3u, 3u);
  bus.sb_write(kPmu, 0x10E, 0x2);  // grant bit written 0: given back
  EXPECT_EQ(bus.sb_read(kPmu, 0x10E) & 3u, 0u);
  EXPECT_EQ(bus.sb_read(kPmu, 0x104) & 0x100u, 0x100u) << "the unit arbitrates the PMIC bus";

  config.low_power.pmu_never_grants = true;
  ModelBus never(config);
  never.sb_write(kPmu, 0x10E, 0x2);
  never.stall_us(10000);
  EXPECT_EQ(never.sb_read(kPmu, 0x10E) & 3u, 2u);
}

}  // namespace
}  // namespace fl::sim::test
