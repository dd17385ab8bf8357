// DisplayPort link training: clock recovery on pattern 1, channel
// equalisation on pattern 2, the lane status tests and the adjust request,
// and the whole training of a port's link.
#include "dp/DpLinkTraining.h"

#include "transport/AuxChannel.h"
#include "platform/Platform.h"

// The TRAINING_PATTERN_SET bits each training step sets: the pattern and
// scrambling disable; the sink's other bits are kept.
#define TPS_TRAINING_BITS (DPCD_TRAINING_PATTERN_MASK | DPCD_SCRAMBLING_DISABLE)
#define TPS_PATTERN_1_SET (DPCD_SCRAMBLING_DISABLE | DPCD_TRAINING_PATTERN_1)
#define TPS_PATTERN_2_SET (DPCD_SCRAMBLING_DISABLE | DPCD_TRAINING_PATTERN_2)
#define TPS_TRAINING_OFF 0u  // pattern 00, scrambling on

#define LANE_STATUS_CR_BYTES 2u
#define LANE_STATUS_EQ_BYTES 3u
#define ADJUST_REQUEST_BYTES 2u

UINT32 GetDpPortRegister(UINT32 PortId) {
  switch (PortId) {
    case PORT_ID_DP_1:
      return DP_PORT_1_REG;
    case PORT_ID_DP_2:
      return DP_PORT_2_REG;
    case PORT_ID_DP_3:
      return DP_PORT_3_REG;
    default:
      return 0;
  }
}

VOID HoldIdlePattern(UINT8 AuxChannel) {
  UINT32 Waited = 0;
  while (Waited < DP_IDLE_PATTERN_US) {
    UINT32 Step = Waited == 0 ? DP_IDLE_FIRST_CHECK_US : DP_IDLE_POLL_US;
    if (Step > DP_IDLE_PATTERN_US - Waited) {
      Step = DP_IDLE_PATTERN_US - Waited;
    }
    DelayMicroseconds(Step);
    Waited += Step;
    UINT8 SinkStatus = 0;
    if (EFI_ERROR(AuxRead(AuxChannel, AUX_REQUEST_NATIVE, DPCD_SINK_STATUS, 1, &SinkStatus))) {
      break;
    }
    if ((SinkStatus & DPCD_SINK_STATUS_IN_SYNC) != 0) {
      return;
    }
  }
  if (Waited < DP_IDLE_PATTERN_US) {
    DelayMicroseconds(DP_IDLE_PATTERN_US - Waited);
  }
}

// The wait before each equalisation check, from the sink's
// TRAINING_AUX_RD_INTERVAL; a read that fails gives the shortest.
static UINT32 EqualizationCheckDelay(UINT8 AuxChannel) {
  UINT8 Interval = 0;
  if (EFI_ERROR(AuxRead(AuxChannel, AUX_REQUEST_NATIVE, DPCD_TRAINING_AUX_RD_INTERVAL, 1, &Interval))) {
    return DP_EQ_CHECK_DELAY_US;
  }
  UINT32 Code = Interval & DP_TRAINING_INTERVAL_MASK;
  if (Code == 0) {
    return DP_EQ_CHECK_DELAY_US;
  }
  if (Code > DP_TRAINING_INTERVAL_MAX) {
    Code = DP_TRAINING_INTERVAL_MAX;
  }
  return Code * DP_TRAINING_INTERVAL_UNIT_US;
}

// TRAINING_PATTERN_SET's pattern and scrambling disable := Set, its other
// bits as read. A read that fails gives 0 as the value read, so only the
// bits asked for are written. Returns the read's error, else the write's
// status.
static EFI_STATUS UpdateTrainingPatternSet(UINT8 AuxChannel, UINT8 Set) {
  UINT8 Value = 0;
  EFI_STATUS ReadStatus = AuxRead(AuxChannel, AUX_REQUEST_NATIVE, DPCD_TRAINING_PATTERN_SET, 1, &Value);
  if (EFI_ERROR(ReadStatus)) {
    Value = 0;
  }
  Value = (UINT8)((Value & ~TPS_TRAINING_BITS) | Set);
  EFI_STATUS WriteStatus = AuxWrite(AuxChannel, AUX_REQUEST_NATIVE, DPCD_TRAINING_PATTERN_SET, 1, &Value);
  return EFI_ERROR(ReadStatus) ? ReadStatus : WriteStatus;
}

// Lane status value (0x202 in bits 7:0 upwards) of Count bytes; FALSE when
// the read fails.
static BOOLEAN ReadLaneStatus(UINT8 AuxChannel, UINT32 Count, UINT32 *Status) {
  UINT8 Bytes[LANE_STATUS_EQ_BYTES] = {0, 0, 0};
  if (EFI_ERROR(AuxRead(AuxChannel, AUX_REQUEST_NATIVE, DPCD_LANE0_1_STATUS, Count, Bytes))) {
    return FALSE;
  }
  *Status = (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16);
  return TRUE;
}

