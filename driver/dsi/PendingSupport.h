// The low-power I2C transfers, the power management IC update and the
// backlight sources that panel sequences and the DSI backlight use. They
// arrive with the I2C and backlight drivers; until then each answers
// EFI_UNSUPPORTED (PendingSupport.cpp), and this file goes with them.
#pragma once

#include "DisplayTypes.h"

EFI_STATUS I2cWriteRegister(UINT8 Bus, UINT16 Address, UINT8 Register, const UINT8 *Payload, UINT32 Length);
EFI_STATUS PmicUpdateRegister(UINT8 Address, UINT8 Register, UINT8 Value, UINT8 Mask);
EFI_STATUS PmicBacklightSetup(PANEL_INFO *Panel);
EFI_STATUS PmicPwmStart(PANEL_INFO *Panel);
EFI_STATUS PmicPwmStop(PANEL_INFO *Panel);
EFI_STATUS PwmConfigure(PANEL_INFO *Panel);
EFI_STATUS PwmStart(PANEL_INFO *Panel);
EFI_STATUS PwmStop(PANEL_INFO *Panel);
