// Timings and the choice of the one mode of an output set.
//
// Every device of the set is given the timing it will be driven with. A
// timing qualifies when the device's output path can carry it: its pixel
// clock within the path's limit, a port PLL divider set for it where the
// port clock is the pixel clock (HDMI, DVI), and its frame buffer within the
// graphics memory the translation table maps. The preferred timing (the
// base block's first detailed timing) is taken when it qualifies. Otherwise
// the monitor's native size (the preferred timing's) is looked for among the
// base block's other descriptors, then, in each CTA-861 extension block in
// turn (up to block 7), among its detailed timings and the formats its short
// video descriptors name; the extensions are read from the sink only then,
// the ones past the first through the E-DDC segment pointer, and only until
// one holds the native size.
// Without a native timing the first qualifying descriptor of the base block
// is taken, else a standard mode the EDID announces (established and
// standard timings, looked up in the built-in table). The table's boot
// resolution may then set the size. The sizes of the devices are merged
// into one 32-bit mode, which must fit the mapped graphics memory too.
//
// An EDID is outside input: every byte read here lies inside the device's
// EdidSize. A descriptor that does not fit wholly inside it is not looked at,
// and the established/standard timing area is read only when the EDID
// reaches the first descriptor.
#include "mode/ModeSelect.h"

#include "mode/CtaExtension.h"
#include "mode/CtaFormats.h"
#include "output/Detection.h"
#include "mode/Timing.h"
#include "phy/PortPll.h"
#include "pipeline/CoreClock.h"
#include "platform/Platform.h"
#include "support/Edid.h"
#include "table/VideoTable.h"

// Detailed timing descriptors of an EDID base block.
#define EDID_DESCRIPTOR_COUNT 4u

// Established and standard timings of an EDID base block.
#define EDID_ESTABLISHED_TIMINGS_1 35u
#define EDID_ESTABLISHED_TIMINGS_2 36u
#define EDID_STANDARD_TIMINGS 38u
#define EDID_STANDARD_TIMING_COUNT 8u
// The fallback reads bytes 35 to 53: the EDID must reach the first descriptor.
#define EDID_FALLBACK_MIN_SIZE EDID_OFFSET_FIRST_DESCRIPTOR

// Bits of the established timings (byte 35 in bits 7-0, byte 36 in 15-8).
#define ESTABLISHED_1280X1024_75 0x0100u
#define ESTABLISHED_1024X768_75 0x0200u
#define ESTABLISHED_1024X768_60 0x0800u
#define ESTABLISHED_800X600_60 0x0001u
#define ESTABLISHED_640X480_60 0x0020u

// Standard timing pair: width byte, then aspect (bits 7-6) and refresh (5-0).
#define STANDARD_TIMING_UNUSED 0x00u
#define STANDARD_TIMING_WIDTH_BIAS 31u
#define STANDARD_TIMING_WIDTH_UNIT 8u
#define STANDARD_TIMING_ASPECT_SHIFT 6u
#define STANDARD_TIMING_REFRESH_MASK 0x3Fu
#define STANDARD_TIMING_REFRESH_BIAS 60u

#define DEFAULT_REFRESH_RATE 60u
// The native-size search reads extension blocks up to this one (blocks 2 to
// 7 in segments 1 to 3: an EDID of up to 1 KiB).
#define MAX_NATIVE_SEARCH_BLOCK 7u
// What a detailed timing must have to be a timing at all.
#define MIN_TIMING_ACTIVE 64u
#define MIN_TIMING_REFRESH_HZ 20u
#define MAX_TIMING_REFRESH_HZ 500u
#define DEFAULT_MODE_WIDTH 1024u
#define DEFAULT_MODE_HEIGHT 768u
#define MODE_BITS_PER_PIXEL 32u

// Boot-resolution block: enable byte, u32 width, u32 height.
#define BOOT_RESOLUTION_ENABLE 0u
#define BOOT_RESOLUTION_WIDTH 1u
#define BOOT_RESOLUTION_HEIGHT 5u
#define BOOT_RESOLUTION_PAYLOAD_SIZE 9u
#define BOOT_RESOLUTION_ENABLED 1u
#define BOOT_RESOLUTION_MIN_VERSION 172u

