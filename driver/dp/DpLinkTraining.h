// DisplayPort link training, shared by the DisplayPort and eDP outputs: the
// port register of each DisplayPort-capable port, the drive levels of the
// display PHY (voltage swing and pre-emphasis) with their two drive tables,
// and the two training phases (clock recovery on pattern 1, channel
// equalisation and lane alignment on pattern 2) as the DisplayPort standard
// lays them out.
//
// Before any of these runs, the port is enabled with its lane count and
// pipe, its PLL is locked and mPipeline.PhyAccessPort selects the port's
// PHY group (the drive levels go through the PHY access).
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

// ---------------------------------------------------------------------------
// DisplayPort port register, one per port (GetDpPortRegister).
#define DP_PORT_1_REG 0x1E4100u
#define DP_PORT_2_REG 0x1E4200u
#define DP_PORT_3_REG 0x1E4300u

// Port register: enable, the link training pattern, lane count - 1,
// enhanced framing, pipe select (pipe A, B, C) and the bit set while clock
// recovery runs.
REGISTER_BIT(DP_PORT, ENABLE, 31);
REGISTER_FIELD(DP_PORT, TRAINING, 28, 2);
#define DP_PORT_TRAINING_PATTERN_1 0u
#define DP_PORT_TRAINING_PATTERN_2 1u
#define DP_PORT_TRAINING_IDLE 2u
#define DP_PORT_TRAINING_NORMAL 3u
REGISTER_FIELD(DP_PORT, LANE_COUNT, 19, 3);
REGISTER_BIT(DP_PORT, ENHANCED_FRAMING, 18);
REGISTER_FIELD(DP_PORT, PIPE_SELECT, 16, 2);
REGISTER_BIT(DP_PORT, CLOCK_RECOVERY, 7);
// The link's fields, cleared before lane count, framing and pipe are set.
#define DP_PORT_LINK (DP_PORT_LANE_COUNT_MASK | DP_PORT_ENHANCED_FRAMING | DP_PORT_PIPE_SELECT_MASK)

// Lane-count byte (DPCD MAX_LANE_COUNT layout): bits 4:0 the lane count,
// bit 7 enhanced framing.
#define DP_LANE_COUNT_MASK 0x1Fu
#define DP_ENHANCED_FRAMING_CAP 0x80u
#define DP_MAX_LANES 4u

// Link-rate codes (DPCD MAX_LINK_RATE, LINK_BW_SET).
#define DP_LINK_RATE_1_62 0x06u
#define DP_LINK_RATE_2_7 0x0Au
#define DP_LINK_RATE_5_4 0x14u
#define DP_LINK_RATE_8_1 0x1Eu

// ---------------------------------------------------------------------------
// DPCD link configuration and status bytes used by the training.
#define DPCD_TRAINING_PATTERN_MASK 0x03u
#define DPCD_TRAINING_PATTERN_1 0x01u
#define DPCD_TRAINING_PATTERN_2 0x02u
#define DPCD_SCRAMBLING_DISABLE 0x20u
// TRAINING_LANEx_SET.
#define DPCD_LANE_SET_PRE_EMPHASIS_SHIFT 3u
#define DPCD_LANE_SET_MAX_SWING 0x04u
#define DPCD_LANE_SET_MAX_PRE_EMPHASIS 0x20u

// Lane status as one value: 0x202 in bits 7:0, 0x203 in 15:8, 0x204 in
// 23:16. Per lane a nibble: CR done (bit 0), channel EQ done (1), symbol
// locked (2); interlane align done is bit 16.
#define DP_CR_DONE_MASK_1_LANE 0x0001u
#define DP_CR_DONE_MASK_2_LANES 0x0011u
#define DP_CR_DONE_MASK_4_LANES 0x1111u
#define DP_EQ_DONE_MASK_1_LANE 0x10006u
#define DP_EQ_DONE_MASK_2_LANES 0x10066u
#define DP_EQ_DONE_MASK_4_LANES 0x16666u

