// The port registers of the three digital ports in TMDS mode: what the HDMI
// output and the hot-plug preparation both program.
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

// HDMI port registers by port number.
#define HDMI_PORT_1_REG 0x1E1140u
#define HDMI_PORT_2_REG 0x1E1160u
#define HDMI_PORT_3_REG 0x1E116Cu

// Port register: enable, pipe select (pipe A, B, C), the hot-plug sense
// enable and the bit the hot-plug preparation clears beside it, HDMI mode
// (data islands: infoframes). Bits 4 and 3 are the sync polarity.
REGISTER_BIT(HDMI_PORT, ENABLE, 31);
REGISTER_FIELD(HDMI_PORT, PIPE_SELECT, 24, 2);
REGISTER_BIT(HDMI_PORT, HOTPLUG_SENSE, 11);
REGISTER_BIT(HDMI_PORT, HOTPLUG_CLEARED, 10);
REGISTER_BIT(HDMI_PORT, HDMI_MODE, 9);

// The port register of a digital port (1..3); 0 for any other.
static inline UINT32 GetHdmiPortRegister(UINT8 Port) {
  switch (Port) {
    case 1:
      return HDMI_PORT_1_REG;
    case 2:
      return HDMI_PORT_2_REG;
    case 3:
      return HDMI_PORT_3_REG;
    default:
      return 0;
  }
}
