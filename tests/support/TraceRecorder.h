// The machine's trace as the test rigs read it back: each line "T_US BUS OP
// ADDRESS VALUE" becomes one TraceAccess, a TraceMatch picks accesses by bus,
// direction, address and value, and a TraceRecorder keeps the lines of a
// machine in memory while it lives (stopping while a rig sets up a register
// behind the driver's back) and answers the rigs' questions about register
// accesses.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"

namespace fl::test {

struct TraceAccess {
  std::string bus;  // mmio io pci sb phy aux ddc i2c dsi
  char op = 0;      // 'r' or 'w'
  uint64_t address = 0;
  uint64_t value = 0;
  double t_us = 0;  // not compared

  bool operator==(const TraceAccess &other) const {
    return bus == other.bus && op == other.op && address == other.address && value == other.value;
  }
};

inline std::ostream &operator<<(std::ostream &out, const TraceAccess &a) {
  std::ostringstream text;
  text << a.bus << ' ' << a.op << std::hex << " 0x" << a.address << " 0x" << a.value;
  return out << text.str();
}

// False for a line that is not an access line.
inline bool ParseTraceLine(const std::string &line, TraceAccess *access) {
  std::istringstream in(line);
  std::string op, address, value;
  if (!(in >> access->t_us >> access->bus >> op >> address >> value) || op.size() != 1) return false;
  access->op = op[0];
  access->address = std::stoull(address, nullptr, 16);
  access->value = std::stoull(value, nullptr, 16);
  return true;
}

inline std::vector<TraceAccess> ParseTrace(const std::vector<std::string> &lines) {
  std::vector<TraceAccess> accesses;
  for (const std::string &line : lines) {
    TraceAccess access;
    if (ParseTraceLine(line, &access)) accesses.push_back(access);
  }
  return accesses;
}

// Which accesses a question is about; a field left unset matches any.
struct TraceMatch {
  std::string bus;  // "" any bus
  char op = 0;      // 0 reads and writes
  std::optional<uint64_t> address;
  std::optional<uint64_t> value;
  uint64_t value_mask = ~uint64_t{0};  // the bits of the value compared

  bool Matches(const TraceAccess &a) const {
    return (bus.empty() || a.bus == bus) && (op == 0 || a.op == op) && (!address || a.address == *address) &&
           (!value || (a.value & value_mask) == *value);
  }
};

inline std::ostream &operator<<(std::ostream &out, const TraceMatch &m) {
  std::ostringstream text;
  text << (m.bus.empty() ? "*" : m.bus) << ' ' << (m.op == 0 ? '*' : m.op) << std::hex;
  if (m.address) text << " 0x" << *m.address; else text << " *";
  if (m.value) text << " 0x" << *m.value; else text << " *";
  if (m.value && m.value_mask != ~uint64_t{0}) text << " of 0x" << m.value_mask;
  return out << text.str();
}

// The accesses that match, in order, and their number.
inline std::vector<TraceAccess> Select(const std::vector<TraceAccess> &accesses, const TraceMatch &match) {
  std::vector<TraceAccess> selected;
  for (const TraceAccess &a : accesses) {
    if (match.Matches(a)) selected.push_back(a);
  }
  return selected;
}
inline size_t Count(const std::vector<TraceAccess> &accesses, const TraceMatch &match) {
  size_t n = 0;
  for (const TraceAccess &a : accesses) n += match.Matches(a);
  return n;
}
// The accesses of one bus, in order.
inline std::vector<TraceAccess> OnBus(const std::vector<TraceAccess> &accesses, const std::string &bus) {
  return Select(accesses, TraceMatch{.bus = bus});
}

class TraceRecorder {
 public:
  // Recording begins with Start.
  explicit TraceRecorder(sim::Machine &machine) : machine_(machine) {}
  ~TraceRecorder() { machine_.trace().detach(); }
  void Start() { machine_.trace().attach_memory(&lines_); }
  TraceRecorder(const TraceRecorder &) = delete;
  TraceRecorder &operator=(const TraceRecorder &) = delete;

  // The accesses recorded since the last Clear (each line parsed once).
  const std::vector<TraceAccess> &Accesses() const {
    for (; parsed_lines_ < lines_.size(); parsed_lines_++) {
      TraceAccess access;
      if (ParseTraceLine(lines_[parsed_lines_], &access)) parsed_.push_back(access);
    }
    return parsed_;
  }
  void Clear() {
    lines_.clear();
    parsed_.clear();
    parsed_lines_ = 0;
  }
  // Recording stops while f runs (a rig's own set-up accesses).
  template <class F>
  auto Unrecorded(F f) {
    machine_.trace().detach();
    struct Resume {
      TraceRecorder &r;
      ~Resume() { r.machine_.trace().attach_memory(&r.lines_); }
    } resume{*this};
    return f();
  }

  size_t Count(const TraceMatch &match) const { return test::Count(Accesses(), match); }

  // MMIO accesses to BAR0 offsets [first, last] in order, their addresses
  // made BAR0 offsets.
  std::vector<TraceAccess> RegisterAccesses(uint32_t first, uint32_t last) const {
    const uint64_t bar0 = machine_.config().bar0;
    std::vector<TraceAccess> selected;
    for (TraceAccess access : Accesses()) {
      if (access.bus != "mmio" || access.address < bar0 + first || access.address > bar0 + last) continue;
      access.address -= bar0;
      selected.push_back(access);
    }
    return selected;
  }
  // The values written to BAR0 + offset, in order, and the number of reads.
  std::vector<uint32_t> Writes(uint32_t offset) const {
    std::vector<uint32_t> values;
    for (const TraceAccess &access : RegisterAccesses(offset, offset)) {
      if (access.op == 'w') values.push_back(static_cast<uint32_t>(access.value));
    }
    return values;
  }
  size_t Reads(uint32_t offset) const {
    size_t count = 0;
    for (const TraceAccess &access : RegisterAccesses(offset, offset)) count += access.op == 'r';
    return count;
  }

 private:
  sim::Machine &machine_;
  std::vector<std::string> lines_;
  mutable std::vector<TraceAccess> parsed_;
  mutable size_t parsed_lines_ = 0;
};

}  // namespace fl::test
