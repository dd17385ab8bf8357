// PHY group power with use counts, and the lane power-down overrides in the
// display PHY control register.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "driver/pipeline/PipelineRig.h"
#include "phy/PhyGroupPower.h"
#include "phy/PhyLanes.h"
#include "pipeline/PipelineSelection.h"

namespace fl::test {
namespace {

constexpr uint32_t kPhyControl = 0x1E0100;
constexpr uint32_t kPhyStatus = 0x1E0104;
constexpr uint32_t kGroupPowered[2] = {0x80000000u, 0x40000000u};
constexpr uint32_t kGate[2] = {0x00000C00u, 0x03000000u};

// Power-gate requests written to the power management unit's register 0x60,
// reduced to the group's two bits: true = power down.
std::vector<bool> GateRequests(const PipelineRig &rig, int group) {
  std::vector<bool> out;
  for (uint32_t value : rig.SidebandWrites(kPortPmu, 0x60)) out.push_back((value & kGate[group]) == kGate[group]);
  return out;
}

class PhyPower : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start from both groups powered down with no users, as bring-up leaves them.
    ASSERT_EQ(SetPhyGroupPower(0, PHY_GATE_POWER_DOWN), EFI_SUCCESS);
    ASSERT_EQ(SetPhyGroupPower(1, PHY_GATE_POWER_DOWN), EFI_SUCCESS);
    rig_.ClearTrace();
  }
  PipelineRig rig_;
};

TEST_F(PhyPower, GroupZeroIsPoweredFromTheFirstAcquireToTheLastRelease) {
  EXPECT_EQ(UpdatePhyGroupUse(2, PHY_GROUP_ACQUIRE), EFI_SUCCESS);
  EXPECT_EQ(UpdatePhyGroupUse(2, PHY_GROUP_ACQUIRE), EFI_SUCCESS);
  EXPECT_EQ(UpdatePhyGroupUse(1, PHY_GROUP_ACQUIRE), EFI_SUCCESS);
  EXPECT_EQ(mPhyGroupUseCount[0], 3u);
  EXPECT_EQ(GateRequests(rig_, 0), std::vector<bool>{false});  // powered up once
  EXPECT_NE(rig_.Read(kPhyStatus) & kGroupPowered[0], 0u);
  EXPECT_EQ(rig_.Read(kPhyStatus) & kGroupPowered[1], 0u);

  EXPECT_EQ(UpdatePhyGroupUse(1, PHY_GROUP_RELEASE), EFI_SUCCESS);
  EXPECT_EQ(UpdatePhyGroupUse(2, PHY_GROUP_RELEASE), EFI_SUCCESS);
  EXPECT_EQ(GateRequests(rig_, 0), std::vector<bool>{false});
  EXPECT_NE(rig_.Read(kPhyStatus) & kGroupPowered[0], 0u);
  EXPECT_EQ(UpdatePhyGroupUse(2, PHY_GROUP_RELEASE), EFI_SUCCESS);
  EXPECT_EQ(GateRequests(rig_, 0), (std::vector<bool>{false, true}));
  EXPECT_EQ(rig_.Read(kPhyStatus) & kGroupPowered[0], 0u);
  EXPECT_EQ(mPhyGroupUseCount[0], 0u);
}

TEST_F(PhyPower, PortThreeUsesGroupOne) {
  EXPECT_EQ(UpdatePhyGroupUse(3, PHY_GROUP_ACQUIRE), EFI_SUCCESS);
  EXPECT_EQ(mPhyGroupUseCount[1], 1u);
  EXPECT_EQ(mPhyGroupUseCount[0], 0u);
  EXPECT_NE(rig_.Read(kPhyStatus) & kGroupPowered[1], 0u);
  EXPECT_EQ(rig_.Read(kPhyStatus) & kGroupPowered[0], 0u);
  EXPECT_EQ(UpdatePhyGroupUse(3, PHY_GROUP_RELEASE), EFI_SUCCESS);
  EXPECT_EQ(rig_.Read(kPhyStatus) & kGroupPowered[1], 0u);
}

