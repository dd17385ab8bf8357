// What the machine and its device models noticed that a register read does
// not show, in one store the machine owns. A note has one of two severities:
//
//   Refused     the driver did something the device refuses: a write to a
//               read-only register, a wrong unlock key, a request against
//               the device's rules (a message while the mailbox is busy, a
//               transfer of a size the channel cannot carry);
//   Unmodelled  the model does not model this: an access nobody answers, a
//               register, opcode or mode the model does not know.
//
// Each note is kept once per unit and text, with its severity, the virtual
// time it was first seen and how often it happened, so a polling loop cannot
// grow the store. Past kMaxDistinct different notes, further new ones are
// counted in a single entry ("more notes of other kinds").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/machine/VirtualClock.h"

namespace fl::sim {

enum class NoteSeverity {
  Refused,     // the driver did something the device refuses
  Unmodelled,  // the model does not model what the driver did
};

struct Note {
  NoteSeverity severity = NoteSeverity::Unmodelled;
  std::string unit;  // "bus", "pci", "mailbox", "pmu", "phy0", "pipes", ...
  std::string what;  // "write to read-only register 0x61 dropped"
  uint64_t first_ns = 0;
  uint64_t count = 0;
  // "unit: what", as the note reads in a message.
  std::string text() const { return unit + ": " + what; }
};

class Notes {
 public:
  static constexpr size_t kMaxDistinct = 1024;

  explicit Notes(const VirtualClock &clock) : clock_(clock) {}

  // Keeps a note first seen now, or at t_ns (a model bringing its state up
  // to date notes what happened at the time it happened).
  void note(NoteSeverity severity, const std::string &unit, const std::string &what) {
    note(severity, unit, what, clock_.now_ns());
  }
  void note(NoteSeverity severity, const std::string &unit, const std::string &what, uint64_t t_ns);

  // The notes in the order they were first seen.
  const std::vector<Note> &entries() const { return notes_; }
  size_t size() const { return notes_.size(); }
  // Total count of the notes of a unit whose text starts with prefix.
  uint64_t count(const std::string &unit, const std::string &prefix = "") const;
  // The same for the notes of one severity only.
  uint64_t count(NoteSeverity severity, const std::string &unit, const std::string &prefix = "") const;
  // Total count of the notes whose "unit: what" starts with prefix.
  uint64_t count_text(const std::string &prefix = "") const;
  void clear();

 private:
  const VirtualClock &clock_;
  std::map<std::pair<std::string, std::string>, size_t> index_;
  std::vector<Note> notes_;
};

}  // namespace fl::sim
