// Port PLLs inside the display PHY, the PHY lanes and the power of the two
// PHY groups, and the DSI PLL in the clock unit. Every operation acts on the
// selection in mPipeline: ClockChannel picks the PLL, PhyLanePort the lanes,
// PhyAccessPort the PHY group that PHY register accesses reach.
#include "pipeline/PllLanes.h"

#include "dsi/DsiPixel.h"
#include "pipeline/PipelineSelection.h"
#include "pipeline/Sideband.h"
#include "platform/Platform.h"

// Turns a port clock into divider settings, brings a port PLL to lock while its lanes are held in
// reset, and switches PHY lanes and groups on and off; a separate path searches dividers for the
// DSI PLL and locks it. ProgramPortPll is the main flow: divider search, old PLL off, group power
// check, lane reset, dividers, lock, lane setup, reset release. It waits for the group's power but
// does not switch it on, so that has to be requested earlier through UpdatePhyGroupUse. The use
// counts kept there also decide how far PowerDownUnusedLanes may go.
MODULE_STATE UINT32 mPhyGroupUseCount[2] = {0, 0};

// Last value written to the DSI PLL control register: what the register is
// taken to hold on revisions whose clock unit cannot be read.
MODULE_STATE static UINT32 mDsiPllControl = 0;

// ---------------------------------------------------------------------------
// PLL relations: VCO = 100000 kHz * M1 * M2 / N with M1 = 2, N = 1; the port
// clock times 5 is VCO / (P1 * P2).
#define PLL_M1 2u
#define PLL_N 1u
#define PLL_VCO_PER_M2 200000u        // kHz per unit of M2
#define PLL_M2_SCALE 10000u           // the search keeps M2 in 1/10000
#define PLL_M2_MIN 20000u             // 2.0000
#define PLL_M2_MAX 2550000u           // 255.0000
#define PLL_VCO_MIN 4800000u
// Both VCO bounds are inclusive: a port clock of 162000 with P1 = 4 and P2 = 2 lands exactly on
// 6480000 and is accepted.
#define PLL_VCO_MAX 6480000u
#define PLL_VCO_LOOP_FILTER_EXACT 5400000u
#define PLL_VCO_LOOP_FILTER_HIGH 6200000u
#define PLL_PPM_CLOSE 10u
// Starting error in ppm, high enough that a first candidate in the VCO range is normally taken
// even when it is not close.
#define PLL_NO_ERROR_YET 1000000u
#define PLL_FRACTION_BITS 22u

// PLL_DIVIDERS carries M2, M1 and N packed in one word (bits 16 and up, 15..8 and 7..0) and P1, P2
// in another (bits 8 and up, 7..0). SearchPllDividers packs them and ProgramPllDividers unpacks
// them, so both must change together.
#define PLL_DIVIDERS_M2_SHIFT 16u
#define PLL_DIVIDERS_M1_SHIFT 8u
#define PLL_POST_P1_SHIFT 8u
#define PLL_POST_P2_MASK 0xFFu
#define PLL_PHY_P1_SHIFT 5u

// PLL control register fields written when the PLL is programmed.
#define PORT_PLL_SELECT_MASK 0xC3FFFFFFu  // bits 29..26 cleared
#define PORT_PLL_SELECT_BITS 0x30000000u  // bits 29..28 set
#define PORT_PLL_PORT3 0x00004000u

#define PHY_CONTROL_GROUP0_PLL 0x00000001u
#define PHY_CONTROL_GROUP1_PLL 0x00000002u
#define PHY_CONTROL_GROUP0_LANE_FIELD 0x01800000u  // bits 24..23
#define PHY_CONTROL_GROUP0_LANES_ON 0x01000000u
#define PHY_CONTROL_GROUP1_LANE_FIELD 0x06000000u  // bits 26..25
#define PHY_CONTROL_GROUP1_LANES_ON 0x04000000u
#define PHY_CONTROL_LANE_OVERRIDE_PORT1 11u  // first override bit per port
#define PHY_CONTROL_LANE_OVERRIDE_PORT2 15u
#define PHY_CONTROL_LANE_OVERRIDE_PORT3 19u
#define PHY_LANE_MAX 4u
#define PHY_LANE_POWER_UP_SETTLE_US 3u

#define PHY_POWER_GATE_POLL_ROUNDS 50u
#define PHY_POWER_GATE_POLL_US 100u

#define PORT_PLL_ENABLE_SETTLE_US 1u
#define PORT_PLL_LOCK_DELAY_US 5000u

// PHY registers of the port PLL (byte addresses).
#define PHY_PLL_CLOCK_GATE_OFF 0x20u
#define PHY_PLL_CLOCK_GATE_ON 0x60u
#define PHY_PLL_FRACTION_ENABLE 0x01u
#define PHY_PLL_FRACTION_MODE_MASK 0x0Fu
#define PHY_PLL_FRACTION_MODE_ON 0x0Au
#define PHY_PLL_FRACTION_MODE_OFF 0x0Bu
#define PHY_PLL_VCO_RANGE_MASK 0x3Cu
#define PHY_PLL_VCO_RANGE_LOW 0x2Cu
#define PHY_PLL_VCO_LOW_BIT 0x08u

