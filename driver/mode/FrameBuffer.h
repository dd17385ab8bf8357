// The frame-buffer record handed out by DisplayGetMode.
#pragma once

#include "DisplayTypes.h"
#include "mode/Timing.h"

extern EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *mModeRecord;

EFI_STATUS SetOutputSetMode(DISPLAY_CONFIG *Config);
