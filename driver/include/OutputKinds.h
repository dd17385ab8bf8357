// The operations of each output kind, chosen by a switch on the device's
// output kind or port: eDP (driver/edp/EdpOutput.cpp), DisplayPort
// (driver/dp), HDMI and DVI (driver/hdmi/HdmiOutput.cpp), DSI
// (driver/dsi/DsiOutput.cpp).
#pragma once

#include "DisplayTypes.h"

EFI_STATUS EdpDetect(DISPLAY_DEVICE *Device);
EFI_STATUS DpDetect(DISPLAY_DEVICE *Device);
EFI_STATUS HdmiDetect(DISPLAY_DEVICE *Device);  // HDMI and DVI records
EFI_STATUS DsiDetect(DISPLAY_DEVICE *Device);

// Enable: mPipeline selects the device, its pipe is final, the plane is set
// up but not enabled. Disable: PlaneIndex, PipeIndex and ClockChannel select
// the device's pipe.
EFI_STATUS EdpEnable(DISPLAY_DEVICE *Device, const MODE_REQUEST *Request);
EFI_STATUS DpEnable(DISPLAY_DEVICE *Device, const MODE_REQUEST *Request);
EFI_STATUS HdmiEnable(DISPLAY_DEVICE *Device, const MODE_REQUEST *Request);
EFI_STATUS DsiEnable(DISPLAY_DEVICE *Device, const MODE_REQUEST *Request);
EFI_STATUS EdpDisable(DISPLAY_DEVICE *Device);
EFI_STATUS DpDisable(DISPLAY_DEVICE *Device);
EFI_STATUS HdmiDisable(DISPLAY_DEVICE *Device);
EFI_STATUS DsiDisable(DISPLAY_DEVICE *Device);
