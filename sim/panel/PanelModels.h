// The display engine's backlight PWM of the two panel pipes, created for
// each machine; the eDP panels themselves hang on their ports (Sinks.h).
//
//   PanelModels &p = panel_models(machine);
//   p.display_pwm().output(1).level
#pragma once

#include "sim/display/PlatformModels.h"
#include "sim/machine/Machine.h"
#include "sim/panel/DisplayPwm.h"

namespace fl::sim {

class PanelModels {
 public:
  PanelModels(Machine &machine, PlatformModels &models);
  ~PanelModels();
  PanelModels(const PanelModels &) = delete;
  PanelModels &operator=(const PanelModels &) = delete;
  DisplayPwm &display_pwm() { return display_pwm_; }

 private:
  Machine &machine_;
  DisplayPwm display_pwm_;
};

PanelModels &panel_models(Machine &machine);
PanelModels *find_panel_models(const Machine &machine);

}  // namespace fl::sim
