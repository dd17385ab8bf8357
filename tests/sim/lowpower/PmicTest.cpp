// The PMIC as a register device on its I2C bus: register reads as such
// devices take them (the register number written, then a repeated START; a
// STOP resets the pointer), a PWM divider that changes only while its
// channel is disabled, and the power unit's semaphore given back by the end
// of the boot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/lowpower/Pmic.h"
#include "tests/sim/sideband/ModelBus.h"

namespace fl::sim::test {
namespace {

// One bus event: S = START for writing, R = START for reading (repeated
// when no STOP came before), P = STOP, wXX = write XX, r = read.
struct PmicCase {
  const char *name;
  std::vector<std::string> events;
  std::vector<uint8_t> reads;  // what the reads return
  const char *refused;         // "" : none
  double frequency_hz;         // of channel 0 at the end (0: not looked at)
};

TEST(PmicModel, ReadsAndDividerChangesAsTheDeviceTakesThem) {
  const PmicCase cases[] = {
      {"ReadWithRepeatedStart", {"S", "w4E", "wC8", "P", "S", "w4E", "R", "r", "P"}, {0xC8}, "", 0},
      {"ReadAfterAStop", {"S", "w4E", "wC8", "P", "S", "w4E", "P", "R", "r", "P"}, {0x00},
       "register read with no register number written since the STOP (reads register 0)", 0},
      // Disabled, divider 22 (6 MHz / 256 / 23 = 1019 Hz), enabled.
      {"DividerSetWhileDisabled", {"S", "w4B", "w00", "P", "S", "w4B", "w16", "P", "S", "w4B", "w96", "P"}, {}, "",
       1019.0},
      {"DividerChangedWhileEnabled", {"S", "w4B", "w96", "P", "S", "w4B", "w8A", "P"}, {},
       "PWM channel 0 divider changed from 22 to 10 while enabled; the divider in force stays", 1019.0},
  };
  for (const PmicCase &c : cases) {
    SCOPED_TRACE(c.name);
    Pmic pmic;
    std::vector<std::string> notes;
    pmic.note = [&](NoteSeverity severity, const std::string &what) {
      if (severity == NoteSeverity::Refused) notes.push_back(what);
    };
    std::vector<uint8_t> reads;
    for (const std::string &e : c.events) {
      if (e == "S") pmic.start(false);
      else if (e == "R") pmic.start(true);
      else if (e == "P") pmic.stop();
      else if (e == "r") reads.push_back(pmic.read());
      else pmic.write(static_cast<uint8_t>(std::stoul(e.substr(1), nullptr, 16)));
    }
    EXPECT_EQ(reads, c.reads);
    if (*c.refused == 0) {
      EXPECT_TRUE(notes.empty()) << notes.front();
    } else {
      EXPECT_EQ(notes, std::vector<std::string>{c.refused});
    }
    if (c.frequency_hz > 0) {
      EXPECT_NEAR(pmic.channel(0).frequency_hz, c.frequency_hz, 1.0);
    }
  }
}

// The semaphore of the PMIC bus still requested when DisplayInit returns
// keeps the power unit off its own bus: refused; given back, nothing.
TEST(PmicModel, SemaphoreHeldAtTheEndOfTheBootIsRefused) {
  for (const bool give_back : {true, false}) {
    SCOPED_TRACE(give_back ? "given back" : "still held");
    PlatformConfig config;
    config.low_power.pmu_grant_latency_us = 50;
    ModelBus bus(config);
    bus.sb_write(kPmu, 0x10E, 0x2);
    bus.stall_us(50);
    if (give_back) bus.sb_write(kPmu, 0x10E, 0x0);
    bus.machine().boot_ended();
    EXPECT_EQ(bus.machine().notes().count(NoteSeverity::Refused, "pmu", "the PMIC bus semaphore is still requested"),
              give_back ? 0u : 1u);
  }
}

}  // namespace
}  // namespace fl::sim::test
