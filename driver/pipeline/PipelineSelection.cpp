// The one selection record that every per-pipe and per-port operation takes
// its pipe, plane, clock channel and PHY port from.
#include "pipeline/PipelineSelection.h"

// Keeps the pipe and port choice as module state: a device's pipe is read from its PanelInfo
// record and copied into mPipeline, while its port index is derived from PortId. Selection comes
// before per-pipe operations such as EnablePipe, which take no device and act on the indices left
// here.
MODULE_STATE PIPELINE_SELECTION mPipeline = {};

UINT32 GetDevicePipe(const DISPLAY_DEVICE *Device) {
  if (Device == NULL || Device->PanelInfo == NULL) {
    return PIPE_NONE;
  }
  // Pipe is the first field of both PANEL_INFO and PORT_INFO.
  return *(const UINT32 *)Device->PanelInfo;
}

VOID SetDevicePipe(DISPLAY_DEVICE *Device, UINT32 Pipe) {
  if (Device == NULL || Device->PanelInfo == NULL) {
    return;
  }
  *(UINT32 *)Device->PanelInfo = Pipe;
}

VOID SelectPipe(UINT32 Pipe) {
  mPipeline.PlaneIndex = Pipe;
  mPipeline.PipeIndex = Pipe;
  SelectClockChannel(Pipe);
}

VOID SelectClockChannel(UINT32 Channel) {
  mPipeline.ClockChannel = Channel;
}

VOID SelectDevicePipe(const DISPLAY_DEVICE *Device) {
  SelectPipe(GetDevicePipe(Device));
}

VOID SelectDevicePort(const DISPLAY_DEVICE *Device) {
  UINT8 Port = Device == NULL ? (UINT8)PHY_PORT_NONE : GetPortIndex(Device->PortId);
  mPipeline.PhyAccessPort = Port;
  mPipeline.PhyLanePort = Port;
}

UINT32 GetScratchBits(const DISPLAY_DEVICE *Device, UINT32 Pipe) {
  if (Device == NULL) {
    return 0;
  }
  UINT32 Bit = 0;
  if (Device->HandleClass == HANDLE_CLASS_PANEL) {
    Bit = DEVICE_HANDLE_PANEL;
  } else if (Device->HandleClass == HANDLE_CLASS_EXTERNAL) {
    switch (Device->ClassIndex) {
      case 0:
        Bit = DEVICE_HANDLE_EXTERNAL_0;
        break;
      case 1:
        Bit = DEVICE_HANDLE_EXTERNAL_1;
        break;
      case 2:
        Bit = DEVICE_HANDLE_EXTERNAL_2;
        break;
      default:
        Bit = 0;
        break;
    }
  }
  if (Pipe == PIPE_B || Pipe == PIPE_C) {
    return FIELD_PUT(DISPLAY_SCRATCH, PIPE_BC_DEVICES, Bit);
  }
  // Any pipe other than B or C, PIPE_NONE included, lands in the pipe A field.
  return FIELD_PUT(DISPLAY_SCRATCH, PIPE_A_DEVICES, Bit);
}

BOOLEAN TwoDisplaysLit(VOID) {
  return (mPipeline.ActiveDevices[0] != NULL && mPipeline.ActiveDevices[1] != NULL) ? TRUE : FALSE;
}

DISPLAY_DEVICE *FindLitPanel(const DISPLAY_DEVICE *Device) {
  if (Device == NULL || Device->HandleClass != HANDLE_CLASS_PANEL || !TwoDisplaysLit()) {
    return NULL;
  }
  // TwoDisplaysLit has established that both slots are non-null, so Lit is used without a check.
  for (UINT32 Slot = 0; Slot < 2; Slot++) {
    DISPLAY_DEVICE *Lit = mPipeline.ActiveDevices[Slot];
    // The match is by output kind and port, not by pointer, so the result can be a different
    // record from Device.
    if (Lit->HandleClass == HANDLE_CLASS_PANEL && Lit->OutputKind == Device->OutputKind &&
        Lit->PortId == Device->PortId && GetDevicePipe(Lit) != PIPE_NONE) {
      return Lit;
    }
  }
  return NULL;
}
