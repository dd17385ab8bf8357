// Trace lines: "T_US BUS OP ADDRESS VALUE", formatted only while a sink is
// attached.
#include "sim/machine/Trace.h"

#include <cinttypes>

namespace fl::sim {

// Turns a bus access into one text line and hands it to whichever sinks are attached, a file, a
// list in memory or both. The record call returns before any formatting when neither is set.
const char *TraceBusName(TraceBus bus) {
  switch (bus) {
    case TraceBus::Mmio: return "mmio";
    case TraceBus::Io: return "io";
    case TraceBus::Pci: return "pci";
    case TraceBus::Sb: return "sb";
    case TraceBus::Phy: return "phy";
    case TraceBus::Aux: return "aux";
    case TraceBus::Ddc: return "ddc";
    case TraceBus::I2c: return "i2c";
    case TraceBus::Dsi: return "dsi";
  }
  return "?";
}

void Trace::record(double t_us, TraceBus bus, char op, uint64_t address, uint64_t value) {
  if (!enabled()) return;
  char line[96];
  int n = std::snprintf(line, sizeof line, "%.1f %s %c 0x%" PRIx64 " 0x%" PRIx64, t_us,
                        TraceBusName(bus), op, address, value);
  if (n < 0) return;
  // snprintf returns the length the whole line would need, so a result of 120 is cut to the 95
  // characters the buffer really holds.
  size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  if (file_ != nullptr) {
    std::fwrite(line, 1, length, file_);
    std::fputc('\n', file_);
  }
  if (lines_ != nullptr) lines_->emplace_back(line, length);
}

}  // namespace fl::sim
