// The low-power controllers of the platform and what hangs on them, created
// for each machine from PlatformConfig::low_power:
//   - the power management controller at 0:31.0 (base and function-disable
//     word),
//   - the I2C controllers 0:24.1..7 (buses 0..6), except those the
//     function-disable word switches off (absent from PCI: all ones),
//   - the PWM controllers 0:30.1 and 0:30.2,
//   - the PMIC on its bus (LowPowerConfig::pmic_bus) at 0x6E,
//   - the power management unit's I2C semaphore set-up.
// A START on the PMIC's bus while the unit arbitrates it and the host does
// not hold the semaphore is noted ("i2c N: START on the PMIC bus without the
// power management unit's semaphore") and counted.
//
//   LowPowerModels &l = low_power(machine);
//   l.i2c(6)->bus().attach(0x2C, &target);
//   l.pmic().channel(0).level, l.pwm(0).output().frequency_hz
#pragma once

#include <cstdint>
#include <memory>

#include "sim/lowpower/I2cController.h"
#include "sim/lowpower/LowPowerConfig.h"
#include "sim/lowpower/PowerManagementController.h"
#include "sim/lowpower/PwmController.h"
#include "sim/machine/Machine.h"
#include "sim/lowpower/Pmic.h"
#include "sim/machine/Notes.h"
#include "sim/sideband/PowerUnit.h"

namespace fl::sim {

class LowPowerModels {
 public:
  static constexpr unsigned kI2cBuses = 7;
  static constexpr unsigned kI2cDevice = 24, kPwmDevice = 30, kPmcDevice = 31;

  // config: how the board wires them.
  LowPowerModels(Machine &machine, Notes &log, PowerUnit &power, const LowPowerConfig &config);
  ~LowPowerModels();
  LowPowerModels(const LowPowerModels &) = delete;
  LowPowerModels &operator=(const LowPowerModels &) = delete;

  // Null for a bus the function-disable word switches off.
  I2cController *i2c(unsigned bus) { return bus < kI2cBuses ? i2c_[bus].get() : nullptr; }
  PwmController &pwm(unsigned index) { return *pwm_[index & 1]; }
  Pmic &pmic() { return pmic_; }
  PowerManagementController &pmc() { return *pmc_; }
  // STARTs on the PMIC's bus without the semaphore while it was required.
  uint64_t unguarded_pmic_starts() const { return unguarded_; }

 private:
  Machine &machine_;
  Notes &log_;
  PowerUnit &power_;
  const LowPowerConfig config_;
  std::unique_ptr<PowerManagementController> pmc_;
  std::unique_ptr<I2cController> i2c_[kI2cBuses];
  std::unique_ptr<PwmController> pwm_[2];
  Pmic pmic_;
  uint64_t unguarded_ = 0;
};

// The low-power models of a machine; throws std::logic_error when it has none.
LowPowerModels &low_power(Machine &machine);
LowPowerModels *find_low_power(const Machine &machine);

}  // namespace fl::sim
