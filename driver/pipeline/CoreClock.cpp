// The core display clock: divided from the clock unit's PLL, changed through
// the power management unit's divider handshake, restricted to the
// frequencies the part's fuses allow.
#include "pipeline/CoreClock.h"

#include "platform/Sideband.h"
#include "platform/Platform.h"

#define CORE_CLOCK_DIVIDER_POLL_ROUNDS 50u
#define CORE_CLOCK_DIVIDER_POLL_US 100u

#define FUSE_TABLE_LAST_VALID 5u
#define FUSE_TABLE_INDEX_HIGH 3u  // the index whose highest clock is 333333

#define LEGACY_VCO_FREQUENCY 1600000u
#define MAX_CORE_CLOCK_HIGH 333333u
#define MAX_CORE_CLOCK 320000u

// A core clock F serves a pixel clock P when P <= F * 95 / 100.
#define PIXEL_CLOCK_MARGIN_PERCENT 95u

static constexpr UINT32 mClockVcoFrequencies[4] = {800000, 1600000, 2000000, 2400000};

static constexpr UINT32 mCoreClocks320[] = {320000};
static constexpr UINT32 mCoreClocks3[] = {266666, 333333, 400000};
static constexpr UINT32 mCoreClocks45[] = {266666, 320000, 355555, 400000};

typedef struct {
  const UINT32 *Frequencies;
  UINT8 Count;
} CORE_CLOCK_TABLE;

// Allowed frequencies per fuse index, ascending (the search relies on it).
static constexpr CORE_CLOCK_TABLE mCoreClockTables[FUSE_TABLE_LAST_VALID + 1] = {
    {mCoreClocks320, ARRAY_COUNT(mCoreClocks320)},
    {mCoreClocks320, ARRAY_COUNT(mCoreClocks320)},
    {NULL, 0},
    {mCoreClocks3, ARRAY_COUNT(mCoreClocks3)},
    {mCoreClocks45, ARRAY_COUNT(mCoreClocks45)},
    {mCoreClocks45, ARRAY_COUNT(mCoreClocks45)},
};

static UINT32 ReadClockFuse(VOID) {
  UINT32 Fuse = 0;
  (VOID) ClockUnitRead(CLOCK_UNIT_FUSE_REG, &Fuse);
  return Fuse;
}

BOOLEAN IsPixelClockServed(UINT32 CoreClock, UINT32 PixelClock) {
  return PixelClock <= CoreClock * PIXEL_CLOCK_MARGIN_PERCENT / 100u;
}

UINT32 GetClockVcoFrequency(VOID) {
  if (mRevisionId < CLOCK_UNIT_READABLE_REVISION) {
    return LEGACY_VCO_FREQUENCY;
  }
  return mClockVcoFrequencies[FIELD_GET(CLOCK_UNIT_FUSE, VCO, ReadClockFuse())];
}

UINT32 GetCoreClock(VOID) {
  UINT32 Status = DisplayRegRead(CORE_CLOCK_STATUS_REG);
  UINT32 Vco = GetClockVcoFrequency();
  UINT32 Divider = FIELD_GET(CORE_CLOCK_STATUS, DIVIDER, Status);
  return (2u * Vco) / (Divider + 1u);
}

EFI_STATUS GetCoreClockFuseIndex(UINT32 *Index) {
  if (mRevisionId < CLOCK_UNIT_READABLE_REVISION) {
    *Index = 0;
    return EFI_SUCCESS;
  }
  UINT32 Fused = FIELD_GET(CLOCK_UNIT_FUSE, TABLE, ReadClockFuse());
  if (Fused > FUSE_TABLE_LAST_VALID) {
    return EFI_INVALID_PARAMETER;
  }
  *Index = Fused;
  return EFI_SUCCESS;
}

EFI_STATUS GetCoreClockTable(const UINT32 **Table, UINT8 *Count) {
  UINT32 Index;
  if (EFI_ERROR(GetCoreClockFuseIndex(&Index)) || mCoreClockTables[Index].Count == 0) {
    return EFI_UNSUPPORTED;
  }
  *Table = mCoreClockTables[Index].Frequencies;
  *Count = mCoreClockTables[Index].Count;
  return EFI_SUCCESS;
}

UINT32 GetMaxCoreClock(VOID) {
  UINT32 Index;
  if (!EFI_ERROR(GetCoreClockFuseIndex(&Index)) && Index == FUSE_TABLE_INDEX_HIGH) {
    return MAX_CORE_CLOCK_HIGH;
  }
  return MAX_CORE_CLOCK;
}

