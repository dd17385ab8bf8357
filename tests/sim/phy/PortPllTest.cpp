// Port PLLs: lock conditions and latency, the clock the programmed PHY
// registers give, and the lane-ready status of the three ports.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim/platform/VirtualPlatform.h"
#include "sim/phy/PortPll.h"
#include "tests/sim/display/PllSetup.h"

namespace fl::sim::test {
namespace {

constexpr uint32_t kPhyControl = 0x1E0100;
// Port 3 has its lane status in the low four bits here. Ports 1 and 2 have theirs in the low byte
// of channel 0's PLL control register. In both places a set bit means the lane is not ready.
constexpr uint32_t kPort3Lanes = 0x186240;
constexpr uint32_t kGroup0LanesOn = 1u << 24;  // bits 24..23 = 10b
constexpr uint32_t kGroup1LanesOn = 1u << 26;  // bits 26..25 = 10b

// One PLL set-up and its outcome. The expected VCO also holds for cases that do not lock, since
// the model reports what the dividers give even when that is out of range.
struct LockCase {
  const char *name;
  unsigned channel;
  PllProgram program;
  bool power_down_group;
  bool fault;
  bool locks;
  double vco_khz;  // what the dividers give
};

class PllLock : public ::testing::TestWithParam<LockCase> {};

TEST_P(PllLock, LocksOnlyInRangeOnAPoweredGroup) {
  const LockCase &c = GetParam();
  PlatformConfig config;
  config.faults.pll_never_locks = c.fault;
  ModelBus bus(config);
  WritePllDividers(bus, c.channel, c.program);
  // The power goes after the dividers are written and before the PLL is enabled, so the enable
  // lands on a dead group.
  if (c.power_down_group) bus.set_group_power(TestGroupOf(c.channel), false);
  EnablePll(bus, c.channel);
  const uint64_t enabled = bus.now_ns();
  // One microsecond short of the latency no case may show a lock. At the full latency the good
  // ones must.
  bus.stall_until_ns(enabled + PortPll::kLockLatencyNs - 1000);
  EXPECT_EQ(bus.read(kPllControl[c.channel]) & kPllLock, 0u) << "lock before the latency";
  bus.stall_until_ns(enabled + PortPll::kLockLatencyNs);
  EXPECT_EQ((bus.read(kPllControl[c.channel]) & kPllLock) != 0, c.locks);
  const PortPll::State s = bus.models().pll(c.channel);
  EXPECT_EQ(s.locked, c.locks);
  // Enabled follows the control register alone and stays true for a PLL that cannot lock.
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.group, TestGroupOf(c.channel));
  // A group without power loses its dividers, so there is no programmed VCO to compare.
  if (!c.power_down_group) {
    EXPECT_NEAR(s.vco_khz, c.vco_khz, 0.1);
  }
}

// M2 = 27 with N = 1 gives 100 x 2 x 27 = 5400 MHz, and N = 2 halves that to 2700 MHz, out of
// range. N = 0 has to report a VCO of 0 and no lock. The case names become test names, so they
// must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    PortPllModel, PllLock,
    ::testing::Values(
        // VCO = 100 MHz x 2 x M2 / N.
        LockCase{"Vco5400000", 0, k270000, false, false, true, 5400000},
        LockCase{"TopOfRangeWithFraction", 1, k162000, false, false, true, 6480000.02},
        LockCase{"Group1Channel2", 2, k148500, false, false, true, 5940000.01},
        LockCase{"VcoBelowRange", 0, {23, 0, 1, 4, 1}, false, false, false, 4600000},
        LockCase{"VcoAboveRange", 0, {33, 0, 1, 4, 1}, false, false, false, 6600000},
        LockCase{"HalfTheVcoWithN2", 0, {27, 0, 2, 4, 1}, false, false, false, 2700000},
        LockCase{"NOfZero", 0, {27, 0, 0, 4, 1}, false, false, false, 0},
        LockCase{"UnpoweredGroup", 0, k270000, true, false, false, 0},
        LockCase{"FaultSwitch", 0, k270000, false, true, false, 5400000}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PortPllModel, PortClockFollowsTheProgrammedDividersAndTheClockGate) {
  struct Case { PllProgram program; double port_clock_khz; };
  // port clock = VCO / (P1 x P2) / 5
  const Case cases[] = {{k270000, 270000}, {k162000, 162000}, {k148500, 148500}, {k74250, 74250}};
  // Each case gets a new bus, because the gate cleared at the end of one would otherwise silence
  // the clock of the next. For the first, 5400000 / 4 / 5 = 270000 kHz.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.port_clock_khz);
    ModelBus bus;
    LockPll(bus, 0, c.program);
    EXPECT_NEAR(bus.models().pll(0).port_clock_khz, c.port_clock_khz, 0.01);
    // Gating bit 5 cleared: the PLL stays locked, but no clock leaves it.
    bus.phy_write_byte(kPhy0, 0x8139, 0x40);
    EXPECT_TRUE(bus.models().pll(0).locked);
    EXPECT_EQ(bus.models().pll(0).port_clock_khz, 0.0);
  }
}

