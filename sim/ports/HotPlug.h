// Hot-plug detection of the three digital ports: an enable bit and a live-
// state bit per port, and event bits that record attach and detach.
//
// Registers (BAR0 offsets):
//   0x1E1110 enable: bit 29 port 1, bit 28 port 2, bit 27 port 3 (1 =
//            detection on); other bits kept as written.
//   0x1E1114 status: live state at the same bits (1 = the port's hot-plug
//            line is high: a sink is attached and drives it), read-only;
//            event bits 17 (attach) and 18 (detach) of port 1, 19 (attach)
//            and 20 (detach) of port 2, write 1 to clear; other bits kept as
//            written.
// How unclear points were read: the live state shows only while the port's
// detection is enabled (it reads 0 otherwise), as detection that is off
// does not sample the line; an event is recorded only while detection is on;
// of each port's pair of event bits the lower is taken as attach, the upper
// as detach; port 3 has no event bits in the register.
// Reset values: all 0.
// History: each change of a port's live state as the detection senses it
// (detection enabled and the line high), with its virtual time: a sink
// attached or detached at its time, the enable written, and a line that
// rises on its own (a panel's after its power-up) at the next status read.
// For a timeline.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/machine/Notes.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class HotPlug : public RegisterModel {
 public:
  static constexpr uint32_t kEnable = 0x1E1110;
  static constexpr uint32_t kStatus = 0x1E1114;
  static constexpr uint32_t kPortBit[3] = {1u << 29, 1u << 28, 1u << 27};
  static constexpr uint32_t kAttachEvent[3] = {1u << 17, 1u << 19, 0};
  static constexpr uint32_t kDetachEvent[3] = {1u << 18, 1u << 20, 0};
  static constexpr RegisterField kLive{27, 3};   // a live bit per port
  static constexpr RegisterField kEvents{17, 4};  // the attach and detach events above

  // line(port 1..3): whether the port's hot-plug line is high now.
  HotPlug(Machine &machine, Notes &log, std::function<bool(unsigned)> line);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  // The line of a port changed at at_ns (called when a sink is attached or
  // detached; now when not given).
  void line_changed(unsigned port, bool high, std::optional<uint64_t> at_ns = std::nullopt);
  void set_before_access(std::function<void()> hook) { before_ = std::move(hook); }

  uint32_t enable() const { return enable_; }
  uint32_t status();

  struct Change {
    uint64_t t_ns = 0;
    unsigned port = 0;  // 1..3
    bool high = false;
  };
  static constexpr size_t kMaxHistory = 4096;
  // At most kMaxHistory changes; later ones are counted in history_dropped().
  const std::vector<Change> &history() const { return history_; }
  uint64_t history_dropped() const { return history_dropped_; }

 private:
  Machine &machine_;
  Notes &log_;
  std::function<bool(unsigned)> line_;
  std::function<void()> before_;
  uint32_t enable_ = 0;
  uint32_t events_ = 0;
  uint32_t other_status_ = 0;
  bool sensed_[3] = {};
  std::vector<Change> history_;
  uint64_t history_dropped_ = 0;
  // Records the live state of port p (0..2) if it changed.
  void sense(unsigned p, bool live, std::optional<uint64_t> at_ns = std::nullopt);
};

}  // namespace fl::sim
