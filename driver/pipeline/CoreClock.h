// Core display clock.
#pragma once

#include "DisplayTypes.h"

UINT32 GetClockVcoFrequency(VOID);
UINT32 GetCoreClock(VOID);
EFI_STATUS GetCoreClockFuseIndex(UINT32 *Index);
EFI_STATUS GetCoreClockTable(const UINT32 **Table, UINT8 *Count);
UINT32 GetMaxCoreClock(VOID);
EFI_STATUS SetCoreClockDivider(UINT32 Frequency);
VOID UpdateCoreClockCredits(VOID);
VOID WriteCoreClockFrequency(VOID);
EFI_STATUS SetCoreClockForPixelClock(UINT32 PixelClock);
VOID InitializeCoreClock(VOID);
