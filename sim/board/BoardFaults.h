// The "faults" object of a board: the fault switches of the device models
// (fl::sim::Faults) and the PEI pool's failure switches.
#pragma once

#include <cstdint>

#include "sim/board/JsonCursor.h"
#include "sim/sideband/Faults.h"

namespace fl::sim {

void ReadBoardFaults(const JsonCursor &faults, Faults &models, PoolFaults &pool);

}  // namespace fl::sim
