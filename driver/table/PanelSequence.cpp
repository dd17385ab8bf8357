// Panel command sequences (table block 53): the parse.
//
// Block 53 payload: u8 version; from version 3 a u32 size of the panel entry
// area; then panel entries (u8 panel index, u16 length below version 3 or
// u32 from version 3, that many data bytes). The panel's data is a list of
// sequences ended by an id byte 0. Below version 3 a sequence is its id and
// its elements up to a 0 type byte; from version 3 it is its id, a u32 size
// and that many element bytes.
//
// The block is outside input: every byte the parse reads lies inside the
// area, the panel's entry and the sequence it belongs to, each checked
// before it is read, and every loop advances by at least one byte per turn
// within a bounded area.
#include "table/PanelSequence.h"

MODULE_STATE UINT8 mSequenceVersion;
MODULE_STATE UINT8 mSequencesParsed;
MODULE_STATE const UINT8 *mSequence[PANEL_SEQUENCE_SLOTS];
MODULE_STATE const UINT8 *mSequenceEnd[PANEL_SEQUENCE_SLOTS];

#define SEQUENCE_BLOCK_PAYLOAD_OFFSET 3u
#define SEQUENCE_AREA_SIZE_BYTES 4u
#define SEQUENCE_AREA_LONG_OFFSET 5u  // version byte and u32 area size
#define PANEL_ENTRY_HEADER_SHORT 3u  // index, u16 length
#define PANEL_ENTRY_HEADER_LONG 5u   // index, u32 length
#define SEQUENCE_HEADER_LONG 5u      // id, u32 size
#define SEQUENCE_END 0u

// Element types and their sizes below version 3 (from the type byte).
#define ELEMENT_SEND_PACKET 1u
#define ELEMENT_WAIT 2u
#define ELEMENT_SET_GPIO 3u
#define ELEMENT_I2C_WRITE 4u
#define ELEMENT_SEND_PACKET_HEADER 5u   // type, flags, data type, u16 length
#define ELEMENT_SEND_PACKET_LENGTH 3u   // offset of the u16 payload length
#define ELEMENT_WAIT_SIZE 5u
#define ELEMENT_SET_GPIO_SIZE 3u
#define ELEMENT_I2C_WRITE_HEADER 8u     // type .. payload length byte
#define ELEMENT_I2C_WRITE_LENGTH 7u     // offset of the u8 payload length

VOID ResetPanelSequences(VOID) {
  mSequencesParsed = 0;
  for (UINT32 Id = 0; Id < PANEL_SEQUENCE_SLOTS; Id++) {
    mSequence[Id] = NULL;
    mSequenceEnd[Id] = NULL;
  }
}

// Size of the version-2 element at Data[Offset], checked to end by End;
// 0 for an unknown type or an element that runs past End.
static UINT32 GetShortElementSize(const UINT8 *Data, UINT32 Offset, UINT32 End) {
  UINT32 Left = End - Offset;
  UINT32 Size;
  switch (Data[Offset]) {
    case ELEMENT_SEND_PACKET:
      if (Left < ELEMENT_SEND_PACKET_HEADER) {
        return 0;
      }
      Size = ELEMENT_SEND_PACKET_HEADER + ReadLe16(Data + Offset + ELEMENT_SEND_PACKET_LENGTH);
      break;
    case ELEMENT_WAIT:
      Size = ELEMENT_WAIT_SIZE;
      break;
    case ELEMENT_SET_GPIO:
      Size = ELEMENT_SET_GPIO_SIZE;
      break;
    case ELEMENT_I2C_WRITE:
      if (Left < ELEMENT_I2C_WRITE_HEADER) {
        return 0;
      }
      Size = ELEMENT_I2C_WRITE_HEADER + Data[Offset + ELEMENT_I2C_WRITE_LENGTH];
      break;
    default:
      return 0;
  }
  return Size <= Left ? Size : 0;
}