// The margin the core display clock needs over the pixel clock.
#define CORE_CLOCK_MARGIN_PERCENT 95u

// ---------------------------------------------------------------------------
// Height per width of the standard-timing aspect codes 0..3: 16:10, 4:3,
// 5:4, 16:9.
typedef struct {
  UINT32 Numerator;
  UINT32 Denominator;
} ASPECT_RATIO;

static const ASPECT_RATIO mAspectRatios[4] = {{10, 16}, {3, 4}, {4, 5}, {9, 16}};

// ---------------------------------------------------------------------------

// What a timing must stay within to be driven on one device.
typedef struct {
  UINT32 MaxPixelClock;           // of the output path (GetMaxPixelClock)
  BOOLEAN PixelClockIsPortClock;  // TMDS: the port PLL runs at the pixel clock
  UINT64 MaxFrameBufferBytes;     // the graphics memory mapped for the aperture
} TIMING_LIMITS;

// How the pixel clock is held against the path's limit: EDID descriptors may
// run at it, standard modes of the fallback must stay below it, and the
// fallback's starting point is not held against it.
typedef enum { CLOCK_AT_MOST, CLOCK_BELOW, CLOCK_NOT_CHECKED } CLOCK_RULE;

static BOOLEAN IsTimingWithinLimits(const TIMING_LIMITS *Limits, UINT32 PixelClock, UINT32 Width, UINT32 Height,
                                    CLOCK_RULE Rule) {
  if (PixelClock == 0) {
    return FALSE;
  }
  if ((Rule == CLOCK_AT_MOST && PixelClock > Limits->MaxPixelClock) ||
      (Rule == CLOCK_BELOW && PixelClock >= Limits->MaxPixelClock)) {
    return FALSE;
  }
  if (Limits->PixelClockIsPortClock) {
    // The divider search leaves gaps in the clocks it reaches.
    PLL_DIVIDERS Dividers;
    if (EFI_ERROR(SearchPllDividers(PixelClock, &Dividers))) {
      return FALSE;
    }
  }
  return GetFrameBufferBytes(Width, Height) <= Limits->MaxFrameBufferBytes ? TRUE : FALSE;
}

// Whether a detailed timing is one a display can take at all: an active
// area of at least 64 x 64, each sync pulse (at least one pixel and one
// line wide) inside its blank, and a refresh (the field rate, for an
// interlaced timing) of 20 to 500 Hz. An EDID that lists anything else
// (1 x 1 at 25 MHz runs at millions of hertz) holds no timing there.
static BOOLEAN IsPlausibleDescriptor(const UINT8 *Descriptor) {
  DISPLAY_TIMING T;
  DecodeDetailedTiming(Descriptor, &T);
  if (T.HActive < MIN_TIMING_ACTIVE || T.VActive < MIN_TIMING_ACTIVE || T.HSyncWidth == 0 || T.VSyncWidth == 0 ||
      T.HSyncOffset + T.HSyncWidth > T.HBlank || T.VSyncOffset + T.VSyncWidth > T.VBlank) {
    return FALSE;
  }
  UINT64 Total = (UINT64)(T.HActive + T.HBlank) * (T.VActive + T.VBlank);
  UINT64 Hertz = (UINT64)T.PixelClock * 1000u;
  return Hertz >= Total * MIN_TIMING_REFRESH_HZ && Hertz <= Total * MAX_TIMING_REFRESH_HZ ? TRUE : FALSE;
}

static BOOLEAN IsDescriptorWithinLimits(const UINT8 *Descriptor, const TIMING_LIMITS *Limits, CLOCK_RULE Rule) {
  if (!IsPlausibleDescriptor(Descriptor)) {
    return FALSE;
  }
  UINT32 Width = 0;
  UINT32 Height = 0;
  GetTimingResolution(Descriptor, &Width, &Height);
  return IsTimingWithinLimits(Limits, GetDescriptorPixelClock(Descriptor), Width, Height, Rule);
}

