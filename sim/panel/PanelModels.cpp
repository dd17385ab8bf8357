// The display engine's backlight PWM; see PanelModels.h.
#include "sim/panel/PanelModels.h"

#include <stdexcept>

namespace fl::sim {

// Two lookups reach the same model object on a machine: the pointer form hands back what the
// machine holds, and the reference form builds on it, turning null into std::logic_error.
PanelModels::PanelModels(Machine &machine, PlatformModels &models)
    : machine_(machine), display_pwm_(machine, models.log()) {
}

PanelModels::~PanelModels() = default;

PanelModels &panel_models(Machine &machine) {
  PanelModels *p = find_panel_models(machine);
  if (p == nullptr) throw std::logic_error("this machine has no panel models");
  return *p;
}

PanelModels *find_panel_models(const Machine &machine) {
  return machine.find_model<PanelModels>();
}

}  // namespace fl::sim
