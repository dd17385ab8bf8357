// Sinks on the digital ports and the models that reach them; see Sinks.h.
#include "sim/ports/Sinks.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "sim/dp/DpSource.h"
#include "sim/machine/DisplayController.h"

namespace fl::sim {

SinkModels::SinkModels(Machine &machine, PlatformModels &models, const std::vector<SinkDescription> &sinks)
    : machine_(machine),
      models_(models),
      aux_(machine, models.log(),
           [this](unsigned channel) {
             apply();
             return dp(channel + 1);
           }),
      ddc_(machine, models.log()),
      hot_plug_(machine, models.log(), [this](unsigned port) { return line(port); }),
      hdmi_(machine, models.log()),
      dp_ports_(machine) {
  ddc_.set_before_access([this]() { apply(); });
  hot_plug_.set_before_access([this]() { apply(); });

  DisplayController &display = machine.display();
  for (uint32_t control : AuxChannels::kControl) {
    display.claim(control, control + 4 * AuxChannels::kDataCount, &aux_);
  }
  display.claim(DdcController::kPinSelect, DdcController::kData, &ddc_);
  display.claim(HotPlug::kEnable, HotPlug::kStatus, &hot_plug_);
  for (unsigned p = 0; p < 3; ++p) {
    display.claim(HdmiPorts::kInfoControl[p], HdmiPorts::kInfoControl[p], &hdmi_);
    display.claim(HdmiPorts::kInfoData[p], HdmiPorts::kInfoData[p], &hdmi_);
  }
  for (uint32_t port : DpPorts::kPortRegister) display.claim(port, port, &dp_ports_);
  display.claim(DpPorts::kLinkRateSelect, DpPorts::kLinkRateSelect, &dp_ports_);
  // A PHY group powered up during the boot must, when the boot ends, be
  // powered down again or have a user: an enabled port of the group (ports
  // 1 and 2 in group 0, port 3 in group 1). A group still powered from
  // reset was never asked for.
  machine.on_boot_end([this] {
    static constexpr unsigned kGroupPorts[2][2] = {{1, 2}, {3, 0}};
    const uint64_t now = machine_.clock().now_ns();
    for (unsigned group = 0; group < 2; ++group) {
      if (!models_.phy_group_powered(group) || models_.power_unit().group_powered_since(group, now) == 0) continue;
      bool used = false;
      for (unsigned port : kGroupPorts[group]) {
        if (port != 0) used = used || dp_ports_.port(port).enabled || hdmi_.port(port).enabled;
      }
      if (!used) {
        models_.log().note(NoteSeverity::Refused, "phy" + std::to_string(group),
                           "PHY group " + std::to_string(group) +
                               " left powered at the end of the boot with no port of it enabled",
                           machine_.clock().now_ns());
      }
    }
  });
  dp_ports_.set_on_write([this](unsigned port) {
    if (EdpPanelSink *panel = edp(port)) panel->progress();  // training without handshake sees the wire change
    if (DpSink *sink = dp(port)) sink->refresh();
  });
  for (unsigned p = 0; p < 3; ++p) {
    models.pipes().set_clock_source(p, [this, p]() { return pipe_clock_khz(p); });
  }
  for (const SinkDescription &s : sinks) attach(s, 0);
}

SinkModels::~SinkModels() = default;

// The lowest enabled port that selects the pipe decides, then a DisplayPort link, then the PLL
// channel with the pipe's number, scaled by the link ratio. A port clock of 270000 kHz with M = 1
// and N = 2 gives 135000 kHz; if either is 0 there is no ratio and the port clock stands.
double SinkModels::pipe_clock_khz(unsigned pipe) {
  for (unsigned port = 1; port <= 3; ++port) {
    const HdmiPorts::Port p = hdmi_.port(port);
    if (p.enabled && p.pipe_select == pipe) return models_.port_plls().port_clock_khz(port);
  }
  if (auto dp = DpPipeClockKhz(models_, dp_ports_, pipe)) return *dp;
  const double port_clock = models_.port_plls().channel(pipe).port_clock_khz;
  const PipeTiming t = models_.pipes().timing(pipe);
  if (t.link_m != 0 && t.link_n != 0) return port_clock * t.link_m / t.link_n;
  return port_clock;
}

void SinkModels::attach(const SinkDescription &description, std::optional<uint64_t> at_ns) {
  // Bad input throws before anything is queued, so pending_ holds only ports 1 to 3 and install()
  // can index ports_ without a check.
  if (description.port < 1 || description.port > 3) {
    throw std::invalid_argument("sink: port " + std::to_string(description.port) + " is not a digital port (1 to 3)");
  }
  if (description.ddc_pin > 7) {
    throw std::invalid_argument("sink on port " + std::to_string(description.port) + ": DDC pin pair " +
                                std::to_string(description.ddc_pin) + " does not exist (0 to 7)");
  }
  if (description.edid.size() > 256 * 128) {
    throw std::invalid_argument("sink on port " + std::to_string(description.port) + ": EDID of " +
                                std::to_string(description.edid.size()) + " bytes is above 32768 (256 blocks)");
  }
  // Without a time the change is due now and the apply() below can install it at once; a later
  // time leaves it queued.
  const uint64_t t = at_ns.value_or(machine_.clock().now_ns());
  Change change{t, description.port, description};
  // upper_bound puts the change after those of equal time, so a detach and an attach both set for
  // 5000 ns take effect in the order of the calls.
  auto at = std::upper_bound(pending_.begin(), pending_.end(), t,
                             [](uint64_t v, const Change &c) { return v < c.t_ns; });
  pending_.insert(at, std::move(change));
  apply();
}

void SinkModels::detach(unsigned port, std::optional<uint64_t> at_ns) {
  if (port < 1 || port > 3) {
    throw std::invalid_argument("sink: port " + std::to_string(port) + " is not a digital port (1 to 3)");
  }
  const uint64_t t = at_ns.value_or(machine_.clock().now_ns());
  auto at = std::upper_bound(pending_.begin(), pending_.end(), t,
                             [](uint64_t v, const Change &c) { return v < c.t_ns; });
  pending_.insert(at, Change{t, port, std::nullopt});
  apply();
}

void SinkModels::apply() {
  if (applying_ || pending_.empty()) return;
  applying_ = true;
  const uint64_t now = machine_.clock().now_ns();
  size_t done = 0;
  while (done < pending_.size() && pending_[done].t_ns <= now) {
    install(pending_[done].port, pending_[done].description, pending_[done].t_ns);
    ++done;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
  applying_ = false;
}

void SinkModels::install(unsigned port, std::optional<SinkDescription> description, uint64_t at_ns) {
  std::unique_ptr<Attached> &slot = ports_[port - 1];
  const bool was_high = line(port);
  if (slot) {
    if (I2cBus *bus = ddc_.bus(slot->pin)) {
      if (slot->edid) slot->edid->detach(*bus);
      if (slot->adaptor) bus->detach(slot->adaptor.get());
    }
    slot.reset();
  }
  if (description) {
    auto a = std::make_unique<Attached>();
    a->description = *description;
    a->pin = description->ddc_pin != 0 ? description->ddc_pin : port;
    if (description->type == SinkType::Dp || description->type == SinkType::Edp) {
      a->dp = std::make_unique<DpSink>(*description, [this, port](NoteSeverity severity, const std::string &what) {
        models_.log().note(severity, "dp sink " + std::to_string(port), what, machine_.clock().now_ns());
      });
      a->dp->set_link_source([this, port]() { return dp_signal(port); });
      a->dp->set_need([this](uint64_t from, uint64_t until) { machine_.need(from, until); });
      if (description->type == SinkType::Edp) {
        a->dp->receiver().set_swing_classes(EdpSwingClasses());
        a->edp = std::make_unique<EdpPanelSink>(machine_, models_, dp_ports_, *a->dp, *description);
        EdpPanelSink *panel = a->edp.get();
        a->dp->set_power_gate([panel]() { return panel->answers_aux(); }, [panel]() { panel->progress(true); });
      }
    } else {
      a->tmds = std::make_unique<TmdsSink>(port, description->type, description->edid);
      I2cBus *bus = ddc_.bus(a->pin);
      if (bus != nullptr && !description->ddc_nack) {
        if (!description->edid.empty()) {
          a->edid = std::make_unique<EdidMemory>(description->edid);
          a->edid->attach(*bus);
        }
        if (description->dual_mode_adaptor) {
          a->adaptor = std::make_unique<DualModeAdaptor>();
          bus->attach(DualModeAdaptor::kAddress, a->adaptor.get());
        }
      }
    }
    slot = std::move(a);
  }
  const bool high = line(port);
  if (high != was_high) hot_plug_.line_changed(port, high, at_ns);
}

// Does not call apply(), as install() uses it to compare the line before and after a swap; HotPlug
// runs its own hook first. hot_plug_low keeps any sink's line low, and an eDP panel must also
// raise its own signal.
bool SinkModels::line(unsigned port) {
  if (port < 1 || port > 3) return false;
  Attached *a = ports_[port - 1].get();
  if (a != nullptr && a->edp) return !a->description.hot_plug_low && a->edp->hot_plug();
  return a != nullptr && !a->description.hot_plug_low;
}

// The pointer lasts only until a change replaces or removes the sink on this port, so ask again
// once the clock has moved.
const SinkDescription *SinkModels::sink(unsigned port) {
  apply();
  if (port < 1 || port > 3 || !ports_[port - 1]) return nullptr;
  return &ports_[port - 1]->description;
}

EdpPanelSink *SinkModels::edp(unsigned port) {
  apply();
  if (port < 1 || port > 3 || !ports_[port - 1]) return nullptr;
  return ports_[port - 1]->edp.get();
}

DpSink *SinkModels::dp(unsigned port) {
  apply();
  if (port < 1 || port > 3 || !ports_[port - 1]) return nullptr;
  return ports_[port - 1]->dp.get();
}

// Leaves out apply(), since the sink itself asks through its link source and a due change could
// destroy it in the middle of that call.
DpLinkSignal SinkModels::dp_signal(unsigned port) {
  DpSink *sink = port >= 1 && port <= 3 && ports_[port - 1] ? ports_[port - 1]->dp.get() : nullptr;
  return ReadDpLinkSignal(models_, dp_ports_, port, sink ? sink->receiver().swing_classes() : DpSwingClasses{});
}

EdidMemory *SinkModels::ddc_edid(unsigned port) {
  apply();
  if (port < 1 || port > 3 || !ports_[port - 1]) return nullptr;
  return ports_[port - 1]->edid.get();
}

DualModeAdaptor *SinkModels::adaptor(unsigned port) {
  apply();
  if (port < 1 || port > 3 || !ports_[port - 1]) return nullptr;
  return ports_[port - 1]->adaptor.get();
}

TmdsSink *SinkModels::tmds(unsigned port) {
  apply();
  if (port < 1 || port > 3 || !ports_[port - 1] || !ports_[port - 1]->tmds) return nullptr;
  TmdsSink &sink = *ports_[port - 1]->tmds;
  TmdsSignal s;
  const HdmiPorts::Port p = hdmi_.port(port);
  s.port_enabled = p.enabled;
  s.pipe = p.pipe_select < 3 ? static_cast<int>(p.pipe_select) : -1;
  s.hdmi_mode = p.hdmi_mode;
  s.h_sync_positive = (p.value & (1u << 3)) != 0;
  s.v_sync_positive = (p.value & (1u << 4)) != 0;
  const PlatformModels::Lanes lanes = models_.lanes(port);
  s.lanes_powered = lanes.powered[0] && lanes.powered[1] && lanes.powered[2] && lanes.powered[3];
  s.tmds_clock_khz = lanes.port_clock_khz;
  if (s.pipe >= 0) {
    const Pipes::State pipe = models_.pipe(static_cast<unsigned>(s.pipe));
    s.pipe_running = pipe.running;
    s.h_active = pipe.timing.h_active;
    s.v_active = pipe.timing.v_active;
    s.h_total = pipe.timing.h_total;
    s.v_total = pipe.timing.v_total;
    s.h_sync_start = pipe.timing.h_sync_start;
    s.h_sync_end = pipe.timing.h_sync_end;
    s.v_sync_start = pipe.timing.v_sync_start;
    s.v_sync_end = pipe.timing.v_sync_end;
    s.interlaced = pipe.timing.interlaced;
    s.bits_per_colour = pipe.timing.bits_per_colour;
    s.dithering = pipe.timing.dithering;
    if (auto avi = hdmi_.avi_sent(static_cast<unsigned>(s.pipe), port)) s.avi = DecodeAviInfoframe(*avi);
    const unsigned avi_port = hdmi_.avi_port(static_cast<unsigned>(s.pipe));
    if (avi_port != 0 && avi_port != port) s.avi_elsewhere_port = avi_port;
  }
  sink.receive(s);
  return &sink;
}

// Throws where find_sinks() returns null, so code that can do without sink models should call
// find_sinks().
SinkModels &sinks(Machine &machine) {
  SinkModels *s = find_sinks(machine);
  if (s == nullptr) throw std::logic_error("this machine has no sink models");
  return *s;
}

SinkModels *find_sinks(const Machine &machine) {
  return machine.find_model<SinkModels>();
}

}  // namespace fl::sim