// TRUE when the lane status of Count bytes has every bit of the lane
// count's mask set (masks for 1, 2 and 4 lanes; any other count has an
// empty mask); FALSE when the read fails.
static BOOLEAN LaneStatusHasAll(UINT8 AuxChannel, UINT32 Count, UINT32 Lanes, UINT32 Mask1, UINT32 Mask2,
                                UINT32 Mask4) {
  UINT32 Status = 0;
  if (!ReadLaneStatus(AuxChannel, Count, &Status)) {
    return FALSE;
  }
  UINT32 Mask;
  switch (Lanes) {
    case 1:
      Mask = Mask1;
      break;
    case 2:
      Mask = Mask2;
      break;
    case 4:
      Mask = Mask4;
      break;
    default:
      Mask = 0;
      break;
  }
  return (Status & Mask) == Mask ? TRUE : FALSE;
}

BOOLEAN IsClockRecoveryDone(UINT32 Lanes, UINT8 AuxChannel) {
  return LaneStatusHasAll(AuxChannel, LANE_STATUS_CR_BYTES, Lanes, DP_CR_DONE_MASK_1_LANE, DP_CR_DONE_MASK_2_LANES,
                          DP_CR_DONE_MASK_4_LANES);
}

BOOLEAN IsChannelEqualized(UINT32 Lanes, UINT8 AuxChannel) {
  return LaneStatusHasAll(AuxChannel, LANE_STATUS_EQ_BYTES, Lanes, DP_EQ_DONE_MASK_1_LANE, DP_EQ_DONE_MASK_2_LANES,
                          DP_EQ_DONE_MASK_4_LANES);
}

UINT16 ReadAdjustRequest(UINT8 AuxChannel, UINT16 Previous) {
  UINT8 Bytes[ADJUST_REQUEST_BYTES] = {0, 0};
  if (EFI_ERROR(AuxRead(AuxChannel, AUX_REQUEST_NATIVE, DPCD_ADJUST_REQUEST_LANE0_1, ADJUST_REQUEST_BYTES, Bytes))) {
    return Previous;
  }
  return (UINT16)(((UINT32)Bytes[1] << 8) | Bytes[0]);
}

// Drives the levels into the PHY and tells the sink.
static VOID ApplyDriveLevels(DISPLAY_DEVICE *Device, UINT32 PortRegister, UINT32 Lanes, UINT8 AuxChannel,
                             const DRIVE_LEVELS *Levels, BOOLEAN MaxSwingReached, BOOLEAN MaxPreEmphasisReached) {
  SetPhyDriveLevels(Device, PortRegister, Levels->DriveSwing, Levels->DrivePreEmphasis);
  WriteTrainingLaneSet(AuxChannel, Lanes, Levels->RequestSwing, Levels->RequestPreEmphasis, MaxSwingReached,
                       MaxPreEmphasisReached);
}

// Levels of a sink's request: a level at the top latches its max-reached
// flag, which stays set for the rest of the phase; then both go out.
static VOID ApplyRequestedLevels(DISPLAY_DEVICE *Device, UINT32 PortRegister, UINT32 Lanes, UINT8 AuxChannel,
                                 const DRIVE_LEVELS *Levels, BOOLEAN *MaxSwingReached,
                                 BOOLEAN *MaxPreEmphasisReached) {
  if (Levels->RequestSwing == DP_MAX_LEVEL) {
    *MaxSwingReached = TRUE;
  }
  if (Levels->RequestPreEmphasis == DP_MAX_LEVEL) {
    *MaxPreEmphasisReached = TRUE;
  }
  ApplyDriveLevels(Device, PortRegister, Lanes, AuxChannel, Levels, *MaxSwingReached, *MaxPreEmphasisReached);
}

