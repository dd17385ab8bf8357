// The detection pass: a private copy of each device record from the table,
// detected through its output kind's operations inside the one bracket
// every kind shares (the PHY group of its port held, the kind's probe, the
// EDID and pixel depth, the kind's confirm step, the group released); the
// copies whose display is there go on mDetectedList, rebuilt from an empty
// head by each pass.
#include "output/Detection.h"

#include "OutputKinds.h"
#include "Ports.h"
#include "Profile.h"
#include "phy/PhyGroupPower.h"
#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"
#include "support/Edid.h"
#include "table/DisplayDevices.h"

MODULE_STATE LIST_LINK mDetectedList = {&mDetectedList, &mDetectedList};

const OUTPUT_KIND_OPS *GetOutputKindOps(const DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return NULL;
  }
  switch (Device->OutputKind) {
    case OUTPUT_KIND_EDP:
      return &mEdpOutputOps;
    case OUTPUT_KIND_DP:
      return &mDpOutputOps;
    case OUTPUT_KIND_HDMI:
    case OUTPUT_KIND_DVI:
      return &mHdmiOutputOps;
    case OUTPUT_KIND_DSI:
      return &mDsiOutputOps;
    default:
      return NULL;
  }
}

// Whether a device carries the table data its output kind reads: a
// PANEL_INFO for a built-in panel (for DSI also its configuration record and
// delay buffers), a PORT_INFO for an external connector.
static BOOLEAN HasOutputData(const DISPLAY_DEVICE *Device) {
  if (Device->PanelInfo == NULL) {
    return FALSE;
  }
  if (Device->HandleClass == HANDLE_CLASS_PANEL) {
    if (Device->PanelInfoSize < sizeof(PANEL_INFO)) {
      return FALSE;
    }
    if (Device->OutputKind == OUTPUT_KIND_DSI) {
      const PANEL_INFO *Panel = (const PANEL_INFO *)Device->PanelInfo;
      return Panel->DsiConfig != NULL && Panel->PanelDelays != NULL && Panel->BacklightDelays != NULL;
    }
    return TRUE;
  }
  if (Device->HandleClass == HANDLE_CLASS_EXTERNAL) {
    return Device->PanelInfoSize >= sizeof(PORT_INFO);
  }
  return FALSE;
}

// The EDID and pixel depth of a device whose display is there: a built-in
// panel's own EDID (read from it, or made up from its table data); an
// external sink's base block, without which the device keeps no EDID and
// the default depth.
static EFI_STATUS TakeEdid(DISPLAY_DEVICE *Device) {
  if (Device->HandleClass == HANDLE_CLASS_PANEL) {
    return AcquirePanelEdid(Device);
  }
  (VOID) GetDeviceEdid(Device, &Device->Edid, &Device->EdidSize);
  ((PORT_INFO *)Device->PanelInfo)->BitsPerPixel = GetEdidBitsPerPixel(Device);
  return EFI_SUCCESS;
}

