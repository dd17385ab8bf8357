// The output sets built from the combination list (block 253) and the
// detected devices; mOutputSetList is rebuilt from an empty head by each
// build, and a set is appended only once it is complete.
#include "output/OutputSets.h"

#include "output/Detection.h"
#include "platform/Platform.h"
#include "table/DisplayDevices.h"
#include "table/VideoTable.h"

MODULE_STATE LIST_LINK mOutputSetList = {&mOutputSetList, &mOutputSetList};

// Combination list (block 253): entry i at payload 3i, count at 48. Only 16
// entries fit before the count; a larger count is taken as 16.
#define COMBINATION_ENTRY_SIZE 3u
#define COMBINATION_FIRST_MASK 1u
#define COMBINATION_SECOND_MASK 2u
#define COMBINATION_COUNT_OFFSET 48u
#define COMBINATION_MAX_ENTRIES 16u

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