// Addresses, not values, of the PHY registers one PLL needs. The two sets below differ only in
// addresses, which lets ProgramPllDividers run the same steps for every clock channel.
typedef struct {
  UINT32 PostDividers;
  UINT32 M2Integer;
  UINT32 N;
  UINT32 Fraction[3];
  UINT32 FractionEnable;
  // Paired by index with the four loop filter bytes. The addresses do not ascend (the third lies
  // above the fourth), so the order of the entries must be kept.
  UINT32 LoopFilter[4];
  UINT32 FractionMode;
  UINT32 VcoRange;
  UINT32 VcoLow;
  UINT32 ClockGate;
} PLL_PHY_REGISTERS;

// Set A serves clock channels 0 and 2, set B clock channel 1.
static constexpr PLL_PHY_REGISTERS mPllRegisterSetA = {
    0x8135, 0x8000, 0x8005, {0x8008, 0x8009, 0x800A}, 0x800E,
    {0x8018, 0x8019, 0x8020, 0x801A}, 0x8024, 0x8029, 0x802B, 0x8139};
static constexpr PLL_PHY_REGISTERS mPllRegisterSetB = {
    0x8081, 0x8180, 0x8185, {0x8188, 0x8189, 0x818A}, 0x818E,
    {0x8198, 0x8199, 0x81A0, 0x819A}, 0x81A4, 0x81A9, 0x81AB, 0x8085};

static constexpr UINT32 mPortPllControlRegs[PIPE_COUNT] = {
    PORT_PLL_CONTROL_0_REG, PORT_PLL_CONTROL_1_REG, PORT_PLL_CONTROL_2_REG};

// Loop filter bytes by VCO.
static constexpr UINT8 mLoopFilterDefault[4] = {5, 11, 9, 3};
static constexpr UINT8 mLoopFilterExact[4] = {3, 8, 9, 1};  // VCO exactly 5400000
static constexpr UINT8 mLoopFilterHigh[4] = {4, 9, 8, 3};   // VCO 6200000 and above

// Clock channel routing bytes of ports 1 and 2.
#define PHY_ROUTE_PORT1_A 0x8222u
#define PHY_ROUTE_PORT1_B 0x814Du
#define PHY_ROUTE_PORT2_A 0x8422u
#define PHY_ROUTE_PORT2_B 0x8099u
// Indexed directly by clock channel with two entries; RoutePllClockChannel turns away channel 2
// before it reads them.
static constexpr UINT8 mRouteValueA[2] = {0x10, 0x30};  // clock channel 0, 1
static constexpr UINT8 mRouteValueB[2] = {0x83, 0xA3};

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
static constexpr PHY_LANE_REGISTERS mLaneRegistersPort2 = {
    {0x2600, 0x2602, 0x2800, 0x2802}, {0x2606, 0x2806}, {0x2630, 0x2830}, {0x24B8, 0x28B8, 0x2AB8}};
static constexpr UINT8 mLaneResetBits[4] = {0x80, 0x01, 0x80, 0x01};
#define PHY_LANE_SOFT_RESET_BIT 0x80u
#define PHY_LANE_COUNT_ENABLE 0x40000000u
#define PHY_UNUSED_LANE_REG 0x8172u
#define PHY_UNUSED_LANE_BIT 0x40u

// Both clock bounds are inclusive, and the table rows join without a gap in whole kHz: 33000
// belongs to the first row, 33001 to the second.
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

// DSI PLL.
#define DSI_PLL_ENABLE 0x80000000u
#define DSI_PLL_GATE 0x40000000u
#define DSI_PLL_POST_DIVIDER_SHIFT 17u
#define DSI_PLL_PORT_A_OUTPUT 0x00000100u
#define DSI_PLL_PORT_C_OUTPUT 0x00000080u
#define DSI_PLL_LOCK 0x00000001u
#define DSI_PLL_KEEP_MASK 0xFFFFF81Fu
#define DSI_PLL_DIVIDER_VALID 0x00020000u
#define DSI_PLL_REF_STEP 250u  // kHz per unit of M
#define DSI_PLL_M_MIN 70u
#define DSI_PLL_M_MAX 96u
#define DSI_PLL_K_MIN 2u
#define DSI_PLL_K_MAX 6u
#define DSI_PLL_VCO_MIN 17500u
#define DSI_PLL_VCO_MAX 24000u
#define DSI_PLL_TARGET_MIN 3000u
#define DSI_PLL_TARGET_MAX 10000u
#define DSI_PLL_ERROR_GOOD 62u  // in 1/10000
#define DSI_PLL_RESET_US 10u
#define DSI_PLL_SETTLE_US 1000u
#define DSI_PLL_LOCK_POLLS 20001u
#define DSI_PLL_LOCK_POLL_US 100u

#define DSI_CONFIG_LINK_FLAGS 0x06u
#define DSI_LINK_DUAL_MASK 0x0003u
#define DSI_LINK_LANES_SHIFT 2u
#define DSI_LINK_LANES_MASK 0x3u

// Register code for each M, indexed by M - 70: M = 71 gives 461 and M = 96 gives 418. The codes
// follow no numeric order, so M can't be written to the register directly.
static constexpr UINT16 mDsiPllMCodes[DSI_PLL_M_MAX - DSI_PLL_M_MIN + 1] = {
    411, 461, 486, 243, 377, 188, 350, 175, 343, 427, 213, 106, 53, 282,
    397, 454, 227, 113, 56, 284, 142, 71, 35, 273, 136, 324, 418};

