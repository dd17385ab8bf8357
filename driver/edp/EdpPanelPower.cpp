// Panel power sequencing of the built-in eDP panel: sequencer set-up, VDD
// force, the power-on sequence and the backlight order.
#include "edp/EdpPanelPower.h"

#include "transport/AuxChannel.h"
#include "hdmi/HotPlug.h"
#include "pipeline/CoreClock.h"
#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"
#include "support/Backlight.h"

// Switches the panel's supply and backlight through the power sequencer of the pipe in mPipeline;
// only the VDD force takes its block from the caller. ProgramPanelPowerSequencer comes first, then
// EdpPanelPowerOn, which waits until the sequencer is ready, starts it and bridges the start with
// forced VDD. The PWM starts before the backlight bit is set and stops after it is cleared. Block
// 0 means a pipe without a sequencer: status waits then succeed at once and the backlight bit is
// left alone, but powering on fails.
UINT32 GetPanelPowerBlock(UINT32 Pipe) {
  switch (Pipe) {
    case PIPE_A:
      return PANEL_POWER_BLOCK_A;
    case PIPE_B:
      return PANEL_POWER_BLOCK_B;
    default:
      return 0;
  }
}

// The value is already shifted into its field; another port gives 0, which clears the selection
// when the caller writes it.
UINT32 GetPanelPortSelect(UINT32 PortId) {
  switch (PortId) {
    case PORT_ID_DP_1:
      return FIELD_PUT(PANEL_POWER_ON_DELAYS, PORT_SELECT, PANEL_POWER_ON_DELAYS_PORT_SELECT_PORT1);
    case PORT_ID_DP_2:
      return FIELD_PUT(PANEL_POWER_ON_DELAYS, PORT_SELECT, PANEL_POWER_ON_DELAYS_PORT_SELECT_PORT2);
    default:
      return 0;
  }
}

VOID ProgramPanelPowerSequencer(DISPLAY_DEVICE *Device) {
  UINT32 Block = GetPanelPowerBlock(mPipeline.PipeIndex);
  if (Device == NULL || Device->PanelInfo == NULL || Block == 0) {
    return;
  }
  const PANEL_INFO *Panel = (const PANEL_INFO *)Device->PanelInfo;
  DisplayRegUpdate(Block + PANEL_POWER_ON_DELAYS, ~PANEL_POWER_ON_DELAYS_PORT_SELECT_MASK,
                   GetPanelPortSelect(Device->PortId));
  // The field counts up to 8191 units (819.1 ms): a longer delay from the
  // table is held at the longest the sequencer waits, so that it cannot
  // spill into the kept bits above the field.
  UINT32 PowerDown = Panel->PowerDownDelay;
  if (PowerDown > FIELD_MAX(PANEL_POWER_OFF_DELAYS, POWER_DOWN)) {
    PowerDown = FIELD_MAX(PANEL_POWER_OFF_DELAYS, POWER_DOWN);
  }
  // The lower delay is cleared and given no value; EdpBacklightOff waits the backlight's off
  // delays in software.
  DisplayRegUpdate(Block + PANEL_POWER_OFF_DELAYS,
                   ~(PANEL_POWER_OFF_DELAYS_POWER_DOWN_MASK | PANEL_POWER_OFF_DELAYS_LOWER_DELAY_MASK),
                   FIELD_PUT(PANEL_POWER_OFF_DELAYS, POWER_DOWN, PowerDown));
  UINT32 CoreKhz = GetCoreClock();
  // Rounded up so that the 100 us time base never comes out short. A core clock of 333333 kHz
  // counts as 334 MHz, and 334 * 100 / 2 - 1 gives a divider of 16699.
  UINT32 Mhz = CoreKhz / 1000u + (CoreKhz % 1000u != 0 ? 1u : 0u);
  UINT32 Divider = Mhz * 100u / 2u - 1u;
  DisplayRegWrite(Block + PANEL_POWER_DIVIDER, FIELD_PUT(PANEL_POWER_DIVIDER, TIME_BASE, Divider) |
                                                   FIELD_PUT(PANEL_POWER_DIVIDER, CYCLE_DELAY, Panel->PowerCycleDelay));
}

// Succeeds once every status bit in Mask reads 0.
EFI_STATUS WaitPanelPowerStatus(UINT32 Mask) {
  UINT32 Block = GetPanelPowerBlock(mPipeline.PipeIndex);
  if (Block == 0) {
    return EFI_SUCCESS;
  }
  return PollDisplayReg(Block + PANEL_POWER_STATUS, Mask, 0, PANEL_POWER_WAIT_US, PANEL_POWER_WAIT_READS);
}

