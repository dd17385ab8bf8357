// Timings: the detailed timing descriptor decode, the built-in standard
// modes, the timing a device runs, and the frame buffer's geometry.
#pragma once

#include "DisplayTypes.h"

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

// Bytes per pixel of the frame buffer (32-bit blue-green-red-reserved).
#define FRAME_BUFFER_BYTES_PER_PIXEL 4u

extern const STANDARD_MODE mStandardModes[8];

// Pixel clock (kHz) of an 18-byte detailed timing descriptor.
UINT32 GetDescriptorPixelClock(const UINT8 *Descriptor);
// Decodes an 18-byte detailed timing descriptor; nothing for a null
// argument.
VOID DecodeDetailedTiming(const UINT8 *Descriptor, DISPLAY_TIMING *Timing);
// Active size of a descriptor (an interlaced one's lines counted for both
// fields); nothing for a null argument.
VOID GetTimingResolution(const UINT8 *Descriptor, UINT32 *Width, UINT32 *Height);
// The built-in standard mode of Key's width, height and refresh rate.
// @retval EFI_SUCCESS            *Descriptor points at its timing.
// @retval EFI_NOT_FOUND          the table has no such mode.
// @retval EFI_INVALID_PARAMETER  a null argument.
EFI_STATUS FindStandardMode(const MODE_REQUEST *Key, const UINT8 **Descriptor);
// The timing a device runs in a Width x Height frame buffer: the one mode
// selection gave it when it has an EDID; without one the standard 60 Hz
// timing of that size.
// @retval EFI_SUCCESS            *Timing holds it.
// @retval EFI_NOT_FOUND          a device without EDID and no standard mode of
//                                that size (*Timing untouched).
// @retval EFI_INVALID_PARAMETER  a null argument.
EFI_STATUS GetDeviceTiming(const DISPLAY_DEVICE *Device, UINT32 Width, UINT32 Height, DISPLAY_TIMING *Timing);
// Bytes of one scan line (and of a plane's stride) of Width pixels: whole
// 64-byte blocks.
UINT64 GetScanLineBytes(UINT32 Width, UINT32 BytesPerPixel);
// Bytes the frame buffer of a Width x Height mode takes, its scan lines
// padded to whole 64-byte blocks.
UINT64 GetFrameBufferBytes(UINT32 Width, UINT32 Height);
