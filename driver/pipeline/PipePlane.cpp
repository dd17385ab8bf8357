// Pipe and transcoder timing, pipe configuration, the panel fitter, primary
// planes, the legacy VGA display and the DisplayPort M/N values. Every
// operation works on the pipe or plane selected in mPipeline.
#include "pipeline/PipePlane.h"

#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"
#include "platform/Seam.h"

#define PIPE_DISABLE_POLLS 42u
#define PIPE_DISABLE_POLL_US 500u

#define VBLANK_POLLS 20000u
#define VBLANK_POLL_US 100u

// Legacy VGA sequencer.
#define VGA_SEQUENCER_INDEX_PORT 0x3C4u
#define VGA_SEQUENCER_DATA_PORT 0x3C5u
#define VGA_SEQUENCER_CLOCKING_MODE 0x01u
#define VGA_SEQUENCER_SCREEN_OFF 0x20u
#define VGA_DISABLE_SETTLE_US 100u

// M/N values.
#define MN_LINK_N 0x80000u   // 2^19
#define MN_DATA_N 0x800000u  // 2^23
#define MN_DATA_SHIFT 23u
#define MN_LINK_SHIFT 19u
#define MN_DOWNSPREAD_NUMERATOR 10025u
#define MN_DOWNSPREAD_DENOMINATOR 10000u

#define BITS_PER_PIXEL_18 18u
#define BITS_PER_PIXEL_30 30u

static constexpr UINT32 mTranscoderBlocks[PIPE_COUNT] = {TRANSCODER_A_BLOCK, TRANSCODER_B_BLOCK,
                                                         TRANSCODER_C_BLOCK};
static constexpr UINT32 mPipeConfigRegs[PIPE_COUNT] = {PIPE_A_CONFIG_REG, PIPE_B_CONFIG_REG,
                                                       PIPE_C_CONFIG_REG};
static constexpr UINT32 mPipeStatusRegs[PIPE_COUNT] = {PIPE_A_STATUS_REG, PIPE_B_STATUS_REG,
                                                       PIPE_C_STATUS_REG};
static constexpr UINT32 mPlaneControlRegs[PIPE_COUNT] = {PLANE_A_CONTROL_REG, PLANE_B_CONTROL_REG,
                                                         PLANE_C_CONTROL_REG};

UINT32 GetTranscoderBlock(UINT32 Pipe) {
  return Pipe < PIPE_COUNT ? mTranscoderBlocks[Pipe] : 0;
}

UINT32 GetPipeConfigRegister(UINT32 Pipe) {
  return Pipe < PIPE_COUNT ? mPipeConfigRegs[Pipe] : 0;
}

UINT32 GetPlaneRegister(UINT32 Plane, UINT32 Offset) {
  return Plane < PIPE_COUNT ? mPlaneControlRegs[Plane] + Offset : 0;
}

// Two 16-bit halves; neither spills into the other.
static UINT32 PackPair(UINT32 High, UINT32 Low) {
  return ((High & 0xFFFFu) << 16) | (Low & 0xFFFFu);
}

VOID ProgramPipeTimings(const DISPLAY_TIMING *Timing, const MODE_REQUEST *Request) {
  UINT32 Block = GetTranscoderBlock(mPipeline.PipeIndex);
  if (Block == 0) {
    return;
  }
  UINT32 HActive = Timing->HActive;
  UINT32 HTotal = PackPair(HActive + Timing->HBlank - 1u, HActive - 1u);
  DisplayRegWrite(Block + TRANS_HTOTAL, HTotal);
  DisplayRegWrite(Block + TRANS_HBLANK, HTotal);
  DisplayRegWrite(Block + TRANS_HSYNC, PackPair(HActive + Timing->HSyncOffset + Timing->HSyncWidth - 1u,
                                                HActive + Timing->HSyncOffset - 1u));

  // Interlaced timings give field values: the frame has twice the lines
  // (the sync width stays a field value).
  UINT32 Scale = Timing->Interlaced != 0 ? 2u : 1u;
  UINT32 VActive = Timing->VActive * Scale;
  UINT32 VBlank = Timing->VBlank * Scale;
  UINT32 VOffset = Timing->VSyncOffset * Scale;
  UINT32 VTotal = PackPair(VActive + VBlank - 1u, VActive - 1u);
  DisplayRegWrite(Block + TRANS_VTOTAL, VTotal);
  DisplayRegWrite(Block + TRANS_VBLANK, VTotal);
  DisplayRegWrite(Block + TRANS_VSYNC,
                  PackPair(VActive + VOffset + Timing->VSyncWidth - 1u, VActive + VOffset - 1u));

  SetPipeSourceSize(Request->Width, Request->Height);

  UINT32 Config = mPipeConfigRegs[mPipeline.PipeIndex];
  UINT32 Interlace = FIELD_PUT(PIPE_CONFIG, INTERLACE, Timing->Interlaced != 0 ? PIPE_CONFIG_INTERLACE_ON : 0u);
  DisplayRegWrite(Config, (DisplayRegRead(Config) & ~PIPE_CONFIG_INTERLACE_MASK) | Interlace);
}

