// The display PHY's control and status registers in the display block, with
// every field: the port PLLs' group select, the lane power of each group and
// port, the bits bring-up sets, and the groups' powered state.
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

// Display registers (offsets from BAR0).
#define PHY_CONTROL_REG 0x1E0100u
#define PHY_STATUS_REG 0x1E0104u

// PHY control: the port PLLs' group select, each group's lane power (a
// two-bit field, PHY_CONTROL_LANES_ON powering the lanes), and per port the
// first of four lane override bits (a set bit keeps that lane powered down).
REGISTER_BIT(PHY_CONTROL, GROUP0_PLL, 0);
REGISTER_BIT(PHY_CONTROL, GROUP1_PLL, 1);
REGISTER_FIELD(PHY_CONTROL, LANE_OVERRIDE_PORT1, 11, 4);
REGISTER_FIELD(PHY_CONTROL, LANE_OVERRIDE_PORT2, 15, 4);
REGISTER_FIELD(PHY_CONTROL, LANE_OVERRIDE_PORT3, 19, 4);
REGISTER_FIELD(PHY_CONTROL, GROUP0_LANES, 23, 2);
REGISTER_FIELD(PHY_CONTROL, GROUP1_LANES, 25, 2);
#define PHY_CONTROL_LANES_ON 2u
// The bits bring-up clears and the bits it sets.
#define PHY_CONTROL_BRINGUP_CLEAR 0x000006D8u
#define PHY_CONTROL_BRINGUP_SET 0x38000124u

// PHY status.
REGISTER_BIT(PHY_STATUS, GROUP0_POWERED, 31);
REGISTER_BIT(PHY_STATUS, GROUP1_POWERED, 30);

// The PHY control register, read between two reads of the status register.
UINT32 ReadPhyControl(VOID);

// Ports 1..3 have PHY lanes.
static inline BOOLEAN IsDigitalPort(UINT8 Port) {
  return Port >= 1u && Port <= 3u;
}
