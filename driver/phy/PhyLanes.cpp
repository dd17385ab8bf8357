// The display PHY's lanes; see PhyLanes.h.
#include "phy/PhyLanes.h"

#include "phy/PhyControl.h"
#include "phy/PhyGroupPower.h"
#include "phy/PortPll.h"
#include "phy/PhyAccess.h"
#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"

// PHY lane registers; the port-1 addresses also serve port 3, in the other
// group.
typedef struct {
  UINT32 Reset[4];          // bits 7, 0, 7, 0
  UINT32 SoftResetEnable[2];  // bit 7
  UINT32 Timing[2];         // dwords
  UINT32 LaneCount[3];      // dwords
} PHY_LANE_REGISTERS;

static constexpr PHY_LANE_REGISTERS mLaneRegistersPort13 = {
    {0x200, 0x202, 0x400, 0x402}, {0x206, 0x406}, {0x230, 0x430}, {0xB8, 0x4B8, 0x6B8}};
// Each address is the one for ports 1 and 3 plus 0x2400, in the same order, so code can use either
// set through one pointer.
static constexpr PHY_LANE_REGISTERS mLaneRegistersPort2 = {
    {0x2600, 0x2602, 0x2800, 0x2802}, {0x2606, 0x2806}, {0x2630, 0x2830}, {0x24B8, 0x28B8, 0x2AB8}};
// Entry i belongs to Reset[i] of either register set. The bits are active low: clearing them holds
// the lanes in reset, setting them lets the lanes run.
static constexpr UINT8 mLaneResetBits[4] = {0x80, 0x01, 0x80, 0x01};
// The soft-reset enable and lane count registers (addresses above), and the
// register whose bit powers down the lanes a link leaves unused.
REGISTER_BIT(PHY_LANE_SOFT_RESET, ENABLE, 7);
REGISTER_BIT(PHY_LANE_COUNT, ENABLE, 30);
#define PHY_UNUSED_LANE_REG 0x8172u
REGISTER_BIT(PHY_UNUSED_LANE, POWER_DOWN, 6);

// One range of port clocks in kHz, both bounds included, with the two words ProgramLaneStagger
// writes to Timing[0] and Timing[1].
typedef struct {
  UINT32 MinClock;
  UINT32 MaxClock;
  UINT32 Word1;
  UINT32 Word2;
} LANE_STAGGER_ROW;

static constexpr LANE_STAGGER_ROW mLaneStagger[] = {
    {25000, 33000, 0x00061F42, 0x00571F42},
    {33001, 67000, 0x00061F44, 0x00571F44},
    {67001, 135000, 0x00061F47, 0x00571F47},
    {135001, 270000, 0x00061F4D, 0x00571F4D},
    {270001, 540000, 0x00061F58, 0x00571F58},
};

// Any port but 2 gets the set for ports 1 and 3, so callers check the port with IsDigitalPort
// first.
static const PHY_LANE_REGISTERS *SelectedLaneRegisters(VOID) {
  return mPipeline.PhyLanePort == PHY_PORT_2 ? &mLaneRegistersPort2 : &mLaneRegistersPort13;
}

static UINT32 LaneOverrideShift(UINT8 Port) {
  switch (Port) {
    case PHY_PORT_1:
      return PHY_CONTROL_LANE_OVERRIDE_PORT1_SHIFT;
    case PHY_PORT_2:
      return PHY_CONTROL_LANE_OVERRIDE_PORT2_SHIFT;
    default:
      return PHY_CONTROL_LANE_OVERRIDE_PORT3_SHIFT;
  }
}

// Mask of lanes 0..Count-1 (Count above 4: all four).
static UINT32 LowLanes(UINT32 Count) {
  // Two lanes give 0xF >> 2 = 0x3, and none gives 0xF >> 4 = 0. The comparison comes first because
  // a count above 4 would wrap the unsigned shift amount.
  return Count >= PHY_LANE_MAX ? 0xFu : (0xFu >> (PHY_LANE_MAX - Count));
}