EFI_STATUS SetCoreClockDivider(UINT32 Frequency) {
  if (Frequency == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Vco = GetClockVcoFrequency();
  // 2 * Vco / Frequency, rounded to the nearest integer.
  UINT32 Divider = (2u * Vco + Frequency / 2u) / Frequency;
  if (Divider == 0 || Divider - 1u > CORE_CLOCK_DIVIDER_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Request = Divider - 1u;
  (VOID) PmuModify(PMU_CORE_CLOCK_REG, PMU_CORE_CLOCK_REQUEST_MASK, FIELD_PUT(PMU_CORE_CLOCK, REQUEST, Request));

  // Hand-written: the change has taken when three fields in two registers
  // (one behind the mailbox, one in the display block) agree.
  for (UINT32 Round = 0; Round < CORE_CLOCK_DIVIDER_POLL_ROUNDS; Round++) {
    DelayMicroseconds(CORE_CLOCK_DIVIDER_POLL_US);
    UINT32 Pmu = SidebandRead(SIDEBAND_PORT_PMU, PMU_CORE_CLOCK_REG);
    UINT32 Requested = FIELD_GET(PMU_CORE_CLOCK, REQUEST, Pmu);
    UINT32 InForce = FIELD_GET(PMU_CORE_CLOCK, IN_FORCE, Pmu);
    UINT32 Display = FIELD_GET(CORE_CLOCK_STATUS, DIVIDER, DisplayRegRead(CORE_CLOCK_STATUS_REG));
    if (Requested == InForce && InForce == Display) {
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

VOID UpdateCoreClockCredits(VOID) {
  UINT32 Credits = DisplayRegRead(CORE_CLOCK_CREDIT_REG) & ~CORE_CLOCK_CREDIT_LEVEL_MASK;
  UINT32 Vco = GetClockVcoFrequency();
  UINT32 Reference =
      (2u * Vco) / (FIELD_GET(CORE_CLOCK_STATUS, REFERENCE_DIVIDER, DisplayRegRead(CORE_CLOCK_STATUS_REG)) + 1u);
  UINT32 Wanted = GetCoreClock() >= Reference ? CORE_CLOCK_CREDIT_LEVEL_FAST : CORE_CLOCK_CREDIT_LEVEL_SLOW;
  DisplayRegWrite(CORE_CLOCK_CREDIT_REG,
                  Credits | FIELD_PUT(CORE_CLOCK_CREDIT, LEVEL, Wanted) | CORE_CLOCK_CREDIT_UPDATE);
}

VOID WriteCoreClockFrequency(VOID) {
  UINT32 Value = DisplayRegRead(CORE_CLOCK_FREQUENCY_REG) & ~CORE_CLOCK_FREQUENCY_MHZ_MASK;
  DisplayRegWrite(CORE_CLOCK_FREQUENCY_REG, Value | FIELD_PUT(CORE_CLOCK_FREQUENCY, MHZ, GetCoreClock() / 1000u));
}

EFI_STATUS SetCoreClockForPixelClock(UINT32 PixelClock) {
  const UINT32 *Table;
  UINT8 Count;
  if (EFI_ERROR(GetCoreClockTable(&Table, &Count))) {
    return EFI_DEVICE_ERROR;
  }
  UINT32 Current = GetCoreClock();
  if (!IsPixelClockServed(GetMaxCoreClock(), PixelClock)) {
    return EFI_UNSUPPORTED;
  }

  // Fallback: the highest allowed frequency.
  UINT32 Chosen = Count - 1u;
  if (IsPixelClockServed(Current, PixelClock)) {
    // The current clock is enough: it may be lowered, never raised.
    for (UINT32 Index = 0; Index < Count; Index++) {
      if (Table[Index] <= Current && IsPixelClockServed(Table[Index], PixelClock)) {
        Chosen = Index;
        break;
      }
    }
  } else {
    for (UINT32 Index = 0; Index < Count; Index++) {
      if (Table[Index] > Current && IsPixelClockServed(Table[Index], PixelClock)) {
        Chosen = Index;
        break;
      }
    }
  }

  UINT32 Target = Table[Chosen];
  if (Target == Current) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(SetCoreClockDivider(Target))) {
    return EFI_DEVICE_ERROR;
  }
  UpdateCoreClockCredits();
  WriteCoreClockFrequency();
  return EFI_SUCCESS;
}

VOID InitializeCoreClock(VOID) {
  const UINT32 *Table;
  UINT8 Count;
  if (EFI_ERROR(GetCoreClockTable(&Table, &Count))) {
    return;  // no allowed frequency to start from: keep the clock as found
  }
  // The status of the divider change is not looked at: the dependent
  // registers follow whatever clock is in force.
  (VOID) SetCoreClockDivider(Table[0]);
  UpdateCoreClockCredits();
  WriteCoreClockFrequency();
}