EFI_STATUS DetectDisplayDevice(DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Every detect operation reads the device's panel or port data; a record
  // without it cannot be driven.
  if (!HasOutputData(Device)) {
    return EFI_NOT_FOUND;
  }
  const OUTPUT_KIND_OPS *Ops = GetOutputKindOps(Device);
  if (Ops == NULL || Device->PortId < Ops->FirstPortId || Device->PortId > Ops->LastPortId) {
    return EFI_NOT_FOUND;
  }
  // A built-in panel is there until its probe says otherwise.
  if (Device->HandleClass == HANDLE_CLASS_PANEL) {
    Device->Connected = 1;
  }
  // The bracket. A port without a PHY group (DSI) holds none.
  UINT8 Port = GetPortIndex(Device->PortId);
  EFI_STATUS Status = UpdatePhyGroupUse(Port, PHY_GROUP_ACQUIRE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Ops->Probe(Device);
  if (!EFI_ERROR(Status)) {
    Status = TakeEdid(Device);
  }
  if (!EFI_ERROR(Status) && Ops->Confirm != NULL) {
    Status = Ops->Confirm(Device);
  }
  (VOID) UpdatePhyGroupUse(Port, PHY_GROUP_RELEASE);
  return Status;
}

// A private copy of a device record with its own EDID and panel or port data
// (the DSI buffers that PANEL_INFO points to stay shared); null when an
// allocation failed.
static DISPLAY_DEVICE *CopyDisplayDevice(const DISPLAY_DEVICE *Source) {
  DISPLAY_DEVICE *Copy = (DISPLAY_DEVICE *)AllocateCopyBuffer(sizeof(DISPLAY_DEVICE), Source);
  if (Copy == NULL) {
    return NULL;
  }
  InitializeListHead(&Copy->Link);  // not on any list until detection accepts it
  if (Source->Edid != NULL) {
    Copy->Edid = NULL;
    if (Source->EdidSize != 0) {
      Copy->Edid = (UINT8 *)AllocateCopyBuffer(Source->EdidSize, Source->Edid);
      if (Copy->Edid == NULL) {
        return NULL;
      }
    }
  }
  if (Source->PanelInfo != NULL) {
    Copy->PanelInfo = NULL;
    if (Source->PanelInfoSize != 0) {
      Copy->PanelInfo = AllocateCopyBuffer(Source->PanelInfoSize, Source->PanelInfo);
      if (Copy->PanelInfo == NULL) {
        return NULL;
      }
    }
  }
  return Copy;
}

VOID DetectDisplayDevices(VOID) {
  InitializeListHead(&mDetectedList);
  ForgetEdidReads();  // every pass reads its sinks anew
  if (IsListEmpty(&mDeviceList)) {
    return;
  }
  for (LIST_LINK *Link = mDeviceList.ForwardLink; Link != &mDeviceList; Link = Link->ForwardLink) {
    DISPLAY_DEVICE *Source = CONTAINING_RECORD(Link, DISPLAY_DEVICE, Link);
    // A built-in panel that two lit displays include is not probed again
    // (its probe reprograms the PLL and port it runs on): the lit record's
    // detection stands.
    DISPLAY_DEVICE *LitPanel = FindLitPanel(Source);
    DISPLAY_DEVICE *Copy = CopyDisplayDevice(LitPanel != NULL ? LitPanel : Source);
    if (Copy == NULL) {
      return;  // out of pool: the pass stops, the copy is not kept
    }
    PROFILE_MARK_DEVICE(PROFILE_STEP_DETECT_DEVICE, Copy);
    if (LitPanel != NULL || !EFI_ERROR(DetectDisplayDevice(Copy))) {
      InsertTailList(&mDetectedList, &Copy->Link);
    }
  }
}

UINT8 GetDetectedDeviceMask(VOID) {
  UINT8 Mask = 0;
  for (LIST_LINK *Link = mDetectedList.ForwardLink; Link != &mDetectedList; Link = Link->ForwardLink) {
    Mask |= GetDeviceMaskBit(CONTAINING_RECORD(Link, DISPLAY_DEVICE, Link));
  }
  return Mask;
}

EFI_STATUS FindDetectedDevice(UINT8 MaskBit, DISPLAY_DEVICE **Device) {
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Device = NULL;
  if (MaskBit == 0) {
    return EFI_NOT_FOUND;
  }
  for (LIST_LINK *Link = mDetectedList.ForwardLink; Link != &mDetectedList; Link = Link->ForwardLink) {
    DISPLAY_DEVICE *Candidate = CONTAINING_RECORD(Link, DISPLAY_DEVICE, Link);
    // A panel answers for 0x08 only as the first (and only) built-in panel.
    if (Candidate->HandleClass == HANDLE_CLASS_PANEL && Candidate->ClassIndex != 0) {
      continue;
    }
    if (GetDeviceMaskBit(Candidate) == MaskBit) {
      *Device = Candidate;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