// Enables the soft reset in both registers before pulling the four reset bits low. ProgramPortPll
// calls this before it touches the dividers, and the lanes stay held until ReleaseLaneReset.
EFI_STATUS AssertLaneReset(VOID) {
  if (!IsDigitalPort(mPipeline.PhyLanePort)) {
    return EFI_INVALID_PARAMETER;
  }
  const PHY_LANE_REGISTERS *Regs = SelectedLaneRegisters();
  EFI_STATUS Status = EFI_SUCCESS;
  PHY_STEP(Status, PhySetBits(Regs->SoftResetEnable[0], PHY_LANE_SOFT_RESET_ENABLE));
  PHY_STEP(Status, PhySetBits(Regs->SoftResetEnable[1], PHY_LANE_SOFT_RESET_ENABLE));
  for (UINT32 Index = 0; Index < ARRAY_COUNT(Regs->Reset); Index++) {
    PHY_STEP(Status, PhyClearBits(Regs->Reset[Index], mLaneResetBits[Index]));
  }
  return Status;
}

// Raises only the four reset bits; the soft-reset enables set by AssertLaneReset stay set. It
// belongs last in a PLL change, once the PLL has locked and the stagger and lane count words are
// written.
EFI_STATUS ReleaseLaneReset(VOID) {
  if (!IsDigitalPort(mPipeline.PhyLanePort)) {
    return EFI_INVALID_PARAMETER;
  }
  const PHY_LANE_REGISTERS *Regs = SelectedLaneRegisters();
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINT32 Index = 0; Index < ARRAY_COUNT(Regs->Reset); Index++) {
    PHY_STEP(Status, PhySetBits(Regs->Reset[Index], mLaneResetBits[Index]));
  }
  return Status;
}

EFI_STATUS ProgramLaneStagger(UINT32 PortClock) {
  if (!IsDigitalPort(mPipeline.PhyLanePort)) {
    return EFI_INVALID_PARAMETER;
  }
  // A clock outside every row, such as 600000, leaves both words 0, and they are still written. A
  // clock of 162000 falls in the row from 135001 to 270000 and gives 0x00061F4D and 0x00571F4D.
  UINT32 Word1 = 0, Word2 = 0;
  for (UINT32 Row = 0; Row < ARRAY_COUNT(mLaneStagger); Row++) {
    if (PortClock >= mLaneStagger[Row].MinClock && PortClock <= mLaneStagger[Row].MaxClock) {
      Word1 = mLaneStagger[Row].Word1;
      Word2 = mLaneStagger[Row].Word2;
      break;
    }
  }
  const PHY_LANE_REGISTERS *Regs = SelectedLaneRegisters();
  EFI_STATUS Status = PhyWriteDword(Regs->Timing[0], Word1, SIDEBAND_BYTE_ENABLE_ALL);
  PHY_STEP(Status, PhyWriteDword(Regs->Timing[1], Word2, SIDEBAND_BYTE_ENABLE_ALL));
  return Status;
}

EFI_STATUS ProgramLaneCountBits(UINT32 LaneCount) {
  if (!IsDigitalPort(mPipeline.PhyLanePort)) {
    return EFI_INVALID_PARAMETER;
  }
  const PHY_LANE_REGISTERS *Regs = SelectedLaneRegisters();
  EFI_STATUS Status = EFI_SUCCESS;
  // Word i is set when more than i + 1 lanes are used.
  for (UINT32 Index = 0; Index < ARRAY_COUNT(Regs->LaneCount); Index++) {
    // Four lanes set all three words, two lanes only the first, and one lane none.
    UINT32 Value = LaneCount > Index + 1u ? PHY_LANE_COUNT_ENABLE : 0u;
    PHY_STEP(Status, PhyWriteDword(Regs->LaneCount[Index], Value, SIDEBAND_BYTE_ENABLE_ALL));
  }
  return Status;
}

