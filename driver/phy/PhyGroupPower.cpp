// The power of the two PHY groups; see PhyGroupPower.h.
#include "phy/PhyGroupPower.h"

#include "phy/PhyControl.h"
#include "platform/Sideband.h"
#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"

// Holders of each PHY group, indexed by group number: the group is powered up when its count
// leaves 0 and down when it returns there. PowerDownUnusedLanes also reads the group 0 entry, to
// tell whether another output holds that group.
MODULE_STATE UINT32 mPhyGroupUseCount[2] = {0, 0};

EFI_STATUS SetPhyGroupPower(UINT32 Group, UINT32 Gate) {
  if (Group >= PHY_GROUP_COUNT) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Mask = Group == PHY_GROUP_0 ? PMU_PHY_POWER_GATE_GROUP0_MASK : PMU_PHY_POWER_GATE_GROUP1_MASK;
  UINT32 Wanted;
  switch (Gate) {
    case PHY_GATE_POWER_DOWN:
      Wanted = Mask;
      break;
    case PHY_GATE_POWER_UP:
      Wanted = 0;
      break;
    default:
      return EFI_DEVICE_ERROR;
  }
  (VOID) PmuModify(PMU_PHY_POWER_GATE_REG, Mask, Wanted);
  return WaitForSidebandReg(SIDEBAND_PORT_PMU, PMU_PHY_POWER_STATUS_REG, Mask, Wanted, PHY_POWER_GATE_POLL_US,
                            PHY_POWER_GATE_POLL_ROUNDS);
}

EFI_STATUS ResetPhyGroup(UINT32 Group) {
  EFI_STATUS Status = SetPhyGroupPower(Group, PHY_GATE_POWER_DOWN);
  // The count is cleared even when the power-down failed; the test keeps a bad group number from
  // indexing past the array.
  if (Group < 2) {
    mPhyGroupUseCount[Group] = 0;
  }
  return Status;
}

EFI_STATUS UpdatePhyGroupUse(UINT8 Port, UINT8 Release) {
  if (!IsDigitalPort(Port)) {
    return EFI_SUCCESS;
  }
  UINT32 Group = GetPhyGroup(Port);
  UINT32 *Count = &mPhyGroupUseCount[Group];
  EFI_STATUS Status = EFI_SUCCESS;

  if (Release == PHY_GROUP_ACQUIRE) {
    if (*Count == 0) {
      Status = SetPhyGroupPower(Group, PHY_GATE_POWER_UP);
      // After a failure on group 0 the count stays 0, so the next acquire tries the power-up
      // again; on group 1 the holder is still counted and the error returned.
      if (EFI_ERROR(Status) && Group == PHY_GROUP_0) {
        return Status;
      }
    }
    *Count += 1;
    return Status;
  }

  // A release that nobody's acquire matches (an enable that failed before
  // its acquire) leaves the count at 0 and the group as it is.
  if (*Count == 0) {
    return EFI_SUCCESS;
  }
  if (*Count == 1) {
    Status = SetPhyGroupPower(Group, PHY_GATE_POWER_DOWN);
    if (EFI_ERROR(Status) && Group == PHY_GROUP_0) {
      return Status;
    }
  }
  *Count -= 1;
  return Status;
}

EFI_STATUS WaitPhyGroupPowered(UINT8 Port) {
  UINT32 Powered = GetPhyGroup(Port) == PHY_GROUP_1 ? PHY_STATUS_GROUP1_POWERED
                                                    : PHY_STATUS_GROUP0_POWERED;
  return PollDisplayReg(PHY_STATUS_REG, Powered, Powered, PHY_POWERED_POLL_US, PHY_POWERED_POLLS);
}
