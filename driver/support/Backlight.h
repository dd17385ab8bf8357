// Backlight PWM of a built-in panel from its three possible sources, chosen
// by PANEL_INFO.BacklightControl:
//   0  the PMIC's PWM channel BacklightController (0..2), over I2C
//   1  low-power PWM controller BacklightController (0: 0:30.1, 1: 0:30.2)
//   2  the display engine's PWM of the panel's pipe (mPipeline.PipeIndex)
// Each source has a configure (frequency and duty), a start and a stop; the
// eDP and DSI panel operations call them in their order:
//   DSI on:  PmicBacklightSetup + PmicPwmStart, or PwmConfigure + PwmStart
//   eDP on:  PwmConfigure + PwmStart, or DisplayPwmSet + DisplayPwmStart
//   off:     PmicPwmStop, PwmStop or DisplayPwmStop
// With a BacklightType other than 2 (not PWM-driven), a controller outside
// its source's range or a pipe other than A or B for the display engine PWM,
// every operation does nothing and succeeds.
//
// A PwmFrequency of 0 would divide by zero in the one-period waits, the PMIC
// divider and the display engine period: it counts as 400 Hz there (the
// lowest frequency the low-power PWM takes), without being stored.
#pragma once

#include "DisplayTypes.h"

#define BACKLIGHT_TYPE_PWM 2u
#define BACKLIGHT_POLARITY_INVERTED 4u
#define BACKLIGHT_SOURCE_PMIC 0u
#define BACKLIGHT_SOURCE_LOW_POWER_PWM 1u
#define BACKLIGHT_SOURCE_DISPLAY_PWM 2u
#define BACKLIGHT_MAX_BRIGHTNESS 255u

// PMIC PWM channels: control 0x4B + c (bit 7 enable, bits 6..0 divider),
// duty 0x4E + c.
#define PMIC_PWM_CHANNELS 3u
#define PMIC_PWM_CONTROL_REG 0x4Bu
#define PMIC_PWM_DUTY_REG 0x4Eu
#define PMIC_PWM_ENABLE 0x80u
#define PMIC_PWM_DIVIDER_MASK 0x7Fu
#define PMIC_PWM_FULL_DUTY 0xFCu
#define PMIC_PWM_CLOCK_HZ 6000000u

// Low-power PWM controllers 0:30.1 and 0:30.2: the control register at BAR0.
#define LOW_POWER_PWM_COUNT 2u
#define LOW_POWER_PWM_PCI_DEVICE 30u
#define LOW_POWER_PWM_CONTROL 0x00u
#define LOW_POWER_PWM_ON_TIME_MASK 0x000000FFu
#define LOW_POWER_PWM_BASE_UNIT_SHIFT 8u
#define LOW_POWER_PWM_BASE_UNIT_ONE 0x400000u
#define LOW_POWER_PWM_UPDATE 0x40000000u
#define LOW_POWER_PWM_ENABLE 0x80000000u
#define LOW_POWER_PWM_KEEP_MASK 0xFF000000u
#define LOW_POWER_PWM_CLOCK_HZ 19200000u
#define LOW_POWER_PWM_MIN_FREQUENCY 400u

// Display engine PWM of pipes A and B.
#define DISPLAY_PWM_CONTROL_A 0x1E1250u
#define DISPLAY_PWM_CONTROL_B 0x1E1350u
#define DISPLAY_PWM_PERIOD_DUTY_A 0x1E1254u
#define DISPLAY_PWM_PERIOD_DUTY_B 0x1E1354u
#define DISPLAY_PWM_ENABLE 0x80000000u
#define DISPLAY_PWM_INVERTED 0x10000000u
#define DISPLAY_PWM_PERIOD_SHIFT 16u
#define DISPLAY_PWM_DUTY_MASK 0xFFFFu
#define DISPLAY_PWM_CLOCK_HZ 19200000u
#define DISPLAY_PWM_CLOCK_DIVIDER 16u

// The frequency the arithmetic uses: PwmFrequency, or 400 Hz for 0.
UINT32 GetBacklightFrequency(const PANEL_INFO *Panel);
// 1000000 / frequency microseconds.
UINT32 GetPwmPeriodMicroseconds(const PANEL_INFO *Panel);

EFI_STATUS PmicBacklightSetup(PANEL_INFO *Panel);
EFI_STATUS PmicPwmStart(PANEL_INFO *Panel);
EFI_STATUS PmicPwmStop(PANEL_INFO *Panel);

// EFI_NOT_READY, touching nothing, when the controller's BAR reads 0 or all
// ones (the platform did not configure it).
EFI_STATUS PwmConfigure(PANEL_INFO *Panel);
EFI_STATUS PwmStart(PANEL_INFO *Panel);
EFI_STATUS PwmStop(PANEL_INFO *Panel);

EFI_STATUS DisplayPwmSet(PANEL_INFO *Panel);
EFI_STATUS DisplayPwmStart(PANEL_INFO *Panel);
EFI_STATUS DisplayPwmStop(PANEL_INFO *Panel);
