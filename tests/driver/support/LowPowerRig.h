// A machine whose low-power controllers, PMIC and power management unit are
// set up as a test asks, with the driver's module state restored and every
// access recorded, for tests that call the I2C and backlight operations
// directly.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/I2c.h"
#include "DisplayTypes.h"
#include "entry/DisplayService.h"
#include "platform/Platform.h"
#include "sim/display/PlatformModels.h"
#include "sim/lowpower/LowPowerModels.h"
#include "sim/boot/Boot.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"
#include "table/PanelData.h"
#include "support/TraceRecorder.h"

namespace fl::test {

inline sim::PlatformConfig LowPowerMachineConfig(const sim::LowPowerConfig &low_power) {
  sim::PlatformConfig config;
  config.low_power = low_power;
  return config;
}

class LowPowerRig {
 public:
  explicit LowPowerRig(const sim::LowPowerConfig &low_power = {}) : LowPowerRig(LowPowerMachineConfig(low_power)) {}
  explicit LowPowerRig(const sim::PlatformConfig &config) : machine_(config), scope_(machine_) {
    sim::RestoreModuleState();
    DisplayModuleEntry(nullptr, machine_.pei().services());
    mMmioBase = machine_.config().bar0;
    mPmicI2cBus = static_cast<UINT8>(config.low_power.pmic_bus);
    trace_.Start();
  }

  sim::Machine &machine() { return machine_; }
  sim::LowPowerModels &low_power() { return sim::low_power(machine_); }
  sim::PowerUnit &pmu() { return sim::models(machine_).power_unit(); }
  // Every access since the machine was set up, and the number that match.
  const std::vector<TraceAccess> &Accesses() const { return trace_.Accesses(); }
  size_t Count(const TraceMatch &match) const { return trace_.Count(match); }
  double now_us() { return machine_.clock().now_us(); }

 private:
  sim::VirtualPlatform machine_;
  sim::MachineScope scope_;
  TraceRecorder trace_{machine_};
};

}  // namespace fl::test
