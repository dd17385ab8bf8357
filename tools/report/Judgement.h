// What the run report makes of the models' judgement: the notes the device
// models kept (what a device refused, what a model does not model), the one
// vocabulary of a display's verdict, and what `--strict` fails on.
//
// Verdicts. Each display's verdict starts with one of
//   "shows image"        the whole picture, as sent, nothing wrong with it
//   "wrong picture: ..." a picture, with a fault the display can name (part
//                        of it black, shifted, dithered, a power sequence the
//                        panel does not take, ...)
//   "no signal: ..."     nothing shown, and why
//   "dark: ..."          a signal, but nothing to see (backlight off)
// and may end with "; refused: UNIT: WHAT" for each note of severity Refused
// that concerns the display (an AUX channel, a panel, its backlight's PWM).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/board/Board.h"
#include "sim/boot/Boot.h"
#include "sim/machine/Machine.h"

namespace fl::command {

using fl::sim::Board;
using fl::sim::BootResult;
using fl::sim::Machine;

// A model's verdict with what the scanout found in the picture, said in the
// one vocabulary: "shows image; X" and a "shows image" with findings become
// "wrong picture: X; findings"; "no signal: ..." and "dark: ..." stay as
// they are.
std::string JudgedVerdict(const std::string &verdict, const std::vector<std::string> &findings = {});
// The verdict says the whole picture is right ("shows image", with nothing
// after it but refusals).
bool VerdictShowsImage(const std::string &verdict);
// A picture is on the display, right or not ("shows image" or "wrong
// picture").
bool VerdictLit(const std::string &verdict);

// Every note the machine kept, in the order first seen:
//   severity  "refused" or "unmodelled"
//   unit      the device or unit ("aux 0x20", "edp panel 1", "i2c 6", ...)
//   text      what it noted
//   first_us  virtual time it was first seen
//   count     how often it happened
//   display   the display it concerns ("1".."3" a digital port, "A" or "C"
//             a DSI port), null when it concerns no one display
// Outputs: the lit outputs of the report (to find the panel a display PWM
// feeds).
nlohmann::ordered_json RunReportNotes(Machine &machine, const Board &board, const nlohmann::ordered_json &outputs);

// Appends "; refused: UNIT: WHAT" to the verdict of each output and sink
// that a Refused note of report["notes"] concerns.
void ApplyRefusalsToVerdicts(nlohmann::ordered_json &report);

// What --strict fails on in a report, one line each (empty: it passes):
// DisplayInit failed or the boot hung, a display of the lit set that does
// not show the whole picture, a note of severity Refused.
std::vector<std::string> StrictFailures(const nlohmann::ordered_json &report);

// The judged verdicts of a whole report: each sink's verdict in the one
// vocabulary (outputs are judged with their pictures before), then the
// refusals added to the verdicts they concern.
void JudgeReportVerdicts(nlohmann::ordered_json &report);

// One DisplayInit call of a board with `then`, for report["calls"]:
//   change       what changed before the call ("first call" for the boot's)
//   init_status  what DisplayInit returned (null when it hung)
//   mode         {width, height} DisplayGetMode published, or null
//   outputs      what was lit after it: kind, port, pipe, h_active,
//                v_active, verdict
nlohmann::ordered_json CallReport(const std::string &change, const BootResult &boot,
                                  const nlohmann::ordered_json &outputs);
// The text report's `calls` section (empty without report["calls"]).
std::string CallsText(const nlohmann::ordered_json &report);

// The text report's `refused` section (and, with verbose, the `unmodelled`
// one) from report["notes"]; empty when there is nothing to show.
std::string NotesText(const nlohmann::ordered_json &report, bool verbose);

}  // namespace fl::command
