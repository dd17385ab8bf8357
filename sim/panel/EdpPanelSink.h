// A built-in eDP panel: a DisplayPort sink (DpSink, its receiver and DPCD)
// whose logic is powered only through a panel power sequencer, and which
// judges the power sequence it is given.
//
// Power: the panel's supply is on while a sequencer whose port select names
// the panel's port drives it (VDD forced, or sequenced on). The panel
// answers AUX, and drives its hot-plug line high, only once its supply has
// been on for t3_max_ms (it takes the longest its kind may); before that,
// and while unpowered, AUX requests go unanswered (the channel times out).
// SET_POWER: every write of D0 (normal operation) over AUX wakes the
// panel's receiver, which answers no AUX request (the request goes
// unanswered, the channel times out) for set_power_wake_ms after the write:
// the DisplayPort standard gives a sink up to 1 ms there, and the panel
// takes the whole allowance (whatever state it was in, as a source cannot
// know it without asking). Hot-plug stays high meanwhile. The wake is a
// need of the boot's floor. A request within the standard's 1 ms of the
// write is refused (noted): the source talked before the sink need be
// awake; one after it, to a panel that wakes slower than the standard
// allows, only goes unanswered.
// A new power-up starts the link layer from its reset state: the link
// configuration the source wrote before (LINK_BW_SET, LANE_COUNT_SET,
// TRAINING_PATTERN_SET) is gone and SET_POWER reads D0.
// DPCD: as the DP sink's, with MAX_DOWNSPREAD bit 6 (no AUX handshake link
// training) when the panel allows fast training, and the eDP revision 0x700
// = 0x03 (eDP 1.3).
// Fast link training: a panel that allows it and sees, with no training
// requested over AUX (TRAINING_PATTERN_SET 0), training pattern 1 on the
// wire for at least 500 us followed by training pattern 2 for at least
// 500 us, trains on its own: it takes the rate and lane count the wire
// carries (LINK_BW_SET and LANE_COUNT_SET of its own, with the enhanced
// framing the port sends), and its receiver then judges the drive and the
// link as for a training over AUX. When the wire moves on to the idle
// pattern or the video stream, the panel ends its training. Both patterns'
// 500 us are needs of the boot's floor.
// Backlight: on while a sequencer selecting the panel's port has its
// backlight output on and the wired PWM source (PanelDescription) runs at a
// level above 0; the level (0..255) and frequency are the source's, inverted
// for an active-low input. The picture is dimmed by level / 255, black with
// the backlight off.
// Timeline and verdict: every supply change (from the sequencers' exact
// histories) and the backlight's switching are judged against the panel's
// needs: a supply that comes back less than t12_min_ms after it dropped,
// and a backlight switched on less than backlight_after_video_ms after
// valid video began (video: the port sending the stream from a running
// pipe), are findings the verdict carries after what the link shows:
// "wrong picture: power cycled after 120 ms, panel needs 500 ms". With the
// backlight off a lit link reads "dark: backlight off"; an unpowered panel
// "no signal: panel unpowered".
// The backlight input is judged as the panel's data sheet states it: its
// PWM running pwm_on_ms before the enable rises and pwm_off_ms after it
// drops (a PWM that starts after the enable, or stops before it drops, is a
// finding), at a frequency within pwm_min_hz..pwm_max_hz, and at the level
// the table asks (backlight_level, one step of 255 either way).
// The power-off is judged like the power-up, for the last supply-off after
// a lit backlight: the backlight off first, its PWM kept pwm_off_ms, the
// end of valid video (the pipe the port selects stopping) at least
// video_off_after_backlight_ms after the backlight went off, and the supply
// off at least supply_off_after_video_ms after the video ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/devices/BacklightInput.h"
#include "sim/devices/DpSink.h"
#include "sim/devices/SinkDescription.h"
#include "sim/display/PlatformModels.h"
#include "sim/dp/DpPorts.h"
#include "sim/machine/Machine.h"
#include "sim/devices/PanelDescription.h"

