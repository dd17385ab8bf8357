// Port PLLs, PHY lanes and PHY group power, and the DSI PLL.
#pragma once

#include "DisplayTypes.h"

extern UINT32 mPhyGroupUseCount[2];

#define PHY_GATE_POWER_UP 0u
#define PHY_GATE_POWER_DOWN 1u

#define PHY_GROUP_ACQUIRE 0u
#define PHY_GROUP_RELEASE 1u

// Display registers (offsets from BAR0).
#define PORT_PLL_CONTROL_0_REG 0x186014u
#define PORT_PLL_CONTROL_1_REG 0x186018u
#define PORT_PLL_CONTROL_2_REG 0x186030u
#define PHY_CONTROL_REG 0x1E0100u
#define PHY_STATUS_REG 0x1E0104u

#define PORT_PLL_ENABLE 0x80000000u
#define PORT_PLL_LOCK 0x00008000u
#define PORT_PLL_NO_DOWNSPREAD 0x00002000u

#define PHY_STATUS_GROUP0_POWERED 0x80000000u
#define PHY_STATUS_GROUP1_POWERED 0x40000000u

// Power management unit registers (sideband port 0x04).
#define PMU_PHY_POWER_GATE_REG 0x60u
#define PMU_PHY_POWER_STATUS_REG 0x61u
#define PMU_PHY_GROUP0_GATE 0x00000C00u
#define PMU_PHY_GROUP1_GATE 0x03000000u

// Clock unit registers of the DSI PLL (sideband port 0x14).
#define DSI_PLL_CONTROL_REG 0x48u
#define DSI_PLL_DIVIDER_REG 0x4Cu

// The VCO is at least five times the port clock, so above 6480000 / 5 no
// divider set reaches its range; the search stops there at once, which also
// keeps its products in 32 bits.
#define PLL_MAX_PORT_CLOCK 1296000u

// Bounds of the waits the PLL programming makes.
#define PHY_POWERED_POLL_ROUNDS 2000u  // 10 us each
#define PHY_POWERED_POLL_US 10u
#define PORT_PLL_LOCK_POLL_ROUNDS 1000u  // 50 us each
#define PORT_PLL_POLL_US 50u

// The divider search: EFI_NOT_FOUND when no divider set reaches the VCO
// range for the port clock (Dividers is then filled with Vco 0).
EFI_STATUS SearchPllDividers(UINT32 PortClock, PLL_DIVIDERS *Dividers);
// EFI_SUCCESS; EFI_UNSUPPORTED for a port clock no divider set reaches
// (nothing programmed); EFI_INVALID_PARAMETER for a null device or a
// selection outside ports 1..3 / clock channels 0..2 (nothing programmed);
// EFI_TIMEOUT when the old PLL does not unlock, the PHY group is not seen
// powered or a PHY message stays busy; EFI_DEVICE_ERROR when the PLL does
// not lock.
EFI_STATUS ProgramPortPll(DISPLAY_DEVICE *Device, UINT32 PortClock, UINT32 LaneCount);
// The PHY-programming steps report the first PHY message that timed out
// (EFI_TIMEOUT) and stop there; EFI_INVALID_PARAMETER for a selection
// outside ports 1..3 / clock channels 0..2.
EFI_STATUS ProgramPllDividers(DISPLAY_DEVICE *Device, const PLL_DIVIDERS *Dividers);
EFI_STATUS RoutePllClockChannel(DISPLAY_DEVICE *Device);
// EFI_TIMEOUT when the lock bit is still set after 1000 waits of 50 us.
EFI_STATUS DisablePortPll(VOID);
EFI_STATUS AssertLaneReset(VOID);
EFI_STATUS ReleaseLaneReset(VOID);
EFI_STATUS ProgramLaneStagger(UINT32 PortClock);
EFI_STATUS ProgramLaneCountBits(UINT32 LaneCount);
UINT32 ReadPhyControl(VOID);
// Lane counts above 4 act on all four lanes; ports other than 1..3 are
// ignored.
VOID PowerUpLanes(UINT8 Port, UINT32 LaneCount);
VOID PowerDownLanes(UINT8 Port, UINT32 LaneCount);
VOID PowerDownUnusedLanes(UINT8 Port, UINT32 LaneCount);
// EFI_INVALID_PARAMETER for a group other than 0 and 1.
EFI_STATUS SetPhyGroupPower(UINT32 Group, UINT32 Gate);
// A release of a group nobody holds does nothing (EFI_SUCCESS).
EFI_STATUS UpdatePhyGroupUse(UINT8 Port, UINT8 Release);
// Bring-up: the group powered down and held by nobody; the status of the
// power-down (EFI_INVALID_PARAMETER for a group other than 0 and 1).
EFI_STATUS ResetPhyGroup(UINT32 Group);
EFI_STATUS ProgramDsiPll(DISPLAY_DEVICE *Device, UINT32 DsiClock);
EFI_STATUS DisableDsiPll(VOID);
