// Placeholders of the I2C, PMIC and backlight operations; see
// PendingSupport.h.
#include "dsi/PendingSupport.h"

// Fails each call with EFI_UNSUPPORTED without touching hardware or arguments. RunPanelSequence
// therefore stops with an error at a PMIC element, while the eDP backlight code discards the PWM
// results and carries on.
EFI_STATUS I2cWriteRegister(UINT8, UINT16, UINT8, const UINT8 *, UINT32) { return EFI_UNSUPPORTED; }
EFI_STATUS PmicUpdateRegister(UINT8, UINT8, UINT8, UINT8) { return EFI_UNSUPPORTED; }
EFI_STATUS PmicBacklightSetup(PANEL_INFO *) { return EFI_UNSUPPORTED; }
EFI_STATUS PmicPwmStart(PANEL_INFO *) { return EFI_UNSUPPORTED; }
EFI_STATUS PmicPwmStop(PANEL_INFO *) { return EFI_UNSUPPORTED; }
EFI_STATUS PwmConfigure(PANEL_INFO *) { return EFI_UNSUPPORTED; }
EFI_STATUS PwmStart(PANEL_INFO *) { return EFI_UNSUPPORTED; }
EFI_STATUS PwmStop(PANEL_INFO *) { return EFI_UNSUPPORTED; }
