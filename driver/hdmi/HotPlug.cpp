// Hot-plug detection of the digital ports: enabling a port's detection,
// testing its live state, and switching the eDP panel's detection off again
// with its pending events cleared.
#include "hdmi/HotPlug.h"

#include "hdmi/HdmiPort.h"
#include "platform/Platform.h"
#include "Ports.h"

UINT32 GetDpHotPlugBit(UINT32 PortId) {
  switch (PortId) {
    case PORT_ID_DP_1:
      return HOTPLUG_PORT1;
    case PORT_ID_DP_2:
      return HOTPLUG_PORT2;
    case PORT_ID_DP_3:
      return HOTPLUG_PORT3;
    default:
      return 0;
  }
}

UINT32 GetHdmiHotPlugBit(UINT32 PortId) {
  switch (PortId) {
    case PORT_ID_HDMI_1:
    case PORT_ID_DVI_1:
      return HOTPLUG_PORT1;
    case PORT_ID_HDMI_2:
    case PORT_ID_DVI_2:
      return HOTPLUG_PORT2;
    case PORT_ID_HDMI_3:
    case PORT_ID_DVI_3:
      return HOTPLUG_PORT3;
    default:
      return 0;
  }
}

// EFI_SUCCESS when Bit is not 0 and reads 1 in the status register.
static EFI_STATUS TestHotPlugLive(UINT32 Bit) {
  if (Bit != 0 && (DisplayRegRead(HOTPLUG_STATUS_REG) & Bit) != 0) {
    return EFI_SUCCESS;
  }
  return EFI_DEVICE_ERROR;
}

static VOID EnableHotPlugDetection(UINT32 Bit) {
  if (Bit != 0) {
    DisplayRegOr(HOTPLUG_ENABLE_REG, Bit);
  }
}

EFI_STATUS CheckDpHotPlug(const DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A PortId without a bit reads nothing and counts as not attached.
  UINT32 Bit = GetDpHotPlugBit(Device->PortId);
  return Bit == 0 ? EFI_DEVICE_ERROR : TestHotPlugLive(Bit);
}

EFI_STATUS CheckEdpHotPlug(const DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EnableHotPlugDetection(GetDpHotPlugBit(Device->PortId));
  // Only ports 1 and 2 carry an eDP panel: port 3 counts as not attached.
  UINT32 Bit = 0;
  if (Device->PortId == PORT_ID_DP_1) {
    Bit = HOTPLUG_PORT1;
  } else if (Device->PortId == PORT_ID_DP_2) {
    Bit = HOTPLUG_PORT2;
  }
  return TestHotPlugLive(Bit);
}

VOID StopEdpHotPlug(const DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return;
  }
  UINT32 Bit;
  UINT32 Events;
  switch (Device->PortId) {
    case PORT_ID_DP_1:
      Bit = HOTPLUG_PORT1;
      Events = HOTPLUG_STATUS_PORT1_EVENTS_MASK;
      break;
    case PORT_ID_DP_2:
      Bit = HOTPLUG_PORT2;
      Events = HOTPLUG_STATUS_PORT2_EVENTS_MASK;
      break;
    default:
      return;
  }
  UINT32 Status = DisplayRegRead(HOTPLUG_STATUS_REG);
  DisplayRegAnd(HOTPLUG_ENABLE_REG, ~Bit);
  if ((Status & Events) != 0) {
    // Event bits are cleared by writing 1: the write carries 1 only in this
    // port's event bits, so that another port's pending event read back
    // with them stays pending.
    DisplayRegUpdate(HOTPLUG_STATUS_REG, ~HOTPLUG_STATUS_EVENTS, Events);
  }
}

EFI_STATUS CheckHdmiHotPlug(const DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Bit = GetHdmiHotPlugBit(Device->PortId);
  return Bit == 0 ? EFI_DEVICE_ERROR : TestHotPlugLive(Bit);
}

EFI_STATUS PrepareHdmiHotPlug(const DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 PortRegister = GetHdmiPortRegister(GetPortIndex(Device->PortId));
  if (PortRegister != 0) {
    DisplayRegUpdate(PortRegister, ~HDMI_PORT_HOTPLUG_CLEARED, HDMI_PORT_HOTPLUG_SENSE);
  }
  EnableHotPlugDetection(GetHdmiHotPlugBit(Device->PortId));
  if (PortRegister != 0) {
    (VOID) DisplayRegRead(PortRegister);
  }
  return CheckHdmiHotPlug(Device);
}
