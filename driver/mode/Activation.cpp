// Lighting and darkening the devices of an output set.
//
// An activation clears the frame buffer, turns off every device lit before
// that is not to stay lit, and then lights each device of the set: it gives
// the device a pipe, sets up the primary plane of that pipe, sets the core
// display clock for the device's pixel clock (the second device only raises
// it) and hands the rest to the enable operation of the device's output kind.
// All turn-offs come before any turn-on. A device that stays lit in the same
// slot (the same record, with an EDID or a built-in panel) is only re-sized
// in place.
//
// The backlights come last: every device's enable ends with its picture's
// video on, and then each lit device's backlight goes on in slot order, each
// after its own delay counted from its own video (the stall ledger takes
// off what was stalled since, the other display's enable included). So the
// second display's enable runs inside the first one's backlight delay
// instead of after it, and no backlight comes sooner than its panel's delay
// after its video. A device whose enable failed gets no backlight; the
// other's still comes.
//
// Two devices scan out the one frame buffer (clone): each runs its own
// timing, and the panel fitter, of which there is one for all pipes, scales
// the one whose active size differs from the frame buffer. CheckOutputPair
// says whether a pair can be driven that way at all.
//
// The devices lit by the last activation stay recorded in
// mPipeline.ActiveDevices for the life of the module, so that a later
// activation (a second DisplayInit, which builds new records) turns them off.
// After an activation that lit two devices, a later one keeps a display
// that is still there lit on its pipe instead: the same connector with the
// same EDID and timing, whose pipe and port PLL still run, is re-sized in
// place and never turned off (see IsSameDisplay).
//
// An activation answers EFI_SUCCESS when at least one device of the set was
// lit (or there was nothing to light), and otherwise the status of the first
// enable that failed: a caller that is told success can rely on a picture.
// A device whose enable failed stays recorded as active all the same, so
// that the next activation turns off what it left half lit.
#include "mode/Activation.h"

#include "OutputKinds.h"
#include "Profile.h"
#include "mode/Timing.h"
#include "output/Detection.h"
#include "phy/PortPll.h"
#include "pipeline/CoreClock.h"
#include "pipeline/PipePlane.h"
#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"
#include "platform/Seam.h"
#include "table/PanelData.h"

// Primary planes A, B, C: control register, the others at their offsets
// from it.
static const UINT32 mPlaneControlReg[PIPE_COUNT] = {PLANE_A_CONTROL_REG, PLANE_B_CONTROL_REG,
                                                    PLANE_C_CONTROL_REG};

// Size register of pipe B on controller revisions 0x10 and above:
// (height - 1) << 16 | (width - 1).
#define PIPE_B_EXTRA_SIZE_REG 0x1E1A0Cu
#define PIPE_B_EXTRA_SIZE_MIN_REVISION 0x10u

// Settling time of a re-sized output before its plane comes back.
#define MODE_CHANGE_SETTLE_US 15000u

#define DEVICE_SLOT_COUNT 2u

// Bytes per frame-buffer line and per plane stride for a request.
static UINT64 GetLineLength(const MODE_REQUEST *Request) {
  return GetScanLineBytes(Request->Width, Request->BytesPerPixel);
}

// Zeroes the frame buffer of the request at the start of the aperture. A
// range the platform cannot map (or one larger than the address space) is
// left as it is.
static VOID ClearFrameBuffer(const MODE_REQUEST *Request) {
  UINT64 Length = GetLineLength(Request) * Request->Height;
  if (Length == 0 || Length > (UINT64)(UINTN)-1) {
    return;
  }
  VOID *FrameBuffer = MapPhysicalRange(mApertureBase, (UINTN)Length);
  if (FrameBuffer == NULL) {
    return;
  }
  ZeroBuffer(FrameBuffer, (UINTN)Length);
}

static BOOLEAN IsExternalWithoutEdid(const DISPLAY_DEVICE *Device) {
  return Device->Edid == NULL && Device->HandleClass != HANDLE_CLASS_PANEL;
}

// The kinds whose link runs at the rate of the controller's link-rate
// select.
static BOOLEAN IsDisplayPortLink(const DISPLAY_DEVICE *Device) {
  return (Device->OutputKind == OUTPUT_KIND_EDP || Device->OutputKind == OUTPUT_KIND_DP) ? TRUE : FALSE;
}

static BOOLEAN IsOnPort3(const DISPLAY_DEVICE *Device) {
  return Device->PortId == PORT_ID_DP_3 || Device->PortId == PORT_ID_HDMI_3 ||
         Device->PortId == PORT_ID_DVI_3;
}

