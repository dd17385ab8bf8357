// The PHY groups: byte-addressable register space, dead-unit behaviour while
// unpowered, loss of contents over a power cycle.
#include <gtest/gtest.h>

#include "sim/sideband/PhyGroup.h"
#include "tests/sim/sideband/ModelBus.h"

namespace fl::sim::test {
namespace {

TEST(PhyGroupModel, BytesLandInTheirLaneOfTheDword) {
  ModelBus bus;
  bus.phy_write_dword(kPhy0, 0x8134, 0x11223344);
  bus.phy_write_byte(kPhy0, 0x8135, 0x4A);  // lane 1 only
  EXPECT_EQ(bus.phy_read_dword(kPhy0, 0x8134), 0x11224A44u);
  EXPECT_EQ(bus.phy_read_byte(kPhy0, 0x8136), 0x22u);
  // The low address bits of a message do not matter: the dword is addressed.
  bus.write(kAddress, 0x8137);
  bus.write(kDoorbell, PhyReadWord(kPhy0));
  ASSERT_TRUE(bus.wait_idle());
  EXPECT_EQ(bus.read(kData), 0x11224A44u);
  // The groups are separate spaces.
  EXPECT_EQ(bus.phy_read_dword(kPhy1, 0x8134), 0u);
}

TEST(PhyGroupModel, UnpoweredGroupReadsAllOnesLosesWritesAndRecordsTheAccess) {
  ModelBus bus;
  bus.phy_write_byte(kPhy1, 0x206, 0x80);
  bus.set_group_power(1, false);
  const uint64_t before = bus.now_ns();
  bus.phy_write_byte(kPhy1, 0x206, 0x00);
  EXPECT_EQ(bus.phy_read_dword(kPhy1, 0x204), 0xFFFFFFFFu);
  const auto &dead = bus.models().phy_dead_accesses(1);
  ASSERT_EQ(dead.size(), 2u);
  EXPECT_TRUE(dead[0].write);
  EXPECT_EQ(dead[0].address, 0x204u);
  EXPECT_GE(dead[0].t_ns, before);
  EXPECT_FALSE(dead[1].write);
  EXPECT_EQ(bus.models().log().count("phy1", "write while the group is powered down"), 1u);
  EXPECT_EQ(bus.models().log().count("phy1", "read while the group is powered down"), 1u);
  // Group 0 is unaffected.
  EXPECT_TRUE(bus.models().phy_dead_accesses(0).empty());
  bus.phy_write_byte(kPhy0, 0x206, 0x80);
  EXPECT_EQ(bus.phy_read_byte(kPhy0, 0x206), 0x80u);
}

TEST(PhyGroupModel, ContentsDoNotSurviveAPowerCycle) {
  ModelBus bus;
  bus.phy_write_byte(kPhy0, 0x8172, 0x40);
  EXPECT_EQ(bus.phy_read_byte(kPhy0, 0x8172), 0x40u);
  bus.set_group_power(0, false);
  bus.set_group_power(0, true);
  EXPECT_EQ(bus.phy_read_byte(kPhy0, 0x8172), 0x00u);
  EXPECT_TRUE(bus.models().phy_dead_accesses(0).empty());
}

}  // namespace
}  // namespace fl::sim::test