// Edid must hold at least the bytes up to the first descriptor (54).
static EFI_STATUS ChooseFallbackWithin(const UINT8 *Edid, const UINT8 **Descriptor, const TIMING_LIMITS *Limits) {
  // Starting point: the largest of a few established timings.
  UINT32 Established = (UINT32)Edid[EDID_ESTABLISHED_TIMINGS_1] |
                       ((UINT32)Edid[EDID_ESTABLISHED_TIMINGS_2] << 8);
  UINT32 BestWidth = 0;
  UINT32 BestHeight = 0;
  // The refresh the monitor lists for that size.
  UINT8 BestRefresh = DEFAULT_REFRESH_RATE;
  if (Established & ESTABLISHED_1280X1024_75) {
    BestWidth = 1280;
    BestHeight = 1024;
    BestRefresh = 75;
  } else if (Established & (ESTABLISHED_1024X768_75 | ESTABLISHED_1024X768_60)) {
    BestWidth = 1024;
    BestHeight = 768;
    BestRefresh = (Established & ESTABLISHED_1024X768_60) != 0 ? DEFAULT_REFRESH_RATE : 75;
  } else if (Established & ESTABLISHED_800X600_60) {
    BestWidth = 800;
    BestHeight = 600;
  } else if (Established & ESTABLISHED_640X480_60) {
    BestWidth = 640;
    BestHeight = 480;
  }

  // A larger standard timing replaces it when the table has that mode and
  // its pixel clock stays below the limit.
  for (UINT32 Pair = 0; Pair < EDID_STANDARD_TIMING_COUNT; Pair++) {
    UINT8 X = Edid[EDID_STANDARD_TIMINGS + 2 * Pair];
    UINT8 Y = Edid[EDID_STANDARD_TIMINGS + 2 * Pair + 1];
    if (X == STANDARD_TIMING_UNUSED) {
      continue;
    }
    const ASPECT_RATIO *Aspect = &mAspectRatios[Y >> STANDARD_TIMING_ASPECT_SHIFT];
    MODE_REQUEST Key = {};
    Key.Width = ((UINT32)X + STANDARD_TIMING_WIDTH_BIAS) * STANDARD_TIMING_WIDTH_UNIT;
    Key.Height = Key.Width * Aspect->Numerator / Aspect->Denominator;
    Key.RefreshRate = (UINT8)((Y & STANDARD_TIMING_REFRESH_MASK) + STANDARD_TIMING_REFRESH_BIAS);
    // The same size listed at 60 Hz as well is run at 60 Hz.
    if (Key.Width == BestWidth && Key.Height == BestHeight && Key.RefreshRate == DEFAULT_REFRESH_RATE) {
      BestRefresh = DEFAULT_REFRESH_RATE;
    }
    if (Key.Width <= BestWidth && Key.Height <= BestHeight) {
      continue;
    }
    const UINT8 *Candidate = NULL;
    if (FindStandardMode(&Key, &Candidate) == EFI_SUCCESS &&
        IsDescriptorWithinLimits(Candidate, Limits, CLOCK_BELOW)) {
      BestWidth = Key.Width;
      BestHeight = Key.Height;
      BestRefresh = Key.RefreshRate;
    }
  }

  // The table's entry of that size at the refresh the monitor lists, else
  // its 60 Hz entry.
  MODE_REQUEST Best = {};
  Best.Width = BestWidth;
  Best.Height = BestHeight;
  Best.RefreshRate = BestRefresh;
  const UINT8 *Timing = NULL;
  EFI_STATUS Status = FindStandardMode(&Best, &Timing);
  if (EFI_ERROR(Status)) {
    Best.RefreshRate = DEFAULT_REFRESH_RATE;
    Status = FindStandardMode(&Best, &Timing);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The starting point is not held against the clock limit, but a timing
  // the PLL cannot make or whose frame does not fit is no timing either.
  if (!IsDescriptorWithinLimits(Timing, Limits, CLOCK_NOT_CHECKED)) {
    return EFI_NOT_FOUND;
  }
  *Descriptor = Timing;
  return EFI_SUCCESS;
}

UINT32 GetMaxPixelClock(const DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return 0;
  }
  UINT32 CoreLimit = GetMaxCoreClock() * CORE_CLOCK_MARGIN_PERCENT / 100;
  const OUTPUT_KIND_OPS *Ops = GetOutputKindOps(Device);
  if (Ops == NULL) {
    return 0;
  }
  // The path's own limit (for DisplayPort the link's: rate, lane count and
  // pixel depth of the sink).
  UINT32 PathLimit = Ops->MaxPixelClock(Device);
  return CoreLimit < PathLimit ? CoreLimit : PathLimit;
}

