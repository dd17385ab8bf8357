// Pipe, transcoder, panel fitter, plane and legacy VGA programming.
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

// One panel fitter for all pipes: its enable and the pipe it scales.
#define PANEL_FITTER_CONTROL_REG 0x1E1230u
REGISTER_BIT(PANEL_FITTER_CONTROL, ENABLE, 31);
REGISTER_FIELD(PANEL_FITTER_CONTROL, PIPE, 29, 2);

// The legacy VGA display.
#define VGA_CONTROL_REG 0x1F1400u
REGISTER_BIT(VGA_CONTROL, DISABLE, 31);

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

// Offsets inside a transcoder block. The data M register carries the
// transfer unit size (minus 1) above the M value.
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
REGISTER_FIELD(TRANS_DATA_M, TRANSFER_UNIT, 25, 6);
#define TRANS_DATA_M_TRANSFER_UNIT_64 63u

// Offsets from a plane's control register.
#define PLANE_CONTROL 0x00u
#define PLANE_LINEAR_OFFSET 0x04u
#define PLANE_STRIDE 0x08u
#define PLANE_SURFACE 0x1Cu

// Pipe configuration: enable, active (read: the pipe runs), interlace mode,
// bits per colour and dithering.
REGISTER_BIT(PIPE_CONFIG, ENABLE, 31);
REGISTER_BIT(PIPE_CONFIG, ACTIVE, 30);
REGISTER_FIELD(PIPE_CONFIG, INTERLACE, 21, 3);
#define PIPE_CONFIG_INTERLACE_ON 1u
REGISTER_FIELD(PIPE_CONFIG, BPC, 5, 3);
#define PIPE_CONFIG_BPC_8 0u
#define PIPE_CONFIG_BPC_10 1u
#define PIPE_CONFIG_BPC_6 2u
REGISTER_BIT(PIPE_CONFIG, DITHER_ENABLE, 4);
REGISTER_FIELD(PIPE_CONFIG, DITHER_TYPE, 2, 2);

// Pipe status: the vertical blank event (write 1 to clear).
REGISTER_BIT(PIPE_STATUS, VBLANK, 2);

// Plane control: enable, pixel format (0110b: 32 bits per pixel,
// blue-green-red-reserved 8:8:8:8), rotation by 180 degrees.
REGISTER_BIT(PLANE_CONTROL, ENABLE, 31);
REGISTER_FIELD(PLANE_CONTROL, FORMAT, 26, 4);
#define PLANE_CONTROL_FORMAT_BGRX8888 0x6u
REGISTER_BIT(PLANE_CONTROL, ROTATE_180, 15);

// The sync polarity bits of a port's control register (DisplayPort and HDMI
// ports alike).
REGISTER_BIT(PORT_CONTROL, HSYNC_HIGH, 3);
REGISTER_BIT(PORT_CONTROL, VSYNC_HIGH, 4);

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
// Switches the one panel fitter off when it scales the selected pipe (or is
// off already); a fitter scaling another pipe, for the other display of a
// pair, stays as it is.
VOID DisablePanelFitter(VOID);
// Sync polarity bits of the port register at BAR0 + PortRegister.
VOID SetSyncPolarity(const DISPLAY_TIMING *Timing, UINT32 PortRegister);
// EFI_DEVICE_ERROR when no vertical blank comes within about 2 s, or when
// PipeIndex selects no pipe.
EFI_STATUS WaitForVblank(VOID);
VOID LatchPlane(VOID);

// Enables the plane mPipeline.PlaneIndex selects and waits for the vertical
// blank that latches it.
// @retval EFI_SUCCESS       enabled.
// @retval EFI_DEVICE_ERROR  no such plane, or no vertical blank came.
EFI_STATUS EnablePlane(VOID);
// EnablePlane with a wait of DelayUs after the latch that the vertical
// blank's wait runs inside: the plane is latched, the delay passes, then the
// vertical blank the latch takes effect at is waited for (seen at once when
// it came during the delay), with EnablePlane's bound.
EFI_STATUS EnablePlaneWithin(UINT32 DelayUs);
// EnablePlaneWithin in two halves, for a delay that other work runs inside.
// EnablePlaneLatched: the pipe's vertical-blank event cleared, the plane
// enabled and latched, and the stall ledger noted as the pipe's video-on
// mark (mPipeline.VideoOnStalledUs); with no such plane or pipe, EnablePlane
// and EFI_DEVICE_ERROR.
EFI_STATUS EnablePlaneLatched(VOID);
// DelayAfterVideo: what is left of DelayUs after the time stalled since the
// selected pipe's video-on mark (all of it for no pipe).
VOID DelayAfterVideo(UINT32 DelayUs);
// WaitPlaneShown: the vertical blank the latch takes effect at (held until
// cleared, so seen at once when it came already), with EnablePlane's bound.
// @retval EFI_DEVICE_ERROR  no such plane or pipe, or no vertical blank came.
EFI_STATUS WaitPlaneShown(VOID);
VOID DisablePlane(VOID);
VOID DisableVga(VOID);
VOID RotatePlane180(const MODE_REQUEST *Request);
// A symbol clock or lane count of 0 has no ratio: nothing is written.
VOID ProgramDataLinkMN(UINT32 PixelClock, UINT32 LinkSymbolClock, UINT32 LaneCount, UINT32 BitsPerPixel, UINT8 Downspread);
