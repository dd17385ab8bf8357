// The platform's models, created on a new machine; see VirtualPlatform.h.
#include "sim/platform/VirtualPlatform.h"

#include "sim/display/PlatformModels.h"
#include "sim/dsi/DsiModels.h"
#include "sim/lowpower/LowPowerModels.h"
#include "sim/machine/DisplayController.h"
#include "sim/panel/PanelModels.h"
#include "sim/platform/RegisterNames.h"
#include "sim/ports/Sinks.h"

namespace fl::sim {

// Every device model is created here in dependency order: PlatformModels comes first because the
// later ones take a reference to it, or to its log and power unit.
void InstallPlatformModels(Machine &machine, const PlatformConfig &config) {
  machine.display().set_register_namer(DisplayRegisterName);
  PlatformModels &models = machine.make_model<PlatformModels>(machine, config.faults);
  machine.make_model<PanelModels>(machine, models);
  machine.make_model<SinkModels>(machine, models, config.sinks);
  machine.make_model<LowPowerModels>(machine, models.log(), models.power_unit(), config.low_power);
  machine.make_model<DsiModels>(machine, models, config.dsi_panels);
}

VirtualPlatform::VirtualPlatform(const PlatformConfig &config) : Machine(config), description_(config) {
  // The base Machine and the stored description are both complete by now, and the models are built
  // from that stored copy, not from the caller's object.
  InstallPlatformModels(*this, description_);
}

}  // namespace fl::sim