// ---------------------------------------------------------------------------
static VOID UpdateRegister(UINT32 Offset, UINT32 AndMask, UINT32 OrBits) {
  DisplayRegUpdate(Offset - DISPLAY_REG_BLOCK, AndMask, OrBits);
}

static BOOLEAN IsDigitalPort(UINT8 Port) {
  return Port >= PHY_PORT_1 && Port <= PHY_PORT_3;
}

// Channels 0 and 2 share the same addresses; which PLL is reached then depends on the PHY group
// that PhyAccessPort selects. That selection has to be made before any PHY step runs.
static const PLL_PHY_REGISTERS *SelectedPllRegisters(VOID) {
  return mPipeline.ClockChannel == 1 ? &mPllRegisterSetB : &mPllRegisterSetA;
}

static const PHY_LANE_REGISTERS *SelectedLaneRegisters(VOID) {
  return mPipeline.PhyLanePort == PHY_PORT_2 ? &mLaneRegistersPort2 : &mLaneRegistersPort13;
}

static UINT32 LaneOverrideShift(UINT8 Port) {
  switch (Port) {
    case PHY_PORT_1:
      return PHY_CONTROL_LANE_OVERRIDE_PORT1;
    case PHY_PORT_2:
      return PHY_CONTROL_LANE_OVERRIDE_PORT2;
    default:
      return PHY_CONTROL_LANE_OVERRIDE_PORT3;
  }
}

// Mask of lanes 0..Count-1 (Count above 4: all four).
static UINT32 LowLanes(UINT32 Count) {
  // Two lanes give 0xF >> 2 = 0x3 and zero lanes give 0. The test for 4 and above keeps the
  // unsigned subtraction from wrapping into an invalid shift count.
  return Count >= PHY_LANE_MAX ? 0xFu : (0xFu >> (PHY_LANE_MAX - Count));
}

