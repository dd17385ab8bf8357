// The firstlight command's program: it hands its arguments and streams to
// the command (tools/command/Command.h), which tests run in-process.
#include <iostream>
#include <string>
#include <vector>

#include "tools/command/Command.h"

int main(int argc, char **argv) {
  std::vector<std::string> args(argv, argv + argc);
  return fl::command::RunFirstlight(args, std::cout, std::cerr);
}
