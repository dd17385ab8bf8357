// CTA-861 extension blocks: the detailed timing descriptors from the offset
// byte 2 gives up to the checksum byte, and the data block collection
// between byte 4 and that offset. The block is outside input: every walk
// stays inside its 128 bytes.
#include "mode/CtaExtension.h"

#include "support/Edid.h"

#define CTA_OFFSET_TAG 0u
#define CTA_OFFSET_REVISION 1u
#define CTA_OFFSET_DESCRIPTORS 2u
#define CTA_FIRST_DATA_BLOCK 4u
#define CTA_CHECKSUM 127u  // the last byte a descriptor may not reach
#define CTA_DATA_BLOCKS_REVISION 3u
#define CTA_DATA_BLOCK_TAG_SHIFT 5u
#define CTA_DATA_BLOCK_LENGTH_MASK 0x1Fu
#define CTA_TAG_VIDEO 0x02u

// Short video descriptor bytes 129..192 carry VIC 1..64 with the native
// flag in bit 7; every other byte is the VIC itself.
#define CTA_SVD_NATIVE_FIRST 129u
#define CTA_SVD_NATIVE_LAST 192u
#define CTA_SVD_NATIVE_FLAG 0x80u

BOOLEAN IsCtaExtension(const UINT8 *Block) {
  if (Block == NULL || Block[CTA_OFFSET_TAG] != CTA_EXTENSION_TAG ||
      SumEdidBytes(Block, EDID_BLOCK_SIZE) != 0) {
    return FALSE;
  }
  // Offset 0: neither descriptors nor data blocks; 1 to 3 would overlap
  // the block's own header.
  UINT8 Descriptors = Block[CTA_OFFSET_DESCRIPTORS];
  return (Descriptors == 0 || (Descriptors >= CTA_FIRST_DATA_BLOCK && Descriptors <= CTA_CHECKSUM)) ? TRUE : FALSE;
}

EFI_STATUS GetCtaDetailedTiming(const UINT8 *Block, UINT32 Index, const UINT8 **Descriptor) {
  if (!IsCtaExtension(Block) || Descriptor == NULL || Block[CTA_OFFSET_DESCRIPTORS] == 0) {
    return EFI_NOT_FOUND;
  }
  UINT32 Offset = Block[CTA_OFFSET_DESCRIPTORS];
  for (UINT32 Slot = 0; Offset + EDID_DESCRIPTOR_SIZE <= CTA_CHECKSUM; Slot++, Offset += EDID_DESCRIPTOR_SIZE) {
    // An unused descriptor (clock field 0) ends the list.
    if (Block[Offset] == 0 && Block[Offset + 1] == 0) {
      return EFI_NOT_FOUND;
    }
    if (Slot == Index) {
      *Descriptor = Block + Offset;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS GetCtaShortVideoDescriptor(const UINT8 *Block, UINT32 Index, UINT8 *Vic) {
  if (!IsCtaExtension(Block) || Vic == NULL || Block[CTA_OFFSET_REVISION] < CTA_DATA_BLOCKS_REVISION) {
    return EFI_NOT_FOUND;
  }
  UINT32 End = Block[CTA_OFFSET_DESCRIPTORS];
  UINT32 Seen = 0;
  // Every header moves the offset on by at least one byte.
  for (UINT32 Offset = CTA_FIRST_DATA_BLOCK; Offset < End;) {
    UINT8 Header = Block[Offset];
    UINT32 Length = Header & CTA_DATA_BLOCK_LENGTH_MASK;
    if (Offset + 1 + Length > End) {
      return EFI_NOT_FOUND;  // runs past the collection
    }
    if ((Header >> CTA_DATA_BLOCK_TAG_SHIFT) == CTA_TAG_VIDEO) {
      if (Index < Seen + Length) {
        UINT8 Byte = Block[Offset + 1 + (Index - Seen)];
        *Vic = (Byte >= CTA_SVD_NATIVE_FIRST && Byte <= CTA_SVD_NATIVE_LAST) ? (UINT8)(Byte & ~CTA_SVD_NATIVE_FLAG)
                                                                              : Byte;
        return EFI_SUCCESS;
      }
      Seen += Length;
    }
    Offset += 1 + Length;
  }
  return EFI_NOT_FOUND;
}
