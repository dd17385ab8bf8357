// The DDC bus controller: an I2C master of the display engine wired to the
// DDC pin pairs of the ports. It reads EDIDs and the dual-mode adaptor
// identification of HDMI/DVI sinks and carries the I2C writes of panel
// command sequences. One transfer at a time: a transfer owns the controller
// from the pin selection to the release.
#pragma once

#include "DisplayTypes.h"

// Registers (offsets from BAR0).
#define DDC_PIN_SELECT_REG 0x185100u
#define DDC_COMMAND_REG 0x185104u
#define DDC_STATUS_REG 0x185108u
#define DDC_DATA_REG 0x18510Cu

// Pin pair select: bits 2..0 (0 = none).
#define DDC_PIN_PAIR_MASK 0x07u
#define DDC_PIN_PAIR_NONE 0u
#define DDC_WRITE_PIN_PAIR 1u  // writes always go out on pin pair 1

// Command register.
#define DDC_COMMAND_SOFTWARE_CLEAR 0x80000000u
#define DDC_COMMAND_SOFTWARE_READY 0x40000000u  // starts the cycle
#define DDC_COMMAND_CYCLE_STOP 0x08000000u
#define DDC_COMMAND_CYCLE_INDEX 0x04000000u
#define DDC_COMMAND_CYCLE_WAIT 0x02000000u
#define DDC_COMMAND_COUNT_SHIFT 16u
#define DDC_COMMAND_COUNT_MASK 0x1FFu   // 9-bit byte count
#define DDC_COMMAND_INDEX_SHIFT 8u
#define DDC_COMMAND_INDEX_MASK 0xFFu
#define DDC_COMMAND_ADDRESS_MASK 0xFFu
#define DDC_COMMAND_READ 0x01u           // bit 0 of the target address byte

// Status register.
#define DDC_STATUS_IN_USE 0x8000u        // writing 1 releases the controller
#define DDC_STATUS_HARDWARE_READY 0x0800u
#define DDC_STATUS_NO_ACK 0x0400u
#define DDC_STATUS_BUS_ACTIVE 0x0200u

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

// The read of DdcRead without its buffer check (the range checks stay).
EFI_STATUS DdcReadBytes(UINT8 Pins, UINT8 Address, UINT32 Index, UINT32 Length, UINT8 *Buffer);

// Sends Length bytes to Target on pin pair 1. EFI_INVALID_PARAMETER for
// Length 0 or above 511, null Bytes or a target above 0x3FF.
EFI_STATUS DdcWriteBytes(UINT16 Target, UINT32 Length, const UINT8 *Bytes);

// Command word: byte count, target address byte, index byte and cycle flags,
// with software ready set. Count and Index are cut to their fields (9 and 8
// bits) so that no field spills into another.
UINT32 BuildDdcCommand(UINT32 Count, UINT8 Address, UINT32 Index, UINT32 Flags);

EFI_STATUS SelectDdcPins(UINT8 Pins);
EFI_STATUS ResetDdcBus(VOID);
VOID ReleaseDdcBus(VOID);
EFI_STATUS WaitDdcStatusClear(UINT32 Mask);
EFI_STATUS WaitDdcHardwareReady(VOID);
