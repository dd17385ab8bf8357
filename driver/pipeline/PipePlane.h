// Pipe, transcoder, panel fitter, plane and legacy VGA programming.
#pragma once

#include "DisplayTypes.h"

#define PANEL_FITTER_CONTROL_REG 0x1E1230u
// One fitter for all pipes: bit 31 enable, bits 30..29 the pipe it scales.
#define PANEL_FITTER_ENABLE 0x80000000u
#define PANEL_FITTER_PIPE_SHIFT 29u
#define PANEL_FITTER_PIPE_MASK 0x60000000u
#define VGA_CONTROL_REG 0x1F1400u
#define VGA_CONTROL_DISABLE 0x80000000u

// Per-pipe registers (offsets from BAR0), indexed by pipe / plane A, B, C.
#define TRANSCODER_A_BLOCK 0x1E0000u
#define TRANSCODER_B_BLOCK 0x1E1000u
#define TRANSCODER_C_BLOCK 0x1E3000u
#define PIPE_A_CONFIG_REG 0x1F0008u
#define PIPE_B_CONFIG_REG 0x1F1008u
#define PIPE_C_CONFIG_REG 0x1F4008u
#define PIPE_A_STATUS_REG 0x1F0024u
#define PIPE_B_STATUS_REG 0x1F1024u
#define PIPE_C_STATUS_REG 0x1F4024u
#define PLANE_A_CONTROL_REG 0x1F0180u
#define PLANE_B_CONTROL_REG 0x1F1180u
#define PLANE_C_CONTROL_REG 0x1F4180u

// Offsets inside a transcoder block.
#define TRANS_HTOTAL 0x00u
#define TRANS_HBLANK 0x04u
#define TRANS_HSYNC 0x08u
#define TRANS_VTOTAL 0x0Cu
#define TRANS_VBLANK 0x10u
#define TRANS_VSYNC 0x14u
#define TRANS_SOURCE_SIZE 0x1Cu
#define TRANS_DATA_M 0x30u
#define TRANS_DATA_N 0x34u
#define TRANS_LINK_M 0x40u
#define TRANS_LINK_N 0x44u

// Offsets from a plane's control register.
#define PLANE_CONTROL 0x00u
#define PLANE_LINEAR_OFFSET 0x04u
#define PLANE_STRIDE 0x08u
#define PLANE_SURFACE 0x1Cu

#define PIPE_CONFIG_ENABLE 0x80000000u
#define PIPE_CONFIG_ACTIVE 0x40000000u
#define PIPE_STATUS_VBLANK 0x00000004u
#define PLANE_CONTROL_ENABLE 0x80000000u
#define PLANE_CONTROL_ROTATE_180 0x00008000u

// Register of the selected pipe / plane; 0 when the selection is not pipe
// A, B or C (the operations then touch nothing).
UINT32 GetTranscoderBlock(UINT32 Pipe);
UINT32 GetPipeConfigRegister(UINT32 Pipe);
UINT32 GetPlaneRegister(UINT32 Plane, UINT32 Offset);

VOID ProgramPipeTimings(const DISPLAY_TIMING *Timing, const MODE_REQUEST *Request);
VOID SetPipeSourceSize(UINT32 Width, UINT32 Height);
VOID ConfigurePipe(const DISPLAY_TIMING *Timing, const MODE_REQUEST *Request, const DISPLAY_DEVICE *Device);
VOID EnablePipeDithering(VOID);
VOID EnablePipe(VOID);
VOID DisablePipe(VOID);
VOID EnablePanelFitter(VOID);
VOID SetSyncPolarity(const DISPLAY_TIMING *Timing, UINT32 PortRegisterOffset);
// EFI_DEVICE_ERROR when no vertical blank comes within about 2 s, or when
// PipeIndex selects no pipe.
EFI_STATUS WaitForVblank(VOID);
VOID LatchPlane(VOID);
EFI_STATUS EnablePlane(VOID);
VOID DisablePlane(VOID);
VOID DisableVga(VOID);
VOID RotatePlane180(const MODE_REQUEST *Request);
// A symbol clock or lane count of 0 has no ratio: nothing is written.
VOID ProgramDataLinkMN(UINT32 PixelClock, UINT32 LinkSymbolClock, UINT32 LaneCount, UINT32 BitsPerPixel, UINT8 Downspread);
