// The DisplayPort port registers of the three digital ports: what each
// port's link transmitter is set to send.
//
// Registers (BAR0 offsets 0x1E4100, 0x1E4200, 0x1E4300 for ports 1, 2, 3;
// read/write, every bit kept as written, reset 0):
//   bit 31     port enable: the transmitter drives the main link
//   bits 29:28 what goes on the wire: 00 training pattern 1, 01 training
//              pattern 2, 10 the idle pattern, 11 the video stream
//   bits 21:19 lane count - 1 (0: 1 lane, 1: 2, 3: 4; 2 and 4..7 drive
//              lanes 0..n but no lane count a receiver can take)
//   bit 18     enhanced framing
//   bits 17:16 pipe select: 0 A, 1 B, 2 C (3: none)
//   bit 7      set by software while clock recovery runs (kept)
//   bits 4, 3  sync polarity (kept; DisplayPort carries polarity in the
//              stream's attributes, not on wires)
// The model records when each port last started sending (its enable, or a
// change of its lane count while enabled), so that a receiver knows whether
// the link it locked to is still the same one, and tells an observer of
// every write, so that the receiver at the far end sees each change of what
// goes on the wire when it happens (training without AUX handshake sends
// patterns with no AUX access between them); and it keeps when the pattern
// on the wire last changed (an enable counts), with the pattern sent before
// and since when, so that such a receiver knows how long each training
// pattern lasted.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

enum class DpWirePattern { Training1, Training2, Idle, Video };
const char *DpWirePatternName(DpWirePattern pattern);

class DpPorts : public RegisterModel {
 public:
  static constexpr uint32_t kPortRegister[3] = {0x1E4100, 0x1E4200, 0x1E4300};
  static constexpr uint32_t kEnable = 1u << 31;
  static constexpr RegisterField kPattern{28, 2};
  static constexpr RegisterField kLanes{19, 3};
  static constexpr uint32_t kEnhancedFraming = 1u << 18;
  static constexpr RegisterField kPipeSelect{16, 2};
  // The link-rate select: one register for every DisplayPort link of the
  // controller (eDP and DP ports alike), bit 0 set for links at 2.7 Gbit/s
  // per lane, clear for 1.62. The link layer of each port times its
  // symbols by it, so a link trained at the other rate carries no stream.
  static constexpr uint32_t kLinkRateSelect = 0x1CF008;
  static constexpr uint32_t kLinkRateSelect27 = 1u << 0;

  explicit DpPorts(Machine &machine);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  struct Port {
    uint32_t value = 0;
    bool enabled = false;
    DpWirePattern pattern = DpWirePattern::Training1;
    unsigned lanes = 1;  // lane-count field + 1
    bool enhanced_framing = false;
    unsigned pipe_select = 0;  // 3 = none
    uint64_t sending_since_ns = 0;  // last enable or lane-count change while enabled
    uint64_t pattern_since_ns = 0;  // the pattern now on the wire since (while enabled)
    bool previous_sent = false;     // a pattern was on the wire before this one
    DpWirePattern previous_pattern = DpWirePattern::Training1;
    uint64_t previous_since_ns = 0;
  };
  Port port(unsigned port) const;  // 1..3
  // The rate the select names, per lane (2700 or 1620 Mbit/s).
  unsigned link_rate_select_mbps() const { return (link_rate_select_ & kLinkRateSelect27) != 0 ? 2700 : 1620; }
  uint64_t now_ns() const { return machine_.clock().now_ns(); }
  // Called before and after each write of a port register, with the port
  // (1..3): a receiver brings its lock up to the moment of the change on
  // what was sent until then, and then sees the new state.
  void set_on_write(std::function<void(unsigned)> observer) { on_write_ = std::move(observer); }

 private:
  int index_of(uint32_t offset) const;
  Machine &machine_;
  uint32_t value_[3] = {0, 0, 0};
  uint32_t link_rate_select_ = 0;
  uint64_t since_[3] = {0, 0, 0};
  uint64_t pattern_since_[3] = {0, 0, 0};
  bool previous_sent_[3] = {false, false, false};
  uint32_t previous_pattern_[3] = {0, 0, 0};
  uint64_t previous_since_[3] = {0, 0, 0};
  std::function<void(unsigned)> on_write_;
};

}  // namespace fl::sim
