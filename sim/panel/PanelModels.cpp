// The display engine's backlight PWM; see PanelModels.h.
#include "sim/panel/PanelModels.h"

#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace fl::sim {

namespace {
std::mutex &RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::unordered_map<const Machine *, PanelModels *> &Registry() {
  static std::unordered_map<const Machine *, PanelModels *> registry;
  return registry;
}
}  // namespace

PanelModels::PanelModels(Machine &machine, PlatformModels &models)
    : machine_(machine), display_pwm_(machine, models.log()) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry()[&machine] = this;
}

PanelModels::~PanelModels() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(&machine_);
  if (it != Registry().end() && it->second == this) Registry().erase(it);
}

PanelModels &panel_models(Machine &machine) {
  PanelModels *p = find_panel_models(machine);
  if (p == nullptr) throw std::logic_error("this machine has no panel models");
  return *p;
}

PanelModels *find_panel_models(const Machine &machine) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(&machine);
  return it == Registry().end() ? nullptr : it->second;
}

void InstallPanelModels(Machine &machine, PlatformModels &models) { machine.make_model<PanelModels>(machine, models); }

}  // namespace fl::sim
