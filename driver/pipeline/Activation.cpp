// Lighting and darkening the devices of an output set.
//
// An activation clears the frame buffer, turns off every device lit before
// that is not to stay lit, and then lights each device of the set: it gives
// the device a pipe, sets up the primary plane of that pipe, sets the core
// display clock for the device's pixel clock (the second device only raises
// it) and hands the rest to the enable operation of the device's output kind. All turn-offs come before
// any turn-on. A device that stays lit in the same slot (the same record,
// with an EDID or a built-in panel) is only re-sized in place.
//
// The devices lit by the last activation stay recorded in
// mPipeline.ActiveDevices for the life of the module, so that a later
// activation (a second DisplayInit, which builds new records) turns them off.
//
// An activation answers EFI_SUCCESS when at least one device of the set was
// lit (or there was nothing to light), and otherwise the status of the first
// enable that failed: a caller that is told success can rely on a picture.
// A device whose enable failed stays recorded as active all the same, so
// that the next activation turns off what it left half lit.
#include "pipeline/Activation.h"

#include "entry/Bringup.h"
#include "OutputKinds.h"
#include "Profile.h"
#include "pipeline/CoreClock.h"
#include "pipeline/PipePlane.h"
#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"
#include "platform/Seam.h"

// Primary planes A, B, C: control register, the others at their offsets
// from it.
static const UINT32 mPlaneControlReg[PIPE_COUNT] = {PLANE_A_CONTROL_REG, PLANE_B_CONTROL_REG,
                                                    PLANE_C_CONTROL_REG};

// Plane control: pixel format field, bits 29..26; 0110 is 32 bits per pixel,
// blue-green-red-reserved 8:8:8:8.
#define PLANE_CONTROL_FORMAT_KEEP_MASK 0xDBFFFFFFu
#define PLANE_CONTROL_FORMAT_BGRX8888 0x18000000u

// Size register of pipe B on controller revisions 0x10 and above:
// (height - 1) << 16 | (width - 1).
#define PIPE_B_EXTRA_SIZE_REG 0x1E1A0Cu
#define PIPE_B_EXTRA_SIZE_MIN_REVISION 0x10u

// Frame-buffer lines and plane strides are whole 64-byte blocks.
#define PLANE_STRIDE_ALIGNMENT 64u

// Settling time of a re-sized output before its plane comes back.
#define MODE_CHANGE_SETTLE_US 15000u

#define DEVICE_SLOT_COUNT 2u

