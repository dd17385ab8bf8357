// Core display clock.
#pragma once

#include "DisplayTypes.h"

// Display registers (offsets from BAR0).
#define CORE_CLOCK_STATUS_REG 0x186508u     // 8..4 divider N, 3..0 reference divider R
#define CORE_CLOCK_CREDIT_REG 0x18650Cu     // 31..28 and 27 follow the core clock
#define CORE_CLOCK_FREQUENCY_REG 0x186510u  // 9..0 core clock in MHz

// Power management unit register (sideband port 0x04): 12..8 requested
// divider, 28..24 divider in force.
#define PMU_CORE_CLOCK_REG 0x36u

// Clock unit fuse register (sideband port 0x14).
#define CLOCK_UNIT_FUSE_REG 0x08u

UINT32 GetClockVcoFrequency(VOID);
UINT32 GetCoreClock(VOID);
EFI_STATUS GetCoreClockFuseIndex(UINT32 *Index);
EFI_STATUS GetCoreClockTable(const UINT32 **Table, UINT8 *Count);
UINT32 GetMaxCoreClock(VOID);
// Whether a core clock serves a pixel clock: P <= F x 95 / 100.
BOOLEAN IsPixelClockServed(UINT32 CoreClock, UINT32 PixelClock);
// EFI_INVALID_PARAMETER also for a target the 5-bit divider cannot reach
// (0 included); nothing is written then.
EFI_STATUS SetCoreClockDivider(UINT32 Frequency);
VOID UpdateCoreClockCredits(VOID);
VOID WriteCoreClockFrequency(VOID);
EFI_STATUS SetCoreClockForPixelClock(UINT32 PixelClock);
// Sets the lowest core clock of the fuse table. With no table for the fuse
// index the clock is left as the firmware found it.
VOID InitializeCoreClock(VOID);
