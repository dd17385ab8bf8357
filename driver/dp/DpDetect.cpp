// Detection of an external DisplayPort sink: wake it, read its link
// capabilities, decide whether a display is there (an EDID, or an analogue
// converter that counts a sink) and, once the detection pass has read its
// EDID, find a lane count that trains when the video table asks for it.
#include "Ports.h"
#include "transport/AuxChannel.h"
#include "dp/DpLinkTraining.h"
#include "dp/DpOutput.h"
#include "hdmi/HotPlug.h"
#include "phy/PhyLanes.h"
#include "phy/PortPll.h"
#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"
#include "support/Edid.h"

static PORT_INFO *GetDpPortInfo(const DISPLAY_DEVICE *Device) {
  return Device == NULL ? NULL : (PORT_INFO *)Device->PanelInfo;
}

static BOOLEAN IsDrivableLaneCount(UINT32 Lanes) {
  return (Lanes == 1 || Lanes == 2 || Lanes == 4) ? TRUE : FALSE;
}

static EFI_STATUS ReadDpcdByte(UINT8 AuxChannel, UINT16 Address, UINT8 *Value) {
  return AuxRead(AuxChannel, AUX_REQUEST_NATIVE, Address, 1, Value);
}

EFI_STATUS DpReadSinkCapabilities(DISPLAY_DEVICE *Device) {
  PORT_INFO *Port = GetDpPortInfo(Device);
  if (Port == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Aux = Port->AuxChannel;

  UINT32 HotPlugBit = GetDpHotPlugBit(Device->PortId);
  DisplayRegOr(HOTPLUG_ENABLE_REG, HotPlugBit);
  UINT32 PortRegister = GetDpPortRegister(Device->PortId);
  if (PortRegister != 0) {
    DisplayRegRead(PortRegister);
  }
  if (EFI_ERROR(CheckDpHotPlug(Device))) {
    return EFI_DEVICE_ERROR;
  }

  UINT8 Power = DPCD_SET_POWER_NORMAL;
  EFI_STATUS WakeStatus = AuxWrite(Aux, AUX_REQUEST_NATIVE, DPCD_SET_POWER, 1, &Power);

  Port->Downspread = 0;
  if (Port->DownspreadAllowed) {
    UINT8 Downstream = 0;
    EFI_STATUS Status = ReadDpcdByte(Aux, DPCD_DOWN_STREAM_PORT_PRESENT, &Downstream);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Behind a branch device the spread goes on only when the table allows
    // it there too.
    if ((Downstream & DPCD_DOWNSTREAM_PORT_PRESENT) == 0 || Port->DownspreadWithBranch) {
      UINT8 MaxDownspread = 0;
      Status = ReadDpcdByte(Aux, DPCD_MAX_DOWNSPREAD, &MaxDownspread);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      if ((MaxDownspread & DPCD_MAX_DOWNSPREAD_0_5) != 0) {
        Port->Downspread = 1;
      }
    }
  }

  UINT8 Value = 0;
  EFI_STATUS Status = ReadDpcdByte(Aux, DPCD_MAX_LINK_RATE, &Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Port->SinkMaxLinkRate = Value;
  if (EFI_ERROR(WakeStatus)) {
    return WakeStatus;
  }
  Status = ReadDpcdByte(Aux, DPCD_MAX_LANE_COUNT, &Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Port->SinkMaxLaneCount = Value;

  Status = ReadDpcdByte(Aux, DPCD_REVISION, &Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A lane count the port cannot run has no training: the sink is refused.
  if (!IsDrivableLaneCount(Port->SinkMaxLaneCount & DP_LANE_COUNT_MASK)) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

BOOLEAN DpProbeSink(DISPLAY_DEVICE *Device) {
  PORT_INFO *Port = GetDpPortInfo(Device);
  if (Port == NULL) {
    return FALSE;
  }
  UINT8 Header[EDID_HEADER_SIZE];
  if (!EFI_ERROR(AuxReadEdid(Port->AuxChannel, EDID_HEADER_SIZE, Header)) && !EFI_ERROR(CheckEdidHeader(Header))) {
    return TRUE;
  }
  // Without an EDID only an analogue converter counting a display behind
  // it is a sink.
  UINT8 Downstream = 0;
  if (EFI_ERROR(ReadDpcdByte(Port->AuxChannel, DPCD_DOWN_STREAM_PORT_PRESENT, &Downstream))) {
    return FALSE;
  }
  if ((Downstream & DPCD_DOWNSTREAM_PORT_PRESENT) == 0 ||
      (Downstream & DPCD_DOWNSTREAM_PORT_TYPE_MASK) != DPCD_DOWNSTREAM_PORT_TYPE_VGA) {
    return FALSE;
  }
  UINT8 SinkCount = 0;
  if (EFI_ERROR(ReadDpcdByte(Port->AuxChannel, DPCD_SINK_COUNT, &SinkCount))) {
    return FALSE;
  }
  return (SinkCount & DPCD_SINK_COUNT_MASK) != 0 ? TRUE : FALSE;
}

// The link of a trial off again: port, PLL, lanes.
static VOID TearDownTrial(const DISPLAY_DEVICE *Device, UINT8 Port) {
  DpPortDisable(Device);
  DelayMicroseconds(DP_DISABLE_STEP_DELAY_US);
  (VOID) DisablePortPll();
  DelayMicroseconds(DP_DISABLE_STEP_DELAY_US);
  PowerDownLanes(Port, DP_MAX_LANES);
}

EFI_STATUS DpFindLinkConfig(DISPLAY_DEVICE *Device) {
  PORT_INFO *Info = GetDpPortInfo(Device);
  UINT32 R = Device == NULL ? 0 : GetDpPortRegister(Device->PortId);
  if (Info == NULL || R == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 P = GetPortIndex(Device->PortId);
  UINT8 Code = Info->SinkMaxLinkRate;
  UINT8 L = Info->SinkMaxLaneCount;
  UINT32 N = L & DP_LANE_COUNT_MASK;
  if (!IsDrivableLaneCount(N)) {
    Info->TrainedLaneCount = 0;
    return EFI_UNSUPPORTED;
  }

  // Port 3 is wired to pipe C; the others train on pipe A's clock channel.
  UINT32 ClockChannel = P == PHY_PORT_3 ? PIPE_C : PIPE_A;
  SelectClockChannel(ClockChannel);
  SelectDevicePort(Device);

  UINT32 C = 0;
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  Info->TrainedLaneCount = 0;
  Info->TrainedLinkRate = 0;
  for (UINT32 Trial = 0; Trial < DP_MAX_LINK_TRIALS; Trial++) {
    PowerDownUnusedLanes(P, DP_MAX_LANES);
    PowerUpLanes(P, DP_MAX_LANES);

    // A rate code the port has no clock for is tried at 1.62 Gbit/s (the
    // rate every sink supports), never with a link clock of 0.
    if (GetDpLinkClock(Code, 0, NULL) == 0) {
      Code = DP_LINK_RATE_1_62;
    }
    C = GetDpLinkClock(Code, C, &Code);
    (VOID) ProgramPortPll(Device, C / DP_LINK_CLOCK_TO_SYMBOL_CLOCK, N);
    EnableDpPort(R, L, ClockChannel);
    WaitDpLanesReady(P, N);

    Status = TrainDpLink(L, Device, Info->AuxChannel, Code);
    if (!EFI_ERROR(Status)) {
      Info->TrainedLaneCount = L;
      Info->TrainedLinkRate = Code;
      break;
    }

    if (C == DP_LINK_CLOCK_1_62) {
      if (N == 1) {
        Info->TrainedLaneCount = 0;
        break;
      }
      // Half the lanes, bits 7:5 kept; back to the sink's rate.
      L = N == 2 ? (UINT8)((L & 0xE1u) | 1u) : (UINT8)((L & 0xE2u) | 2u);
      N = L & DP_LANE_COUNT_MASK;
      Code = Info->SinkMaxLinkRate;
    } else {
      Code = DP_LINK_RATE_1_62;
    }
    TearDownTrial(Device, P);
  }
  TearDownTrial(Device, P);
  return Status;
}

EFI_STATUS DpProbe(DISPLAY_DEVICE *Device) {
  EFI_STATUS Status = DpReadSinkCapabilities(Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN Present = DpProbeSink(Device);
  Device->Connected = Present;
  return Present ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS DpConfirm(DISPLAY_DEVICE *Device) {
  PORT_INFO *Port = GetDpPortInfo(Device);
  if (Port != NULL && Port->ProbeLinkAtDetect == 1) {
    return DpFindLinkConfig(Device);
  }
  return EFI_SUCCESS;
}
