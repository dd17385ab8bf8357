// The DDC bus controller: an I2C master of the display engine wired to the
// DDC pin pairs of the ports. It reads EDIDs and the dual-mode adaptor
// identification of HDMI/DVI sinks and carries the I2C writes of panel
// command sequences. One transfer at a time: a transfer owns the controller
// from the pin selection to the release.
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

// Registers (offsets from BAR0).
#define DDC_PIN_SELECT_REG 0x185100u
#define DDC_COMMAND_REG 0x185104u
#define DDC_STATUS_REG 0x185108u
#define DDC_DATA_REG 0x18510Cu

// Pin select: the pin pair (0 = none).
REGISTER_FIELD(DDC_PIN_SELECT, PAIR, 0, 3);
#define DDC_PIN_PAIR_NONE 0u
#define DDC_WRITE_PIN_PAIR 1u  // writes always go out on pin pair 1

// Command: software clear, software ready (starts the cycle), the cycle's
// stop, index and wait, the byte count, the index byte and the target
// address byte, whose bit 0 asks for a read.
REGISTER_BIT(DDC_COMMAND, SOFTWARE_CLEAR, 31);
REGISTER_BIT(DDC_COMMAND, SOFTWARE_READY, 30);
REGISTER_BIT(DDC_COMMAND, CYCLE_STOP, 27);
REGISTER_BIT(DDC_COMMAND, CYCLE_INDEX, 26);
REGISTER_BIT(DDC_COMMAND, CYCLE_WAIT, 25);
REGISTER_FIELD(DDC_COMMAND, COUNT, 16, 9);
REGISTER_FIELD(DDC_COMMAND, INDEX, 8, 8);
REGISTER_FIELD(DDC_COMMAND, ADDRESS, 0, 8);
REGISTER_BIT(DDC_COMMAND, READ, 0);

// Status: in use (writing 1 releases the controller), hardware ready, no
// acknowledge, bus active.
REGISTER_BIT(DDC_STATUS, IN_USE, 15);
REGISTER_BIT(DDC_STATUS, HARDWARE_READY, 11);
REGISTER_BIT(DDC_STATUS, NO_ACK, 10);
REGISTER_BIT(DDC_STATUS, BUS_ACTIVE, 9);

// Flags of BuildDdcCommand.
#define DDC_FLAG_WAIT 0x01u
#define DDC_FLAG_STOP 0x04u
#define DDC_FLAG_INDEX 0x10u

// Every status wait polls the status register back to back, at most this
// many reads.
#define DDC_STATUS_POLL_LIMIT 150000u

// Largest transfer the 9-bit byte count can describe.
#define DDC_MAX_TRANSFER 511u
// Largest register write: the register byte and the data go in one transfer.
#define DDC_MAX_REGISTER_WRITE 508u

// Target address bytes (7-bit I2C address shifted left by one).
#define DDC_ADDRESS_EDID 0xA0u
#define DDC_ADDRESS_EDID_SEGMENT 0x60u  // the E-DDC segment pointer
#define DDC_ADDRESS_DUAL_MODE_ADAPTOR 0x80u

// Reads Length bytes from the target at address byte Address behind pin pair
// Pins, starting at register Index (0..255). EFI_INVALID_PARAMETER for a null
// Buffer, a Length above 511 or an Index above 255 (nothing touched);
// EFI_DEVICE_ERROR for a controller that stays busy, a missing acknowledge
// or a device that stops answering. Never stores more than Length bytes; the
// bytes stored before a failure stay in Buffer.
EFI_STATUS DdcRead(UINT8 Address, UINT8 Pins, UINT32 Index, UINT32 Length, UINT8 *Buffer);

// Writes Register followed by Length data bytes to the 7-bit or 10-bit
// target Target (on pin pair 1). EFI_INVALID_PARAMETER for a target above
// 0x3FF, Length 0 or above 508, or null Data (nothing touched);
// EFI_OUT_OF_RESOURCES when the pool has no room for the message.
EFI_STATUS DdcWriteRegister(UINT16 Target, UINT8 Register, const UINT8 *Data, UINT32 Length);

// Reads Length bytes at Index of EDID segment Segment (256 bytes each)
// behind pin pair Pins: the E-DDC segment pointer written without a STOP,
// then the indexed read of the EDID's address. The errors of DdcRead; a sink
// without a segment pointer does not acknowledge it (EFI_DEVICE_ERROR).
EFI_STATUS DdcReadEdidSegment(UINT8 Pins, UINT8 Segment, UINT32 Index, UINT32 Length, UINT8 *Buffer);

// The read of DdcRead without its buffer check (the range checks stay);
// its statuses are DdcRead's.
EFI_STATUS DdcReadBytes(UINT8 Pins, UINT8 Address, UINT32 Index, UINT32 Length, UINT8 *Buffer);

// Sends Length bytes to Target on pin pair 1. EFI_INVALID_PARAMETER for
// Length 0 or above 511, null Bytes or a target above 0x3FF.
EFI_STATUS DdcWriteBytes(UINT16 Target, UINT32 Length, const UINT8 *Bytes);

// Command word: byte count, target address byte, index byte and cycle flags,
// with software ready set. Count and Index are cut to their fields (9 and 8
// bits) so that no field spills into another.
UINT32 BuildDdcCommand(UINT32 Count, UINT8 Address, UINT32 Index, UINT32 Flags);

// The DDC controller's steps: select a pin pair (after the bus is free,
// resetting a bus that saw no acknowledge), reset the bus, wait until
// status bits clear or the hardware is ready. Every wait is bounded.
// @retval EFI_SUCCESS       done.
// @retval EFI_DEVICE_ERROR  the status never came.
EFI_STATUS SelectDdcPins(UINT8 Pins);
EFI_STATUS ResetDdcBus(VOID);
VOID ReleaseDdcBus(VOID);
EFI_STATUS WaitDdcStatusClear(UINT32 Mask);
EFI_STATUS WaitDdcHardwareReady(VOID);
