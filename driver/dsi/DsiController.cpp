// The DSI host controller: port selection, device ready, the lanes'
// ultra-low-power state, port control and the status waits. Every wait is a
// poll of 100 us stalls with a bound and EFI_TIMEOUT at the bound.
#include "dsi/DsiController.h"

#include "phy/DsiPixel.h"
#include "platform/Platform.h"

// Port A until an enable selects the device's port.
MODULE_STATE UINT32 mDsiPortBase = DSI_PORT_A_BASE;

// The address is the sum of three parts: FIFO status (0x74) with port C selected is 0x180000 +
// 0xB800 + 0x74 = 0x18B874. The selection is shared state, so the same call reaches another port
// once mDsiPortBase changes.
UINT32 DsiRead(UINT32 Register) { return DisplayRegRead(DISPLAY_REG_BLOCK + mDsiPortBase + Register); }

VOID DsiWrite(UINT32 Register, UINT32 Value) { DisplayRegWrite(DISPLAY_REG_BLOCK + mDsiPortBase + Register, Value); }

VOID DsiOr(UINT32 Register, UINT32 OrBits) { DisplayRegOr(DISPLAY_REG_BLOCK + mDsiPortBase + Register, OrBits); }

// AndMask holds the bits to keep, so a caller clearing bits passes their complement.
VOID DsiAnd(UINT32 Register, UINT32 AndMask) { DisplayRegAnd(DISPLAY_REG_BLOCK + mDsiPortBase + Register, AndMask); }

const UINT8 *GetDsiConfig(const DISPLAY_DEVICE *Device) {
  if (Device == NULL || Device->PanelInfo == NULL) {
    // The field getters below accept this null and answer as for one port, one lane and pixel
    // format 0, so their callers need no check of their own.
    return NULL;
  }
  return ((const PANEL_INFO *)Device->PanelInfo)->DsiConfig;
}

UINT32 GetDsiDualMode(const UINT8 *Config) {
  return Config == NULL ? 0 : (ReadLe16(Config + DSI_CFG_LINK_FLAGS) & DSI_LINK_DUAL_MODE_MASK);
}

UINT32 GetDsiLaneCount(const UINT8 *Config) {
  if (Config == NULL) {
    return 1;
  }
  // The field stores the lane count less one: link flags of 0x000C give (0x000C >> 2) & 3 = 3,
  // hence 4 lanes.
  return ((ReadLe16(Config + DSI_CFG_LINK_FLAGS) >> DSI_LINK_LANE_SHIFT) & DSI_LINK_LANE_MASK) + 1u;
}

UINT32 GetDsiPixelFormat(const UINT8 *Config) {
  if (Config == NULL) {
    return 0;
  }
  return (ReadLe32(Config + DSI_CFG_MODE_FLAGS) >> DSI_MODE_PIXEL_FORMAT_SHIFT) & DSI_MODE_PIXEL_FORMAT_MASK;
}

UINT32 GetSelectedDsiPort(VOID) { return mDsiPortBase == DSI_PORT_C_BASE ? DSI_PORT_C : DSI_PORT_A; }

UINT32 GetDsiUsedPorts(const DISPLAY_DEVICE *Device, UINT32 Ports[2]) {
  if (GetDsiDualMode(GetDsiConfig(Device)) != 0) {
    Ports[0] = DSI_PORT_A;
    Ports[1] = DSI_PORT_C;
    return 2;
  }
  // Ports[1] stays unwritten here, so a caller must go by the returned count.
  Ports[0] = GetSelectedDsiPort();
  return 1;
}

VOID StartDsiPortWalk(DSI_PORT_WALK *Walk, const DISPLAY_DEVICE *Device) {
  // For a single link this captures the port selected at the start of the walk, so the selection
  // has to be right before the walk begins.
  Walk->Count = GetDsiUsedPorts(Device, Walk->Ports);
  Walk->Next = 0;
  Walk->Saved = mDsiPortBase;
}

BOOLEAN NextDsiPort(DSI_PORT_WALK *Walk, EFI_STATUS Status) {
  if (Walk->Next >= Walk->Count || EFI_ERROR(Status)) {
    mDsiPortBase = Walk->Saved;
    return FALSE;
  }
  (VOID) SelectDsiPort(Walk->Ports[Walk->Next]);
  Walk->Next++;
  return TRUE;
}

EFI_STATUS SelectDsiPort(UINT32 PortId) {
  switch (PortId) {
    case DSI_PORT_A:
      mDsiPortBase = DSI_PORT_A_BASE;
      return EFI_SUCCESS;
    case DSI_PORT_C:
      mDsiPortBase = DSI_PORT_C_BASE;
      return EFI_SUCCESS;
    default:
      // An unknown id leaves the previous selection in force.
      return EFI_INVALID_PARAMETER;
  }
}

