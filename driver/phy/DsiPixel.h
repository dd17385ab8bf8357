// Bits per pixel on the DSI link for the panel's pixel format.
#pragma once

#include "DisplayTypes.h"

// Where the DSI configuration record (a copy of the table's) holds its mode
// flags, and the pixel format among them.
#define DSI_CFG_MODE_FLAGS 0x02u
#define DSI_MODE_PIXEL_FORMAT_SHIFT 10u
#define DSI_MODE_PIXEL_FORMAT_MASK 0xFu

// 16, 18 or 24 for pixel formats 1 to 4 (flags bits 13..10 of the record);
// EFI_DEVICE_ERROR for any other format, EFI_INVALID_PARAMETER for a null
// record or result pointer. *Bits is written only on success.
EFI_STATUS GetDsiPixelBits(const UINT8 *DsiConfig, UINT32 *Bits);
