// Video table reader: accepts the platform's video configuration table by its
// signature sum and indexes the blocks the driver understands.
//
// The table is outside input. Its first 26 bytes (signature and size field)
// are read before anything is known of it; after that the walk reads nothing
// at or beyond the table's stated size (u16 at offset 24), which is the
// caller's promise of how many bytes are readable:
//   - a block header that does not fit before the end ends the walk;
//   - a block whose payload runs past the end is still indexed, with only the
//     payload bytes that lie inside the table (its recorded size is cut to
//     them), and the walk ends there, since the next block would start
//     outside the table;
//   - block 53 with a payload version of 3 or more is stepped over by the u32
//     at payload offset 1 plus 5; when that length runs past the end, the
//     block is indexed as above and the sequence parse refuses it as a
//     format error.
// Every reader then asks GetBlockPayload for the bytes it needs, so a block
// too short for a reader counts as absent for that reader.
#include "table/VideoTable.h"

MODULE_STATE VIDEO_TABLE *mVideoTable;
MODULE_STATE VIDEO_TABLE_INDEX mVideoTableIndex;

// Payload byte 0 of block 53 from which the u32 length replaces the u16 size.
#define SEQUENCE_BLOCK_LONG_VERSION 3u
// Payload bytes of block 53 ahead of its entry area (version, u32 length).
#define SEQUENCE_BLOCK_LONG_HEADER 5u

static VOID ClearIndex(VIDEO_TABLE_INDEX *Index) {
  UINT8 *Bytes = (UINT8 *)Index;
  for (UINTN Offset = 0; Offset < sizeof(*Index); Offset++) {
    Bytes[Offset] = 0;
  }
}

// Index fields of a block id; false for ids the driver does not index.
static BOOLEAN GetIndexFields(VIDEO_TABLE_INDEX *Index, UINT8 BlockId, UINT8 ***Pointer, UINT32 **Size) {
  switch (BlockId) {
    case VIDEO_BLOCK_GENERAL:
      *Pointer = &Index->Block1;
      *Size = &Index->Block1Size;
      return TRUE;
    case VIDEO_BLOCK_COMBINATIONS:
      *Pointer = &Index->Block253;
      *Size = &Index->Block253Size;
      return TRUE;
    case VIDEO_BLOCK_CHILD_DEVICES:
      *Pointer = &Index->Block2;
      *Size = &Index->Block2Size;
      return TRUE;
    case VIDEO_BLOCK_12:
      *Pointer = &Index->Block12;
      *Size = &Index->Block12Size;
      return TRUE;
    case VIDEO_BLOCK_EDP:
      *Pointer = &Index->Block27;
      *Size = &Index->Block27Size;
      return TRUE;
    case VIDEO_BLOCK_PANEL_TYPE:
      *Pointer = &Index->Block40;
      *Size = &Index->Block40Size;
      return TRUE;
    case VIDEO_BLOCK_PANEL_TIMING:
      *Pointer = &Index->Block42;
      *Size = &Index->Block42Size;
      return TRUE;
    case VIDEO_BLOCK_BACKLIGHT:
      *Pointer = &Index->Block43;
      *Size = &Index->Block43Size;
      return TRUE;
    case VIDEO_BLOCK_BOOT_RESOLUTION:
      *Pointer = &Index->Block51;
      *Size = &Index->Block51Size;
      return TRUE;
    case VIDEO_BLOCK_DSI_CONFIG:
      *Pointer = &Index->Block52;
      *Size = &Index->Block52Size;
      return TRUE;
    case VIDEO_BLOCK_DSI_SEQUENCES:
      *Pointer = &Index->Block53;
      *Size = &Index->Block53Size;
      return TRUE;
    default:
      return FALSE;
  }
}

