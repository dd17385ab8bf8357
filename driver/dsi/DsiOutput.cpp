// The DSI output: detect (panel power when the EDID is read from the panel;
// the detection pass then takes the panel's EDID), enable (panel power, sequence 1, DSI PLL, the host in
// command mode for sequence 2, video mode, pipe, turn-on, sequence 3, port,
// pipe and plane, backlight) and disable (the reverse, down to panel power
// off).
#include "dsi/DsiOutput.h"

#include "OutputKinds.h"
#include "dsi/DsiController.h"
#include "phy/DsiPixel.h"
#include "dsi/PanelSequence.h"
#include "phy/DsiPll.h"
#include "phy/PortPll.h"
#include "platform/Sideband.h"
#include "pipeline/CoreClock.h"
#include "pipeline/PipePlane.h"
#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"
#include "support/Edid.h"

// Sideband port 0x1B: the DSI block's power-on handshake.
#define SIDEBAND_PORT_DSI_POWER 0x1Bu
#define DSI_POWER_08_REG 0x08u
#define DSI_POWER_0F_REG 0x0Fu
#define DSI_POWER_SETTLE_US 500u

// The DSI clock gate: its bit 11 is set while the DSI output runs.
#define DSI_CLOCK_GATE_REG 0x186200u
REGISTER_BIT(DSI_CLOCK_GATE, ENABLE, 11);

#define DSI_SINGLE_PORT_CLOCK_MAX 166000u  // kHz
// The pixel clock the DSI path carries at most (kHz).
#define DSI_MAX_PIXEL_CLOCK 332000u
#define DSI_OVERLAP_REFRESH 60u
#define DSI_PANEL_DELAY_UNIT_US 100u
#define DSI_DISABLE_STEP_US 100u
#define DSI_RATIO_NONE 100u

static PANEL_INFO *GetDsiPanel(const DISPLAY_DEVICE *Device) {
  return Device == NULL ? NULL : (PANEL_INFO *)Device->PanelInfo;
}

// A panel the DSI operations can drive: port A or C, its configuration
// record and both delay buffers (tables before the DSI configuration, or an
// allocation that failed, leave them out).
static BOOLEAN HasDsiData(const DISPLAY_DEVICE *Device) {
  const PANEL_INFO *Panel = GetDsiPanel(Device);
  if (Panel == NULL || Panel->DsiConfig == NULL || Panel->PanelDelays == NULL || Panel->BacklightDelays == NULL) {
    return FALSE;
  }
  return (Device->PortId == DSI_PORT_A || Device->PortId == DSI_PORT_C) ? TRUE : FALSE;
}

EFI_STATUS DsiProbe(DISPLAY_DEVICE *Device) {
  if (!HasDsiData(Device)) {
    if (Device != NULL) {
      Device->Connected = 0;
    }
    return EFI_NOT_FOUND;
  }
  if (GetDsiPanel(Device)->EdidFromPanel) {
    return DsiPanelPowerOn(Device);
  }
  return EFI_SUCCESS;
}

// A sequence the panel's entry does not hold is skipped; when the sequence
// block could not be used at all (absent, malformed, no entry for the panel)
// the interpreter refuses, which ends the enable or disable there.
static EFI_STATUS RunSequenceIfPresent(UINT32 Id, const DISPLAY_DEVICE *Device) {
  if (mSequencesParsed == 0) {
    return RunPanelSequence(NULL, Device);
  }
  const UINT8 *Sequence = GetPanelSequence(Id);
  return Sequence == NULL ? EFI_SUCCESS : RunPanelSequence(Sequence, Device);
}