// The status bits read 1 while a lane is not ready, so the wait is for 0 in the chosen bits. Two
// lanes on port 2 wait for 0x3 << 4 = 0x30 to clear.
EFI_STATUS WaitLanesReady(UINT8 Port, UINT32 Lanes) {
  switch (Port) {
    case PHY_PORT_1:
      return WaitForDisplayReg(PORT_PLL_CONTROL_0_REG, FIELD_PUT(PHY_LANE_READY, PORT1, Lanes), 0,
                               PHY_LANE_READY_POLL_US, PHY_LANE_READY_POLLS);
    case PHY_PORT_2:
      return WaitForDisplayReg(PORT_PLL_CONTROL_0_REG, FIELD_PUT(PHY_LANE_READY, PORT2, Lanes), 0,
                               PHY_LANE_READY_POLL_US, PHY_LANE_READY_POLLS);
    case PHY_PORT_3:
      return WaitForDisplayReg(PHY_LANE_READY_PORT_3_REG, FIELD_PUT(PHY_LANE_READY, PORT3, Lanes), 0,
                               PHY_LANE_READY_POLL_US, PHY_LANE_READY_POLLS);
    default:
      return EFI_UNSUPPORTED;
  }
}

UINT32 ReadPhyControl(VOID) {
  DisplayRegRead(PHY_STATUS_REG);
  UINT32 Control = DisplayRegRead(PHY_CONTROL_REG);
  DisplayRegRead(PHY_STATUS_REG);
  return Control;
}

// Turns on the lane power of the port's group and lifts the overrides of the lanes in use, in a
// single register write. Overrides of lanes above LaneCount keep their state; PowerDownUnusedLanes
// sets those.
VOID PowerUpLanes(UINT8 Port, UINT32 LaneCount) {
  if (!IsDigitalPort(Port)) {
    return;
  }
  UINT32 Control = ReadPhyControl();
  if (Port == PHY_PORT_3) {
    Control = (Control & ~PHY_CONTROL_GROUP1_LANES_MASK) |
              FIELD_PUT(PHY_CONTROL, GROUP1_LANES, PHY_CONTROL_LANES_ON);
  } else {
    Control = (Control & ~PHY_CONTROL_GROUP0_LANES_MASK) |
              FIELD_PUT(PHY_CONTROL, GROUP0_LANES, PHY_CONTROL_LANES_ON);
  }
  // A clear override bit lets the lane power up: two lanes on port 2 clear 0x3 << 15 = 0x18000.
  Control &= ~(LowLanes(LaneCount) << LaneOverrideShift(Port));
  DisplayRegWrite(PHY_CONTROL_REG, Control);
  DelayMicroseconds(PHY_LANE_POWER_UP_SETTLE_US);
}

VOID PowerDownLanes(UINT8 Port, UINT32 LaneCount) {
  if (!IsDigitalPort(Port)) {
    return;
  }
  // Only the port's own override bits are set. The group's lane power field stays on, because
  // ports 1 and 2 share the one of group 0.
  DisplayRegOr(PHY_CONTROL_REG, LowLanes(LaneCount) << LaneOverrideShift(Port));
}

VOID PowerDownUnusedLanes(UINT8 Port, UINT32 LaneCount) {
  if (!IsDigitalPort(Port)) {
    return;
  }
  BOOLEAN OnlyGroup0User = mPhyGroupUseCount[PHY_GROUP_0] == 1;
  if (Port != PHY_PORT_2 || OnlyGroup0User) {
    (VOID) PhySetBits(PHY_UNUSED_LANE_REG, PHY_UNUSED_LANE_POWER_DOWN);
  }
  // Lanes LaneCount..3.
  UINT32 Unused = 0xFu & ~LowLanes(LaneCount);
  DisplayRegOr(PHY_CONTROL_REG, Unused << LaneOverrideShift(Port));
  if (Port != PHY_PORT_3 && OnlyGroup0User) {
    UINT8 Other = Port == PHY_PORT_1 ? (UINT8)PHY_PORT_2 : (UINT8)PHY_PORT_1;
    DisplayRegOr(PHY_CONTROL_REG, 0xFu << LaneOverrideShift(Other));
  }
}
