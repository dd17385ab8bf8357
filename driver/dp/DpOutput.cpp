// Lighting and darkening an external DisplayPort sink: the link clock of a
// rate code, the port and lane set-up shared with the trial training, the
// link's pixel-clock limit and the bandwidth check, the lit port taken
// through the idle pattern, enable (2.7 Gbit/s per lane first, one more
// attempt at 1.62 when training fails there) and disable.
#include "dp/DpOutput.h"

#include "OutputKinds.h"
#include "dp/DpLinkTraining.h"
#include "phy/PhyGroupPower.h"
#include "phy/PhyLanes.h"
#include "phy/PortPll.h"
#include "pipeline/PipePlane.h"
#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"
#include "Ports.h"

// The lanes in use of a port's lane-ready field for 1, 2 and 4 lanes.

#define DP_BITS_PER_BYTE 8u

static PORT_INFO *GetDpPortInfo(const DISPLAY_DEVICE *Device) {
  return Device == NULL ? NULL : (PORT_INFO *)Device->PanelInfo;
}

UINT32 GetDpLinkClock(UINT8 Code, UINT32 Previous, UINT8 *SinkCode) {
  UINT32 Clock;
  UINT8 Sent = Code;
  switch (Code) {
    case DP_LINK_RATE_1_62:
      Clock = DP_LINK_CLOCK_1_62;
      break;
    case DP_LINK_RATE_2_7:
      Clock = DP_LINK_CLOCK_2_7;
      break;
    case DP_LINK_RATE_5_4:
    case DP_LINK_RATE_8_1:
      // A sink that runs a higher rate runs every lower one too: the port's
      // fastest, 2.7 Gbit/s, is the one it is told and driven with.
      Clock = DP_LINK_CLOCK_2_7;
      Sent = DP_LINK_RATE_2_7;
      break;
    default:
      Clock = Previous;
      break;
  }
  if (SinkCode != NULL) {
    *SinkCode = Sent;
  }
  return Clock;
}

UINT32 GetDpLinkBitsPerPixel(const PORT_INFO *Port) {
  if (Port == NULL || Port->BitsPerPixel == 0) {
    return DP_DEFAULT_BITS_PER_PIXEL;
  }
  return Port->BitsPerPixel;
}

VOID WaitDpLanesReady(UINT8 Port, UINT32 LaneCount) {
  UINT32 Lanes;
  switch (LaneCount) {
    case 1:
      Lanes = PHY_LANE_READY_ONE_LANE;
      break;
    case 2:
      Lanes = PHY_LANE_READY_TWO_LANES;
      break;
    default:
      Lanes = PHY_LANE_READY_FOUR_LANES;
      break;
  }
  (VOID) WaitLanesReady(Port, Lanes);
}

BOOLEAN DpLinkCarries(UINT32 PixelClock, UINT32 BitsPerPixel, UINT32 Lanes, UINT32 LinkClock) {
  return BitsPerPixel * PixelClock > Lanes * LinkClock * DP_BITS_PER_BYTE / DP_LINK_CLOCK_TO_SYMBOL_CLOCK ? FALSE
                                                                                                          : TRUE;
}

VOID StopLitDpPort(UINT32 PortRegister) {
  UINT32 Value = DisplayRegRead(PortRegister);
  if ((Value & DP_PORT_ENABLE) != 0) {
    Value = (Value & ~DP_PORT_TRAINING_MASK) | FIELD_PUT(DP_PORT, TRAINING, DP_PORT_TRAINING_IDLE);
    DisplayRegWrite(PortRegister, Value);
    DelayMicroseconds(DP_IDLE_PATTERN_US);
    DisplayRegWrite(PortRegister, Value & ~DP_PORT_ENABLE);
  }
}

