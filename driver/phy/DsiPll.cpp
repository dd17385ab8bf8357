// The DSI PLL in the clock unit; see DsiPll.h.
#include "phy/DsiPll.h"

#include "phy/DsiPixel.h"
#include "platform/Sideband.h"
#include "platform/Platform.h"

// Last value written to the DSI PLL control register: what the register is
// taken to hold on revisions whose clock unit cannot be read.
MODULE_STATE static UINT32 mDsiPllControl = 0;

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

static constexpr UINT16 mDsiPllMCodes[DSI_PLL_M_MAX - DSI_PLL_M_MIN + 1] = {
    411, 461, 486, 243, 377, 188, 350, 175, 343, 427, 213, 106, 53, 282,
    397, 454, 227, 113, 56, 284, 142, 71, 35, 273, 136, 324, 418};

static VOID WriteDsiPllControl(UINT32 Value) {
  mDsiPllControl = Value;
  SidebandWrite(SIDEBAND_PORT_CLOCK_UNIT, DSI_PLL_CONTROL_REG, Value);
}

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
    if (BestError <= DSI_PLL_ERROR_GOOD) {
      break;
    }
  }
  if (BestM == 0 || BestVco < DSI_PLL_VCO_MIN || BestVco > DSI_PLL_VCO_MAX) {
    return EFI_INVALID_PARAMETER;
  }

  WriteDsiPllControl(DSI_PLL_CONTROL_GATE);
  DelayMicroseconds(DSI_PLL_RESET_US);
  WriteDsiPllControl(0);
  SidebandWrite(SIDEBAND_PORT_CLOCK_UNIT, DSI_PLL_DIVIDER_REG, 0);
  SidebandWrite(SIDEBAND_PORT_CLOCK_UNIT, DSI_PLL_DIVIDER_REG,
                FIELD_PUT(DSI_PLL_DIVIDER, M_CODE, mDsiPllMCodes[BestM - DSI_PLL_M_MIN]) | DSI_PLL_DIVIDER_VALID);
  WriteDsiPllControl(FIELD_PUT(DSI_PLL_CONTROL, POST_DIVIDER, 1u << (BestK - DSI_PLL_K_MIN)));
  DelayMicroseconds(DSI_PLL_SETTLE_US);

  UINT32 Control = mDsiPllControl;
  (VOID) ClockUnitRead(DSI_PLL_CONTROL_REG, &Control);
  Control = (Control & ~DSI_PLL_CONTROL_OUTPUTS_MASK) | DSI_PLL_CONTROL_ENABLE;
  if (Device->PortId == DSI_PORT_A || Dual) {
    Control |= DSI_PLL_CONTROL_PORT_A_OUTPUT;
  }
  if (Device->PortId == DSI_PORT_C || Dual) {
    Control |= DSI_PLL_CONTROL_PORT_C_OUTPUT;
  }
  WriteDsiPllControl(Control);
  DelayMicroseconds(DSI_PLL_SETTLE_US);
  UINT32 Ignored = 0;
  (VOID) ClockUnitRead(DSI_PLL_CONTROL_REG, &Ignored);
  (VOID) ClockUnitRead(DSI_PLL_DIVIDER_REG, &Ignored);

  // Hand-written: a read that fails ends the wait with its own status.
  for (UINT32 Round = 0; Round < DSI_PLL_LOCK_POLLS; Round++) {
    DelayMicroseconds(DSI_PLL_LOCK_POLL_US);
    // A mailbox that no longer answers makes every poll wait out its own
    // time-out: the lock can then never be seen, so the wait ends here.
    Status = ClockUnitRead(DSI_PLL_CONTROL_REG, &Control);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if ((Control & DSI_PLL_CONTROL_LOCK) != 0) {
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

EFI_STATUS DisableDsiPll(VOID) {
  // Start from the value last written; read back where the clock unit can
  // be read.
  UINT32 Control = mDsiPllControl;
  (VOID) ClockUnitRead(DSI_PLL_CONTROL_REG, &Control);
  WriteDsiPllControl(Control & ~DSI_PLL_CONTROL_ENABLE);
  WriteDsiPllControl((Control & ~DSI_PLL_CONTROL_ENABLE) | DSI_PLL_CONTROL_GATE);
  UINT32 Ignored = 0;
  (VOID) ClockUnitRead(DSI_PLL_CONTROL_REG, &Ignored);
  return EFI_SUCCESS;
}
