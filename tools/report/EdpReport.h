// The report of a lit built-in eDP panel: what DisplayPort outputs report
// (kind "eDP", port, pipe, timing, link, verdict) plus
//   backlight       {source "display-pwm" | "low-power-pwm" | "pmic", level 0-255,
//                    frequency_hz, on}
//   power_sequence  {power_up_ms (supply on to the first AUX answer),
//                    t3_max_ms, power_cycle_ms (the shortest supply-off time
//                    before a supply-on; null when the supply never dropped),
//                    t12_min_ms, backlight_after_video_ms (null while the
//                    backlight is off or the video not valid),
//                    backlight_after_video_min_ms, events [{t_ms, what}],
//                    findings [text]}
// The verdict is the panel's (EdpPanelSink): the link's, then "dark:
// backlight off", and the power sequence findings after "; ".
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "sim/devices/SinkDescription.h"
#include "sim/machine/Machine.h"
#include "sim/scanout/Scanout.h"

namespace fl::command {

// The platform's records the command speaks of.
using sim::Machine;
using sim::ScanoutImage;

// One entry per port with an eDP panel whose port is enabled and feeds a
// pipe.
nlohmann::ordered_json RunReportEdpOutputs(Machine &machine);
// The backlight and power sequence objects of the panel on a port (null
// when there is none).
nlohmann::ordered_json RunReportEdpBacklight(Machine &machine, unsigned port);
nlohmann::ordered_json RunReportEdpPowerSequence(Machine &machine, unsigned port);
// What a built-in panel shows of a pipe's picture: dimmed by its backlight
// level, black with the backlight off. Pictures of pipes that feed no eDP
// panel stay as they are.
void ApplyPanelBacklight(Machine &machine, ScanoutImage &image);
// Why a sink's DisplayPort capabilities cannot run a link: a DPCD
// MAX_LANE_COUNT other than 1, 2 or 4 lanes, or a MAX_LINK_RATE that names
// no rate (naming the byte and its value); empty when both can.
std::string DpCapabilityReason(const sim::DpCapabilities &caps);

// Why the table's eDP record on a digital port came out as it did, for the
// report's devices: lit (with what the panel says), nothing or another kind
// of display attached, or not lit and what the panel says. Sets *detected
// to true when lit or when the panel answered the driver over AUX, false
// when nothing or another display is attached, and leaves it (unknown)
// otherwise.
void EdpRecordReason(Machine &machine, unsigned port, const nlohmann::ordered_json &outputs,
                     nlohmann::ordered_json *detected, std::string *reason);
// One-line text forms.
std::string EdpBacklightText(const nlohmann::ordered_json &backlight);
std::string EdpPowerSequenceText(const nlohmann::ordered_json &sequence);

}  // namespace fl::command