// ---------------------------------------------------------------------------
EFI_STATUS SearchPllDividers(UINT32 PortClock, PLL_DIVIDERS *Dividers) {
  UINT32 BestError = PLL_NO_ERROR_YET;
  UINT32 BestP1 = 0, BestP2 = 0, BestM2 = 0, BestFraction = 0, BestVco = 0;
  BOOLEAN Found = FALSE;

  // Above PLL_MAX_PORT_CLOCK no divider set reaches the VCO range; the
  // bound also keeps every product below in 32 bits.
  UINT32 Target = PortClock <= PLL_MAX_PORT_CLOCK ? (PortClock * 10u) / 2u : 0;

  for (UINT32 P1 = 4; Target != 0 && P1 >= 2; P1--) {
    for (UINT32 P2 = 20; P2 >= 1; P2--) {
      // P2 may be odd only up to 10; from 12 to 20 just the even values are tried.
      if (P2 > 10 && (P2 & 1u) != 0) {
        continue;
      }
      UINT32 Vco = Target * P1 * P2;
      UINT32 M2 = Vco / PLL_VCO_PER_M2;
      // Remainder of M2 in steps of 1/10000, cut off, not rounded. For 162000 with P1 * P2 = 8 the
      // VCO is 6480000, so M2 = 32 and Fraction = 80000 * 10000 / 200000 = 4000.
      UINT32 Fraction = (Vco % PLL_VCO_PER_M2) * PLL_M2_SCALE / PLL_VCO_PER_M2;
      UINT32 Scaled = M2 * PLL_M2_SCALE + Fraction;
      if (Scaled < PLL_M2_MIN || Scaled > PLL_M2_MAX) {
        continue;
      }
      // The VCO is worked out again from the truncated M2, in steps of 20 kHz, so that the range
      // check and the error judge what the PLL will really produce.
      UINT32 ActualVco = Fraction * PLL_VCO_PER_M2 / PLL_M2_SCALE + M2 * PLL_VCO_PER_M2;
      if (ActualVco < PLL_VCO_MIN || ActualVco > PLL_VCO_MAX) {
        continue;
      }
      UINT32 Produced = ActualVco / (P1 * P2);
      UINT32 Error = Produced > Target ? Produced - Target : Target - Produced;
      UINT32 Ppm = (UINT32)DivU64x64Remainder(1000000ull * Error, Target, NULL);

      // Among candidates under 10 ppm the larger P1 * P2 wins, which means the higher VCO. For
      // 162000 the product 8 is found first and product 6 (VCO 4860000) doesn't replace it, though
      // both are exact. Equal products keep the earlier pair, the one with the larger P1.
      if (Ppm < PLL_PPM_CLOSE && P1 * P2 > BestP1 * BestP2) {
        BestP1 = P1, BestP2 = P2, BestM2 = M2, BestFraction = Fraction, BestVco = ActualVco;
        BestError = 0;
        Found = TRUE;
      }
      // Fallback while no close match has been taken: a candidate must beat the best error by more
      // than 10 ppm. Setting BestError to 0 above closes this branch for the rest of the search.
      if (BestError > 0 && Ppm + PLL_PPM_CLOSE < BestError) {
        BestP1 = P1, BestP2 = P2, BestM2 = M2, BestFraction = Fraction, BestVco = ActualVco;
        BestError = Ppm;
        Found = TRUE;
      }
    }
  }

  Dividers->Vco = BestVco;
  Dividers->Dividers = (BestM2 << PLL_DIVIDERS_M2_SHIFT) | (PLL_M1 << PLL_DIVIDERS_M1_SHIFT) | PLL_N;
  Dividers->M2Fraction = 0;
  if (BestFraction != 0) {
    // Fraction / 10000 as a 22-bit binary fraction, rounded up.
    UINT64 Remainder;
    // The shift needs 64 bits, since 9999 << 22 exceeds 32. A fraction of 4000 gives 1677721.6,
    // stored as 1677722 (0x19999A). Even 9999 rounds up to 4193885, which still fits in 22 bits.
    UINT64 Fixed = DivU64x64Remainder((UINT64)BestFraction << PLL_FRACTION_BITS, PLL_M2_SCALE, &Remainder);
    Dividers->M2Fraction = (UINT32)Fixed + (Remainder != 0 ? 1u : 0u);
  }
  Dividers->PostDividers = (BestP1 << PLL_POST_P1_SHIFT) | BestP2;
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Drops the search status; a caller recognises a port clock out of reach by Vco being 0.
VOID FindPllDividers(UINT32 PortClock, PLL_DIVIDERS *Dividers) {
  SearchPllDividers(PortClock, Dividers);
}

// ---------------------------------------------------------------------------
EFI_STATUS DisablePortPll(VOID) {
  if (mPipeline.ClockChannel >= PIPE_COUNT) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Control = mPortPllControlRegs[mPipeline.ClockChannel];
  UpdateRegister(Control, ~PORT_PLL_ENABLE, 0);
  for (UINT32 Round = 0; (DisplayRegRead(Control) & PORT_PLL_LOCK) != 0; Round++) {
    if (Round == PORT_PLL_LOCK_POLL_ROUNDS) {
      return EFI_TIMEOUT;
    }
    DelayMicroseconds(PORT_PLL_POLL_US);
  }
  return EFI_SUCCESS;
}

// Polls the status bit of the port's PHY group for up to 2000 waits of 10 us, about 20 ms, with a
// last read after the final wait. It only observes: a group nobody has powered ends in
// EFI_TIMEOUT.
static EFI_STATUS WaitPhyGroupPowered(UINT8 Port) {
  UINT32 Powered = GetPhyGroup(Port) == PHY_GROUP_1 ? PHY_STATUS_GROUP1_POWERED
                                                    : PHY_STATUS_GROUP0_POWERED;
  for (UINT32 Round = 0; (DisplayRegRead(PHY_STATUS_REG) & Powered) == 0; Round++) {
    if (Round == PHY_POWERED_POLL_ROUNDS) {
      return EFI_TIMEOUT;
    }
    DelayMicroseconds(PHY_POWERED_POLL_US);
  }
  return EFI_SUCCESS;
}

// PanelInfo points to a different structure for each output kind, so the kind must be checked
// before the cast. Output kinds other than DP and eDP, and devices without panel data, count as
// having no downspread.
static BOOLEAN UsesDownspread(const DISPLAY_DEVICE *Device) {
  if (Device->PanelInfo == NULL) {
    return FALSE;
  }
  switch (Device->OutputKind) {
    case OUTPUT_KIND_DP:
      return ((const PORT_INFO *)Device->PanelInfo)->Downspread != 0;
    case OUTPUT_KIND_EDP:
      return ((const PANEL_INFO *)Device->PanelInfo)->Downspread != 0;
    default:
      return FALSE;
  }
}

// Works on the PLL, lanes and PHY group selected in mPipeline, which the caller must have set to
// match Device. After an error past the divider search the old PLL is no longer enabled, and
// nothing is restored.
EFI_STATUS ProgramPortPll(DISPLAY_DEVICE *Device, UINT32 PortClock, UINT32 LaneCount) {
  if (Device == NULL || !IsDigitalPort(mPipeline.PhyLanePort) || mPipeline.ClockChannel >= PIPE_COUNT) {
    return EFI_INVALID_PARAMETER;
  }
  // The dividers are found before anything is touched: a port clock out of
  // the PLL's reach leaves the running PLL alone.
  PLL_DIVIDERS Dividers;
  if (EFI_ERROR(SearchPllDividers(PortClock, &Dividers))) {
    return EFI_UNSUPPORTED;
  }

  UINT8 Port = mPipeline.PhyLanePort;
  UINT32 Control = mPortPllControlRegs[mPipeline.ClockChannel];
  // The old PLL must have lost its lock before its select bits and dividers change. A time-out
  // here returns with the enable bit cleared and the other settings untouched.
  EFI_STATUS Status = DisablePortPll();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The steps below send PHY messages to this group, so its power is confirmed first.
  Status = WaitPhyGroupPowered(Port);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  if (Port == PHY_PORT_3) {
    UpdateRegister(Control, PORT_PLL_SELECT_MASK & ~PORT_PLL_PORT3, PORT_PLL_SELECT_BITS | PORT_PLL_PORT3);
    UpdateRegister(PHY_CONTROL_REG, 0xFFFFFFFFu, PHY_CONTROL_GROUP1_PLL);
  } else {
    // The mask clears bits 29..26 and the OR sets 29..28, so the field always ends as 1100
    // whatever it held before.
    UpdateRegister(Control, PORT_PLL_SELECT_MASK, PORT_PLL_SELECT_BITS);
    UpdateRegister(PHY_CONTROL_REG, 0xFFFFFFFFu, PHY_CONTROL_GROUP0_PLL);
  }

  if (UsesDownspread(Device)) {
    UpdateRegister(Control, ~PORT_PLL_NO_DOWNSPREAD, 0);
  } else {
    UpdateRegister(Control, 0xFFFFFFFFu, PORT_PLL_NO_DOWNSPREAD);
  }

  const PLL_PHY_REGISTERS *Regs = SelectedPllRegisters();
  // The lanes go into reset before the dividers change and come out only after lock, so they don't
  // run on a clock that is still settling.
  Status = AssertLaneReset();
  if (!EFI_ERROR(Status)) {
    // Bit 5 of the clock gate register is cleared while the dividers are written, then bits 6 and
    // 5 are set together. One failed message skips the remaining steps and returns before the
    // enable bit is set, so the PLL never starts on half-written dividers.
    Status = PhyClearBits(Regs->ClockGate, PHY_PLL_CLOCK_GATE_OFF);
  }
  if (!EFI_ERROR(Status)) {
    Status = ProgramPllDividers(Device, &Dividers);
  }
  if (!EFI_ERROR(Status)) {
    Status = PhySetBits(Regs->ClockGate, PHY_PLL_CLOCK_GATE_ON);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }

  DelayMicroseconds(PORT_PLL_ENABLE_SETTLE_US);
  UpdateRegister(Control, 0xFFFFFFFFu, PORT_PLL_ENABLE);
  DelayMicroseconds(PORT_PLL_LOCK_DELAY_US);

  // One read, then up to 1000 waits of 50 us with a read after each but the
  // last.
  BOOLEAN Locked = (DisplayRegRead(Control) & PORT_PLL_LOCK) != 0;
  for (UINT32 Wait = 1; !Locked && Wait <= PORT_PLL_LOCK_POLL_ROUNDS; Wait++) {
    DelayMicroseconds(PORT_PLL_POLL_US);
    if (Wait == PORT_PLL_LOCK_POLL_ROUNDS) {
      break;
    }
    Locked = (DisplayRegRead(Control) & PORT_PLL_LOCK) != 0;
  }
  if (!Locked) {
    return EFI_DEVICE_ERROR;  // the lanes stay in reset
  }

  // Timing words and lane count are written while the lanes are still in reset. The release comes
  // last and is skipped if either write fails.
  Status = ProgramLaneStagger(PortClock);
  if (!EFI_ERROR(Status)) {
    Status = ProgramLaneCountBits(LaneCount);
  }
  if (!EFI_ERROR(Status)) {
    Status = ReleaseLaneReset();
  }
  return Status;
}

// Runs one PHY step unless an earlier one failed.
#define PHY_STEP(Status, Call) \
  do {                         \
    if (!EFI_ERROR(Status)) {  \
      (Status) = (Call);       \
    }                          \
  } while (0)

// Writes one divider set to the registers of the selected clock channel. It neither resets lanes
// nor gates the clock; ProgramPortPll does both around this call.
EFI_STATUS ProgramPllDividers(DISPLAY_DEVICE *Device, const PLL_DIVIDERS *Dividers) {
  if (Dividers == NULL || mPipeline.ClockChannel >= PIPE_COUNT) {
    return EFI_INVALID_PARAMETER;
  }
  const PLL_PHY_REGISTERS *Regs = SelectedPllRegisters();
  UINT32 P1 = Dividers->PostDividers >> PLL_POST_P1_SHIFT;
  UINT32 P2 = Dividers->PostDividers & PLL_POST_P2_MASK;
  UINT32 Fraction = Dividers->M2Fraction;
  EFI_STATUS Status = EFI_SUCCESS;

  // P1 goes to bits 7..5 and P2, at most 20, fits in bits 4..0: P1 = 4 and P2 = 2 give 0x82.
  PHY_STEP(Status, PhyWrite(Regs->PostDividers, (UINT8)((P1 << PLL_PHY_P1_SHIFT) | P2)));
  PHY_STEP(Status, RoutePllClockChannel(Device));
  PHY_STEP(Status, PhyWrite(Regs->M2Integer, (UINT8)(Dividers->Dividers >> PLL_DIVIDERS_M2_SHIFT)));
  PHY_STEP(Status, PhyWrite(Regs->N, (UINT8)PLL_N));
  if (Fraction != 0) {
    // The 22-bit fraction is split low byte first into 8, 8 and 6 bits: 0x19999A becomes 0x9A,
    // 0x99, 0x19. A zero fraction skips these registers, because the enable bit is then cleared
    // and their old content doesn't count.
    PHY_STEP(Status, PhyWrite(Regs->Fraction[0], (UINT8)Fraction));
    PHY_STEP(Status, PhyWrite(Regs->Fraction[1], (UINT8)(Fraction >> 8)));
    PHY_STEP(Status, PhyWrite(Regs->Fraction[2], (UINT8)((Fraction >> 16) & 0x3Fu)));
    PHY_STEP(Status, PhySetBits(Regs->FractionEnable, PHY_PLL_FRACTION_ENABLE));
    PHY_STEP(Status, PhyModify(Regs->FractionMode, PHY_PLL_FRACTION_MODE_MASK, PHY_PLL_FRACTION_MODE_ON));
  } else {
    PHY_STEP(Status, PhyClearBits(Regs->FractionEnable, PHY_PLL_FRACTION_ENABLE));
    PHY_STEP(Status, PhyModify(Regs->FractionMode, PHY_PLL_FRACTION_MODE_MASK, PHY_PLL_FRACTION_MODE_OFF));
  }

  const UINT8 *Filter = mLoopFilterDefault;
  // The exact test comes first: 5400000 has its own filter, 6200000 and above the high one, and
  // everything else the default, including values on both sides of 5400000.
  if (Dividers->Vco == PLL_VCO_LOOP_FILTER_EXACT) {
    Filter = mLoopFilterExact;
  } else if (Dividers->Vco >= PLL_VCO_LOOP_FILTER_HIGH) {
    Filter = mLoopFilterHigh;
  }
  for (UINT32 Index = 0; Index < ARRAY_COUNT(Regs->LoopFilter); Index++) {
    PHY_STEP(Status, PhyWrite(Regs->LoopFilter[Index], Filter[Index]));
  }

  // The boundary belongs to the upper range: a VCO of exactly 5400000 takes the else branch. Both
  // branches write both registers, so settings from an earlier, different clock don't remain.
  if (Dividers->Vco < PLL_VCO_LOOP_FILTER_EXACT) {
    PHY_STEP(Status, PhyModify(Regs->VcoRange, PHY_PLL_VCO_RANGE_MASK, PHY_PLL_VCO_RANGE_LOW));
    PHY_STEP(Status, PhySetBits(Regs->VcoLow, PHY_PLL_VCO_LOW_BIT));
  } else {
    PHY_STEP(Status, PhyModify(Regs->VcoRange, PHY_PLL_VCO_RANGE_MASK, 0));
    PHY_STEP(Status, PhyClearBits(Regs->VcoLow, PHY_PLL_VCO_LOW_BIT));
  }
  return Status;
}

// Chooses the registers by the device's PortId, not by the port selected in mPipeline, while the
// value comes from the selected clock channel. Cases that need no routing return success without a
// PHY message.
EFI_STATUS RoutePllClockChannel(DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 RegisterA, RegisterB;
  switch (Device->PortId) {
    case PORT_ID_DP_1:
    case PORT_ID_HDMI_1:
    case PORT_ID_DVI_1:
      RegisterA = PHY_ROUTE_PORT1_A;
      RegisterB = PHY_ROUTE_PORT1_B;
      break;
    case PORT_ID_DP_2:
    case PORT_ID_HDMI_2:
    case PORT_ID_DVI_2:
      RegisterA = PHY_ROUTE_PORT2_A;
      RegisterB = PHY_ROUTE_PORT2_B;
      break;
    default:
      return EFI_SUCCESS;  // port 3 needs no routing
  }
  // Ports 1 and 2 run on clock channels 0 and 1 only.
  if (mPipeline.ClockChannel > 1) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = PhyWrite(RegisterA, mRouteValueA[mPipeline.ClockChannel]);
  PHY_STEP(Status, PhyWrite(RegisterB, mRouteValueB[mPipeline.ClockChannel]));
  return Status;
}

// The reset bits are active low: clearing them holds the lanes in reset, and ReleaseLaneReset sets
// the same bits again. The soft reset enable bits are set first and stay set after the release.
EFI_STATUS AssertLaneReset(VOID) {
  if (!IsDigitalPort(mPipeline.PhyLanePort)) {
    return EFI_INVALID_PARAMETER;
  }
  const PHY_LANE_REGISTERS *Regs = SelectedLaneRegisters();
  EFI_STATUS Status = EFI_SUCCESS;
  PHY_STEP(Status, PhySetBits(Regs->SoftResetEnable[0], PHY_LANE_SOFT_RESET_BIT));
  PHY_STEP(Status, PhySetBits(Regs->SoftResetEnable[1], PHY_LANE_SOFT_RESET_BIT));
  for (UINT32 Index = 0; Index < ARRAY_COUNT(Regs->Reset); Index++) {
    PHY_STEP(Status, PhyClearBits(Regs->Reset[Index], mLaneResetBits[Index]));
  }
  return Status;
}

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

// A port clock outside the table, below 25000 or above 540000, writes zero to both timing words
// and is not an error. A clock of 148500 falls in the fourth row and writes 0x00061F4D and
// 0x00571F4D.
EFI_STATUS ProgramLaneStagger(UINT32 PortClock) {
  if (!IsDigitalPort(mPipeline.PhyLanePort)) {
    return EFI_INVALID_PARAMETER;
  }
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
    // One lane leaves all three words 0, two lanes enable the first, and four lanes enable all
    // three. Each word is written either way, which clears what a wider earlier setup left behind.
    UINT32 Value = LaneCount > Index + 1u ? PHY_LANE_COUNT_ENABLE : 0u;
    PHY_STEP(Status, PhyWriteDword(Regs->LaneCount[Index], Value, SIDEBAND_BYTE_ENABLE_ALL));
  }
  return Status;
}

