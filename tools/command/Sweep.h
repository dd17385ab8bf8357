// `firstlight sweep`: one boot per EDID file, on every core, and a summary
// of what lit and what did not.
//
// Each EDID (a binary file or an edid-decode hex text, as `run --sink`
// takes them) is attached to the board's display connector in place of its
// display: the port of the board's first external display (a built-in
// panel is not one and stays as it is; port 1 when the board has none), as
// the kind given (default: that display's kind, or hdmi). The board is
// booted once per file; the outcome is what the attached monitor says:
//   lit       its verdict is "shows image", or "wrong picture: ..." (lit
//             with findings: "wrong picture: 6 bpc ...");
//   refused   anything else: the monitor's verdict, or what DisplayInit
//             returned when nothing was lit;
//   hang      the boot passed its budget;
//   unusable  the file is not an EDID the command can read.
// Refusals are grouped by their verdict with the numbers in it taken out,
// so that one cause is one line however many monitors share it.
//
// Workers are processes (the driver's module state is one per process): -j
// N forks N of them (default: one per core), each boots every N-th file and
// sends its outcomes back as JSON lines. Progress goes to the error stream:
// a bar that redraws itself on a terminal, plain lines every two seconds
// otherwise.
//
// Shards: --shard K/N boots only every N-th file from the K-th on, and its
// JSON records the shard and each outcome's place in the whole sweep, so
// that `sweep merge` of all N gives the whole sweep's summary and JSON.
//
// DisplayPort (--kind dp): DisplayPort sinks are attached and answer over
// AUX with their EDID and capabilities, and judge the link and stream like
// the TMDS sinks; they light on a board whose connector can carry
// DisplayPort (a dp, dp-dvi or dp-hdmi-dvi child device of the output set
// that is lit), not on the built-in board's HDMI connector. A sink that gives no verdict counts as refused with the
// reason "no verdict (DisplayPort sink)".
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace fl::command {

// One of N deterministic slices of a sweep's files (`--shard K/N`, K from 1).
struct SweepShard {
  unsigned index = 1, count = 1;
};

// "K/N" with 1 <= K <= N; nothing for anything else.
std::optional<SweepShard> ParseShard(const std::string &text);

struct SweepArgs {
  std::string board;          // empty: the built-in board
  std::string kind;           // "", "hdmi", "dvi" or "dp"
  unsigned jobs = 0;          // 0: one per core
  std::string json;           // write every outcome and the summary here
  bool strict = false;        // exit 1 unless every file shows the whole picture, nothing refused
  std::vector<std::string> inputs;  // EDID files and folders
  bool progress = true;       // show progress on the error stream
  std::optional<bool> terminal;  // progress as a bar (default: when the error stream is a terminal)
  std::optional<SweepShard> shard;  // only this slice of the files
};

struct SweepMergeArgs {
  std::vector<std::string> inputs;  // the sweeps' --json files
  std::string output;               // the merged JSON
};

// Each outcome also carries `refused`: the notes of severity Refused the
// boot left ("unit: what").
//
// The command's exit status (Command.h): 0 when every file was swept, 1 for
// an input that cannot be used (a board, a folder, the JSON file), and with
// strict when a file did not show the whole picture (its outcome not lit,
// its verdict not "shows image", DisplayInit failed) or a device refused
// something.
int CommandSweep(const SweepArgs &args, std::ostream &out, std::ostream &err);

// `firstlight sweep merge A.json B.json ... -o ALL.json`: the summary of the
// sweeps together, printed and written as one sweep's JSON. Shards (each
// with its "shard") must be all N of one sweep and give the whole sweep's
// outcomes in its order; sweeps without shards are taken one after the
// other, and a file swept in two of them is refused. 1 for an input that
// cannot be used, with the file and why.
int CommandSweepMerge(const SweepMergeArgs &args, std::ostream &out, std::ostream &err);

// A verdict with its numbers taken out ("... 149.4 MHz is 0.6% ..." ->
// "... N MHz is N% ..."), so that equal causes group together.
std::string VerdictGroup(const std::string &verdict);

}  // namespace fl::command
