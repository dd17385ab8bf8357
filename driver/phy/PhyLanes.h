// The display PHY's lanes: their reset, timing and lane-count words (PHY
// registers, through the sideband), and their power in the PHY control
// register. Every operation but the power ones acts on mPipeline.PhyLanePort.
#pragma once

#include "DisplayTypes.h"

#define PHY_LANE_MAX 4u
#define PHY_LANE_POWER_UP_SETTLE_US 3u

EFI_STATUS AssertLaneReset(VOID);
EFI_STATUS ReleaseLaneReset(VOID);
EFI_STATUS ProgramLaneStagger(UINT32 PortClock);
EFI_STATUS ProgramLaneCountBits(UINT32 LaneCount);
// Lane counts above 4 act on all four lanes; ports other than 1..3 are
// ignored.
VOID PowerUpLanes(UINT8 Port, UINT32 LaneCount);
VOID PowerDownLanes(UINT8 Port, UINT32 LaneCount);
VOID PowerDownUnusedLanes(UINT8 Port, UINT32 LaneCount);
