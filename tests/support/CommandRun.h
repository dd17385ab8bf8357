// One run of the `firstlight` command inside the test program, as a user's
// shell would run it: the exit status and both output streams.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/command/Command.h"

namespace fl::test {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// `args` without the program name.
inline Outcome Firstlight(std::vector<std::string> args) {
  args.insert(args.begin(), "firstlight");
  std::ostringstream out, err;
  Outcome o;
  o.status = fl::command::RunFirstlight(args, out, err);
  o.out = out.str();
  o.err = err.str();
  return o;
}

}  // namespace fl::test
