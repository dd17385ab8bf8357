// What `firstlight run` reports of the DSI host and its panels: the lit DSI
// outputs (an entry of "outputs" per enabled DSI port in video mode) and the
// attached DSI panels (entries of "sinks" with their verdicts and command
// logs).
//
// A DSI output entry: kind "DSI", port "A" or "C", pipe, timing (as the
// pipe runs it: pixel_clock_khz, h_active, v_active, h_total, v_total,
// refresh_mhz), link {lanes, bit_rate_mbps (per lane, from the DSI PLL),
// burst (the host's line is sent faster than the pixels need), dual_link},
// backlight as eDP panels give it {source "pmic" | "low-power-pwm", level 0..255,
// frequency_hz, on}, and the panel's verdict ("dark: backlight off" when it
// would show the picture but the backlight is off; "no signal: no panel
// attached" when none hangs on the port).
// A DSI sink entry: port, kind "dsi", edid null, panel {power, reset_gpio,
// dual_link, lanes, timing}, verdict and commands (one per packet the panel
// received: t_us, port, mode "LP" or "HS", data_type, type, virtual_channel,
// dcs (name or null), bytes (hex), outcome).
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "sim/board/Board.h"
#include "sim/boot/Boot.h"
#include "sim/machine/Machine.h"
#include "sim/scanout/Scanout.h"

namespace fl::command {

// The platform's records the command speaks of.
using sim::Board;
using sim::BootResult;
using sim::Machine;
using sim::ScanoutImage;

// Appends the lit DSI outputs of a machine to Outputs (an array).
void AppendDsiOutputs(nlohmann::ordered_json &outputs, Machine &machine);
// The DSI sink entries of a board, judged on its machine after the boot.
nlohmann::ordered_json RunReportDsiSinks(const Board &board, Machine &machine);
// The text form of a DSI link ("4 lanes at 500.00 Mbit/s per lane, burst").
std::string DsiLinkText(const nlohmann::ordered_json &link);
// What a DSI panel shows of a pipe's picture: dimmed by its backlight level,
// black with the backlight off. Pictures of other pipes stay as they are.
void ApplyDsiPanelBacklight(Machine &machine, ScanoutImage &image);
// What became of a DSI record of the table (port byte 21 or 23) for the
// report's "devices": whether it was detected (true when it lit, null when
// the machine cannot tell) and why: what in the table's DSI data refuses the
// panel (a burst target below the bit rate its pixels need, a sync outside
// its blank), with what its panel says.
std::pair<nlohmann::ordered_json, std::string> DsiDeviceReason(Machine &machine, unsigned port_byte,
                                                                const BootResult &boot,
                                                                const nlohmann::ordered_json &outputs,
                                                                const std::vector<uint8_t> &table = {});
// Appends them to the report's "sinks".
void AppendDsiSinks(nlohmann::ordered_json &report, const nlohmann::ordered_json &dsi_sinks);

}  // namespace fl::command
