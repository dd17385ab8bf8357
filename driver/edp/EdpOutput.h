// The built-in eDP panel (OUTPUT_KIND_EDP, PortId 7 or 8): detection with
// the panel's logic supply forced on through pipe B's sequencer, its link
// capabilities and EDID; enable through the panel power sequencer of its
// pipe, full link training (2.7 Gbit/s, one retry at 1.62 after a full power
// cycle) or the panel's fast link training, and the backlight after its
// delays; disable in the reverse order. EdpDetect, EdpEnable and the
// one-argument EdpDisable are declared with the other output kinds.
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

// Panel power on for detection (pipe B's sequencer), then DPCD: down-spread,
// eDP revision, fast-training capability, link rate, lane count.
// EFI_DEVICE_ERROR (VDD force dropped, hot-plug stopped) when the panel does
// not answer; an AUX error of a capability read.
EFI_STATUS EdpReadSinkCapabilities(DISPLAY_DEVICE *Device);
// Training without AUX handshake at the table's rate, lanes and drive.
// EFI_INVALID_PARAMETER for table values beyond the panel or the drive
// limits (a PreEmphasis above 3 included); EFI_DEVICE_ERROR when the panel
// reports no lock.
EFI_STATUS EdpFastLinkTraining(DISPLAY_DEVICE *Device, UINT8 AuxChannel);
// Backlight off, picture off, panel power off with its power-cycle wait,
// port, PLL and lanes off, PHY group released; with Final the device is
// recorded as unlit. EFI_TIMEOUT when the sequencer did not finish (every
// step still done).
EFI_STATUS EdpDisable(DISPLAY_DEVICE *Device, BOOLEAN Final);
