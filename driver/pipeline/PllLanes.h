// Port PLLs, PHY lanes and PHY group power, and the DSI PLL.
#pragma once

#include "DisplayTypes.h"

extern UINT32 mPhyGroupUseCount[2];

#define PHY_GATE_POWER_UP 0u
#define PHY_GATE_POWER_DOWN 1u

VOID FindPllDividers(UINT32 PortClock, PLL_DIVIDERS *Dividers);
// Extended form of the search: EFI_NOT_FOUND when no divider set reaches the
// VCO range for the port clock.
EFI_STATUS SearchPllDividers(UINT32 PortClock, PLL_DIVIDERS *Dividers);
EFI_STATUS ProgramPortPll(DISPLAY_DEVICE *Device, UINT32 PortClock, UINT32 LaneCount);
VOID ProgramPllDividers(DISPLAY_DEVICE *Device, const PLL_DIVIDERS *Dividers);
VOID RoutePllClockChannel(DISPLAY_DEVICE *Device);
EFI_STATUS DisablePortPll(VOID);
VOID AssertLaneReset(VOID);
VOID ReleaseLaneReset(VOID);
VOID ProgramLaneStagger(UINT32 PortClock);
VOID ProgramLaneCountBits(UINT32 LaneCount);
UINT32 ReadPhyControl(VOID);
VOID PowerUpLanes(UINT8 Port, UINT32 LaneCount);
VOID PowerDownLanes(UINT8 Port, UINT32 LaneCount);
VOID PowerDownUnusedLanes(UINT8 Port, UINT32 LaneCount);
EFI_STATUS SetPhyGroupPower(UINT32 Group, UINT32 Gate);
EFI_STATUS UpdatePhyGroupUse(UINT8 Port, UINT8 Release);
EFI_STATUS ProgramDsiPll(DISPLAY_DEVICE *Device, UINT32 DsiClock);
EFI_STATUS DisableDsiPll(VOID);
