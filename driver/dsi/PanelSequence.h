// Running the DSI panel's command sequences (the table room records where
// each starts and ends, table/PanelSequence.h), the GPIO pads and PMIC
// switches they drive, and the panel's power and backlight.
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"
#include "table/PanelSequence.h"

// ---------------------------------------------------------------------------
// Running a sequence (PanelSequenceRun.cpp).

// Runs the recorded sequence that starts at Sequence (an entry of
// mSequence) for the device. EFI_INVALID_PARAMETER when nothing was parsed,
// when Sequence is not a recorded start, for an unknown element type and for
// an element or sequence that would run past the recorded end; else the
// status of the first failing element, or EFI_SUCCESS.
EFI_STATUS RunPanelSequence(const UINT8 *Sequence, const DISPLAY_DEVICE *Device);

// GPIO pad groups: sideband port and pad range of each.
#define PANEL_GPIO_LAST 283u
#define PANEL_GPIO_PAD_CONFIG0_BASE 0x4400u
#define PANEL_GPIO_PAD_ROW_STRIDE 0x400u
#define PANEL_GPIO_PADS_PER_ROW 15u
#define PANEL_GPIO_PAD_STRIDE 8u
#define PANEL_GPIO_PAD_CONFIG1 4u  // from configuration register 0
// Pad configuration register 0: the pad's output level.
REGISTER_BIT(PANEL_GPIO_PAD_CONFIG0, OUTPUT_LEVEL, 1);

// Sets GPIO Number's output level (Value 1 high, 0 low, any other value
// leaves the level and only clears configuration register 1).
// EFI_UNSUPPORTED for a number outside the pad groups (above 283).
EFI_STATUS SetPanelGpio(UINT16 Number, UINT8 Value);

// ---------------------------------------------------------------------------
// Panel power and backlight (DsiPanelControl.cpp).

// Power management IC registers: the panel power switch and the backlight
// switch, each switched on by its bit 0.
#define PMIC_ADDRESS 0x6Eu
#define PMIC_PANEL_POWER_REG 0x52u
#define PMIC_BACKLIGHT_REG 0x51u
REGISTER_BIT(PMIC_PANEL_POWER, ON, 0);
REGISTER_BIT(PMIC_BACKLIGHT, ON, 0);

// Sequence ids run by the DSI output and the panel control.
#define SEQUENCE_BEFORE_LINK_START 1u
#define SEQUENCE_INIT 2u
#define SEQUENCE_DISPLAY_ON 3u
#define SEQUENCE_DISPLAY_OFF 4u
#define SEQUENCE_AFTER_LINK_STOP 5u
#define SEQUENCE_BACKLIGHT_ON 6u
#define SEQUENCE_BACKLIGHT_OFF 7u
#define SEQUENCE_POWER_ON 10u
#define SEQUENCE_POWER_OFF 11u

extern UINT8 mPanelPowered;

// The recorded sequence with that id, or null.
const UINT8 *GetPanelSequence(UINT32 Id);

// Powers the panel: the power-on sequence (block version 3, when the panel
// has one) or else the PMIC's panel switch, then the panel's power-on
// delay; nothing when it is powered already. Always EFI_SUCCESS: what the
// sequence or the PMIC answers is not looked at (a panel that does not come
// up shows at its EDID or its enable).
EFI_STATUS DsiPanelPowerOn(DISPLAY_DEVICE *Device);

// After the panel's power-off delay, takes its power off: the power-off
// sequence (block version 3, when the panel has one) or else the PMIC's
// panel switch; nothing when it is not powered.
// @retval EFI_SUCCESS       off (what the PMIC answers is not looked at).
// @retval EFI_DEVICE_ERROR  the power-off sequence failed (the panel still
//                           counts as powered).
EFI_STATUS DsiPanelPowerOff(DISPLAY_DEVICE *Device);

// The backlight on: its PWM started (the PMIC's or a low-power one; what
// they answer is not looked at), the panel's backlight delay, then the
// backlight-on sequence (block version 3) or the PMIC's backlight switch
// and, when the panel has one, the sequence.
// @retval EFI_SUCCESS            on.
// @retval EFI_INVALID_PARAMETER  no panel data.
// @retval other                  the status of the sequence or the switch.
EFI_STATUS DsiBacklightOn(DISPLAY_DEVICE *Device);

// The backlight off: the backlight-off sequence (block version 3) or the
// PMIC's backlight switch (below version 3 after the sequence, whose status
// is not looked at), the panel's delay, then its PWM stopped (what that
// answers is not looked at).
// @retval EFI_SUCCESS            off.
// @retval EFI_INVALID_PARAMETER  no panel data.
// @retval other                  the status of the sequence or the switch.
EFI_STATUS DsiBacklightOff(DISPLAY_DEVICE *Device);