VOID EnableDpPort(UINT32 PortRegister, UINT8 LaneCountByte, UINT32 Pipe) {
  if (PortRegister == 0) {
    return;
  }
  UINT32 Lanes = LaneCountByte & DP_LANE_COUNT_MASK;
  UINT32 Value = DisplayRegRead(PortRegister) & ~DP_PORT_LINK;
  Value |= FIELD_PUT(DP_PORT, LANE_COUNT, Lanes - 1u);
  if ((LaneCountByte & DP_ENHANCED_FRAMING_CAP) != 0) {
    Value |= DP_PORT_ENHANCED_FRAMING;
  }
  Value |= DP_PORT_ENABLE;
  Value |= FIELD_PUT(DP_PORT, PIPE_SELECT, Pipe < PIPE_COUNT ? Pipe : PIPE_A);
  DisplayRegWrite(PortRegister, Value);
}

UINT8 GetSelectedLinkRate(VOID) {
  return (DisplayRegRead(DP_LINK_RATE_SELECT_REG) & DP_LINK_RATE_SELECT_2_7) != 0 ? DP_LINK_RATE_2_7
                                                                                : DP_LINK_RATE_1_62;
}

VOID SelectLinkRate(UINT32 LinkClock) {
  DisplayRegUpdate(DP_LINK_RATE_SELECT_REG, ~DP_LINK_RATE_SELECT_2_7,
                   LinkClock == DP_LINK_CLOCK_2_7 ? DP_LINK_RATE_SELECT_2_7 : 0u);
}

UINT32 DpGetMaxPixelClock(const DISPLAY_DEVICE *Device) {
  const PORT_INFO *Port = GetDpPortInfo(Device);
  if (Port == NULL) {
    return 0;
  }
  // A link trained at detection carries what it trained at: its lanes at
  // its rate.
  UINT32 Clock = GetDpLinkClock(Port->ProbeLinkAtDetect == 1 ? Port->TrainedLinkRate : Port->SinkMaxLinkRate, 0, NULL);
  UINT32 Lanes = (Port->ProbeLinkAtDetect == 1 ? Port->TrainedLaneCount : Port->SinkMaxLaneCount) &
                 DP_LANE_COUNT_MASK;
  // At most 31 lanes x 2700000 x 8: within 32 bits.
  return Lanes * Clock * DP_BITS_PER_BYTE / (GetDpLinkBitsPerPixel(Port) * DP_LINK_CLOCK_TO_SYMBOL_CLOCK);
}

VOID DpPortDisable(const DISPLAY_DEVICE *Device) {
  UINT32 R = Device == NULL ? 0 : GetDpPortRegister(Device->PortId);
  if (R != 0) {
    DisplayRegAnd(R, ~DP_PORT_ENABLE);
  }
}

VOID DpDisable(DISPLAY_DEVICE *Device, BOOLEAN Final) {
  PORT_INFO *Port = GetDpPortInfo(Device);
  if (Port == NULL) {
    return;
  }
  UINT8 P = GetPortIndex(Device->PortId);
  DisablePlane();
  DelayMicroseconds(DP_DISABLE_STEP_DELAY_US);
  DisablePipe();
  DisablePanelFitter();
  DelayMicroseconds(DP_DISABLE_STEP_DELAY_US);
  DpPortDisable(Device);
  DelayMicroseconds(DP_DISABLE_STEP_DELAY_US);
  (VOID) DisablePortPll();
  DelayMicroseconds(DP_DISABLE_STEP_DELAY_US);
  PowerDownLanes(P, Port->SinkMaxLaneCount & DP_LANE_COUNT_MASK);
  (VOID) UpdatePhyGroupUse(P, PHY_GROUP_RELEASE);
  if (Final) {
    DisplayRegWrite(DISPLAY_SCRATCH_REG, 0);
    SetDevicePipe(Device, PIPE_NONE);
  }
}