VOID SetPipeSourceSize(UINT32 Width, UINT32 Height) {
  UINT32 Block = GetTranscoderBlock(mPipeline.PipeIndex);
  if (Block == 0) {
    return;
  }
  DisplayRegWrite(Block + TRANS_SOURCE_SIZE, PackPair(Width - 1u, Height - 1u));
}

static UINT32 GetDeviceDepth(const DISPLAY_DEVICE *Device) {
  if (Device == NULL || Device->PanelInfo == NULL) {
    return 0;
  }
  if (Device->HandleClass == HANDLE_CLASS_PANEL) {
    return ((const PANEL_INFO *)Device->PanelInfo)->BitsPerPixel;
  }
  return ((const PORT_INFO *)Device->PanelInfo)->BitsPerPixel;
}

VOID ConfigurePipe(const DISPLAY_TIMING *Timing, const MODE_REQUEST *Request, const DISPLAY_DEVICE *Device) {
  UINT32 Config = GetPipeConfigRegister(mPipeline.PipeIndex);
  if (Config == 0) {
    return;
  }
  ProgramPipeTimings(Timing, Request);
  if (Request->Width != Timing->HActive || Request->Height != Timing->VActive) {
    EnablePanelFitter();
  }
  UINT32 Depth = GetDeviceDepth(Device);
  UINT32 Bpc = PIPE_CONFIG_BPC_8;
  if (Depth == BITS_PER_PIXEL_18) {
    Bpc = PIPE_CONFIG_BPC_6;
  } else if (Depth == BITS_PER_PIXEL_30) {
    Bpc = PIPE_CONFIG_BPC_10;
  }
  DisplayRegWrite(Config, (DisplayRegRead(Config) & ~PIPE_CONFIG_BPC_MASK) | FIELD_PUT(PIPE_CONFIG, BPC, Bpc));
  if (Depth == BITS_PER_PIXEL_18) {
    EnablePipeDithering();
  }
}

VOID EnablePipeDithering(VOID) {
  UINT32 Config = GetPipeConfigRegister(mPipeline.PipeIndex);
  if (Config == 0) {
    return;
  }
  DisplayRegAnd(Config, ~PIPE_CONFIG_DITHER_TYPE_MASK);
  DisplayRegOr(Config, PIPE_CONFIG_DITHER_ENABLE);
}

VOID EnablePipe(VOID) {
  UINT32 Config = GetPipeConfigRegister(mPipeline.PipeIndex);
  if (Config == 0) {
    return;
  }
  DisplayRegOr(Config, PIPE_CONFIG_ENABLE);
}

VOID DisablePipe(VOID) {
  UINT32 Config = GetPipeConfigRegister(mPipeline.PipeIndex);
  if (Config == 0) {
    return;
  }
  DisplayRegAnd(Config, ~PIPE_CONFIG_ENABLE);
  // The pipe stops at the end of its frame: 42 reads 500 us apart; a pipe
  // still active at the last one has one more wait of 500 us, then the
  // disable gives up silently.
  if (EFI_ERROR(PollDisplayReg(Config, PIPE_CONFIG_ACTIVE, 0, PIPE_DISABLE_POLL_US, PIPE_DISABLE_POLLS))) {
    DelayMicroseconds(PIPE_DISABLE_POLL_US);
  }
}

VOID EnablePanelFitter(VOID) {
  if (mPipeline.PipeIndex >= PIPE_COUNT) {
    return;
  }
  DisplayRegWrite(PANEL_FITTER_CONTROL_REG,
                  PANEL_FITTER_CONTROL_ENABLE | FIELD_PUT(PANEL_FITTER_CONTROL, PIPE, mPipeline.PipeIndex));
}

