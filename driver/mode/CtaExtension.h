// The parts of a CTA-861 extension block that mode selection reads: its
// detailed timing descriptors and the short video descriptors of its video
// data blocks.
#pragma once

#include "DisplayTypes.h"

#define CTA_EXTENSION_TAG 0x02u

// TRUE when the 128 bytes at Block are a CTA-861 extension (tag 2) that sums
// to 0 modulo 256 and whose descriptor offset lies inside the block.
BOOLEAN IsCtaExtension(const UINT8 *Block);

// The Index-th detailed timing descriptor of a CTA-861 extension (counted
// from 0, up to the first unused descriptor or the checksum byte):
// EFI_SUCCESS with *Descriptor pointing at its 18 bytes, else EFI_NOT_FOUND.
EFI_STATUS GetCtaDetailedTiming(const UINT8 *Block, UINT32 Index, const UINT8 **Descriptor);

// The VIC of the Index-th short video descriptor (counted from 0 across the
// video data blocks of a revision 3 extension, in their order), its native
// flag taken off: EFI_SUCCESS, else EFI_NOT_FOUND. A data block that runs
// past the collection ends the walk.
EFI_STATUS GetCtaShortVideoDescriptor(const UINT8 *Block, UINT32 Index, UINT8 *Vic);
