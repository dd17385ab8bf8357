// Display PHY registers behind the sideband mailbox, in the PHY group of
// the port the pipeline selection record names for PHY access.
#pragma once

#include "DisplayTypes.h"
#include "platform/Sideband.h"

// Display PHY registers of the group selected by mPipeline.PhyAccessPort
// (ports 1 and 2: group 0, port 3: group 1). Each returns EFI_SUCCESS, or
// EFI_TIMEOUT when the mailbox stays busy; a read-modify-write whose read
// timed out writes nothing. A PhyRead that timed out stores 0xFF.
EFI_STATUS PhyRead(UINT32 ByteAddress, UINT32 *Value);
EFI_STATUS PhyWriteDword(UINT32 DwordAddress, UINT32 Value, UINT8 ByteEnables);
EFI_STATUS PhyWrite(UINT32 ByteAddress, UINT8 Value);
EFI_STATUS PhyModify(UINT32 ByteAddress, UINT8 ClearMask, UINT8 SetBits);
EFI_STATUS PhySetBits(UINT32 ByteAddress, UINT8 Bits);
EFI_STATUS PhyClearBits(UINT32 ByteAddress, UINT8 Bits);

// Runs one PHY step unless an earlier one failed.
#define PHY_STEP(Status, Call) \
  do {                         \
    if (!EFI_ERROR(Status)) {  \
      (Status) = (Call);       \
    }                          \
  } while (0)
