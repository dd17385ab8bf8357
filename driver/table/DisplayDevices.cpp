// Display-device records from the table's child-device list (block 2), with
// the panel and port data each reads (PanelData).
//
// mDeviceList is rebuilt from an empty head by each build. Records are
// appended only once they are complete, so an allocation failure never
// leaves a half-made record on the list.
#include "table/DisplayDevices.h"

#include "platform/Platform.h"
#include "table/PanelData.h"
#include "table/VideoTable.h"

MODULE_STATE LIST_LINK mDeviceList = {&mDeviceList, &mDeviceList};

// Child-device entry fields read here.
#define CHILD_DEVICE_HANDLE_OFFSET 0u
#define CHILD_DEVICE_TYPE_OFFSET 2u
#define CHILD_DEVICE_PORT_OFFSET 16u
#define CHILD_DEVICE_PAYLOAD_SIZE (CHILD_DEVICE_FIRST_ENTRY + CHILD_DEVICE_ENTRY_COUNT * CHILD_DEVICE_ENTRY_SIZE)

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
