// The DSI panel's power and backlight, built on its sequences: panel power
// on and off (sequences 10 and 11 from version 3, else the power management
// IC's panel power switch), backlight on and off (the backlight source of
// the panel, sequences 6 and 7 and the PMIC's backlight switch, in the order
// of the sequence block's version).
//
// A panel without its delay buffers is refused at detection; should one
// reach these operations anyway, the delays of tables that carry none are
// used (500, 500, 500, 500, 5000 and 0, 0), never a null buffer.
#include "dsi/PanelSequence.h"

#include "support/Backlight.h"
#include "support/I2c.h"
#include "platform/Platform.h"

#define PANEL_DELAY_UNIT_US 100u
#define BACKLIGHT_CONTROL_PMIC 0u
#define BACKLIGHT_CONTROL_PWM 1u

MODULE_STATE UINT8 mPanelPowered;

static constexpr UINT16 kDefaultPanelDelays[5] = {500, 500, 500, 500, 5000};
static constexpr UINT16 kDefaultBacklightDelays[2] = {0, 0};

const UINT8 *GetPanelSequence(UINT32 Id) {
  if (Id == 0 || Id >= PANEL_SEQUENCE_SLOTS || mSequencesParsed == 0) {
    return NULL;
  }
  return mSequence[Id];
}

static PANEL_INFO *GetPanel(DISPLAY_DEVICE *Device) {
  return Device == NULL ? NULL : (PANEL_INFO *)Device->PanelInfo;
}

static UINT32 PanelDelay(const PANEL_INFO *Panel, UINT32 Index) {
  const UINT16 *Delays = (Panel != NULL && Panel->PanelDelays != NULL) ? Panel->PanelDelays : kDefaultPanelDelays;
  return Delays[Index];
}

static UINT32 BacklightDelay(const PANEL_INFO *Panel, UINT32 Index) {
  const UINT16 *Delays =
      (Panel != NULL && Panel->BacklightDelays != NULL) ? Panel->BacklightDelays : kDefaultBacklightDelays;
  return Delays[Index];
}

static BOOLEAN LongVersion(VOID) { return mSequenceVersion >= PANEL_SEQUENCE_LONG_VERSION ? TRUE : FALSE; }

EFI_STATUS DsiPanelPowerOn(DISPLAY_DEVICE *Device) {
  if (mPanelPowered) {
    return EFI_SUCCESS;
  }
  const UINT8 *PowerOn = GetPanelSequence(SEQUENCE_POWER_ON);
  if (LongVersion() && PowerOn != NULL) {
    (VOID) RunPanelSequence(PowerOn, Device);
  } else {
    (VOID) PmicUpdateRegister(PMIC_ADDRESS, PMIC_PANEL_POWER_REG, PMIC_PANEL_POWER_ON, PMIC_PANEL_POWER_ON);
  }
  DelayMicroseconds(PanelDelay(GetPanel(Device), 0) * PANEL_DELAY_UNIT_US);
  mPanelPowered = 1;
  return EFI_SUCCESS;
}

EFI_STATUS DsiPanelPowerOff(DISPLAY_DEVICE *Device) {
  if (!mPanelPowered) {
    return EFI_SUCCESS;
  }
  DelayMicroseconds(PanelDelay(GetPanel(Device), 3) * PANEL_DELAY_UNIT_US);
  const UINT8 *PowerOff = GetPanelSequence(SEQUENCE_POWER_OFF);
  if (LongVersion() && PowerOff != NULL) {
    if (EFI_ERROR(RunPanelSequence(PowerOff, Device))) {
      return EFI_DEVICE_ERROR;
    }
  } else {
    (VOID) PmicUpdateRegister(PMIC_ADDRESS, PMIC_PANEL_POWER_REG, 0, PMIC_PANEL_POWER_ON);
  }
  mPanelPowered = 0;
  return EFI_SUCCESS;
}

EFI_STATUS DsiBacklightOn(DISPLAY_DEVICE *Device) {
  PANEL_INFO *Panel = GetPanel(Device);
  if (Panel == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 PeriodUs = 0;
  switch (Panel->BacklightControl) {
    case BACKLIGHT_CONTROL_PMIC:
      (VOID) PmicBacklightSetup(Panel);
      (VOID) PmicPwmStart(Panel);
      break;
    case BACKLIGHT_CONTROL_PWM:
      (VOID) PwmConfigure(Panel);
      PeriodUs = PwmEnable(Panel);
      break;
    default:
      break;
  }
  // The PWM's one period after its start runs inside the backlight delay:
  // both count from the start, and the backlight follows the longer.
  UINT32 DelayUs = BacklightDelay(Panel, 0) * PANEL_DELAY_UNIT_US;
  DelayMicroseconds(PeriodUs > DelayUs ? PeriodUs : DelayUs);
  const UINT8 *On = GetPanelSequence(SEQUENCE_BACKLIGHT_ON);
  if (LongVersion() && On != NULL) {
    return RunPanelSequence(On, Device);
  }
  EFI_STATUS Status = PmicUpdateRegister(PMIC_ADDRESS, PMIC_BACKLIGHT_REG, PMIC_BACKLIGHT_ON, PMIC_BACKLIGHT_ON);
  if (On != NULL) {
    Status = RunPanelSequence(On, Device);
  }
  return Status;
}

EFI_STATUS DsiBacklightOff(DISPLAY_DEVICE *Device) {
  PANEL_INFO *Panel = GetPanel(Device);
  if (Panel == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Off = GetPanelSequence(SEQUENCE_BACKLIGHT_OFF);
  EFI_STATUS Status;
  if (LongVersion()) {
    if (Off != NULL) {
      Status = RunPanelSequence(Off, Device);
    } else {
      Status = PmicUpdateRegister(PMIC_ADDRESS, PMIC_BACKLIGHT_REG, 0, PMIC_BACKLIGHT_ON);
    }
  } else {
    if (Off != NULL) {
      (VOID) RunPanelSequence(Off, Device);
    }
    Status = PmicUpdateRegister(PMIC_ADDRESS, PMIC_BACKLIGHT_REG, 0, PMIC_BACKLIGHT_ON);
  }
  DelayMicroseconds(BacklightDelay(Panel, 1) * PANEL_DELAY_UNIT_US);
  switch (Panel->BacklightControl) {
    case BACKLIGHT_CONTROL_PMIC:
      (VOID) PmicPwmStop(Panel);
      break;
    case BACKLIGHT_CONTROL_PWM:
      (VOID) PwmStop(Panel);
      break;
    default:
      break;
  }
  return Status;
}
