// A platform: the machine with every device model attached, built from its
// description (what the machine is, what is plugged in and wired, and the
// models' fault switches).
//
//   PlatformConfig config;             // the machine's description ...
//   config.sinks.push_back(monitor);   // ... what is attached to it
//   config.faults.pll_never_locks = true;
//   VirtualPlatform platform(config);  // a Machine, its models installed
//   models(platform).pll(0).locked
//
// The machine (sim/machine) knows none of the models; InstallPlatformModels
// creates them, all in one place. A new model is a class that claims its
// registers, ports or PCI function on the machine in its constructor, and
// one line there that makes it.
#pragma once

#include <vector>

#include "sim/devices/SinkDescription.h"
#include "sim/dsi/DsiPanelDescription.h"
#include "sim/lowpower/LowPowerConfig.h"
#include "sim/machine/Machine.h"
#include "sim/sideband/Faults.h"

namespace fl::sim {

// What a board attaches to the machine.
struct Attachments {
  // Displays attached to the digital ports at creation (sim/ports/Sinks.h).
  std::vector<SinkDescription> sinks;
  // DSI panels on the DSI host's ports at creation (sim/dsi/DsiModels.h).
  std::vector<DsiPanelDescription> dsi_panels;
  // The low-power I2C and PWM controllers, the PMIC and their faults.
  LowPowerConfig low_power;
};

// The platform's description, filled from a board.
struct PlatformConfig : MachineConfig, Attachments {
  // Fault switches of the device models.
  Faults faults;
};

// Creates the device models on a machine and attaches them to its buses and
// register file, as the description says.
void InstallPlatformModels(Machine &machine, const PlatformConfig &config);

class VirtualPlatform : public Machine {
 public:
  explicit VirtualPlatform(const PlatformConfig &config);

  // The description the platform was built from.
  const PlatformConfig &description() const { return description_; }

 private:
  PlatformConfig description_;
};

}  // namespace fl::sim
