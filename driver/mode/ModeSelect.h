// The choice of the one mode of an output set.
#pragma once

#include "DisplayTypes.h"
#include "mode/Timing.h"

// Gives every device of the set with an EDID the timing it will be driven
// with and the set its one mode (the smaller of two sizes; 1024 x 768
// without an EDID), whose frame buffer fits the mapped graphics memory.
// @retval EFI_SUCCESS            Config->ModeList holds the mode.
// @retval EFI_INVALID_PARAMETER  a null set, or a boot resolution beyond a
//                                device's timing.
// @retval EFI_UNSUPPORTED        no size, or a frame buffer beyond the mapped
//                                memory.
// @retval EFI_OUT_OF_RESOURCES   no pool for the mode list.
EFI_STATUS SelectMode(DISPLAY_CONFIG *Config);
UINT32 GetMaxPixelClock(const DISPLAY_DEVICE *Device);
