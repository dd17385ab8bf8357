// Timings and the choice of the one mode of an output set.
//
// Every device of the set is given the timing it will be driven with: the
// first detailed timing of its EDID that its output path can carry, else a
// standard mode the EDID announces (established and standard timings,
// looked up in the built-in table), and the table's boot resolution may then
// set the size. The sizes of the devices are merged into one 32-bit mode.
//
// An EDID is outside input: every byte read here lies inside the device's
// EdidSize. A descriptor that does not fit wholly inside it is not looked at,
// and the established/standard timing area is read only when the EDID
// reaches the first descriptor.
#include "mode/ModeSelect.h"

#include "dp_hdmi/DpOutput.h"
#include "pipeline/CoreClock.h"
#include "platform/Platform.h"
#include "support/Edid.h"
#include "table/VideoTable.h"

// ---------------------------------------------------------------------------
// 18-byte detailed timing descriptor (VESA EDID layout).
#define DTD_PIXEL_CLOCK 0u        // u16, units of 10 kHz
#define DTD_H_ACTIVE_LOW 2u
#define DTD_H_BLANK_LOW 3u
#define DTD_H_HIGH 4u             // bits 7-4 active, 3-0 blank
#define DTD_V_ACTIVE_LOW 5u
#define DTD_V_BLANK_LOW 6u
#define DTD_V_HIGH 7u             // bits 7-4 active, 3-0 blank
#define DTD_H_SYNC_OFFSET_LOW 8u
#define DTD_H_SYNC_WIDTH_LOW 9u
#define DTD_V_SYNC_LOW 10u        // bits 7-4 offset, 3-0 width
#define DTD_SYNC_HIGH 11u         // bits 7-6 h offset, 5-4 h width, 3-2 v offset, 1-0 v width
#define DTD_FLAGS 17u

#define DTD_PIXEL_CLOCK_UNIT_KHZ 10u
#define DTD_FLAG_INTERLACED 0x80u
#define DTD_FLAG_DIGITAL_SEPARATE 0x18u  // bits 4 and 3
#define DTD_FLAG_V_SYNC_POSITIVE 0x04u
#define DTD_FLAG_H_SYNC_POSITIVE 0x02u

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

// Pixel-clock ceilings per output path (kHz), and the margin the core
// display clock needs over the pixel clock.
#define MAX_PIXEL_CLOCK_EDP 480000u
#define MAX_PIXEL_CLOCK_HDMI 297000u
#define MAX_PIXEL_CLOCK_DSI 332000u
#define CORE_CLOCK_MARGIN_PERCENT 95u

// ---------------------------------------------------------------------------
// Built-in standard modes, in search order. Bytes 12-16 of every timing
// (image size, borders) are 0.
const STANDARD_MODE mStandardModes[8] = {
    {640, 480, 60, {0xD6, 0x09, 0x80, 0x90, 0x20, 0xE0, 0x1D, 0x10, 0x08, 0x60, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E}},
    {800, 600, 60, {0xA0, 0x0F, 0x20, 0x00, 0x31, 0x58, 0x1C, 0x20, 0x28, 0x80, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E}},
    {1024, 768, 60, {0x64, 0x19, 0x00, 0x40, 0x41, 0x00, 0x26, 0x30, 0x18, 0x88, 0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18}},
    {1024, 768, 75, {0xC3, 0x1E, 0x00, 0x20, 0x41, 0x00, 0x20, 0x30, 0x10, 0x60, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E}},
    {1280, 1024, 60, {0x30, 0x2A, 0x00, 0x98, 0x51, 0x00, 0x2A, 0x40, 0x30, 0x70, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E}},
    {1280, 1024, 75, {0xBC, 0x34, 0x00, 0x98, 0x51, 0x00, 0x2A, 0x40, 0x10, 0x90, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E}},
    {1600, 1200, 60, {0x48, 0x3F, 0x40, 0x30, 0x62, 0xB0, 0x32, 0x40, 0x40, 0xC0, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E}},
    {1920, 1440, 60, {0x68, 0x5B, 0x80, 0xA8, 0x72, 0xA0, 0x3C, 0x50, 0x80, 0xD0, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1C}},
};

// Height per width of the standard-timing aspect codes 0..3: 16:10, 4:3,
// 5:4, 16:9.
typedef struct {
  UINT32 Numerator;
  UINT32 Denominator;
} ASPECT_RATIO;

