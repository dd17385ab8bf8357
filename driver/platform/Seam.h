// The whole of the driver's contact with hardware. Two backends implement it:
// hw/ (volatile accesses and port instructions, for the firmware image) and
// the virtual platform's backend (sim/machine), linked into the host build.
// Nothing above this interface knows which one it runs on.
#pragma once

#include "Uefi.h"

// Memory-mapped registers at a physical address. 32-bit accesses must be
// 4-byte aligned, 16-bit accesses 2-byte aligned.
UINT32 MmioRead32(UINTN Address);
VOID MmioWrite32(UINTN Address, UINT32 Value);
UINT16 MmioRead16(UINTN Address);
VOID MmioWrite16(UINTN Address, UINT16 Value);

// Port I/O.
UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
VOID IoWrite16(UINT16 Port, UINT16 Value);
VOID IoWrite32(UINT16 Port, UINT32 Value);

// Processor interrupt flag: returns whether interrupts were enabled, then
// disables them. RestoreInterrupts enables them again only when the saved
// state says they were enabled.
BOOLEAN SaveAndDisableInterrupts(VOID);
VOID RestoreInterrupts(BOOLEAN InterruptsWereEnabled);

// A CPU pointer for the physical range [Address, Address + Length), or null
// when the range cannot be reached as ordinary memory.
VOID *MapPhysicalRange(UINT64 Address, UINTN Length);
