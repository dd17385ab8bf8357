// The clock unit: the fuse register and the DSI PLL's lock conditions.
#include <gtest/gtest.h>

#include <string>

#include "sim/platform/VirtualPlatform.h"
#include "sim/sideband/ClockUnit.h"
#include "tests/sim/sideband/ModelBus.h"

namespace fl::sim::test {
namespace {

constexpr uint32_t kControl = 0x48;
constexpr uint32_t kDivider = 0x4C;

TEST(ClockUnitModel, FuseRegisterIsTheFuseValueAndReadOnly) {
  PlatformConfig config;
  config.clock_fuse = 0x11;  // PLL code 1, table index 4
  ModelBus bus(config);
  EXPECT_EQ(bus.sb_read(kClockUnit, 0x08), 0x11u);
  // The write must leave the value alone and be noted exactly once; the second read and the log
  // count check the two halves.
  bus.sb_write(kClockUnit, 0x08, 0);
  EXPECT_EQ(bus.sb_read(kClockUnit, 0x08), 0x11u);
  EXPECT_EQ(bus.models().log().count("clock unit", "write to read-only fuse register"), 1u);
}

// Programs the DSI PLL: hold in reset, divider, post divider, enable.
void ProgramDsiPll(ModelBus &bus, uint32_t divider, uint32_t post_bits, uint32_t extra = 0) {
  // Bit 30 holds the PLL in reset. Each control write replaces the whole register, so the next
  // one, of 0, releases it.
  bus.sb_write(kClockUnit, kControl, 0x40000000);
  bus.sb_write(kClockUnit, kControl, 0);
  bus.sb_write(kClockUnit, kDivider, divider);
  bus.sb_write(kClockUnit, kControl, post_bits);
  // Enable comes last, when divider and post divider are in place. The post-divider bits are
  // repeated because this write would otherwise clear them.
  bus.sb_write(kClockUnit, kControl, post_bits | 0x80000000 | extra);
}

TEST(ClockUnitModel, DsiPllLocksAfterTheLatencyAndGivesVcoOverK) {
  ModelBus bus;
  // M = 72 has the code 486 (0x1E6); K = 2 is post-divider bit 17.
  ProgramDsiPll(bus, 0x000201E6, 1u << 17, 0x100);
  // Time at which the enabling write completed, from which the lock latency counts. It must be
  // fetched before the next sb_read, which becomes the mailbox's last message itself.
  const uint64_t enabled = bus.models().mailbox().last().done_ns;
  EXPECT_EQ(bus.sb_read(kClockUnit, kControl), 0x80020100u);  // no lock yet
  bus.stall_until_ns(enabled + ClockUnit::kDsiLockLatencyNs);
  // Bit 0 is the lock; the other bits read back as written.
  EXPECT_EQ(bus.sb_read(kClockUnit, kControl), 0x80020101u);
  const ClockUnit::DsiPll pll = bus.models().dsi_pll();
  EXPECT_TRUE(pll.locked);
  EXPECT_EQ(*pll.m, 72u);
  EXPECT_EQ(*pll.k, 2u);
  EXPECT_EQ(pll.vco_khz, 1800000u);    // 25 MHz x 72
  EXPECT_EQ(pll.output_khz, 900000u);  // / 2
  EXPECT_TRUE(pll.port_a);
  EXPECT_FALSE(pll.port_c);
}

TEST(ClockUnitModel, DsiPllDoesNotLockWhenProgrammedOutOfRange) {
  struct Case { const char *name; uint32_t divider; uint32_t control; bool fault; };
  const Case cases[] = {
      {"code that is no M", 0x00020000 | 100, 0x80020000, false},
      {"no post divider", 0x000201E6, 0x80000000, false},
      {"two post-divider bits", 0x000201E6, 0x80060000, false},
      {"held in reset", 0x000201E6, 0xC0020000, false},
      {"not enabled", 0x000201E6, 0x00020000, false},
      {"fault switch", 0x000201E6, 0x80020000, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PlatformConfig config;
    // The fault case writes the divider and post divider that lock in the test above, so the
    // switch alone keeps it from locking.
    config.faults.dsi_pll_never_locks = c.fault;
    ModelBus bus(config);
    bus.sb_write(kClockUnit, kDivider, c.divider);
    bus.sb_write(kClockUnit, kControl, c.control);
    // 20 ms is ample: the test below finds a good setup locked after 1 ms.
    bus.stall_us(20000);
    EXPECT_EQ(bus.sb_read(kClockUnit, kControl) & 1, 0u);
    EXPECT_FALSE(bus.models().dsi_pll().locked);
  }
}

TEST(ClockUnitModel, ChangingTheDividerRestartsTheLock) {
  ModelBus bus;
  ProgramDsiPll(bus, 0x000201E6, 1u << 17);
  bus.stall_us(1000);
  ASSERT_TRUE(bus.models().dsi_pll().locked);
  // The PLL stays enabled and only the divider changes. Code 418 replaces 486 in the low bits and
  // the 0x00020000 part stays.
  bus.sb_write(kClockUnit, kDivider, 0x00020000 | 418);  // M = 96
  const uint64_t changed = bus.models().mailbox().last().done_ns;
  // The lock is gone as soon as the write completes. Asking the model directly sends no message,
  // so no time passes between the two.
  EXPECT_FALSE(bus.models().dsi_pll().locked);
  bus.stall_until_ns(changed + ClockUnit::kDsiLockLatencyNs);
  EXPECT_TRUE(bus.models().dsi_pll().locked);
  EXPECT_EQ(*bus.models().dsi_pll().m, 96u);
}

}  // namespace
}  // namespace fl::sim::test
