// The DSI PLL in the clock unit (sideband port 0x14): its dividers for a DSI
// clock and lane count, the outputs to DSI ports A and C, and its lock.
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

// Clock unit registers of the DSI PLL.
#define DSI_PLL_CONTROL_REG 0x48u
#define DSI_PLL_DIVIDER_REG 0x4Cu

// DSI PLL control: enable, gate, the post divider (one bit set, 1 << (K -
// 2) for divider K), the outputs to the DSI ports (port A and port C among
// them; the field is cleared before the wanted ones are set) and the lock
// (read only).
REGISTER_BIT(DSI_PLL_CONTROL, ENABLE, 31);
REGISTER_BIT(DSI_PLL_CONTROL, GATE, 30);
REGISTER_FIELD(DSI_PLL_CONTROL, POST_DIVIDER, 17, 5);
REGISTER_FIELD(DSI_PLL_CONTROL, OUTPUTS, 5, 6);
REGISTER_BIT(DSI_PLL_CONTROL, PORT_A_OUTPUT, 8);
REGISTER_BIT(DSI_PLL_CONTROL, PORT_C_OUTPUT, 7);
REGISTER_BIT(DSI_PLL_CONTROL, LOCK, 0);

// DSI PLL divider: the code of the feedback divider M, and the bit that
// makes it valid.
REGISTER_FIELD(DSI_PLL_DIVIDER, M_CODE, 0, 9);
REGISTER_BIT(DSI_PLL_DIVIDER, VALID, 17);

// Sets the DSI PLL for the panel's link at DsiClock (kHz) and waits for its
// lock.
// @retval EFI_SUCCESS            locked.
// @retval EFI_INVALID_PARAMETER  no panel data, or no divider pair in range.
// @retval EFI_DEVICE_ERROR       a pixel format without bits per pixel.
// @retval EFI_TIMEOUT            no lock (or the clock unit stopped
//                                answering).
EFI_STATUS ProgramDsiPll(DISPLAY_DEVICE *Device, UINT32 DsiClock);

// Gates the DSI PLL off. Always EFI_SUCCESS.
EFI_STATUS DisableDsiPll(VOID);
