// The power of the two PHY groups: the power management unit's gate and its
// status, and the use counts of the outputs that hold each group.
#pragma once

#include "DisplayTypes.h"

extern UINT32 mPhyGroupUseCount[2];

#define PHY_GATE_POWER_UP 0u
#define PHY_GATE_POWER_DOWN 1u

#define PHY_GROUP_ACQUIRE 0u
#define PHY_GROUP_RELEASE 1u

// Power management unit registers (sideband port 0x04).
#define PMU_PHY_POWER_GATE_REG 0x60u
#define PMU_PHY_POWER_STATUS_REG 0x61u
#define PMU_PHY_GROUP0_GATE 0x00000C00u
#define PMU_PHY_GROUP1_GATE 0x03000000u

#define PHY_POWER_GATE_POLL_ROUNDS 50u
#define PHY_POWER_GATE_POLL_US 100u
#define PHY_POWERED_POLL_ROUNDS 2000u  // 10 us each
#define PHY_POWERED_POLL_US 10u

// EFI_INVALID_PARAMETER for a group other than 0 and 1.
EFI_STATUS SetPhyGroupPower(UINT32 Group, UINT32 Gate);
// A release of a group nobody holds does nothing (EFI_SUCCESS).
EFI_STATUS UpdatePhyGroupUse(UINT8 Port, UINT8 Release);
// Bring-up: the group powered down and held by nobody; the status of the
// power-down (EFI_INVALID_PARAMETER for a group other than 0 and 1).
EFI_STATUS ResetPhyGroup(UINT32 Group);
// Waits until the display block sees the port's group powered (EFI_TIMEOUT
// after 2000 waits of 10 us).
EFI_STATUS WaitPhyGroupPowered(UINT8 Port);
