// Display-device records from the table's child-device list (block 2), the
// detection pass that keeps the records whose display is there, and the
// output sets built from the combination list (block 253).
//
// Three lists, rebuilt from empty heads by each builder: mDeviceList (records
// from the table), mDetectedList (private copies accepted by detection) and
// mOutputSetList. Records are appended only once they are complete, so an
// allocation failure never leaves a half-made record on a list.
#include "table/DisplayDevices.h"

#include "platform/Platform.h"
#include "support/Edid.h"
#include "table/PanelData.h"
#include "table/VideoTable.h"
#include "pipeline/PipelineSelection.h"
#include "OutputKinds.h"
#include "Profile.h"

MODULE_STATE LIST_LINK mDeviceList = {&mDeviceList, &mDeviceList};
MODULE_STATE LIST_LINK mDetectedList = {&mDetectedList, &mDetectedList};
MODULE_STATE LIST_LINK mOutputSetList = {&mOutputSetList, &mOutputSetList};

// Child-device entry fields read here.
#define CHILD_DEVICE_HANDLE_OFFSET 0u
#define CHILD_DEVICE_TYPE_OFFSET 2u
#define CHILD_DEVICE_PORT_OFFSET 16u
#define CHILD_DEVICE_PAYLOAD_SIZE (CHILD_DEVICE_FIRST_ENTRY + CHILD_DEVICE_ENTRY_COUNT * CHILD_DEVICE_ENTRY_SIZE)

// Combination list (block 253): entry i at payload 3i, count at 48. Only 16
// entries fit before the count; a larger count is taken as 16.
#define COMBINATION_ENTRY_SIZE 3u
#define COMBINATION_FIRST_MASK 1u
#define COMBINATION_SECOND_MASK 2u
#define COMBINATION_COUNT_OFFSET 48u
#define COMBINATION_MAX_ENTRIES 16u

#define DSI_PORT_ID_FIRST 21u
#define DSI_PORT_ID_LAST 23u

// Records one child-device type code creates, in creation order.
typedef struct {
  UINT16 TypeCode;
  UINT8 RecordCount;
  UINT32 HandleClass;
  UINT32 OutputKind[3];
} DEVICE_TYPE_RECORDS;

static constexpr DEVICE_TYPE_RECORDS mDeviceTypeRecords[] = {
    {DEVICE_TYPE_EDP, 1, HANDLE_CLASS_PANEL, {OUTPUT_KIND_EDP, 0, 0}},
    {DEVICE_TYPE_DSI, 1, HANDLE_CLASS_PANEL, {OUTPUT_KIND_DSI, 0, 0}},
    {DEVICE_TYPE_DP, 1, HANDLE_CLASS_EXTERNAL, {OUTPUT_KIND_DP, 0, 0}},
    {DEVICE_TYPE_DVI, 1, HANDLE_CLASS_EXTERNAL, {OUTPUT_KIND_DVI, 0, 0}},
    {DEVICE_TYPE_HDMI, 2, HANDLE_CLASS_EXTERNAL, {OUTPUT_KIND_HDMI, OUTPUT_KIND_DVI, 0}},
    {DEVICE_TYPE_DP_DVI, 2, HANDLE_CLASS_EXTERNAL, {OUTPUT_KIND_DP, OUTPUT_KIND_DVI, 0}},
    {DEVICE_TYPE_DP_HDMI_DVI, 3, HANDLE_CLASS_EXTERNAL, {OUTPUT_KIND_DP, OUTPUT_KIND_HDMI, OUTPUT_KIND_DVI}},
};

UINT32 MapPortId(UINT8 PortByte, UINT32 OutputKind) {
  UINT32 Port;
  switch (PortByte) {
    case 1:
    case 7:
      Port = 0;
      break;
    case 2:
    case 8:
      Port = 1;
      break;
    case 3:
    case 9:
      Port = 2;
      break;
    default:
      return PORT_ID_NONE;
  }
  switch (OutputKind) {
    case OUTPUT_KIND_EDP:
    case OUTPUT_KIND_DP:
      return PORT_ID_DP_1 + Port;
    case OUTPUT_KIND_HDMI:
    case 3:  // HDMI signalling as well
      return PORT_ID_HDMI_1 + Port;
    default:
      return PORT_ID_DVI_1 + Port;
  }
}