TEST_F(PhyPower, PortsWithoutAPhyGroupAreIgnored) {
  for (uint8_t port : {0, 4, 255}) {
    EXPECT_EQ(UpdatePhyGroupUse(port, PHY_GROUP_ACQUIRE), EFI_SUCCESS);
    EXPECT_EQ(UpdatePhyGroupUse(port, PHY_GROUP_RELEASE), EFI_SUCCESS);
  }
  EXPECT_EQ(rig_.Bar0Accesses(), 0u);
  EXPECT_EQ(mPhyGroupUseCount[0], 0u);
  EXPECT_EQ(mPhyGroupUseCount[1], 0u);
}

TEST_F(PhyPower, ReleaseWithoutUsersDoesNotWrapTheCount) {
  // An enable that failed before its acquire still runs its disable.
  for (uint8_t port : {1, 3}) {
    SCOPED_TRACE(int(port));
    int group = port == 3 ? 1 : 0;
    rig_.ClearTrace();
    EXPECT_EQ(UpdatePhyGroupUse(port, PHY_GROUP_RELEASE), EFI_SUCCESS);
    EXPECT_EQ(mPhyGroupUseCount[group], 0u);
    EXPECT_TRUE(rig_.Messages().empty());
    // The next acquire still powers the group up (a wrapped count would not).
    EXPECT_EQ(UpdatePhyGroupUse(port, PHY_GROUP_ACQUIRE), EFI_SUCCESS);
    EXPECT_EQ(mPhyGroupUseCount[group], 1u);
    EXPECT_EQ(GateRequests(rig_, group), std::vector<bool>{false});
    EXPECT_NE(rig_.Read(kPhyStatus) & kGroupPowered[group], 0u);
  }
}

TEST(PhyPowerFaults, StuckPowerGateTimesOut) {
  sim::PlatformConfig config;
  config.faults.power_gate_stuck = true;
  PipelineRig rig(config);
  uint64_t before = rig.stalled_us();
  EXPECT_EQ(SetPhyGroupPower(0, PHY_GATE_POWER_UP), EFI_TIMEOUT);
  // 50 polls of the status register 0x61, 100 us apart.
  size_t polls = 0;
  for (const MailboxMessage &m : rig.Messages(kOpRegRead, kPortPmu)) polls += m.address == 0x61;
  EXPECT_EQ(polls, 50u);
  EXPECT_GE(rig.stalled_us() - before, 50u * 100u);
  EXPECT_FALSE(rig.models().phy_group_powered(0));

  // Group 0: the count stays, so the next acquire tries again.
  EXPECT_EQ(UpdatePhyGroupUse(1, PHY_GROUP_ACQUIRE), EFI_TIMEOUT);
  EXPECT_EQ(mPhyGroupUseCount[0], 0u);
  rig.ClearTrace();
  EXPECT_EQ(UpdatePhyGroupUse(1, PHY_GROUP_ACQUIRE), EFI_TIMEOUT);
  EXPECT_EQ(rig.SidebandWrites(kPortPmu, 0x60).size(), 1u);
  // Group 1 counts whatever the power change gave.
  EXPECT_EQ(UpdatePhyGroupUse(3, PHY_GROUP_ACQUIRE), EFI_TIMEOUT);
  EXPECT_EQ(mPhyGroupUseCount[1], 1u);
}

TEST(PhyPowerFaults, BadGroupOrGateIsRefusedWithoutAccess) {
  PipelineRig rig;
  EXPECT_EQ(SetPhyGroupPower(0, 2), EFI_DEVICE_ERROR);
  EXPECT_EQ(SetPhyGroupPower(1, 0xFFFFFFFF), EFI_DEVICE_ERROR);
  EXPECT_EQ(SetPhyGroupPower(2, PHY_GATE_POWER_DOWN), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.Bar0Accesses(), 0u);
}

