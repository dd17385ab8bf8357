// The frame-buffer record handed out by DisplayGetMode.
#pragma once

#include "DisplayTypes.h"

extern EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *mModeRecord;

// Bytes the frame buffer of a Width x Height mode takes, its scan lines
// padded as the mode record pads them (whole 64-byte blocks).
UINT64 GetFrameBufferBytes(UINT32 Width, UINT32 Height);

EFI_STATUS SetOutputSetMode(DISPLAY_CONFIG *Config);
