// Controller bring-up: the refusals that leave the hardware untouched, the
// translation table, and the state a successful bring-up leaves the engine in.
#include <gtest/gtest.h>

#include "driver/pipeline/PipelineRig.h"
#include "entry/Bringup.h"
#include "phy/PhyGroupPower.h"
#include "pipeline/CoreClock.h"
#include "platform/Platform.h"
#include "sim/platform/VirtualPlatform.h"
#include "sim/table/VideoTableBuilder.h"

namespace fl::test {
namespace {

constexpr uint32_t kPanelPower[2] = {0x1E1204, 0x1E1304};
constexpr uint32_t kPhyControl = 0x1E0100;
constexpr uint32_t kPhyStatus = 0x1E0104;

// Graphics control with a reserved-memory size code in bits 7..3.
constexpr uint16_t SizeCode(uint16_t code) { return uint16_t(code << 3); }

// The rig sets the register base as bring-up would; these tests start from
// the module's load state instead.
struct BringupRig : PipelineRig {
  explicit BringupRig(const sim::PlatformConfig &config) : PipelineRig(config) {
    mMmioBase = 0;
    mRevisionId = 0;
  }
};

TEST(Bringup, RefusalsLeaveTheControllerUntouched) {
  struct Case {
    const char *name;
    void (*change)(sim::PlatformConfig &);
    EFI_STATUS status;
  } cases[] = {
      {"memory decoding off", [](sim::PlatformConfig &c) { c.command = 0x0005; }, EFI_NOT_READY},
      {"BAR0 zero", [](sim::PlatformConfig &c) { c.bar0 = 0; }, EFI_NOT_READY},
      {"BAR0 flag bits only", [](sim::PlatformConfig &c) { c.bar0 = 0x0000000C; }, EFI_NOT_READY},
      {"BAR0 all ones", [](sim::PlatformConfig &c) { c.bar0 = 0xFFFFFFFF; }, EFI_NOT_READY},
      {"size code 30", [](sim::PlatformConfig &c) { c.graphics_control = SizeCode(30); }, EFI_INVALID_PARAMETER},
      {"size code 31", [](sim::PlatformConfig &c) { c.graphics_control = SizeCode(31); }, EFI_INVALID_PARAMETER},
      // 512 MiB from 0xF0000000 would run past 4 GiB.
      {"reserved memory past 4 GiB",
       [](sim::PlatformConfig &c) {
         c.graphics_control = SizeCode(16);
         c.reserved_memory_base = 0xF0000000;
         c.reserved_memory_mib = 1;
       },
       EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BringupRig rig(ConfigWith(c.change));
    EXPECT_EQ(InitializeController(), c.status);
    for (const TraceAccess &a : rig.Accesses()) {
      EXPECT_TRUE(a.bus == "pci" || a.bus == "io") << a.bus << " " << std::hex << a.address;
      if (a.bus == "io") {
        EXPECT_TRUE(a.address >= 0xCF8 && a.address <= 0xCFF) << std::hex << a.address;
      }
    }
    EXPECT_EQ(rig.machine().display().translation_entry(0), 0u);
  }
}

TEST(Bringup, TranslationTableMapsTheReservedMemory) {
  struct Case {
    uint16_t code;
    uint32_t entries;
  } cases[] = {
      {17, 2048},  // 8 MiB
      {0, 0},
      {1, 8192},   // 32 MiB
      {29, 15360}, // 60 MiB
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    sim::PlatformConfig config;
    config.graphics_control = SizeCode(c.code) | 0x0002;  // other bits of the register do not count
    config.reserved_memory_base = 0x7C0ABCDE;               // bits 19..0 are not part of the base
    BringupRig rig(config);
    EXPECT_EQ(InitializeController(), EFI_SUCCESS);
    sim::DisplayController &display = rig.machine().display();
    if (c.entries > 0) {
      EXPECT_EQ(display.translation_entry(0), 0x7C000001u);
      EXPECT_EQ(display.translation_entry(1), 0x7C001001u);
      EXPECT_EQ(display.translation_entry(c.entries - 1), 0x7C000001u + (c.entries - 1) * 4096u);
    }
    EXPECT_EQ(display.translation_entry(c.entries), 0u);
  }
  // Size code 17 with base 0x7C000000: 2048 entries, the last one 0x7C7FF001.
  sim::PlatformConfig config;
  config.graphics_control = SizeCode(17);
  BringupRig rig(config);
  ASSERT_EQ(InitializeController(), EFI_SUCCESS);
  EXPECT_EQ(rig.machine().display().translation_entry(2047), 0x7C7FF001u);
  EXPECT_EQ(rig.machine().display().translation_entry(2048), 0u);
}

TEST(Bringup, RecordsTheWindowsAndTheRevision) {
  sim::PlatformConfig config;
  config.bar0 = 0xD000000C;  // flag bits below bit 4 are not part of the address
  config.bar2 = 0xC0000008;
  config.revision_id = 0x12;
  BringupRig rig(config);
  ASSERT_EQ(InitializeController(), EFI_SUCCESS);
  EXPECT_EQ(mMmioBase, 0xD0000000u);
  EXPECT_EQ(mApertureBase, 0xC0000000u);
  EXPECT_EQ(mRevisionId, 0x12u);
}

TEST(Bringup, PanelPowerRegistersGetTheUnlockKey) {
  for (uint32_t before : {0x00000067u, 0x1234FFFFu, 0u}) {
    SCOPED_TRACE(before);
    BringupRig rig(sim::PlatformConfig{});
    for (uint32_t reg : kPanelPower) rig.Write(reg, before);
    rig.ClearTrace();
    ASSERT_EQ(InitializeController(), EFI_SUCCESS);
    for (uint32_t reg : kPanelPower) {
      auto writes = rig.Writes(reg);
      ASSERT_EQ(writes.size(), 1u) << std::hex << reg;
      EXPECT_EQ(writes[0] >> 16, 0xABCDu);
      EXPECT_EQ(writes[0] & 0xFFFF, rig.Read(reg) & 0xFFFF);
    }
  }
  // The first sequencer's register, then the second's.
  BringupRig rig(sim::PlatformConfig{});
  ASSERT_EQ(InitializeController(), EFI_SUCCESS);
  long first = -1, second = -1, i = 0;
  for (const TraceAccess &a : rig.Accesses()) {
    if (a.bus == "mmio" && a.op == 'w' && a.address == rig.bar0() + kPanelPower[0]) first = i;
    if (a.bus == "mmio" && a.op == 'w' && a.address == rig.bar0() + kPanelPower[1]) second = i;
    i++;
  }
  EXPECT_LT(first, second);
}

TEST(Bringup, PhyControlKeepsAndSetsItsFields) {
  struct Case {
    uint32_t before, written;
  } cases[] = {{0xFFFFFFFF, 0xFFFFF927}, {0x00000000, 0x38000124}, {0x000006D8, 0x38000124}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.before);
    BringupRig rig(sim::PlatformConfig{});
    rig.Write(kPhyControl, c.before);
    rig.ClearTrace();
    ASSERT_EQ(InitializeController(), EFI_SUCCESS);
    EXPECT_EQ(rig.Writes(kPhyControl), std::vector<uint32_t>{c.written});
  }
}

TEST(Bringup, LeavesTheEngineInItsKnownState) {
  sim::PlatformConfig config;
  config.graphics_control = SizeCode(17);
  config.clock_fuse = (4u << 2) | 1u;  // table index 4, PLL 1600000
  BringupRig rig(config);
  mPhyGroupUseCount[0] = 5;
  mPhyGroupUseCount[1] = 7;
  ASSERT_EQ(InitializeController(), EFI_SUCCESS);

  // VGA off: sequencer screen-off bit and the VGA control disable bit.
  EXPECT_NE(rig.Read(0x1F1400) & 0x80000000u, 0u);
  rig.machine().bus().io_out(0x3C4, 1, 1);
  EXPECT_NE(rig.machine().bus().io_in(0x3C5, 1) & 0x20u, 0u);
  // Core clock at the lowest entry of the fuse table (266666: divider 11),
  // with the frequency register following it.
  EXPECT_EQ(GetCoreClock(), 266666u);
  EXPECT_EQ(rig.Read(0x186510) & 0x3FF, 266u);
  // Both PHY groups powered down, nobody using them.
  EXPECT_EQ(rig.Read(kPhyStatus) & 0xC0000000u, 0u);
  EXPECT_EQ(mPhyGroupUseCount[0], 0u);
  EXPECT_EQ(mPhyGroupUseCount[1], 0u);
  // The translation table maps the reserved memory.
  EXPECT_EQ(rig.machine().display().translation_entry(0), 0x7C000001u);
  EXPECT_EQ(rig.machine().display().translation_entry(2047), 0x7C7FF001u);
  // Set-up writes of the other units.
  EXPECT_NE(rig.Read(0x186014) & 0x20000000u, 0u);
  EXPECT_NE(rig.Read(0x186018) & 0x20000000u, 0u);
  EXPECT_EQ(rig.Writes(0x1F0424), std::vector<uint32_t>{0x12341122});
  auto a9 = rig.SidebandWrites(0xA9, 0x114);
  ASSERT_EQ(a9.size(), 1u);
  EXPECT_EQ(a9[0] & 0x3, 0x3u);
  auto pmu139 = rig.SidebandWrites(kPortPmu, 0x139);
  ASSERT_EQ(pmu139.size(), 1u);
  EXPECT_EQ(pmu139[0] & 0x101, 0x101u);
  // The models' view of the same.
  sim::PlatformModels &models = rig.models();
  EXPECT_FALSE(models.vga_state().enabled);
  EXPECT_TRUE(models.vga_state().screen_off);
  EXPECT_EQ(models.vga_state().misc_output, 0x67);
  EXPECT_TRUE(models.panel_power_unlocked(0));
  EXPECT_TRUE(models.panel_power_unlocked(1));
  EXPECT_EQ(models.core_clock_state().core_khz, 266666u);
  EXPECT_EQ(models.core_clock_state().divider_in_force, 11u);
  EXPECT_FALSE(models.phy_group_powered(0));
  EXPECT_FALSE(models.phy_group_powered(1));
  bool misc_output = false;
  for (const TraceAccess &a : rig.Accesses()) {
    if (a.bus == "io" && a.op == 'w' && a.address == 0x3C2) misc_output = a.value == 0x67;
  }
  EXPECT_TRUE(misc_output);
}

TEST(Bringup, FuseIndexWithoutATableLeavesTheCoreClock) {
  sim::PlatformConfig config;
  config.clock_fuse = (2u << 2) | 1u;  // table index 2: no allowed frequencies
  BringupRig rig(config);
  uint32_t before = rig.Read(0x186508);
  EXPECT_EQ(InitializeController(), EFI_SUCCESS);
  EXPECT_TRUE(rig.SidebandWrites(kPortPmu, 0x36).empty());
  EXPECT_TRUE(rig.Writes(0x18650C).empty());
  EXPECT_TRUE(rig.Writes(0x186510).empty());
  EXPECT_EQ(rig.Read(0x186508), before);
}

TEST(Bringup, StuckPowerGateTimesOutButFinishesTheRest) {
  sim::PlatformConfig config;
  config.faults.power_gate_stuck = true;
  BringupRig rig(config);
  mPhyGroupUseCount[0] = 1;
  mPhyGroupUseCount[1] = 1;
  EXPECT_EQ(InitializeController(), EFI_TIMEOUT);
  // Both groups were asked (50 polls of 100 us each), the counts are 0 and
  // the last step ran.
  std::vector<uint32_t> gate = rig.SidebandWrites(kPortPmu, 0x60);
  ASSERT_EQ(gate.size(), 2u);
  EXPECT_EQ(gate[0] & 0x00000C00u, 0x00000C00u);
  EXPECT_EQ(gate[1] & 0x03000000u, 0x03000000u);
  EXPECT_EQ(mPhyGroupUseCount[0], 0u);
  EXPECT_EQ(mPhyGroupUseCount[1], 0u);
  EXPECT_EQ(rig.SidebandWrites(kPortPmu, 0x139).size(), 1u);
  // The power unit took both requests: with the gates free again, both
  // groups are down, as the counts of 0 say.
  rig.models().faults().power_gate_stuck = false;
  EXPECT_FALSE(rig.models().phy_group_powered(0));
  EXPECT_FALSE(rig.models().phy_group_powered(1));
}

TEST(Bringup, DisplayInitReturnsTheBringupError) {
  // Through the service as a platform module calls it: the table is
  // accepted, then bring-up refuses.
  sim::PlatformConfig config;
  config.command = 0x0005;
  sim::VirtualPlatform machine(config);
  sim::BootResult result = sim::RunBoot(machine, sim::VideoTableBuilder().build());
  EXPECT_EQ(result.init_status, EFI_NOT_READY);

  sim::PlatformConfig bad_size;
  bad_size.graphics_control = SizeCode(30);
  sim::VirtualPlatform machine2(bad_size);
  EXPECT_EQ(sim::RunBoot(machine2, sim::VideoTableBuilder().build()).init_status, EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace fl::test