TEST(PortPllModel, NewDividersWhileEnabledRestartTheLock) {
  ModelBus bus;
  LockPll(bus, 1, k270000);
  ASSERT_TRUE(bus.models().pll(1).locked);
  bus.phy_write_byte(kPhy0, kSetB.m2, 30);  // VCO 6000000
  // PHY writes go through the mailbox, so the new latency counts from the moment the request
  // completed.
  const uint64_t changed = bus.models().mailbox().last().done_ns;
  EXPECT_FALSE(bus.models().pll(1).locked);
  bus.stall_until_ns(changed + PortPll::kLockLatencyNs);
  EXPECT_TRUE(bus.models().pll(1).locked);
  EXPECT_NEAR(bus.models().pll(1).vco_khz, 6000000, 0.1);
  // Writing the post dividers does not disturb the VCO.
  bus.phy_write_byte(kPhy0, kSetB.post, (4 << 5) | 2);
  // The post dividers come after the VCO, so changing them alters the port clock without a new
  // lock.
  EXPECT_TRUE(bus.models().pll(1).locked);
}

TEST(PortPllModel, DisableDropsTheLockAtOnceAndPowerLossToo) {
  ModelBus bus;
  LockPll(bus, 0, k270000);
  ASSERT_NE(bus.read(kPllControl[0]) & kPllLock, 0u);
  bus.write(kPllControl[0], 0);
  // Read with no stall in between: the lock bit must fall with the disable itself.
  EXPECT_EQ(bus.read(kPllControl[0]) & kPllLock, 0u);

  LockPll(bus, 0, k270000);
  ASSERT_TRUE(bus.models().pll(0).locked);
  bus.set_group_power(0, false);
  EXPECT_FALSE(bus.models().pll(0).locked);
  // Back up, the dividers were lost with the power: no lock until they are
  // written again.
  bus.set_group_power(0, true);
  // Waiting alone does not bring the lock back. The 200 us further down are enough once the
  // dividers are written again, with no second enable, so the enable bit outlives the power loss.
  bus.stall_us(1000);
  EXPECT_FALSE(bus.models().pll(0).locked);
  WritePllDividers(bus, 0, k270000);
  bus.stall_us(200);
  EXPECT_TRUE(bus.models().pll(0).locked);
}

TEST(PortPllModel, ControlBitsAreKeptButLockAndLaneStatusAreReadOnly) {
  ModelBus bus;
  bus.write(kPllControl[0], 0x30002000 | 0xFF | kPllLock);
  // Bits 29..28 and 13 kept; lock not set by a write; lane status reads
  // 0xFF (no lane ready) whatever is written.
  EXPECT_EQ(bus.read(kPllControl[0]), 0x300020FFu);
  // The first write put ones in the lane status bits and this one puts zeros. Both read back as
  // 0xFF, so neither value gets in.
  bus.write(kPllControl[0], 0x30002000);
  EXPECT_EQ(bus.read(kPllControl[0]), 0x300020FFu);
  bus.write(kPllControl[1], 0x20000055);  // no lane status in channel 1's register
  EXPECT_EQ(bus.read(kPllControl[1]), 0x20000055u);
  EXPECT_EQ(bus.read(kPort3Lanes), 0x0Fu);
}

