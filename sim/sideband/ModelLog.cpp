// What the models noticed; see ModelLog.h.
#include "sim/sideband/ModelLog.h"

#include <cstdio>

#include "sim/machine/Machine.h"

namespace fl::sim {

// Folds repeated notes into one entry by looking up unit and text in a map that holds positions in
// the vector. A repeat only raises the count, so first_ns keeps the earliest call's time.
void ModelLog::note(const std::string &unit, const std::string &what, uint64_t t_ns) {
  if (machine_ != nullptr) machine_->note(unit + ": " + what);
  auto key = std::make_pair(unit, what);
  auto it = index_.find(key);
  if (it == index_.end()) {
    index_.emplace(key, notes_.size());
    notes_.push_back(ModelNote{unit, what, t_ns, 1});
    return;
  }
  notes_[it->second].count++;
}

std::vector<ModelNote> ModelLog::notes() const { return notes_; }

uint64_t ModelLog::count(const std::string &unit, const std::string &prefix) const {
  uint64_t total = 0;
  for (const ModelNote &n : notes_) {
    // An empty prefix matches all notes of the unit.
    if (n.unit == unit && n.what.compare(0, prefix.size(), prefix) == 0) total += n.count;
  }
  return total;
}

void ModelLog::clear() {
  index_.clear();
  notes_.clear();
}

}  // namespace fl::sim
