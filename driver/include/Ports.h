// The digital ports and the PHY groups they belong to, as functions of a
// record's port identifier alone.
#pragma once

#include "DisplayTypes.h"

// Digital port numbers (GetPortIndex) and the PHY groups they belong to.
#define PHY_PORT_NONE 0u
#define PHY_PORT_1 1u
#define PHY_PORT_2 2u
#define PHY_PORT_3 3u
#define PHY_GROUP_0 0u  // ports 1 and 2
#define PHY_GROUP_1 1u  // port 3
#define PHY_GROUP_COUNT 2u

// The digital port (1..3) of a DisplayPort, HDMI or DVI port identifier; 0
// for any other.
static inline UINT8 GetPortIndex(UINT32 PortId) {
  switch (PortId) {
    case PORT_ID_DP_1:
    case PORT_ID_HDMI_1:
    case PORT_ID_DVI_1:
      return PHY_PORT_1;
    case PORT_ID_DP_2:
    case PORT_ID_HDMI_2:
    case PORT_ID_DVI_2:
      return PHY_PORT_2;
    case PORT_ID_DP_3:
    case PORT_ID_HDMI_3:
    case PORT_ID_DVI_3:
      return PHY_PORT_3;
    default:
      return PHY_PORT_NONE;
  }
}

// PHY group of a port number: 0 for ports 1 and 2, 1 for port 3. Any other
// port number gives group 0 (callers only reach the PHY for ports 1..3).
static inline UINT32 GetPhyGroup(UINT8 Port) {
  return Port == PHY_PORT_3 ? PHY_GROUP_1 : PHY_GROUP_0;
}

// Whether a port identifier names a DisplayPort port (7..9), whose sink
// speaks over an AUX channel, or an HDMI or DVI port (11..16), whose sink
// answers on a DDC pin pair.
static inline BOOLEAN IsDpPortId(UINT32 PortId) {
  return (PortId >= PORT_ID_DP_1 && PortId <= PORT_ID_DP_3) ? TRUE : FALSE;
}
static inline BOOLEAN IsTmdsPortId(UINT32 PortId) {
  return (PortId >= PORT_ID_HDMI_1 && PortId <= PORT_ID_DVI_3) ? TRUE : FALSE;
}
