// Display PHY register access: byte and dword reads and writes of the PHY
// group that mPipeline.PhyAccessPort selects, through the sideband mailbox.
#include "phy/PhyAccess.h"

#include "Ports.h"
#include "pipeline/PipelineSelection.h"

// Sideband port of the PHY group that mPipeline.PhyAccessPort selects.
static UINT8 SelectedPhyPort(VOID) {
  return GetPhyGroup(mPipeline.PhyAccessPort) == 1 ? SIDEBAND_PORT_PHY_GROUP1
                                                   : SIDEBAND_PORT_PHY_GROUP0;
}

EFI_STATUS PhyRead(UINT32 ByteAddress, UINT32 *Value) {
  UINT32 Lane = ByteAddress & 3u;
  UINT32 Dword = 0;
  EFI_STATUS Status = SidebandPhyRead(SelectedPhyPort(), ByteAddress - Lane, &Dword);
  if (EFI_ERROR(Status)) {
    *Value = 0xFFu;
    return Status;
  }
  *Value = (Dword >> (8u * Lane)) & 0xFFu;
  return EFI_SUCCESS;
}

EFI_STATUS PhyWriteDword(UINT32 DwordAddress, UINT32 Value, UINT8 ByteEnables) {
  return SidebandPhyWrite(SelectedPhyPort(), DwordAddress, Value, ByteEnables);
}

EFI_STATUS PhyWrite(UINT32 ByteAddress, UINT8 Value) {
  UINT32 Lane = ByteAddress & 3u;
  return PhyWriteDword(ByteAddress - Lane, (UINT32)Value << (8u * Lane), (UINT8)(1u << Lane));
}

EFI_STATUS PhyModify(UINT32 ByteAddress, UINT8 ClearMask, UINT8 SetBits) {
  UINT32 Old;
  EFI_STATUS Status = PhyRead(ByteAddress, &Old);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return PhyWrite(ByteAddress, (UINT8)((Old & ~(UINT32)ClearMask) | SetBits));
}

EFI_STATUS PhySetBits(UINT32 ByteAddress, UINT8 Bits) {
  return PhyModify(ByteAddress, 0, Bits);
}

EFI_STATUS PhyClearBits(UINT32 ByteAddress, UINT8 Bits) {
  return PhyModify(ByteAddress, Bits, 0);
}
