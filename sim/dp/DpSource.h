// The source side of a DisplayPort link, read off the platform's models:
// what a port sends (DpLinkSignal) and the pixel clock of a pipe that feeds
// an enabled DisplayPort port.
//
// Link clock: the port clock of the PLL that drives the port's lanes
// (PortPll), the link symbol clock; the bit rate per lane is ten times it.
// With down-spread on (PLL control bit 13 clear) the clock sweeps down by up
// to 0.5 % and averages 0.25 % below its nominal value.
// Pipe clock: a pipe feeding an enabled DisplayPort port runs on the
// stream clock the port regenerates from its link: the averaged link
// symbol clock x link M / link N of the pipe's transcoder (no clock while
// link N or link M is 0).
// Lanes: lane i is live while the port drives it (i < lane count), the PHY
// powers it and the PLL driving the port is locked.
#pragma once

#include <optional>

#include "sim/display/PlatformModels.h"
#include "sim/dp/DpLinkSignal.h"
#include "sim/dp/DpPorts.h"

namespace fl::sim {

inline constexpr double kDownspreadAverage = 0.9975;

DpLinkSignal ReadDpLinkSignal(PlatformModels &models, const DpPorts &ports, unsigned port,
                              const DpSwingClasses &classes = {});
// The pixel clock of `pipe` when an enabled DisplayPort port selects it.
std::optional<double> DpPipeClockKhz(PlatformModels &models, const DpPorts &ports, unsigned pipe);

}  // namespace fl::sim
