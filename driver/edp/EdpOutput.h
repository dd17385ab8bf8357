// The built-in eDP panel (OUTPUT_KIND_EDP, PortId 7 or 8): detection with
// the panel's logic supply forced on through pipe B's sequencer, its link
// capabilities and EDID; enable through the panel power sequencer of its
// pipe, full link training (2.7 Gbit/s, one retry at 1.62 after a full power
// cycle) or the panel's fast link training, and the backlight after its
// delays; disable in the reverse order. The kind's operations table is
// mEdpOutputOps (OutputKinds.h).
#pragma once

#include "DisplayTypes.h"

// Link capabilities of the one eDP panel, from detection.
extern UINT8 mEdpSinkMaxLinkRate;
extern UINT8 mEdpSinkMaxLaneCount;
extern UINT32 mEdpFastTrainUsable;

#define DPCD_NO_AUX_HANDSHAKE_LINK_TRAINING 0x40u
#define EDP_DETECT_LINK_CLOCK 270000u
#define EDP_DETECT_LANES 4u
#define EDP_FAST_PATTERN_US 600u
#define EDP_STEP_DELAY_US 100u

// The kind's probe: panel power on for detection (pipe B's sequencer), then
// DPCD: down-spread, eDP revision, fast-training capability, link rate, lane
// count.
// @retval EFI_SUCCESS            the panel answered.
// @retval EFI_DEVICE_ERROR       the panel does not answer (VDD force dropped,
//                                hot-plug stopped).
// @retval EFI_INVALID_PARAMETER  no panel data.
// @retval other                  the AUX error of a capability read.
EFI_STATUS EdpReadSinkCapabilities(DISPLAY_DEVICE *Device);
// Training without AUX handshake at the table's rate, lanes and drive.
// @retval EFI_SUCCESS            the panel reports lock; the port sends video.
// @retval EFI_INVALID_PARAMETER  table values beyond the panel or the drive
//                                limits (a PreEmphasis above 3 included).
// @retval EFI_DEVICE_ERROR       the panel reports no lock.
EFI_STATUS EdpFastLinkTraining(DISPLAY_DEVICE *Device, UINT8 AuxChannel);
// Backlight off, picture off, panel power off with its power-cycle wait,
// port, PLL and lanes off, PHY group released; with Final the device is
// recorded as unlit.
// @retval EFI_SUCCESS            every step done.
// @retval EFI_TIMEOUT            the sequencer did not finish (every step still
//                                done).
// @retval EFI_INVALID_PARAMETER  no panel data.
EFI_STATUS EdpDisable(DISPLAY_DEVICE *Device, BOOLEAN Final);
// EdpDisable with Final.
EFI_STATUS EdpDisable(DISPLAY_DEVICE *Device);
// Panel power sequencer, pipe, link (full or fast training, one retry at
// 1.62 Gbit/s after a full power cycle), picture, backlight after its delay.
// @retval EFI_SUCCESS            the panel shows the plane.
// @retval EFI_INVALID_PARAMETER  no panel data, port register or request.
// @retval EFI_UNSUPPORTED        the link cannot carry the pixel clock.
// @retval EFI_DEVICE_ERROR       a link-rate code without a link clock.
// @retval other                  the status of the step that failed.
EFI_STATUS EdpEnable(DISPLAY_DEVICE *Device, const MODE_REQUEST *Request);
