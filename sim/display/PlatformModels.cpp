// The platform's device models, attached to a new machine; see
// PlatformModels.h.
#include "sim/display/PlatformModels.h"

#include <stdexcept>
#include <string>

#include "sim/machine/DisplayController.h"
#include "sim/machine/Hex.h"

namespace fl::sim {

PlatformModels::PlatformModels(Machine &machine, const Faults &faults)
    : machine_(machine),
      faults_(faults),
      log_(machine.notes()),
      mailbox_(machine, log_, faults_),
      power_(log_, faults_),
      clock_unit_(log_, faults_, machine.config().clock_fuse, machine.config().revision_id),
      phy0_(0, power_, log_),
      phy1_(1, power_, log_),
      core_clock_(machine, mailbox_, power_, clock_unit_, log_),
      phy_control_(machine, mailbox_, power_, log_),
      plls_(machine, mailbox_, phy0_, phy1_, phy_control_, faults_),
      pipes_(machine, log_, faults_),
      planes_(machine, pipes_),
      vga_(machine, log_),
      panel_power_(machine, log_) {
  power_.on_need = [&machine](uint64_t until_ns) { machine.need_until(until_ns); };
  clock_unit_.on_need = [&machine](uint64_t until_ns) { machine.need_until(until_ns); };
  mailbox_.attach(PowerUnit::kPort, &power_);
  mailbox_.attach(ClockUnit::kPort, &clock_unit_);
  mailbox_.attach(PhyGroup::kPorts[0], &phy0_);
  mailbox_.attach(PhyGroup::kPorts[1], &phy1_);
  for (unsigned g = 0; g < 4; ++g) {
    gpio_.push_back(std::make_unique<GpioPads>(GpioPads::kPorts[g], GpioPads::kPadCounts[g], log_));
    mailbox_.attach(GpioPads::kPorts[g], gpio_.back().get());
  }
  for (uint8_t port : kOtherStorePorts) {
    stores_.push_back(std::make_unique<RegisterStoreUnit>("port " + Hex(port), log_));
    mailbox_.attach(port, stores_.back().get());
  }

  for (unsigned p = 0; p < 3; ++p) {
    pipes_.set_clock_source(p, [this, p]() {
      const double port_clock = plls_.channel(p).port_clock_khz;
      const PipeTiming t = pipes_.timing(p);
      if (t.link_m != 0 && t.link_n != 0) return port_clock * t.link_m / t.link_n;
      return port_clock;
    });
  }

  panel_power_.set_core_clock([this]() { return core_clock_.state().core_khz; });

  DisplayController &display = machine.display();
  display.claim(SidebandMailbox::kDoorbell, SidebandMailbox::kAddress, &mailbox_);
  display.claim(CoreClockStatus::kStatus, CoreClockStatus::kStatus, &core_clock_);
  display.claim(PhyControl::kControl, PhyControl::kStatus, &phy_control_);
  for (uint32_t offset : PortPll::kControl) display.claim(offset, offset, &plls_);
  display.claim(PortPll::kPort3LaneStatus, PortPll::kPort3LaneStatus, &plls_);
  for (unsigned p = 0; p < 3; ++p) {
    display.claim(Pipes::kConfig[p], Pipes::kConfig[p], &pipes_);
    display.claim(Pipes::kStatus[p], Pipes::kStatus[p], &pipes_);
    const uint32_t surface = Planes::kBase[p] + Planes::kSurface;
    display.claim(surface, surface, &planes_);
  }
  display.claim(Vga::kVgaControl, Vga::kVgaControl, &vga_);
  for (uint32_t block : PanelPowerLock::kBlock) {
    display.claim(block, block + PanelPowerLock::kLast, &panel_power_);
  }

  PhysicalBus &bus = machine.bus();
  bus.map_io(Vga::kMiscOutputWrite, 1, &vga_, "vga misc");
  bus.map_io(Vga::kSequencerIndex, 2, &vga_, "vga sequencer");
  bus.map_io(Vga::kMiscOutputRead, 1, &vga_, "vga misc read");
}

PlatformModels::~PlatformModels() = default;

bool PlatformModels::phy_group_powered(unsigned group) {
  // Settled before the power unit is asked, so that the answer takes in what the mailbox still had
  // to bring up to date.
  mailbox_.settle();
  return power_.group_powered(group, machine_.clock().now_ns());
}

ClockUnit::DsiPll PlatformModels::dsi_pll() {
  mailbox_.settle();
  return clock_unit_.dsi_pll(machine_.clock().now_ns());
}

GpioPads *PlatformModels::gpio(uint8_t port) {
  mailbox_.settle();
  for (auto &g : gpio_) {
    if (g->port() == port) return g.get();
  }
  return nullptr;
}

PlatformModels::Lanes PlatformModels::lanes(unsigned port) {
  Lanes l;
  for (unsigned lane = 0; lane < 4; ++lane) {
    l.powered[lane] = phy_control_.lane_powered(port, lane);
    l.ready[lane] = plls_.lane_ready(port, lane);
  }
  l.channel = plls_.driving_channel(port);
  l.port_clock_khz = plls_.port_clock_khz(port);
  return l;
}

PlatformModels::Fitter PlatformModels::fitter() {
  Fitter f;
  f.control = machine_.display().peek(kPanelFitter);
  f.enabled = (f.control & kFitterEnable) != 0;
  f.pipe = kFitterPipe.get(f.control);
  return f;
}

uint32_t PlatformModels::sideband_register(uint8_t port, uint32_t address) {
  mailbox_.settle();
  SidebandUnit *unit = mailbox_.unit(port);
  // All ones stands for a port without a unit; a register that really holds 0xFFFFFFFF looks the
  // same to the caller.
  return unit ? unit->peek(address, machine_.clock().now_ns()) : 0xFFFFFFFF;
}

PlatformModels &models(Machine &machine) {
  PlatformModels *m = find_models(machine);
  if (m == nullptr) throw std::logic_error("this machine has no platform models");
  return *m;
}

// Looks the models up by type and hands out a mutable pointer even though the machine is const.
PlatformModels *find_models(const Machine &machine) {
  return machine.find_model<PlatformModels>();
}

}  // namespace fl::sim
