// The virtual clock the whole platform runs on, the budgets that turn a hung
// boot into a report, and the virtual cost of one bus access. Time comes only
// from this clock: every bus access advances it by its cost, the stall
// service by the requested time.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace fl::sim {

// Virtual time in nanoseconds.
class VirtualClock {
 public:
  uint64_t now_ns() const { return now_ns_; }
  double now_us() const { return now_ns_ / 1000.0; }
  void advance_ns(uint64_t ns) { now_ns_ += ns; }
  void advance_us(double us) { now_ns_ += static_cast<uint64_t>(us * 1000.0 + 0.5); }

 private:
  uint64_t now_ns_ = 0;
};

// A boot that passed its virtual-time or access budget.
class HangError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Budget {
  uint64_t max_virtual_ns = 60ull * 1000 * 1000 * 1000;  // 60 s of virtual time
  uint64_t max_accesses = 20'000'000;                    // bus accesses
};

// Cost of one access in virtual time.
struct AccessCost {
  uint64_t mmio_ns = 100;
  uint64_t io_ns = 500;
  uint64_t ram_ns = 0;
};

}  // namespace fl::sim