static const ASPECT_RATIO mAspectRatios[4] = {{10, 16}, {3, 4}, {4, 5}, {9, 16}};

// ---------------------------------------------------------------------------

static UINT32 DescriptorPixelClock(const UINT8 *Descriptor) {
  return (UINT32)ReadLe16(Descriptor + DTD_PIXEL_CLOCK) * DTD_PIXEL_CLOCK_UNIT_KHZ;
}

VOID DecodeDetailedTiming(const UINT8 *Descriptor, DISPLAY_TIMING *Timing) {
  if (Descriptor == NULL || Timing == NULL) {
    return;
  }
  const UINT8 *D = Descriptor;
  Timing->PixelClock = DescriptorPixelClock(D);
  Timing->HActive = D[DTD_H_ACTIVE_LOW] | ((UINT32)(D[DTD_H_HIGH] >> 4) << 8);
  Timing->HBlank = D[DTD_H_BLANK_LOW] | ((UINT32)(D[DTD_H_HIGH] & 0x0F) << 8);
  Timing->VActive = D[DTD_V_ACTIVE_LOW] | ((UINT32)(D[DTD_V_HIGH] >> 4) << 8);
  Timing->VBlank = D[DTD_V_BLANK_LOW] | ((UINT32)(D[DTD_V_HIGH] & 0x0F) << 8);
  Timing->HSyncOffset = D[DTD_H_SYNC_OFFSET_LOW] | ((UINT32)((D[DTD_SYNC_HIGH] >> 6) & 0x03) << 8);
  Timing->HSyncWidth = D[DTD_H_SYNC_WIDTH_LOW] | ((UINT32)((D[DTD_SYNC_HIGH] >> 4) & 0x03) << 8);
  Timing->VSyncOffset = (UINT32)(D[DTD_V_SYNC_LOW] >> 4) | ((UINT32)((D[DTD_SYNC_HIGH] >> 2) & 0x03) << 4);
  Timing->VSyncWidth = (UINT32)(D[DTD_V_SYNC_LOW] & 0x0F) | ((UINT32)(D[DTD_SYNC_HIGH] & 0x03) << 4);
  Timing->Interlaced = (UINT8)(D[DTD_FLAGS] & DTD_FLAG_INTERLACED);

  // Polarities are known only for digital separate sync.
  Timing->HSyncPolarity = SYNC_POLARITY_NONE;
  Timing->VSyncPolarity = SYNC_POLARITY_NONE;
  if ((D[DTD_FLAGS] & DTD_FLAG_DIGITAL_SEPARATE) == DTD_FLAG_DIGITAL_SEPARATE) {
    Timing->HSyncPolarity =
        (D[DTD_FLAGS] & DTD_FLAG_H_SYNC_POSITIVE) ? SYNC_POLARITY_POSITIVE : SYNC_POLARITY_NEGATIVE;
    Timing->VSyncPolarity =
        (D[DTD_FLAGS] & DTD_FLAG_V_SYNC_POSITIVE) ? SYNC_POLARITY_POSITIVE : SYNC_POLARITY_NEGATIVE;
  }
}

VOID GetTimingResolution(const UINT8 *Descriptor, UINT32 *Width, UINT32 *Height) {
  if (Descriptor == NULL || Width == NULL || Height == NULL) {
    return;
  }
  *Width = Descriptor[DTD_H_ACTIVE_LOW] | ((UINT32)(Descriptor[DTD_H_HIGH] >> 4) << 8);
  UINT32 Lines = Descriptor[DTD_V_ACTIVE_LOW] | ((UINT32)(Descriptor[DTD_V_HIGH] >> 4) << 8);
  // An interlaced descriptor gives the lines of one field.
  if (Descriptor[DTD_FLAGS] & DTD_FLAG_INTERLACED) {
    Lines *= 2;
  }
  *Height = Lines;
}

