// The operations of each output kind, one constant table per kind: eDP
// (driver/edp), DisplayPort (driver/dp), HDMI and DVI (driver/hdmi), DSI
// (driver/dsi). A device record reaches its kind's table through
// GetOutputKindOps (driver/output); nothing else chooses by the kind.
#pragma once

#include "DisplayTypes.h"

typedef struct {
  // Detection runs inside the common bracket of the detection pass: the PHY
  // group of the device's port held, then Probe, then (when Probe found a
  // display) the EDID and pixel depth, then Confirm, then the group
  // released.
  //
  // Probe: whether a display is there, with what the kind must know of it
  // before its EDID is read (wake, link capabilities, panel power). Sets
  // Connected for an external device.
  // @retval EFI_SUCCESS    a display is there.
  // @retval EFI_NOT_FOUND  none is (or the record cannot be driven).
  // @retval other          the status of the step that failed.
  EFI_STATUS (*Probe)(DISPLAY_DEVICE *Device);
  // Confirm (may be null): what the kind decides once the EDID is read (the
  // detection-time link training, whether the record is the one of its
  // connector that drives the sink).
  // @retval EFI_SUCCESS    the record keeps the display.
  // @retval EFI_NOT_FOUND  another record of the connector drives it.
  // @retval other          the status of the step that failed.
  EFI_STATUS (*Confirm)(DISPLAY_DEVICE *Device);
  // Enable: mPipeline selects the device, its pipe is final, the plane is
  // set up but not enabled.
  // @retval EFI_SUCCESS  the display shows the plane.
  // @retval other        the status of the step that failed (the device may
  //                      be half lit; a later disable turns it off).
  EFI_STATUS (*Enable)(DISPLAY_DEVICE *Device, const MODE_REQUEST *Request);
  // Disable: PlaneIndex, PipeIndex and ClockChannel select the device's
  // pipe; the device ends recorded as unlit.
  // @retval EFI_SUCCESS  every step done.
  // @retval other        a step that did not finish (every step still done).
  EFI_STATUS (*Disable)(DISPLAY_DEVICE *Device);
  // The highest pixel clock (kHz) the kind's output path carries for the
  // device, before the core display clock's own limit.
  UINT32 (*MaxPixelClock)(const DISPLAY_DEVICE *Device);
  // TrainsAtDetection (may be null: never): whether detection trains the
  // device's link, so that a display lit before is never the same display
  // still running as lit.
  BOOLEAN (*TrainsAtDetection)(const DISPLAY_DEVICE *Device);
  // The port identifiers a record of the kind is detected on.
  UINT32 FirstPortId;
  UINT32 LastPortId;
  // Whether a port PLL clocks the output (a lit output whose PLL stopped is
  // no longer running).
  BOOLEAN PortPllClocked;
  // Whether the port clock is the pixel clock (TMDS): a timing qualifies
  // only when the port PLL can make its pixel clock.
  BOOLEAN PixelClockIsPortClock;
  // BacklightOn (may be null: the kind has no backlight): after an Enable
  // that ran with mPipeline.BacklightDeferred set and succeeded, with
  // mPipeline selecting the device again: what is left of the backlight's
  // delay after the device's own video (counted with the stall ledger), the
  // frame that shows the plane, then the backlight. With BacklightDeferred
  // clear, Enable does this itself.
  // @retval EFI_SUCCESS  the backlight is on.
  // @retval other        the status of the backlight's step that failed.
  EFI_STATUS (*BacklightOn)(DISPLAY_DEVICE *Device);
} OUTPUT_KIND_OPS;

extern const OUTPUT_KIND_OPS mEdpOutputOps;
extern const OUTPUT_KIND_OPS mDpOutputOps;
extern const OUTPUT_KIND_OPS mHdmiOutputOps;  // HDMI and DVI records
extern const OUTPUT_KIND_OPS mDsiOutputOps;
