// The DSI controller's programming from the panel's DSI_CONFIG record: the
// D-PHY counts computed from the lane bit rate and the panel's times, the
// controller registers, and the video-mode timing in byte clocks and lines.
//
// The record is outside input: a time difference that would come out
// negative (a prepare time longer than the prepare-plus-zero time, a blank
// shorter than its sync and offset) counts as 0 instead of wrapping, and the
// ns-to-count conversion is done in 64 bits, so that a large table value
// meets its limit instead of overflowing past it.
#include "dsi/DsiController.h"

#include "phy/DsiPixel.h"
#include "platform/Platform.h"

// Each limit is the largest count the matching field of the D-PHY count word takes: 6 bits for 63,
// 8 for 255 and 5 for 31.
#define DSI_PREPARE_COUNT_MAX 63u
#define DSI_EXIT_ZERO_COUNT_MAX 63u
#define DSI_CLOCK_ZERO_COUNT_MAX 255u
#define DSI_TRAIL_COUNT_MAX 31u
#define DSI_NS_COUNT_DIVISOR 2000000u
#define DSI_EXIT_ZERO_MIN_FACTOR 55u
#define DSI_MICRO_DIVISOR 1000000u
#define DSI_BYTE_CLOCK_FACTOR 50u
#define DSI_BYTE_CLOCK_DIVISOR 8000000u
#define DSI_BYTE_CLOCK_PERCENT 800u  // 8 bits per byte clock, ratio in percent

// Adds one to the quotient when a remainder is left, so 7 / 2 gives 4, without a
// dividend-plus-divisor sum that could wrap. A zero divisor yields 0.
UINT32 DivRoundUp(UINT32 Dividend, UINT32 Divisor) {
  if (Divisor == 0) {
    return 0;
  }
  UINT32 Quotient = Dividend / Divisor;
  return Dividend % Divisor != 0 ? Quotient + 1u : Quotient;
}

static VOID WriteLe32(UINT8 *Bytes, UINT32 Value) {
  Bytes[0] = (UINT8)Value;
  Bytes[1] = (UINT8)(Value >> 8);
  Bytes[2] = (UINT8)(Value >> 16);
  Bytes[3] = (UINT8)(Value >> 24);
}

static UINT32 Minus(UINT32 A, UINT32 B) { return A > B ? A - B : 0; }

static UINT32 Limit(UINT32 Value, UINT32 Max) { return Value > Max ? Max : Value; }

// ceil(Ns x R / 2000000), R in kbit/s.
static UINT32 NsToCount(UINT32 Ns, UINT32 R) {
  UINT64 Remainder = 0;
  // R in kbit/s times ns, over 1000000, is bit times, so this divisor makes one count two bit
  // times: 60 ns at 891000 is 26.73, counted as 27.
  UINT64 Quotient = DivU64x64Remainder((UINT64)Ns * R, DSI_NS_COUNT_DIVISOR, &Remainder);
  if (Remainder != 0) {
    Quotient++;
  }
  // Saturates rather than truncates, so that Limit still sees a huge value as huge.
  return Quotient > 0xFFFFFFFFull ? 0xFFFFFFFFu : (UINT32)Quotient;
}

