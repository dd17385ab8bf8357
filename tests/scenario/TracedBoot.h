// A boot, or a second DisplayInit, with the machine's trace lines kept: the
// trace is attached for the call alone and detached after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/boot/Boot.h"

namespace fl::sim {

inline BootResult RunBootTraced(Machine &machine, const std::vector<uint8_t> &table, std::vector<std::string> *lines) {
  machine.trace().attach_memory(lines);
  BootResult boot = RunBoot(machine, table);
  machine.trace().detach();
  return boot;
}

inline BootResult RunDisplayInitAgainTraced(Machine &machine, const std::vector<uint8_t> &table,
                                            std::vector<std::string> *lines) {
  machine.trace().attach_memory(lines);
  BootResult boot = RunDisplayInitAgain(machine, table);
  machine.trace().detach();
  return boot;
}

}  // namespace fl::sim
