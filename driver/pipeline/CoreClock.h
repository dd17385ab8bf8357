// Core display clock.
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

// Display registers (offsets from BAR0).
#define CORE_CLOCK_STATUS_REG 0x186508u
#define CORE_CLOCK_CREDIT_REG 0x18650Cu
#define CORE_CLOCK_FREQUENCY_REG 0x186510u

// Core clock status: the core clock's divider N (core clock = 2 x PLL / (N +
// 1)) and the reference divider R (reference = 2 x PLL / (R + 1)).
REGISTER_FIELD(CORE_CLOCK_STATUS, DIVIDER, 4, 5);
REGISTER_FIELD(CORE_CLOCK_STATUS, REFERENCE_DIVIDER, 0, 4);

// The credit level that follows the core clock (9 at or above the reference
// clock, 4 below), and the bit set with every update of it.
REGISTER_FIELD(CORE_CLOCK_CREDIT, LEVEL, 28, 4);
REGISTER_BIT(CORE_CLOCK_CREDIT, UPDATE, 27);
#define CORE_CLOCK_CREDIT_LEVEL_FAST 9u
#define CORE_CLOCK_CREDIT_LEVEL_SLOW 4u

// The core clock in MHz.
REGISTER_FIELD(CORE_CLOCK_FREQUENCY, MHZ, 0, 10);

// Power management unit register (sideband port 0x04): the divider
// requested and the divider in force.
#define PMU_CORE_CLOCK_REG 0x36u
REGISTER_FIELD(PMU_CORE_CLOCK, REQUEST, 8, 5);
REGISTER_FIELD(PMU_CORE_CLOCK, IN_FORCE, 24, 5);

// The largest divider the 5-bit divider fields hold.
#define CORE_CLOCK_DIVIDER_MAX 31u

// Clock unit fuse register (sideband port 0x14): the PLL frequency's index
// and the index of the allowed core clocks' table.
#define CLOCK_UNIT_FUSE_REG 0x08u
REGISTER_FIELD(CLOCK_UNIT_FUSE, VCO, 0, 2);
REGISTER_FIELD(CLOCK_UNIT_FUSE, TABLE, 2, 3);

UINT32 GetClockVcoFrequency(VOID);
UINT32 GetCoreClock(VOID);

// The index of the allowed core clocks' table the fuses name (0 on
// revisions whose clock unit cannot be read).
// @retval EFI_SUCCESS            *Index holds it.
// @retval EFI_INVALID_PARAMETER  the fuses name no table.
EFI_STATUS GetCoreClockFuseIndex(UINT32 *Index);

// The allowed core clocks (kHz, ascending) of the fused table.
// @retval EFI_SUCCESS      *Table and *Count hold them.
// @retval EFI_UNSUPPORTED  no table for the fuse index.
EFI_STATUS GetCoreClockTable(const UINT32 **Table, UINT8 *Count);
UINT32 GetMaxCoreClock(VOID);
// Whether a core clock serves a pixel clock: P <= F x 95 / 100.
BOOLEAN IsPixelClockServed(UINT32 CoreClock, UINT32 PixelClock);
// EFI_INVALID_PARAMETER also for a target the 5-bit divider cannot reach
// (0 included); nothing is written then.
EFI_STATUS SetCoreClockDivider(UINT32 Frequency);
VOID UpdateCoreClockCredits(VOID);
VOID WriteCoreClockFrequency(VOID);

// Sets the lowest allowed core clock that serves PixelClock (lowering a
// clock that serves it, never raising one past need).
// @retval EFI_SUCCESS       the clock serves it.
// @retval EFI_UNSUPPORTED   no allowed clock serves it.
// @retval EFI_DEVICE_ERROR  no fused table, or the divider change failed.
EFI_STATUS SetCoreClockForPixelClock(UINT32 PixelClock);
// Sets the lowest core clock of the fuse table. With no table for the fuse
// index the clock is left as the firmware found it.
VOID InitializeCoreClock(VOID);
