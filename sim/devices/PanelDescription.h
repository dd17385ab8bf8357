// What a built-in eDP panel needs of its power sequence and where its
// backlight is wired: the board's `panel` keys of a sink of kind edp.
#pragma once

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
  // Supply off to supply on again: at least this (the panel's logic must
  // discharge, or it starts in an undefined state).
  double t12_min_ms = 500;
  // Valid video to backlight on: at least this (else the user sees the
  // panel's garbage before the first frame settles).
  double backlight_after_video_ms = 50;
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
