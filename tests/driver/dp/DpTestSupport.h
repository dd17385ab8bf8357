// Shared pieces of the DisplayPort driver tests: a DP device record with its
// port data, and the link-layer behaviour a scripted receiver shows while
// the driver trains (lane status and adjust requests from what the sink was
// told in its link configuration bytes).
#pragma once

#include <cstdint>
#include <functional>

#include "DisplayTypes.h"
#include "driver/dp/DpScriptedReceiver.h"
#include "driver/hdmi/ExternalRecords.h"

namespace fl::test {

struct DpRecords : ExternalRecords {
  explicit DpRecords(uint32_t port_id = PORT_ID_DP_2, uint8_t aux = 0x20) : ExternalRecords(OUTPUT_KIND_DP, port_id) {
    port.AuxChannel = aux;
    port.Pipe = PIPE_NONE;
  }
};

// What the receiver asks for and when its lanes lock, read from LINK_BW_SET,
// LANE_COUNT_SET, TRAINING_PATTERN_SET and TRAINING_LANE0_SET as a sink
// would: clock recovery on pattern 1 or 2 at a swing of at least min_swing,
// equalisation on pattern 2 with a pre-emphasis of at least
// min_pre_emphasis; it asks for (min_swing, min_pre_emphasis) on every lane.
struct DpLinkRules {
  std::function<bool(uint8_t rate_code, uint8_t lanes)> trains = [](uint8_t, uint8_t) { return true; };
  uint8_t min_swing = 0;
  uint8_t min_pre_emphasis = 0;
  bool loses_clock_recovery_in_eq = false;
  bool never_equalizes = false;
};

inline void TrainLike(DpScriptedReceiver &rx, DpLinkRules rules) {
  rx.on_read = [&rx, rules](uint16_t address, uint32_t) {
    if (address != 0x202 && address != 0x206) return;
    const uint8_t rate = rx.dpcd[0x100];
    const uint8_t lanes = rx.dpcd[0x101] & 0x1F;
    const uint8_t pattern = rx.dpcd[0x102] & 0x3;
    const uint8_t swing = rx.dpcd[0x103] & 0x3;
    const uint8_t pre = (rx.dpcd[0x103] >> 3) & 0x3;
    bool cr = (pattern == 1 || pattern == 2) && rules.trains(rate, lanes) && swing >= rules.min_swing;
    if (pattern == 2 && rules.loses_clock_recovery_in_eq) cr = false;
    const bool eq = cr && pattern == 2 && pre >= rules.min_pre_emphasis && !rules.never_equalizes;
    const uint8_t nibble = (cr ? 0x1 : 0) | (eq ? 0x6 : 0);
    uint8_t status[4] = {};
    for (uint8_t lane = 0; lane < lanes && lane < 4; lane++) status[lane / 2] |= nibble << (4 * (lane % 2));
    rx.dpcd[0x202] = status[0];
    rx.dpcd[0x203] = status[1];
    rx.dpcd[0x204] = eq ? 0x01 : 0x00;
    const uint8_t ask = static_cast<uint8_t>(rules.min_swing | (rules.min_pre_emphasis << 2));
    rx.dpcd[0x206] = static_cast<uint8_t>(ask | (ask << 4));
    rx.dpcd[0x207] = rx.dpcd[0x206];
  };
}

}  // namespace fl::test
