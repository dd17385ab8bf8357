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

EFI_STATUS DsiPanelPowerOn(DISPLAY_DEVICE *Device);
EFI_STATUS DsiPanelPowerOff(DISPLAY_DEVICE *Device);
EFI_STATUS DsiBacklightOn(DISPLAY_DEVICE *Device);
EFI_STATUS DsiBacklightOff(DISPLAY_DEVICE *Device);
