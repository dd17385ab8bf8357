// Legacy VGA (sequencer through 0x3C4/0x3C5, miscellaneous output, VGA
// control 0x1F1400) and the write protection of the panel power sequencers.
#include <gtest/gtest.h>

#include "sim/display/PanelPowerLock.h"
#include "tests/sim/sideband/ModelBus.h"

namespace fl::sim::test {
namespace {

TEST(VgaModel, SequencerThroughIndexAndDataPorts) {
  ModelBus bus;
  PhysicalBus &io = bus.machine().bus();
  // Reset state: the text mode the platform starts in.
  const uint8_t reset[5] = {0x03, 0x00, 0x03, 0x00, 0x02};
  for (uint8_t i = 0; i < 5; ++i) {
    io.io_out(0x3C4, 1, i);
    EXPECT_EQ(io.io_in(0x3C5, 1), reset[i]) << "sequencer register " << int(i);
  }
  EXPECT_EQ(io.io_in(0x3CC, 1), 0x67u);
  EXPECT_FALSE(bus.models().vga_state().screen_off);

  // Screen off: index 1, read, OR 0x20, write back.
  io.io_out(0x3C4, 1, 1);
  io.io_out(0x3C5, 1, io.io_in(0x3C5, 1) | 0x20);
  EXPECT_TRUE(bus.models().vga_state().screen_off);
  EXPECT_EQ(bus.models().vga_state().sequencer[1], 0x20u);
  EXPECT_EQ(io.io_in(0x3C4, 1), 1u);

  // A 16-bit write to the index port sets index and data together.
  io.io_out(0x3C4, 2, 0x0F02);
  EXPECT_EQ(bus.models().vga_state().sequencer[2], 0x0Fu);
  EXPECT_EQ(io.io_in(0x3C4, 2), 0x0F02u);

  io.io_out(0x3C2, 1, 0x23);
  EXPECT_EQ(io.io_in(0x3CC, 1), 0x23u);
  EXPECT_EQ(bus.models().vga_state().misc_output, 0x23u);
}

TEST(VgaModel, MissingSequencerRegistersAreNoted) {
  ModelBus bus;
  PhysicalBus &io = bus.machine().bus();
  io.io_out(0x3C4, 1, 6);
  io.io_out(0x3C5, 1, 0x55);
  EXPECT_EQ(io.io_in(0x3C5, 1), 0u);
  EXPECT_EQ(bus.models().log().count("vga", "write to sequencer register 0x6"), 1u);
  EXPECT_EQ(bus.models().log().count("vga", "read of sequencer register 0x6"), 1u);
}

TEST(VgaModel, VgaControlDisablesTheDisplayAndNotesAScreenLeftOn) {
  struct Case { bool screen_off_first; uint64_t notes; };
  for (Case c : {Case{true, 0}, Case{false, 1}}) {
    SCOPED_TRACE(c.screen_off_first ? "screen off first" : "screen left on");
    ModelBus bus;
    if (c.screen_off_first) bus.machine().bus().io_out(0x3C4, 2, 0x2001);
    EXPECT_TRUE(bus.models().vga_state().enabled);
    bus.write(0x1F1400, bus.read(0x1F1400) | 0x80000000);
    EXPECT_FALSE(bus.models().vga_state().enabled);
    EXPECT_EQ(bus.read(0x1F1400), 0x80000000u);
    EXPECT_EQ(bus.models().log().count("vga", "VGA display disabled while"), c.notes);
  }
}

constexpr uint32_t kControlA = 0x1E1204;
constexpr uint32_t kControlB = 0x1E1304;

TEST(PanelPowerLockModel, KeyUnlocksTheSequencerRegisters) {
  ModelBus bus;
  EXPECT_FALSE(bus.models().panel_power_unlocked(0));
  // Locked: the control bits and the delay registers keep their values.
  bus.write(kControlA, 0x00000067);
  bus.write(0x1E1208, 0x40000000);
  EXPECT_EQ(bus.read(kControlA), 0u);
  EXPECT_EQ(bus.read(0x1E1208), 0u);
  EXPECT_EQ(bus.models().log().count("panel power A", "control bits written without the unlock key"), 1u);
  EXPECT_EQ(bus.models().log().count("panel power A", "write to locked register 0x1e1208"), 1u);

  // The key in bits 31..16 with the control bits read before.
  bus.write(kControlA, (PanelPowerLock::kUnlockKey << 16) | (bus.read(kControlA) & 0xFFFF));
  EXPECT_TRUE(bus.models().panel_power_unlocked(0));
  EXPECT_FALSE(bus.models().panel_power_unlocked(1)) << "each sequencer has its own lock";
  EXPECT_EQ(bus.read(kControlA), 0xABCD0000u);
  bus.write(0x1E1208, 0x40000000);
  EXPECT_EQ(bus.read(0x1E1208), 0x40000000u);
  // Read-modify-writes keep the key and so keep the sequencer writable.
  bus.modify(kControlA, 0x8, 0x8);
  EXPECT_EQ(bus.read(kControlA), 0xABCD0008u);
  bus.modify(kControlA, 0x8, 0);
  EXPECT_EQ(bus.read(kControlA), 0xABCD0000u);

  // A write with another key locks again and leaves the control bits.
  bus.write(kControlA, 0x00000001);
  EXPECT_FALSE(bus.models().panel_power_unlocked(0));
  EXPECT_EQ(bus.read(kControlA), 0x00000000u);
}

TEST(PanelPowerLockModel, UnlockKeepsTheLowBitsWrittenWithTheKey) {
  ModelBus bus;
  bus.write(kControlB, 0xABCD0067);  // a control register that held 0x67
  EXPECT_EQ(bus.read(kControlB), 0xABCD0067u);
  EXPECT_TRUE(bus.models().panel_power_unlocked(1));
  // Bit 0 asked for panel power: with no delays programmed the panel is on
  // at once (status bit 31). The status is read-only.
  EXPECT_EQ(bus.read(0x1E1300), 0x80000000u);
  bus.write(0x1E1300, 0xFFFFFFFF);
  EXPECT_EQ(bus.read(0x1E1300), 0x80000000u);
  EXPECT_EQ(bus.models().log().count("panel power B", "write to read-only status"), 1u);
}

}  // namespace
}  // namespace fl::sim::test
