// How the board wires the low-power I2C and PWM controllers, the power
// management controller's function-disable word, the power management IC
// and the power management unit's I2C semaphore, and the faults they show.
// Kept in the platform's description (PlatformConfig::low_power).
#pragma once

#include <cstdint>

namespace fl::sim {

struct LowPowerConfig {
  // I2C controllers 0:24.1..7 (buses 0..6).
  uint32_t i2c_transmit_fifo_depth = 64;  // 1..256
  uint32_t i2c_receive_fifo_depth = 64;   // 1..256
  // The controllers' clock counts are fixed by the hardware (parameters bit
  // 4): the count registers are then read-only and the bus runs at 400 kHz.
  bool i2c_fixed_clocks = false;
  // Controllers whose status register is wedged at 0 (bit n: bus n): never
  // idle-busy, but never "transmit FIFO not full" either.
  uint32_t i2c_status_stuck_mask = 0;
  // Controllers the platform firmware configured before the driver runs
  // (bit n: bus n): their BARs are assigned (0xFE910000 + n * 0x10000, BAR1
  // + 0x8000) and memory decoding is on.
  uint32_t i2c_configured_mask = 0;
  // Function-disable word of the power management controller (at its base +
  // 0x34): bit 25 + n disables I2C controller n, which then reads all ones
  // in configuration space.
  uint32_t function_disable = 0;
  // The PMIC: on I2C bus pmic_bus (0..6) at 0x6E, unless absent.
  unsigned pmic_bus = 6;
  bool pmic_present = true;
  // The PMIC never acknowledges (it is there, but mute).
  bool pmic_nack = false;
  // The power management unit arbitrates the PMIC bus (its register 0x104
  // bit 8 reads 1) and grants its semaphore after this many microseconds; a
  // unit that never grants holds the bus for itself.
  bool pmu_arbitrates_pmic_bus = true;
  uint32_t pmu_grant_latency_us = 20;
  bool pmu_never_grants = false;
  // Low-power PWM controllers 0:30.1 and 0:30.2: BAR0 as the platform
  // assigned it (0: unassigned).
  uint32_t pwm_bar[2] = {0xFE980000u, 0xFE990000u};
};

}  // namespace fl::sim