UINT8 GetPortIndex(UINT32 PortId) {
  switch (PortId) {
    case PORT_ID_DP_1:
    case PORT_ID_HDMI_1:
    case PORT_ID_DVI_1:
      return 1;
    case PORT_ID_DP_2:
    case PORT_ID_HDMI_2:
    case PORT_ID_DVI_2:
      return 2;
    case PORT_ID_DP_3:
    case PORT_ID_HDMI_3:
    case PORT_ID_DVI_3:
      return 3;
    default:
      return 0;
  }
}

static UINT32 GetClassIndex(UINT32 HandleClass, UINT16 Handle) {
  if (HandleClass == HANDLE_CLASS_PANEL) {
    return 0;
  }
  switch (Handle) {
    case DEVICE_HANDLE_EXTERNAL_1:
      return 1;
    case DEVICE_HANDLE_EXTERNAL_2:
      return 2;
    default:  // DEVICE_HANDLE_EXTERNAL_0 and unknown handles
      return 0;
  }
}

UINT8 GetDeviceMaskBit(const DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return 0;
  }
  if (Device->HandleClass == HANDLE_CLASS_PANEL) {
    return (UINT8)DEVICE_HANDLE_PANEL;
  }
  if (Device->HandleClass == HANDLE_CLASS_EXTERNAL) {
    switch (Device->ClassIndex) {
      case 0:
        return (UINT8)DEVICE_HANDLE_EXTERNAL_0;
      case 1:
        return (UINT8)DEVICE_HANDLE_EXTERNAL_1;
      case 2:
        return (UINT8)DEVICE_HANDLE_EXTERNAL_2;
      default:
        return 0;
    }
  }
  return 0;
}

// The records of one child-device entry; FALSE when an allocation failed.
static BOOLEAN CreateEntryRecords(const UINT8 *Entry) {
  UINT16 Handle = ReadLe16(Entry + CHILD_DEVICE_HANDLE_OFFSET);
  UINT16 TypeCode = ReadLe16(Entry + CHILD_DEVICE_TYPE_OFFSET);
  UINT8 PortByte = Entry[CHILD_DEVICE_PORT_OFFSET];

  for (UINTN Row = 0; Row < ARRAY_COUNT(mDeviceTypeRecords); Row++) {
    const DEVICE_TYPE_RECORDS *Records = &mDeviceTypeRecords[Row];
    if (Records->TypeCode != TypeCode) {
      continue;
    }
    for (UINT8 Record = 0; Record < Records->RecordCount; Record++) {
      DISPLAY_DEVICE *Device = (DISPLAY_DEVICE *)AllocateZeroBuffer(sizeof(DISPLAY_DEVICE));
      if (Device == NULL) {
        return FALSE;
      }
      UINT32 Kind = Records->OutputKind[Record];
      Device->Signature = DISPLAY_DEVICE_SIGNATURE;
      Device->HandleClass = Records->HandleClass;
      Device->OutputKind = Kind;
      Device->PortId = (Kind == OUTPUT_KIND_DSI) ? PortByte : MapPortId(PortByte, Kind);
      Device->ClassIndex = GetClassIndex(Records->HandleClass, Handle);
      InsertTailList(&mDeviceList, &Device->Link);
    }
    break;
  }
  return TRUE;
}