// Whether a timing needs the panel fitter for a frame buffer of Width x
// Height: it does when its active size differs.
static BOOLEAN NeedsPanelFitter(const DISPLAY_TIMING *Timing, UINT32 Width, UINT32 Height) {
  return (Width != Timing->HActive || Height != Timing->VActive) ? TRUE : FALSE;
}

// The port PLL control register of a clock channel; 0 for none.
static UINT32 GetPortPllRegister(UINT32 Channel) {
  switch (Channel) {
    case PIPE_A:
      return PORT_PLL_CONTROL_0_REG;
    case PIPE_B:
      return PORT_PLL_CONTROL_1_REG;
    case PIPE_C:
      return PORT_PLL_CONTROL_2_REG;
    default:
      return 0;
  }
}

// Whether a lit device's output still runs as its enable left it: its pipe
// is enabled and, for the kinds clocked by a port PLL, the PLL of its clock
// channel is enabled and locked. Detection of other connectors may have
// reprogrammed that PLL (trial trainings, the eDP probe); such an output is
// lit afresh.
static BOOLEAN IsOutputRunning(const DISPLAY_DEVICE *Device) {
  UINT32 Pipe = GetDevicePipe(Device);
  UINT32 Config = GetPipeConfigRegister(Pipe);
  if (Config == 0 || (DisplayRegRead(Config) & PIPE_CONFIG_ENABLE) == 0) {
    return FALSE;
  }
  const OUTPUT_KIND_OPS *Ops = GetOutputKindOps(Device);
  if (Ops == NULL || !Ops->PortPllClocked) {
    return TRUE;
  }
  UINT32 Pll = DisplayRegRead(GetPortPllRegister(Pipe));
  return ((Pll & PORT_PLL_CONTROL_ENABLE) != 0 && (Pll & PORT_PLL_CONTROL_LOCK) != 0) ? TRUE : FALSE;
}

static BOOLEAN IsSameTiming(const DISPLAY_TIMING *A, const DISPLAY_TIMING *B) {
  return A->PixelClock == B->PixelClock && A->HActive == B->HActive && A->HBlank == B->HBlank &&
         A->HSyncOffset == B->HSyncOffset && A->HSyncWidth == B->HSyncWidth && A->VActive == B->VActive &&
         A->VBlank == B->VBlank && A->VSyncOffset == B->VSyncOffset && A->VSyncWidth == B->VSyncWidth &&
         A->Interlaced == B->Interlaced && A->HSyncPolarity == B->HSyncPolarity &&
         A->VSyncPolarity == B->VSyncPolarity;
}

BOOLEAN IsSameDisplay(const DISPLAY_DEVICE *Lit, const DISPLAY_DEVICE *New) {
  if (Lit == NULL || New == NULL || IsExternalWithoutEdid(Lit) || IsExternalWithoutEdid(New)) {
    return FALSE;
  }
  if (Lit->HandleClass != New->HandleClass || Lit->OutputKind != New->OutputKind || Lit->PortId != New->PortId ||
      Lit->ClassIndex != New->ClassIndex) {
    return FALSE;
  }
  // A connector that trains at detection has just retrained its link.
  const OUTPUT_KIND_OPS *Ops = GetOutputKindOps(New);
  if (Ops != NULL && Ops->TrainsAtDetection != NULL && Ops->TrainsAtDetection(New)) {
    return FALSE;
  }
  if ((Lit->Edid == NULL) != (New->Edid == NULL) || Lit->EdidSize != New->EdidSize) {
    return FALSE;
  }
  for (UINT32 Byte = 0; Lit->Edid != NULL && Byte < Lit->EdidSize; Byte++) {
    if (Lit->Edid[Byte] != New->Edid[Byte]) {
      return FALSE;
    }
  }
  if (!IsSameTiming(&Lit->Timing, &New->Timing)) {
    return FALSE;
  }
  return IsOutputRunning(Lit);
}