VOID DisablePanelFitter(VOID) {
  if (mPipeline.PipeIndex >= PIPE_COUNT) {
    return;
  }
  UINT32 Fitter = DisplayRegRead(PANEL_FITTER_CONTROL_REG);
  if ((Fitter & PANEL_FITTER_CONTROL_ENABLE) != 0 && FIELD_GET(PANEL_FITTER_CONTROL, PIPE, Fitter) != mPipeline.PipeIndex) {
    return;
  }
  DisplayRegWrite(PANEL_FITTER_CONTROL_REG, 0);
}

VOID SetSyncPolarity(const DISPLAY_TIMING *Timing, UINT32 PortRegister) {
  if (Timing->HSyncPolarity == SYNC_POLARITY_NONE || Timing->VSyncPolarity == SYNC_POLARITY_NONE) {
    return;
  }
  DisplayRegUpdate(PortRegister, ~PORT_CONTROL_HSYNC_HIGH,
                   Timing->HSyncPolarity == SYNC_POLARITY_POSITIVE ? PORT_CONTROL_HSYNC_HIGH : 0u);
  DisplayRegUpdate(PortRegister, ~PORT_CONTROL_VSYNC_HIGH,
                   Timing->VSyncPolarity == SYNC_POLARITY_POSITIVE ? PORT_CONTROL_VSYNC_HIGH : 0u);
}

