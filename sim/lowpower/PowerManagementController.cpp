// The power management controller's base and function-disable word; see
// PowerManagementController.h.
#include "sim/lowpower/PowerManagementController.h"

#include "sim/machine/Hex.h"

namespace fl::sim {

PowerManagementController::PowerManagementController(Machine &machine, Notes &log, uint32_t function_disable)
    : machine_(machine), log_(log), function_disable_(function_disable) {
  set16(0x00, 0x7A5C);
  set16(0x02, 0x3C7F);
  // Reads as 0xFED03002. The mapping below uses the same kBase, so software that follows this
  // register reaches the block.
  set32(kBaseOffset, kBase | kDecoded);
  machine.bus().map_mmio(kBase, kBlockSize, this, "power management controller");
}

// The bus was given a pointer to this object, so the mapping must go before the object does.
PowerManagementController::~PowerManagementController() { machine_.bus().unmap_mmio(this); }

uint32_t PowerManagementController::read32(uint64_t offset) {
  return offset == kFunctionDisable ? function_disable_ : 0;
}

// The value is ignored, so the function-disable word stays as constructed.
void PowerManagementController::write32(uint64_t offset, uint32_t) {
  log_.note(NoteSeverity::Unmodelled, "pmc", "write to " + Hex(offset) + " dropped", machine_.clock().now_ns());
}

}  // namespace fl::sim
