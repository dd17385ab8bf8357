// The I2C controller driver against the low-power I2C controller models and
// the PMIC: addressing, PCI bring-up, FIFO room, aborts, the semaphore and
// the bounded waits.
#include <gtest/gtest.h>

#include <string>

#include "driver/support/LowPowerRig.h"
#include "sim/machine/Hex.h"
#include "support/I2c.h"

namespace fl::test {
namespace {

using sim::Hex;

TEST(I2cStart, SevenAndTenBitAddressesAndTheLimit) {
  struct Case {
    UINT16 address;
    EFI_STATUS status;
    uint32_t target, control;
  } cases[] = {
      {0x7F, EFI_SUCCESS, 0x7F, 0x65},      // the highest 7-bit address
      {0x80, EFI_SUCCESS, 0x1080, 0x75},    // 10-bit from here
      {0x3FF, EFI_SUCCESS, 0x13FF, 0x75},   // (0x3FF AND 0x3FF) OR 0x1000
      {0x400, EFI_INVALID_PARAMETER, 0, 0}, // refused before any register
  };
  for (const Case &c : cases) {
    LowPowerRig rig;
    EXPECT_EQ(I2cStart(6, c.address), c.status) << Hex(c.address);
    sim::I2cController *controller = rig.low_power().i2c(6);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(controller->read32(sim::I2cController::kTarget), c.target) << Hex(c.address);
      EXPECT_EQ(controller->read32(sim::I2cController::kControl), c.control) << Hex(c.address);
      EXPECT_TRUE(controller->state().enabled);
    } else {
      EXPECT_EQ(rig.lines().size(), 0u) << "nothing touched for " << Hex(c.address);
    }
  }
}

TEST(I2cBringUp, OnePciConfigurationPerBusAndAConfiguredControllerKeepsItsBars) {
  LowPowerRig rig;
  const std::string bar0_bus6 = Hex(LOW_POWER_PCI_WINDOW_ADDRESS(0, 24, 7, 0x10));
  const std::string bar0_bus5 = Hex(LOW_POWER_PCI_WINDOW_ADDRESS(0, 24, 6, 0x10));
  const UINT8 one = 1;
  ASSERT_EQ(I2cWriteRegister(6, PMIC_I2C_ADDRESS, 0x52, &one, 1), EFI_SUCCESS);
  ASSERT_EQ(I2cWriteRegister(6, PMIC_I2C_ADDRESS, 0x51, &one, 1), EFI_SUCCESS);
  EXPECT_EQ(rig.Count({"mmio w " + bar0_bus6 + " 0xfe970000"}), 1u) << "bus 6 configured once";
  EXPECT_EQ(rig.low_power().pmic().reg(0x52), 1);
  EXPECT_EQ(rig.low_power().pmic().reg(0x51), 1);
  // Another bus: that controller is configured; nobody answers there.
  EXPECT_EQ(I2cWriteRegister(5, 0x2C, 0x00, &one, 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(rig.Count({"mmio w " + bar0_bus5 + " 0xfe960000"}), 1u);
  // And back: bus 6 is brought up again (its BARs now read, memory space
  // being on), as its private reset register shows.
  EXPECT_EQ(rig.Count({"mmio w 0xfe970804 0x3"}), 1u);
  ASSERT_EQ(I2cWriteRegister(6, PMIC_I2C_ADDRESS, 0x51, &one, 1), EFI_SUCCESS);
  EXPECT_EQ(rig.Count({"mmio w 0xfe970804 0x3"}), 2u);
  EXPECT_EQ(rig.Count({"mmio w " + bar0_bus6}), 1u);

  sim::LowPowerConfig configured;
  configured.i2c_configured_mask = 1u << 6;
  LowPowerRig kept(configured);
  kept.low_power().i2c(6)->set32(0x10, 0xFE700000);  // where the firmware put it
  kept.low_power().i2c(6)->config_write(0x04, 2, 6);
  ASSERT_EQ(I2cWriteRegister(6, PMIC_I2C_ADDRESS, 0x52, &one, 1), EFI_SUCCESS);
  EXPECT_EQ(mI2cControllerTable[6].Bar0, 0xFE700000u);
  EXPECT_EQ(kept.Count({"mmio w " + bar0_bus6}), 0u) << "no BAR written";
  EXPECT_EQ(kept.low_power().pmic().reg(0x52), 1);
}

TEST(I2cBringUp, DisabledOrAbsentControllerIsNotReady) {
  sim::LowPowerConfig config;
  config.function_disable = 1u << (25 + 3);
  LowPowerRig rig(config);
  const UINT8 one = 1;
  EXPECT_EQ(I2cWriteRegister(3, 0x2C, 0, &one, 1), EFI_NOT_READY);
  EXPECT_EQ(I2cStart(7, 0x2C), EFI_NOT_READY);  // no bus 7
}

TEST(I2cWriteBytes, AWriteLargerThanTheFifoIsRefusedBeforeAnyByte) {
  sim::LowPowerConfig config;
  config.i2c_transmit_fifo_depth = 16;
  LowPowerRig rig(config);
  UINT8 payload[19] = {};
  EXPECT_EQ(I2cWriteRegister(6, PMIC_I2C_ADDRESS, 0x4B, payload, 19), EFI_INVALID_PARAMETER);  // 20 bytes
  EXPECT_EQ(rig.Count({" i2c "}), 0u);
  EXPECT_EQ(I2cWriteRegister(6, PMIC_I2C_ADDRESS, 0x4B, payload, 14), EFI_SUCCESS);  // 15 = 16 - 1 fit
}

TEST(PmicUpdateRegister, AnAbortedReadStillWritesFromAllOnes) {
  LowPowerRig rig;
  rig.low_power().pmic().nack_starts = 1;  // the read's START is not acknowledged
  EXPECT_EQ(PmicUpdateRegister(PMIC_I2C_ADDRESS, 0x4B, 0x00, 0x80), EFI_SUCCESS);
  EXPECT_EQ(rig.low_power().pmic().reg(0x4B), 0x7F) << "(0xFF AND NOT 0x80) OR (0 AND 0x80)";
  EXPECT_EQ(rig.low_power().i2c(6)->state().aborts, 1u);

  // A normal update reads the old value: 0x7F, mask 0x0F, value 0x03.
  EXPECT_EQ(PmicUpdateRegister(PMIC_I2C_ADDRESS, 0x4B, 0x03, 0x0F), EFI_SUCCESS);
  EXPECT_EQ(rig.low_power().pmic().reg(0x4B), 0x73);
  EXPECT_EQ(rig.low_power().unguarded_pmic_starts(), 0u) << "every START under the semaphore";
  EXPECT_EQ(rig.pmu().peek(0x10E, rig.machine().clock().now_ns()) & 3u, 0u) << "given back";
}

TEST(PmicUpdateRegister, APmicThatNeverAnswersGivesADeviceErrorQuickly) {
  sim::LowPowerConfig config;
  config.pmic_nack = true;
  LowPowerRig rig(config);
  const double start = rig.now_us();
  EXPECT_EQ(PmicUpdateRegister(PMIC_I2C_ADDRESS, 0x52, 1, 1), EFI_DEVICE_ERROR);
  EXPECT_LT(rig.now_us() - start, 2000.0);
  // With no PMIC on the bus at all it is the same.
  config.pmic_nack = false;
  config.pmic_present = false;
  LowPowerRig none(config);
  EXPECT_EQ(PmicUpdateRegister(PMIC_I2C_ADDRESS, 0x52, 1, 1), EFI_DEVICE_ERROR);
}

TEST(PmuSemaphore, NeverGrantedTimesOutAfter2999WaitsAndReleases) {
  sim::LowPowerConfig config;
  config.pmu_never_grants = true;
  LowPowerRig rig(config);
  const uint64_t stalls = rig.machine().pei().stall_calls();
  const UINT8 one = 1;
  EXPECT_EQ(I2cWriteRegister(6, PMIC_I2C_ADDRESS, 0x52, &one, 1), EFI_TIMEOUT);
  // Each sideband message stalls as well; the semaphore's own waits are
  // 2999 of 10 us: at least 29.99 ms passed.
  EXPECT_GE(rig.machine().pei().stall_calls() - stalls, 2999u);
  EXPECT_EQ(rig.pmu().peek(0x10E, rig.machine().clock().now_ns()) & 3u, 0u) << "request and grant clear";
  EXPECT_EQ(rig.Count({" i2c "}), 0u) << "nothing on the bus";
  EXPECT_EQ(rig.low_power().pmic().reg(0x52), 0);

  // A unit that does not arbitrate: no semaphore at all.
  sim::LowPowerConfig free_bus;
  free_bus.pmu_arbitrates_pmic_bus = false;
  free_bus.pmu_never_grants = true;
  LowPowerRig direct(free_bus);
  EXPECT_EQ(I2cWriteRegister(6, PMIC_I2C_ADDRESS, 0x52, &one, 1), EFI_SUCCESS);
}

TEST(I2cWaits, AWedgedControllerEndsEachWaitWithAStatus) {
  // Status stuck at 0: never busy, but never "transmit FIFO not full".
  sim::LowPowerConfig config;
  config.i2c_status_stuck_mask = 1u << 6;
  LowPowerRig rig(config);
  const UINT8 one = 1;
  const double start = rig.now_us();
  EXPECT_EQ(I2cWriteRegister(6, PMIC_I2C_ADDRESS, 0x52, &one, 1), EFI_TIMEOUT);
  UINT8 byte = 0;
  EXPECT_EQ(I2cReadRegister(PMIC_I2C_ADDRESS, 0x52, &byte), EFI_TIMEOUT);
  EXPECT_LT(rig.now_us() - start, 100000.0) << "two FIFO waits of about 10 ms each";

  // A bus that does not clock (no clock counts): the write never completes.
  sim::LowPowerConfig slow;
  LowPowerRig stuck(slow);
  ASSERT_EQ(I2cStart(6, PMIC_I2C_ADDRESS), EFI_SUCCESS);
  stuck.low_power().i2c(6)->write32(sim::I2cController::kEnable, 0);
  stuck.machine().stall(100);
  stuck.low_power().i2c(6)->write32(sim::I2cController::kFastHigh, 0);
  stuck.low_power().i2c(6)->write32(sim::I2cController::kEnable, 1);
  stuck.machine().stall(100);
  EXPECT_EQ(I2cWriteBytes(&one, 1, I2C_WRITE_STOP_AFTER_LAST), EFI_TIMEOUT);
}

TEST(I2cReadRegister, ReadsWithARepeatedStart) {
  LowPowerRig rig;
  const UINT8 value = 0x5A;
  ASSERT_EQ(I2cWriteRegister(6, PMIC_I2C_ADDRESS, 0x4E, &value, 1), EFI_SUCCESS);
  UINT8 byte = 0;
  EXPECT_EQ(I2cReadRegister(PMIC_I2C_ADDRESS, 0x4E, &byte), EFI_SUCCESS);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(I2cReadRegister(PMIC_I2C_ADDRESS, 0x4E, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(rig.low_power().i2c(6)->state().transfer_open) << "the read ended with a STOP";
}

}  // namespace
}  // namespace fl::test
