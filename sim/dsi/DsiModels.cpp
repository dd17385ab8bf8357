// The DSI host and panels of a machine; see DsiModels.h.
#include "sim/dsi/DsiModels.h"

#include <algorithm>
#include <stdexcept>

#include "sim/lowpower/LowPowerModels.h"

namespace fl::sim {

namespace {
// The pipe feeding a DSI port.
unsigned PipeOfPort(unsigned port) { return port == 0 ? 0 : 1; }
}  // namespace

DsiModels::DsiModels(Machine &machine, PlatformModels &models, const std::vector<DsiPanelDescription> &panels)
    : machine_(machine),
      models_(models),
      host_(
          machine, models.log(), [this](unsigned port) { return bit_rate_kbps(port); },
          [this](unsigned port) {
            const unsigned pipe = host_.dual_link() ? 0 : PipeOfPort(port);
            return models_.pipes().running(pipe);
          }) {
  DisplayController &display = machine.display();
  for (uint32_t block : DsiHost::kBlock) display.claim(block, block + DsiHost::kBlockLast, &host_);
  for (uint32_t control : DsiHost::kPortControl) display.claim(control, control, &host_);
  host_.set_receiver([this](const DsiHost::WirePacket &packet) { deliver(packet); });
  // What a panel needs before it takes a command or shows a picture: reset
  // released a while after power, commands a while after reset, the
  // sleep-out wait and set_display_on's own wait after it, the backlight a
  // while after set_display_on (the boot's floor).
  machine.add_need_source([this]() {
    const uint64_t now = machine_.clock().now_ns();
    for (unsigned port = 0; port < 2; ++port) {
      if (panels_[port] == nullptr) continue;
      const DsiPanelDescription &d = panels_[port]->description();
      const DsiPanel::Supply s = supply(port, now);
      if (s.powered_since && d.reset_gpio) {
        machine_.late_need(*s.powered_since, *s.powered_since + uint64_t{d.power_to_reset_us} * 1000);
      }
      if (s.ready_since) machine_.late_need(*s.ready_since, *s.ready_since + uint64_t{d.reset_to_command_us} * 1000);
      const std::optional<uint64_t> out = panels_[port]->sleep_out_ns(), on = panels_[port]->display_on_ns();
      if (out) {
        uint64_t wait_us = d.sleep_out_wait_us;
        if (on && *on >= *out) wait_us = std::max<uint64_t>(wait_us, d.sleep_out_to_display_on_us);
        machine_.late_need(*out, *out + wait_us * 1000);
      }
      if (on) machine_.late_need(*on, *on + uint64_t{d.backlight_after_display_on_us} * 1000);
    }
  });
  for (unsigned pipe = 0; pipe < 2; ++pipe) {
    Pipes::ClockSource before = models.pipes().clock_source(pipe);
    models.pipes().set_clock_source(pipe, [this, pipe, before]() { return pipe_clock_khz(pipe, before); });
  }
  for (const DsiPanelDescription &d : panels) attach(d);
}

DsiModels::~DsiModels() = default;

// Every check comes before the assignment, so a description that throws leaves the panel already
// on the port untouched. supply() relies on these checks: it uses the located pads without testing
// them again.
void DsiModels::attach(const DsiPanelDescription &description) {
  if (description.port > 1) {
    throw std::invalid_argument("DSI panel: port " + std::to_string(description.port) + " is not port A (0) or C (1)");
  }
  if (description.dual_link && description.port != 0) {
    throw std::invalid_argument("DSI panel: a dual link hangs on port A");
  }
  if (description.power == DsiPanelPower::Gpio && !GpioPads::Locate(description.power_gpio)) {
    throw std::invalid_argument("DSI panel: power GPIO " + std::to_string(description.power_gpio) +
                                " is outside the pad groups (0 to 283)");
  }
  if (description.reset_gpio && !GpioPads::Locate(*description.reset_gpio)) {
    throw std::invalid_argument("DSI panel: reset GPIO " + std::to_string(*description.reset_gpio) +
                                " is outside the pad groups (0 to 283)");
  }
  panels_[description.port] = std::make_unique<DsiPanel>(description);
}

// Updating the host first delivers the packets due by now, so the caller sees a command log that
// is up to date.
DsiPanel *DsiModels::panel(unsigned port) {
  host_.update();
  return port < 2 ? panels_[port].get() : nullptr;
}

double DsiModels::bit_rate_kbps(unsigned port) {
  const ClockUnit::DsiPll pll = models_.dsi_pll();
  if (!pll.locked) return 0;
  if ((port == 0 && !pll.port_a) || (port == 1 && !pll.port_c)) return 0;
  // One bit per clock cycle: an output of 600000 kHz counts as 600000 kbit/s on each lane.
  return pll.output_khz;
}

DsiPanel::Supply DsiModels::supply(unsigned port, uint64_t t) {
  DsiPanel::Supply s;
  const DsiPanel *p = port < 2 ? panels_[port].get() : nullptr;
  if (p == nullptr) return s;
  const DsiPanelDescription &d = p->description();
  std::optional<uint64_t> since;
  if (d.power == DsiPanelPower::Gpio) {
    const auto where = GpioPads::Locate(d.power_gpio);
    GpioPads *pads = models_.gpio(where->port);
    s.powered = pads->high_at(where->pad, t);
    s.power_what = "GPIO " + std::to_string(d.power_gpio) + (s.powered ? " high" : " low");
    if (s.powered) since = pads->last_change(where->pad, t);
    s.powered_since = since;
  } else if (LowPowerModels *low_power = find_low_power(machine_)) {
    const bool on = low_power->pmic().panel_power();
    s.powered = on;
    s.power_what = on ? "PMIC panel power on" : "PMIC panel power off";
    if (on) since = low_power->pmic().panel_power_since_ns();
    s.powered_since = since;
  } else {
    s.power_what = "no power management IC";
  }
  if (d.reset_gpio) {
    const auto where = GpioPads::Locate(*d.reset_gpio);
    GpioPads *pads = models_.gpio(where->port);
    s.reset_released = pads->high_at(where->pad, t);
    s.reset_what = "GPIO " + std::to_string(*d.reset_gpio) + (s.reset_released ? " high" : " low");
    if (s.reset_released) s.released_since = pads->last_change(where->pad, t).value_or(0);
    if (s.reset_released && since) since = std::max(*since, s.released_since.value_or(0));
  }
  if (s.powered && s.reset_released) s.ready_since = since;
  if (LowPowerModels *low_power = find_low_power(machine_); low_power && low_power->pmic().backlight_enabled()) {
    s.backlight_on_since = low_power->pmic().backlight_since_ns();
  }
  return s;
}

void DsiModels::deliver(const DsiHost::WirePacket &packet) {
  // A dual-link panel hangs on both ports.
  unsigned port = packet.port;
  // Only the panel lookup moves to port A; the packet keeps port 1, which is what the panel's log
  // shows.
  if (panels_[port] == nullptr && port == 1 && panels_[0] && panels_[0]->description().dual_link) port = 0;
  if (panels_[port] == nullptr) return;
  panels_[port]->receive(packet, supply(port, packet.t_ns));
}

// Needs a panel on the port, which verdict() has checked. A dual-link panel gets a view of both
// ports, since both must be right for an image.
std::vector<DsiPanel::PortView> DsiModels::views(unsigned port) {
  std::vector<DsiPanel::PortView> v;
  const DsiPanel *p = panels_[port].get();
  std::vector<unsigned> ports = {port};
  if (p->description().dual_link) ports = {0, 1};
  for (unsigned q : ports) {
    DsiPanel::PortView view;
    view.port = q;
    view.host = host_.port(q);
    view.bit_rate_kbps = bit_rate_kbps(q);
    view.pipe = p->description().dual_link ? 0 : PipeOfPort(q);
    view.pipe_running = models_.pipes().running(view.pipe);
    v.push_back(view);
  }
  return v;
}

std::optional<std::string> DsiModels::verdict(unsigned port) {
  // Packets still due must reach the panel before it is judged, or a command that has already left
  // would be reported as never received.
  host_.update();
  if (port > 1 || panels_[port] == nullptr) return std::nullopt;
  const std::vector<DsiPanel::PortView> v = views(port);
  return panels_[port]->verdict(supply(port, machine_.clock().now_ns()), v);
}

// The pipe must finish its h total in the time the port takes for one line. With h total 2000,
// 1500 byte clocks and 600000 kbit/s that is 2000 x 600000 / (8 x 1500) = 100000 kHz.
double DsiModels::pipe_clock_khz(unsigned pipe, const Pipes::ClockSource &before) {
  const double fallback = before ? before() : 0.0;
  // Port A for pipe A (also the dual link's), port C for pipe B.
  const unsigned port = pipe == 0 ? 0 : 1;
  // Port C then carries part of pipe A's picture, so its line says nothing about pipe B.
  if (pipe == 1 && host_.dual_link()) return fallback;
  const DsiHost::Port h = host_.port(port);
  const double rate = bit_rate_kbps(port);
  const double bytes = double(h.hsync) + h.hbp + h.hfp + h.hact;
  // Also keeps the division below from a line of zero byte clocks, as before the timing registers
  // are written.
  if (!h.enabled || !h.video_mode || rate <= 0 || bytes <= 0) return fallback;
  const PipeTiming t = models_.pipes().timing(pipe);
  return t.h_total * rate / (8.0 * bytes);
}

// For callers that cannot go on without the models; find_dsi() is the one to use where their
// absence is normal.
DsiModels &dsi_models(Machine &machine) {
  DsiModels *d = find_dsi(machine);
  if (d == nullptr) throw std::logic_error("this machine has no DSI models");
  return *d;
}

DsiModels *find_dsi(const Machine &machine) {
  return machine.find_model<DsiModels>();
}

}  // namespace fl::sim
