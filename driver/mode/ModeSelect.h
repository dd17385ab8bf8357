// The choice of the one mode of an output set.
#pragma once

#include "DisplayTypes.h"
#include "mode/Timing.h"

EFI_STATUS SelectMode(DISPLAY_CONFIG *Config);
UINT32 GetMaxPixelClock(const DISPLAY_DEVICE *Device);