// The boot-resolution block when the table has it, is new enough and asks
// for it to be used.
static BOOLEAN GetBootResolution(UINT32 *Width, UINT32 *Height) {
  VIDEO_TABLE_INDEX *Index = NULL;
  if (EFI_ERROR(GetVideoTableIndex(&Index)) || Index == NULL) {
    return FALSE;
  }
  if (Index->Version < BOOT_RESOLUTION_MIN_VERSION) {
    return FALSE;
  }
  const UINT8 *Payload = GetBlockPayload(Index, VIDEO_BLOCK_BOOT_RESOLUTION, BOOT_RESOLUTION_PAYLOAD_SIZE);
  if (Payload == NULL || Payload[BOOT_RESOLUTION_ENABLE] != BOOT_RESOLUTION_ENABLED) {
    return FALSE;
  }
  *Width = ReadLe32(Payload + BOOT_RESOLUTION_WIDTH);
  *Height = ReadLe32(Payload + BOOT_RESOLUTION_HEIGHT);
  return TRUE;
}

// A timing chosen for a device and the size it gives.
typedef struct {
  DISPLAY_TIMING Timing;
  UINT32 Width;
  UINT32 Height;
} MODE_CANDIDATE;

static VOID TakeDescriptor(const UINT8 *Descriptor, MODE_CANDIDATE *Candidate) {
  DecodeDetailedTiming(Descriptor, &Candidate->Timing);
  GetTimingResolution(Descriptor, &Candidate->Width, &Candidate->Height);
}

// Descriptor Slot (0..3) of the base block, or null when it does not lie
// wholly inside the device's EDID.
static const UINT8 *GetBaseDescriptor(const DISPLAY_DEVICE *Device, UINT32 Slot) {
  UINT32 Offset = EDID_OFFSET_FIRST_DESCRIPTOR + Slot * EDID_DESCRIPTOR_SIZE;
  if (Slot >= EDID_DESCRIPTOR_COUNT || Device->EdidSize < Offset + EDID_DESCRIPTOR_SIZE) {
    return NULL;
  }
  return Device->Edid + Offset;
}

// A progressive detailed timing of the native size that qualifies.
static BOOLEAN IsNativeDescriptor(const UINT8 *Descriptor, UINT32 Width, UINT32 Height, const TIMING_LIMITS *Limits) {
  if (Descriptor[DTD_FLAGS] & DTD_FLAG_INTERLACED) {
    return FALSE;
  }
  UINT32 W = 0;
  UINT32 H = 0;
  GetTimingResolution(Descriptor, &W, &H);
  return W == Width && H == Height && IsDescriptorWithinLimits(Descriptor, Limits, CLOCK_AT_MOST);
}

