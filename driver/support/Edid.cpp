// EDID base blocks: header and checksum tests, the read of a device's block
// over the AUX channel or the DDC bus, the pixel depth it announces, and the
// block made up for a built-in panel.
#include "support/Edid.h"

#include "Ports.h"

#include "transport/AuxChannel.h"
#include "transport/Ddc.h"
#include "platform/Platform.h"

const UINT8 EDID_HEADER[EDID_HEADER_SIZE] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Pixel depths.
#define EDID_DEFAULT_BITS_PER_PIXEL 24u
#define EDID_EXTENDED_DIGITAL_REVISION 4u

// Bits per pixel by the colour depth code of an EDID 1.4 digital video input
// byte (6, 8, 10 bits per colour). Code 0 is "undefined" and takes the
// device's fallback; codes 4 to 7 (12 bits and more, reserved) give 0.
static constexpr UINT32 kColorDepthBits[8] = {0, 18, 24, 30, 0, 0, 0, 0};
#define EDID_COLOR_DEPTH_UNDEFINED 0u

// ---------------------------------------------------------------------------
// The block made up for a built-in panel.

#define SYNTH_EDID_VERSION 0x01u
#define SYNTH_EDID_REVISION 0x03u
#define SYNTH_VIDEO_INPUT_8_BIT 0x80u  // digital, 8 bits per colour or more
#define SYNTH_VIDEO_INPUT_6_BIT 0x81u
#define SYNTH_GAMMA_NOT_GIVEN 0xFFu
// Active-off, RGB, preferred timing, GTF. Not sRGB: the chromaticity bytes
// below are not the sRGB primaries, and an EDID that claims sRGB must carry
// them.
#define SYNTH_FEATURES 0x2Bu
#define SYNTH_OFFSET_SCREEN_SIZE 21u    // horizontal and vertical size, cm

#define SYNTH_OFFSET_GAMMA 23u
#define SYNTH_OFFSET_FEATURES 24u
#define SYNTH_OFFSET_CHROMATICITY 25u
#define SYNTH_OFFSET_STANDARD_TIMINGS 38u
#define SYNTH_STANDARD_TIMING_BYTES 16u
#define SYNTH_STANDARD_TIMING_UNUSED 0x01u
#define SYNTH_OFFSET_NAME_DESCRIPTOR 72u
#define SYNTH_OFFSET_RANGE_DESCRIPTOR 90u
#define SYNTH_OFFSET_DUMMY_DESCRIPTOR 108u
#define SYNTH_DESCRIPTOR_TAG 3u         // tag byte inside a display descriptor
#define SYNTH_DESCRIPTOR_DATA 5u        // first data byte inside it
#define SYNTH_TAG_MONITOR_NAME 0xFCu
#define SYNTH_TAG_RANGE_LIMITS 0xFDu
#define SYNTH_TAG_DUMMY 0x10u
// Byte 10 of the range descriptor: default GTF (an EDID 1.3 has no "range
// limits only"), then a line feed and spaces to the end, as VESA E-EDID
// asks of a descriptor's unused bytes.
#define SYNTH_RANGE_TIMING_SUPPORT 0x00u
#define SYNTH_RANGE_LINE_FEED 0x0Au
#define SYNTH_RANGE_PADDING 0x20u

static constexpr UINT8 kSynthChromaticity[10] = {0x00, 0x00, 0xA0, 0x57, 0x49, 0x9B, 0x26, 0x10, 0x48, 0x4F};
static constexpr CHAR8 kSynthPanelName[13] = {'N', 'o', 't', 'e', 'b', 'o', 'o', 'k', 'P', 'a', 'n', 'e', 'l'};

// Detailed timing descriptor fields.
#define DTD_PIXEL_CLOCK 0u  // u16, 10 kHz units
#define DTD_H_ACTIVE_LOW 2u
#define DTD_H_BLANK_LOW 3u
#define DTD_H_HIGH 4u
#define DTD_V_ACTIVE_LOW 5u
#define DTD_V_BLANK_LOW 6u
#define DTD_V_HIGH 7u
#define DTD_IMAGE_H_LOW 12u  // image size in mm: low bytes, then the high nibbles
#define DTD_IMAGE_V_LOW 13u
#define DTD_IMAGE_HIGH 14u

