// The sideband message bus behind the controller's mailbox: register
// messages to its units (the power management unit, the clock unit, the DSI
// block, GPIO pad groups) and the PHY messages of the two PHY groups.
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

#define SIDEBAND_PORT_PMU 0x04u
#define SIDEBAND_PORT_CLOCK_UNIT 0x14u
#define SIDEBAND_PORT_PHY_GROUP0 0x1Au
#define SIDEBAND_PORT_PHY_GROUP1 0x12u

// Mailbox registers (offsets from BAR0).
#define SIDEBAND_DOORBELL_REG 0x182100u
#define SIDEBAND_DATA_REG 0x182104u
#define SIDEBAND_ADDRESS_REG 0x182108u

// Doorbell: the message's opcode, destination port and byte enables; the
// busy bit reads 1 while a message is in flight.
REGISTER_FIELD(SIDEBAND_DOORBELL, OPCODE, 16, 8);
REGISTER_FIELD(SIDEBAND_DOORBELL, PORT, 8, 8);
REGISTER_FIELD(SIDEBAND_DOORBELL, BYTE_ENABLES, 4, 4);
REGISTER_BIT(SIDEBAND_DOORBELL, BUSY, 0);
#define SIDEBAND_BYTE_ENABLE_ALL 0x0Fu

#define SIDEBAND_OPCODE_PHY_READ 0x00u
#define SIDEBAND_OPCODE_PHY_WRITE 0x01u
#define SIDEBAND_OPCODE_REG_READ 0x06u
#define SIDEBAND_OPCODE_REG_WRITE 0x07u

// Register messages wait up to this many rounds of this many microseconds
// for the busy bit, then carry on with whatever the data register holds.
#define SIDEBAND_POLL_ROUNDS 2000u
#define SIDEBAND_POLL_INTERVAL_US 10u

// PHY messages first poll the busy bit back to back (the common case: the
// message completes within a few reads), then fall back to the waits of the
// register messages. A PHY message still busy after both gives EFI_TIMEOUT.
#define PHY_MAILBOX_FAST_POLLS 1000u

// Controller revision from which the clock unit can be read.
#define CLOCK_UNIT_READABLE_REVISION 0x10u

UINT32 SidebandRead(UINT8 Port, UINT32 Register);
VOID SidebandWrite(UINT8 Port, UINT32 Register, UINT32 Value);
VOID SidebandModify(UINT8 Port, UINT32 Register, UINT32 Mask, UINT32 Value);
// The bounded wait of WaitForDisplayReg on a register behind the mailbox:
// Count times a stall of IntervalUs followed by a SidebandRead, until (value
// AND Mask) equals Value. EFI_SUCCESS at the first read that matches,
// EFI_TIMEOUT after the last one.
EFI_STATUS WaitForSidebandReg(UINT8 Port, UINT32 Register, UINT32 Mask, UINT32 Value, UINT32 IntervalUs,
                              UINT32 Count);

// A read-modify-write of a power management unit register. Always
// EFI_SUCCESS (the mailbox's wait carries on at its bound).
EFI_STATUS PmuModify(UINT32 Register, UINT32 Mask, UINT32 Value);
// A clock unit register read. On controller revisions below 0x10 nothing is
// read and *Value keeps what it held.
// @retval EFI_SUCCESS  read (or nothing to read).
// @retval EFI_TIMEOUT  the mailbox never finished (*Value holds what the data
//                      register held).
EFI_STATUS ClockUnitRead(UINT32 Register, UINT32 *Value);

// One PHY message to the PHY group at sideband port Port: a read of the
// dword at DwordAddress, or a write of Value with the byte enables given.
// EFI_SUCCESS, or EFI_TIMEOUT when the mailbox stays busy (a read then
// leaves *Value as it was).
EFI_STATUS SidebandPhyRead(UINT8 Port, UINT32 DwordAddress, UINT32 *Value);
EFI_STATUS SidebandPhyWrite(UINT8 Port, UINT32 DwordAddress, UINT32 Value, UINT8 ByteEnables);