// For each slot of the activation, the lit device its new device continues
// (it then stays lit and is only re-sized), or null. Only the same record in
// the same slot continues, except after an activation that lit two devices,
// where a display that is still there continues in whichever slot it is now
// (see IsSameDisplay), unless its pipe is the one the other new device is
// given.
static VOID FindContinuedDevices(const DISPLAY_CONFIG *Config, DISPLAY_DEVICE *Continued[DEVICE_SLOT_COUNT]) {
  BOOLEAN TwoLit = TwoDisplaysLit();
  BOOLEAN Claimed[DEVICE_SLOT_COUNT] = {FALSE, FALSE};
  for (UINT32 Slot = 0; Slot < DEVICE_SLOT_COUNT; Slot++) {
    Continued[Slot] = NULL;
    DISPLAY_DEVICE *New = mPipeline.PendingDevices[Slot];
    if (New == NULL || IsExternalWithoutEdid(New)) {
      continue;
    }
    if (mPipeline.ActiveDevices[Slot] == New) {
      Continued[Slot] = New;
      Claimed[Slot] = TRUE;
      continue;
    }
    if (!TwoLit) {
      continue;
    }
    for (UINT32 Lit = 0; Lit < DEVICE_SLOT_COUNT; Lit++) {
      if (!Claimed[Lit] && IsSameDisplay(mPipeline.ActiveDevices[Lit], New)) {
        Continued[Slot] = mPipeline.ActiveDevices[Lit];
        Claimed[Lit] = TRUE;
        break;
      }
    }
  }
  // A kept pipe must not be the one the other slot's full enable gives its
  // device; that display is then lit afresh on the pipe of its slot.
  for (UINT32 Slot = 0; Slot < DEVICE_SLOT_COUNT; Slot++) {
    UINT32 Other = 1u - Slot;
    DISPLAY_DEVICE *OtherNew = mPipeline.PendingDevices[Other];
    if (Continued[Slot] == NULL || Continued[Slot] == mPipeline.PendingDevices[Slot] || OtherNew == NULL ||
        Continued[Other] != NULL) {
      continue;
    }
    if (ChoosePipe(OtherNew, Config, Other) == GetDevicePipe(Continued[Slot])) {
      Continued[Slot] = NULL;
    }
  }
}

EFI_STATUS ActivateOutputs(DISPLAY_CONFIG *Config, const MODE_REQUEST *Request) {
  for (UINT32 Slot = 0; Slot < DEVICE_SLOT_COUNT; Slot++) {
    mPipeline.PendingDevices[Slot] = (Request != NULL && Config != NULL) ? Config->Devices[Slot] : NULL;
  }
  if (Request != NULL) {
    ClearFrameBuffer(Request);
  }
  DISPLAY_DEVICE *Continued[DEVICE_SLOT_COUNT];
  FindContinuedDevices(Config, Continued);

  // Turn-off pass: what is lit and is not to stay lit. A device without an
  // EDID that is not a built-in panel may have been replaced behind the
  // connector, so it is always turned off.
  for (UINT32 Slot = 0; Slot < DEVICE_SLOT_COUNT; Slot++) {
    DISPLAY_DEVICE *Old = mPipeline.ActiveDevices[Slot];
    if (Old == NULL) {
      continue;
    }
    if (Old != Continued[0] && Old != Continued[1]) {
      PROFILE_MARK_DEVICE(PROFILE_STEP_DISABLE_DEVICE, Old);
      (VOID) DisableDisplayDevice(Old);
      mPipeline.ActiveDevices[Slot] = NULL;
    }
  }

  // Turn-on pass. A display that continues in a new record keeps its pipe.
  // The backlights wait for the backlight pass.
  mPipeline.BacklightDeferred = 1;
  BOOLEAN AnyLit = FALSE;
  EFI_STATUS FirstFailure = EFI_SUCCESS;
  BOOLEAN Lit[DEVICE_SLOT_COUNT] = {FALSE, FALSE};
  for (UINT32 Slot = 0; Slot < DEVICE_SLOT_COUNT; Slot++) {
    DISPLAY_DEVICE *New = mPipeline.PendingDevices[Slot];
    if (New == NULL) {
      continue;
    }
    BOOLEAN FullEnable = Continued[Slot] == NULL ? TRUE : FALSE;
    if (!FullEnable && Continued[Slot] != New) {
      SetDevicePipe(New, GetDevicePipe(Continued[Slot]));
    }
    // The other display's link, lit before this one or kept lit, fixes the
    // rate of the one link-rate select.
    UINT32 Other = 1u - Slot;
    DISPLAY_DEVICE *OtherDevice = mPipeline.PendingDevices[Other];
    mPipeline.LinkRateShared =
        (IsDisplayPortLink(New) && OtherDevice != NULL && IsDisplayPortLink(OtherDevice) &&
         (Lit[Other] || Continued[Other] != NULL))
            ? 1
            : 0;
    PROFILE_MARK_DEVICE(PROFILE_STEP_ENABLE_DEVICE, New);
    EFI_STATUS Status = EnableDisplayDevice(New, Config, Request, FullEnable, Slot);
    mPipeline.LinkRateShared = 0;
    if (EFI_ERROR(Status)) {
      if (!EFI_ERROR(FirstFailure)) {
        FirstFailure = Status;
      }
    } else {
      AnyLit = TRUE;
      Lit[Slot] = TRUE;
    }
  }
  mPipeline.BacklightDeferred = 0;

  // Backlight pass: each device lit afresh, on its pipe and port again. What
  // the backlight answers is not looked at, as the enables did not.
  for (UINT32 Slot = 0; Slot < DEVICE_SLOT_COUNT; Slot++) {
    DISPLAY_DEVICE *New = mPipeline.PendingDevices[Slot];
    const OUTPUT_KIND_OPS *Ops = New != NULL ? GetOutputKindOps(New) : NULL;
    if (!Lit[Slot] || Continued[Slot] != NULL || Ops == NULL || Ops->BacklightOn == NULL) {
      continue;
    }
    PROFILE_MARK_DEVICE(PROFILE_STEP_BACKLIGHT_DEVICE, New);
    SelectDevicePort(New);
    SelectDevicePipe(New);
    (VOID) Ops->BacklightOn(New);
  }

  // A slot without a new device ends without an active one.
  for (UINT32 Slot = 0; Slot < DEVICE_SLOT_COUNT; Slot++) {
    mPipeline.ActiveDevices[Slot] = mPipeline.PendingDevices[Slot];
    mPipeline.PendingDevices[Slot] = NULL;
  }
  return AnyLit ? EFI_SUCCESS : FirstFailure;
}

