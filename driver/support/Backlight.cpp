// Backlight PWM: the PMIC's PWM channels, the low-power PWM controllers and
// the display engine's per-pipe PWM.
#include "support/Backlight.h"

#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"
#include "platform/Seam.h"
#include "support/I2c.h"

// Replaces only 0: 1 to 399 Hz pass through unchanged here, while PwmConfigure raises them to 400
// in the panel itself.
UINT32 GetBacklightFrequency(const PANEL_INFO *Panel) {
  return Panel->PwmFrequency == 0 ? LOW_POWER_PWM_MIN_FREQUENCY : Panel->PwmFrequency;
}

// Rounds down: 600 Hz gives 1666, and a PwmFrequency of 0 counts as 400 Hz and gives 2500. Above
// 1000000 Hz the result is 0.
UINT32 GetPwmPeriodMicroseconds(const PANEL_INFO *Panel) { return 1000000u / GetBacklightFrequency(Panel); }

// A null panel counts as not PWM-driven, so callers that test this first may dereference Panel
// afterwards.
static BOOLEAN IsPwmBacklight(const PANEL_INFO *Panel) {
  return Panel != NULL && Panel->BacklightType == BACKLIGHT_TYPE_PWM;
}

// Writes the limit back into the panel, so later calls see the reduced value too. Panel must not
// be null.
static VOID ClampBrightness(PANEL_INFO *Panel) {
  if (Panel->Brightness > BACKLIGHT_MAX_BRIGHTNESS) {
    Panel->Brightness = BACKLIGHT_MAX_BRIGHTNESS;
  }
}

// ---------------------------------------------------------------------------
// PMIC

EFI_STATUS PmicBacklightSetup(PANEL_INFO *Panel) {
  // Needs its own null check because the clamp below touches the panel before IsPwmBacklight is
  // asked.
  if (Panel == NULL) {
    return EFI_SUCCESS;
  }
  // Runs before the source checks, so the stored brightness is limited even when no PMIC register
  // is written.
  ClampBrightness(Panel);
  if (!IsPwmBacklight(Panel) || Panel->BacklightController >= PMIC_PWM_CHANNELS) {
    return EFI_SUCCESS;
  }
  UINT8 Duty = Panel->Brightness == BACKLIGHT_MAX_BRIGHTNESS ? (UINT8)PMIC_PWM_FULL_DUTY : (UINT8)Panel->Brightness;
  return PmicUpdateRegister(PMIC_I2C_ADDRESS, (UINT8)(PMIC_PWM_DUTY_REG + Panel->BacklightController), Duty, 0xFF);
}

EFI_STATUS PmicPwmStart(PANEL_INFO *Panel) {
  if (!IsPwmBacklight(Panel) || Panel->BacklightController >= PMIC_PWM_CHANNELS) {
    return EFI_SUCCESS;
  }
  UINT8 Register = (UINT8)(PMIC_PWM_CONTROL_REG + Panel->BacklightController);
  // The field takes the quotient less one. For 400 Hz: 6000000 / (400 * 256) = 58, so 57 is
  // written.
  UINT32 Divider = PMIC_PWM_CLOCK_HZ / (GetBacklightFrequency(Panel) * 256u) - 1u;
  // The channel is disabled while its divider changes and enabled again last. All three updates
  // are attempted even if one fails, and the earliest error is returned.
  EFI_STATUS First = PmicUpdateRegister(PMIC_I2C_ADDRESS, Register, 0, PMIC_PWM_CONTROL_ENABLE);
  EFI_STATUS Second = PmicUpdateRegister(PMIC_I2C_ADDRESS, Register,
                                         (UINT8)FIELD_PUT(PMIC_PWM_CONTROL, DIVIDER, Divider),
                                         PMIC_PWM_CONTROL_DIVIDER_MASK);
  EFI_STATUS Third =
      PmicUpdateRegister(PMIC_I2C_ADDRESS, Register, PMIC_PWM_CONTROL_ENABLE, PMIC_PWM_CONTROL_ENABLE);
  if (EFI_ERROR(First)) {
    return First;
  }
  if (EFI_ERROR(Second)) {
    return Second;
  }
  return Third;
}

// Clears only the enable bit. Unlike the other two stops, it leaves the duty and Panel->Brightness
// as they are.
EFI_STATUS PmicPwmStop(PANEL_INFO *Panel) {
  if (!IsPwmBacklight(Panel) || Panel->BacklightController >= PMIC_PWM_CHANNELS) {
    return EFI_SUCCESS;
  }
  return PmicUpdateRegister(PMIC_I2C_ADDRESS, (UINT8)(PMIC_PWM_CONTROL_REG + Panel->BacklightController), 0,
                            PMIC_PWM_CONTROL_ENABLE);
}

