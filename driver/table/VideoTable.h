// The platform's video configuration table: acceptance and the block index.
// The table is outside input: the walk never reads outside the table's stated
// size, and every reader asks for the payload bytes it needs through
// GetBlockPayload, which answers null when the block is absent or too short.
#pragma once

#include "DisplayTypes.h"

#define VIDEO_TABLE_SIGNATURE_SUM 272u
#define VIDEO_TABLE_SIZE_OFFSET 24u
#define VIDEO_TABLE_BLOCK_AREA_OFFSET 48u
#define VIDEO_TABLE_VERSION_OFFSET 64u  // block area + 16
#define VIDEO_TABLE_FIRST_BLOCK_OFFSET 70u
#define VIDEO_BLOCK_HEADER_SIZE 3u

#define VIDEO_BLOCK_GENERAL 1u
#define VIDEO_BLOCK_CHILD_DEVICES 2u
#define VIDEO_BLOCK_12 12u
#define VIDEO_BLOCK_EDP 27u
#define VIDEO_BLOCK_PANEL_TYPE 40u
#define VIDEO_BLOCK_PANEL_TIMING 42u
#define VIDEO_BLOCK_BACKLIGHT 43u
#define VIDEO_BLOCK_BOOT_RESOLUTION 51u
#define VIDEO_BLOCK_DSI_CONFIG 52u
#define VIDEO_BLOCK_DSI_SEQUENCES 53u
#define VIDEO_BLOCK_COMBINATIONS 253u

// Every block pointer points at the block's id byte (payload byte n is at
// pointer + 3 + n); null when the table has no such block. The payload sizes
// that follow are what the block really has inside the table.
typedef struct {
  VIDEO_TABLE *Table;
  UINT8 *BlockArea;
  UINT8 *Block1;
  UINT8 *Block253;
  UINT8 *Block2;
  UINT8 *Block12;
  UINT8 *Block27;
  UINT8 *Block40;
  UINT8 *Block42;
  UINT8 *Block43;
  UINT8 *Block51;
  UINT8 *Block52;
  UINT8 *Block53;
  // Payload bytes of each block above that lie inside the table, in the same
  // order (0 for an absent block).
  UINT32 Block1Size;
  UINT32 Block253Size;
  UINT32 Block2Size;
  UINT32 Block12Size;
  UINT32 Block27Size;
  UINT32 Block40Size;
  UINT32 Block42Size;
  UINT32 Block43Size;
  UINT32 Block51Size;
  UINT32 Block52Size;
  UINT32 Block53Size;
  // Block-area version (u16 at table offset 64), 0 when the table is too
  // short to hold it.
  UINT16 Version;
} VIDEO_TABLE_INDEX;

extern VIDEO_TABLE_INDEX mVideoTableIndex;
extern VIDEO_TABLE *mVideoTable;

// Takes the video table: checks its signature and builds the block index
// (blocks that do not lie inside the table are left out of it).
// @retval EFI_SUCCESS            taken.
// @retval EFI_INVALID_PARAMETER  a null table.
// @retval EFI_DEVICE_ERROR       a wrong signature.
EFI_STATUS LoadVideoTable(VIDEO_TABLE *Table);

// The block index of the accepted table.
// @retval EFI_SUCCESS            *Index points at it.
// @retval EFI_INVALID_PARAMETER  a null Index.
// @retval EFI_UNSUPPORTED        no table is accepted (*Index null).
EFI_STATUS GetVideoTableIndex(VIDEO_TABLE_INDEX **Index);

// Payload of block BlockId when the table has it and it holds at least
// NeededBytes payload bytes; null otherwise (too short counts as absent).
const UINT8 *GetBlockPayload(const VIDEO_TABLE_INDEX *Index, UINT8 BlockId, UINT32 NeededBytes);
