// The display PHY's control and status registers in the display block, with
// every field: the port PLLs' group select, the lane power of each group and
// port, the bits bring-up sets, and the groups' powered state.
#pragma once

#include "DisplayTypes.h"

// Display registers (offsets from BAR0).
#define PHY_CONTROL_REG 0x1E0100u
#define PHY_STATUS_REG 0x1E0104u

// PHY control.
#define PHY_CONTROL_GROUP0_PLL 0x00000001u
#define PHY_CONTROL_GROUP1_PLL 0x00000002u
#define PHY_CONTROL_GROUP0_LANE_FIELD 0x01800000u  // bits 24..23
#define PHY_CONTROL_GROUP0_LANES_ON 0x01000000u
#define PHY_CONTROL_GROUP1_LANE_FIELD 0x06000000u  // bits 26..25
#define PHY_CONTROL_GROUP1_LANES_ON 0x04000000u
#define PHY_CONTROL_LANE_OVERRIDE_PORT1 11u  // first override bit per port
#define PHY_CONTROL_LANE_OVERRIDE_PORT2 15u
#define PHY_CONTROL_LANE_OVERRIDE_PORT3 19u
// What bring-up keeps and sets.
#define PHY_CONTROL_BRINGUP_KEEP 0xFFFFF927u
#define PHY_CONTROL_BRINGUP_SET 0x38000124u

// PHY status.
#define PHY_STATUS_GROUP0_POWERED 0x80000000u
#define PHY_STATUS_GROUP1_POWERED 0x40000000u

// The PHY control register, read between two reads of the status register.
UINT32 ReadPhyControl(VOID);

// Ports 1..3 have PHY lanes.
static inline BOOLEAN IsDigitalPort(UINT8 Port) {
  return Port >= 1u && Port <= 3u;
}
