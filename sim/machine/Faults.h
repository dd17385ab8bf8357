// Fault switches a test or a board can set on the device models.
// Each field is off at its default value.
#pragma once

#include <cstdint>

namespace fl::sim {

struct Faults {
  // Filled as the models arrive (PLL never locks, power gate stuck, ...).
  bool placeholder = false;
};

}  // namespace fl::sim
