// The machine's notes; see Notes.h.
#include "sim/machine/Notes.h"

namespace fl::sim {

namespace {

// Keeps notes in a vector in order of first sight, with a map from unit and text to the position
// in it, so a repeat only raises a count. Both must grow and be cleared together, since the map
// holds plain positions. The counting methods scan the vector and sum counts, not entries.
const char kMoreUnit[] = "notes";
const char kMoreWhat[] = "more notes of other kinds (not kept one by one)";

bool Starts(const std::string &text, const std::string &prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

void Notes::note(NoteSeverity severity, const std::string &unit, const std::string &what, uint64_t t_ns) {
  auto it = index_.find(std::make_pair(unit, what));
  // The severity is not part of the key: a repeat keeps the severity and time of the first.
  if (it != index_.end()) {
    ++notes_[it->second].count;
    return;
  }
  // Repeats were handled above, so kinds already kept go on counting when the store is full. The
  // catch-all entry comes on top: 1024 kinds plus one.
  if (notes_.size() >= kMaxDistinct) {
    auto more = index_.find(std::make_pair(std::string(kMoreUnit), std::string(kMoreWhat)));
    if (more != index_.end()) {
      ++notes_[more->second].count;
      return;
    }
    index_.emplace(std::make_pair(std::string(kMoreUnit), std::string(kMoreWhat)), notes_.size());
    notes_.push_back(Note{NoteSeverity::Unmodelled, kMoreUnit, kMoreWhat, t_ns, 1});
    return;
  }
  index_.emplace(std::make_pair(unit, what), notes_.size());
  notes_.push_back(Note{severity, unit, what, t_ns, 1});
}

uint64_t Notes::count(const std::string &unit, const std::string &prefix) const {
  uint64_t total = 0;
  for (const Note &n : notes_)
    if (n.unit == unit && Starts(n.what, prefix)) total += n.count;
  return total;
}

uint64_t Notes::count(NoteSeverity severity, const std::string &unit, const std::string &prefix) const {
  uint64_t total = 0;
  for (const Note &n : notes_)
    if (n.severity == severity && n.unit == unit && Starts(n.what, prefix)) total += n.count;
  return total;
}

uint64_t Notes::count_text(const std::string &prefix) const {
  uint64_t total = 0;
  for (const Note &n : notes_)
    if (Starts(n.text(), prefix)) total += n.count;
  return total;
}

void Notes::clear() {
  index_.clear();
  notes_.clear();
}

}  // namespace fl::sim
