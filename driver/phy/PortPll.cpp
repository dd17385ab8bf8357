// The port PLLs; see PortPll.h.
#include "phy/PortPll.h"

#include "phy/PhyControl.h"
#include "phy/PhyGroupPower.h"
#include "phy/PhyLanes.h"
#include "phy/PhyAccess.h"
#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"

// PLL relations: VCO = 100000 kHz * M1 * M2 / N with M1 = 2, N = 1; the port
// clock times 5 is VCO / (P1 * P2).
#define PLL_M1 2u
#define PLL_N 1u
#define PLL_VCO_PER_M2 200000u        // kHz per unit of M2
#define PLL_M2_SCALE 10000u           // the search keeps M2 in 1/10000
#define PLL_M2_MIN 20000u             // 2.0000
#define PLL_M2_MAX 2550000u           // 255.0000
#define PLL_VCO_MIN 4800000u
#define PLL_VCO_MAX 6480000u
#define PLL_VCO_LOOP_FILTER_EXACT 5400000u
#define PLL_VCO_LOOP_FILTER_HIGH 6200000u
#define PLL_PPM_CLOSE 10u
#define PLL_NO_ERROR_YET 1000000u
#define PLL_FRACTION_BITS 22u

#define PLL_DIVIDERS_M2_SHIFT 16u
#define PLL_DIVIDERS_M1_SHIFT 8u
#define PLL_POST_P1_SHIFT 8u
#define PLL_POST_P2_MASK 0xFFu

#define PORT_PLL_ENABLE_SETTLE_US 1u
#define PORT_PLL_LOCK_DELAY_US 5000u
#define PORT_PLL_LOCK_FAST_POLL_US 10u

// PHY registers of the port PLL (byte registers; their addresses per
// register set below). The post dividers P1 and P2; the fraction enable; the
// fraction mode (0xA with a fraction, 0xB without); the VCO band and the
// low-VCO bit, by VCO range; the clock gate, whose clock bit is off while
// the dividers change and comes back with the output bit.
REGISTER_FIELD(PHY_PLL_POST_DIVIDERS, P1, 5, 3);
// The search yields P1 up to 4 and P2 up to 20, which fit these three and five bits.
REGISTER_FIELD(PHY_PLL_POST_DIVIDERS, P2, 0, 5);
REGISTER_BIT(PHY_PLL_FRACTION, ENABLE, 0);
REGISTER_FIELD(PHY_PLL_FRACTION_MODE, SELECT, 0, 4);
#define PHY_PLL_FRACTION_MODE_ON 0xAu
#define PHY_PLL_FRACTION_MODE_OFF 0xBu
REGISTER_FIELD(PHY_PLL_VCO_RANGE, BAND, 2, 4);
#define PHY_PLL_VCO_RANGE_BAND_LOW 0xBu
REGISTER_BIT(PHY_PLL_VCO_LOW, ENABLE, 3);
REGISTER_BIT(PHY_PLL_CLOCK_GATE, CLOCK, 5);
REGISTER_BIT(PHY_PLL_CLOCK_GATE, OUTPUT, 6);