static BOOLEAN IsDualLink(const DISPLAY_DEVICE *Device) {
  return GetDsiDualMode(GetDsiConfig(Device)) != 0 ? TRUE : FALSE;
}

EFI_STATUS WriteDsiDeviceReady(const DISPLAY_DEVICE *Device, UINT32 Value) {
  if (!IsDualLink(Device)) {
    // The whole register is written with the ready bit added, so callers pass just the ULPS field:
    // enter (2) becomes 2 << 1 | 1 = 5, exit 3 and normal operation 1.
    DsiWrite(DSI_DEVICE_READY, Value | DSI_DEVICE_READY_READY);
    return EFI_SUCCESS;
  }
  // Both blocks of a dual link get the same value, port C first, whichever port was selected on
  // entry.
  UINT32 Saved = mDsiPortBase;
  mDsiPortBase = DSI_PORT_C_BASE;
  DsiWrite(DSI_DEVICE_READY, Value | DSI_DEVICE_READY_READY);
  mDsiPortBase = DSI_PORT_A_BASE;
  DsiWrite(DSI_DEVICE_READY, Value | DSI_DEVICE_READY_READY);
  mDsiPortBase = Saved;
  return EFI_SUCCESS;
}

// Polls port A's low-power status bit until it reads Wanted.
static EFI_STATUS WaitDsiLowPowerStatus(BOOLEAN Wanted) {
  // The port A register is named directly, so the wait does not depend on the selected port.
  return WaitForDisplayReg(DSI_PORT_A_CONTROL_REG, DSI_PORT_CONTROL_LP_STATUS,
                           Wanted ? DSI_PORT_CONTROL_LP_STATUS : 0u, DSI_POLL_INTERVAL_US, DSI_POLL_CHECKS);
}

// The host-wide low-power status is reported only through port A.
static BOOLEAN PollsLowPowerStatus(const DISPLAY_DEVICE *Device) {
  return (mDsiPortBase == DSI_PORT_A_BASE || IsDualLink(Device)) ? TRUE : FALSE;
}

// The lanes' wake-up ends on port A's low-power status where the host
// reports it: with the low-power control set, the status comes up once the
// lanes are out of the ultra-low-power state, which they leave only after
// the D-PHY's wake-up time. The request to leave is held until then (at
// most the fixed step), and the status read back after the request to
// return to normal ends the last step (with the old bound). Where the status
// is not reported (port C alone) each step keeps its fixed wait.
EFI_STATUS DsiExitLowPowerState(const DISPLAY_DEVICE *Device) {
  BOOLEAN Polls = PollsLowPowerStatus(Device);
  (VOID) WriteDsiDeviceReady(Device, FIELD_PUT(DSI_DEVICE_READY, ULPS, DSI_DEVICE_READY_ULPS_ENTER));
  DelayMicroseconds(DSI_LOW_POWER_STEP_US);
  DisplayRegOr(DSI_PORT_A_CONTROL_REG, DSI_PORT_CONTROL_LP_CONTROL);
  (VOID) WriteDsiDeviceReady(Device, FIELD_PUT(DSI_DEVICE_READY, ULPS, DSI_DEVICE_READY_ULPS_EXIT));
  if (Polls) {
    (VOID) PollDisplayReg(DSI_PORT_A_CONTROL_REG, DSI_PORT_CONTROL_LP_STATUS, DSI_PORT_CONTROL_LP_STATUS,
                          DSI_WAKE_POLL_US, DSI_LOW_POWER_STEP_US / DSI_WAKE_POLL_US + 1u);
  } else {
    DelayMicroseconds(DSI_LOW_POWER_STEP_US);
  }
  (VOID) WriteDsiDeviceReady(Device, FIELD_PUT(DSI_DEVICE_READY, ULPS, DSI_DEVICE_READY_ULPS_NORMAL));
  if (!Polls) {
    DelayMicroseconds(DSI_LOW_POWER_STEP_US);
    return EFI_SUCCESS;
  }
  return PollDisplayReg(DSI_PORT_A_CONTROL_REG, DSI_PORT_CONTROL_LP_STATUS, DSI_PORT_CONTROL_LP_STATUS,
                        DSI_POLL_INTERVAL_US, DSI_POLL_CHECKS + 1u);
}