TEST(PhyPowerRequest, GateRequestCarriesOnlyTheGroupsBits) {
  PipelineRig rig;
  for (int group : {0, 1}) {
    for (uint32_t gate : {PHY_GATE_POWER_DOWN, PHY_GATE_POWER_UP}) {
      SCOPED_TRACE(testing::Message() << "group " << group << " gate " << gate);
      rig.ClearTrace();
      EXPECT_EQ(SetPhyGroupPower(group, gate), EFI_SUCCESS);
      auto reads = rig.Messages(kOpRegRead, kPortPmu);
      auto writes = rig.Messages(kOpRegWrite, kPortPmu);
      ASSERT_GE(reads.size(), 2u);  // the read of 0x60, then the status polls of 0x61
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ(reads[0].address, 0x60u);
      EXPECT_EQ(writes[0].address, 0x60u);
      uint32_t old = *reads[0].data_read;
      uint32_t expected = (old & ~kGate[group]) | (gate == PHY_GATE_POWER_DOWN ? kGate[group] : 0u);
      EXPECT_EQ(writes[0].data_written, expected);
      EXPECT_EQ(reads.back().address, 0x61u);
      EXPECT_EQ(*reads.back().data_read & kGate[group], gate == PHY_GATE_POWER_DOWN ? kGate[group] : 0u);
    }
  }
}

// ---------------------------------------------------------------------------
// Lane override bits of register 0x1E0100: port 1 bits 14..11, port 2 18..15,
// port 3 22..19 (set = lane held powered down).
struct LaneCase {
  const char *name;
  void (*operation)(UINT8, UINT32);
  uint8_t port;
  uint32_t lanes;
  uint32_t before;
  std::vector<uint32_t> writes;  // values written to 0x1E0100, in order
  // Lanes 0..N-1 of the port powered afterwards as the PHY sees them (its
  // group powered, the group's lane power field 10b, no override), the
  // others not; unchecked for power-downs, whose field stays as it was.
  std::optional<unsigned> powered = std::nullopt;
};

TEST(LanePower, OverrideBits) {
  const LaneCase cases[] = {
      // Lanes 0..1 of port 1 (bits 12..11) released, bits 24..23 = 10b.
      {"up port 1 x2", PowerUpLanes, 1, 2, 0x007FF800, {0x017FE000}, 2},
      // Lanes 0..3 of port 3 (bits 22..19) released, bits 26..25 = 10b.
      {"up port 3 x4", PowerUpLanes, 3, 4, 0x007FF800, {0x0407F800}, 4},
      {"up port 2 x1", PowerUpLanes, 2, 1, 0x01FFFFFF, {0x017F7FFF}, 1},
      // More than four lanes is all four.
      {"up port 1 x5", PowerUpLanes, 1, 5, 0x00007800, {0x01000000}, 4},
      {"down port 2 x4", PowerDownLanes, 2, 4, 0, {0x00078000}},
      {"down port 1 x1", PowerDownLanes, 1, 1, 0, {0x00000800}},
      {"down port 3 x2", PowerDownLanes, 3, 2, 0x1, {0x00180001}},
  };
  for (const LaneCase &c : cases) {
    SCOPED_TRACE(c.name);
    PipelineRig rig;
    rig.Write(kPhyControl, c.before);
    rig.ClearTrace();
    uint64_t before = rig.stalled_us();
    c.operation(c.port, c.lanes);
    EXPECT_EQ(rig.Writes(kPhyControl), c.writes);
    if (c.operation == PowerUpLanes) {
      EXPECT_EQ(rig.stalled_us() - before, 3u);
    }
    if (c.powered) {
      const sim::PlatformModels::Lanes lanes = rig.models().lanes(c.port);
      for (unsigned lane = 0; lane < 4; ++lane) EXPECT_EQ(lanes.powered[lane], lane < *c.powered) << "lane " << lane;
    }
  }
}

