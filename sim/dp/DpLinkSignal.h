// What a DisplayPort port really puts on its main link at one moment, as a
// receiver at the far end of the cable meets it: the port's register, the
// lanes that are powered and clocked, the link clock the port PLL delivers,
// the drive of the PHY, and the stream of the pipe the port selects.
// DpSource builds it from the platform's models; a DpReceiver judges it.
#pragma once

#include <cstdint>

#include "sim/display/Pipes.h"
#include "sim/dp/DpDrive.h"
#include "sim/dp/DpPhyLanes.h"
#include "sim/dp/DpPorts.h"

namespace fl::sim {

struct DpLinkSignal {
  uint64_t now_ns = 0;  // the moment it describes
  unsigned port = 0;    // 1..3
  bool port_enabled = false;
  DpWirePattern pattern = DpWirePattern::Training1;
  unsigned lanes = 0;  // lanes the port drives (0 while disabled)
  bool enhanced_framing = false;
  bool lane_live[4] = {};  // powered and clocked by a locked PLL
  // The link symbol clock the PLL delivers (kHz; 270000 for 2.7 Gbit/s per
  // lane), nominal, and averaged over the down-spread when it is on.
  double symbol_clock_khz = 0;
  double average_symbol_clock_khz = 0;
  bool downspread = false;
  // The rate the controller's link-rate select names (Mbit/s per lane).
  unsigned rate_select_mbps = 1620;
  DpDrive drive;  // the same for every lane of the port
  DpPhyLaneWords phy_lanes;  // the PHY's lane count and lane stagger words
  // Since when the port has sent with the clock and lane count it has now:
  // the later of its enable (or lane-count change) and its PLL's lock.
  uint64_t sending_since_ns = 0;

  // The stream: the pipe the port selects and what it runs.
  int pipe = -1;  // 0 A, 1 B, 2 C; -1 none
  bool pipe_running = false;
  double pipe_clock_khz = 0;
  PipeTiming timing;

  double rate_mbps() const { return symbol_clock_khz / 100.0; }  // per lane
};

}  // namespace fl::sim
