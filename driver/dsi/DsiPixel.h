// Bits per pixel on the DSI link for the panel's pixel format.
#pragma once

#include "DisplayTypes.h"

// 16, 18 or 24 for pixel formats 1 to 4 (flags bits 13..10 of the record);
// EFI_DEVICE_ERROR for any other format, EFI_INVALID_PARAMETER for a null
// record or result pointer. *Bits is written only on success.
EFI_STATUS GetDsiPixelBits(const UINT8 *DsiConfig, UINT32 *Bits);
