// The firstlight command: `run`, `sweep`, `table build`, `table dump`, `boards`,
// `image ffs` and `image fv`. The whole
// command lives here, taking its arguments and output streams as parameters,
// so that tests run it in-process; tools/Main.cpp only forwards to it.
//
// Exit statuses: 0 the command did its job (a run that completed, whatever
// DisplayInit returned; a dump, even with findings), 1 an argument value,
// file or board that could not be used (the message says which and why), or
// an output that could not be written (a --png, a --trace, standard output;
// the report is printed all the same), or a sweep that booted nothing, or
// a run or sweep with --strict that did not pass (each cause said),
// 2 a usage error, 3 a boot that did not get through: it hung (passed a
// budget), the image faulted (run --image), or DisplayInit was never
// called (the entry point installed no display service).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace fl::command {

inline constexpr int kExitOk = 0;
inline constexpr int kExitInputError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitHang = 3;

inline constexpr const char *kFirstlightVersion = "0.1.0";

// Args[0] is the program name.
int RunFirstlight(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

}  // namespace fl::command
