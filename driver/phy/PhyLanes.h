// The display PHY's lanes: their reset, timing and lane-count words (PHY
// registers, through the sideband), and their power in the PHY control
// register. Every operation but the power ones acts on mPipeline.PhyLanePort.
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

#define PHY_LANE_MAX 4u

// The PHY's drive words (PHY registers, through the sideband) that set a
// link's swing and pre-emphasis, for DisplayPort and HDMI alike: one offset
// set for ports 1 and 3 (in two PHY groups) and one for port 2.
#define PHY_DRIVE_W1_PORTS_1_3_REG 0x8288u
#define PHY_DRIVE_W2_PORTS_1_3_REG 0x828Cu
#define PHY_DRIVE_W3_PORTS_1_3_REG 0x8290u
#define PHY_DRIVE_W4_PORTS_1_3_REG 0x8228u
#define PHY_DRIVE_W1_PORT_2_REG 0x8488u
#define PHY_DRIVE_W2_PORT_2_REG 0x848Cu
#define PHY_DRIVE_W3_PORT_2_REG 0x8490u
#define PHY_DRIVE_W4_PORT_2_REG 0x8428u
#define PHY_LANE_POWER_UP_SETTLE_US 3u

// Lane-ready status after a port enable, one bit per lane, 1 while the lane
// is not ready: ports 1 and 2 in bits 3:0 and 7:4 of the port PLL control
// register of clock channel 0 (PORT_PLL_CONTROL_0_REG), port 3 in bits 3:0
// of a register of its own. The lanes in use are the lowest bits of a
// port's field.
REGISTER_FIELD(PHY_LANE_READY, PORT1, 0, 4);
REGISTER_FIELD(PHY_LANE_READY, PORT2, 4, 4);
#define PHY_LANE_READY_PORT_3_REG 0x186240u
REGISTER_FIELD(PHY_LANE_READY, PORT3, 0, 4);
#define PHY_LANE_READY_ONE_LANE 0x1u
#define PHY_LANE_READY_TWO_LANES 0x3u
#define PHY_LANE_READY_FOUR_LANES 0xFu
#define PHY_LANE_READY_POLL_US 50u
#define PHY_LANE_READY_POLLS 20u

// Waits until the lanes Lanes (PHY_LANE_READY_*_LANE(S)) of port 1, 2 or 3
// read ready: up to 20 reads, each after a stall of 50 us. EFI_SUCCESS,
// EFI_TIMEOUT, or EFI_UNSUPPORTED (no access) for a port without PHY lanes.
EFI_STATUS WaitLanesReady(UINT8 Port, UINT32 Lanes);

// Lane soft reset of the port mPipeline.PhyLanePort selects: asserted
// (AssertLaneReset) or released (ReleaseLaneReset); the stagger of its
// lanes for a port clock; the lane-count bits. Each stops at the first PHY
// access that fails.
// @retval EFI_SUCCESS            done.
// @retval EFI_INVALID_PARAMETER  no digital port selected (nothing touched).
// @retval EFI_TIMEOUT            the mailbox stayed busy.
EFI_STATUS AssertLaneReset(VOID);
EFI_STATUS ReleaseLaneReset(VOID);
EFI_STATUS ProgramLaneStagger(UINT32 PortClock);
EFI_STATUS ProgramLaneCountBits(UINT32 LaneCount);
// Lane counts above 4 act on all four lanes; ports other than 1..3 are
// ignored.
VOID PowerUpLanes(UINT8 Port, UINT32 LaneCount);
VOID PowerDownLanes(UINT8 Port, UINT32 LaneCount);
VOID PowerDownUnusedLanes(UINT8 Port, UINT32 LaneCount);