// The sequence (as RunSequenceIfPresent), then the FIFOs of every used port
// drained; the first error ends it.
static EFI_STATUS RunSequenceAndDrain(UINT32 Id, const DISPLAY_DEVICE *Device) {
  EFI_STATUS Status = RunSequenceIfPresent(Id, Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return WaitDsiFifosEmpty(Device);
}

// Panel delay a less backlight delay b, in microseconds; 0 when not positive.
static UINT32 DelayDifferenceUs(UINT32 A, UINT32 B) { return A > B ? (A - B) * DSI_PANEL_DELAY_UNIT_US : 0; }

static VOID PowerUpDsiBlock(VOID) {
  SidebandWrite(SIDEBAND_PORT_DSI_POWER, DSI_POWER_08_REG, 1);
  SidebandWrite(SIDEBAND_PORT_DSI_POWER, DSI_POWER_0F_REG, 5);
  SidebandWrite(SIDEBAND_PORT_DSI_POWER, DSI_POWER_0F_REG, 0x25);
  DelayMicroseconds(DSI_POWER_SETTLE_US);
  SidebandWrite(SIDEBAND_PORT_DSI_POWER, DSI_POWER_0F_REG, 0);
  SidebandWrite(SIDEBAND_PORT_DSI_POWER, DSI_POWER_08_REG, 0);
}

// The selected port, held not ready by the caller, to command mode with the
// pixel format cleared, then ready.
static VOID ReadyInCommandMode(VOID) {
  DsiOr(DSI_HOST_FLAGS, DSI_HOST_FLAGS_COMMAND_MODE);
  DsiAnd(DSI_FUNCTION, ~DSI_FUNCTION_FORMAT_MASK);
  DsiWrite(DSI_DEVICE_READY, DSI_DEVICE_READY_READY);
}

// Puts every used port into command mode with the controller programmed.
static EFI_STATUS EnterCommandMode(DISPLAY_DEVICE *Device) {
  DSI_PORT_WALK Walk;
  EFI_STATUS Status = EFI_SUCCESS;
  for (StartDsiPortWalk(&Walk, Device); NextDsiPort(&Walk, Status);) {
    DsiWrite(DSI_DEVICE_READY, 0);
    Status = ProgramDsiController(Device);
    if (!EFI_ERROR(Status)) {
      ReadyInCommandMode();
    }
  }
  return Status;
}

static EFI_STATUS EnterVideoMode(DISPLAY_DEVICE *Device, const DISPLAY_TIMING *Timing, UINT32 Ratio) {
  const UINT8 *Config = GetDsiConfig(Device);
  UINT32 Function = FIELD_PUT(DSI_FUNCTION, LANE_COUNT, GetDsiLaneCount(Config)) |
                    FIELD_PUT(DSI_FUNCTION, FORMAT, GetDsiPixelFormat(Config));
  UINT32 HostFlags = FIELD_PUT(DSI_HOST_FLAGS, FLAGS,
                               (ReadLe16(Config + DSI_CFG_DPHY_FLAGS) >> DSI_DPHY_HOST_FLAGS_SHIFT) &
                                   DSI_DPHY_HOST_FLAGS_MASK);
  DSI_PORT_WALK Walk;
  EFI_STATUS Status = EFI_SUCCESS;
  for (StartDsiPortWalk(&Walk, Device); NextDsiPort(&Walk, Status);) {
    DsiWrite(DSI_DEVICE_READY, 0);
    DsiWrite(DSI_FUNCTION, Function);
    DsiWrite(DSI_HOST_FLAGS, HostFlags);
    Status = ProgramDsiVideoTiming(Device, Timing, Ratio);
    if (!EFI_ERROR(Status)) {
      DsiWrite(DSI_DEVICE_READY, DSI_DEVICE_READY_READY);
      ClearDsiInterrupts(DSI_INTERRUPT_ALL);
    }
  }
  return Status;
}

// The backlight after the picture's video (the kind's BacklightOn): the
// frame that shows the plane comes inside the panel's delay before the
// backlight, not before it, and the delay counts from the video with what
// was stalled since (another display's enable) taken off it.
static EFI_STATUS DsiBacklightAfterVideo(DISPLAY_DEVICE *Device) {
  if (!HasDsiData(Device)) {
    return EFI_INVALID_PARAMETER;
  }
  PANEL_INFO *Panel = GetDsiPanel(Device);
  DelayAfterVideo(DelayDifferenceUs(Panel->PanelDelays[1], Panel->BacklightDelays[0]));
  (VOID) WaitPlaneShown();
  return DsiBacklightOn(Device);
}

EFI_STATUS DsiEnable(DISPLAY_DEVICE *Device, const MODE_REQUEST *Request) {
  if (!HasDsiData(Device) || Request == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PANEL_INFO *Panel = GetDsiPanel(Device);
  const UINT8 *Config = Panel->DsiConfig;
  const DISPLAY_TIMING *Timing = &Device->Timing;
  // Each sync pulse lies within its blank: the porches around it are what
  // the host sends.
  if ((UINT64)Timing->HSyncOffset + Timing->HSyncWidth > Timing->HBlank ||
      (UINT64)Timing->VSyncOffset + Timing->VSyncWidth > Timing->VBlank) {
    return EFI_INVALID_PARAMETER;
  }

  PowerUpDsiBlock();
  EFI_STATUS Status = DsiPanelPowerOn(Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = RunSequenceIfPresent(SEQUENCE_BEFORE_LINK_START, Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DisplayRegOr(DSI_CLOCK_GATE_REG, DSI_CLOCK_GATE_ENABLE);
  // The top bit of clock channel 0's PLL select, as bring-up sets it.
  DisplayRegOr(PORT_PLL_CONTROL_0_REG, FIELD_PUT(PORT_PLL_CONTROL, SELECT, PORT_PLL_CONTROL_SELECT_BRINGUP));
  Status = SelectDsiPort(Device->PortId);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINT32 Mode = GetDsiDualMode(Config);
  UINT32 L = GetDsiLaneCount(Config);
  Panel->DsiClock = Timing->PixelClock;
  if (Mode != 0) {
    Panel->DsiClock /= 2u;
    if (mRevisionId >= DSI_LATE_REVISION && Mode == 1) {
      UINT32 Overlap = (ReadLe16(Config + DSI_CFG_LINK_FLAGS) >> DSI_LINK_OVERLAP_SHIFT) & DSI_LINK_OVERLAP_MASK;
      Panel->DsiClock += DivRoundUp((Timing->VActive + Timing->VBlank) * Overlap * DSI_OVERLAP_REFRESH, 1000u);
    }
  }

  UINT32 Ratio = DSI_RATIO_NONE;
  UINT32 ModeFlags = ReadLe32(Config + DSI_CFG_MODE_FLAGS);
  if (((ModeFlags >> DSI_MODE_TRANSFER_SHIFT) & DSI_MODE_TRANSFER_MASK) == DSI_MODE_BURST) {
    UINT32 Target = ReadLe32(Config + DSI_CFG_TARGET_BIT_RATE);
    if (Target == 0) {
      return EFI_INVALID_PARAMETER;
    }
    UINT32 P;
    Status = GetDsiPixelBits(Config, &P);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT32 R = Panel->DsiClock * P / L;
    if (R == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // A burst target below the rate the pixels need cannot carry them.
    if (Target < R) {
      return EFI_INVALID_PARAMETER;
    }
    // In 64 bits: a table's target can be any 32-bit value, and a product
    // that wrapped would pass the clock limits below with a clock nobody
    // asked for. A clock past twice one port's limit fits neither a single
    // nor a dual link; refusing it here keeps the ratio within 32 bits.
    UINT64 WideRatio = DivU64x64Remainder((UINT64)Target * 100u + R - 1u, R, NULL);
    UINT64 WideClock = DivU64x64Remainder((UINT64)Panel->DsiClock * WideRatio + 99u, 100u, NULL);
    if (WideClock > DSI_SINGLE_PORT_CLOCK_MAX * 2u) {
      return EFI_INVALID_PARAMETER;
    }
    Ratio = (UINT32)WideRatio;
    Panel->DsiClock = (UINT32)WideClock;
  }

  if (Mode != 0) {
    if (2u * Panel->DsiClock > GetMaxCoreClock()) {
      return EFI_INVALID_PARAMETER;
    }
  } else if (Panel->DsiClock > DSI_SINGLE_PORT_CLOCK_MAX) {
    return EFI_INVALID_PARAMETER;
  }

  Status = ProgramDsiPll(Device, Panel->DsiClock);
  if (EFI_ERROR(Status) && mRevisionId >= DSI_LATE_REVISION) {
    return Status;
  }
  Status = DsiExitLowPowerState(Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = EnterCommandMode(Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = RunSequenceAndDrain(SEQUENCE_INIT, Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = EnterVideoMode(Device, Timing, Ratio);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ConfigurePipe(Timing, Request, Device);
  Status = SendDsiTurnOn(Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = RunSequenceAndDrain(SEQUENCE_DISPLAY_ON, Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (mRevisionId >= DSI_LATE_REVISION) {
    (VOID) ConfigureDsiPortDepth(Device);
  }
  (VOID) EnableDsiPort(Device);
  EnablePipe();
  (VOID) EnablePlaneLatched();
  if (!mPipeline.BacklightDeferred) {
    (VOID) DsiBacklightAfterVideo(Device);
  }
  return EFI_SUCCESS;
}

EFI_STATUS DsiDisable(DISPLAY_DEVICE *Device) {
  if (!HasDsiData(Device)) {
    return EFI_INVALID_PARAMETER;
  }
  PANEL_INFO *Panel = GetDsiPanel(Device);
  const UINT8 *Config = Panel->DsiConfig;

  EFI_STATUS Status = DsiBacklightOff(Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DelayMicroseconds(DelayDifferenceUs(Panel->PanelDelays[2], Panel->BacklightDelays[1]));
  DisablePlane();
  DisablePipe();
  DisablePanelFitter();

  Status = WaitDsiFifoStatus(DSI_FIFO_STATUS_TRANSMITTER_IDLE, TRUE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = WaitDsiFifoStatus(DSI_FIFO_STATUS_NO_VIDEO, TRUE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  (VOID) DisableDsiPort(Device);
  DelayMicroseconds(DSI_DISABLE_STEP_US);

  DSI_PORT_WALK Walk;
  for (StartDsiPortWalk(&Walk, Device); NextDsiPort(&Walk, EFI_SUCCESS);) {
    DsiWrite(DSI_DEVICE_READY, 0);
    DsiWrite(DSI_CONFIG_104, FIELD_PUT(DSI_CONFIG_104, HOST_FLAGS, Config[DSI_CFG_HOST_FLAGS]));
    ReadyInCommandMode();
  }

  Status = RunSequenceAndDrain(SEQUENCE_DISPLAY_OFF, Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = DsiEnterLowPowerState(Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  (VOID) DisableDsiPll();
  DelayMicroseconds(DSI_DISABLE_STEP_US);
  DisplayRegAnd(DSI_CLOCK_GATE_REG, ~DSI_CLOCK_GATE_ENABLE);
  Status = RunSequenceIfPresent(SEQUENCE_AFTER_LINK_STOP, Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = DsiPanelPowerOff(Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DelayMicroseconds(Panel->PanelDelays[4] * DSI_PANEL_DELAY_UNIT_US);
  DisplayRegWrite(DISPLAY_SCRATCH_REG, 0);
  SetDevicePipe(Device, PIPE_NONE);
  return EFI_SUCCESS;
}

static UINT32 DsiMaxPixelClock(const DISPLAY_DEVICE *Device) {
  (VOID) Device;
  return DSI_MAX_PIXEL_CLOCK;
}

const OUTPUT_KIND_OPS mDsiOutputOps = {
    DsiProbe, NULL, DsiEnable, DsiDisable, DsiMaxPixelClock, NULL, DSI_PORT_A, DSI_PORT_C, FALSE, FALSE,
    DsiBacklightAfterVideo,
};