// Walks mVideoTable and fills mVideoTableIndex. Offsets are kept as 32-bit
// numbers from the table start and compared before any pointer is formed,
// so no step can wrap or leave the table.
static VOID IndexVideoTable(VOID) {
  VIDEO_TABLE_INDEX *Index = &mVideoTableIndex;
  UINT8 *Table = (UINT8 *)mVideoTable;

  ClearIndex(Index);
  Index->Table = mVideoTable;
  Index->BlockArea = Table + VIDEO_TABLE_BLOCK_AREA_OFFSET;

  UINT32 End = ReadLe16(Table + VIDEO_TABLE_SIZE_OFFSET);
  if (End >= VIDEO_TABLE_VERSION_OFFSET + 2) {
    Index->Version = ReadLe16(Table + VIDEO_TABLE_VERSION_OFFSET);
  }

  // Each step advances by at least the 3-byte header and End is at most
  // 0xFFFF, so the walk ends after at most about 21845 blocks.
  UINT32 Cursor = VIDEO_TABLE_FIRST_BLOCK_OFFSET;
  while (Cursor < End) {
    if (End - Cursor < VIDEO_BLOCK_HEADER_SIZE) {
      break;  // header cut by the end of the table
    }
    UINT8 Id = Table[Cursor];
    UINT32 PayloadStart = Cursor + VIDEO_BLOCK_HEADER_SIZE;
    UINT32 Available = End - PayloadStart;
    UINT32 Size = ReadLe16(Table + Cursor + 1);
    BOOLEAN Fits = TRUE;

    if (Id == VIDEO_BLOCK_DSI_SEQUENCES && Available >= 1 &&
        Table[PayloadStart] >= SEQUENCE_BLOCK_LONG_VERSION) {
      if (Available < SEQUENCE_BLOCK_LONG_HEADER) {
        Fits = FALSE;
      } else {
        UINT32 AreaLength = ReadLe32(Table + PayloadStart + 1);
        if (AreaLength > Available - SEQUENCE_BLOCK_LONG_HEADER) {
          Fits = FALSE;
        } else {
          Size = AreaLength + SEQUENCE_BLOCK_LONG_HEADER;
        }
      }
    } else if (Size > Available) {
      Fits = FALSE;
    }
    if (!Fits) {
      Size = Available;
    }

    UINT8 **Pointer;
    UINT32 *RecordedSize;
    if (GetIndexFields(Index, Id, &Pointer, &RecordedSize)) {
      *Pointer = Table + Cursor;
      *RecordedSize = Size;
    }
    if (!Fits) {
      break;  // the next block would begin outside the table
    }
    Cursor = PayloadStart + Size;
  }
}

EFI_STATUS LoadVideoTable(VIDEO_TABLE *Table) {
  mVideoTable = Table;
  if (Table == NULL) {
    // Without a table there is nothing to check; the index stays unreachable
    // (GetVideoTableIndex answers EFI_UNSUPPORTED while mVideoTable is null).
    return EFI_INVALID_PARAMETER;
  }

  const UINT8 *Bytes = (const UINT8 *)Table;
  UINT32 Sum = (UINT32)Bytes[0] + Bytes[1] + Bytes[2] + Bytes[3];
  if (Sum != VIDEO_TABLE_SIGNATURE_SUM) {
    return EFI_DEVICE_ERROR;
  }

  IndexVideoTable();
  return EFI_SUCCESS;
}

EFI_STATUS GetVideoTableIndex(VIDEO_TABLE_INDEX **Index) {
  if (Index == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (mVideoTable == NULL) {
    *Index = NULL;
    return EFI_UNSUPPORTED;
  }
  *Index = &mVideoTableIndex;
  return EFI_SUCCESS;
}

const UINT8 *GetBlockPayload(const VIDEO_TABLE_INDEX *Index, UINT8 BlockId, UINT32 NeededBytes) {
  if (Index == NULL) {
    return NULL;
  }
  UINT8 **Pointer;
  UINT32 *Size;
  if (!GetIndexFields((VIDEO_TABLE_INDEX *)Index, BlockId, &Pointer, &Size)) {
    return NULL;
  }
  if (*Pointer == NULL || *Size < NeededBytes) {
    return NULL;
  }
  return *Pointer + VIDEO_BLOCK_HEADER_SIZE;
}
