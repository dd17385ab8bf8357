// Timings: the detailed timing descriptor decode (VESA EDID layout), the
// built-in standard modes, the timing a device runs, and the frame buffer's
// geometry (its scan lines padded to whole 64-byte blocks).
#include "mode/Timing.h"

#include "platform/Platform.h"

// Scan lines and plane strides are whole 64-byte blocks.
#define SCAN_LINE_ALIGNMENT_BYTES 64u
#define STANDARD_TIMING_REFRESH_RATE 60u

// Built-in standard modes, in search order: the VESA display monitor
// timings of their size and refresh, the borders of the standard counted in
// the porches. Bytes 12-16 of every timing (image size, borders) are 0. A
// descriptor holds the clock in 10 kHz steps: 640 x 480 runs at 25.18 MHz
// for the standard's 25.175 (800 x 525, 59.95 Hz).
const STANDARD_MODE mStandardModes[8] = {
    {640, 480, 60, {0xD6, 0x09, 0x80, 0xA0, 0x20, 0xE0, 0x2D, 0x10, 0x10, 0x60, 0xA2, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18}},
    {800, 600, 60, {0xA0, 0x0F, 0x20, 0x00, 0x31, 0x58, 0x1C, 0x20, 0x28, 0x80, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E}},
    {1024, 768, 60, {0x64, 0x19, 0x00, 0x40, 0x41, 0x00, 0x26, 0x30, 0x18, 0x88, 0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18}},
    {1024, 768, 75, {0xC3, 0x1E, 0x00, 0x20, 0x41, 0x00, 0x20, 0x30, 0x10, 0x60, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E}},
    {1280, 1024, 60, {0x30, 0x2A, 0x00, 0x98, 0x51, 0x00, 0x2A, 0x40, 0x30, 0x70, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E}},
    {1280, 1024, 75, {0xBC, 0x34, 0x00, 0x98, 0x51, 0x00, 0x2A, 0x40, 0x10, 0x90, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E}},
    {1600, 1200, 60, {0x48, 0x3F, 0x40, 0x30, 0x62, 0xB0, 0x32, 0x40, 0x40, 0xC0, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E}},
    {1920, 1440, 60, {0x68, 0x5B, 0x80, 0xA8, 0x72, 0xA0, 0x3C, 0x50, 0x80, 0xD0, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1C}},
};

UINT32 GetDescriptorPixelClock(const UINT8 *Descriptor) {
  return (UINT32)ReadLe16(Descriptor + DTD_PIXEL_CLOCK) * DTD_PIXEL_CLOCK_UNIT_KHZ;
}

VOID DecodeDetailedTiming(const UINT8 *Descriptor, DISPLAY_TIMING *Timing) {
  if (Descriptor == NULL || Timing == NULL) {
    return;
  }
  const UINT8 *D = Descriptor;
  Timing->PixelClock = GetDescriptorPixelClock(D);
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

EFI_STATUS GetDeviceTiming(const DISPLAY_DEVICE *Device, UINT32 Width, UINT32 Height, DISPLAY_TIMING *Timing) {
  if (Device == NULL || Timing == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Device->Edid != NULL) {
    CopyBuffer(Timing, &Device->Timing, sizeof(DISPLAY_TIMING));
    return EFI_SUCCESS;
  }
  MODE_REQUEST Key = {};
  Key.Width = Width;
  Key.Height = Height;
  Key.RefreshRate = STANDARD_TIMING_REFRESH_RATE;
  const UINT8 *Descriptor = NULL;
  EFI_STATUS Status = FindStandardMode(&Key, &Descriptor);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DecodeDetailedTiming(Descriptor, Timing);
  return EFI_SUCCESS;
}

UINT64 GetScanLineBytes(UINT32 Width, UINT32 BytesPerPixel) {
  UINT64 Bytes = (UINT64)Width * BytesPerPixel;
  return (Bytes + SCAN_LINE_ALIGNMENT_BYTES - 1) & ~(UINT64)(SCAN_LINE_ALIGNMENT_BYTES - 1);
}

UINT64 GetFrameBufferBytes(UINT32 Width, UINT32 Height) {
  return GetScanLineBytes(Width, FRAME_BUFFER_BYTES_PER_PIXEL) * Height;
}