// Bytes per frame-buffer line and per plane stride for a request.
static UINT64 GetLineLength(const MODE_REQUEST *Request) {
  UINT64 Bytes = (UINT64)Request->Width * Request->BytesPerPixel;
  return (Bytes + PLANE_STRIDE_ALIGNMENT - 1) & ~(UINT64)(PLANE_STRIDE_ALIGNMENT - 1);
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

static BOOLEAN IsOnPort3(const DISPLAY_DEVICE *Device) {
  return Device->PortId == PORT_ID_DP_3 || Device->PortId == PORT_ID_HDMI_3 ||
         Device->PortId == PORT_ID_DVI_3;
}

EFI_STATUS ActivateOutputs(DISPLAY_CONFIG *Config, const MODE_REQUEST *Request) {
  for (UINT32 Slot = 0; Slot < DEVICE_SLOT_COUNT; Slot++) {
    mPipeline.PendingDevices[Slot] = (Request != NULL && Config != NULL) ? Config->Devices[Slot] : NULL;
  }
  if (Request != NULL) {
    ClearFrameBuffer(Request);
  }

  // Turn-off pass: what is lit and is not to stay lit. A device without an
  // EDID that is not a built-in panel may have been replaced behind the
  // connector, so it is always turned off.
  for (UINT32 Slot = 0; Slot < DEVICE_SLOT_COUNT; Slot++) {
    DISPLAY_DEVICE *Old = mPipeline.ActiveDevices[Slot];
    if (Old == NULL) {
      continue;
    }
    if (IsExternalWithoutEdid(Old) || Old != mPipeline.PendingDevices[Slot]) {
      PROFILE_MARK_DEVICE(PROFILE_STEP_DISABLE_DEVICE, Old);
      DisableDisplayDevice(Old);
      mPipeline.ActiveDevices[Slot] = NULL;
    }
  }

  // Turn-on pass.
  BOOLEAN AnyLit = FALSE;
  EFI_STATUS FirstFailure = EFI_SUCCESS;
  for (UINT32 Slot = 0; Slot < DEVICE_SLOT_COUNT; Slot++) {
    DISPLAY_DEVICE *New = mPipeline.PendingDevices[Slot];
    if (New == NULL) {
      continue;
    }
    BOOLEAN FullEnable = (IsExternalWithoutEdid(New) || New != mPipeline.ActiveDevices[Slot]) ? TRUE : FALSE;
    PROFILE_MARK_DEVICE(PROFILE_STEP_ENABLE_DEVICE, New);
    EFI_STATUS Status = EnableDisplayDevice(New, Config, Request, FullEnable, Slot);
    if (EFI_ERROR(Status)) {
      if (!EFI_ERROR(FirstFailure)) {
        FirstFailure = Status;
      }
    } else {
      AnyLit = TRUE;
    }
    mPipeline.ActiveDevices[Slot] = New;
    mPipeline.PendingDevices[Slot] = NULL;
  }
  return AnyLit ? EFI_SUCCESS : FirstFailure;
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

  if (!FullEnable) {
    ChangeModeInPlace(Request, &Timing);
    return EFI_SUCCESS;
  }

  // The first device sets the core clock for itself; the second only raises
  // it, when the clock as it runs is below its pixel clock.
  if (Slot == 0 || (Slot == 1 && GetCoreClock() < Timing.PixelClock)) {
    SetCoreClockForPixelClock(Timing.PixelClock);
  }

  // The status of the kind's enable; a kind without one has nothing that
  // could fail.
  switch (Device->OutputKind) {
    case OUTPUT_KIND_EDP:
      return EdpEnable(Device, Request);
    case OUTPUT_KIND_HDMI:
    case OUTPUT_KIND_DVI:
      return HdmiEnable(Device, Request);
    case OUTPUT_KIND_DP:
      return DpEnable(Device, Request);
    case OUTPUT_KIND_DSI:
      return DsiEnable(Device, Request);
    default:
      return EFI_SUCCESS;
  }
}

EFI_STATUS DisableDisplayDevice(DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  SelectDevicePipe(Device);

  switch (Device->OutputKind) {
    case OUTPUT_KIND_EDP:
      return EdpDisable(Device);
    case OUTPUT_KIND_HDMI:
    case OUTPUT_KIND_DVI:
      return HdmiDisable(Device);
    case OUTPUT_KIND_DP:
      return DpDisable(Device);
    case OUTPUT_KIND_DSI:
      return DsiDisable(Device);
    default:
      return EFI_SUCCESS;
  }
}

VOID AssignPipe(DISPLAY_DEVICE *Device, const DISPLAY_CONFIG *Config, UINT32 Slot) {
  if (Device == NULL) {
    return;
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
  SetDevicePipe(Device, Pipe);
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
                    (Control & PLANE_CONTROL_FORMAT_KEEP_MASK) | PLANE_CONTROL_FORMAT_BGRX8888);
  }

  if (mRevisionId >= PIPE_B_EXTRA_SIZE_MIN_REVISION && GetDevicePipe(Device) == PIPE_B) {
    DisplayRegWrite(PIPE_B_EXTRA_SIZE_REG, ((Request->Height - 1) << 16) | (Request->Width - 1));
  }

  if (mPipeline.RotatePanel180 && Device->HandleClass == HANDLE_CLASS_PANEL) {
    RotatePlane180(Request);
  }
}

VOID ChangeModeInPlace(const MODE_REQUEST *Request, const DISPLAY_TIMING *Timing) {
  if (Request == NULL || Timing == NULL) {
    return;
  }
  DisablePlane();
  SetPipeSourceSize(Request->Width, Request->Height);
  if (Request->Width == Timing->HActive && Request->Height == Timing->VActive) {
    DisplayRegWrite(PANEL_FITTER_CONTROL_REG, 0);
  } else {
    EnablePanelFitter();
  }
  DelayMicroseconds(MODE_CHANGE_SETTLE_US);
  EnablePlane();
}