// Reads the status register before and after the control register and discards both values; only
// the control value is returned.
UINT32 ReadPhyControl(VOID) {
  DisplayRegRead(PHY_STATUS_REG);
  UINT32 Control = DisplayRegRead(PHY_CONTROL_REG);
  DisplayRegRead(PHY_STATUS_REG);
  return Control;
}

// ---------------------------------------------------------------------------
VOID PowerUpLanes(UINT8 Port, UINT32 LaneCount) {
  if (!IsDigitalPort(Port)) {
    return;
  }
  UINT32 Control = ReadPhyControl();
  if (Port == PHY_PORT_3) {
    Control = (Control & ~PHY_CONTROL_GROUP1_LANE_FIELD) | PHY_CONTROL_GROUP1_LANES_ON;
  } else {
    Control = (Control & ~PHY_CONTROL_GROUP0_LANE_FIELD) | PHY_CONTROL_GROUP0_LANES_ON;
  }
  Control &= ~(LowLanes(LaneCount) << LaneOverrideShift(Port));
  // The lane field of the group and the override bits go out in one write, followed by a short
  // settling time before the caller goes on.
  DisplayRegWrite(PHY_CONTROL_REG, Control);
  DelayMicroseconds(PHY_LANE_POWER_UP_SETTLE_US);
}