EFI_STATUS TrainClockRecovery(DISPLAY_DEVICE *Device, UINT32 Lanes, UINT8 AuxChannel, UINT16 *LastRequest) {
  if (Device == NULL || LastRequest == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 R = GetDpPortRegister(Device->PortId);
  BOOLEAN MaxSwingReached = FALSE;
  BOOLEAN MaxPreEmphasisReached = FALSE;

  DisplayRegUpdate(R, ~(DP_PORT_TRAINING_MASK | DP_PORT_CLOCK_RECOVERY),
                   FIELD_PUT(DP_PORT, TRAINING, DP_PORT_TRAINING_PATTERN_1) | DP_PORT_CLOCK_RECOVERY);
  UpdateTrainingPatternSet(AuxChannel, TPS_PATTERN_1_SET);

  DRIVE_LEVELS Levels;
  EFI_STATUS Status = ComputeDriveLevels(0, Lanes, Device, &Levels);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ApplyDriveLevels(Device, R, Lanes, AuxChannel, &Levels, FALSE, FALSE);

  // The request before the first read counts as 0.
  UINT16 Previous = 0;
  UINT16 Last = 0;
  UINT32 Same = 0;
  for (UINT32 Adjustments = 0;; Adjustments++) {
    DelayMicroseconds(DP_CR_CHECK_DELAY_US);
    if (IsClockRecoveryDone(Lanes, AuxChannel)) {
      *LastRequest = Last;
      return EFI_SUCCESS;
    }
    UINT16 Request = ReadAdjustRequest(AuxChannel, Previous);
    Last = Request;
    if (Request == Previous) {
      Same++;
      if (Same >= DP_CR_SAME_REQUEST_LIMIT) {
        return EFI_DEVICE_ERROR;
      }
    } else {
      Same = 0;
    }
    // The top swing was sent on the pass before and still no lock.
    if (MaxSwingReached) {
      return EFI_DEVICE_ERROR;
    }
    if (Adjustments >= DP_CR_MAX_ADJUSTMENTS) {
      return EFI_DEVICE_ERROR;
    }
    Status = ComputeDriveLevels(Request, Lanes, Device, &Levels);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    ApplyRequestedLevels(Device, R, Lanes, AuxChannel, &Levels, &MaxSwingReached, &MaxPreEmphasisReached);
    Previous = Request;
  }
}

EFI_STATUS TrainChannelEqualization(DISPLAY_DEVICE *Device, UINT32 Lanes, UINT8 AuxChannel, UINT16 StartRequest) {
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 R = GetDpPortRegister(Device->PortId);
  BOOLEAN MaxSwingReached = FALSE;
  BOOLEAN MaxPreEmphasisReached = FALSE;

  UINT32 CheckDelay = EqualizationCheckDelay(AuxChannel);
  DisplayRegUpdate(R, ~DP_PORT_TRAINING_MASK, FIELD_PUT(DP_PORT, TRAINING, DP_PORT_TRAINING_PATTERN_2));
  UpdateTrainingPatternSet(AuxChannel, TPS_PATTERN_2_SET);

  UINT16 Request = StartRequest;
  for (UINT32 Count = 0;; Count++) {
    DRIVE_LEVELS Levels;
    EFI_STATUS Status = ComputeDriveLevels(Request, Lanes, Device, &Levels);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    ApplyRequestedLevels(Device, R, Lanes, AuxChannel, &Levels, &MaxSwingReached, &MaxPreEmphasisReached);

    DelayMicroseconds(CheckDelay);
    if (!IsClockRecoveryDone(Lanes, AuxChannel)) {
      return EFI_DEVICE_ERROR;  // clock recovery lost
    }
    if (IsChannelEqualized(Lanes, AuxChannel)) {
      return EFI_SUCCESS;
    }
    Request = ReadAdjustRequest(AuxChannel, Request);
    if (Count >= DP_EQ_MAX_ADJUSTMENTS) {
      return EFI_DEVICE_ERROR;
    }
  }
}

EFI_STATUS TrainDpLink(UINT8 LaneCountByte, DISPLAY_DEVICE *Device, UINT8 AuxChannel, UINT8 LinkRateCode) {
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 R = GetDpPortRegister(Device->PortId);
  UINT32 N = LaneCountByte & DP_LANE_COUNT_MASK;
  // Only 1, 2 and 4 lanes have lane masks; the sink has four lane-set bytes.
  if (R == 0 || (N != 1 && N != 2 && N != 4)) {
    return EFI_INVALID_PARAMETER;
  }

  (VOID) AuxWrite(AuxChannel, AUX_REQUEST_NATIVE, DPCD_LINK_BW_SET, 1, &LinkRateCode);
  UINT32 K = FIELD_GET(DP_PORT, LANE_COUNT, DisplayRegRead(R)) + 1u;
  UINT8 LaneCountSet = (UINT8)K;
  if (K <= N) {
    LaneCountSet |= (UINT8)(LaneCountByte & DP_ENHANCED_FRAMING_CAP);
  }
  (VOID) AuxWrite(AuxChannel, AUX_REQUEST_NATIVE, DPCD_LANE_COUNT_SET, 1, &LaneCountSet);

  UINT16 Last = 0;
  if (EFI_ERROR(TrainClockRecovery(Device, N, AuxChannel, &Last))) {
    return EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR(TrainChannelEqualization(Device, N, AuxChannel, Last))) {
    return EFI_DEVICE_ERROR;
  }

  EFI_STATUS Status = UpdateTrainingPatternSet(AuxChannel, TPS_TRAINING_OFF);

  DisplayRegUpdate(R, ~DP_PORT_TRAINING_MASK, FIELD_PUT(DP_PORT, TRAINING, DP_PORT_TRAINING_IDLE));
  HoldIdlePattern(AuxChannel);
  DisplayRegUpdate(R, ~(DP_PORT_TRAINING_MASK | DP_PORT_CLOCK_RECOVERY),
                   FIELD_PUT(DP_PORT, TRAINING, DP_PORT_TRAINING_NORMAL));
  return Status;
}
