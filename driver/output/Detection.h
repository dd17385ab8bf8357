// The detection pass over the device records of the table, and the output
// kind's operations of a record.
#pragma once

#include "DisplayTypes.h"
#include "OutputKinds.h"

extern LIST_LINK mDetectedList;

// The operations table of the device's output kind; null for a null device
// or a kind the driver has no output for.
const OUTPUT_KIND_OPS *GetOutputKindOps(const DISPLAY_DEVICE *Device);

// Detects one device record through its kind's operations, inside the
// bracket every kind shares: the PHY group of its port held, the kind's
// probe, the EDID and pixel depth, the kind's confirm step, the group
// released.
// @retval EFI_SUCCESS            a display is there and the record drives it.
// @retval EFI_NOT_FOUND          none is, the record lacks the panel or port
//                                data its kind reads, or its kind is not
//                                detected on its port.
// @retval EFI_INVALID_PARAMETER  a null device.
// @retval other                  the status of the PHY group, probe, EDID or
//                                confirm step that failed.
EFI_STATUS DetectDisplayDevice(DISPLAY_DEVICE *Device);
// Rebuilds mDetectedList: a private copy of each record of mDeviceList that
// detection accepts (a lit built-in panel of a pair stands as it is).
VOID DetectDisplayDevices(VOID);
// The mask bits of every detected device.
UINT8 GetDetectedDeviceMask(VOID);
// The detected device of one mask bit (a panel only as the first built-in
// panel).
// @retval EFI_SUCCESS            *Device is it.
// @retval EFI_NOT_FOUND          no detected device has the bit (*Device null).
// @retval EFI_INVALID_PARAMETER  a null Device.
EFI_STATUS FindDetectedDevice(UINT8 MaskBit, DISPLAY_DEVICE **Device);
