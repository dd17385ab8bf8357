// Reading the machine's trace back in tests: each line "T_US BUS OP ADDRESS
// VALUE" becomes one Access.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace fl::test {

struct Access {
  std::string bus;  // mmio, io, pci, ...
  char op = '?';    // r or w
  uint64_t address = 0;
  uint64_t value = 0;

  bool operator==(const Access &other) const {
    return bus == other.bus && op == other.op && address == other.address && value == other.value;
  }
};

inline std::ostream &operator<<(std::ostream &out, const Access &a) {
  std::ostringstream text;
  text << a.bus << ' ' << a.op << std::hex << " 0x" << a.address << " 0x" << a.value;
  return out << text.str();
}

inline std::vector<Access> ParseTrace(const std::vector<std::string> &lines) {
  std::vector<Access> accesses;
  for (const std::string &line : lines) {
    std::istringstream in(line);
    std::string time, bus, op, address, value;
    in >> time >> bus >> op >> address >> value;
    Access a;
    a.bus = bus;
    a.op = op.empty() ? '?' : op[0];
    a.address = std::strtoull(address.c_str(), nullptr, 16);
    a.value = std::strtoull(value.c_str(), nullptr, 16);
    accesses.push_back(a);
  }
  return accesses;
}

// The accesses of one bus, in order.
inline std::vector<Access> OnBus(const std::vector<Access> &accesses, const std::string &bus) {
  std::vector<Access> selected;
  for (const Access &a : accesses) {
    if (a.bus == bus) selected.push_back(a);
  }
  return selected;
}

}  // namespace fl::test