// ---------------------------------------------------------------------------
// Low-power PWM controllers

// The control register of the panel's controller, or 0 when the controller
// is out of range or its BAR is not configured.
static UINTN LowPowerPwmControl(const PANEL_INFO *Panel) {
  if (Panel->BacklightController >= LOW_POWER_PWM_COUNT) {
    return 0;
  }
  UINT32 Bar = MmioRead32(LOW_POWER_PCI_WINDOW_ADDRESS(0, LOW_POWER_PWM_PCI_DEVICE, Panel->BacklightController + 1u, LOW_POWER_PCI_BAR0_REG));
  // All ones has to be tested before masking, since its address bits alone would look like a
  // configured base. A usable base is nonzero, which keeps 0 free as the failure result.
  if (Bar == 0xFFFFFFFFu || (Bar & LOW_POWER_PCI_BAR_ADDRESS_MASK) == 0) {
    return 0;
  }
  return (UINTN)(Bar & LOW_POWER_PCI_BAR_ADDRESS_MASK) + LOW_POWER_PWM_CONTROL_REG;
}

EFI_STATUS PwmConfigure(PANEL_INFO *Panel) {
  if (!IsPwmBacklight(Panel) || Panel->BacklightController >= LOW_POWER_PWM_COUNT) {
    return EFI_SUCCESS;
  }
  // Stored in the panel, so the one-period waits in PwmStart and PwmStop match the frequency
  // programmed here.
  if (Panel->PwmFrequency < LOW_POWER_PWM_MIN_FREQUENCY) {
    Panel->PwmFrequency = LOW_POWER_PWM_MIN_FREQUENCY;
  }
  UINT64 Remainder = 0;
  // Base unit = frequency * 65536 / clock, rounded to nearest. 500 Hz gives 1 with remainder
  // 13568000, at least half the clock, so 2; 400 Hz gives 1 with remainder 7014400 and stays 1.
  UINT32 BaseUnit = (UINT32)DivU64x64Remainder((UINT64)Panel->PwmFrequency * 65536u, LOW_POWER_PWM_CLOCK_HZ, &Remainder);
  if (Remainder >= LOW_POWER_PWM_CLOCK_HZ / 2u) {
    BaseUnit++;
  }
  ClampBrightness(Panel);
  // The field runs opposite to brightness: 0 gives 255, 200 gives 55, 254 gives 1. Full brightness
  // also uses 1, so 0 is never written.
  UINT32 OnTime = Panel->Brightness == BACKLIGHT_MAX_BRIGHTNESS ? 1u : BACKLIGHT_MAX_BRIGHTNESS - Panel->Brightness;
  UINTN Control = LowPowerPwmControl(Panel);
  if (Control == 0) {
    return EFI_NOT_READY;
  }
  UINT32 Old = MmioRead32(Control);
  // The enable bit is carried over from the old value, so a running controller keeps running;
  // PwmStop relies on this. The update bit goes in the same write as the values it applies to.
  MmioWrite32(Control, (Old & ~(LOW_POWER_PWM_CONTROL_BASE_UNIT_MASK | LOW_POWER_PWM_CONTROL_ON_TIME_MASK)) |
                           FIELD_PUT(LOW_POWER_PWM_CONTROL, BASE_UNIT, BaseUnit) | LOW_POWER_PWM_CONTROL_UPDATE |
                           FIELD_PUT(LOW_POWER_PWM_CONTROL, ON_TIME, OnTime));
  return EFI_SUCCESS;
}

UINT32 PwmEnable(PANEL_INFO *Panel) {
  if (!IsPwmBacklight(Panel) || Panel->BacklightController >= LOW_POWER_PWM_COUNT) {
    return 0;
  }
  UINTN Control = LowPowerPwmControl(Panel);
  if (Control == 0) {
    return 0;
  }
  MmioWrite32(Control, MmioRead32(Control) | LOW_POWER_PWM_CONTROL_ENABLE);
  return GetPwmPeriodMicroseconds(Panel);
}

EFI_STATUS PwmStart(PANEL_INFO *Panel) {
  if (IsPwmBacklight(Panel) && Panel->BacklightController < LOW_POWER_PWM_COUNT && LowPowerPwmControl(Panel) == 0) {
    return EFI_NOT_READY;
  }
  UINT32 PeriodUs = PwmEnable(Panel);
  if (PeriodUs != 0) {
    DelayMicroseconds(PeriodUs);
  }
  return EFI_SUCCESS;
}