// A qualifying timing of the native size in a CTA-861 extension block: its
// detailed timings, then the formats of its short video descriptors.
static BOOLEAN FindNativeInCtaBlock(const UINT8 *Block, UINT32 Width, UINT32 Height, const TIMING_LIMITS *Limits,
                                    MODE_CANDIDATE *Candidate) {
  if (!IsCtaExtension(Block)) {
    return FALSE;
  }
  const UINT8 *Descriptor = NULL;
  for (UINT32 Index = 0; GetCtaDetailedTiming(Block, Index, &Descriptor) == EFI_SUCCESS; Index++) {
    if (IsNativeDescriptor(Descriptor, Width, Height, Limits)) {
      TakeDescriptor(Descriptor, Candidate);
      return TRUE;
    }
  }
  UINT8 Vic = 0;
  for (UINT32 Index = 0; GetCtaShortVideoDescriptor(Block, Index, &Vic) == EFI_SUCCESS; Index++) {
    const CTA_FORMAT *Format = FindCtaFormat(Vic);
    if (Format != NULL && Format->HActive == Width && Format->VActive == Height &&
        IsTimingWithinLimits(Limits, Format->PixelClock, Width, Height, CLOCK_AT_MOST)) {
      GetCtaFormatTiming(Format, &Candidate->Timing);
      Candidate->Width = Width;
      Candidate->Height = Height;
      return TRUE;
    }
  }
  return FALSE;
}

// A qualifying timing of the preferred timing's size: from the base block's
// later descriptors, else from the extensions (read from the sink only now)
// that are CTA-861 blocks, the first, then blocks 2 to 7 one at a time.
static BOOLEAN FindNativeTiming(DISPLAY_DEVICE *Device, UINT32 PreferredSlot, const TIMING_LIMITS *Limits,
                                MODE_CANDIDATE *Candidate) {
  UINT32 Width = 0;
  UINT32 Height = 0;
  GetTimingResolution(GetBaseDescriptor(Device, PreferredSlot), &Width, &Height);

  for (UINT32 Slot = PreferredSlot + 1; Slot < EDID_DESCRIPTOR_COUNT; Slot++) {
    const UINT8 *Descriptor = GetBaseDescriptor(Device, Slot);
    if (Descriptor != NULL && GetDescriptorPixelClock(Descriptor) != 0 &&
        IsNativeDescriptor(Descriptor, Width, Height, Limits)) {
      TakeDescriptor(Descriptor, Candidate);
      return TRUE;
    }
  }

  if (EFI_ERROR(ReadEdidExtension(Device))) {
    return FALSE;
  }
  if (FindNativeInCtaBlock(Device->Edid + EDID_BLOCK_SIZE, Width, Height, Limits, Candidate)) {
    return TRUE;
  }
  // The later extensions, one block at a time through the segment pointer,
  // up to the first that holds the native size or cannot be read.
  UINT32 Count = Device->Edid[EDID_OFFSET_EXTENSION_COUNT];
  if (Count > MAX_NATIVE_SEARCH_BLOCK) {
    Count = MAX_NATIVE_SEARCH_BLOCK;
  }
  for (UINT32 Index = EDID_FIRST_SEGMENTED_BLOCK; Index <= Count; Index++) {
    UINT8 Block[EDID_BLOCK_SIZE];
    if (EFI_ERROR(ReadEdidBlock(Device, Index, Block))) {
      return FALSE;
    }
    if (FindNativeInCtaBlock(Block, Width, Height, Limits, Candidate)) {
      return TRUE;
    }
  }
  return FALSE;
}

