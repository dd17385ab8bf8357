// The low-power controllers and the PMIC; see LowPowerModels.h.
#include "sim/lowpower/LowPowerModels.h"

#include <stdexcept>

namespace fl::sim {

LowPowerModels::LowPowerModels(Machine &machine, Notes &log, PowerUnit &power, const LowPowerConfig &config)
    : machine_(machine), log_(log), power_(power), config_(config) {
  const LowPowerConfig &c = config_;
  if (c.pmic_bus >= kI2cBuses) throw std::invalid_argument("low_power: PMIC bus " + std::to_string(c.pmic_bus) + " is not 0 to 6");
  pmc_ = std::make_unique<PowerManagementController>(machine, log, c.function_disable);
  machine.add_pci_function(0, kPmcDevice, 0, pmc_.get());
  for (unsigned bus = 0; bus < kI2cBuses; ++bus) {
    if (c.function_disable & (1u << (PowerManagementController::kI2cDisable.shift + bus))) continue;
    i2c_[bus] = std::make_unique<I2cController>(machine, log, bus, c.i2c_transmit_fifo_depth,
                                                c.i2c_receive_fifo_depth, c.i2c_fixed_clocks);
    machine.add_pci_function(0, kI2cDevice, bus + 1, i2c_[bus].get());
    if (c.i2c_configured_mask & (1u << bus)) i2c_[bus]->configure_as_firmware_left_it();
    i2c_[bus]->status_stuck = (c.i2c_status_stuck_mask & (1u << bus)) != 0;
    i2c_[bus]->set_on_start([this](unsigned b) {
      if (b != config_.pmic_bus || !power_.arbitrates_pmic_bus()) return;
      if (!power_.host_holds_i2c_semaphore(machine_.clock().now_ns())) {
        ++unguarded_;
        log_.note(NoteSeverity::Refused, "i2c " + std::to_string(b),
                  "START on the PMIC bus without the power management unit's semaphore", machine_.clock().now_ns());
      }
    });
  }
  for (unsigned i = 0; i < 2; ++i) {
    pwm_[i] = std::make_unique<PwmController>(machine, log, i, c.pwm_bar[i]);
    machine.add_pci_function(0, kPwmDevice, i + 1, pwm_[i].get());
  }
  power_.configure_i2c_semaphore(c.pmu_arbitrates_pmic_bus, uint64_t{c.pmu_grant_latency_us} * 1000,
                                 c.pmu_never_grants);
  pmic_.nack = c.pmic_nack;
  pmic_.now = [this]() { return machine_.clock().now_ns(); };
  pmic_.note = [this](NoteSeverity severity, const std::string &what) {
    log_.note(severity, "pmic", what, machine_.clock().now_ns());
  };
  machine.on_boot_end([this] {
    if (power_.arbitrates_pmic_bus() && power_.i2c_semaphore_requested()) {
      log_.note(NoteSeverity::Refused, "pmu",
                "the PMIC bus semaphore is still requested at the end of the boot: the power management unit cannot "
                "reach the PMIC",
                machine_.clock().now_ns());
    }
  });
  if (c.pmic_present && i2c_[c.pmic_bus]) i2c_[c.pmic_bus]->bus().attach(Pmic::kAddress, &pmic_);
}

LowPowerModels::~LowPowerModels() = default;

// For callers that require the models; find_low_power() returns null instead of throwing.
LowPowerModels &low_power(Machine &machine) {
  LowPowerModels *l = find_low_power(machine);
  if (l == nullptr) throw std::logic_error("this machine has no low-power controller models");
  return *l;
}

LowPowerModels *find_low_power(const Machine &machine) {
  return machine.find_model<LowPowerModels>();
}

}  // namespace fl::sim
