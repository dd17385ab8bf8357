// Drive levels of a DisplayPort link: the levels chosen from the sink's
// adjust request, the PHY drive registers written from the two drive
// tables, and the lane-set bytes that tell the sink what it is driven with.
#include "transport/AuxChannel.h"
#include "dp/DpLinkTraining.h"
#include "phy/PhyLanes.h"
#include "phy/PhyAccess.h"

// Reduces what the lanes ask for to one swing / pre-emphasis pair and carries it to both ends of
// the link. ComputeDriveLevels fills a DRIVE_LEVELS whose drive half goes to SetPhyDriveLevels and
// whose request half goes to WriteTrainingLaneSet, so a port override changes the PHY while the
// sink still sees its own request. The limit array here serves both the cut of a request and the
// check of an override. Nothing is remembered between calls: the max-reached flags belong to the
// training loops.
const UINT8 mMaxSwingForPreEmphasis[4] = {3, 2, 1, 0};

// DisplayPort, and eDP panels whose DriveSettingsTable is not 0.
const DP_DRIVE_ENTRY mDpDriveTable[DP_DRIVE_TABLE_ENTRIES] = {
    {0x00349800u, 0x04340000u, 0x80800000u, 0x00000000u, 0x02020000u},  // swing 0, pre-emphasis 0
    {0x004E9800u, 0x044E0000u, 0x55550000u, 0x00000000u, 0x02020000u},  // 0, 1
    {0x00689800u, 0x04680000u, 0x40400000u, 0x02020000u, 0x00000000u},  // 0, 2
    {0x009A9800u, 0x049A0000u, 0x2B2B0000u, 0x00000000u, 0x02020000u},  // 0, 3
    {0x004D9800u, 0x044D0000u, 0x80800000u, 0x02020000u, 0x00000000u},  // 1, 0
    {0x00749800u, 0x04740000u, 0x55550000u, 0x02020000u, 0x00000000u},  // 1, 1
    {0x009A9800u, 0x049A0000u, 0x39390000u, 0x00000000u, 0x02020000u},  // 1, 2
    {0, 0, 0, 0, 0},                                                    // 1, 3
    {0x00669800u, 0x04660000u, 0x80800000u, 0x00000000u, 0x02020000u},  // 2, 0
    {0x00A09800u, 0x04A00000u, 0x55550000u, 0x00000000u, 0x02020000u},  // 2, 1
    {0, 0, 0, 0, 0},                                                    // 2, 2
    {0, 0, 0, 0, 0},                                                    // 2, 3
    {0x009A9800u, 0x049A0000u, 0x80800000u, 0x02020000u, 0x00000000u},  // 3, 0
    {0, 0, 0, 0, 0},                                                    // 3, 1
    {0, 0, 0, 0, 0},                                                    // 3, 2
    {0, 0, 0, 0, 0},                                                    // 3, 3
};

// Port 3 at swing 0, pre-emphasis 1 of mDpDriveTable.
#define DP_DRIVE_PORT3_S0P1_C0 0x00669800u
#define DP_DRIVE_PORT3_S0P1_C1 0x04660000u
// Swing 0 * 4 + pre-emphasis 1, the index SetPhyDriveLevels computes.
#define DP_DRIVE_ENTRY_S0P1 1u

