// The built-in eDP panel: detect, enable with full or fast link training
// and the panel's power and backlight order, disable.
#include "edp/EdpOutput.h"

#include "OutputKinds.h"
#include "transport/AuxChannel.h"
#include "dp/DpLinkTraining.h"
#include "dp/DpOutput.h"
#include "edp/EdpPanelPower.h"
#include "hdmi/HotPlug.h"
#include "phy/PhyGroupPower.h"
#include "phy/PhyLanes.h"
#include "phy/PortPll.h"
#include "pipeline/PipePlane.h"
#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"
#include "support/Edid.h"
#include "Ports.h"

MODULE_STATE UINT8 mEdpSinkMaxLinkRate;
MODULE_STATE UINT8 mEdpSinkMaxLaneCount;
MODULE_STATE UINT32 mEdpFastTrainUsable;

// The pixel clock the eDP path carries at most (kHz).
#define EDP_MAX_PIXEL_CLOCK 480000u

// Detection: port on, idle pattern, pipe B.
#define EDP_DETECT_PORT_BITS (DP_PORT_ENABLE | DP_PORT_TRAINING_MASK | DP_PORT_PIPE_SELECT_MASK)
#define EDP_DETECT_PORT_SET \
  (DP_PORT_ENABLE | FIELD_PUT(DP_PORT, TRAINING, DP_PORT_TRAINING_IDLE) | FIELD_PUT(DP_PORT, PIPE_SELECT, PIPE_B))

// Gives null both for a null device and for one without panel data, so callers need a single test.
static PANEL_INFO *GetEdpPanel(const DISPLAY_DEVICE *Device) {
  return Device == NULL ? NULL : (PANEL_INFO *)Device->PanelInfo;
}

static EFI_STATUS ReadDpcd(UINT8 Aux, UINT16 Address, UINT8 *Value) {
  return AuxRead(Aux, AUX_REQUEST_NATIVE, Address, 1, Value);
}

