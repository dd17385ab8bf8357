// Display-device records from the table's child-device list.
#pragma once

#include "DisplayTypes.h"
#include "Ports.h"

#define CHILD_DEVICE_ENTRY_COUNT 4u
#define CHILD_DEVICE_ENTRY_SIZE 37u
#define CHILD_DEVICE_FIRST_ENTRY 5u  // payload offset of entry 0

#define DEVICE_TYPE_EDP 0x1806u
#define DEVICE_TYPE_DSI 0x1400u
#define DEVICE_TYPE_DP 0x68C6u
#define DEVICE_TYPE_DVI 0x68D2u
#define DEVICE_TYPE_HDMI 0x60D2u
#define DEVICE_TYPE_DP_DVI 0x68D6u
#define DEVICE_TYPE_DP_HDMI_DVI 0x60D6u
#define DEVICE_TYPE_INTERNAL_BIT 0x1000u

extern LIST_LINK mDeviceList;

// Rebuilds mDeviceList from the child-device list (records of each entry's
// type code, then their panel and port data).
VOID BuildDisplayDevices(VOID);
// The port identifier of a child device's port byte for an output kind
// (PORT_ID_NONE for a byte that names no digital port).
UINT32 MapPortId(UINT8 PortByte, UINT32 OutputKind);
// Mask bit of a device (0x08 panel; 0x04, 0x40, 0x20 for external class
// index 0, 1, 2; 0 otherwise).
UINT8 GetDeviceMaskBit(const DISPLAY_DEVICE *Device);