// Records the sequences of the panel's data, [Data, Data + Length).
static EFI_STATUS RecordSequences(const UINT8 *Data, UINT32 Length, BOOLEAN Long) {
  UINT32 LastId = Long ? PANEL_SEQUENCE_LAST_ID_LONG : PANEL_SEQUENCE_LAST_ID_SHORT;
  UINT32 Offset = 0;
  while (Offset < Length) {
    UINT8 Id = Data[Offset];
    if (Id == SEQUENCE_END) {
      return EFI_SUCCESS;
    }
    if (Id > LastId) {
      return EFI_INVALID_PARAMETER;
    }
    mSequence[Id] = Data + Offset;
    mSequenceEnd[Id] = NULL;  // until the sequence's end is known

    if (Long) {
      if (Length - Offset < SEQUENCE_HEADER_LONG) {
        return EFI_INVALID_PARAMETER;
      }
      UINT32 Size = ReadLe32(Data + Offset + 1);
      if (Size > Length - Offset - SEQUENCE_HEADER_LONG) {
        return EFI_INVALID_PARAMETER;
      }
      Offset += SEQUENCE_HEADER_LONG + Size;
      mSequenceEnd[Id] = Data + Offset;
      continue;
    }

    Offset++;  // the id
    for (;;) {
      if (Offset >= Length) {
        return EFI_INVALID_PARAMETER;  // no end-of-sequence byte
      }
      if (Data[Offset] == SEQUENCE_END) {
        Offset++;
        mSequenceEnd[Id] = Data + Offset;
        break;
      }
      UINT32 Size = GetShortElementSize(Data, Offset, Length);
      if (Size == 0) {
        return EFI_INVALID_PARAMETER;
      }
      Offset += Size;
    }
  }
  // The data ended without the 0 id that closes the list.
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS ParsePanelSequences(const UINT8 *Block, UINT32 PayloadSize, const DISPLAY_DEVICE *Device) {
  // Nothing of an earlier parse survives: a sequence id absent from this
  // block must not reach a sequence of another table.
  ResetPanelSequences();
  if (Block == NULL || PayloadSize == 0 || Device == NULL || Device->PanelInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Payload = Block + SEQUENCE_BLOCK_PAYLOAD_OFFSET;
  const PANEL_INFO *Panel = (const PANEL_INFO *)Device->PanelInfo;
  UINT8 Version = Payload[0];
  mSequenceVersion = Version;
  BOOLEAN Long = Version >= PANEL_SEQUENCE_LONG_VERSION;

  // The panel entry area: [AreaStart, AreaEnd) in payload offsets.
  UINT32 AreaStart;
  UINT32 AreaEnd;
  if (Long) {
    if (PayloadSize < SEQUENCE_AREA_LONG_OFFSET) {
      return EFI_INVALID_PARAMETER;
    }
    UINT32 AreaSize = ReadLe32(Payload + 1);
    if (AreaSize == 0 || AreaSize > PayloadSize - SEQUENCE_AREA_LONG_OFFSET) {
      return EFI_INVALID_PARAMETER;  // empty, or runs past the block
    }
    AreaStart = SEQUENCE_AREA_LONG_OFFSET;
    AreaEnd = AreaStart + AreaSize;
  } else {
    AreaStart = 1;
    AreaEnd = PayloadSize;
  }

  UINT32 HeaderSize = Long ? PANEL_ENTRY_HEADER_LONG : PANEL_ENTRY_HEADER_SHORT;
  UINT32 Offset = AreaStart;
  while (Offset < AreaEnd) {
    if (AreaEnd - Offset < HeaderSize) {
      return EFI_INVALID_PARAMETER;  // entry header cut by the end of the area
    }
    UINT8 PanelIndex = Payload[Offset];
    UINT32 Length = Long ? ReadLe32(Payload + Offset + 1) : ReadLe16(Payload + Offset + 1);
    UINT32 DataStart = Offset + HeaderSize;
    if (Length > AreaEnd - DataStart) {
      return EFI_INVALID_PARAMETER;  // entry runs past the area
    }
    if (PanelIndex == Panel->PanelIndex) {
      EFI_STATUS Status = RecordSequences(Payload + DataStart, Length, Long);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      mSequencesParsed = 1;
      return EFI_SUCCESS;
    }
    Offset = DataStart + Length;
  }
  return EFI_INVALID_PARAMETER;  // no entry for the panel
}
