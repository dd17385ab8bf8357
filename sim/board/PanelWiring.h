// How a board wires what its video table describes, for the parts of the
// platform the table names but a board need not repeat: the backlight input
// of a built-in eDP panel (the PWM source and controller of table block 43,
// byte 113 + panel index, from version 191; source 2, the display PWM,
// before) and the I2C bus of the PMIC (block 52 byte 816 + panel index from
// version 190, else bus 6). A table that lacks the blocks leaves the
// defaults. Only what a board does not give itself is taken from the table.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/lowpower/LowPowerConfig.h"
#include "sim/devices/PanelDescription.h"

namespace fl::sim {

// The EDID of a panel attached without one of its own (--sink PORT:edp):
// an EDID 1.4 base block for a DisplayPort-input panel with the table's
// panel timing (block 42 byte 38 + 66 x panel index) as its preferred
// timing, the table's identity bytes (byte 56 + 66 x index), the colour
// depth of block 27 and a monitor name; empty when the table has no timing
// for the panel.
std::vector<uint8_t> PanelEdidFromTable(const std::vector<uint8_t> &table);
void ApplyTableBacklightWiring(const std::vector<uint8_t> &table, PanelDescription &panel);
void ApplyTablePmicBus(const std::vector<uint8_t> &table, LowPowerConfig &low_power);

}  // namespace fl::sim
