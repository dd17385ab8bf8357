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
#include "RegisterField.h"

#define BACKLIGHT_TYPE_PWM 2u
#define BACKLIGHT_POLARITY_INVERTED 4u
#define BACKLIGHT_SOURCE_PMIC 0u
#define BACKLIGHT_SOURCE_LOW_POWER_PWM 1u
#define BACKLIGHT_SOURCE_DISPLAY_PWM 2u
#define BACKLIGHT_MAX_BRIGHTNESS 255u

// PMIC PWM channels: the control register of channel c at 0x4B + c (its
// enable and clock divider), its duty register at 0x4E + c.
#define PMIC_PWM_CHANNELS 3u
#define PMIC_PWM_CONTROL_REG 0x4Bu
#define PMIC_PWM_DUTY_REG 0x4Eu
REGISTER_BIT(PMIC_PWM_CONTROL, ENABLE, 7);
REGISTER_FIELD(PMIC_PWM_CONTROL, DIVIDER, 0, 7);
#define PMIC_PWM_FULL_DUTY 0xFCu
#define PMIC_PWM_CLOCK_HZ 6000000u

// Low-power PWM controllers 0:30.1 and 0:30.2: the control register at BAR0,
// with the on-time divisor, the base unit, the bit that makes the controller
// take the new values, and the enable.
#define LOW_POWER_PWM_COUNT 2u
#define LOW_POWER_PWM_PCI_DEVICE 30u
#define LOW_POWER_PWM_CONTROL_REG 0x00u
REGISTER_FIELD(LOW_POWER_PWM_CONTROL, ON_TIME, 0, 8);
REGISTER_FIELD(LOW_POWER_PWM_CONTROL, BASE_UNIT, 8, 16);
REGISTER_BIT(LOW_POWER_PWM_CONTROL, UPDATE, 30);
REGISTER_BIT(LOW_POWER_PWM_CONTROL, ENABLE, 31);
#define LOW_POWER_PWM_CLOCK_HZ 19200000u
#define LOW_POWER_PWM_MIN_FREQUENCY 400u

// Display engine PWM of pipes A and B: control (enable, inverted polarity)
// and the period and duty, in units of 16 clocks.
#define DISPLAY_PWM_CONTROL_A_REG 0x1E1250u
#define DISPLAY_PWM_CONTROL_B_REG 0x1E1350u
#define DISPLAY_PWM_PERIOD_DUTY_A_REG 0x1E1254u
#define DISPLAY_PWM_PERIOD_DUTY_B_REG 0x1E1354u
REGISTER_BIT(DISPLAY_PWM_CONTROL, ENABLE, 31);
REGISTER_BIT(DISPLAY_PWM_CONTROL, INVERTED, 28);
REGISTER_FIELD(DISPLAY_PWM_PERIOD_DUTY, PERIOD, 16, 16);
REGISTER_FIELD(DISPLAY_PWM_PERIOD_DUTY, DUTY, 0, 16);
#define DISPLAY_PWM_CLOCK_HZ 19200000u
#define DISPLAY_PWM_CLOCK_DIVIDER 16u

// The frequency the arithmetic uses: PwmFrequency, or 400 Hz for 0.
UINT32 GetBacklightFrequency(const PANEL_INFO *Panel);
// 1000000 / frequency microseconds.
UINT32 GetPwmPeriodMicroseconds(const PANEL_INFO *Panel);

// The backlight sources' operations on a panel: PMIC PWM (duty setup,
// start, stop), low-power PWM (start, stop), display PWM (level, start,
// stop). A panel whose backlight is not that source's PWM, or whose
// controller index is beyond the source's, is left alone (EFI_SUCCESS).
// @retval EFI_SUCCESS    done.
// @retval EFI_NOT_READY  a low-power PWM controller the platform did not
//                        configure.
// @retval other          the status of the PMIC update that failed.
EFI_STATUS PmicBacklightSetup(PANEL_INFO *Panel);
EFI_STATUS PmicPwmStart(PANEL_INFO *Panel);
EFI_STATUS PmicPwmStop(PANEL_INFO *Panel);

// EFI_NOT_READY, touching nothing, when the controller's BAR reads 0 or all
// ones (the platform did not configure it).
EFI_STATUS PwmConfigure(PANEL_INFO *Panel);
EFI_STATUS PwmStart(PANEL_INFO *Panel);
// The start without its wait: turns the PWM on and returns the one period
// (in microseconds) it owes before the backlight may follow, 0 when it
// started nothing. A caller with a longer wait of its own ahead (the PWM-on
// delay) lets that wait cover the period.
UINT32 PwmEnable(PANEL_INFO *Panel);
EFI_STATUS PwmStop(PANEL_INFO *Panel);

EFI_STATUS DisplayPwmSet(PANEL_INFO *Panel);
EFI_STATUS DisplayPwmStart(PANEL_INFO *Panel);
// As PwmEnable, for the display engine's PWM.
UINT32 DisplayPwmEnable(PANEL_INFO *Panel);
EFI_STATUS DisplayPwmStop(PANEL_INFO *Panel);