typedef struct {
  UINT32 PostDividers;
  UINT32 M2Integer;
  UINT32 N;
  UINT32 Fraction[3];
  UINT32 FractionEnable;
  // These addresses do not ascend: the third is 0x8020 or 0x81A0, ahead of 0x801A or 0x819A. Entry
  // i pairs with byte i of the loop filter tables, so neither order can change alone.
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
#define PHY_ROUTE_PORT1_A_REG 0x8222u
#define PHY_ROUTE_PORT1_B_REG 0x814Du
#define PHY_ROUTE_PORT2_A_REG 0x8422u
#define PHY_ROUTE_PORT2_B_REG 0x8099u
// Both tables are indexed by clock channel and have no entry for channel 2, so
// RoutePllClockChannel returns before it indexes them with that.
static constexpr UINT8 mRouteValueA[2] = {0x10, 0x30};  // clock channel 0, 1
static constexpr UINT8 mRouteValueB[2] = {0x83, 0xA3};

static const PLL_PHY_REGISTERS *SelectedPllRegisters(VOID) {
  return mPipeline.ClockChannel == 1 ? &mPllRegisterSetB : &mPllRegisterSetA;
}

// Tries the pairs of post dividers, derives the M2 that each needs, and keeps the best one whose
// VCO is in range. For a port clock of 270000 the target is 1350000; P1 = 4 and P2 = 1 give a VCO
// of 5400000 and M2 = 27 with no fraction, packed as 0x001B0201 and 0x0401.
EFI_STATUS SearchPllDividers(UINT32 PortClock, PLL_DIVIDERS *Dividers) {
  UINT32 BestError = PLL_NO_ERROR_YET;
  UINT32 BestP1 = 0, BestP2 = 0, BestM2 = 0, BestFraction = 0, BestVco = 0;
  BOOLEAN Found = FALSE;

  // Above PLL_MAX_PORT_CLOCK no divider set reaches the VCO range; the
  // bound also keeps every product below in 32 bits.
  UINT32 Target = PortClock <= PLL_MAX_PORT_CLOCK ? (PortClock * 10u) / 2u : 0;

  // A target of 0, from a port clock of 0 or one above the limit, skips the whole search. That
  // gives EFI_NOT_FOUND and keeps the error calculation from dividing by zero.
  for (UINT32 P1 = 4; Target != 0 && P1 >= 2; P1--) {
    for (UINT32 P2 = 20; P2 >= 1; P2--) {
      // Above 10 only even values of P2 are candidates.
      if (P2 > 10 && (P2 & 1u) != 0) {
        continue;
      }
      UINT32 Vco = Target * P1 * P2;
      UINT32 M2 = Vco / PLL_VCO_PER_M2;
      // The remainder is below 200000, so its product with 10000 stays below 2^31. For a port
      // clock of 162000 with P1 = 4 and P2 = 2, the VCO of 6480000 gives M2 = 32 and a fraction of
      // 4000, meaning 32.4.
      UINT32 Fraction = (Vco % PLL_VCO_PER_M2) * PLL_M2_SCALE / PLL_VCO_PER_M2;
      UINT32 Scaled = M2 * PLL_M2_SCALE + Fraction;
      if (Scaled < PLL_M2_MIN || Scaled > PLL_M2_MAX) {
        continue;
      }
      // The VCO is rebuilt from the truncated fraction, so the range check and the error apply to
      // what these dividers produce, which can be up to 20 kHz below the ideal.
      UINT32 ActualVco = Fraction * PLL_VCO_PER_M2 / PLL_M2_SCALE + M2 * PLL_VCO_PER_M2;
      if (ActualVco < PLL_VCO_MIN || ActualVco > PLL_VCO_MAX) {
        continue;
      }
      UINT32 Produced = ActualVco / (P1 * P2);
      UINT32 Error = Produced > Target ? Produced - Target : Target - Produced;
      // The product needs 64 bits: an error of 4295 already overflows 32 bits once multiplied by a
      // million.
      UINT32 Ppm = (UINT32)DivU64x64Remainder(1000000ull * Error, Target, NULL);

      // Among close candidates the largest P1 * P2 wins, and on a tie the first one found, which
      // has the higher P1. Setting BestError to 0 shuts off the test below, so a coarser candidate
      // cannot replace a close one.
      if (Ppm < PLL_PPM_CLOSE && P1 * P2 > BestP1 * BestP2) {
        BestP1 = P1, BestP2 = P2, BestM2 = M2, BestFraction = Fraction, BestVco = ActualVco;
        BestError = 0;
        Found = TRUE;
      }
      // Used only until a close candidate is taken: a new one must beat the held error by more
      // than 10 ppm.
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
    // A fraction of 4000 becomes 0.4 * 2^22 = 1677721.6, rounded up to 1677722 (0x19999A).
    UINT64 Fixed = DivU64x64Remainder((UINT64)BestFraction << PLL_FRACTION_BITS, PLL_M2_SCALE, &Remainder);
    Dividers->M2Fraction = (UINT32)Fixed + (Remainder != 0 ? 1u : 0u);
  }
  Dividers->PostDividers = (BestP1 << PLL_POST_P1_SHIFT) | BestP2;
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS DisablePortPll(VOID) {
  if (mPipeline.ClockChannel >= PIPE_COUNT) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Control = mPortPllControlRegs[mPipeline.ClockChannel];
  DisplayRegAnd(Control, ~PORT_PLL_CONTROL_ENABLE);
  // Clearing the enable does not stop the PLL at once; its dividers may change only after the lock
  // bit has dropped.
  return PollDisplayReg(Control, PORT_PLL_CONTROL_LOCK, 0, PORT_PLL_POLL_US, PORT_PLL_UNLOCK_POLLS);
}

static BOOLEAN UsesDownspread(const DISPLAY_DEVICE *Device) {
  if (Device->PanelInfo == NULL) {
    return FALSE;
  }
  // Down-spread is what detection found the sink takes (it stays 0 for a
  // TMDS sink).
  if (Device->HandleClass == HANDLE_CLASS_PANEL) {
    return ((const PANEL_INFO *)Device->PanelInfo)->Downspread != 0;
  }
  return ((const PORT_INFO *)Device->PanelInfo)->Downspread != 0;
}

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
  EFI_STATUS Status = DisablePortPll();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = WaitPhyGroupPowered(Port);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINT32 Select = FIELD_PUT(PORT_PLL_CONTROL, SELECT, PORT_PLL_CONTROL_SELECT_PORT);
  if (Port == PHY_PORT_3) {
    DisplayRegUpdate(Control, ~(PORT_PLL_CONTROL_SELECT_MASK | PORT_PLL_CONTROL_PORT3),
                     Select | PORT_PLL_CONTROL_PORT3);
    DisplayRegOr(PHY_CONTROL_REG, PHY_CONTROL_GROUP1_PLL);
  } else {
    DisplayRegUpdate(Control, ~PORT_PLL_CONTROL_SELECT_MASK, Select);
    DisplayRegOr(PHY_CONTROL_REG, PHY_CONTROL_GROUP0_PLL);
  }

  if (UsesDownspread(Device)) {
    DisplayRegAnd(Control, ~PORT_PLL_CONTROL_NO_DOWNSPREAD);
  } else {
    DisplayRegOr(Control, PORT_PLL_CONTROL_NO_DOWNSPREAD);
  }

  const PLL_PHY_REGISTERS *Regs = SelectedPllRegisters();
  Status = AssertLaneReset();
  if (!EFI_ERROR(Status)) {
    Status = PhyClearBits(Regs->ClockGate, PHY_PLL_CLOCK_GATE_CLOCK);
  }
  if (!EFI_ERROR(Status)) {
    Status = ProgramPllDividers(Device, &Dividers);
  }
  if (!EFI_ERROR(Status)) {
    Status = PhySetBits(Regs->ClockGate, PHY_PLL_CLOCK_GATE_CLOCK | PHY_PLL_CLOCK_GATE_OUTPUT);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }

  DelayMicroseconds(PORT_PLL_ENABLE_SETTLE_US);
  DisplayRegOr(Control, PORT_PLL_CONTROL_ENABLE);
  // The lock bit ends the wait: the PLL sets it once its output is stable,
  // and the lanes leave reset only after it. It is read every 10 us through
  // the first 5 ms after the enable (a PLL locks well within that); one not
  // locked by then gets 1000 more reads 50 us apart, and a lock not seen by
  // then still has the last wait of 50 us behind it before the failure is
  // reported: the same 55 ms bound as a fixed 5 ms wait before the reads.
  if (EFI_ERROR(PollDisplayReg(Control, PORT_PLL_CONTROL_LOCK, PORT_PLL_CONTROL_LOCK, PORT_PLL_LOCK_FAST_POLL_US,
                               PORT_PLL_LOCK_DELAY_US / PORT_PLL_LOCK_FAST_POLL_US + 1u)) &&
      EFI_ERROR(PollDisplayReg(Control, PORT_PLL_CONTROL_LOCK, PORT_PLL_CONTROL_LOCK, PORT_PLL_POLL_US,
                               PORT_PLL_LOCK_POLLS))) {
    DelayMicroseconds(PORT_PLL_POLL_US);
    return EFI_DEVICE_ERROR;  // the lanes stay in reset
  }

  Status = ProgramLaneStagger(PortClock);
  if (!EFI_ERROR(Status)) {
    Status = ProgramLaneCountBits(LaneCount);
  }
  if (!EFI_ERROR(Status)) {
    Status = ReleaseLaneReset();
  }
  return Status;
}

// Writes a result of SearchPllDividers to the PHY registers of the selected channel. It does not
// gate the clock or reset the lanes itself; ProgramPortPll does both first. M1 and N are not taken
// from the packed word: N is written as the constant, and M1 is not written here.
EFI_STATUS ProgramPllDividers(DISPLAY_DEVICE *Device, const PLL_DIVIDERS *Dividers) {
  if (Dividers == NULL || mPipeline.ClockChannel >= PIPE_COUNT) {
    return EFI_INVALID_PARAMETER;
  }
  const PLL_PHY_REGISTERS *Regs = SelectedPllRegisters();
  UINT32 P1 = Dividers->PostDividers >> PLL_POST_P1_SHIFT;
  UINT32 P2 = Dividers->PostDividers & PLL_POST_P2_MASK;
  UINT32 Fraction = Dividers->M2Fraction;
  EFI_STATUS Status = EFI_SUCCESS;

  PHY_STEP(Status, PhyWrite(Regs->PostDividers, (UINT8)(FIELD_PUT(PHY_PLL_POST_DIVIDERS, P1, P1) |
                                                          FIELD_PUT(PHY_PLL_POST_DIVIDERS, P2, P2))));
  PHY_STEP(Status, RoutePllClockChannel(Device));
  PHY_STEP(Status, PhyWrite(Regs->M2Integer, (UINT8)(Dividers->Dividers >> PLL_DIVIDERS_M2_SHIFT)));
  PHY_STEP(Status, PhyWrite(Regs->N, (UINT8)PLL_N));
  // Without a fraction the three fraction bytes keep their old contents, and clearing the enable
  // bit takes them out of use. The mode must match the enable, so both change in each branch.
  if (Fraction != 0) {
    PHY_STEP(Status, PhyWrite(Regs->Fraction[0], (UINT8)Fraction));
    PHY_STEP(Status, PhyWrite(Regs->Fraction[1], (UINT8)(Fraction >> 8)));
    // The top six of the 22 bits; 0x19999A is written as 0x9A, 0x99 and 0x19.
    PHY_STEP(Status, PhyWrite(Regs->Fraction[2], (UINT8)((Fraction >> 16) & 0x3Fu)));
    PHY_STEP(Status, PhySetBits(Regs->FractionEnable, PHY_PLL_FRACTION_ENABLE));
    PHY_STEP(Status, PhyModify(Regs->FractionMode, PHY_PLL_FRACTION_MODE_SELECT_MASK,
                               FIELD_PUT(PHY_PLL_FRACTION_MODE, SELECT, PHY_PLL_FRACTION_MODE_ON)));
  } else {
    PHY_STEP(Status, PhyClearBits(Regs->FractionEnable, PHY_PLL_FRACTION_ENABLE));
    PHY_STEP(Status, PhyModify(Regs->FractionMode, PHY_PLL_FRACTION_MODE_SELECT_MASK,
                               FIELD_PUT(PHY_PLL_FRACTION_MODE, SELECT, PHY_PLL_FRACTION_MODE_OFF)));
  }

  const UINT8 *Filter = mLoopFilterDefault;
  // A VCO of exactly 5400000 has its own filter, 6480000 takes the high one, and 4860000 or
  // 5600000 stay with the default.
  if (Dividers->Vco == PLL_VCO_LOOP_FILTER_EXACT) {
    Filter = mLoopFilterExact;
  } else if (Dividers->Vco >= PLL_VCO_LOOP_FILTER_HIGH) {
    Filter = mLoopFilterHigh;
  }
  for (UINT32 Index = 0; Index < ARRAY_COUNT(Regs->LoopFilter); Index++) {
    PHY_STEP(Status, PhyWrite(Regs->LoopFilter[Index], Filter[Index]));
  }

  // The boundary belongs to the upper range: 5400000 itself clears the band and the low-VCO bit.
  // Both branches write both registers, so nothing remains from an earlier clock.
  if (Dividers->Vco < PLL_VCO_LOOP_FILTER_EXACT) {
    PHY_STEP(Status, PhyModify(Regs->VcoRange, PHY_PLL_VCO_RANGE_BAND_MASK,
                               FIELD_PUT(PHY_PLL_VCO_RANGE, BAND, PHY_PLL_VCO_RANGE_BAND_LOW)));
    PHY_STEP(Status, PhySetBits(Regs->VcoLow, PHY_PLL_VCO_LOW_ENABLE));
  } else {
    PHY_STEP(Status, PhyModify(Regs->VcoRange, PHY_PLL_VCO_RANGE_BAND_MASK, 0));
    PHY_STEP(Status, PhyClearBits(Regs->VcoLow, PHY_PLL_VCO_LOW_ENABLE));
  }
  return Status;
}

// Picks the register pair by the device's port and the values by the selected clock channel: port
// 2 on channel 1 writes 0x30 to 0x8422 and 0xA3 to 0x8099. Cases that need no routing return
// EFI_SUCCESS, so ProgramPllDividers carries on with its next step.
EFI_STATUS RoutePllClockChannel(DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 RegisterA, RegisterB;
  switch (Device->PortId) {
    case PORT_ID_DP_1:
    case PORT_ID_HDMI_1:
    case PORT_ID_DVI_1:
      RegisterA = PHY_ROUTE_PORT1_A_REG;
      RegisterB = PHY_ROUTE_PORT1_B_REG;
      break;
    case PORT_ID_DP_2:
    case PORT_ID_HDMI_2:
    case PORT_ID_DVI_2:
      RegisterA = PHY_ROUTE_PORT2_A_REG;
      RegisterB = PHY_ROUTE_PORT2_B_REG;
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
