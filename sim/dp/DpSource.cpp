// The source side of the DisplayPort links; see DpSource.h.
#include "sim/dp/DpSource.h"

#include <algorithm>

#include "sim/phy/PhyControl.h"

namespace fl::sim {

namespace {
// Combines port registers, PLL state, lane power and PHY drive into one snapshot of a link, and
// derives a pipe's pixel clock from the same PLL reading. Both paths share ReadLinkClock, whose
// zero clock stands for a port that no PLL channel drives.
struct LinkClock {
  double nominal_khz = 0, average_khz = 0;
  bool downspread = false;
  uint64_t locked_since_ns = 0;
};

LinkClock ReadLinkClock(PlatformModels &models, unsigned port) {
  LinkClock c;
  const auto channel = models.port_plls().driving_channel(port);
  if (!channel) return c;
  const PortPll::State pll = models.pll(*channel);
  c.nominal_khz = pll.port_clock_khz;
  c.downspread = pll.downspread;
  // With down-spread, 270000 kHz averages 269325 kHz.
  c.average_khz = c.nominal_khz * (pll.downspread ? kDownspreadAverage : 1.0);
  c.locked_since_ns = pll.locked_since_ns;
  return c;
}
}  // namespace

DpLinkSignal ReadDpLinkSignal(PlatformModels &models, const DpPorts &ports, unsigned port,
                              const DpSwingClasses &classes) {
  DpLinkSignal s;
  s.now_ns = ports.now_ns();
  s.port = port;
  const DpPorts::Port p = ports.port(port);
  s.port_enabled = p.enabled;
  s.pattern = p.pattern;
  s.enhanced_framing = p.enhanced_framing;
  s.pipe = p.pipe_select < 3 ? static_cast<int>(p.pipe_select) : -1;
  if (!p.enabled) return s;
  s.lanes = std::min(p.lanes, 4u);
  const LinkClock clock = ReadLinkClock(models, port);
  s.symbol_clock_khz = clock.nominal_khz;
  s.average_symbol_clock_khz = clock.average_khz;
  s.downspread = clock.downspread;
  s.rate_select_mbps = ports.link_rate_select_mbps();
  s.sending_since_ns = std::max(p.sending_since_ns, clock.locked_since_ns);
  const PlatformModels::Lanes lanes = models.lanes(port);
  for (unsigned lane = 0; lane < s.lanes; ++lane) {
    s.lane_live[lane] = lanes.powered[lane] && lanes.ready[lane] && clock.nominal_khz > 0;
  }
  // The PHY holds the drive; an unpowered group holds none.
  const uint8_t group = PhyGroup::kPorts[PhyControl::GroupOfPort(port)];
  const DpDriveRegisters r = DpDriveRegistersOf(port);
  s.drive = DecodeDpDrive(models.sideband_register(group, r.w1), models.sideband_register(group, r.w3), classes);
  const DpPhyLaneRegisters l = DpPhyLaneRegistersOf(port);
  for (unsigned i = 0; i < 3; ++i) s.phy_lanes.count[i] = models.sideband_register(group, l.count[i]);
  for (unsigned i = 0; i < 2; ++i) s.phy_lanes.timing[i] = models.sideband_register(group, l.timing[i]);
  if (s.pipe >= 0) {
    const Pipes::State pipe = models.pipe(static_cast<unsigned>(s.pipe));
    s.pipe_running = pipe.running;
    s.pipe_clock_khz = pipe.pixel_clock_khz;
    s.timing = pipe.timing;
  }
  return s;
}

std::optional<double> DpPipeClockKhz(PlatformModels &models, const DpPorts &ports, unsigned pipe) {
  // If several enabled ports select the same pipe, the lowest-numbered one sets its clock.
  for (unsigned port = 1; port <= 3; ++port) {
    const DpPorts::Port p = ports.port(port);
    if (!p.enabled || p.pipe_select != pipe) continue;
    const LinkClock clock = ReadLinkClock(models, port);
    const PipeTiming t = models.pipes().timing(pipe);
    // 0.0 means a port is attached but gives no clock; nullopt means no enabled port selects the
    // pipe.
    if (t.link_m == 0 || t.link_n == 0) return 0.0;
    // The double comes first, so the product is not computed in integers; 270000 kHz with M/N of
    // 1/2 gives 135000 kHz.
    return clock.average_khz * t.link_m / t.link_n;
  }
  return std::nullopt;
}

}  // namespace fl::sim
