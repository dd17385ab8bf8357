// The panel power sequencers from the register side: the status follows the
// programmed delays in the time base the divider and the core clock give;
// power-down, the power-cycle wait and a power-on request during it; VDD
// force; the outputs and their history on the selected port.
#include <gtest/gtest.h>

#include <vector>

#include "sim/platform/VirtualPlatform.h"
#include "sim/display/PanelPowerLock.h"
#include "tests/sim/sideband/ModelBus.h"

namespace fl::sim::test {
namespace {

constexpr uint32_t kStatusB = 0x1E1300, kControlB = 0x1E1304, kOnB = 0x1E1308, kOffB = 0x1E130C,
                   kDividerB = 0x1E1310;
constexpr uint32_t kKey = 0xABCD0000;

PlatformConfig Fused() {
  PlatformConfig config;
  config.clock_fuse = 0x1;  // PLL 1.6 GHz
  return config;
}

// Core clock with that fuse: 2 x 1600000 / 10 = 320000 kHz; the
// divider 320 x 50 - 1 = 15999 gives a 50 us tick, 100 us per delay unit.
void Program(ModelBus &bus, uint32_t power_up, uint32_t backlight, uint32_t power_down, uint32_t cycle) {
  bus.write(kControlB, kKey);
  bus.write(kOnB, 0x40000000u | (power_up << 16) | backlight);  // port 1
  bus.write(kOffB, power_down << 16);
  bus.write(kDividerB, (15999u << 8) | cycle);
}

TEST(PanelPowerSequencerModel, PowerUpAndDownFollowTheDelays) {
  ModelBus bus(Fused());
  PanelPowerLock &pps = bus.models().panel_power();
  Program(bus, 2000, 500, 500, 6);  // 200 ms up, 50 ms to backlight, 50 ms down, 600 ms cycle
  EXPECT_NEAR(pps.delay_unit_ns(1), 100'000.0, 1.0);
  EXPECT_EQ(bus.read(kStatusB), 0u) << "idle";
  bus.write(kControlB, kKey | 0x5);  // power on, backlight enable
  const uint64_t on_at = bus.now_ns();
  EXPECT_EQ(bus.read(kStatusB), 0x10000000u) << "power-up in progress";
  EXPECT_TRUE(pps.outputs(1).supply);
  EXPECT_EQ(pps.outputs(1).port, 1u);
  bus.stall_until_ns(on_at + 199'000'000);
  EXPECT_EQ(bus.read(kStatusB), 0x10000000u);
  bus.stall_until_ns(on_at + 200'000'000);
  EXPECT_EQ(bus.read(kStatusB), 0x80000000u) << "panel on after 200 ms";
  EXPECT_FALSE(pps.outputs(1).backlight) << "backlight 50 ms after panel on";
  bus.stall_until_ns(on_at + 250'001'000);
  EXPECT_TRUE(pps.outputs(1).backlight);

  bus.write(kControlB, kKey);  // power off
  const uint64_t off_at = bus.now_ns();
  EXPECT_EQ(bus.read(kStatusB), 0xA0000000u) << "power-down in progress";
  EXPECT_FALSE(pps.outputs(1).backlight) << "the backlight goes first";
  bus.stall_until_ns(off_at + 50'001'000);
  EXPECT_EQ(bus.read(kStatusB), 0x08000000u) << "power-cycle wait";
  EXPECT_FALSE(pps.outputs(1).supply);
  // Power on during the cycle waits for it: 600 ms after the supply dropped.
  bus.write(kControlB, kKey | 0x1);
  EXPECT_EQ(bus.read(kStatusB), 0x08000000u);
  EXPECT_FALSE(pps.outputs(1).supply);
  bus.stall_until_ns(off_at + 650'001'000);
  EXPECT_EQ(bus.read(kStatusB), 0x10000000u);

  // The history has each change at its exact time.
  const auto &h = pps.history(1);
  ASSERT_GE(h.size(), 6u);
  uint64_t supply_off = 0, supply_on_again = 0;
  for (size_t i = 1; i < h.size(); ++i) {
    if (h[i - 1].outputs.supply && !h[i].outputs.supply) supply_off = h[i].t_ns;
    if (!h[i - 1].outputs.supply && h[i].outputs.supply) supply_on_again = h[i].t_ns;
  }
  EXPECT_EQ(supply_off, off_at + 50'000'000);
  EXPECT_EQ(supply_on_again, supply_off + 600'000'000);
}

TEST(PanelPowerSequencerModel, VddForceSuppliesAtOnceAndItsDropStartsAPowerCycle) {
  ModelBus bus(Fused());
  PanelPowerLock &pps = bus.models().panel_power();
  Program(bus, 100, 0, 0, 5);
  bus.write(kControlB, kKey | 0x8);
  EXPECT_TRUE(pps.outputs(1).supply);
  EXPECT_EQ(bus.read(kStatusB), 0u) << "no sequence for a forced supply";
  bus.write(kControlB, kKey);
  EXPECT_FALSE(pps.outputs(1).supply);
  EXPECT_EQ(bus.read(kStatusB), 0x08000000u) << "500 ms power-cycle wait";
  bus.stall_us(500'001);
  EXPECT_EQ(bus.read(kStatusB), 0u);
}

TEST(PanelPowerSequencerModel, AnUnprogrammedTimeBaseRunsTheDelaysAtCoreClockSpeed) {
  // Divider 0: one tick is one core clock cycle, so a 200 ms delay setting
  // lasts 2000 x 2 cycles at 320 MHz, 12.5 us: a panel needing its power-up
  // time would not get it.
  ModelBus bus(Fused());
  bus.write(kControlB, kKey);
  bus.write(kOnB, 0x40000000u | (2000u << 16));
  bus.write(kControlB, kKey | 0x1);
  bus.stall_us(13);
  EXPECT_EQ(bus.read(kStatusB), 0x80000000u);
}

}  // namespace
}  // namespace fl::sim::test

namespace fl::sim::test {
namespace {

// VDD force is for the time before the sequence holds the power: kept set
// under a panel that is on, it is refused when the boot ends, and a
// power-off request with it set (the supply would stay on) at once.
TEST(PanelPowerSequencerModel, VddForceIsDroppedOnceTheSequenceHoldsPower) {
  struct Case {
    const char *name;
    std::vector<uint32_t> controls;  // control bits written in turn, 10 ms apart
    const char *refused;             // "" : none
  };
  const Case cases[] = {
      {"ForceDroppedAfterPowerOn", {0x8, 0x9, 0x1}, ""},
      {"ForceOnlyForDetection", {0x8, 0x0}, ""},
      {"ForceKeptUnderThePanel", {0x8, 0x9},
       "VDD force still set while the sequencer holds the panel on: its power-off would leave the supply on"},
      {"PowerOffWithTheForce", {0x9, 0x8}, "power-off started with VDD force set: the supply stays on"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ModelBus bus(Fused());
    Program(bus, 10, 0, 10, 1);
    for (uint32_t bits : c.controls) {
      bus.write(kControlB, kKey | bits);
      bus.stall_us(10'000);
    }
    bus.machine().boot_ended();
    const Notes &notes = bus.machine().notes();
    if (*c.refused == 0) {
      EXPECT_EQ(notes.count(NoteSeverity::Refused, "panel power B"), 0u);
    } else {
      EXPECT_EQ(notes.count(NoteSeverity::Refused, "panel power B", c.refused), 1u);
    }
  }
}

}  // namespace
}  // namespace fl::sim::test

namespace fl::sim::test {
namespace {

// The time base is the divider over the core clock in force, not a fixed
// tick: a divider worked out for another core clock stretches or shortens
// every delay (here the power-cycle wait of 6 units, 600 ms when right).
TEST(PanelPowerSequencerModel, TimeBaseIsTheDividerOverTheCoreClockInForce) {
  struct Case {
    uint32_t divider;
    uint64_t cycle_ms;
  } cases[] = {{15999, 600}, {9999, 375}, {19999, 750}};  // for 320, 200, 400 MHz; 320 MHz in force
  for (const Case &c : cases) {
    SCOPED_TRACE(c.divider);
    ModelBus bus(Fused());
    bus.write(kControlB, kKey);
    bus.write(kOnB, 0x40000000u);
    bus.write(kDividerB, (c.divider << 8) | 6);
    bus.write(kControlB, kKey | 0x1);
    bus.stall_us(1'000);
    bus.write(kControlB, kKey);  // power off: no power-down delay, then the cycle wait
    const uint64_t off = bus.now_ns();
    bus.stall_until_ns(off + (c.cycle_ms - 1) * 1'000'000);
    EXPECT_EQ(bus.read(kStatusB) & 0x08000000u, 0x08000000u) << "still in the power-cycle wait";
    bus.stall_until_ns(off + (c.cycle_ms + 1) * 1'000'000);
    EXPECT_EQ(bus.read(kStatusB), 0u) << "idle after " << c.cycle_ms << " ms";
  }
}

}  // namespace
}  // namespace fl::sim::test
