// What a DSI panel attached to the DSI host is: the port it hangs on (or
// both, as a dual link), the link it takes (lanes, bits per pixel, virtual
// channel), its video timing, how it is powered and reset, and the DCS
// commands it needs before it shows a picture. A machine attaches the panels
// of PlatformConfig::dsi_panels at creation (sim/dsi/DsiModels.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace fl::sim {

struct DsiPanelTiming {
  uint32_t pixel_clock_khz = 0;
  uint32_t h_active = 0, h_blank = 0, h_sync_offset = 0, h_sync_width = 0;
  uint32_t v_active = 0, v_blank = 0, v_sync_offset = 0, v_sync_width = 0;
};

enum class DsiPanelPower { Pmic, Gpio };

struct DsiPanelDescription {
  unsigned port = 0;  // 0 A, 1 C; a dual link hangs on both, driven from this one
  bool dual_link = false;
  unsigned lanes = 4;            // per port
  unsigned bits_per_pixel = 24;  // 16, 18 or 24
  unsigned virtual_channel = 0;
  DsiPanelTiming timing;
  DsiPanelPower power = DsiPanelPower::Pmic;
  unsigned power_gpio = 0;                // platform GPIO number (power gpio)
  std::optional<unsigned> reset_gpio;     // reset released while high
  // DCS commands the panel needs before it shows a picture, in any order.
  std::vector<uint8_t> needs = {0x11, 0x29};  // exit_sleep_mode, set_display_on
  // Least time from exit_sleep_mode to the next command it accepts (DCS: 5 ms).
  uint32_t sleep_out_wait_us = 5000;
  // Least time from exit_sleep_mode to a set_display_on it takes (0: no need
  // beyond the sleep-out wait). A panel module's own supplies (gate
  // voltages) and self-diagnostics run after sleep-out; its data sheet
  // gives the time, commonly 120 ms. An earlier set_display_on is lost.
  uint32_t sleep_out_to_display_on_us = 0;
  // Dual link: the pixels each port carries beyond half the width (the
  // overlap of the two halves).
  unsigned pixel_overlap = 0;
  // DCS commands the panel takes only in low-power mode (refused in
  // high-speed mode).
  std::vector<uint8_t> low_power_commands;
  // Its power-on order: supply on to reset release, and supply and reset
  // release to the first command it takes, at least (0: no need).
  uint32_t power_to_reset_us = 0;
  uint32_t reset_to_command_us = 0;
  // set_display_on to the backlight switch on, at least (0: no need).
  uint32_t backlight_after_display_on_us = 0;
};

}  // namespace fl::sim
