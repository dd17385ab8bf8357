// The power of the two PHY groups: the power management unit's gate and its
// status, and the use counts of the outputs that hold each group.
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

extern UINT32 mPhyGroupUseCount[2];

#define PHY_GATE_POWER_UP 0u
#define PHY_GATE_POWER_DOWN 1u

#define PHY_GROUP_ACQUIRE 0u
#define PHY_GROUP_RELEASE 1u

// Power management unit registers (sideband port 0x04): the PHY groups'
// power gate and its status, which has the gate's layout. A group's field
// with both bits set: the group is powered down.
#define PMU_PHY_POWER_GATE_REG 0x60u
#define PMU_PHY_POWER_STATUS_REG 0x61u
REGISTER_FIELD(PMU_PHY_POWER_GATE, GROUP0, 10, 2);
REGISTER_FIELD(PMU_PHY_POWER_GATE, GROUP1, 24, 2);

#define PHY_POWER_GATE_POLL_ROUNDS 50u
#define PHY_POWER_GATE_POLL_US 100u
// The powered wait: a first read, then up to 2000 more, 10 us apart.
#define PHY_POWERED_POLLS 2001u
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
