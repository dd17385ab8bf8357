// What an image boot with a platform module reports beside the mode: what
// the platform module did (its result service, step by step) and the HOBs
// built, with the two graphics HOBs of the PI standard decoded (the
// graphics information HOB: frame buffer and mode; the graphics device HOB:
// the controller's ids and the frame buffer's BAR).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "sim/boot/Boot.h"

namespace fl::command {

// "platform": null without a platform module; else its image, entry
// status, and each step's status with where the table was found.
nlohmann::ordered_json RunReportPlatform(const sim::BootResult &boot);
// "hobs": one object per HOB (type, GUID and what it is, address, length,
// and the decoded contents of the graphics HOBs with whether their frame
// buffer is DisplayGetMode's).
nlohmann::ordered_json RunReportHobs(const sim::BootResult &boot);
// Their text lines ("platform", "hob"), or "" when there is nothing to say.
std::string HobReportText(const nlohmann::ordered_json &report);

}  // namespace fl::command