EFI_STATUS DpDisable(DISPLAY_DEVICE *Device) {
  if (GetDpPortInfo(Device) == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  DpDisable(Device, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS DpEnable(DISPLAY_DEVICE *Device, const MODE_REQUEST *Request) {
  PORT_INFO *Port = GetDpPortInfo(Device);
  UINT32 R = Device == NULL ? 0 : GetDpPortRegister(Device->PortId);
  if (Port == NULL || R == 0 || Request == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const DISPLAY_TIMING *Timing = &Device->Timing;
  UINT8 P = GetPortIndex(Device->PortId);

  ConfigurePipe(Timing, Request, Device);

  UINT32 N = Port->SinkMaxLaneCount & DP_LANE_COUNT_MASK;
  UINT8 Code = Port->SinkMaxLinkRate;
  if (Port->ProbeLinkAtDetect == 1) {
    // Disable and any later enable use the lane count that trained, and
    // the enable starts at the rate it trained at.
    Port->SinkMaxLaneCount = Port->TrainedLaneCount;
    N = Port->SinkMaxLaneCount & DP_LANE_COUNT_MASK;
    if (GetDpLinkClock(Port->TrainedLinkRate, 0, NULL) != 0) {
      Code = Port->TrainedLinkRate;
    }
  }

  // Beside another lit DisplayPort link only the rate it runs at is
  // possible: the sink must reach it, and there is no retry at another.
  BOOLEAN Shared = mPipeline.LinkRateShared != 0 ? TRUE : FALSE;
  if (Shared) {
    UINT8 Selected = GetSelectedLinkRate();
    if (GetDpLinkClock(Selected, 0, NULL) > GetDpLinkClock(Code, 0, NULL)) {
      return EFI_UNSUPPORTED;
    }
    Code = Selected;
  }

  EFI_STATUS Status = UpdatePhyGroupUse(P, PHY_GROUP_ACQUIRE);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINT32 C = 0;
  UINT32 Bpp = GetDpLinkBitsPerPixel(Port);
  // Two attempts at the most: the sink's rate, then 1.62 Gbit/s.
  for (;;) {
    PowerDownUnusedLanes(P, N);
    PowerUpLanes(P, N);

    C = GetDpLinkClock(Code, C, &Code);
    // No link clock (a rate code outside 6, 10, 20) or no lane count the
    // port runs carries nothing; neither reaches the PLL.
    if (C == 0 || (N != 1 && N != 2 && N != 4) || !DpLinkCarries(Timing->PixelClock, Bpp, N, C)) {
      return EFI_UNSUPPORTED;
    }

    StopLitDpPort(R);

    ProgramDataLinkMN(Timing->PixelClock, C / DP_LINK_CLOCK_TO_SYMBOL_CLOCK, N, Bpp, Port->Downspread);
    SelectLinkRate(C);
    (VOID) ProgramPortPll(Device, C / DP_LINK_CLOCK_TO_SYMBOL_CLOCK, N);
    EnableDpPort(R, Port->SinkMaxLaneCount, mPipeline.PipeIndex);
    WaitDpLanesReady(P, N);
    SetSyncPolarity(Timing, R);

    Status = TrainDpLink(Port->SinkMaxLaneCount, Device, Port->AuxChannel, Code);
    if (!EFI_ERROR(Status)) {
      EnablePipe();
      (VOID) EnablePlane();
      return Status;
    }
    if (C == DP_LINK_CLOCK_1_62 || Shared) {
      return Status;  // left as it is, unlit
    }
    DpDisable(Device, FALSE);
    Code = DP_LINK_RATE_1_62;
    Status = UpdatePhyGroupUse(P, PHY_GROUP_ACQUIRE);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
}

static BOOLEAN DpTrainsAtDetection(const DISPLAY_DEVICE *Device) {
  return (Device->PanelInfo != NULL && Device->PanelInfoSize >= sizeof(PORT_INFO) &&
          ((const PORT_INFO *)Device->PanelInfo)->ProbeLinkAtDetect == 1)
             ? TRUE
             : FALSE;
}

const OUTPUT_KIND_OPS mDpOutputOps = {
    DpProbe, DpConfirm, DpEnable, DpDisable, DpGetMaxPixelClock, DpTrainsAtDetection,
    PORT_ID_DP_1, PORT_ID_DP_3, TRUE, FALSE, NULL,
};
