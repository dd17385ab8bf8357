// The frame buffer of the chosen mode and the record that describes it.
//
// The frame buffer is a linear buffer of 32-bit blue-green-red-reserved
// pixels at the start of the graphics aperture, its scan lines padded to 64
// bytes (16 pixels). The record is published before the outputs are lit and
// stays published whatever lighting them gives.
#include "mode/FrameBuffer.h"

#include "mode/Activation.h"
#include "mode/Timing.h"
#include "platform/Platform.h"

#define FRAME_BUFFER_REFRESH_RATE 60u

MODULE_STATE EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *mModeRecord = NULL;

EFI_STATUS SetOutputSetMode(DISPLAY_CONFIG *Config) {
  if (Config == NULL || Config->ModeList == NULL || Config->ModeCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Width = Config->ModeList[0].Width;
  UINT32 Height = Config->ModeList[0].Height;

  MODE_REQUEST Request = {};
  Request.Width = Width;
  Request.Height = Height;
  Request.RefreshRate = FRAME_BUFFER_REFRESH_RATE;
  Request.BytesPerPixel = FRAME_BUFFER_BYTES_PER_PIXEL;

  // A record that cannot be made takes the earlier one out of service too:
  // it describes a frame buffer that is about to change.
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Record =
      (EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *)AllocateZeroBuffer(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE));
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = NULL;
  if (Record != NULL) {
    Info = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)AllocateZeroBuffer(
        sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  }
  if (Record == NULL || Info == NULL) {
    mModeRecord = NULL;
    return EFI_OUT_OF_RESOURCES;
  }

  Info->Version = 0;
  Info->HorizontalResolution = Width;
  Info->VerticalResolution = Height;
  Info->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  Info->PixelsPerScanLine = (UINT32)(GetScanLineBytes(Width, FRAME_BUFFER_BYTES_PER_PIXEL) / FRAME_BUFFER_BYTES_PER_PIXEL);

  Record->MaxMode = Config->ModeCount;
  Record->Mode = 0;
  Record->Info = Info;
  Record->SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  Record->FrameBufferBase = mApertureBase;
  Record->FrameBufferSize = (UINTN)GetFrameBufferBytes(Width, Height);
  mModeRecord = Record;

  // A device without EDID runs the standard timing of the chosen size, when
  // there is one; otherwise it keeps the timing it has.
  for (UINT32 Slot = 0; Slot < 2; Slot++) {
    DISPLAY_DEVICE *Device = Config->Devices[Slot];
    if (Device != NULL && Device->Edid == NULL) {
      (VOID) GetDeviceTiming(Device, Width, Height, &Device->Timing);
    }
  }

  return ActivateOutputs(Config, &Request);
}
