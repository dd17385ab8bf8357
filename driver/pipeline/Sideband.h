// Sideband message bus behind the controller's mailbox, and display PHY
// register access through it.
#pragma once

#include "DisplayTypes.h"

#define SIDEBAND_PORT_PMU 0x04u
#define SIDEBAND_PORT_CLOCK_UNIT 0x14u
#define SIDEBAND_PORT_PHY_GROUP0 0x1Au
#define SIDEBAND_PORT_PHY_GROUP1 0x12u

UINT32 SidebandRead(UINT8 Port, UINT32 Register);
VOID SidebandWrite(UINT8 Port, UINT32 Register, UINT32 Value);
VOID SidebandModify(UINT8 Port, UINT32 Register, UINT32 Mask, UINT32 Value);
EFI_STATUS PmuModify(UINT32 Register, UINT32 Mask, UINT32 Value);
EFI_STATUS ClockUnitRead(UINT32 Register, UINT32 *Value);
// Display PHY registers of the group selected by mPipeline.PhyAccessPort.
VOID PhyRead(UINT32 ByteAddress, UINT32 *Value);
VOID PhyWriteDword(UINT32 DwordAddress, UINT32 Value, UINT8 ByteEnables);
VOID PhyWrite(UINT32 ByteAddress, UINT8 Value);
VOID PhyModify(UINT32 ByteAddress, UINT8 ClearMask, UINT8 SetBits);
VOID PhySetBits(UINT32 ByteAddress, UINT8 Bits);
VOID PhyClearBits(UINT32 ByteAddress, UINT8 Bits);