EFI_STATUS DsiEnterLowPowerState(const DISPLAY_DEVICE *Device) {
  (VOID) WriteDsiDeviceReady(Device, FIELD_PUT(DSI_DEVICE_READY, ULPS, DSI_DEVICE_READY_ULPS_ENTER));
  DelayMicroseconds(DSI_LOW_POWER_STEP_US);
  (VOID) WriteDsiDeviceReady(Device, FIELD_PUT(DSI_DEVICE_READY, ULPS, DSI_DEVICE_READY_ULPS_EXIT));
  DelayMicroseconds(DSI_LOW_POWER_STEP_US);
  (VOID) WriteDsiDeviceReady(Device, FIELD_PUT(DSI_DEVICE_READY, ULPS, DSI_DEVICE_READY_ULPS_ENTER));
  DelayMicroseconds(DSI_LOW_POWER_STEP_US);
  if (PollsLowPowerStatus(Device)) {
    EFI_STATUS Status = WaitDsiLowPowerStatus(FALSE);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  DisplayRegAnd(DSI_PORT_A_CONTROL_REG, ~DSI_PORT_CONTROL_LP_CONTROL);
  DsiWrite(DSI_DEVICE_READY, 0);
  return EFI_SUCCESS;
}

static UINT32 SelectedPortControl(VOID) {
  // The port control registers lie outside the DSI port blocks, so DsiOr and DsiAnd cannot reach
  // them and the selection is mapped to a register here.
  return mDsiPortBase == DSI_PORT_C_BASE ? DSI_PORT_C_CONTROL_REG : DSI_PORT_A_CONTROL_REG;
}

static VOID SetPortControlBits(UINT32 Register, UINT32 Bits) {
  DisplayRegOr(Register, Bits);
}

static VOID ClearPortControlBits(UINT32 Register, UINT32 Bits) {
  DisplayRegAnd(Register, ~Bits);
}

EFI_STATUS EnableDsiPort(const DISPLAY_DEVICE *Device) {
  const UINT8 *Config = GetDsiConfig(Device);
  UINT32 Mode = GetDsiDualMode(Config);
  // A mode other than 0 also proves that Device and Config are not null, which the lines below
  // rely on.
  if (Mode != 0) {
    // Mode 2 on a port A device gives 0x80000000 | 1 << 26 | 1 = 0x84000001.
    UINT32 Value = DSI_PORT_CONTROL_ENABLE | FIELD_PUT(DSI_PORT_CONTROL, DUAL_MODE, Mode - 1u) |
                   FIELD_PUT(DSI_PORT_CONTROL, DUAL_FROM,
                             Device->PortId == DSI_PORT_A ? DSI_PORT_CONTROL_DUAL_FROM_A : DSI_PORT_CONTROL_DUAL_FROM_C);
    if (mRevisionId >= DSI_LATE_REVISION && Mode == 1) {
      // The low two bits of the record's overlap.
      UINT32 Overlap = ReadLe16(Config + DSI_CFG_LINK_FLAGS) >> DSI_LINK_OVERLAP_SHIFT;
      DisplayRegOr(DSI_OVERLAP_REG, FIELD_PUT(DSI_OVERLAP, PIXELS, Overlap));
    }
    SetPortControlBits(DSI_PORT_A_CONTROL_REG, Value);
    // Port C needs the enable alone, as the dual-link fields are held in port A's register.
    SetPortControlBits(DSI_PORT_C_CONTROL_REG, DSI_PORT_CONTROL_ENABLE);
    return EFI_SUCCESS;
  }
  if (mDsiPortBase == DSI_PORT_A_BASE) {
    if (mRevisionId < DSI_EARLY_REVISION) {
      SetPortControlBits(DSI_PORT_A_CONTROL_REG, DSI_PORT_CONTROL_EARLY_PORT_A);
    }
    SetPortControlBits(DSI_PORT_A_CONTROL_REG, DSI_PORT_CONTROL_ENABLE);
  } else {
    // The early-revision bits go into port A's register even though port C is the one enabled, and
    // in a write of their own ahead of the enable.
    if (mRevisionId < DSI_EARLY_REVISION) {
      SetPortControlBits(DSI_PORT_A_CONTROL_REG, DSI_PORT_CONTROL_EARLY_PORT_C);
    }
    SetPortControlBits(DSI_PORT_C_CONTROL_REG, DSI_PORT_CONTROL_ENABLE);
  }
  return EFI_SUCCESS;
}

EFI_STATUS DisableDsiPort(const DISPLAY_DEVICE *Device) {
  if (IsDualLink(Device)) {
    ClearPortControlBits(DSI_PORT_A_CONTROL_REG, DSI_PORT_CONTROL_ENABLE);
    ClearPortControlBits(DSI_PORT_C_CONTROL_REG, DSI_PORT_CONTROL_ENABLE);
  } else {
    ClearPortControlBits(SelectedPortControl(), DSI_PORT_CONTROL_ENABLE);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ConfigureDsiPortDepth(const DISPLAY_DEVICE *Device) {
  UINT32 Format = GetDsiPixelFormat(GetDsiConfig(Device));
  // Formats 1 to 3 are the ones marked as fewer than 8 bits per colour; format 0, which a missing
  // config also yields, and those above 3 leave the port control untouched.
  if (Format < 1 || Format > 3) {
    return EFI_SUCCESS;
  }
  if (IsDualLink(Device)) {
    SetPortControlBits(DSI_PORT_A_CONTROL_REG, DSI_PORT_CONTROL_LOW_DEPTH);
    SetPortControlBits(DSI_PORT_C_CONTROL_REG, DSI_PORT_CONTROL_LOW_DEPTH);
  } else {
    SetPortControlBits(SelectedPortControl(), DSI_PORT_CONTROL_LOW_DEPTH);
  }
  return EFI_SUCCESS;
}

// Polls the selected port's register: WantSet TRUE until some bit of Mask
// is set, FALSE until all are clear; EFI_TIMEOUT after the last check. The
// status ends the wait: it is read at once and then every
// DSI_STATUS_POLL_US, so a FIFO that is empty already or drains in tens of
// microseconds costs no 100 us step; the bound stays DSI_POLL_CHECKS steps
// of DSI_POLL_INTERVAL_US. WaitForDisplayReg waits for one value, and "some
// bit of Mask set" is no single value when Mask has several bits: the loop
// stays.
static EFI_STATUS WaitDsiStatus(UINT32 Register, UINT32 Mask, BOOLEAN WantSet) {
  for (UINT32 Read = 0; Read <= DSI_STATUS_POLL_STALLS; Read++) {
    if (Read != 0) {
      DelayMicroseconds(DSI_STATUS_POLL_US);
    }
    UINT32 Bits = DsiRead(Register) & Mask;
    if (WantSet ? Bits != 0 : Bits == 0) {
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

EFI_STATUS WaitDsiFifoStatus(UINT32 Mask, BOOLEAN WantSet) { return WaitDsiStatus(DSI_FIFO_STATUS, Mask, WantSet); }

static EFI_STATUS WaitSelectedFifosEmpty(VOID) {
  static constexpr UINT32 kEmptyFlags[] = {DSI_FIFO_STATUS_HS_HEADER_EMPTY, DSI_FIFO_STATUS_HS_DATA_EMPTY, DSI_FIFO_STATUS_LP_HEADER_EMPTY,
                                           DSI_FIFO_STATUS_LP_DATA_EMPTY};
  // One flag per wait: a combined mask would be satisfied by the first FIFO to drain. Each wait
  // has its own bound, so a port can take about 8 s at worst.
  for (UINT32 Flag = 0; Flag < ARRAY_COUNT(kEmptyFlags); Flag++) {
    EFI_STATUS Status = WaitDsiFifoStatus(kEmptyFlags[Flag], TRUE);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS WaitDsiFifosEmpty(const DISPLAY_DEVICE *Device) {
  DSI_PORT_WALK Walk;
  EFI_STATUS Status = EFI_SUCCESS;
  // A timeout on one port ends the walk, and that status is what the caller gets.
  for (StartDsiPortWalk(&Walk, Device); NextDsiPort(&Walk, Status);) {
    Status = WaitSelectedFifosEmpty();
  }
  return Status;
}

VOID ClearDsiInterrupts(UINT32 Mask) {
  if ((DsiRead(DSI_INTERRUPT_STATUS) & Mask) != 0) {
    // Writing 1 clears a bit, so writing Mask alone leaves other pending interrupts as they are.
    DsiWrite(DSI_INTERRUPT_STATUS, Mask);
  }
}

EFI_STATUS SendDsiTurnOn(const DISPLAY_DEVICE *Device) {
  DSI_PORT_WALK Walk;
  EFI_STATUS Status = EFI_SUCCESS;
  for (StartDsiPortWalk(&Walk, Device); NextDsiPort(&Walk, Status);) {
    // A sent bit left from an earlier request would end the wait below at once, so it is cleared
    // before the command is written.
    ClearDsiInterrupts(DSI_INTERRUPT_STATUS_TURN_ON_SENT);
    DsiWrite(DSI_VIDEO_COMMAND, DSI_VIDEO_COMMAND_TURN_ON);
    Status = WaitDsiStatus(DSI_INTERRUPT_STATUS, DSI_INTERRUPT_STATUS_TURN_ON_SENT, TRUE);
    if (!EFI_ERROR(Status)) {
      ClearDsiInterrupts(DSI_INTERRUPT_STATUS_TURN_ON_SENT);
    }
  }
  return Status;
}
