// Pipe, transcoder, panel fitter, plane and legacy VGA programming.
#pragma once

#include "DisplayTypes.h"

#define PANEL_FITTER_CONTROL_REG 0x1E1230u

VOID ProgramPipeTimings(const DISPLAY_TIMING *Timing, const MODE_REQUEST *Request);
VOID SetPipeSourceSize(UINT32 Width, UINT32 Height);
VOID ConfigurePipe(const DISPLAY_TIMING *Timing, const MODE_REQUEST *Request, const DISPLAY_DEVICE *Device);
VOID EnablePipeDithering(VOID);
VOID EnablePipe(VOID);
VOID DisablePipe(VOID);
VOID EnablePanelFitter(VOID);
VOID SetSyncPolarity(const DISPLAY_TIMING *Timing, UINT32 PortRegisterOffset);
EFI_STATUS WaitForVblank(VOID);
VOID LatchPlane(VOID);
EFI_STATUS EnablePlane(VOID);
VOID DisablePlane(VOID);
VOID DisableVga(VOID);
VOID RotatePlane180(const MODE_REQUEST *Request);
VOID ProgramDataLinkMN(UINT32 PixelClock, UINT32 LinkSymbolClock, UINT32 LaneCount, UINT32 BitsPerPixel, UINT8 Downspread);
