// Hot-plug detection of the three digital ports: one enable register and one
// status register, with an enable bit and a live-state bit at the same
// position for each port. The live state is read directly; no event is
// waited for and no interrupt is used.
#pragma once

#include "DisplayTypes.h"

#define HOTPLUG_ENABLE_REG 0x1E1110u
#define HOTPLUG_STATUS_REG 0x1E1114u

// Enable and live-state bit of each port (both registers).
#define HOTPLUG_PORT1 0x20000000u
#define HOTPLUG_PORT2 0x10000000u
#define HOTPLUG_PORT3 0x08000000u

// Pending events of ports 1 and 2 in the status register (write 1 to clear).
#define HOTPLUG_EVENTS_PORT1 0x00060000u
#define HOTPLUG_EVENTS_PORT2 0x00180000u
#define HOTPLUG_EVENTS_ALL (HOTPLUG_EVENTS_PORT1 | HOTPLUG_EVENTS_PORT2)

// Bit of a DisplayPort or eDP PortId (7, 8, 9), 0 for any other.
UINT32 GetDpHotPlugBit(UINT32 PortId);
// Bit of an HDMI or DVI PortId (11..13, 14..16), 0 for any other.
UINT32 GetHdmiHotPlugBit(UINT32 PortId);

// EFI_SUCCESS when the port's live state reads attached, EFI_DEVICE_ERROR
// when it does not (or the PortId has no hot-plug bit); EFI_INVALID_PARAMETER
// for a null device.
EFI_STATUS CheckDpHotPlug(const DISPLAY_DEVICE *Device);
EFI_STATUS CheckEdpHotPlug(const DISPLAY_DEVICE *Device);
VOID StopEdpHotPlug(const DISPLAY_DEVICE *Device);
EFI_STATUS CheckHdmiHotPlug(const DISPLAY_DEVICE *Device);
EFI_STATUS PrepareHdmiHotPlug(const DISPLAY_DEVICE *Device);
