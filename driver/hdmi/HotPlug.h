// Hot-plug detection of the three digital ports: one enable register and one
// status register, with an enable bit and a live-state bit at the same
// position for each port. The live state is read directly; no event is
// waited for and no interrupt is used.
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

#define HOTPLUG_ENABLE_REG 0x1E1110u
#define HOTPLUG_STATUS_REG 0x1E1114u

// Each port's bit, at the same place in both registers: detection on in the
// enable register, the live state (a sink attached) in the status register.
REGISTER_BIT(HOTPLUG, PORT1, 29);
REGISTER_BIT(HOTPLUG, PORT2, 28);
REGISTER_BIT(HOTPLUG, PORT3, 27);

// Status: the pending events (attach, detach) of ports 1 and 2, write 1 to
// clear.
REGISTER_FIELD(HOTPLUG_STATUS, PORT1_EVENTS, 17, 2);
REGISTER_FIELD(HOTPLUG_STATUS, PORT2_EVENTS, 19, 2);
#define HOTPLUG_STATUS_EVENTS (HOTPLUG_STATUS_PORT1_EVENTS_MASK | HOTPLUG_STATUS_PORT2_EVENTS_MASK)

// Bit of a DisplayPort or eDP PortId (7, 8, 9), 0 for any other.
UINT32 GetDpHotPlugBit(UINT32 PortId);
// Bit of an HDMI or DVI PortId (11..13, 14..16), 0 for any other.
UINT32 GetHdmiHotPlugBit(UINT32 PortId);

// EFI_SUCCESS when the port's live state reads attached, EFI_DEVICE_ERROR
// when it does not (or the PortId has no hot-plug bit); EFI_INVALID_PARAMETER
// for a null device.
EFI_STATUS CheckDpHotPlug(const DISPLAY_DEVICE *Device);

// As CheckDpHotPlug for the eDP panel, with the port's detection enabled
// first (only ports 1 and 2 carry a panel: port 3 reads not attached).
EFI_STATUS CheckEdpHotPlug(const DISPLAY_DEVICE *Device);
VOID StopEdpHotPlug(const DISPLAY_DEVICE *Device);

// As CheckDpHotPlug for an HDMI or DVI port.
EFI_STATUS CheckHdmiHotPlug(const DISPLAY_DEVICE *Device);

// Turns on the port register's hot-plug sense and the port's detection,
// then as CheckHdmiHotPlug.
EFI_STATUS PrepareHdmiHotPlug(const DISPLAY_DEVICE *Device);