// eDP panels whose DriveSettingsTable is 0.
const DP_DRIVE_ENTRY mEdpDriveTable[DP_DRIVE_TABLE_ENTRIES] = {
    {0x001A9800u, 0x041A0000u, 0x80800000u, 0x02020000u, 0},  // swing 0, pre-emphasis 0
    {0x00269800u, 0x04260000u, 0x70700000u, 0x02020000u, 0},  // 0, 1
    {0x00309800u, 0x04300000u, 0x60600000u, 0x02020000u, 0},  // 0, 2
    {0x00369800u, 0x04360000u, 0x45450000u, 0x02020000u, 0},  // 0, 3
    {0x00209800u, 0x04200000u, 0x80800000u, 0x02020000u, 0},  // 1, 0
    {0x00309800u, 0x04300000u, 0x68680000u, 0x02020000u, 0},  // 1, 1
    {0x00369800u, 0x04360000u, 0x55550000u, 0x02020000u, 0},  // 1, 2
    {0, 0, 0, 0, 0},                                          // 1, 3
    {0x00269800u, 0x04260000u, 0x80800000u, 0x02020000u, 0},  // 2, 0
    {0x00369800u, 0x04360000u, 0x65650000u, 0x02020000u, 0},  // 2, 1
    {0, 0, 0, 0, 0},                                          // 2, 2
    {0, 0, 0, 0, 0},                                          // 2, 3
    {0x00309800u, 0x04300000u, 0x80800000u, 0x02020000u, 0},  // 3, 0
    {0, 0, 0, 0, 0},                                          // 3, 1
    {0, 0, 0, 0, 0},                                          // 3, 2
    {0, 0, 0, 0, 0},                                          // 3, 3
};

#define DP_PHY_BYTE_ENABLES 0x0Fu

// Per lane a nibble of the adjust request: swing in bits 1:0, pre-emphasis
// in bits 3:2.
#define ADJUST_LANE_SHIFT 4u
// Both levels are two bits wide, so this mask also serves pre-emphasis once it is shifted down.
#define ADJUST_SWING_MASK 0x3u
#define ADJUST_PRE_EMPHASIS_SHIFT 2u

