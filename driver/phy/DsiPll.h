// The DSI PLL in the clock unit (sideband port 0x14): its dividers for a DSI
// clock and lane count, the outputs to DSI ports A and C, and its lock.
#pragma once

#include "DisplayTypes.h"

// Clock unit registers of the DSI PLL.
#define DSI_PLL_CONTROL_REG 0x48u
#define DSI_PLL_DIVIDER_REG 0x4Cu

EFI_STATUS ProgramDsiPll(DISPLAY_DEVICE *Device, UINT32 DsiClock);
EFI_STATUS DisableDsiPll(VOID);