// ---------------------------------------------------------------------------
// Bounds and fixed waits.
#define DP_CR_CHECK_DELAY_US 100u
#define DP_EQ_CHECK_DELAY_US 400u
#define DP_IDLE_PATTERN_US 17000u
// The idle pattern's hold ends early once the sink says it is in sync
// (SINK_STATUS bit 0: it has aligned on the idle pattern of the trained
// link): first read DP_IDLE_FIRST_CHECK_US into the idle pattern (two of
// its periods take 61 us at 2.7 Gbit/s, 101 us at 1.62), then every
// DP_IDLE_POLL_US; DP_IDLE_PATTERN_US of these stalls stays the bound, so a
// sink that never says so holds at most 17 reads longer than before.
#define DP_IDLE_FIRST_CHECK_US 110u
#define DP_IDLE_POLL_US 1000u
#define DPCD_SINK_STATUS 0x205u
#define DPCD_SINK_STATUS_IN_SYNC 0x01u
// TRAINING_AUX_RD_INTERVAL: 0 gives DP_EQ_CHECK_DELAY_US before each
// equalisation check; 1 to 4 that many times 4 ms (a larger value, which
// the standard reserves, is taken as 4).
#define DPCD_TRAINING_AUX_RD_INTERVAL 0x00Eu
#define DP_TRAINING_INTERVAL_MASK 0x7Fu
#define DP_TRAINING_INTERVAL_UNIT_US 4000u
#define DP_TRAINING_INTERVAL_MAX 4u
// Clock recovery ends after the same request five times in a row.
#define DP_CR_SAME_REQUEST_LIMIT 5u
// Clock recovery also ends after this many adjustments whatever the sink
// asks. A sink that raises its levels step by step needs far fewer (ten
// allowed level pairs, each asked for at most four times in a row); one
// that keeps changing its request without ever asking for the top swing
// would otherwise keep the loop going for ever.
#define DP_CR_MAX_ADJUSTMENTS 64u
// Equalisation is checked at most six times, with five adjustments between.
#define DP_EQ_MAX_ADJUSTMENTS 5u

// ---------------------------------------------------------------------------
// Drive levels (DisplayPort levels 0..3). Swing + pre-emphasis never goes
// above 3: mMaxSwingForPreEmphasis[P] is the highest swing at pre-emphasis P.
#define DP_MAX_LEVEL 3u
extern const UINT8 mMaxSwingForPreEmphasis[4];

typedef struct {
  UINT8 DriveSwing;          // written into the PHY
  UINT8 DrivePreEmphasis;    // written into the PHY
  UINT8 RequestSwing;        // sent to the sink in TRAINING_LANEx_SET
  UINT8 RequestPreEmphasis;  // sent to the sink
} DRIVE_LEVELS;

// One row of a drive table: the four PHY drive registers' values for one
// swing / pre-emphasis pair (C3 is the first write of W4, C4 the second).
typedef struct {
  UINT32 C0;
  UINT32 C1;
  UINT32 C2;
  UINT32 C3;
  UINT32 C4;
} DP_DRIVE_ENTRY;

// Indexed by swing * 4 + pre-emphasis; pairs above the limit are all 0.
#define DP_DRIVE_TABLE_ENTRIES 16u
extern const DP_DRIVE_ENTRY mDpDriveTable[DP_DRIVE_TABLE_ENTRIES];
extern const DP_DRIVE_ENTRY mEdpDriveTable[DP_DRIVE_TABLE_ENTRIES];

// Port register offset (from BAR0) of a DisplayPort or eDP PortId (7, 8,
// 9); 0 for any other.
UINT32 GetDpPortRegister(UINT32 PortId);
// Holds the idle pattern the port sends until the sink on AuxChannel says it
// is in sync, at most DP_IDLE_PATTERN_US (a read that fails gives the rest
// of it as one stall).
VOID HoldIdlePattern(UINT8 AuxChannel);

// Drive levels for an ADJUST_REQUEST value Request (0x206 in bits 7:0,
// 0x207 in bits 15:8) over the first Lanes lanes (lane 0 always, lane 1
// from two lanes, lanes 2 and 3 with four): the highest swing and the
// highest pre-emphasis asked for, the swing cut to what that pre-emphasis
// allows. A DisplayPort device whose port has a drive override gets the
// table's fixed levels for the PHY (the request pair still goes to the
// sink). EFI_INVALID_PARAMETER for a null argument, or for an override
// whose pre-emphasis is above 3 or whose swing is above what its
// pre-emphasis allows.
EFI_STATUS ComputeDriveLevels(UINT16 Request, UINT32 Lanes, const DISPLAY_DEVICE *Device, DRIVE_LEVELS *Levels);

