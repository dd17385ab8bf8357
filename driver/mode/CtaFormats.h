// The video formats of the CTA-861 standard that a short video descriptor
// names by its video identification code (VIC): every progressive format
// whose pixel clock is at most 297 MHz (the most any output of this engine
// drives), with its exact timing.
#pragma once

#include "DisplayTypes.h"

#define CTA_H_SYNC_POSITIVE 0x01u
#define CTA_V_SYNC_POSITIVE 0x02u

typedef struct {
  UINT8 Vic;
  UINT16 HActive;
  UINT16 VActive;
  UINT32 PixelClock;  // kHz
  UINT16 HFrontPorch;
  UINT16 HSyncWidth;
  UINT16 HBackPorch;
  UINT8 VFrontPorch;
  UINT8 VSyncWidth;
  UINT8 VBackPorch;
  UINT8 Flags;  // CTA_H_SYNC_POSITIVE, CTA_V_SYNC_POSITIVE
} CTA_FORMAT;

// The format of a VIC, or null when the table does not hold it (interlaced,
// above 297 MHz, reserved or unknown codes).
const CTA_FORMAT *FindCtaFormat(UINT8 Vic);

// The format's timing (progressive, polarities given).
VOID GetCtaFormatTiming(const CTA_FORMAT *Format, DISPLAY_TIMING *Timing);