EFI_STATUS ComputeDriveLevels(UINT16 Request, UINT32 Lanes, const DISPLAY_DEVICE *Device, DRIVE_LEVELS *Levels) {
  if (Device == NULL || Levels == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Rounds down to a count with whole lanes to read: 3 gives 2, 0 gives 1.
  UINT32 InUse = Lanes == 4 ? 4u : (Lanes >= 2 ? 2u : 1u);
  UINT8 Swing = 0;
  UINT8 PreEmphasis = 0;
  for (UINT32 Lane = 0; Lane < InUse; Lane++) {
    // The nibbles of higher lanes stay above this one, so both levels below must be masked.
    UINT32 Nibble = (UINT32)Request >> (Lane * ADJUST_LANE_SHIFT);
    UINT8 LaneSwing = (UINT8)(Nibble & ADJUST_SWING_MASK);
    UINT8 LanePreEmphasis = (UINT8)((Nibble >> ADJUST_PRE_EMPHASIS_SHIFT) & ADJUST_SWING_MASK);
    if (LaneSwing > Swing) {
      Swing = LaneSwing;
    }
    if (LanePreEmphasis > PreEmphasis) {
      PreEmphasis = LanePreEmphasis;
    }
  }
  // Swing and pre-emphasis may come from different lanes, so the pair can exceed the limit though
  // no lane asked for that. Request 0x0083 on two lanes: lane 0 wants swing 3, lane 1 pre-emphasis
  // 2; the limit at 2 is 1, giving swing 1, pre-emphasis 2.
  if (Swing > mMaxSwingForPreEmphasis[PreEmphasis]) {
    Swing = mMaxSwingForPreEmphasis[PreEmphasis];
  }
  Levels->RequestSwing = Swing;
  Levels->DriveSwing = Swing;
  Levels->RequestPreEmphasis = PreEmphasis;
  Levels->DrivePreEmphasis = PreEmphasis;

  // PanelInfo points to a PORT_INFO for this output kind but to a PANEL_INFO for eDP, so the kind
  // is tested before the cast.
  if (Device->OutputKind == OUTPUT_KIND_DP && Device->PanelInfo != NULL) {
    const PORT_INFO *Port = (const PORT_INFO *)Device->PanelInfo;
    // An override is refused, not cut: swing 2 with pre-emphasis 2 fails because the limit is 1.
    // The range test comes first because the level then indexes the limit array.
    if (Port->DriveOverride == 1) {
      // The override's pre-emphasis is a 3-bit field: anything above 3 has
      // no table row, like a pair above the limit.
      if (Port->PreEmphasisLevel > DP_MAX_LEVEL ||
          Port->SwingLevel > mMaxSwingForPreEmphasis[Port->PreEmphasisLevel]) {
        return EFI_INVALID_PARAMETER;
      }
      Levels->DriveSwing = Port->SwingLevel;
      Levels->DrivePreEmphasis = Port->PreEmphasisLevel;
    }
  }
  return EFI_SUCCESS;
}

VOID SetPhyDriveLevels(const DISPLAY_DEVICE *Device, UINT32 PortRegister, UINT8 Swing, UINT8 PreEmphasis) {
  UINT32 W1;
  UINT32 W2;
  UINT32 W3;
  UINT32 W4;
  switch (PortRegister) {
    case DP_PORT_1_REG:
    case DP_PORT_3_REG:
      W1 = PHY_DRIVE_W1_PORTS_1_3_REG;
      W2 = PHY_DRIVE_W2_PORTS_1_3_REG;
      W3 = PHY_DRIVE_W3_PORTS_1_3_REG;
      W4 = PHY_DRIVE_W4_PORTS_1_3_REG;
      break;
    case DP_PORT_2_REG:
      W1 = PHY_DRIVE_W1_PORT_2_REG;
      W2 = PHY_DRIVE_W2_PORT_2_REG;
      W3 = PHY_DRIVE_W3_PORT_2_REG;
      W4 = PHY_DRIVE_W4_PORT_2_REG;
      break;
    default:
      return;
  }
  if (Device == NULL || Swing > DP_MAX_LEVEL || PreEmphasis > DP_MAX_LEVEL) {
    return;
  }
  BOOLEAN EdpTable = FALSE;
  if (Device->OutputKind == OUTPUT_KIND_EDP && Device->PanelInfo != NULL &&
      ((const PANEL_INFO *)Device->PanelInfo)->DriveSettingsTable == 0) {
    EdpTable = TRUE;
  }
  UINT32 Entry = (UINT32)Swing * 4u + PreEmphasis;
  DP_DRIVE_ENTRY Values = EdpTable ? mEdpDriveTable[Entry] : mDpDriveTable[Entry];
  if (!EdpTable && PortRegister == DP_PORT_3_REG && Entry == DP_DRIVE_ENTRY_S0P1) {
    Values.C0 = DP_DRIVE_PORT3_S0P1_C0;
    Values.C1 = DP_DRIVE_PORT3_S0P1_C1;
  }
  (VOID) PhyWriteDword(W4, Values.C3, DP_PHY_BYTE_ENABLES);
  (VOID) PhyWriteDword(W1, Values.C0, DP_PHY_BYTE_ENABLES);
  (VOID) PhyWriteDword(W2, Values.C1, DP_PHY_BYTE_ENABLES);
  (VOID) PhyWriteDword(W3, Values.C2, DP_PHY_BYTE_ENABLES);
  (VOID) PhyWriteDword(W4, Values.C4, DP_PHY_BYTE_ENABLES);
}

VOID WriteTrainingLaneSet(UINT8 AuxChannel, UINT32 Lanes, UINT8 Swing, UINT8 PreEmphasis, BOOLEAN MaxSwingReached,
                          BOOLEAN MaxPreEmphasisReached) {
  UINT8 Value = (UINT8)(((PreEmphasis & ADJUST_SWING_MASK) << DPCD_LANE_SET_PRE_EMPHASIS_SHIFT) |
                        (Swing & ADJUST_SWING_MASK));
  if (MaxSwingReached) {
    Value |= DPCD_LANE_SET_MAX_SWING;
  }
  if (MaxPreEmphasisReached) {
    Value |= DPCD_LANE_SET_MAX_PRE_EMPHASIS;
  }
  // There are four TRAINING_LANEx_SET bytes.
  UINT32 Count = Lanes > DP_MAX_LANES ? DP_MAX_LANES : Lanes;
  // cppcheck-suppress knownConditionTrueFalse ; Lanes is the caller's lane count, 0 included: not always 0
  if (Count == 0) {
    return;
  }
  UINT8 Bytes[DP_MAX_LANES] = {Value, Value, Value, Value};
  (VOID) AuxWrite(AuxChannel, AUX_REQUEST_NATIVE, DPCD_TRAINING_LANE0_SET, Count, Bytes);
}