VOID PowerDownLanes(UINT8 Port, UINT32 LaneCount) {
  if (!IsDigitalPort(Port)) {
    return;
  }
  UpdateRegister(PHY_CONTROL_REG, 0xFFFFFFFFu, LowLanes(LaneCount) << LaneOverrideShift(Port));
}

VOID PowerDownUnusedLanes(UINT8 Port, UINT32 LaneCount) {
  if (!IsDigitalPort(Port)) {
    return;
  }
  // Needs the port's own acquire to be counted already: a count of 1 then means the other port of
  // group 0 is idle and its lanes may go down as well.
  BOOLEAN OnlyGroup0User = mPhyGroupUseCount[PHY_GROUP_0] == 1;
  if (Port != PHY_PORT_2 || OnlyGroup0User) {
    PhySetBits(PHY_UNUSED_LANE_REG, PHY_UNUSED_LANE_BIT);
  }
  // Lanes LaneCount..3.
  UINT32 Unused = 0xFu & ~LowLanes(LaneCount);
  UpdateRegister(PHY_CONTROL_REG, 0xFFFFFFFFu, Unused << LaneOverrideShift(Port));
  if (Port != PHY_PORT_3 && OnlyGroup0User) {
    UINT8 Other = Port == PHY_PORT_1 ? (UINT8)PHY_PORT_2 : (UINT8)PHY_PORT_1;
    UpdateRegister(PHY_CONTROL_REG, 0xFFFFFFFFu, 0xFu << LaneOverrideShift(Other));
  }
}

