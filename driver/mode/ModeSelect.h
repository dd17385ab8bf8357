// Timings, standard modes and the choice of the one mode.
#pragma once

#include "DisplayTypes.h"

extern const STANDARD_MODE mStandardModes[8];

VOID DecodeDetailedTiming(const UINT8 *Descriptor, DISPLAY_TIMING *Timing);
// Height counts both fields of an interlaced descriptor, so it is twice the VActive that
// DecodeDetailedTiming stores.
VOID GetTimingResolution(const UINT8 *Descriptor, UINT32 *Width, UINT32 *Height);
EFI_STATUS FindStandardMode(const MODE_REQUEST *Key, const UINT8 **Descriptor);
// Reads Edid through byte 53 with no size passed; the caller ensures that length.
EFI_STATUS ChooseEdidFallbackTiming(const UINT8 *Edid, const UINT8 **Descriptor, UINT32 MaxPixelClock);
EFI_STATUS SelectMode(DISPLAY_CONFIG *Config);
// In kHz; 0 for a null device or unlisted output kind.
UINT32 GetMaxPixelClock(const DISPLAY_DEVICE *Device);
