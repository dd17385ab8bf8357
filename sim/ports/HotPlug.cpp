// Hot-plug detection; see HotPlug.h.
#include "sim/ports/HotPlug.h"

#include "sim/machine/Hex.h"

namespace fl::sim {

// Builds the status register from events latched in line_changed() and live bits asked from the
// line callback at each read. The hook runs first, so that sink changes already due are counted
// in.
HotPlug::HotPlug(Machine &machine, Notes &log, std::function<bool(unsigned)> line)
    : machine_(machine), log_(log), line_(std::move(line)) {}

void HotPlug::sense(unsigned p, bool live, std::optional<uint64_t> at_ns) {
  if (sensed_[p] == live) return;
  sensed_[p] = live;
  if (history_.size() >= kMaxHistory) {
    ++history_dropped_;
    return;
  }
  history_.push_back(Change{at_ns.value_or(machine_.clock().now_ns()), p + 1, live});
}

uint32_t HotPlug::status() {
  if (before_) before_();
  uint32_t value = other_status_ | events_;
  for (unsigned p = 0; p < 3; ++p) {
    const bool live = (enable_ & kPortBit[p]) && line_(p + 1);
    if (live) value |= kPortBit[p];
    sense(p, live);
  }
  return value;
}

void HotPlug::line_changed(unsigned port, bool high, std::optional<uint64_t> at_ns) {
  if (port < 1 || port > 3) return;
  const unsigned p = port - 1;
  if (!(enable_ & kPortBit[p])) return;
  sense(p, high, at_ns);
  events_ |= high ? kAttachEvent[p] : kDetachEvent[p];
}

uint32_t HotPlug::read(uint32_t offset) {
  if (before_) before_();
  if (offset == kEnable) return enable_;
  if (offset == kStatus) return status();
  return 0;
}

void HotPlug::write(uint32_t offset, uint32_t value) {
  if (before_) before_();
  machine_.display().poke(offset, value);
  if (offset == kEnable) {
    enable_ = value;
    for (unsigned p = 0; p < 3; ++p) sense(p, (enable_ & kPortBit[p]) && line_(p + 1));
    return;
  }
  if (offset == kStatus) {
    events_ &= ~(value & kEvents.mask());  // write 1 to clear
    other_status_ = value & ~(kEvents.mask() | kLive.mask());
    if (other_status_ != 0) {
      log_.note(NoteSeverity::Unmodelled, "hotplug",
                "status written with bits " + Hex(other_status_) + " that have no function (kept)",
                machine_.clock().now_ns());
    }
  }
}

}  // namespace fl::sim
