// The board keys of a DSI panel attached to the DSI host: a `sinks` entry
// with "kind": "dsi" (boards/README.md lists the keys).
#pragma once

#include "sim/board/JsonCursor.h"
#include "sim/dsi/DsiPanelDescription.h"

namespace fl::sim {

// Whether a sinks entry describes a DSI panel ("kind": "dsi").
bool IsDsiSinkEntry(const JsonCursor &entry);
// Reads and validates one; failures name the key path.
DsiPanelDescription ReadDsiSink(const JsonCursor &entry);
// "A" or "C".
const char *DsiPortName(unsigned port);

}  // namespace fl::sim
