// The boot-time profile in the report of `firstlight run`: one entry per
// step (BootProfile) with its virtual time, bus accesses, stalls and the
// time the bus took, as JSON (the report's "profile") and as text lines.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/boot/BootProfile.h"

namespace fl::command {

// The platform's records the command speaks of.
using sim::ProfileStep;

// [{step, device (null for none), time_us, accesses, stalls, stalled_us,
//   bus_us, floor_us}, ...]; times in virtual microseconds (1 ns
// resolution). floor_us is what the parts needed (BootProfile.h), null when
// not known.
nlohmann::ordered_json ProfileJson(const std::vector<ProfileStep> &steps);

// A table of the report's "profile": one line per step, its floor, its
// share of the boot, and where it waited; then the whole boot against the
// floor.
std::vector<std::string> ProfileText(const nlohmann::ordered_json &profile);

}  // namespace fl::command
