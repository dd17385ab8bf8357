// The frame-buffer record handed out by DisplayGetMode.
#pragma once

#include "DisplayTypes.h"
#include "mode/Timing.h"

extern EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *mModeRecord;

// Publishes the mode record of the set's chosen mode, gives a device
// without EDID the standard timing of that size, and lights the set.
// @retval EFI_SUCCESS            published and a device lit.
// @retval EFI_INVALID_PARAMETER  no set or no mode.
// @retval EFI_OUT_OF_RESOURCES   no pool for the record (none published).
// @retval other                  the status of ActivateOutputs.
EFI_STATUS SetOutputSetMode(DISPLAY_CONFIG *Config);