// Requests the new state and polls the status register until both bits of the group's field match
// it, for at most 50 waits of 100 us. An unknown Gate value is refused before anything is written.
EFI_STATUS SetPhyGroupPower(UINT32 Group, UINT32 Gate) {
  if (Group >= PHY_GROUP_COUNT) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Mask = Group == PHY_GROUP_0 ? PMU_PHY_GROUP0_GATE : PMU_PHY_GROUP1_GATE;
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
  PmuModify(PMU_PHY_POWER_GATE_REG, Mask, Wanted);
  for (UINT32 Round = 0; Round < PHY_POWER_GATE_POLL_ROUNDS; Round++) {
    DelayMicroseconds(PHY_POWER_GATE_POLL_US);
    if ((SidebandRead(SIDEBAND_PORT_PMU, PMU_PHY_POWER_STATUS_REG) & Mask) == Wanted) {
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

// Counts the users of a group so that only the first acquire powers it up and only the last
// release powers it down. With ports 1 and 2 both lit, releasing one takes the count from 2 to 1
// and leaves the power on. Any Release value other than PHY_GROUP_ACQUIRE is a release.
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
      // The groups differ on failure: group 0 returns with its count unchanged, while group 1 is
      // still counted and the error is passed on. The release path below makes the same
      // distinction.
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

// ---------------------------------------------------------------------------
static VOID WriteDsiPllControl(UINT32 Value) {
  mDsiPllControl = Value;
  SidebandWrite(SIDEBAND_PORT_CLOCK_UNIT, DSI_PLL_CONTROL_REG, Value);
}

// Derives a target from pixel clock, bits per pixel and lanes, searches M and K for it, then
// programs, enables and waits for lock. On a time-out nothing is undone: the enable bit stays set.
EFI_STATUS ProgramDsiPll(DISPLAY_DEVICE *Device, UINT32 DsiClock) {
  if (Device == NULL || Device->PanelInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Config = ((const PANEL_INFO *)Device->PanelInfo)->DsiConfig;
  UINT32 Bits;
  EFI_STATUS Status = GetDsiPixelBits(Config, &Bits);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT16 LinkFlags = ReadLe16(Config + DSI_CONFIG_LINK_FLAGS);
  UINT32 Lanes = ((LinkFlags >> DSI_LINK_LANES_SHIFT) & DSI_LINK_LANES_MASK) + 1u;
  BOOLEAN Dual = (LinkFlags & DSI_LINK_DUAL_MASK) != 0;

  // Halving and doubling make the target even. A clock of 148500 with 24 bits on 4 lanes gives
  // 1485 * 24 / 8 = 4455, so the target is 8910. The clamp that follows also rules out a division
  // by zero in the error.
  UINT32 Target = 2u * (((DsiClock / 100u) * Bits) / (2u * Lanes));
  if (Target < DSI_PLL_TARGET_MIN) {
    Target = DSI_PLL_TARGET_MIN;
  } else if (Target > DSI_PLL_TARGET_MAX) {
    Target = DSI_PLL_TARGET_MAX;
  }

  UINT32 BestError = 0xFFFFFFFFu;
  UINT32 BestM = 0, BestK = 0, BestVco = 0;
  for (UINT32 M = DSI_PLL_M_MAX; M >= DSI_PLL_M_MIN; M--) {
    UINT32 Vco = DSI_PLL_REF_STEP * M;
    for (UINT32 K = DSI_PLL_K_MAX; K >= DSI_PLL_K_MIN; K--) {
      UINT32 Frequency = Vco / K;
      UINT32 Distance = Frequency > Target ? Frequency - Target : Target - Frequency;
      UINT32 Error = Distance * 10000u / Target;
      if (Error < BestError) {
        BestM = M, BestK = K, BestVco = Vco;
        BestError = Error;
      }
    }
    // Stops at the first M, counting down, whose best error is at most 62 / 10000. For 8910, M =
    // 72 and K = 2 give 9000 (error 101), then M = 71 gives 8875 (error 39), so the search ends
    // with M = 71 and K = 2.
    if (BestError <= DSI_PLL_ERROR_GOOD) {
      break;
    }
  }
  if (BestM == 0 || BestVco < DSI_PLL_VCO_MIN || BestVco > DSI_PLL_VCO_MAX) {
    return EFI_INVALID_PARAMETER;
  }

  WriteDsiPllControl(DSI_PLL_GATE);
  DelayMicroseconds(DSI_PLL_RESET_US);
  WriteDsiPllControl(0);
  SidebandWrite(SIDEBAND_PORT_CLOCK_UNIT, DSI_PLL_DIVIDER_REG, 0);
  SidebandWrite(SIDEBAND_PORT_CLOCK_UNIT, DSI_PLL_DIVIDER_REG,
                (UINT32)mDsiPllMCodes[BestM - DSI_PLL_M_MIN] | DSI_PLL_DIVIDER_VALID);
  // K is written as one set bit, from bit 17 for K = 2 up to bit 21 for K = 6. The PLL is still
  // disabled here; the enable bit follows after the settling time.
  WriteDsiPllControl((1u << (BestK - DSI_PLL_K_MIN)) << DSI_PLL_POST_DIVIDER_SHIFT);
  DelayMicroseconds(DSI_PLL_SETTLE_US);

  // Preloaded with the value just written, so the post divider survives the next update where the
  // read supplies nothing.
  UINT32 Control = mDsiPllControl;
  ClockUnitRead(DSI_PLL_CONTROL_REG, &Control);
  // The mask clears bits 10..5, which include both port outputs, so only those chosen below are
  // on. A dual link turns on both outputs whatever the PortId.
  Control = (Control & DSI_PLL_KEEP_MASK) | DSI_PLL_ENABLE;
  if (Device->PortId == DSI_PORT_A || Dual) {
    Control |= DSI_PLL_PORT_A_OUTPUT;
  }
  if (Device->PortId == DSI_PORT_C || Dual) {
    Control |= DSI_PLL_PORT_C_OUTPUT;
  }
  WriteDsiPllControl(Control);
  DelayMicroseconds(DSI_PLL_SETTLE_US);
  UINT32 Ignored = 0;
  ClockUnitRead(DSI_PLL_CONTROL_REG, &Ignored);
  ClockUnitRead(DSI_PLL_DIVIDER_REG, &Ignored);

  // Up to 20001 rounds of 100 us, about two seconds, with the delay before each read.
  for (UINT32 Poll = 0; Poll < DSI_PLL_LOCK_POLLS; Poll++) {
    DelayMicroseconds(DSI_PLL_LOCK_POLL_US);
    // A mailbox that no longer answers makes every poll wait out its own
    // time-out: the lock can then never be seen, so the wait ends here.
    EFI_STATUS Status = ClockUnitRead(DSI_PLL_CONTROL_REG, &Control);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if ((Control & DSI_PLL_LOCK) != 0) {
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

EFI_STATUS DisableDsiPll(VOID) {
  // Start from the value last written; read back where the clock unit can
  // be read.
  UINT32 Control = mDsiPllControl;
  ClockUnitRead(DSI_PLL_CONTROL_REG, &Control);
  // The enable bit is cleared in one write and the gate bit set in a second, with the other bits
  // kept. Read failures are ignored and the result is always EFI_SUCCESS.
  WriteDsiPllControl(Control & ~DSI_PLL_ENABLE);
  WriteDsiPllControl((Control & ~DSI_PLL_ENABLE) | DSI_PLL_GATE);
  UINT32 Ignored = 0;
  ClockUnitRead(DSI_PLL_CONTROL_REG, &Ignored);
  return EFI_SUCCESS;
}