TEST(LanePower, PowerUpReadsTheStatusAroundTheControl) {
  PipelineRig rig;
  PowerUpLanes(1, 4);
  std::vector<uint64_t> order;
  for (const TraceAccess &a : rig.Accesses()) {
    if (a.bus == "mmio") order.push_back(a.address - rig.bar0());
  }
  EXPECT_EQ(order, (std::vector<uint64_t>{kPhyStatus, kPhyControl, kPhyStatus, kPhyControl}));
}

// The lanes a port leaves unused are held down. The lanes common to the
// group (0x8172 bit 6 of the group's PHY) are powered down only when the
// port is the group's only user: port 1 alone, lanes 2..3 of port 1 (bits
// 14..13), then all of port 2 (bits 18..15); port 2 while port 1 also holds
// group 0, no PHY message, only port 2's lanes 1..3 (bits 18..16), the
// other port left alone; port 3, lanes 1..3 (bits 22..20).
TEST(LanePower, UnusedLanes) {
  struct Case {
    const char *what;
    uint8_t port;
    uint32_t lanes;
    std::vector<uint8_t> holders;            // ports holding their PHY group
    std::optional<uint8_t> common_lanes_off;  // PHY port of the 0x8172 write; none: no PHY message
    std::vector<uint32_t> writes;             // values written to 0x1E0100
  };
  const Case cases[] = {
      {"port 1, the only user of group 0", 1, 2, {1}, kPortPhy0, {0x00006000, 0x0007E000}},
      {"port 2, port 1 also in group 0", 2, 1, {1, 2}, std::nullopt, {0x00070000}},
      {"port 3", 3, 1, {3}, kPortPhy1, {0x00700000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PipelineRig rig;
    for (uint8_t holder : c.holders) ASSERT_EQ(UpdatePhyGroupUse(holder, PHY_GROUP_ACQUIRE), EFI_SUCCESS);
    mPipeline.PhyAccessPort = mPipeline.PhyLanePort = c.port;
    rig.Write(kPhyControl, 0);
    rig.ClearTrace();
    PowerDownUnusedLanes(c.port, c.lanes);
    if (c.common_lanes_off) {
      EXPECT_EQ(rig.LastPhyByte(*c.common_lanes_off, 0x8172).value_or(0) & 0x40, 0x40);
      const uint8_t other = *c.common_lanes_off == kPortPhy0 ? kPortPhy1 : kPortPhy0;
      EXPECT_TRUE(rig.Messages(kOpPhyWrite, other).empty()) << "the other group's PHY left alone";
    } else {
      EXPECT_TRUE(rig.Messages().empty());
    }
    EXPECT_EQ(rig.Writes(kPhyControl), c.writes);
  }
}

// The lane-ready wait reads the register that holds the port's field: ports
// 1 and 2 the port PLL control register of clock channel 0, port 3 its own;
// a port without PHY lanes reads nothing. The lanes of a port that is off
// never read ready: the wait ends after its 20 reads.
TEST(LaneReadyWait, ReadsThePortsOwnRegisterAndIsBounded) {
  struct Case {
    UINT8 port;
    uint32_t reg;  // 0: none
  } cases[] = {{1, 0x186014}, {2, 0x186014}, {3, 0x186240}, {0, 0}, {4, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.port));
    PipelineRig rig;
    rig.ClearTrace();
    const uint64_t stalled = rig.stalled_us();
    EFI_STATUS status = WaitLanesReady(c.port, PHY_LANE_READY_FOUR_LANES);
    if (c.reg == 0) {
      EXPECT_EQ(status, EFI_UNSUPPORTED);
      EXPECT_TRUE(rig.Accesses().empty());
      continue;
    }
    // No port is on: its lanes never read ready.
    EXPECT_EQ(status, EFI_TIMEOUT);
    EXPECT_EQ(rig.Reads(c.reg), 20u);
    EXPECT_EQ(rig.Accesses().size(), 20u) << "nothing but the port's register";
    EXPECT_EQ(rig.stalled_us() - stalled, 1000u) << "a 50 us stall before each read";
  }
}

}  // namespace
}  // namespace fl::test
