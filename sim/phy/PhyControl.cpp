// Display PHY control and status; see PhyControl.h.
#include "sim/phy/PhyControl.h"

#include "sim/machine/Hex.h"

namespace fl::sim {

// One stored control word is combined with the power unit's group gates to answer status reads and
// lane queries. Both answers settle the sideband mailbox before they ask for group power at the
// current clock time.
PhyControl::PhyControl(Machine &machine, SidebandMailbox &mailbox, const PowerUnit &power, Notes &log)
    : machine_(machine), mailbox_(mailbox), power_(power), log_(log) {}

uint32_t PhyControl::read(uint32_t offset) {
  if (offset == kControl) return control_;
  mailbox_.settle();
  const uint64_t now = machine_.clock().now_ns();
  uint32_t status = 0;
  for (unsigned g = 0; g < 2; ++g) {
    if (power_.group_powered(g, now)) status |= kGroupPoweredBit[g];
  }
  return status;
}

void PhyControl::write(uint32_t offset, uint32_t value) {
  if (offset == kControl) {
    control_ = value;
    machine_.display().poke(offset, value);
    return;
  }
  log_.note(NoteSeverity::Refused, "phy control", "write to read-only register " + Hex(offset) + " dropped",
            machine_.clock().now_ns());
}

bool PhyControl::lane_powered(unsigned port, unsigned lane) {
  if (port < 1 || port > 3 || lane > 3) return false;
  mailbox_.settle();
  const unsigned group = GroupOfPort(port);
  if (!power_.group_powered(group, machine_.clock().now_ns())) return false;
  if (kLanePower[group].get(control_) != kLanePowerOn) return false;
  return ((control_ >> (kOverride[port].shift + lane)) & 1) == 0;
}

}  // namespace fl::sim
