// The DSI host of a machine and the DSI panels attached to it, wired to the
// rest of the platform: the DSI PLL of the clock unit gives the lanes' bit
// rate (to port A while its port A output is on, to port C with its port C
// output), pipe A feeds port A (and both ports of a dual link), pipe B port
// C, and a panel's supply and reset come from the GPIO pads or the power
// management IC its description names.
//
//   DsiModels &d = dsi_models(machine);
//   d.panel(0)->commands();            // the panel on port A: its command log
//   d.verdict(0);                      // "shows image" / "no signal: ..."
//
// A pipe feeding an enabled DSI port in video mode runs at the pixel clock
// the host's line gives: h total of the pipe x bit rate / (8 x the line's
// byte clocks); otherwise on the clock it had before.
// A panel powered through the power management IC follows its panel power
// bit (register 0x52 bit 0), seen whenever the panel or a query looks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/display/PlatformModels.h"
#include "sim/dsi/DsiHost.h"
#include "sim/dsi/DsiPanelDescription.h"
#include "sim/dsi/DsiPanel.h"
#include "sim/machine/Machine.h"

namespace fl::sim {

class DsiModels {
 public:
  // panels: the DSI panels on the host's ports at creation.
  DsiModels(Machine &machine, PlatformModels &models, const std::vector<DsiPanelDescription> &panels);
  ~DsiModels();
  DsiModels(const DsiModels &) = delete;
  DsiModels &operator=(const DsiModels &) = delete;

  // Attaches a panel to description.port (0 A, 1 C), replacing the one there.
  // Throws std::invalid_argument for a port other than 0 or 1, a dual link
  // not driven from port A, or a GPIO number outside the pad groups.
  void attach(const DsiPanelDescription &description);

  DsiHost &host() { return host_; }
  // The panel on a port (a dual-link panel is on port A), null when none.
  DsiPanel *panel(unsigned port);
  // Its verdict now; nullopt when no panel is on the port.
  std::optional<std::string> verdict(unsigned port);
  // Supply and reset of the panel on a port at virtual time t.
  DsiPanel::Supply supply(unsigned port, uint64_t t_ns);
  // Bit rate per lane the DSI PLL gives a port now (kbit/s, 0 when none).
  double bit_rate_kbps(unsigned port);

 private:
  void deliver(const DsiHost::WirePacket &packet);
  std::vector<DsiPanel::PortView> views(unsigned port);
  double pipe_clock_khz(unsigned pipe, const Pipes::ClockSource &before);

  Machine &machine_;
  PlatformModels &models_;
  DsiHost host_;
  std::unique_ptr<DsiPanel> panels_[2];
  // The PMIC's panel power as last seen, and since when.
};

DsiModels &dsi_models(Machine &machine);
DsiModels *find_dsi(const Machine &machine);

}  // namespace fl::sim