// ---------------------------------------------------------------------------

EFI_STATUS CheckEdidHeader(const UINT8 *Bytes) {
  if (Bytes == NULL) {
    return EFI_DEVICE_ERROR;
  }
  for (UINT32 Index = 0; Index < EDID_HEADER_SIZE; Index++) {
    if (Bytes[Index] != EDID_HEADER[Index]) {
      return EFI_DEVICE_ERROR;
    }
  }
  return EFI_SUCCESS;
}

UINT8 SumEdidBytes(const UINT8 *Bytes, UINT32 Length) {
  UINT8 Sum = 0;
  for (UINT32 Index = 0; Index < Length; Index++) {
    Sum = (UINT8)(Sum + Bytes[Index]);
  }
  return Sum;
}

EFI_STATUS CheckEdidBlock(const UINT8 *Block) {
  if (EFI_ERROR(CheckEdidHeader(Block))) {
    return EFI_DEVICE_ERROR;
  }
  return SumEdidBytes(Block, EDID_BLOCK_SIZE) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Where a device's EDID is read from.
typedef enum { EDID_SOURCE_NONE, EDID_SOURCE_DDC, EDID_SOURCE_AUX } EDID_SOURCE;

static EDID_SOURCE GetEdidSource(const DISPLAY_DEVICE *Device, UINT8 *Channel) {
  if (Device->PanelInfo == NULL) {
    return EDID_SOURCE_NONE;
  }
  // The port says how its sink speaks: a DisplayPort port (an external sink
  // or the eDP panel) over its AUX channel, an HDMI or DVI port on its DDC
  // pins. Any other device (a DSI panel asked to read its EDID) has no DDC
  // pin pair or AUX channel in its table data: there is nothing to read from.
  if (Device->HandleClass == HANDLE_CLASS_EXTERNAL) {
    const PORT_INFO *Port = (const PORT_INFO *)Device->PanelInfo;
    if (IsTmdsPortId(Device->PortId)) {
      *Channel = Port->DdcPin;
      return EDID_SOURCE_DDC;
    }
    if (IsDpPortId(Device->PortId)) {
      *Channel = Port->AuxChannel;
      return EDID_SOURCE_AUX;
    }
    return EDID_SOURCE_NONE;
  }
  if (Device->HandleClass == HANDLE_CLASS_PANEL && IsDpPortId(Device->PortId)) {
    *Channel = ((const PANEL_INFO *)Device->PanelInfo)->AuxChannel;
    return EDID_SOURCE_AUX;
  }
  return EDID_SOURCE_NONE;
}

// ---------------------------------------------------------------------------
// What this DisplayInit has read of each sink's EDID memory. The records of
// one connector (HDMI and DVI, DisplayPort) share its bus: the bytes a first
// record read are handed to the next one without a second transfer, and a
// read that failed fails again with the same status. Keyed by the bus (the
// source and its channel), not by the record.

#define EDID_READ_RECORD_COUNT 4u  // one per connector of the table
#define EDID_KNOWN_BYTES (EDID_MEMORY_SIZE / 8u)

typedef struct {
  UINT8 Source;  // EDID_SOURCE; EDID_SOURCE_NONE: record unused
  UINT8 Channel;
  UINT16 FailedOffset;  // the last read that failed
  UINT16 FailedLength;  // 0: none failed
  EFI_STATUS FailedStatus;
  UINT8 Known[EDID_KNOWN_BYTES];  // one bit per byte of Bytes
  UINT8 Bytes[EDID_MEMORY_SIZE];
} EDID_READ_RECORD;

MODULE_STATE static EDID_READ_RECORD mEdidReads[EDID_READ_RECORD_COUNT];

VOID ForgetEdidReads(VOID) {
  ZeroBuffer(mEdidReads, sizeof(mEdidReads));
}

static EDID_READ_RECORD *GetEdidReadRecord(EDID_SOURCE Source, UINT8 Channel) {
  for (UINT32 Index = 0; Index < EDID_READ_RECORD_COUNT; Index++) {
    EDID_READ_RECORD *Record = &mEdidReads[Index];
    if (Record->Source == EDID_SOURCE_NONE) {
      Record->Source = (UINT8)Source;
      Record->Channel = Channel;
      return Record;
    }
    if (Record->Source == Source && Record->Channel == Channel) {
      return Record;
    }
  }
  return NULL;  // more buses than connectors: read without a record
}

static BOOLEAN IsEdidRangeKnown(const EDID_READ_RECORD *Record, UINT32 Offset, UINT32 Length) {
  for (UINT32 Byte = Offset; Byte < Offset + Length; Byte++) {
    if ((Record->Known[Byte >> 3] & (1u << (Byte & 7u))) == 0) {
      return FALSE;
    }
  }
  return TRUE;
}

static VOID KeepEdidRange(EDID_READ_RECORD *Record, UINT32 Offset, UINT32 Length, const UINT8 *Bytes) {
  CopyBuffer(Record->Bytes + Offset, Bytes, Length);
  for (UINT32 Byte = Offset; Byte < Offset + Length; Byte++) {
    Record->Known[Byte >> 3] = (UINT8)(Record->Known[Byte >> 3] | (1u << (Byte & 7u)));
  }
}

EFI_STATUS ReadEdidMemory(const DISPLAY_DEVICE *Device, UINT32 Offset, UINT32 Length, UINT8 *Buffer) {
  if (Device == NULL || Buffer == NULL || Length == 0 || Offset >= EDID_MEMORY_SIZE ||
      Length > EDID_MEMORY_SIZE - Offset) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Channel = 0;
  EDID_SOURCE Source = GetEdidSource(Device, &Channel);
  if (Source == EDID_SOURCE_NONE) {
    return EFI_DEVICE_ERROR;
  }
  EDID_READ_RECORD *Record = GetEdidReadRecord(Source, Channel);
  if (Record != NULL) {
    if (IsEdidRangeKnown(Record, Offset, Length)) {
      CopyBuffer(Buffer, Record->Bytes + Offset, Length);
      return EFI_SUCCESS;
    }
    if (Record->FailedLength == Length && Record->FailedOffset == Offset) {
      return Record->FailedStatus;
    }
  }

  EFI_STATUS Status;
  if (Source == EDID_SOURCE_DDC) {
    Status = DdcRead(EDID_DDC_ADDRESS, Channel, Offset, Length, Buffer);
    if (!EFI_ERROR(Status) && Record != NULL) {
      KeepEdidRange(Record, Offset, Length, Buffer);
    }
  } else if (Offset == 0) {
    Status = AuxReadEdid(Channel, Length, Buffer);
    if (!EFI_ERROR(Status) && Record != NULL) {
      KeepEdidRange(Record, 0, Length, Buffer);
    }
  } else {
    // The AUX read starts at offset 0: read up to the end of the range.
    UINT8 Memory[EDID_MEMORY_SIZE];
    Status = AuxReadEdid(Channel, Offset + Length, Memory);
    if (!EFI_ERROR(Status)) {
      CopyBuffer(Buffer, Memory + Offset, Length);
      if (Record != NULL) {
        KeepEdidRange(Record, 0, Offset + Length, Memory);
      }
    }
  }
  if (EFI_ERROR(Status) && Record != NULL) {
    Record->FailedOffset = (UINT16)Offset;
    Record->FailedLength = (UINT16)Length;
    Record->FailedStatus = Status;
  }
  return Status;
}

EFI_STATUS GetDeviceEdid(DISPLAY_DEVICE *Device, UINT8 **Edid, UINT32 *EdidSize) {
  if (Device == NULL || Edid == NULL || EdidSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Device->EdidValid = 0;

  UINT8 Block[EDID_BLOCK_SIZE];
  if (EFI_ERROR(ReadEdidMemory(Device, 0, EDID_BLOCK_SIZE, Block))) {
    return EFI_DEVICE_ERROR;
  }

  UINT8 *Copy = (UINT8 *)AllocateBuffer(EDID_BLOCK_SIZE);
  *Edid = Copy;
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBuffer(Copy, Block, EDID_BLOCK_SIZE);
  *EdidSize = EDID_BLOCK_SIZE;

  if (EFI_ERROR(CheckEdidBlock(Copy))) {
    // The copy stays allocated: the pool is never returned in this phase.
    *Edid = NULL;
    *EdidSize = 0;
    return EFI_DEVICE_ERROR;
  }
  Device->EdidValid = 1;
  return EFI_SUCCESS;
}

EFI_STATUS ReadEdidExtension(DISPLAY_DEVICE *Device) {
  if (Device == NULL || Device->Edid == NULL || Device->EdidValid != 1 || Device->EdidSize < EDID_BLOCK_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  if (Device->Edid[EDID_OFFSET_EXTENSION_COUNT] == 0) {
    return EFI_NOT_FOUND;
  }
  if (Device->EdidSize >= 2u * EDID_BLOCK_SIZE) {
    return EFI_SUCCESS;  // held already
  }
  UINT8 Block[EDID_BLOCK_SIZE];
  if (EFI_ERROR(ReadEdidMemory(Device, EDID_BLOCK_SIZE, EDID_BLOCK_SIZE, Block)) ||
      SumEdidBytes(Block, EDID_BLOCK_SIZE) != 0) {
    return EFI_DEVICE_ERROR;
  }
  UINT8 *Both = (UINT8 *)AllocateBuffer(2u * EDID_BLOCK_SIZE);
  if (Both == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBuffer(Both, Device->Edid, EDID_BLOCK_SIZE);
  CopyBuffer(Both + EDID_BLOCK_SIZE, Block, EDID_BLOCK_SIZE);
  Device->Edid = Both;
  Device->EdidSize = 2u * EDID_BLOCK_SIZE;
  return EFI_SUCCESS;
}

EFI_STATUS ReadEdidBlock(const DISPLAY_DEVICE *Device, UINT32 Block, UINT8 *Buffer) {
  if (Device == NULL || Buffer == NULL || Block < EDID_FIRST_SEGMENTED_BLOCK || Block > EDID_MAX_BLOCK ||
      Device->Edid == NULL || Device->EdidValid != 1 || Device->EdidSize < EDID_BLOCK_SIZE ||
      Block > Device->Edid[EDID_OFFSET_EXTENSION_COUNT]) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Channel = 0;
  EDID_SOURCE Source = GetEdidSource(Device, &Channel);
  UINT8 Segment = (UINT8)(Block / EDID_BLOCKS_PER_SEGMENT);
  UINT8 Offset = (UINT8)((Block % EDID_BLOCKS_PER_SEGMENT) * EDID_BLOCK_SIZE);
  EFI_STATUS Status;
  if (Source == EDID_SOURCE_DDC) {
    Status = DdcReadEdidSegment(Channel, Segment, Offset, EDID_BLOCK_SIZE, Buffer);
  } else if (Source == EDID_SOURCE_AUX) {
    Status = AuxReadEdidSegment(Channel, Segment, Offset, EDID_BLOCK_SIZE, Buffer);
  } else {
    return EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  return SumEdidBytes(Buffer, EDID_BLOCK_SIZE) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// The depth a device falls back to: a built-in panel's own, else 24.
static UINT32 GetFallbackBitsPerPixel(const DISPLAY_DEVICE *Device) {
  if (Device->HandleClass == HANDLE_CLASS_PANEL && Device->PanelInfo != NULL) {
    return ((const PANEL_INFO *)Device->PanelInfo)->BitsPerPixel;
  }
  return EDID_DEFAULT_BITS_PER_PIXEL;
}

UINT32 GetEdidBitsPerPixel(const DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return EDID_DEFAULT_BITS_PER_PIXEL;
  }
  const UINT8 *Edid = Device->Edid;
  if (Edid == NULL || Device->EdidSize < EDID_BLOCK_SIZE) {
    return EDID_DEFAULT_BITS_PER_PIXEL;
  }
  if (Edid[EDID_OFFSET_REVISION] != EDID_EXTENDED_DIGITAL_REVISION ||
      (Edid[EDID_OFFSET_VIDEO_INPUT] & EDID_VIDEO_INPUT_DIGITAL) == 0) {
    return GetFallbackBitsPerPixel(Device);
  }

  UINT32 Code = (Edid[EDID_OFFSET_VIDEO_INPUT] >> EDID_COLOR_DEPTH_SHIFT) & EDID_COLOR_DEPTH_MASK;
  UINT32 Bits;
  if (Code == EDID_COLOR_DEPTH_UNDEFINED) {
    Bits = GetFallbackBitsPerPixel(Device);
  } else {
    // A 0 reaches the pipe set-up, which programs 8 bits per colour for it.
    Bits = kColorDepthBits[Code];
  }
  // TMDS outputs are driven at 8 bits per colour.
  if ((Device->OutputKind == OUTPUT_KIND_HDMI || Device->OutputKind == OUTPUT_KIND_DVI) &&
      (Bits == 18 || Bits == 30)) {
    Bits = EDID_DEFAULT_BITS_PER_PIXEL;
  }
  return Bits;
}

EFI_STATUS SynthesizePanelEdid(DISPLAY_DEVICE *Device, const UINT8 *Identity, INT32 BitsPerPixel,
                               const UINT8 *Timing) {
  if (Device == NULL || Identity == NULL || Timing == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  // Range limits follow from the timing; a timing without totals gives no
  // rates and is refused before anything is divided or allocated.
  UINT32 PixelClock = ReadLe16(Timing + DTD_PIXEL_CLOCK);  // 10 kHz units
  UINT32 HTotal = (Timing[DTD_H_ACTIVE_LOW] | ((UINT32)(Timing[DTD_H_HIGH] & 0xF0) << 4)) +
                  (Timing[DTD_H_BLANK_LOW] | ((UINT32)(Timing[DTD_H_HIGH] & 0x0F) << 8));
  UINT32 VTotal = (Timing[DTD_V_ACTIVE_LOW] | ((UINT32)(Timing[DTD_V_HIGH] & 0xF0) << 4)) +
                  (Timing[DTD_V_BLANK_LOW] | ((UINT32)(Timing[DTD_V_HIGH] & 0x0F) << 8));
  if (HTotal == 0 || VTotal == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // 16-bit clock times 10000 and two 13-bit totals: all within 32 bits.
  UINT32 VerticalRate = (PixelClock * 10000u) / (HTotal * VTotal);  // Hz
  UINT32 HorizontalRate = (PixelClock * 10u) / HTotal;              // kHz
  UINT32 MaxPixelClock = PixelClock / 1000u;                        // 10 MHz units

  UINT8 *Block = (UINT8 *)AllocateZeroBuffer(EDID_BLOCK_SIZE);
  if (Block == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  CopyBuffer(Block, EDID_HEADER, EDID_HEADER_SIZE);
  CopyBuffer(Block + EDID_OFFSET_IDENTITY, Identity, EDID_IDENTITY_SIZE);
  Block[EDID_OFFSET_VERSION] = SYNTH_EDID_VERSION;
  Block[EDID_OFFSET_REVISION] = SYNTH_EDID_REVISION;
  Block[EDID_OFFSET_VIDEO_INPUT] = (BitsPerPixel / 3 >= 4) ? SYNTH_VIDEO_INPUT_8_BIT : SYNTH_VIDEO_INPUT_6_BIT;
  Block[SYNTH_OFFSET_GAMMA] = SYNTH_GAMMA_NOT_GIVEN;
  Block[SYNTH_OFFSET_FEATURES] = SYNTH_FEATURES;
  CopyBuffer(Block + SYNTH_OFFSET_CHROMATICITY, kSynthChromaticity, sizeof(kSynthChromaticity));
  FillBuffer(Block + SYNTH_OFFSET_STANDARD_TIMINGS, SYNTH_STANDARD_TIMING_BYTES, SYNTH_STANDARD_TIMING_UNUSED);
  CopyBuffer(Block + EDID_OFFSET_FIRST_DESCRIPTOR, Timing, EDID_DESCRIPTOR_SIZE);

  Block[SYNTH_OFFSET_NAME_DESCRIPTOR + SYNTH_DESCRIPTOR_TAG] = SYNTH_TAG_MONITOR_NAME;
  CopyBuffer(Block + SYNTH_OFFSET_NAME_DESCRIPTOR + SYNTH_DESCRIPTOR_DATA, kSynthPanelName, sizeof(kSynthPanelName));

  UINT8 *Range = Block + SYNTH_OFFSET_RANGE_DESCRIPTOR;
  Range[SYNTH_DESCRIPTOR_TAG] = SYNTH_TAG_RANGE_LIMITS;
  Range[5] = (UINT8)VerticalRate;                  // minimum vertical rate
  Range[6] = (UINT8)((UINT8)VerticalRate + 1);     // maximum vertical rate
  Range[7] = (UINT8)HorizontalRate;                // minimum horizontal rate
  Range[8] = (UINT8)((UINT8)HorizontalRate + 1);   // maximum horizontal rate
  Range[9] = (UINT8)((UINT8)MaxPixelClock + 1);    // maximum pixel clock
  Range[10] = SYNTH_RANGE_TIMING_SUPPORT;
  Range[11] = SYNTH_RANGE_LINE_FEED;
  FillBuffer(Range + 12, EDID_DESCRIPTOR_SIZE - 12, SYNTH_RANGE_PADDING);

  // The screen size the timing gives (mm) in cm, rounded; 0 stays unknown.
  UINT32 WidthMm = Timing[DTD_IMAGE_H_LOW] | ((UINT32)(Timing[DTD_IMAGE_HIGH] & 0xF0) << 4);
  UINT32 HeightMm = Timing[DTD_IMAGE_V_LOW] | ((UINT32)(Timing[DTD_IMAGE_HIGH] & 0x0F) << 8);
  if (WidthMm != 0 && HeightMm != 0) {
    UINT32 WidthCm = (WidthMm + 5u) / 10u, HeightCm = (HeightMm + 5u) / 10u;
    Block[SYNTH_OFFSET_SCREEN_SIZE] = (UINT8)(WidthCm > 255u ? 255u : WidthCm);
    Block[SYNTH_OFFSET_SCREEN_SIZE + 1] = (UINT8)(HeightCm > 255u ? 255u : HeightCm);
  }

  Block[SYNTH_OFFSET_DUMMY_DESCRIPTOR + SYNTH_DESCRIPTOR_TAG] = SYNTH_TAG_DUMMY;
  Block[EDID_OFFSET_EXTENSION_COUNT] = 0;
  Block[EDID_OFFSET_CHECKSUM] = (UINT8)(0u - SumEdidBytes(Block, EDID_BLOCK_SIZE - 1));

  Device->Edid = Block;
  Device->EdidValid = 1;
  Device->EdidSize = EDID_BLOCK_SIZE;
  return EFI_SUCCESS;
}

EFI_STATUS AcquirePanelEdid(DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Device->PanelInfo == NULL) {
    return EFI_NOT_FOUND;
  }
  PANEL_INFO *Panel = (PANEL_INFO *)Device->PanelInfo;
  if (Panel->EdidFromPanel != 0) {
    Device->EdidValid = 1;
    if (EFI_ERROR(GetDeviceEdid(Device, &Device->Edid, &Device->EdidSize))) {
      Device->Connected = 0;
      return EFI_NOT_FOUND;
    }
    Panel->BitsPerPixel = GetEdidBitsPerPixel(Device);
    CopyBuffer(Panel->PanelTiming, Device->Edid + EDID_OFFSET_FIRST_DESCRIPTOR, EDID_DESCRIPTOR_SIZE);
    return EFI_SUCCESS;
  }
  // The synthesis status is not looked at: a panel whose timing cannot be
  // made into a block stays without an EDID and takes the standard modes.
  (VOID) SynthesizePanelEdid(Device, Panel->PanelIdentity, (INT32)Panel->BitsPerPixel, Panel->PanelTiming);
  Device->Connected = 1;
  return EFI_SUCCESS;
}