VOID BuildDisplayDevices(VOID) {
  InitializeListHead(&mDeviceList);

  VIDEO_TABLE_INDEX *Index;
  if (EFI_ERROR(GetVideoTableIndex(&Index))) {
    return;
  }
  // A child-device list too short for its four entries counts as absent.
  const UINT8 *Payload = GetBlockPayload(Index, VIDEO_BLOCK_CHILD_DEVICES, CHILD_DEVICE_PAYLOAD_SIZE);
  if (Payload == NULL) {
    return;
  }
  for (UINT32 Entry = 0; Entry < CHILD_DEVICE_ENTRY_COUNT; Entry++) {
    if (!CreateEntryRecords(Payload + CHILD_DEVICE_FIRST_ENTRY + Entry * CHILD_DEVICE_ENTRY_SIZE)) {
      // Records already appended stay; they have no panel or port data, and
      // detection refuses such records.
      return;
    }
  }
  ParsePanelData(Index);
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

EFI_STATUS DetectDisplayDevice(DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Every detect operation reads the device's panel or port data; a record
  // without it cannot be driven.
  if (!HasOutputData(Device)) {
    return EFI_NOT_FOUND;
  }
  UINT32 PortId = Device->PortId;
  if (Device->HandleClass == HANDLE_CLASS_EXTERNAL) {
    if (PortId >= PORT_ID_DP_1 && PortId <= PORT_ID_DP_3) {
      return DpDetect(Device);
    }
    if (PortId >= PORT_ID_HDMI_1 && PortId <= PORT_ID_DVI_3) {
      return HdmiDetect(Device);
    }
    return EFI_NOT_FOUND;
  }
  if (Device->HandleClass == HANDLE_CLASS_PANEL) {
    if (PortId == PORT_ID_DP_1 || PortId == PORT_ID_DP_2) {
      Device->Connected = 1;
      return EdpDetect(Device);
    }
    if (PortId >= DSI_PORT_ID_FIRST && PortId <= DSI_PORT_ID_LAST) {
      Device->Connected = 1;
      return DsiDetect(Device);
    }
  }
  return EFI_NOT_FOUND;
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

// Appends an output set holding Device; FALSE when an allocation failed
// (nothing is appended then).
static BOOLEAN AppendOutputSet(DISPLAY_DEVICE *Device, DISPLAY_DEVICE *Second) {
  OUTPUT_SET *Set = (OUTPUT_SET *)AllocateZeroBuffer(sizeof(OUTPUT_SET));
  if (Set == NULL) {
    return FALSE;
  }
  DISPLAY_CONFIG *Config = (DISPLAY_CONFIG *)AllocateZeroBuffer(sizeof(DISPLAY_CONFIG));
  if (Config == NULL) {
    return FALSE;
  }
  Set->Signature = OUTPUT_SET_SIGNATURE;
  Config->Devices[0] = Device;
  Config->Devices[1] = Second;
  Set->Config = Config;
  InsertTailList(&mOutputSetList, &Set->Link);
  return TRUE;
}

static BOOLEAN HasSingleBit(UINT8 Value) {
  return Value != 0 && (Value & (UINT8)(Value - 1)) == 0;
}

VOID BuildOutputSets(VOID) {
  InitializeListHead(&mOutputSetList);

  VIDEO_TABLE_INDEX *Index;
  if (EFI_ERROR(GetVideoTableIndex(&Index))) {
    return;
  }
  UINT32 Count = 0;
  const UINT8 *Payload = GetBlockPayload(Index, VIDEO_BLOCK_COMBINATIONS, COMBINATION_COUNT_OFFSET + 2);
  if (Payload != NULL) {
    Count = ReadLe16(Payload + COMBINATION_COUNT_OFFSET);
    if (Count > COMBINATION_MAX_ENTRIES) {
      Count = COMBINATION_MAX_ENTRIES;
    }
  }
  UINT8 Mask = GetDetectedDeviceMask();
  if (Mask == 0) {
    return;
  }

  for (UINT32 Entry = 0; Entry < Count; Entry++) {
    UINT8 First = Payload[Entry * COMBINATION_ENTRY_SIZE + COMBINATION_FIRST_MASK];
    UINT8 Second = Payload[Entry * COMBINATION_ENTRY_SIZE + COMBINATION_SECOND_MASK];
    if (First == 0 && Second == 0) {
      continue;
    }
    if ((First & Mask) == 0) {
      continue;
    }
    if (Second != 0 && (Second & Mask) == 0) {
      continue;
    }
    // An entry must name its first device by exactly one mask bit; with
    // several bits it names no device and is skipped.
    if (!HasSingleBit(First)) {
      continue;
    }
    DISPLAY_DEVICE *Device;
    if (EFI_ERROR(FindDetectedDevice(First, &Device))) {
      continue;
    }
    // The second device of an entry: one detected device, not the first
    // again. A byte with several bits names none; the set then holds the
    // first device alone, as an entry of one device does.
    DISPLAY_DEVICE *SecondDevice = NULL;
    if (Second != 0 && !EFI_ERROR(FindDetectedDevice(Second, &SecondDevice)) && SecondDevice == Device) {
      SecondDevice = NULL;
    }
    if (!AppendOutputSet(Device, SecondDevice)) {
      return;
    }
  }

  if (!IsListEmpty(&mOutputSetList)) {
    return;
  }
  for (LIST_LINK *Link = mDetectedList.ForwardLink; Link != &mDetectedList; Link = Link->ForwardLink) {
    if (!AppendOutputSet(CONTAINING_RECORD(Link, DISPLAY_DEVICE, Link), NULL)) {
      return;
    }
  }
}