EFI_STATUS EdpReadSinkCapabilities(DISPLAY_DEVICE *Device) {
  PANEL_INFO *Panel = GetEdpPanel(Device);
  if (Panel == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Aux = Panel->AuxChannel;
  // Detection runs on pipe B's sequencer and clock channel.
  SelectPipe(PIPE_B);
  SelectDevicePort(Device);

  UINT32 R = GetDpPortRegister(Device->PortId);
  if (R != 0) {
    (VOID) DisplayRegRead(R);
  }
  DisplayRegUpdate(PANEL_POWER_BLOCK_B + PANEL_POWER_ON_DELAYS, ~PANEL_POWER_ON_DELAYS_PORT_SELECT_MASK,
                   GetPanelPortSelect(Device->PortId));
  (VOID) ProgramPortPll(Device, EDP_DETECT_LINK_CLOCK, EDP_DETECT_LANES);
  if (R != 0) {
    DisplayRegUpdate(R, ~EDP_DETECT_PORT_BITS, EDP_DETECT_PORT_SET);
  }
  EFI_STATUS Status = EdpPanelVddOn(PANEL_POWER_BLOCK_B, Device);
  if (R != 0) {
    DisplayRegAnd(R, ~DP_PORT_ENABLE);
  }
  (VOID) DisablePortPll();
  if (EFI_ERROR(Status)) {
    StopEdpHotPlug(Device);
    DisplayRegAnd(PANEL_POWER_BLOCK_B + PANEL_POWER_CONTROL, ~PANEL_POWER_CONTROL_VDD_FORCE);
    return EFI_DEVICE_ERROR;
  }

  Panel->Downspread = 0;
  UINT8 Value = 0;
  if (Panel->DownspreadAllowed) {
    Status = ReadDpcd(Aux, DPCD_MAX_DOWNSPREAD, &Value);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if ((Value & DPCD_MAX_DOWNSPREAD_0_5) != 0) {
      Panel->Downspread = 1;
    }
  }
  EFI_STATUS RevisionStatus = ReadDpcd(Aux, DPCD_EDP_REVISION, &Value);
  Value = 0;
  (VOID) ReadDpcd(Aux, DPCD_MAX_DOWNSPREAD, &Value);
  mEdpFastTrainUsable =
      ((Value & DPCD_NO_AUX_HANDSHAKE_LINK_TRAINING) != 0 && Panel->FastLinkTraining == 1) ? 1u : 0u;
  EFI_STATUS RateStatus = ReadDpcd(Aux, DPCD_MAX_LINK_RATE, &mEdpSinkMaxLinkRate);
  if (EFI_ERROR(RevisionStatus)) {
    return RevisionStatus;
  }
  if (EFI_ERROR(RateStatus)) {
    return RateStatus;
  }
  Status = ReadDpcd(Aux, DPCD_MAX_LANE_COUNT, &mEdpSinkMaxLaneCount);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ReadDpcd(Aux, DPCD_REVISION, &Value);
}

EFI_STATUS EdpFastLinkTraining(DISPLAY_DEVICE *Device, UINT8 AuxChannel) {
  PANEL_INFO *Panel = GetEdpPanel(Device);
  UINT32 R = Device == NULL ? 0 : GetDpPortRegister(Device->PortId);
  if (Panel == NULL || R == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 N = Panel->LaneCount;
  // PreEmphasis is a 4-bit table field; only levels 0..3 exist.
  if (N > (UINT32)(mEdpSinkMaxLaneCount & DP_LANE_COUNT_MASK) || Panel->LinkRate > mEdpSinkMaxLinkRate ||
      Panel->PreEmphasis > DP_MAX_LEVEL || Panel->VoltageSwing > mMaxSwingForPreEmphasis[Panel->PreEmphasis]) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Offset = R;
  DisplayRegUpdate(Offset, ~DP_PORT_TRAINING_MASK,
                   FIELD_PUT(DP_PORT, TRAINING, DP_PORT_TRAINING_PATTERN_1) | DP_PORT_CLOCK_RECOVERY);
  SetPhyDriveLevels(Device, R, (UINT8)Panel->VoltageSwing, (UINT8)Panel->PreEmphasis);
  DelayMicroseconds(EDP_FAST_PATTERN_US);
  DisplayRegUpdate(Offset, ~DP_PORT_TRAINING_MASK, FIELD_PUT(DP_PORT, TRAINING, DP_PORT_TRAINING_PATTERN_2));
  DelayMicroseconds(EDP_FAST_PATTERN_US);
  if (!IsClockRecoveryDone(N, AuxChannel) || !IsChannelEqualized(N, AuxChannel)) {
    return EFI_DEVICE_ERROR;
  }
  DisplayRegUpdate(Offset, ~DP_PORT_TRAINING_MASK, FIELD_PUT(DP_PORT, TRAINING, DP_PORT_TRAINING_IDLE));
  HoldIdlePattern(AuxChannel);
  DisplayRegUpdate(Offset, ~(DP_PORT_TRAINING_MASK | DP_PORT_CLOCK_RECOVERY),
                   FIELD_PUT(DP_PORT, TRAINING, DP_PORT_TRAINING_NORMAL));
  return EFI_SUCCESS;
}

// Lanes of port P (1 or 2; any other port is read as port 1) ready: a read
// every 50 us; EFI_DEVICE_ERROR when 20 reads saw a lane not ready.
static EFI_STATUS WaitEdpLanesReady(UINT8 P, UINT32 N) {
  // Any lane count other than 4 or 2 is waited for as one lane.
  UINT32 Lanes = N == 4 ? PHY_LANE_READY_FOUR_LANES : N == 2 ? PHY_LANE_READY_TWO_LANES : PHY_LANE_READY_ONE_LANE;
  EFI_STATUS Status = WaitLanesReady(P == PHY_PORT_2 ? PHY_PORT_2 : PHY_PORT_1, Lanes);
  return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EdpDisable(DISPLAY_DEVICE *Device, BOOLEAN Final) {
  PANEL_INFO *Panel = GetEdpPanel(Device);
  if (Panel == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 P = GetPortIndex(Device->PortId);
  EdpBacklightOff(Panel);
  DisablePlane();
  DelayMicroseconds(EDP_STEP_DELAY_US);
  DisablePipe();
  DisablePanelFitter();
  DelayMicroseconds(EDP_STEP_DELAY_US);

  // No VDD force of a sequencer that selects the panel's port may hold the
  // supply on (detection leaves it on pipe B's sequencer, also when the
  // panel is driven from pipe A): the power-off then cuts the supply, and
  // the power-cycle wait it starts is the panel's.
  UINT32 PortSelect = GetPanelPortSelect(Device->PortId);
  for (UINT32 Pipe = PIPE_A; Pipe <= PIPE_B; Pipe++) {
    UINT32 Sequencer = GetPanelPowerBlock(Pipe);
    if (PortSelect != 0 &&
        (DisplayRegRead(Sequencer + PANEL_POWER_ON_DELAYS) & PANEL_POWER_ON_DELAYS_PORT_SELECT_MASK) == PortSelect &&
        (DisplayRegRead(Sequencer + PANEL_POWER_CONTROL) & PANEL_POWER_CONTROL_VDD_FORCE) != 0) {
      DisplayRegAnd(Sequencer + PANEL_POWER_CONTROL, ~PANEL_POWER_CONTROL_VDD_FORCE);
    }
  }

  EFI_STATUS Status = EFI_SUCCESS;
  UINT32 Block = GetPanelPowerBlock(mPipeline.PipeIndex);
  if (Block != 0) {
    DisplayRegAnd(Block + PANEL_POWER_CONTROL, ~PANEL_POWER_CONTROL_POWER_ON);
    Status = WaitPanelPowerStatus(PANEL_POWER_STATUS_OFF_WAIT);
    EFI_STATUS Cycle = WaitPanelPowerStatus(PANEL_POWER_STATUS_CYCLE);
    if (!EFI_ERROR(Status)) {
      Status = Cycle;
    }
  }

  DpPortDisable(Device);
  DelayMicroseconds(EDP_STEP_DELAY_US);
  (VOID) DisablePortPll();
  DelayMicroseconds(EDP_STEP_DELAY_US);
  PowerDownLanes(P, mEdpSinkMaxLaneCount & DP_LANE_COUNT_MASK);
  (VOID) UpdatePhyGroupUse(P, PHY_GROUP_RELEASE);
  if (Final) {
    DisplayRegWrite(DISPLAY_SCRATCH_REG, 0);
    SetDevicePipe(Device, PIPE_NONE);
  }
  return Status;
}

EFI_STATUS EdpDisable(DISPLAY_DEVICE *Device) { return EdpDisable(Device, TRUE); }

// The backlight after the picture's video (the kind's BacklightOn): the
// frame that shows the plane comes inside the backlight's delay after the
// video, not before it, and the delay counts from the video with what was
// stalled since (another display's enable) taken off it.
static EFI_STATUS EdpBacklightAfterVideo(DISPLAY_DEVICE *Device) {
  PANEL_INFO *Panel = GetEdpPanel(Device);
  if (Panel == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  DelayAfterVideo(Panel->BacklightOnDelay > Panel->PwmOnDelay ? (Panel->BacklightOnDelay - Panel->PwmOnDelay) * 100u
                                                             : 0u);
  (VOID) WaitPlaneShown();
  EdpBacklightOn(Panel);
  return EFI_SUCCESS;
}

EFI_STATUS EdpEnable(DISPLAY_DEVICE *Device, const MODE_REQUEST *Request) {
  PANEL_INFO *Panel = GetEdpPanel(Device);
  UINT32 R = Device == NULL ? 0 : GetDpPortRegister(Device->PortId);
  if (Panel == NULL || R == 0 || Request == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const DISPLAY_TIMING *Timing = &Device->Timing;
  UINT8 P = GetPortIndex(Device->PortId);

  UINT32 N;
  UINT8 Code;
  if (mEdpFastTrainUsable == 1) {
    N = Panel->LaneCount;
    Code = (UINT8)Panel->LinkRate;
  } else {
    N = mEdpSinkMaxLaneCount & DP_LANE_COUNT_MASK;
    Code = mEdpSinkMaxLinkRate;
  }

  // Beside another lit DisplayPort link only the rate it runs at is
  // possible: the panel must reach it, and there is no retry at another.
  BOOLEAN Shared = mPipeline.LinkRateShared != 0 ? TRUE : FALSE;
  if (Shared) {
    UINT8 Selected = GetSelectedLinkRate();
    if (mEdpFastTrainUsable == 1 ? Code != Selected : GetDpLinkClock(Selected, 0, NULL) > GetDpLinkClock(Code, 0, NULL)) {
      return EFI_UNSUPPORTED;
    }
    Code = Selected;
  }

  ProgramPanelPowerSequencer(Device);
  SetSyncPolarity(Timing, R);
  ConfigurePipe(Timing, Request, Device);

  EFI_STATUS Status = UpdatePhyGroupUse(P, PHY_GROUP_ACQUIRE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The retry's disable stops the backlight PWM, which leaves Brightness at
  // 0; the retried enable starts it at the table's brightness again.
  UINT32 Brightness = Panel->Brightness;
  // A panel depth of 0 (no depth in the table or the EDID) is driven at 24.
  UINT32 Bpp = Panel->BitsPerPixel != 0 ? Panel->BitsPerPixel : DP_DEFAULT_BITS_PER_PIXEL;

  for (;;) {
    PowerDownUnusedLanes(P, N);
    PowerUpLanes(P, N);

    UINT32 L;
    switch (Code) {
      case DP_LINK_RATE_1_62:
        L = DP_LINK_CLOCK_1_62;
        break;
      case DP_LINK_RATE_2_7:
        L = DP_LINK_CLOCK_2_7;
        break;
      case DP_LINK_RATE_5_4:
        Code = DP_LINK_RATE_2_7;
        L = DP_LINK_CLOCK_2_7;
        break;
      default:
        return EFI_DEVICE_ERROR;
    }
    if (!DpLinkCarries(Timing->PixelClock, Bpp, N, L)) {
      return EFI_UNSUPPORTED;
    }

    StopLitDpPort(R);

    ProgramDataLinkMN(Timing->PixelClock, L / DP_LINK_CLOCK_TO_SYMBOL_CLOCK, N, Bpp, Panel->Downspread);
    SelectLinkRate(L);
    Status = ProgramPortPll(Device, L / DP_LINK_CLOCK_TO_SYMBOL_CLOCK, N);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT32 Set = FIELD_PUT(DP_PORT, LANE_COUNT, N - 1u) | DP_PORT_ENABLE;
    if ((mEdpSinkMaxLaneCount & DP_ENHANCED_FRAMING_CAP) != 0) {
      Set |= DP_PORT_ENHANCED_FRAMING;
    }
    if (mPipeline.PipeIndex == PIPE_B) {
      Set |= FIELD_PUT(DP_PORT, PIPE_SELECT, PIPE_B);
    }
    DisplayRegUpdate(R, ~(DP_PORT_ENABLE | DP_PORT_LINK), Set);

    Status = EdpPanelPowerOn(Device);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = WaitEdpLanesReady(P, N);
    if (EFI_ERROR(Status)) {
      return Status;
    }

    if (mEdpFastTrainUsable == 1) {
      Status = EdpFastLinkTraining(Device, Panel->AuxChannel);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    } else {
      Status = TrainDpLink(mEdpSinkMaxLaneCount, Device, Panel->AuxChannel, Code);
    }
    if (!EFI_ERROR(Status)) {
      EnablePipe();
      (VOID) EnablePlaneLatched();
      if (!mPipeline.BacklightDeferred) {
        (VOID) EdpBacklightAfterVideo(Device);
      }
      return Status;
    }
    if (L == DP_LINK_CLOCK_1_62 || Shared) {
      return Status;
    }
    (VOID) EdpDisable(Device, FALSE);
    Panel->Brightness = Brightness;
    Code = DP_LINK_RATE_1_62;
    Status = UpdatePhyGroupUse(P, PHY_GROUP_ACQUIRE);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
}

static UINT32 EdpMaxPixelClock(const DISPLAY_DEVICE *Device) {
  (VOID) Device;
  return EDP_MAX_PIXEL_CLOCK;
}

const OUTPUT_KIND_OPS mEdpOutputOps = {
    EdpReadSinkCapabilities, NULL, EdpEnable, EdpDisable, EdpMaxPixelClock, NULL, PORT_ID_DP_1, PORT_ID_DP_2, TRUE,
    FALSE, EdpBacklightAfterVideo,
};