// The override bits in phy_control run from lane 0 upwards: 0x3 << 13 sets bits 13 and 14, which
// are lanes 2 and 3 of port 1, so 0xC is expected. Port 3 makes no use of route.
struct LaneCase {
  const char *name;
  unsigned port;
  uint32_t phy_control;  // 0x1E0100
  uint8_t route;         // PHY group 0 routing byte of ports 1 / 2
  bool pll;              // channel locked
  uint32_t ready_bits;   // expected status of the port's four lanes (1 = not ready)
};

class LaneReady : public ::testing::TestWithParam<LaneCase> {};

TEST_P(LaneReady, ClearsOnlyForPoweredLanesOnALockedPll) {
  const LaneCase &c = GetParam();
  ModelBus bus;
  // Port 3 runs from channel 2. For the others bit 5 of the routing byte picks the channel, so
  // 0x10 means channel 0 and 0x30 channel 1.
  const unsigned channel = c.port == 3 ? 2 : (c.route & 0x20 ? 1 : 0);
  if (c.port != 3) bus.phy_write_byte(kPhy0, c.port == 1 ? 0x8222 : 0x8422, c.route);
  if (c.pll) LockPll(bus, channel, k270000);
  bus.write(kPhyControl, c.phy_control);
  uint32_t bits;
  if (c.port == 3) {
    bits = bus.read(kPort3Lanes) & 0xF;
  } else {
    // Both ports report through channel 0's register, port 2 in bits 7-4, even when channel 1
    // clocks it.
    bits = (bus.read(kPllControl[0]) >> (c.port == 1 ? 0 : 4)) & 0xF;
  }
  EXPECT_EQ(bits, c.ready_bits);
  const PlatformModels::Lanes lanes = bus.models().lanes(c.port);
  // The model's ready flags are the inverse of the status bits: 0xC means lanes 0 and 1 are ready.
  for (unsigned lane = 0; lane < 4; ++lane) EXPECT_EQ(lanes.ready[lane], !(c.ready_bits >> lane & 1));
  // With no lane ready there may be no clock at all, as when the PLL is not locked, so the clock
  // is compared only if some lane is up.
  if (c.ready_bits != 0xF) {
    EXPECT_NEAR(lanes.port_clock_khz, 270000, 0.01);
  }
}

// Override bits: port 1 14..11, port 2 18..15, port 3 22..19 (set = held down).
INSTANTIATE_TEST_SUITE_P(
    PortPllModel, LaneReady,
    ::testing::Values(
        LaneCase{"Port1AllLanes", 1, kGroup0LanesOn, 0x10, true, 0x0},
        LaneCase{"Port1TwoLanesHeldDown", 1, kGroup0LanesOn | (0x3u << 13), 0x10, true, 0xC},
        LaneCase{"Port1NoPll", 1, kGroup0LanesOn, 0x10, false, 0xF},
        LaneCase{"Port1LanePowerFieldOff", 1, 0, 0x10, true, 0xF},
        LaneCase{"Port1Field11IsNotOn", 1, 3u << 23, 0x10, true, 0xF},
        LaneCase{"Port1NotRouted", 1, kGroup0LanesOn, 0x00, true, 0xF},
        LaneCase{"Port2OnChannel1", 2, kGroup0LanesOn | (0xFu << 11), 0x30, true, 0x0},
        LaneCase{"Port2OneLane", 2, kGroup0LanesOn | (0xEu << 15), 0x30, true, 0xE},
        LaneCase{"Port3AllLanes", 3, kGroup1LanesOn, 0, true, 0x0},
        LaneCase{"Port3NeedsItsOwnGroupField", 3, kGroup0LanesOn, 0, true, 0xF}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PortPllModel, LanesOfAnUnpoweredGroupAreNotReady) {
  ModelBus bus;
  bus.phy_write_byte(kPhy0, 0x8222, 0x10);
  LockPll(bus, 0, k270000);
  bus.write(kPhyControl, kGroup0LanesOn);
  ASSERT_EQ(bus.read(kPllControl[0]) & 0xF, 0u);
  bus.set_group_power(0, false);
  // Losing group 0 takes down the lanes of ports 1 and 2 together, hence the whole byte.
  EXPECT_EQ(bus.read(kPllControl[0]) & 0xFF, 0xFFu);
  // The lane counts as unpowered although its power field in kPhyControl was not rewritten.
  EXPECT_FALSE(bus.models().lanes(1).powered[0]);
}

}  // namespace
}  // namespace fl::sim::test