// Panel->DsiClock must already hold the per-port clock, burst ratio included, as DsiEnable sets
// it. The four results go back into the panel's record, where ProgramDsiController reads them.
EFI_STATUS ComputeDsiDphyParameters(PANEL_INFO *Panel) {
  if (Panel == NULL || Panel->DsiConfig == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Config = Panel->DsiConfig;
  UINT32 P;
  EFI_STATUS Status = GetDsiPixelBits(Config, &P);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 L = GetDsiLaneCount(Config);
  // Bit rate of one lane in kbit/s: 148500 kHz at 24 bits over 4 lanes gives 891000.
  UINT32 R = Panel->DsiClock * P / L;

  // The count word has a single prepare field and a single trail field, so the longer time of each
  // pair is used.
  UINT32 Prepare = Config[DSI_CFG_PREPARE_2] > Config[DSI_CFG_PREPARE_1] ? Config[DSI_CFG_PREPARE_2]
                                                                         : Config[DSI_CFG_PREPARE_1];
  UINT32 Trail = Config[DSI_CFG_TRAIL_1] > Config[DSI_CFG_TRAIL_2] ? Config[DSI_CFG_TRAIL_1] : Config[DSI_CFG_TRAIL_2];

  UINT32 PrepareCount = Limit(NsToCount(Prepare, R), DSI_PREPARE_COUNT_MAX);
  // The record gives prepare and zero as one sum: 145 ns less a prepare of 60 leaves 85, or 38
  // counts at 891000.
  UINT32 ExitZeroCount = NsToCount(Minus(ReadLe16(Config + DSI_CFG_DATA_PREPARE_ZERO), Prepare), R);
  // The test uses the truncated minimum and the replacement the rounded one. At 891000 the minimum
  // is 49.005, so 38 becomes 50 while 49 stays.
  if (ExitZeroCount < R * DSI_EXIT_ZERO_MIN_FACTOR / DSI_MICRO_DIVISOR) {
    ExitZeroCount = DivRoundUp(R * DSI_EXIT_ZERO_MIN_FACTOR, DSI_MICRO_DIVISOR);
  }
  // Clamped after the minimum is applied, since at high rates the minimum itself exceeds 63.
  ExitZeroCount = Limit(ExitZeroCount, DSI_EXIT_ZERO_COUNT_MAX);
  UINT32 ClockZeroCount =
      Limit(NsToCount(Minus(ReadLe16(Config + DSI_CFG_CLOCK_PREPARE_ZERO), Prepare), R), DSI_CLOCK_ZERO_COUNT_MAX);
  UINT32 TrailCount = Limit(NsToCount(Trail, R), DSI_TRAIL_COUNT_MAX);

  UINT32 ByteClockCount = DivRoundUp(R * DSI_BYTE_CLOCK_FACTOR, DSI_BYTE_CLOCK_DIVISOR);
  // The limits above keep each count from spilling into its neighbour's bits.
  UINT32 DphyCounts = (ExitZeroCount << 24) | (TrailCount << 16) | (ClockZeroCount << 8) | PrepareCount;

  UINT32 T = DivRoundUp(R * DSI_BYTE_CLOCK_FACTOR, DSI_MICRO_DIVISOR);
  // Extra byte clocks by lane count; three lanes take the most, so this does not rise steadily
  // with L.
  UINT32 E = L <= 2 ? 2u : (L == 3 ? 4u : 3u);
  // Doubling turns counts into bit times and the 8 turns those into byte clocks: exit-zero 50, T
  // 45 and prepare 27 give 344 / 8 = 43, plus 3 for four lanes, 46.
  UINT32 DataLaneSwitch = DivRoundUp(2u * (ExitZeroCount + 2u * T + PrepareCount) + 10u, 8u) + E;
  // The high half is built from the clock zero and prepare counts, the low half from the trail
  // count.
  UINT32 ClockLaneSwitch = ((DivRoundUp(2u * (ClockZeroCount + 2u * T + PrepareCount), 8u) + E) << 16) |
                           ((DivRoundUp(2u * (T + TrailCount) + 8u, 8u) + E) & 0xFFFFu);

  WriteLe32(Config + DSI_CFG_BYTE_CLOCK_COUNT, ByteClockCount);
  WriteLe32(Config + DSI_CFG_DPHY_COUNTS, DphyCounts);
  WriteLe32(Config + DSI_CFG_CLOCK_LANE_SWITCH, ClockLaneSwitch);
  WriteLe32(Config + DSI_CFG_DATA_LANE_SWITCH, DataLaneSwitch);
  return EFI_SUCCESS;
}

// Writes to the selected port only; EnterCommandMode calls it once per port, with the device held
// not ready.
EFI_STATUS ProgramDsiController(DISPLAY_DEVICE *Device) {
  const UINT8 *Config = GetDsiConfig(Device);
  if (Config == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // With the flag set, the record's own counts are used unchanged.
  if ((ReadLe16(Config + DSI_CFG_DPHY_FLAGS) & DSI_DPHY_GIVEN) == 0) {
    EFI_STATUS Status = ComputeDsiDphyParameters((PANEL_INFO *)Device->PanelInfo);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  UINT32 ModeFlags = ReadLe32(Config + DSI_CFG_MODE_FLAGS);
  UINT32 LinkFlags = ReadLe16(Config + DSI_CFG_LINK_FLAGS);
  DsiWrite(DSI_INTERRUPT_ENABLE, DSI_INTERRUPT_ALL);
  DsiWrite(DSI_CONFIG_10, ReadLe32(Config + DSI_CFG_REG_10) & 0xFFFFFFu);
  DsiWrite(DSI_CONFIG_14, ReadLe32(Config + DSI_CFG_REG_14) & 0xFFFFFFu);
  DsiWrite(DSI_CONFIG_18, ReadLe32(Config + DSI_CFG_REG_18) & 0x3Fu);
  DsiWrite(DSI_CONFIG_1C, ReadLe16(Config + DSI_CFG_REG_1C));
  DsiWrite(DSI_DATA_LANE_SWITCH, ReadLe32(Config + DSI_CFG_DATA_LANE_SWITCH));
  DsiWrite(DSI_CONFIG_50, ReadLe16(Config + DSI_CFG_REG_50));
  DsiWrite(DSI_MODE_FLAGS, DSI_MODE_FLAGS_FIXED | FIELD_PUT(DSI_MODE_FLAGS, TRANSFER, ModeFlags >> DSI_MODE_TRANSFER_SHIFT) |
                               ((ModeFlags & DSI_MODE_FLAG_16) != 0 ? DSI_MODE_FLAGS_BIT_3 : 0));
  DsiWrite(DSI_BYTE_CLOCK_COUNT, ReadLe32(Config + DSI_CFG_BYTE_CLOCK_COUNT));
  DsiWrite(DSI_DPHY_COUNTS, ReadLe32(Config + DSI_CFG_DPHY_COUNTS));
  DsiWrite(DSI_CLOCK_LANE_SWITCH, ReadLe32(Config + DSI_CFG_CLOCK_LANE_SWITCH));
  DsiWrite(DSI_REG_94, 1);
  // DsiDisable rewrites this register with the host flags alone, so the other bits must be set
  // again here on each enable.
  DsiWrite(DSI_CONFIG_104, DSI_CONFIG_104_FIXED | ((LinkFlags & DSI_LINK_FLAG_7) != 0 ? DSI_CONFIG_104_BIT_2 : 0) |
                               FIELD_PUT(DSI_CONFIG_104, HOST_FLAGS, Config[DSI_CFG_HOST_FLAGS]));
  return EFI_SUCCESS;
}

// Ratio is in percent, 100 meaning no burst. 1920 pixels at 24 bits over 4 lanes take 1440 byte
// clocks, or 1728 at ratio 120, because a faster link fits more clocks into the same time.
static UINT32 PixelsToByteClocks(UINT32 Pixels, UINT32 P, UINT32 Ratio, UINT32 L) {
  return DivRoundUp(Pixels * P * Ratio, L * DSI_BYTE_CLOCK_PERCENT);
}

EFI_STATUS ProgramDsiVideoTiming(DISPLAY_DEVICE *Device, const DISPLAY_TIMING *Timing, UINT32 Ratio) {
  const UINT8 *Config = GetDsiConfig(Device);
  if (Config == NULL || Timing == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 P;
  EFI_STATUS Status = GetDsiPixelBits(Config, &P);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 L = GetDsiLaneCount(Config);
  UINT32 Mode = GetDsiDualMode(Config);
  UINT32 HA = Timing->HActive;
  UINT32 HB = Timing->HBlank;
  UINT32 HSO = Timing->HSyncOffset;
  UINT32 HSW = Timing->HSyncWidth;
  // Each port carries half of every line but all the lines, so only horizontal values are halved.
  if (Mode != 0) {
    HA /= 2u;
    // Same condition and overlap as in DsiEnable's clock calculation; the two must change
    // together. An active width of 2560 with overlap 4 gives 1284 per port.
    if (mRevisionId >= DSI_LATE_REVISION && Mode == 1) {
      HA += (ReadLe16(Config + DSI_CFG_LINK_FLAGS) >> DSI_LINK_OVERLAP_SHIFT) & DSI_LINK_OVERLAP_MASK;
    }
    HSO /= 2u;
    HB /= 2u;
    HSW /= 2u;
  }
  UINT32 VA = Timing->VActive;
  UINT32 VB = Timing->VBlank;
  UINT32 VSO = Timing->VSyncOffset;
  UINT32 VSW = Timing->VSyncWidth;

  // The picture size stays in pixels and lines, without the ratio; only the horizontal registers
  // below are in byte clocks.
  DsiWrite(DSI_PICTURE_SIZE, (VA << 16) | (HA & 0xFFFFu));
  DsiWrite(DSI_HSYNC_WIDTH, PixelsToByteClocks(HSW, P, Ratio, L));
  // Back porch is what sync and offset leave of the blank: 280 - (44 + 88) = 148 pixels, 111 byte
  // clocks at 24 bits, 4 lanes and ratio 100.
  DsiWrite(DSI_HBACK_PORCH, PixelsToByteClocks(Minus(HB, HSW + HSO), P, Ratio, L));
  DsiWrite(DSI_HFRONT_PORCH, PixelsToByteClocks(HSO, P, Ratio, L));
  DsiWrite(DSI_HACTIVE, PixelsToByteClocks(HA, P, Ratio, L));
  DsiWrite(DSI_VSYNC_WIDTH, VSW);
  DsiWrite(DSI_VBACK_PORCH, Minus(VB, VSW + VSO));
  DsiWrite(DSI_VFRONT_PORCH, VSO);
  return EFI_SUCCESS;
}