// The timing of one device and the size it contributes. EFI_INVALID_PARAMETER
// when the boot resolution asks for more than the device's timing offers.
static EFI_STATUS SelectDeviceMode(DISPLAY_DEVICE *Device, UINT32 *Width, UINT32 *Height) {
  *Width = 0;
  *Height = 0;
  TIMING_LIMITS Limits;
  Limits.MaxPixelClock = GetMaxPixelClock(Device);
  const OUTPUT_KIND_OPS *Ops = GetOutputKindOps(Device);
  Limits.PixelClockIsPortClock = (Ops != NULL && Ops->PixelClockIsPortClock) ? TRUE : FALSE;
  Limits.MaxFrameBufferBytes = mMappedGraphicsMemory;

  // The preferred timing (the first detailed timing) and the first
  // descriptor that qualifies, clock at the limit included.
  UINT32 PreferredSlot = EDID_DESCRIPTOR_COUNT;
  const UINT8 *First = NULL;
  UINT32 FirstSlot = EDID_DESCRIPTOR_COUNT;
  for (UINT32 Slot = 0; Slot < EDID_DESCRIPTOR_COUNT; Slot++) {
    const UINT8 *Descriptor = GetBaseDescriptor(Device, Slot);
    if (Descriptor == NULL) {
      break;
    }
    if (GetDescriptorPixelClock(Descriptor) == 0) {
      continue;
    }
    if (PreferredSlot == EDID_DESCRIPTOR_COUNT) {
      PreferredSlot = Slot;
    }
    if (IsDescriptorWithinLimits(Descriptor, &Limits, CLOCK_AT_MOST)) {
      First = Descriptor;
      FirstSlot = Slot;
      break;
    }
  }

  MODE_CANDIDATE Chosen;
  BOOLEAN Found = FALSE;
  if (First != NULL && FirstSlot == PreferredSlot) {
    TakeDescriptor(First, &Chosen);
    Found = TRUE;
  } else if (PreferredSlot < EDID_DESCRIPTOR_COUNT && Device->EdidValid == 1) {
    Found = FindNativeTiming(Device, PreferredSlot, &Limits, &Chosen);
  }
  if (!Found && First != NULL) {
    TakeDescriptor(First, &Chosen);
    Found = TRUE;
  }
  if (!Found) {
    const UINT8 *Fallback = NULL;
    if (Device->EdidValid != 1 || Device->Edid == NULL || Device->EdidSize < EDID_FALLBACK_MIN_SIZE ||
        EFI_ERROR(ChooseFallbackWithin(Device->Edid, &Fallback, &Limits))) {
      return EFI_SUCCESS;  // no timing: the device contributes 0 x 0
    }
    TakeDescriptor(Fallback, &Chosen);
  }

  if (Device->EdidValid == 1) {
    *Width = Chosen.Width;
    *Height = Chosen.Height;
  }
  CopyBuffer(&Device->Timing, &Chosen.Timing, sizeof(DISPLAY_TIMING));

  UINT32 BootWidth;
  UINT32 BootHeight;
  if (GetBootResolution(&BootWidth, &BootHeight)) {
    if (BootWidth > Device->Timing.HActive || BootHeight > Device->Timing.VActive) {
      return EFI_INVALID_PARAMETER;
    }
    *Width = BootWidth;
    *Height = BootHeight;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SelectMode(DISPLAY_CONFIG *Config) {
  if (Config == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  BOOLEAN Considered[2] = {FALSE, FALSE};
  UINT32 Widths[2] = {0, 0};
  UINT32 Heights[2] = {0, 0};
  for (UINT32 Slot = 0; Slot < 2; Slot++) {
    DISPLAY_DEVICE *Device = Config->Devices[Slot];
    if (Device == NULL || Device->Edid == NULL) {
      continue;
    }
    Considered[Slot] = TRUE;
    EFI_STATUS Status = SelectDeviceMode(Device, &Widths[Slot], &Heights[Slot]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }

  UINT32 Width;
  UINT32 Height;
  if (Considered[0] && Considered[1]) {
    Width = Widths[0] < Widths[1] ? Widths[0] : Widths[1];
    Height = Heights[0] < Heights[1] ? Heights[0] : Heights[1];
  } else if (Considered[0]) {
    Width = Widths[0];
    Height = Heights[0];
  } else if (Considered[1]) {
    Width = Widths[1];
    Height = Heights[1];
  } else {
    Width = DEFAULT_MODE_WIDTH;
    Height = DEFAULT_MODE_HEIGHT;
  }
  // A frame buffer beyond the mapped graphics memory would be scanned out
  // from memory the aperture does not reach.
  if (Width == 0 || Height == 0 || GetFrameBufferBytes(Width, Height) > mMappedGraphicsMemory) {
    return EFI_UNSUPPORTED;
  }

  MODE_ENTRY *Entry = (MODE_ENTRY *)AllocateZeroBuffer(sizeof(MODE_ENTRY));
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Width = Width;
  Entry->Height = Height;
  Entry->BitsPerPixel = MODE_BITS_PER_PIXEL;
  Config->ModeList = Entry;
  Config->ModeCount = 1;
  return EFI_SUCCESS;
}
