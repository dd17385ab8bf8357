// Names of the display controller's registers by BAR0 offset, as the models
// that own them call them; empty for an offset no model names.
#pragma once

#include <cstdint>
#include <string>

namespace fl::sim {

std::string DisplayRegisterName(uint32_t offset);

}  // namespace fl::sim