// Both statuses are evaluated before the choice, so the second access is made even when the first
// failed; the earlier error wins.
static EFI_STATUS FirstError(EFI_STATUS Kept, EFI_STATUS Next) { return EFI_ERROR(Kept) ? Kept : Next; }

// The settle after SET_POWER := D0 (WriteStatus: that write's status). A
// sink set to D0 answers AUX again once it is awake (the DisplayPort
// standard gives it 1 ms): SET_POWER read back as D0 ends the settle, read
// every EDP_SET_POWER_POLL_US. The bound is the whole settle: a write that
// failed, a read that failed (unanswered through all the channel's
// retries, deferred past them, or refused), or a sink that never reads back
// D0 gets the rest of EDP_SET_POWER_SETTLE_US (counted in the stalls of
// this wait) as one stall, so such a sink waits at least as long as before,
// and at most the reads' own time longer (one failed read, or up to 25
// answered ones).
static VOID SettleAfterSetPower(UINT8 AuxChannel, EFI_STATUS WriteStatus) {
  UINT32 Waited = 0;
  while (!EFI_ERROR(WriteStatus) && Waited < EDP_SET_POWER_SETTLE_US) {
    DelayMicroseconds(EDP_SET_POWER_POLL_US);
    Waited += EDP_SET_POWER_POLL_US;
    UINT8 PowerState = 0;
    EFI_STATUS Status = AuxRead(AuxChannel, AUX_REQUEST_NATIVE, DPCD_SET_POWER, 1, &PowerState);
    if (EFI_ERROR(Status)) {
      break;  // not answered through all the channel's retries, or refused
    }
    if ((PowerState & DPCD_SET_POWER_STATE_MASK) == DPCD_SET_POWER_NORMAL) {
      return;
    }
  }
  if (Waited < EDP_SET_POWER_SETTLE_US) {
    DelayMicroseconds(EDP_SET_POWER_SETTLE_US - Waited);
  }
}

// SET_POWER to normal operation, the settle until the panel is awake, then
// the receiver capability byte as proof that the panel answers.
static EFI_STATUS WakePanel(UINT8 AuxChannel) {
  UINT8 Normal = DPCD_SET_POWER_NORMAL;
  EFI_STATUS Status = AuxWrite(AuxChannel, AUX_REQUEST_NATIVE, DPCD_SET_POWER, 1, &Normal);
  SettleAfterSetPower(AuxChannel, Status);
  UINT8 Revision = 0;
  return FirstError(Status, AuxRead(AuxChannel, AUX_REQUEST_NATIVE, DPCD_REVISION, 1, &Revision));
}