EFI_STATUS FindStandardMode(const MODE_REQUEST *Key, const UINT8 **Descriptor) {
  if (Key == NULL || Descriptor == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < ARRAY_COUNT(mStandardModes); Index++) {
    const STANDARD_MODE *Mode = &mStandardModes[Index];
    if (Mode->Width == Key->Width && Mode->Height == Key->Height &&
        Mode->RefreshRate == Key->RefreshRate) {
      *Descriptor = Mode->Timing;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Edid must hold at least the bytes up to the first descriptor (54).
EFI_STATUS ChooseEdidFallbackTiming(const UINT8 *Edid, const UINT8 **Descriptor, UINT32 MaxPixelClock) {
  if (Edid == NULL || Descriptor == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  // Starting point: the largest of a few established timings.
  UINT32 Established = (UINT32)Edid[EDID_ESTABLISHED_TIMINGS_1] |
                       ((UINT32)Edid[EDID_ESTABLISHED_TIMINGS_2] << 8);
  UINT32 BestWidth = 0;
  UINT32 BestHeight = 0;
  if (Established & ESTABLISHED_1280X1024_75) {
    BestWidth = 1280;
    BestHeight = 1024;
  } else if (Established & (ESTABLISHED_1024X768_75 | ESTABLISHED_1024X768_60)) {
    BestWidth = 1024;
    BestHeight = 768;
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
    if (Key.Width <= BestWidth && Key.Height <= BestHeight) {
      continue;
    }
    const UINT8 *Candidate = NULL;
    if (FindStandardMode(&Key, &Candidate) == EFI_SUCCESS &&
        DescriptorPixelClock(Candidate) < MaxPixelClock) {
      BestWidth = Key.Width;
      BestHeight = Key.Height;
    }
  }

  MODE_REQUEST Best = {};
  Best.Width = BestWidth;
  Best.Height = BestHeight;
  Best.RefreshRate = DEFAULT_REFRESH_RATE;
  return FindStandardMode(&Best, Descriptor);
}

UINT32 GetMaxPixelClock(const DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return 0;
  }
  UINT32 CoreLimit = GetMaxCoreClock() * CORE_CLOCK_MARGIN_PERCENT / 100;
  UINT32 PathLimit;
  switch (Device->OutputKind) {
    case OUTPUT_KIND_EDP:
      PathLimit = MAX_PIXEL_CLOCK_EDP;
      break;
    case OUTPUT_KIND_HDMI:
    case OUTPUT_KIND_DVI:
      PathLimit = MAX_PIXEL_CLOCK_HDMI;
      break;
    case OUTPUT_KIND_DSI:
      PathLimit = MAX_PIXEL_CLOCK_DSI;
      break;
    case OUTPUT_KIND_DP:
      // The link's own limit: rate, lane count and pixel depth of the sink.
      PathLimit = DpGetMaxPixelClock(Device);
      break;
    default:
      return 0;
  }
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

// The timing of one device and the size it contributes. EFI_INVALID_PARAMETER
// when the boot resolution asks for more than the device's timing offers.
static EFI_STATUS SelectDeviceMode(DISPLAY_DEVICE *Device, UINT32 *Width, UINT32 *Height) {
  *Width = 0;
  *Height = 0;
  UINT32 MaxPixelClock = GetMaxPixelClock(Device);

  // First detailed timing that the path can carry, at the limit included.
  const UINT8 *Timing = NULL;
  for (UINT32 Slot = 0; Slot < EDID_DESCRIPTOR_COUNT; Slot++) {
    UINT32 Offset = EDID_OFFSET_FIRST_DESCRIPTOR + Slot * EDID_DESCRIPTOR_SIZE;
    if (Device->EdidSize < Offset + EDID_DESCRIPTOR_SIZE) {
      break;
    }
    const UINT8 *Descriptor = Device->Edid + Offset;
    UINT32 PixelClock = DescriptorPixelClock(Descriptor);
    if (PixelClock != 0 && PixelClock <= MaxPixelClock) {
      Timing = Descriptor;
      break;
    }
  }

  if (Timing == NULL) {
    if (Device->EdidValid != 1 || Device->EdidSize < EDID_FALLBACK_MIN_SIZE ||
        EFI_ERROR(ChooseEdidFallbackTiming(Device->Edid, &Timing, MaxPixelClock))) {
      return EFI_SUCCESS;  // no timing: the device contributes 0 x 0
    }
  }

  if (Device->EdidValid == 1) {
    GetTimingResolution(Timing, Width, Height);
  }
  DecodeDetailedTiming(Timing, &Device->Timing);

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
  if (Width == 0 || Height == 0) {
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
