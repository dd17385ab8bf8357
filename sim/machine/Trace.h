// A trace of every access, one line each:  T_US BUS OP ADDRESS VALUE
// T_US virtual microseconds with one decimal; BUS one of mmio io pci sb phy
// aux ddc i2c dsi; OP r or w; ADDRESS and VALUE in hex.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fl::sim {

enum class TraceBus { Mmio, Io, Pci, Sb, Phy, Aux, Ddc, I2c, Dsi };
const char *TraceBusName(TraceBus bus);

class Trace {
 public:
  // Lines are formatted only while a sink is attached.
  void attach_file(std::FILE *file) { file_ = file; }
  void attach_memory(std::vector<std::string> *lines) { lines_ = lines; }
  void detach() { file_ = nullptr; lines_ = nullptr; }
  bool enabled() const { return file_ != nullptr || lines_ != nullptr; }
  void record(double t_us, TraceBus bus, char op, uint64_t address, uint64_t value);

 private:
  std::FILE *file_ = nullptr;
  std::vector<std::string> *lines_ = nullptr;
};

}  // namespace fl::sim
