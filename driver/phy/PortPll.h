// The port PLLs inside the display PHY: one per clock channel, their control
// registers in the display block and their dividers, loop filter and routing
// in PHY registers. Every operation acts on the selection in mPipeline:
// ClockChannel picks the PLL, PhyLanePort the port it drives.
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

// Display registers (offsets from BAR0): the PLL control of clock channels
// 0, 1 and 2.
#define PORT_PLL_CONTROL_0_REG 0x186014u
#define PORT_PLL_CONTROL_1_REG 0x186018u
#define PORT_PLL_CONTROL_2_REG 0x186030u

// PLL control: enable, lock (read only), the select field (1100b while the
// PLL drives a port; bring-up sets its top bit), the port-3 bit and the bit
// that turns down-spread off.
REGISTER_BIT(PORT_PLL_CONTROL, ENABLE, 31);
REGISTER_FIELD(PORT_PLL_CONTROL, SELECT, 26, 4);
REGISTER_BIT(PORT_PLL_CONTROL, LOCK, 15);
REGISTER_BIT(PORT_PLL_CONTROL, PORT3, 14);
REGISTER_BIT(PORT_PLL_CONTROL, NO_DOWNSPREAD, 13);
#define PORT_PLL_CONTROL_SELECT_PORT 0xCu
#define PORT_PLL_CONTROL_SELECT_BRINGUP 0x8u

// The VCO is at least five times the port clock, so above 6480000 / 5 no
// divider set reaches its range; the search stops there at once, which also
// keeps its products in 32 bits.
#define PLL_MAX_PORT_CLOCK 1296000u

// Bounds of the lock waits, 50 us apart: the unlock of the old PLL a first
// read and up to 1000 more, the lock of the new one 1000 reads.
#define PORT_PLL_UNLOCK_POLLS 1001u
#define PORT_PLL_LOCK_POLLS 1000u
#define PORT_PLL_POLL_US 50u

// The divider search: EFI_NOT_FOUND when no divider set reaches the VCO
// range for the port clock (Dividers is then filled with Vco 0).
EFI_STATUS SearchPllDividers(UINT32 PortClock, PLL_DIVIDERS *Dividers);
// EFI_SUCCESS; EFI_UNSUPPORTED for a port clock no divider set reaches
// (nothing programmed); EFI_INVALID_PARAMETER for a null device or a
// selection outside ports 1..3 / clock channels 0..2 (nothing programmed);
// EFI_TIMEOUT when the old PLL does not unlock, the PHY group is not seen
// powered or a PHY message stays busy; EFI_DEVICE_ERROR when the PLL does
// not lock.
EFI_STATUS ProgramPortPll(DISPLAY_DEVICE *Device, UINT32 PortClock, UINT32 LaneCount);
// The PHY-programming steps report the first PHY message that timed out
// (EFI_TIMEOUT) and stop there; EFI_INVALID_PARAMETER for a selection
// outside ports 1..3 / clock channels 0..2.
EFI_STATUS ProgramPllDividers(DISPLAY_DEVICE *Device, const PLL_DIVIDERS *Dividers);

// Routes the clock channel mPipeline.ClockChannel to the device's port
// (ports 1 and 2, channels 0 and 1; port 3 needs none).
// @retval EFI_SUCCESS            routed, or nothing to route.
// @retval EFI_INVALID_PARAMETER  a null device.
// @retval EFI_TIMEOUT            the mailbox stayed busy.
EFI_STATUS RoutePllClockChannel(DISPLAY_DEVICE *Device);
// EFI_TIMEOUT when the lock bit is still set after 1000 waits of 50 us.
EFI_STATUS DisablePortPll(VOID);
