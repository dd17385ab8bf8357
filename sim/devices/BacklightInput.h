// What a panel's backlight PWM input has seen: when the PWM started and
// stopped toggling, as the source that drives it records it (the display
// engine's PWM, a low-power PWM controller, a PMIC channel). A panel judges
// the order of its backlight enable and its PWM against these times.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace fl::sim {

class BacklightInput {
 public:
  static constexpr size_t kKept = 64;
  struct Change {
    uint64_t t_ns = 0;
    bool running = false;  // enabled, with a period and a duty above 0: the line toggles
  };
  // The source's output now runs (or not) from t_ns on.
  void record(uint64_t t_ns, bool running) {
    if (changes_.empty() ? !running : changes_.back().running == running) return;
    changes_.push_back(Change{t_ns, running});
    if (changes_.size() > kKept) changes_.pop_front();
  }
  const std::deque<Change> &changes() const { return changes_; }
  // Whether the PWM ran at t, and since when (the change before or at t).
  bool running_at(uint64_t t, uint64_t *since = nullptr) const {
    bool running = false;
    uint64_t from = 0;
    for (const Change &c : changes_) {
      if (c.t_ns > t) break;
      running = c.running;
      from = c.t_ns;
    }
    if (since) *since = from;
    return running;
  }
  // The first change after t (exclusive), if any.
  std::optional<Change> next_after(uint64_t t) const {
    for (const Change &c : changes_) {
      if (c.t_ns > t) return c;
    }
    return std::nullopt;
  }

 private:
  std::deque<Change> changes_;
};

}  // namespace fl::sim
