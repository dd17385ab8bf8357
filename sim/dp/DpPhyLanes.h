// The PHY's multi-lane set-up of a digital port, as its lane registers hold
// it: which lanes the PHY joins into one link, and how it staggers the
// lanes' start for the link clock. A receiver can align its lanes only when
// both match the link it is sent.
//
// PHY lane registers (dwords in the port's PHY group; ports 1 and 3 use the
// same offsets in groups 0 and 1):
//   lane count words   port 1, 3: 0x00B8, 0x04B8, 0x06B8
//                      port 2:    0x24B8, 0x28B8, 0x2AB8
//     bit 30 of the k-th word (k = 0, 1, 2) set: lane k + 1 is joined to
//     lane 0 in one link (so a two-lane link sets the first word, four
//     lanes all three, one lane none).
//   lane timing words  port 1, 3: 0x0230 (first), 0x0430 (second)
//                      port 2:    0x2630, 0x2830
//     the lane stagger for the range of port clocks the link runs at:
//       port clock (kHz)   first word   second word
//       25000..33000       0x00061F42   0x00571F42
//       33001..67000       0x00061F44   0x00571F44
//       67001..135000      0x00061F47   0x00571F47
//       135001..270000     0x00061F4D   0x00571F4D
//       270001..540000     0x00061F58   0x00571F58
//     any other pair staggers the lanes for no clock this PHY runs.
// The port clock of a DisplayPort link is its symbol clock (270000 kHz for
// 2.7 Gbit/s per lane).
#pragma once

#include <cstdint>
#include <string>

namespace fl::sim {

struct DpPhyLaneWords {
  uint32_t count[3] = {};    // the lane count words
  uint32_t timing[2] = {};   // the lane timing (stagger) words
};

struct DpPhyLaneRegisters {
  uint32_t count[3];
  uint32_t timing[2];
};

// The lane registers of a digital port (1..3).
DpPhyLaneRegisters DpPhyLaneRegistersOf(unsigned port);

// The lanes the lane count words join (1 + the words with bit 30 set, when
// they are set from the first on; 0 when they name no lane count).
unsigned DpPhyJoinedLanes(const DpPhyLaneWords &words);

// Why a link of `lanes` lanes at `port_clock_khz` cannot be aligned with
// these words; empty when they match it (a one-lane link needs neither).
std::string DpPhyLaneMismatch(const DpPhyLaneWords &words, unsigned lanes, double port_clock_khz);

}  // namespace fl::sim
