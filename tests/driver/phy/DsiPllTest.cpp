// The DSI PLL of the clock unit, and the pixel bits of the DSI link it is
// computed from.
#include <gtest/gtest.h>

#include "driver/pipeline/PipelineRig.h"
#include "phy/DsiPixel.h"
#include "phy/DsiPll.h"

namespace fl::test {
namespace {

// DSI_CONFIG: mode flags (u32) at 0x02 with the pixel format in bits 13..10,
// link flags (u16) at 0x06: bits 1..0 dual link, bits 3..2 lanes minus 1.
TestDevice DsiPanel(uint32_t port_id, uint32_t format, uint16_t link_flags) {
  TestDevice d = TestDevice::Panel(OUTPUT_KIND_DSI, port_id);
  uint32_t flags = format << 10;
  d.dsi_config[2] = uint8_t(flags);
  d.dsi_config[3] = uint8_t(flags >> 8);
  d.dsi_config[4] = uint8_t(flags >> 16);
  d.dsi_config[5] = uint8_t(flags >> 24);
  d.dsi_config[6] = uint8_t(link_flags);
  d.dsi_config[7] = uint8_t(link_flags >> 8);
  return d;
}

TEST(DsiPixelBits, FollowThePixelFormat) {
  for (uint32_t format = 0; format < 16; format++) {
    SCOPED_TRACE(format);
    TestDevice d = DsiPanel(DSI_PORT_A, format, 0);
    // Other mode flag bits do not change the answer.
    d.dsi_config[2] |= 0xC0;
    d.dsi_config[4] |= 0x01;
    UINT32 bits = 0xDEAD;
    EFI_STATUS status = GetDsiPixelBits(d.dsi_config, &bits);
    switch (format) {
      case 1: EXPECT_EQ(bits, 16u); break;
      case 2: EXPECT_EQ(bits, 18u); break;
      case 3: EXPECT_EQ(bits, 24u); break;  // 18 bits loosely packed in 24
      case 4: EXPECT_EQ(bits, 24u); break;
      default:
        EXPECT_EQ(status, EFI_DEVICE_ERROR);
        EXPECT_EQ(bits, 0xDEADu);
        continue;
    }
    EXPECT_EQ(status, EFI_SUCCESS);
  }
  UINT32 bits = 0;
  EXPECT_EQ(GetDsiPixelBits(nullptr, &bits), EFI_INVALID_PARAMETER);
}

struct DsiPllCase {
  const char *name;
  uint32_t port_id;
  uint32_t format;
  uint16_t link_flags;
  uint32_t clock;
  uint32_t divider;  // register 0x4C
  uint32_t post;     // register 0x48 before enabling
  uint32_t ports;    // output bits of the final 0x48 value
};

TEST(DsiPll, SearchesAndProgramsTheDividers) {
  const DsiPllCase cases[] = {
      // T = 2 * ((1500 * 24) / 8) = 9000; M 72: 18000 / 2 = 9000 exactly.
      // Code of M 72 is 486 = 0x1E6; post divider 2 is one-hot bit 17.
      {"150 MHz 24 bit 4 lanes port A", DSI_PORT_A, 4, 0x000C, 150000, 0x000201E6, 0x00020000, 0x100},
      // T = 3900; M 96 gives error 256 (24000 / 6 = 4000), M 95 148, M 94
      // 41 (23500 / 6 = 3916): below 62, the search stops. Code of M 94 is
      // 136 = 0x88; post divider 6 is bit 21.
      {"65 MHz 24 bit 4 lanes port C", DSI_PORT_C, 4, 0x000C, 65000, 0x00020088, 0x00200000, 0x080},
      // T = 2 * ((1500 * 16) / 4) = 12000, clamped to 10000; M 80: 20000 / 2.
      // Code of M 80 is 213 = 0xD5.
      {"16 bit 2 lanes clamped", DSI_PORT_A, 1, 0x0004, 150000, 0x000200D5, 0x00020000, 0x100},
      // Dual link: both outputs.
      {"dual link", DSI_PORT_C, 4, 0x000D, 150000, 0x000201E6, 0x00020000, 0x180},
  };
  for (const DsiPllCase &c : cases) {
    SCOPED_TRACE(c.name);
    PipelineRig rig;
    TestDevice d = DsiPanel(c.port_id, c.format, c.link_flags);
    EXPECT_EQ(ProgramDsiPll(&d.device, c.clock), EFI_SUCCESS);
    EXPECT_EQ(rig.SidebandWrites(kPortClockUnit, 0x4C), (std::vector<uint32_t>{0, c.divider}));
    auto control = rig.SidebandWrites(kPortClockUnit, 0x48);
    ASSERT_EQ(control.size(), 4u);
    EXPECT_EQ(control[0], 0x40000000u);
    EXPECT_EQ(control[1], 0u);
    EXPECT_EQ(control[2], c.post);
    EXPECT_EQ(control[3] & 0x80000000u, 0x80000000u);
    EXPECT_EQ(control[3] & 0x180u, c.ports);
    EXPECT_EQ(control[3] & 0x7E0u & ~0x180u, 0u);
    sim::ClockUnit::DsiPll pll = rig.models().dsi_pll();
    EXPECT_TRUE(pll.locked);
    EXPECT_EQ(pll.port_a, (c.ports & 0x100) != 0);
    EXPECT_EQ(pll.port_c, (c.ports & 0x080) != 0);
  }
}

TEST(DsiPll, BadPixelFormatTouchesNothing) {
  PipelineRig rig;
  TestDevice d = DsiPanel(DSI_PORT_A, 5, 0x000C);
  EXPECT_EQ(ProgramDsiPll(&d.device, 150000), EFI_DEVICE_ERROR);
  EXPECT_EQ(rig.Bar0Accesses(), 0u);
  EXPECT_EQ(ProgramDsiPll(nullptr, 150000), EFI_INVALID_PARAMETER);
}

TEST(DsiPll, LockNotSeenTimesOut) {
  sim::PlatformConfig config;
  config.faults.dsi_pll_never_locks = true;
  PipelineRig rig(config);
  TestDevice d = DsiPanel(DSI_PORT_A, 4, 0x000C);
  EXPECT_EQ(ProgramDsiPll(&d.device, 150000), EFI_TIMEOUT);
  // 10 us, 1000 us, 1000 us, then 20001 waits of 100 us.
  EXPECT_GE(rig.stalled_us(), 10u + 1000u + 1000u + 20001u * 100u);
}

TEST(DsiPll, OldRevisionWorksFromTheValuesItWrote) {
  // The clock unit cannot be read: the enable value is built from the value
  // written before, and the lock is never seen.
  sim::PlatformConfig config;
  config.revision_id = 0x0F;
  PipelineRig rig(config);
  TestDevice d = DsiPanel(DSI_PORT_A, 4, 0x000C);
  EXPECT_EQ(ProgramDsiPll(&d.device, 150000), EFI_TIMEOUT);
  EXPECT_TRUE(rig.Messages(kOpRegRead, kPortClockUnit).empty());
  auto control = rig.SidebandWrites(kPortClockUnit, 0x48);
  ASSERT_EQ(control.size(), 4u);
  EXPECT_EQ(control[3], 0x80020100u);

  // Disabling starts from that value too: enable cleared, then bit 30 set.
  rig.ClearTrace();
  EXPECT_EQ(DisableDsiPll(), EFI_SUCCESS);
  EXPECT_EQ(rig.SidebandWrites(kPortClockUnit, 0x48), (std::vector<uint32_t>{0x00020100, 0x40020100}));
}

TEST(DsiPll, DisableOnOldRevisionBeforeAnyProgramming) {
  sim::PlatformConfig config;
  config.revision_id = 0x0F;
  PipelineRig rig(config);
  EXPECT_EQ(DisableDsiPll(), EFI_SUCCESS);
  EXPECT_EQ(rig.SidebandWrites(kPortClockUnit, 0x48), (std::vector<uint32_t>{0x00000000, 0x40000000}));
}

TEST(DsiPll, DisableStartsFromTheRegisterWhereItCanBeRead) {
  PipelineRig rig;
  TestDevice d = DsiPanel(DSI_PORT_C, 4, 0x000C);
  ASSERT_EQ(ProgramDsiPll(&d.device, 65000), EFI_SUCCESS);
  rig.ClearTrace();
  EXPECT_EQ(DisableDsiPll(), EFI_SUCCESS);
  auto reads = rig.Messages(kOpRegRead, kPortClockUnit);
  ASSERT_GE(reads.size(), 1u);
  uint32_t current = *reads[0].data_read;
  EXPECT_EQ(rig.SidebandWrites(kPortClockUnit, 0x48),
            (std::vector<uint32_t>{current & 0x7FFFFFFFu, (current & 0x7FFFFFFFu) | 0x40000000u}));
}

}  // namespace
}  // namespace fl::test
