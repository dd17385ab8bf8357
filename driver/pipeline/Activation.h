// Lighting and darkening the devices of an output set.
#pragma once

#include "DisplayTypes.h"

EFI_STATUS ActivateOutputs(DISPLAY_CONFIG *Config, const MODE_REQUEST *Request);
EFI_STATUS EnableDisplayDevice(DISPLAY_DEVICE *Device, const DISPLAY_CONFIG *Config, const MODE_REQUEST *Request, BOOLEAN FullEnable, UINT32 Slot);
EFI_STATUS DisableDisplayDevice(DISPLAY_DEVICE *Device);
VOID AssignPipe(DISPLAY_DEVICE *Device, const DISPLAY_CONFIG *Config, UINT32 Slot);
VOID SetUpPlane(const DISPLAY_DEVICE *Device, const MODE_REQUEST *Request);
VOID ChangeModeInPlace(const MODE_REQUEST *Request, const DISPLAY_TIMING *Timing);
