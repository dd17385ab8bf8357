// Lighting and darkening the devices of an output set.
#pragma once

#include "DisplayTypes.h"

// Clears the frame buffer, turns off what is lit and does not stay lit, then
// lights each device of the set (a display that continues is only
// re-sized); the set's devices are recorded as active.
// @retval EFI_SUCCESS  a device was lit, or there was nothing to light.
// @retval other        the status of the first enable that failed, when none
//                      lit.
EFI_STATUS ActivateOutputs(DISPLAY_CONFIG *Config, const MODE_REQUEST *Request);

// Lights one device of a set in a slot: its pipe, scratch bit, plane and
// core clock, then its kind's enable (or, not FullEnable, a re-size in
// place).
// @retval EFI_SUCCESS            lit (or re-sized).
// @retval EFI_INVALID_PARAMETER  a null device or request.
// @retval other                  the status of the kind's enable.
EFI_STATUS EnableDisplayDevice(DISPLAY_DEVICE *Device, const DISPLAY_CONFIG *Config, const MODE_REQUEST *Request, BOOLEAN FullEnable, UINT32 Slot);

// Darkens a lit device through its kind's disable, on its pipe.
// @retval EFI_SUCCESS            done (also for a kind without an output).
// @retval EFI_INVALID_PARAMETER  a null device.
// @retval other                  the status of the kind's disable.
EFI_STATUS DisableDisplayDevice(DISPLAY_DEVICE *Device);
// The pipe AssignPipe gives a device in a slot of a set (writes nothing).
UINT32 ChoosePipe(const DISPLAY_DEVICE *Device, const DISPLAY_CONFIG *Config, UINT32 Slot);
VOID AssignPipe(DISPLAY_DEVICE *Device, const DISPLAY_CONFIG *Config, UINT32 Slot);
// Whether the controller can light both devices of a set together, with the
// set's mode chosen: EFI_SUCCESS for a set of one device or a pair it can
// drive; EFI_UNSUPPORTED when the two are one display or one port, would
// share a pipe (and with it the clock channel), would both need the one
// panel fitter, have no timing to run, or the faster of the two is beyond
// the core display clock.
EFI_STATUS CheckOutputPair(const DISPLAY_CONFIG *Config);
// Whether a lit device and a device of a new activation are the same
// display, still running as lit: same connector and output kind, same EDID
// and timing, pipe and port PLL still on. A DisplayPort connector that
// trains at detection never is (detection retrained its link).
BOOLEAN IsSameDisplay(const DISPLAY_DEVICE *Lit, const DISPLAY_DEVICE *New);
VOID SetUpPlane(const DISPLAY_DEVICE *Device, const MODE_REQUEST *Request);
VOID ChangeModeInPlace(const MODE_REQUEST *Request, const DISPLAY_TIMING *Timing);