EFI_STATUS EdpPanelVddOn(UINT32 Block, DISPLAY_DEVICE *Device) {
  if (Device == NULL || Device->PanelInfo == NULL || Block == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const PANEL_INFO *Panel = (const PANEL_INFO *)Device->PanelInfo;
  UINT8 Aux = Panel->AuxChannel;

  if ((DisplayRegRead(Block + PANEL_POWER_CONTROL) & PANEL_POWER_CONTROL_VDD_FORCE) != 0) {
    DelayMicroseconds(EDP_VDD_RECHECK_US);
    EFI_STATUS Status = CheckEdpHotPlug(Device);
    // A panel whose supply stayed forced on and that still reports normal
    // operation (as the wake in detection left it) is awake and answering:
    // a second SET_POWER and its settle would repeat a wait already made.
    UINT8 PowerState = 0;
    if (!EFI_ERROR(Status) && !EFI_ERROR(AuxRead(Aux, AUX_REQUEST_NATIVE, DPCD_SET_POWER, 1, &PowerState)) &&
        (PowerState & DPCD_SET_POWER_STATE_MASK) == DPCD_SET_POWER_NORMAL) {
      return EFI_SUCCESS;
    }
    UINT8 Normal = DPCD_SET_POWER_NORMAL;
    EFI_STATUS WriteStatus = AuxWrite(Aux, AUX_REQUEST_NATIVE, DPCD_SET_POWER, 1, &Normal);
    Status = FirstError(Status, WriteStatus);
    SettleAfterSetPower(Aux, WriteStatus);
    if (!EFI_ERROR(Status)) {
      UINT8 Revision = 0;
      Status = AuxRead(Aux, AUX_REQUEST_NATIVE, DPCD_REVISION, 1, &Revision);
    }
    return Status;
  }

  DisplayRegOr(Block + PANEL_POWER_CONTROL, PANEL_POWER_CONTROL_VDD_FORCE);
  DelayMicroseconds(EDP_VDD_SETTLE_US);
  if (Panel->PowerUpPolling == 0) {
    DelayMicroseconds(Panel->PowerUpDelay * 100u);
    EFI_STATUS Status = CheckEdpHotPlug(Device);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    StopEdpHotPlug(Device);
    return EFI_SUCCESS;
  }
  // At least one pass, also when PowerUpDelay is below one pass's worth.
  UINT32 Passes = Panel->PowerUpDelay / EDP_POLL_PASS_UNIT;
  if (Passes == 0) {
    Passes = 1;
  }
  for (UINT32 Pass = 0; Pass < Passes; Pass++) {
    if (!EFI_ERROR(CheckEdpHotPlug(Device))) {
      StopEdpHotPlug(Device);
      if (!EFI_ERROR(WakePanel(Aux))) {
        return EFI_SUCCESS;
      }
    }
    DelayMicroseconds(EDP_POLL_INTERVAL_US);
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EdpPanelPowerOn(DISPLAY_DEVICE *Device) {
  UINT32 Block = GetPanelPowerBlock(mPipeline.PipeIndex);
  if (Device == NULL || Block == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The sequencer may still be in its power-off or power-cycle phase, so the on request waits
  // until the busy bits clear.
  EFI_STATUS Status = WaitPanelPowerStatus(PANEL_POWER_STATUS_BUSY_FOR_ON);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DisplayRegOr(Block + PANEL_POWER_CONTROL, PANEL_POWER_CONTROL_POWER_ON);
  (VOID) EdpPanelVddOn(Block, Device);
  // The force is dropped whatever the panel answered. The sequencer holds the supply from here on,
  // so clearing the power-on bit later can really switch the panel off.
  DisplayRegAnd(Block + PANEL_POWER_CONTROL, ~PANEL_POWER_CONTROL_VDD_FORCE);
  return EFI_SUCCESS;
}

VOID EdpBacklightOn(PANEL_INFO *Panel) {
  if (Panel == NULL) {
    return;
  }
  // The PWM's one period after its start runs inside the PWM-on delay:
  // both count from the start, and the backlight follows the longer.
  UINT32 PeriodUs = 0;
  switch (Panel->BacklightControl) {
    case BACKLIGHT_SOURCE_PMIC:
      (VOID) PmicBacklightSetup(Panel);
      (VOID) PmicPwmStart(Panel);
      break;
    case BACKLIGHT_SOURCE_LOW_POWER_PWM:
      (VOID) PwmConfigure(Panel);
      PeriodUs = PwmEnable(Panel);
      break;
    case BACKLIGHT_SOURCE_DISPLAY_PWM:
      (VOID) DisplayPwmSet(Panel);
      PeriodUs = DisplayPwmEnable(Panel);
      break;
    default:
      break;
  }
  UINT32 PwmOnUs = Panel->PwmOnDelay * 100u;
  DelayMicroseconds(PeriodUs > PwmOnUs ? PeriodUs : PwmOnUs);
  UINT32 Block = GetPanelPowerBlock(mPipeline.PipeIndex);
  if (Block != 0) {
    DisplayRegOr(Block + PANEL_POWER_CONTROL, PANEL_POWER_CONTROL_BACKLIGHT);
  }
}

VOID EdpBacklightOff(PANEL_INFO *Panel) {
  if (Panel == NULL) {
    return;
  }
  UINT32 Block = GetPanelPowerBlock(mPipeline.PipeIndex);
  if (Block != 0) {
    DisplayRegAnd(Block + PANEL_POWER_CONTROL, ~PANEL_POWER_CONTROL_BACKLIGHT);
  }
  DelayMicroseconds(Panel->PwmOffDelay * 100u);
  switch (Panel->BacklightControl) {
    case BACKLIGHT_SOURCE_PMIC:
      (VOID) PmicPwmStop(Panel);
      break;
    case BACKLIGHT_SOURCE_LOW_POWER_PWM:
      (VOID) PwmStop(Panel);
      break;
    case BACKLIGHT_SOURCE_DISPLAY_PWM:
      (VOID) DisplayPwmStop(Panel);
      break;
    default:
      break;
  }
  if (Panel->BacklightOffDelay > Panel->PwmOffDelay) {
    DelayMicroseconds((Panel->BacklightOffDelay - Panel->PwmOffDelay) * 100u);
  }
}