EFI_STATUS PwmStop(PANEL_INFO *Panel) {
  if (!IsPwmBacklight(Panel) || Panel->BacklightController >= LOW_POWER_PWM_COUNT) {
    return EFI_SUCCESS;
  }
  // The zero stays in the panel: brightness must be set again before the next configure, or the
  // backlight comes back at its lowest level.
  Panel->Brightness = 0;
  EFI_STATUS Status = PwmConfigure(Panel);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Leaves the lowest on-time one full period before the controller is disabled.
  DelayMicroseconds(GetPwmPeriodMicroseconds(Panel));
  // Not tested for 0, as PwmConfigure has just succeeded and does so only with a configured BAR.
  UINTN Control = LowPowerPwmControl(Panel);
  MmioWrite32(Control, MmioRead32(Control) & ~LOW_POWER_PWM_CONTROL_ENABLE);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// Display engine PWM

static BOOLEAN DisplayPwmRegisters(UINT32 *Control, UINT32 *PeriodDuty) {
  // The outputs are set only when TRUE is returned; callers leave before using them otherwise.
  switch (mPipeline.PipeIndex) {
    case PIPE_A:
      *Control = DISPLAY_PWM_CONTROL_A_REG;
      *PeriodDuty = DISPLAY_PWM_PERIOD_DUTY_A_REG;
      return TRUE;
    case PIPE_B:
      *Control = DISPLAY_PWM_CONTROL_B_REG;
      *PeriodDuty = DISPLAY_PWM_PERIOD_DUTY_B_REG;
      return TRUE;
    default:
      return FALSE;
  }
}

EFI_STATUS DisplayPwmSet(PANEL_INFO *Panel) {
  UINT32 Control, PeriodDuty;
  if (!IsPwmBacklight(Panel) || !DisplayPwmRegisters(&Control, &PeriodDuty)) {
    return EFI_SUCCESS;
  }
  // At 400 Hz: 19200000 / (400 * 16) = 3000 units.
  UINT32 Period = (UINT32)DivU64x64Remainder(DISPLAY_PWM_CLOCK_HZ,
                                             (UINT64)GetBacklightFrequency(Panel) * DISPLAY_PWM_CLOCK_DIVIDER, NULL);
  // The period field counts up to 65535 clocks (about 18.3 Hz): a lower
  // frequency runs at that longest period, with the duty in proportion to
  // it, instead of cutting the period to its low 16 bits.
  if (Period > FIELD_MAX(DISPLAY_PWM_PERIOD_DUTY, PERIOD)) {
    Period = FIELD_MAX(DISPLAY_PWM_PERIOD_DUTY, PERIOD);
  }
  // Scaled to the period after its limit is applied, and rounded down: brightness 128 of 255 with
  // period 3000 gives 1505.
  UINT32 Duty = (UINT32)DivU64x64Remainder((UINT64)Panel->Brightness * Period, BACKLIGHT_MAX_BRIGHTNESS, NULL);
  DisplayRegWrite(PeriodDuty,
                  FIELD_PUT(DISPLAY_PWM_PERIOD_DUTY, PERIOD, Period) | FIELD_PUT(DISPLAY_PWM_PERIOD_DUTY, DUTY, Duty));
  return EFI_SUCCESS;
}

UINT32 DisplayPwmEnable(PANEL_INFO *Panel) {
  UINT32 Control, PeriodDuty;
  if (!IsPwmBacklight(Panel) || !DisplayPwmRegisters(&Control, &PeriodDuty)) {
    return 0;
  }
  UINT32 Polarity = Panel->BacklightPolarity == BACKLIGHT_POLARITY_INVERTED ? DISPLAY_PWM_CONTROL_INVERTED : 0;
  DisplayRegUpdate(Control, ~DISPLAY_PWM_CONTROL_INVERTED, Polarity | DISPLAY_PWM_CONTROL_ENABLE);
  return GetPwmPeriodMicroseconds(Panel);
}

EFI_STATUS DisplayPwmStart(PANEL_INFO *Panel) {
  UINT32 PeriodUs = DisplayPwmEnable(Panel);
  if (PeriodUs != 0) {
    DelayMicroseconds(PeriodUs);
  }
  return EFI_SUCCESS;
}

EFI_STATUS DisplayPwmStop(PANEL_INFO *Panel) {
  UINT32 Control, PeriodDuty;
  if (!IsPwmBacklight(Panel) || !DisplayPwmRegisters(&Control, &PeriodDuty)) {
    return EFI_SUCCESS;
  }
  Panel->Brightness = 0;
  (VOID) DisplayPwmSet(Panel);
  DelayMicroseconds(GetPwmPeriodMicroseconds(Panel));
  DisplayRegAnd(Control, ~DISPLAY_PWM_CONTROL_ENABLE);
  return EFI_SUCCESS;
}
