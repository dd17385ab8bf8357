// The PHY's multi-lane set-up of a digital port; see DpPhyLanes.h.
#include "sim/dp/DpPhyLanes.h"

#include <cmath>

#include "sim/machine/Hex.h"

namespace fl::sim {

namespace {
constexpr uint32_t kJoinBit = 1u << 30;

struct StaggerRow {
  uint32_t min_khz, max_khz, first, second;
};
constexpr StaggerRow kStagger[] = {
    {25000, 33000, 0x00061F42, 0x00571F42},   {33001, 67000, 0x00061F44, 0x00571F44},
    {67001, 135000, 0x00061F47, 0x00571F47},  {135001, 270000, 0x00061F4D, 0x00571F4D},
    {270001, 540000, 0x00061F58, 0x00571F58},
};
}  // namespace

DpPhyLaneRegisters DpPhyLaneRegistersOf(unsigned port) {
  if (port == 2) return {{0x24B8, 0x28B8, 0x2AB8}, {0x2630, 0x2830}};
  return {{0x00B8, 0x04B8, 0x06B8}, {0x0230, 0x0430}};
}

unsigned DpPhyJoinedLanes(const DpPhyLaneWords &words) {
  unsigned joined = 1;
  bool gap = false;
  for (uint32_t word : words.count) {
    const bool set = (word & kJoinBit) != 0;
    if (set && gap) return 0;
    if (set) ++joined;
    else gap = true;
  }
  return joined;
}

std::string DpPhyLaneMismatch(const DpPhyLaneWords &words, unsigned lanes, double port_clock_khz) {
  if (lanes <= 1) return {};
  const unsigned joined = DpPhyJoinedLanes(words);
  if (joined != lanes) {
    std::string text = "the PHY's lane count words (" + Hex(words.count[0], HexCase::kUpper, 8) + ", " +
                       Hex(words.count[1], HexCase::kUpper, 8) + ", " + Hex(words.count[2], HexCase::kUpper, 8) + ") ";
    text += joined == 0 ? "name no lane count" : "join " + std::to_string(joined) + " lane" + (joined == 1 ? "" : "s");
    return text + ", the port drives " + std::to_string(lanes);
  }
  const auto khz = static_cast<uint32_t>(std::lround(port_clock_khz));
  for (const StaggerRow &row : kStagger) {
    if (khz < row.min_khz || khz > row.max_khz) continue;
    if (words.timing[0] == row.first && words.timing[1] == row.second) return {};
    return "the PHY's lane stagger words (" + Hex(words.timing[0], HexCase::kUpper, 8) + ", " +
           Hex(words.timing[1], HexCase::kUpper, 8) + ") do not suit a " + std::to_string(khz) +
           " kHz port clock (" + Hex(row.first, HexCase::kUpper, 8) + ", " + Hex(row.second, HexCase::kUpper, 8) +
           ")";
  }
  return "no lane stagger suits a " + std::to_string(khz) + " kHz port clock";
}

}  // namespace fl::sim