namespace fl::sim {

// The drive classes an eDP panel's receiver measures (low-swing eDP levels).
DpSwingClasses EdpSwingClasses();

class EdpPanelSink {
 public:
  static constexpr uint64_t kFastPatternNs = 500'000;
  static constexpr uint8_t kNoAuxHandshake = 0x40;
  static constexpr uint32_t kEdpRevision = 0x700;
  // What the DisplayPort standard gives a sink to wake after SET_POWER D0.
  static constexpr uint64_t kStandardWakeNs = 1'000'000;

  EdpPanelSink(Machine &machine, PlatformModels &models, DpPorts &ports, DpSink &sink, const SinkDescription &d);

  bool supplied();    // the supply is on now
  bool aux_ready();   // powered, and for t3_max_ms
  bool hot_plug() { return aux_ready(); }
  // Whether the panel answers an AUX request now: ready, and not waking
  // from a SET_POWER D0 write. A request it does not answer for the wake is
  // counted.
  bool answers_aux();
  // Requests that went unanswered because the receiver was still waking.
  uint64_t requests_while_waking() const { return requests_while_waking_; }
  // SET_POWER D0 writes the panel took (each starts a wake).
  unsigned wakes() const { return wakes_; }
  // Runs ahead of every AUX request the panel answers (answering) and of
  // every query.
  void progress(bool answering = false);

  struct Backlight {
    BacklightSource source = BacklightSource::DisplayPwm;
    unsigned level = 0;
    double frequency_hz = 0;
    bool on = false;
  };
  Backlight backlight();
  // Brightness the picture is shown at: level / 255 while on, else 0.
  double picture_scale();

  struct Event {
    uint64_t t_ns = 0;
    std::string what;  // "supply on", "supply off", "backlight on", "backlight off"
  };
  struct PowerSequence {
    std::optional<double> power_up_ms;  // supply on to the first AUX answered
    std::optional<double> power_cycle_ms;  // the shortest supply-off time before a supply-on
    std::optional<double> backlight_after_video_ms;
    PanelDescription needs;
    std::vector<Event> events;
    std::vector<std::string> findings;
  };
  PowerSequence power_sequence();
  std::string verdict();
  const PanelDescription &description() const { return panel_; }
  DpSink &sink() { return sink_; }

 private:
  struct Edge {
    uint64_t t_ns;
    bool on;
  };
  void edges(std::vector<Edge> *supply, std::vector<Edge> *backlight_enable);
  bool video_valid(uint64_t *since_ns);
  unsigned source_level(double *frequency_hz);
  const BacklightInput *pwm_input();
  void judge_backlight_pwm(const std::vector<Edge> &light, std::vector<std::string> &findings);
  void judge_power_off(const std::vector<Edge> &supply, const std::vector<Edge> &light,
                       std::vector<std::string> &findings);

  Machine &machine_;
  PlatformModels &models_;
  DpPorts &ports_;
  DpSink &sink_;
  PanelDescription panel_;
  unsigned port_;
  bool was_ready_ = false;
  std::optional<uint64_t> first_answer_after_on_;
  uint64_t answered_for_on_ = UINT64_MAX;  // the supply-on edge first_answer_ belongs to
  uint64_t reset_for_on_ = UINT64_MAX;     // the supply-on edge the link layer was reset for
  uint64_t self_trained_for_ = UINT64_MAX;  // pattern_since of the pattern 2 the panel trained on
  bool self_training_ = false;
  // The starts of pattern 1 and pattern 2 of each training without
  // handshake the panel took (for the floor; at most kMaxFastTrainings).
  static constexpr size_t kMaxFastTrainings = 64;
  std::vector<std::pair<uint64_t, uint64_t>> fast_trainings_;
  uint64_t set_power_ns_ = 0;   // the last SET_POWER D0 write
  uint64_t wake_until_ns_ = 0;  // the receiver answers AUX again from then
  uint64_t requests_while_waking_ = 0;
  unsigned wakes_ = 0;
};

}  // namespace fl::sim
