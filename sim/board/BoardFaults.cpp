// The "faults" object of a board; see BoardFaults.h.
#include "sim/board/BoardFaults.h"

namespace fl::sim {

namespace {

struct BoolFault {
  std::string_view key;
  bool Faults::*field;
};
// One row per switch of fl::sim::Faults; the key is the field's name.
constexpr BoolFault kBoolFaults[] = {
    {"pll_never_locks", &Faults::pll_never_locks},
    {"dsi_pll_never_locks", &Faults::dsi_pll_never_locks},
    {"power_gate_stuck", &Faults::power_gate_stuck},
    {"mailbox_stuck_busy", &Faults::mailbox_stuck_busy},
    {"no_vblank", &Faults::no_vblank},
    {"divider_never_confirmed", &Faults::divider_never_confirmed},
};

}  // namespace

void ReadBoardFaults(const JsonCursor &c, Faults &models, PoolFaults &pool) {
  std::vector<std::string_view> keys;
  for (const BoolFault &f : kBoolFaults) keys.push_back(f.key);
  keys.push_back("pool_fail_at_allocation");
  keys.push_back("pool_fail_after_bytes");
  c.expect_object(keys);
  for (const BoolFault &f : kBoolFaults) c.read(f.key, models.*f.field);
  c.read("pool_fail_at_allocation", pool.fail_at_allocation);
  c.read("pool_fail_after_bytes", pool.fail_after_bytes);
}

}  // namespace fl::sim
