// The structured description of a video configuration table in a board file
// (the "table" object), turned into table bytes by the table builder. Blocks
// are written in a fixed order (general options, child devices,
// combinations, eDP panels, panel type, panel timings, backlight, boot
// resolution, DSI panels, DSI sequences), then the raw "blocks" in the order
// given. Keys and their meaning: boards/README.md.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/board/JsonCursor.h"

namespace fl::sim {

std::vector<uint8_t> BuildDescribedTable(const JsonCursor &table);

// The board-file name of a child-device type code ("hdmi", "dp-dvi", ...);
// null for a code with no name.
const char *ChildDeviceTypeName(uint16_t code);

}  // namespace fl::sim
