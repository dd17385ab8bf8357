// A machine whose low-power controllers, PMIC and power management unit are
// set up as a test asks, with the driver's module state restored, for tests
// that call the I2C and backlight operations directly.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DisplayTypes.h"
#include "entry/DisplayService.h"
#include "platform/Platform.h"
#include "sim/display/PlatformModels.h"
#include "sim/lowpower/LowPowerModels.h"
#include "sim/boot/Boot.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"
#include "table/PanelData.h"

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
    machine_.trace().attach_memory(&lines_);
  }
  ~LowPowerRig() { machine_.trace().detach(); }

  sim::Machine &machine() { return machine_; }
  sim::LowPowerModels &low_power() { return sim::low_power(machine_); }
  sim::PowerUnit &pmu() { return sim::models(machine_).power_unit(); }
  // Trace lines whose text contains every one of the words.
  size_t Count(const std::vector<std::string> &words) const {
    size_t n = 0;
    for (const std::string &line : lines_) {
      bool all = true;
      for (const std::string &w : words) all = all && line.find(w) != std::string::npos;
      n += all ? 1 : 0;
    }
    return n;
  }
  std::vector<std::string> &lines() { return lines_; }
  double now_us() { return machine_.clock().now_us(); }

 private:
  sim::VirtualPlatform machine_;
  sim::MachineScope scope_;
  std::vector<std::string> lines_;
};

}  // namespace fl::test