EFI_STATUS WaitForVblank(VOID) {
  if (mPipeline.PipeIndex >= PIPE_COUNT) {
    return EFI_DEVICE_ERROR;
  }
  UINT32 Status = mPipeStatusRegs[mPipeline.PipeIndex];
  // Clear a pending event (write 1 to clear), then wait for the next one.
  DisplayRegOr(Status, PIPE_STATUS_VBLANK);
  // The first wait and VBLANK_POLLS more.
  EFI_STATUS Seen =
      WaitForDisplayReg(Status, PIPE_STATUS_VBLANK, PIPE_STATUS_VBLANK, VBLANK_POLL_US, VBLANK_POLLS + 1);
  return EFI_ERROR(Seen) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

VOID LatchPlane(VOID) {
  UINT32 Surface = GetPlaneRegister(mPipeline.PlaneIndex, PLANE_SURFACE);
  if (Surface == 0) {
    return;
  }
  // Writing the surface address makes the plane take its new values.
  DisplayRegWrite(Surface, DisplayRegRead(Surface));
}

EFI_STATUS EnablePlane(VOID) {
  UINT32 Control = GetPlaneRegister(mPipeline.PlaneIndex, PLANE_CONTROL);
  if (Control == 0) {
    return EFI_DEVICE_ERROR;
  }
  DisplayRegOr(Control, PLANE_CONTROL_ENABLE);
  LatchPlane();
  return WaitForVblank();
}

EFI_STATUS EnablePlaneLatched(VOID) {
  UINT32 Control = GetPlaneRegister(mPipeline.PlaneIndex, PLANE_CONTROL);
  if (Control == 0 || mPipeline.PipeIndex >= PIPE_COUNT) {
    (VOID) EnablePlane();
    // A delay after this video counts from here too, never from an older
    // mark.
    if (mPipeline.PipeIndex < PIPE_COUNT) {
      mPipeline.VideoOnStalledUs[mPipeline.PipeIndex] = GetStalledMicroseconds();
    }
    return EFI_DEVICE_ERROR;
  }
  UINT32 Status = mPipeStatusRegs[mPipeline.PipeIndex];
  // The vertical-blank event is held until cleared (write 1 to clear): one
  // cleared before the latch and seen after the delay came after the
  // plane took its values, however long ago.
  DisplayRegOr(Status, PIPE_STATUS_VBLANK);
  DisplayRegOr(Control, PLANE_CONTROL_ENABLE);
  LatchPlane();
  mPipeline.VideoOnStalledUs[mPipeline.PipeIndex] = GetStalledMicroseconds();
  return EFI_SUCCESS;
}

VOID DelayAfterVideo(UINT32 DelayUs) {
  if (mPipeline.PipeIndex >= PIPE_COUNT) {
    DelayMicroseconds(DelayUs);
    return;
  }
  DelayMicrosecondsSince(mPipeline.VideoOnStalledUs[mPipeline.PipeIndex], DelayUs);
}

EFI_STATUS WaitPlaneShown(VOID) {
  if (GetPlaneRegister(mPipeline.PlaneIndex, PLANE_CONTROL) == 0 || mPipeline.PipeIndex >= PIPE_COUNT) {
    return EFI_DEVICE_ERROR;
  }
  UINT32 Status = mPipeStatusRegs[mPipeline.PipeIndex];
  EFI_STATUS Seen = PollDisplayReg(Status, PIPE_STATUS_VBLANK, PIPE_STATUS_VBLANK, VBLANK_POLL_US, VBLANK_POLLS + 2);
  return EFI_ERROR(Seen) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EnablePlaneWithin(UINT32 DelayUs) {
  EFI_STATUS Latched = EnablePlaneLatched();
  DelayMicroseconds(DelayUs);
  return EFI_ERROR(Latched) ? Latched : WaitPlaneShown();
}

VOID DisablePlane(VOID) {
  UINT32 Control = GetPlaneRegister(mPipeline.PlaneIndex, PLANE_CONTROL);
  if (Control == 0) {
    return;
  }
  DisplayRegAnd(Control, ~PLANE_CONTROL_ENABLE);
  LatchPlane();
  // A pipe that is not running has no vertical blank to wait for: the wait
  // could only run out its 2 s (a link retried at a lower rate disables a
  // pipe that never started).
  UINT32 Config = GetPipeConfigRegister(mPipeline.PipeIndex);
  if (Config != 0 && (DisplayRegRead(Config) & PIPE_CONFIG_ACTIVE) != 0) {
    (VOID) WaitForVblank();
  }
  DisableVga();
}

VOID DisableVga(VOID) {
  IoWrite8(VGA_SEQUENCER_INDEX_PORT, VGA_SEQUENCER_CLOCKING_MODE);
  UINT8 ClockingMode = IoRead8(VGA_SEQUENCER_DATA_PORT);
  IoWrite8(VGA_SEQUENCER_DATA_PORT, (UINT8)(ClockingMode | VGA_SEQUENCER_SCREEN_OFF));
  DelayMicroseconds(VGA_DISABLE_SETTLE_US);
  DisplayRegOr(VGA_CONTROL_REG, VGA_CONTROL_DISABLE);
}

VOID RotatePlane180(const MODE_REQUEST *Request) {
  UINT32 Control = GetPlaneRegister(mPipeline.PlaneIndex, PLANE_CONTROL);
  if (Control == 0) {
    return;
  }
  UINT32 Stride = DisplayRegRead(Control + PLANE_STRIDE);
  // The scan starts at the last pixel of the last line.
  UINT32 Offset = (Request->Height - 1u) * Stride + (Request->Width - 1u) * Request->BytesPerPixel;
  DisplayRegOr(Control, PLANE_CONTROL_ROTATE_180);
  DisplayRegWrite(Control + PLANE_LINEAR_OFFSET, Offset);
}

VOID ProgramDataLinkMN(UINT32 PixelClock, UINT32 LinkSymbolClock, UINT32 LaneCount, UINT32 BitsPerPixel,
                       UINT8 Downspread) {
  UINT32 Block = GetTranscoderBlock(mPipeline.PipeIndex);
  if (Block == 0 || LinkSymbolClock == 0 || LaneCount == 0) {
    return;
  }
  UINT64 Pixel = (UINT64)PixelClock * 10u;
  if (Downspread != 0) {
    // Down-spread lowers the link rate by up to 0.5 percent: ask for 0.25
    // percent more.
    Pixel = DivU64x64Remainder(Pixel * MN_DOWNSPREAD_NUMERATOR, MN_DOWNSPREAD_DENOMINATOR, NULL);
  }
  UINT64 Link = (UINT64)LinkSymbolClock * 10u;
  UINT64 LinkM = DivU64x64Remainder(Pixel << MN_LINK_SHIFT, Link, NULL);
  UINT64 DataM =
      DivU64x64Remainder((Pixel * BitsPerPixel) << MN_DATA_SHIFT, (UINT64)LaneCount * Link, NULL) >> 3;

  DisplayRegWrite(Block + TRANS_DATA_M,
                  FIELD_PUT(TRANS_DATA_M, TRANSFER_UNIT, TRANS_DATA_M_TRANSFER_UNIT_64) | (UINT32)DataM);
  DisplayRegWrite(Block + TRANS_DATA_N, MN_DATA_N);
  DisplayRegWrite(Block + TRANS_LINK_M, (UINT32)LinkM);
  DisplayRegWrite(Block + TRANS_LINK_N, MN_LINK_N);
}
