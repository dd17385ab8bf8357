// The port PLLs inside the display PHY: one per clock channel, their control
// registers in the display block and their dividers, loop filter and routing
// in PHY registers. Every operation acts on the selection in mPipeline:
// ClockChannel picks the PLL, PhyLanePort the port it drives.
#pragma once

#include "DisplayTypes.h"

// Display registers (offsets from BAR0).
#define PORT_PLL_CONTROL_0_REG 0x186014u
#define PORT_PLL_CONTROL_1_REG 0x186018u
#define PORT_PLL_CONTROL_2_REG 0x186030u
#define PORT_PLL_ENABLE 0x80000000u
#define PORT_PLL_LOCK 0x00008000u
#define PORT_PLL_NO_DOWNSPREAD 0x00002000u
#define PORT_PLL_BRINGUP_BIT 0x20000000u  // set at bring-up

// The VCO is at least five times the port clock, so above 6480000 / 5 no
// divider set reaches its range; the search stops there at once, which also
// keeps its products in 32 bits.
#define PLL_MAX_PORT_CLOCK 1296000u

// Bounds of the lock waits.
#define PORT_PLL_LOCK_POLL_ROUNDS 1000u  // 50 us each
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
EFI_STATUS RoutePllClockChannel(DISPLAY_DEVICE *Device);
// EFI_TIMEOUT when the lock bit is still set after 1000 waits of 50 us.
EFI_STATUS DisablePortPll(VOID);
