// What a built-in eDP panel needs of its power sequence and where its
// backlight is wired: the board's `panel` keys of a sink of kind edp.
#pragma once

#include <optional>

namespace fl::sim {

enum class BacklightSource { DisplayPwm, LowPowerPwm, Pmic };
// "display-pwm", "low-power-pwm", "pmic".
inline const char *BacklightSourceName(BacklightSource source) {
  switch (source) {
    case BacklightSource::DisplayPwm: return "display-pwm";
    case BacklightSource::LowPowerPwm: return "low-power-pwm";
    case BacklightSource::Pmic: return "pmic";
  }
  return "?";
}

struct PanelDescription {
  // Supply on to AUX ready (and hot-plug high): this panel takes all of it.
  double t3_max_ms = 200;
  // SET_POWER written to D0 (normal operation) to the sink awake again: the
  // DisplayPort standard gives a sink up to 1 ms after that write before its
  // AUX channel must answer, and this panel takes all of it (it answers no
  // request before).
  double set_power_wake_ms = 1.0;
  // Supply off to supply on again: at least this (the panel's logic must
  // discharge, or it starts in an undefined state).
  double t12_min_ms = 500;
  // Valid video to backlight on: at least this (else the user sees the
  // panel's garbage before the first frame settles).
  double backlight_after_video_ms = 50;
  // The backlight's PWM running before its enable rises (at least), and
  // kept running after the enable drops (at least).
  double pwm_on_ms = 0;
  double pwm_off_ms = 0;
  // Power-off: backlight off to the end of valid video (at least), and the
  // end of valid video to the supply going off (at least).
  double video_off_after_backlight_ms = 0;
  double supply_off_after_video_ms = 0;
  // The PWM frequencies the backlight takes (0: no limit on that side).
  double pwm_min_hz = 0, pwm_max_hz = 0;
  // The backlight level (0..255) the board's table asks for; the panel's
  // backlight must come on at it (within one step).
  std::optional<unsigned> backlight_level;
  // The panel trains without AUX handshake (DPCD 0x003 bit 6).
  bool fast_link_training = false;
  // The backlight's PWM input: which source drives it, which controller of
  // that source (low-power PWM 0 or 1, PMIC channel 0..2; the display PWM
  // is the one of the pipe the panel's port selects), and whether the input
  // is active low.
  BacklightSource backlight = BacklightSource::DisplayPwm;
  unsigned backlight_index = 0;
  bool backlight_active_low = false;
};

}  // namespace fl::sim
