// The DSI output of a panel on port A or C (or both, a dual link). The
// kind's operations table is mDsiOutputOps (OutputKinds.h).
#pragma once

#include "DisplayTypes.h"

// The kind's probe: the panel's DSI data is there (port A or C, its
// configuration record and delay buffers), and the panel is powered when
// its EDID is read from it.
// @retval EFI_SUCCESS    the panel can be driven.
// @retval EFI_NOT_FOUND  its DSI data is missing (Connected cleared).
// @retval other          the status of the panel power-on.
EFI_STATUS DsiProbe(DISPLAY_DEVICE *Device);
// Panel power, sequence 1, DSI PLL, the host in command mode for sequence
// 2, video mode, pipe, turn-on, sequence 3, port, pipe and plane, backlight.
// @retval EFI_SUCCESS  the panel shows the plane.
// @retval other        the status of the step that failed.
EFI_STATUS DsiEnable(DISPLAY_DEVICE *Device, const MODE_REQUEST *Request);
// The reverse of the enable, down to panel power off; the device recorded as
// unlit.
// @retval EFI_SUCCESS  every step done.
// @retval other        the status of the first step that failed.
EFI_STATUS DsiDisable(DISPLAY_DEVICE *Device);
