// The platform's own device models (the sideband units, the display
// engine's registers, the PHY and its PLLs), created and attached to a new
// machine by InstallPlatformModels (VirtualPlatform.h), and the queries tests and
// reports use.
//
//   PlatformModels &m = models(machine);   // the machine's models
//   m.faults().pll_never_locks = true;     // switch a fault while running
//   m.pll(0).locked, m.pipe(1).timing.h_active, m.plane(0).in_force.stride
//
// Attached: the sideband mailbox (BAR0 0x182100..0x182108) with the power
// management unit (port 0x04), the clock unit (0x14), PHY groups 0 (0x1A)
// and 1 (0x12), the GPIO pad groups (0x13, 0xA8, 0xB2, 0x48), register
// stores for ports 0x1B and 0xA9; the core clock status (0x186508); PHY
// control and status (0x1E0100, 0x1E0104); the port PLLs and lane-ready
// status (0x186014, 0x186018, 0x186030, 0x186240); pipes (configuration and
// status of A, B, C); planes (surface address of A, B, C); VGA (ports 0x3C2,
// 0x3C4, 0x3C5, 0x3CC and 0x1F1400); the panel power lock (0x1E1200..0x1E1210,
// 0x1E1300..0x1E1310). Every other register of the controller keeps what is
// written (the machine's register file); the models read the plain ones
// they depend on (transcoder timings, plane control, panel fitter) from it.
// Claimed registers are mirrored into the register file on every write, so
// DisplayController::peek shows what was last written (without the bits the
// hardware computes: lock, active, ready, in-force fields).
//
// Every query brings the models up to the machine's current virtual time;
// none of them charges time or writes a trace line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/display/CoreClockStatus.h"
#include "sim/display/PanelPowerLock.h"
#include "sim/phy/PhyControl.h"
#include "sim/display/Pipes.h"
#include "sim/display/Planes.h"
#include "sim/phy/PortPll.h"
#include "sim/display/Vga.h"
#include "sim/sideband/Faults.h"
#include "sim/machine/Machine.h"
#include "sim/sideband/ClockUnit.h"
#include "sim/sideband/GpioPads.h"
#include "sim/sideband/Mailbox.h"
#include "sim/machine/Notes.h"
#include "sim/sideband/PhyGroup.h"
#include "sim/sideband/PowerUnit.h"
#include "sim/sideband/SidebandUnit.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class PlatformModels {
 public:
  static constexpr uint32_t kPanelFitter = 0x1E1230;
  static constexpr uint32_t kFitterEnable = 1u << 31;
  static constexpr RegisterField kFitterPipe{29, 2};
  static constexpr uint8_t kGpioPorts[4] = {0x13, 0xA8, 0xB2, 0x48};  // GPIO pad groups
  static constexpr uint8_t kOtherStorePorts[2] = {0x1B, 0xA9};

  PlatformModels(Machine &machine, const Faults &faults);
  ~PlatformModels();
  PlatformModels(const PlatformModels &) = delete;
  PlatformModels &operator=(const PlatformModels &) = delete;

  // The fault switches in effect (a copy of PlatformConfig::faults taken at
  // creation); changing them affects the models from then on.
  Faults &faults() { return faults_; }
  // The machine's notes (Machine::notes), where every model notes what it
  // refuses or does not model.
  Notes &log() { return log_; }

  // The models themselves.
  SidebandMailbox &mailbox() { return mailbox_; }
  PowerUnit &power_unit() { return power_; }
  ClockUnit &clock_unit() { return clock_unit_; }
  PhyGroup &phy_group(unsigned group) { return group ? phy1_ : phy0_; }
  // The pad group on a GPIO port (0x13, 0xA8, 0xB2, 0x48); null for others.
  GpioPads *gpio(uint8_t port);
  CoreClockStatus &core_clock() { return core_clock_; }
  PhyControl &phy_control() { return phy_control_; }
  PortPll &port_plls() { return plls_; }
  Pipes &pipes() { return pipes_; }
  Planes &planes() { return planes_; }
  Vga &vga() { return vga_; }
  PanelPowerLock &panel_power() { return panel_power_; }

  // --- Queries ---------------------------------------------------------
  CoreClockStatus::State core_clock_state() { return core_clock_.state(); }
  bool phy_group_powered(unsigned group);
  PortPll::State pll(unsigned channel) { return plls_.channel(channel); }
  ClockUnit::DsiPll dsi_pll();
  struct Lanes {
    bool powered[4] = {};
    bool ready[4] = {};
    std::optional<unsigned> channel;  // the PLL driving the port
    double port_clock_khz = 0;
  };
  Lanes lanes(unsigned port);
  Pipes::State pipe(unsigned pipe) { return pipes_.state(pipe); }
  struct Fitter {
    bool enabled = false;
    unsigned pipe = 0;  // 0 A, 1 B, 2 C, 3 not a pipe
    uint32_t control = 0;
  };
  Fitter fitter();
  Planes::State plane(unsigned plane) { return planes_.state(plane); }
  Vga::State vga_state() const { return vga_.state(); }
  bool panel_power_unlocked(unsigned sequencer) const { return panel_power_.unlocked(sequencer); }
  // A sideband register as its unit holds it now (no message, no trace).
  uint32_t sideband_register(uint8_t port, uint32_t address);
  // PHY accesses made while the group was powered down.
  const std::vector<PhyGroup::DeadAccess> &phy_dead_accesses(unsigned group) {
    return phy_group(group).dead_accesses();
  }

 private:
  Machine &machine_;
  Faults faults_;
  Notes &log_;
  SidebandMailbox mailbox_;
  PowerUnit power_;
  ClockUnit clock_unit_;
  PhyGroup phy0_;
  PhyGroup phy1_;
  std::vector<std::unique_ptr<RegisterStoreUnit>> stores_;
  std::vector<std::unique_ptr<GpioPads>> gpio_;
  CoreClockStatus core_clock_;
  PhyControl phy_control_;
  PortPll plls_;
  Pipes pipes_;
  Planes planes_;
  Vga vga_;
  PanelPowerLock panel_power_;
};

// The models of a machine; throws std::logic_error when it has none.
PlatformModels &models(Machine &machine);
// Null when the machine has none.
PlatformModels *find_models(const Machine &machine);

}  // namespace fl::sim
