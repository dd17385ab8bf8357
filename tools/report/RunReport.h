// What `firstlight run` reports about one boot: the board, the controller,
// a summary of the video table, the driver's statuses, the published mode,
// the lit outputs, where the virtual time went, the displays attached, and
// what became of each display-device record of the table and why.
// The report is built once as JSON (the --json output); the text form is
// rendered from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/board/Board.h"
#include "sim/boot/Boot.h"
#include "sim/display/Pipes.h"
#include "sim/machine/Machine.h"
#include "sim/table/TableSummary.h"

namespace fl::command {

// The platform's records the command speaks of.
using sim::Board;
using sim::BootResult;
using sim::Machine;
using sim::PipeTiming;

// The outputs lit on a machine after a boot, as the machine shows them (the
// driver keeps no record a report could read): one entry per digital port
// whose port is enabled and feeds a pipe, with
//   kind     "HDMI" (the port sends data islands) or "DVI"
//   port     1..3
//   pipe     "A", "B" or "C"
//   timing   pixel_clock_khz (the TMDS clock), h_active, v_active, h_total,
//            v_total, refresh_mhz (millihertz, from clock and totals)
//   link     null for TMDS outputs
//   verdict  the sink's: "shows image" or "no signal: ..." ("no signal:
//            no display attached" when the port drives no sink)
// Empty for a machine without the display models.
// DisplayPort outputs (an enabled DisplayPort port that selects a pipe)
// follow, from RunReportDpOutputs, with kind "DP", the pipe's pixel clock
// (the stream clock of the link) in the timing, and
//   link     rate_mbps (per lane, the link clock the PLL really makes),
//            lanes (the port drives), trained (the sink's link status),
//            training_passes (starts of training pattern 1 the sink saw),
//            swing and pre_emphasis (per lane, the DisplayPort levels the
//            PHY really drives; -1: swing below level 0)
nlohmann::ordered_json RunReportOutputs(Machine &machine);
nlohmann::ordered_json RunReportDpOutputs(Machine &machine);
// The link object of a DisplayPort port (null when no DP sink is attached
// and the port is off), and its one-line text form.
nlohmann::ordered_json RunReportDpLink(Machine &machine, unsigned port);
// An output's `timing` object: the pipe's raster at the pixel clock it runs
// (the refresh rate in mHz follows from the two).
nlohmann::ordered_json RunReportTiming(const PipeTiming &timing, double pixel_clock_khz);
std::string DpLinkText(const nlohmann::ordered_json &link);

// What each attached sink says after the boot, lit or not ("shows image",
// or "no signal: " and why), keyed by port ("1".."3"). Empty for a machine
// without sinks.
nlohmann::ordered_json RunReportSinkVerdicts(Machine &machine);

// What became of each display-device record the table's child devices give
// (a connector of type hdmi gives an HDMI and a DVI record, as the driver
// builds them), told from what the machine saw: the displays attached, the
// DDC cycles on each pin pair, the PEI pool, the PLLs, the lit outputs. One
// entry per record:
//   handle    the entry's device handle
//   kind      "hdmi", "dvi", "dp", "edp" or "dsi"
//   port      the digital port 1..3 (0 when the port byte names none), or
//             the DSI port byte
//   detected  true when the record was detected (lit, or its display
//             answered as detection needs), false when not, null when the
//             machine cannot tell (a hung boot; a panel, or a DisplayPort
//             sink that is attached but not lit)
//   reason    in words a firmware engineer can act on: "port 3 (dvi): the
//             sink answers on DDC pin 3, the table says pin 1"
// Outputs: what RunReportOutputs gave (empty for a hung boot).
nlohmann::ordered_json RunReportDevices(Machine &machine, const Board &board, const BootResult &boot,
                                        const nlohmann::ordered_json &outputs);

// The output sets of the table (its output-set entries, block 253) and which
// one lit: {"chosen": the entry number of the set that lit, a sentence when
// the detected devices were lit alone, or null when none lit; "sets": per
// entry {entry, first, second (mask bytes), name ("DP port 2 + panel"),
// lit, outcome ("lit", "did not light: " and each device's reason from the
// devices section, "not tried (an earlier set lit)", "skipped: ...")}}.
nlohmann::ordered_json RunReportOutputSets(const Board &board, const BootResult &boot,
                                           const nlohmann::ordered_json &outputs,
                                           const nlohmann::ordered_json &devices);

// The display-device record kinds the driver builds from a child device of
// this type: "edp", "dsi", "dp", "dvi", "hdmi" (an hdmi connector gives
// "hdmi" and "dvi", a dp-hdmi-dvi one all three); none for other types.
std::vector<const char *> ChildDeviceKinds(uint16_t type);
// The digital port 1..3 a child device's port byte names; 0 for none.
unsigned ChildDevicePort(uint8_t port_byte);

// The core display clock after the boot, as the model checks it: in_force_khz,
// fused_max_khz (what the fuses allow), peak_khz (the highest a request put
// in force; 0 when none was made) and overclock (null, or what ran above
// the fused maximum). Null for a machine without the display models.
nlohmann::ordered_json RunReportCoreClock(Machine &machine);

// Keys in report order. Times are virtual microseconds (1 ns resolution).
// Outputs: what RunReportOutputs gave for the boot's machine (an empty list
// when not given); verdicts: what RunReportSinkVerdicts gave, shown with
// each sink (null where there is none).
nlohmann::ordered_json RunReportJson(const Board &board, const BootResult &boot,
                                     const nlohmann::ordered_json &outputs = nlohmann::ordered_json::array(),
                                     const nlohmann::ordered_json &verdicts = nlohmann::ordered_json::object());
// Text from outside (a board's name, file names, a --sink value) as one
// line of text: control characters, the line feed too, shown as \xNN.
std::string EscapeControls(const std::string &text);

std::string RunReportText(const nlohmann::ordered_json &report);

// A picture a lit pipe shows, as a run took it from the machine (sim/scanout,
// with a built-in panel's backlight applied): the pipe ("A".."C"), its size,
// what the plane could not fetch (Scanout's findings), and the PNG written
// of it (empty: none).
struct RunPicture {
  std::string pipe;
  unsigned width = 0, height = 0;
  std::vector<std::string> findings;
  std::string png;
};
// Gives each output its pipe's picture ("picture": width, height, findings,
// and png when one was written). What a monitor shows is only as whole as
// what the plane could fetch: a verdict of "shows image" says the picture's
// findings after it ("shows image; ...").
void RunReportPictures(nlohmann::ordered_json &outputs, const std::vector<RunPicture> &pictures);
// Why DisplayInit was never called, when it was not (a boot that hung or
// faulted says so itself): "the display service was not installed (the
// entry point returned EFI_UNSUPPORTED)", or a platform module's "the
// platform module stopped before it (display service EFI_SUCCESS, table
// EFI_NOT_FOUND)". The report's init_status and
// get_mode_status are null then, and init_not_called holds this.
std::optional<std::string> InitNotCalled(const BootResult &boot);
// The hang message of a boot without the "hang: " the machine puts first.
std::string HangMessage(const BootResult &boot);
// The hang message as the report says it: a boot that a single stall of a
// second or more took past its budget says so instead of naming the
// register read most before it, and names the table's panel sequence
// whose wait element asked for that stall when one did ("the table's
// panel sequence 2 (initialisation) asks for a wait of 3600 s (offset
// 2379); the virtual-time budget of 60 s passed in that wait").
std::string HangMessage(const BootResult &boot, const Board &board);

}  // namespace fl::command
