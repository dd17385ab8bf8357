// The firstlight command; everything it does is in sim/board/Command.
#include <iostream>
#include <string>
#include <vector>

#include "tools/command/Command.h"

int main(int argc, char **argv) {
  std::vector<std::string> args(argv, argv + argc);
  return fl::sim::RunFirstlight(args, std::cout, std::cerr);
}
