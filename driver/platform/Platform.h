// Platform access layer: PEI pool, stall, PCI configuration reads of the
// display controller, display registers, memory helpers, 64-bit division.
// Every other part of the driver goes through these instead of touching the
// firmware tables or I/O ports itself.
#pragma once

#include "Module.h"

extern const EFI_PEI_SERVICES **mPeiServices;
extern const EFI_PEI_STALL_PPI *mStallPpi;
extern UINT32 mMmioBase;
// The controller as bring-up found it: the aperture's base (BAR2), its
// revision, and the bytes of graphics memory the translation table maps
// behind the start of the aperture (0 until it is set up): the most a frame
// buffer may take.
extern UINT32 mApertureBase;
extern UINT8 mRevisionId;
extern UINT32 mMappedGraphicsMemory;

// PCI configuration address of the display controller (bus 0, device 2,
// function 0): bits 0-11 offset, 12-14 function, 15-19 device, 20-27 bus.
#define DISPLAY_PCI_ADDRESS(Offset) (0x10000u + (Offset))

// Offset of the display register block inside BAR0.
#define DISPLAY_REG_BLOCK 0x180000u

VOID DelayMicroseconds(UINTN Microseconds);
// The stall ledger: the microseconds stalled through DelayMicroseconds since
// the module was loaded. Real time since a mark is at least the time stalled
// since it (the stall service waits at least what it is asked; the code
// between stalls only adds), so a delay counted from a mark may be shortened
// by what was stalled since and still lasts its whole length.
UINT64 GetStalledMicroseconds(VOID);
// Waits what is left of Microseconds after the time stalled since Mark (a
// value of GetStalledMicroseconds); nothing when that much was stalled.
VOID DelayMicrosecondsSince(UINT64 Mark, UINTN Microseconds);

VOID *AllocateBuffer(UINTN Size);
VOID *AllocateZeroBuffer(UINTN Size);
VOID *AllocateCopyBuffer(UINTN Size, const VOID *Source);

VOID *CopyBuffer(VOID *Destination, const VOID *Source, UINTN Length);
VOID *ZeroBuffer(VOID *Buffer, UINTN Length);
VOID *FillBuffer(VOID *Buffer, UINTN Length, UINT8 Value);

UINT8 PciRead8(UINT32 PciAddress);
UINT16 PciRead16(UINT32 PciAddress);
UINT32 PciRead32(UINT32 PciAddress);

// The 32-bit register at BAR0 + Offset; every display register access takes
// its offset from BAR0.
UINT32 DisplayRegRead(UINT32 Offset);
VOID DisplayRegWrite(UINT32 Offset, UINT32 Value);
// Read-modify-write: new = (old AND AndMask) OR OrBits.
VOID DisplayRegUpdate(UINT32 Offset, UINT32 AndMask, UINT32 OrBits);
// Read-modify-write that only sets OrBits / only keeps the AndMask bits.
VOID DisplayRegOr(UINT32 Offset, UINT32 OrBits);
VOID DisplayRegAnd(UINT32 Offset, UINT32 AndMask);
// The bounded wait of the polling loops: Count times a stall of IntervalUs
// followed by a read of the register at BAR0 + Offset, until (value AND Mask)
// equals Value. EFI_SUCCESS at the first read that matches, EFI_TIMEOUT after
// the last one.
EFI_STATUS WaitForDisplayReg(UINT32 Offset, UINT32 Mask, UINT32 Value, UINT32 IntervalUs, UINT32 Count);
// The same wait for the loops that read first: up to Count reads of the
// register, each but the last followed by a stall of IntervalUs (none when
// IntervalUs is 0: reads back to back), until (value AND Mask) equals Value.
// EFI_SUCCESS at the first read that matches, EFI_TIMEOUT after the last one.
EFI_STATUS PollDisplayReg(UINT32 Offset, UINT32 Mask, UINT32 Value, UINT32 IntervalUs, UINT32 Count);

// Unsigned 64-bit by 64-bit division; Remainder may be null. Division by zero
// returns 0 (and a remainder of 0) instead of trapping.
UINT64 DivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder);
