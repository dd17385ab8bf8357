// `firstlight run`: boots the driver (the library linked into the command,
// or a PE32 image of it on an emulated processor) on a board, and reports
// what it did: text, or one JSON object with --json (RunReport.h describes
// it). The exit statuses are those of Command.h.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace fl::command {

// What a trace may grow to unless --trace-limit says otherwise: about fifty
// times a whole boot's trace.
inline constexpr uint64_t kDefaultTraceLimit = 256ull << 20;

struct RunArgs {
  std::string board;               // empty: the built-in board
  std::string table;               // --table: replaces the board's table
  std::vector<std::string> sinks;  // --sink: replace the board's displays
  bool json = false;
  std::string trace;    // --trace: the access trace goes here
  uint64_t trace_limit = kDefaultTraceLimit;  // --trace-limit: its most bytes (0: no limit)
  std::string png_dir;  // --png: one PNG per lit display goes here
  // --image: boot these PE32 images instead of the library: the driver's,
  // then platform modules' (which find the table and call DisplayInit).
  std::vector<std::string> images;
  bool strict = false;   // --strict: a run that does not show every picture whole fails
  bool verbose = false;  // --verbose: the unmodelled notes in the text report too
  std::string timeline;  // --timeline: the boot on one time axis, as SVG
  std::string vcd;       // --vcd: the same signals as a value change dump
};

int CommandRun(const RunArgs &args, std::ostream &out, std::ostream &err);

}  // namespace fl::command
