// The displays attached to the three digital ports and the controller parts
// that reach them: the AUX channels, the DDC bus controller with its pin
// pairs, hot-plug detection and the HDMI port and infoframe registers.
//
//   SinkModels &s = sinks(machine);
//   s.attach(description);                 // now, or at a virtual time
//   s.detach(2, t_ns);
//   s.tmds(1)->verdict();                  // "shows image" / "no signal: ..."
//   s.dp(3)->dpcd(0x100);
//
// A sink is attached to its port from the virtual time given on (a change
// for a time already past takes effect at once). It answers on the DDC bus
// of its pin pair (pin pairs 1, 2, 3 wired to ports 1, 2, 3 unless its
// description names another) and, for a DisplayPort sink, on the port's AUX
// channel; it drives the port's hot-plug line unless its description says
// the line stays low. HDMI and DVI sinks carry their EDID on DDC (with the
// dual-mode adaptor when the description has one); DisplayPort sinks carry
// theirs behind I2C-over-AUX.
// The pipe feeding an enabled HDMI port runs on that port's TMDS clock; the
// pipe feeding an enabled DisplayPort port on the stream clock of its link
// (DpSource.h); other pipes keep the clock of the clock channel with their
// index (scaled by link M/N when programmed).
// A DisplayPort sink's link layer sees what its port really sends
// (DpPorts, the port PLL, the PHY lanes and drive, the pipe): dp(p)->link()
// and dp(p)->verdict() judge it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/devices/DpSink.h"
#include "sim/devices/I2cBus.h"
#include "sim/devices/SinkDescription.h"
#include "sim/devices/TmdsSink.h"
#include "sim/ports/AuxChannel.h"
#include "sim/ports/DdcController.h"
#include "sim/ports/HdmiPort.h"
#include "sim/ports/HotPlug.h"
#include "sim/display/PlatformModels.h"
#include "sim/dp/DpLinkSignal.h"
#include "sim/dp/DpPorts.h"
#include "sim/machine/Machine.h"
#include "sim/panel/EdpPanelSink.h"

namespace fl::sim {

class SinkModels {
 public:
  // sinks: the displays attached at creation.
  SinkModels(Machine &machine, PlatformModels &models, const std::vector<SinkDescription> &sinks);
  ~SinkModels();
  SinkModels(const SinkModels &) = delete;
  SinkModels &operator=(const SinkModels &) = delete;

  // Attaches a sink to description.port (replacing the one there) at at_ns
  // (default: now). Throws std::invalid_argument for a port outside 1..3, a
  // pin pair above 7 or an EDID above 32768 bytes.
  void attach(const SinkDescription &description, std::optional<uint64_t> at_ns = std::nullopt);
  void detach(unsigned port, std::optional<uint64_t> at_ns = std::nullopt);

  // The sink on a port now (null when none).
  const SinkDescription *sink(unsigned port);
  DpSink *dp(unsigned port);  // also the DisplayPort sink of an eDP panel
  // The built-in eDP panel on a port (null when the sink there is none).
  EdpPanelSink *edp(unsigned port);
  // The HDMI or DVI sink on a port, updated with what the port sends now.
  TmdsSink *tmds(unsigned port);
  EdidMemory *ddc_edid(unsigned port);
  DualModeAdaptor *adaptor(unsigned port);

  AuxChannels &aux() { return aux_; }
  DdcController &ddc() { return ddc_; }
  HotPlug &hot_plug() { return hot_plug_; }
  HdmiPorts &hdmi() { return hdmi_; }
  DpPorts &dp_ports() { return dp_ports_; }
  // What DisplayPort port 1..3 sends now.
  DpLinkSignal dp_signal(unsigned port);

 private:
  struct Attached {
    SinkDescription description;
    std::unique_ptr<EdidMemory> edid;  // on DDC
    std::unique_ptr<DualModeAdaptor> adaptor;
    std::unique_ptr<DpSink> dp;
    std::unique_ptr<EdpPanelSink> edp;  // kind edp: the panel around dp
    std::unique_ptr<TmdsSink> tmds;
    unsigned pin = 0;
  };
  struct Change {
    uint64_t t_ns;
    unsigned port;
    std::optional<SinkDescription> description;  // none: detach
  };
  void apply();
  // at_ns: when the change happened (the hot-plug history takes it).
  void install(unsigned port, std::optional<SinkDescription> description, uint64_t at_ns);
  bool line(unsigned port);
  double pipe_clock_khz(unsigned pipe);

  Machine &machine_;
  PlatformModels &models_;
  AuxChannels aux_;
  DdcController ddc_;
  HotPlug hot_plug_;
  HdmiPorts hdmi_;
  DpPorts dp_ports_;
  std::unique_ptr<Attached> ports_[3];
  std::vector<Change> pending_;  // sorted by time, stable
  bool applying_ = false;
};

// The sink models of a machine; throws std::logic_error when it has none.
SinkModels &sinks(Machine &machine);
SinkModels *find_sinks(const Machine &machine);

}  // namespace fl::sim
