// What the device models noticed that a register read does not show: writes
// to read-only registers, accesses to unknown registers or ports, messages
// sent while the mailbox was busy, accesses to an unpowered PHY group.
//
// Each kind of note is kept once, keyed by unit and text, with the virtual
// time it was first seen and how often it happened, so a polling loop cannot
// make the log grow without bound. Every note is also passed on to the
// machine's own notes (Machine::note) as "unit: text", so a report shows it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/machine/Hex.h"

namespace fl::sim {

struct ModelNote {
  std::string unit;      // "mailbox", "pmu", "phy0", "pipe A", ...
  std::string what;      // "write to read-only register 0x61"
  uint64_t first_ns = 0;
  uint64_t count = 0;
};

class Machine;

class ModelLog {
 public:
  explicit ModelLog(Machine *machine = nullptr) : machine_(machine) {}
  void note(const std::string &unit, const std::string &what, uint64_t t_ns);
  // Notes in the order they were first seen.
  std::vector<ModelNote> notes() const;
  // Total count of the notes of a unit whose text starts with prefix.
  uint64_t count(const std::string &unit, const std::string &prefix = "") const;
  void clear();

 private:
  Machine *machine_;
  std::map<std::pair<std::string, std::string>, size_t> index_;
  std::vector<ModelNote> notes_;
};

}  // namespace fl::sim