// Writes the PHY drive registers of the port whose port register is
// PortRegister for one swing / pre-emphasis pair: eDP panels whose
// DriveSettingsTable is 0 take mEdpDriveTable, every other device
// mDpDriveTable (port 3 has its own C0 / C1 at swing 0, pre-emphasis 1).
// Order: W4 := C3, W1 := C0, W2 := C1, W3 := C2, W4 := C4. A pair whose sum
// is above 3 writes the table's zero row; a level above 3, or a register
// that is not a port register, writes nothing.
VOID SetPhyDriveLevels(const DISPLAY_DEVICE *Device, UINT32 PortRegister, UINT8 Swing, UINT8 PreEmphasis);

// Writes TRAINING_LANE0_SET .. TRAINING_LANE(Lanes - 1)_SET in one native
// write, every lane the same byte: swing in bits 1:0, pre-emphasis in 4:3,
// max swing reached (bit 2), max pre-emphasis reached (bit 5). Lanes above
// 4 write four bytes; 0 writes nothing. The AUX status is not used.
VOID WriteTrainingLaneSet(UINT8 AuxChannel, UINT32 Lanes, UINT8 Swing, UINT8 PreEmphasis, BOOLEAN MaxSwingReached,
                          BOOLEAN MaxPreEmphasisReached);

// Lane status tests over the first Lanes lanes. A failed status read counts
// as not done. A lane count other than 1, 2 and 4 has no mask: TRUE.
BOOLEAN IsClockRecoveryDone(UINT32 Lanes, UINT8 AuxChannel);
BOOLEAN IsChannelEqualized(UINT32 Lanes, UINT8 AuxChannel);

// The sink's ADJUST_REQUEST (0x207 << 8 | 0x206); Previous when the read
// fails, so that a lost reply neither moves the drive levels nor counts as
// a new request.
UINT16 ReadAdjustRequest(UINT8 AuxChannel, UINT16 Previous);

// Clock recovery on training pattern 1, starting at swing 0 / pre-emphasis
// 0, raising the levels as the sink asks. EFI_SUCCESS with the last request
// read in *LastRequest (0 when the first check passed); EFI_DEVICE_ERROR
// after the same request five times in a row, on the check after the swing
// reached 3, or after DP_CR_MAX_ADJUSTMENTS adjustments; EFI_INVALID_PARAMETER
// for a drive override beyond the limits or a null argument.
EFI_STATUS TrainClockRecovery(DISPLAY_DEVICE *Device, UINT32 Lanes, UINT8 AuxChannel, UINT16 *LastRequest);

// Channel equalisation on training pattern 2, starting from the levels of
// StartRequest. EFI_SUCCESS when every lane in use reports EQ done and
// symbol lock with interlane alignment; EFI_DEVICE_ERROR when clock
// recovery is lost or after the sixth check; EFI_INVALID_PARAMETER as for
// clock recovery.
EFI_STATUS TrainChannelEqualization(DISPLAY_DEVICE *Device, UINT32 Lanes, UINT8 AuxChannel, UINT16 StartRequest);

// Trains the link of the device's port: LINK_BW_SET := LinkRateCode,
// LANE_COUNT_SET from the lane count the port register runs (enhanced
// framing from LaneCountByte bit 7 when the port runs no more lanes than
// LaneCountByte offers), clock recovery, equalisation, then training off in
// the sink and the port through the idle pattern (17 ms) to normal
// operation. LaneCountByte has the MAX_LANE_COUNT layout; its lane count
// must be 1, 2 or 4 (else EFI_INVALID_PARAMETER, nothing touched).
// EFI_SUCCESS; EFI_DEVICE_ERROR when a phase failed (the port keeps its
// training pattern and bit 7); or the AUX error of the final
// TRAINING_PATTERN_SET read or write (after the port went to normal
// operation).
EFI_STATUS TrainDpLink(UINT8 LaneCountByte, DISPLAY_DEVICE *Device, UINT8 AuxChannel, UINT8 LinkRateCode);
