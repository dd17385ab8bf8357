// Bits per pixel on the DSI link for the panel's pixel format.
#pragma once

#include "DisplayTypes.h"

EFI_STATUS GetDsiPixelBits(const UINT8 *DsiConfig, UINT32 *Bits);