EFI_STATUS CheckOutputPair(const DISPLAY_CONFIG *Config) {
  if (Config == NULL || Config->Devices[0] == NULL || Config->Devices[1] == NULL) {
    return EFI_SUCCESS;
  }
  const DISPLAY_DEVICE *First = Config->Devices[0];
  const DISPLAY_DEVICE *Second = Config->Devices[1];
  // One display, or one port, cannot be driven twice.
  if (First == Second || First->PortId == Second->PortId ||
      (GetPortIndex(First->PortId) != 0 && GetPortIndex(First->PortId) == GetPortIndex(Second->PortId))) {
    return EFI_UNSUPPORTED;
  }
  // Pipe, transcoder, plane and clock channel go together: one each.
  if (ChoosePipe(First, Config, 0) == ChoosePipe(Second, Config, 1)) {
    return EFI_UNSUPPORTED;
  }
  if (Config->ModeList == NULL || Config->ModeCount == 0) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Width = Config->ModeList[0].Width;
  UINT32 Height = Config->ModeList[0].Height;
  UINT32 Fitted = 0;
  UINT32 FastestClock = 0;
  for (UINT32 Slot = 0; Slot < DEVICE_SLOT_COUNT; Slot++) {
    const DISPLAY_DEVICE *Device = Config->Devices[Slot];
    // A device without EDID and without a standard timing of the
    // frame-buffer size has no timing to run.
    DISPLAY_TIMING Timing;
    if (EFI_ERROR(GetDeviceTiming(Device, Width, Height, &Timing))) {
      return EFI_UNSUPPORTED;
    }
    if (Timing.PixelClock == 0 || Timing.HActive == 0 || Timing.VActive == 0) {
      return EFI_UNSUPPORTED;
    }
    if (NeedsPanelFitter(&Timing, Width, Height)) {
      Fitted++;
    }
    if (Timing.PixelClock > FastestClock) {
      FastestClock = Timing.PixelClock;
    }
  }
  // One panel fitter for all pipes.
  if (Fitted > 1) {
    return EFI_UNSUPPORTED;
  }
  // The core display clock serves both pipes: the faster one with its
  // margin.
  if (!IsPixelClockServed(GetMaxCoreClock(), FastestClock)) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EnableDisplayDevice(DISPLAY_DEVICE *Device, const DISPLAY_CONFIG *Config,
                               const MODE_REQUEST *Request, BOOLEAN FullEnable, UINT32 Slot) {
  if (Device == NULL || Request == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SelectDevicePort(Device);

  if (FullEnable) {
    AssignPipe(Device, Config, Slot);
  }
  UINT32 Pipe = GetDevicePipe(Device);
  DISPLAY_TIMING Timing = Device->Timing;

  // Record the device as lit on its pipe.
  UINT32 Scratch = DisplayRegRead(DISPLAY_SCRATCH_REG);
  DisplayRegWrite(DISPLAY_SCRATCH_REG, Scratch | GetScratchBits(Device, Pipe));

  SelectDevicePipe(Device);

  SetUpPlane(Device, Request);

  // The first device sets the core clock for itself (when it is lit
  // afresh); the second only raises it, when the clock as it runs does not
  // serve its pixel clock with the margin every lit pipe needs. So the clock
  // ends serving the faster of the two, also when one of them stays lit.
  if ((Slot == 0 && FullEnable) || (Slot == 1 && !IsPixelClockServed(GetCoreClock(), Timing.PixelClock))) {
    (VOID) SetCoreClockForPixelClock(Timing.PixelClock);
  }

  if (!FullEnable) {
    ChangeModeInPlace(Request, &Timing);
    return EFI_SUCCESS;
  }

  // The status of the kind's enable; a kind without one has nothing that
  // could fail.
  const OUTPUT_KIND_OPS *Ops = GetOutputKindOps(Device);
  return Ops == NULL ? EFI_SUCCESS : Ops->Enable(Device, Request);
}

EFI_STATUS DisableDisplayDevice(DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SelectDevicePipe(Device);

  const OUTPUT_KIND_OPS *Ops = GetOutputKindOps(Device);
  return Ops == NULL ? EFI_SUCCESS : Ops->Disable(Device);
}

UINT32 ChoosePipe(const DISPLAY_DEVICE *Device, const DISPLAY_CONFIG *Config, UINT32 Slot) {
  if (Device == NULL) {
    return PIPE_NONE;
  }
  const DISPLAY_DEVICE *First = Config != NULL ? Config->Devices[0] : NULL;
  const DISPLAY_DEVICE *Second = Config != NULL ? Config->Devices[1] : NULL;
  BOOLEAN SecondOnDsiC = (Second != NULL && Second->PortId == DSI_PORT_C) ? TRUE : FALSE;

  // A DSI panel on port A needs pipe A, one on port C pipe B.
  UINT32 Pipe = GetDevicePipe(Device);
  if (Slot == 0) {
    Pipe = (SecondOnDsiC || Device->PortId == DSI_PORT_A) ? PIPE_A : PIPE_B;
  } else if (Slot == 1) {
    Pipe = (SecondOnDsiC || (First != NULL && First->PortId == DSI_PORT_A)) ? PIPE_B : PIPE_A;
  }
  // Port 3 is wired to pipe C only.
  if (IsOnPort3(Device)) {
    Pipe = PIPE_C;
  }
  return Pipe;
}

VOID AssignPipe(DISPLAY_DEVICE *Device, const DISPLAY_CONFIG *Config, UINT32 Slot) {
  if (Device == NULL) {
    return;
  }
  SetDevicePipe(Device, ChoosePipe(Device, Config, Slot));
}

VOID SetUpPlane(const DISPLAY_DEVICE *Device, const MODE_REQUEST *Request) {
  if (Device == NULL || Request == NULL) {
    return;
  }
  UINT32 Plane = mPipeline.PlaneIndex;
  if (Plane < PIPE_COUNT) {
    UINT32 ControlReg = mPlaneControlReg[Plane];
    DisplayRegWrite(ControlReg + PLANE_STRIDE, (UINT32)GetLineLength(Request));
    DisplayRegWrite(ControlReg + PLANE_LINEAR_OFFSET, 0);
    LatchPlane();
    UINT32 Control = DisplayRegRead(ControlReg + PLANE_CONTROL);
    DisplayRegWrite(ControlReg + PLANE_CONTROL,
                    (Control & ~PLANE_CONTROL_FORMAT_MASK) |
                        FIELD_PUT(PLANE_CONTROL, FORMAT, PLANE_CONTROL_FORMAT_BGRX8888));
  }

  if (mRevisionId >= PIPE_B_EXTRA_SIZE_MIN_REVISION && GetDevicePipe(Device) == PIPE_B) {
    DisplayRegWrite(PIPE_B_EXTRA_SIZE_REG, ((Request->Height - 1) << 16) | (Request->Width - 1));
  }

  if (mRotatePanel180 && Device->HandleClass == HANDLE_CLASS_PANEL) {
    RotatePlane180(Request);
  }
}

VOID ChangeModeInPlace(const MODE_REQUEST *Request, const DISPLAY_TIMING *Timing) {
  if (Request == NULL || Timing == NULL) {
    return;
  }
  DisablePlane();
  SetPipeSourceSize(Request->Width, Request->Height);
  if (!NeedsPanelFitter(Timing, Request->Width, Request->Height)) {
    // The other display of a pair may be using the one fitter.
    DisablePanelFitter();
  } else {
    EnablePanelFitter();
  }
  DelayMicroseconds(MODE_CHANGE_SETTLE_US);
  (VOID) EnablePlane();
}
