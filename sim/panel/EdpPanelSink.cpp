// A built-in eDP panel; see EdpPanelSink.h.
#include "sim/panel/EdpPanelSink.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/dp/DpSource.h"
#include "sim/lowpower/LowPowerModels.h"
#include "sim/panel/PanelModels.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

namespace {
constexpr uint32_t kLinkBwSet = 0x100, kLaneCountSet = 0x101, kTrainingPatternSet = 0x102;
constexpr uint32_t kMaxDownspread = 0x003, kSetPower = 0x600;
constexpr RegisterField kPattern{0, 2};
constexpr RegisterField kPowerState{0, 3};
constexpr uint8_t kPowerD0 = 0x1;

double Ms(uint64_t ns) { return ns / 1e6; }

// The format must consume no more than two doubles; text beyond 159 characters is cut.
std::string Text(const char *format, double a, double b) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}
}  // namespace

DpSwingClasses EdpSwingClasses() {
  DpSwingClasses c;
  const double swing[4] = {200, 250, 300, 350};
  const double pre[4] = {0, 1.1, 2.5, 5.0};
  for (unsigned i = 0; i < 4; ++i) {
    c.swing_mv[i] = swing[i];
    c.pre_emphasis_db[i] = pre[i];
  }
  return c;
}

EdpPanelSink::EdpPanelSink(Machine &machine, PlatformModels &models, DpPorts &ports, DpSink &sink, const SinkDescription &d)
    : machine_(machine), models_(models), ports_(ports), sink_(sink), panel_(d.panel), port_(d.port) {
  uint8_t downspread = sink_.dpcd(kMaxDownspread) & static_cast<uint8_t>(~kNoAuxHandshake);
  if (panel_.fast_link_training) downspread |= kNoAuxHandshake;
  sink_.poke_dpcd(kMaxDownspread, downspread);
  sink_.poke_dpcd(kEdpRevision, 0x03);
  sink_.set_write_observer([this](uint32_t address, uint8_t value) {
    if (address != kSetPower || kPowerState.get(value) != kPowerD0) return;
    const uint64_t now = machine_.clock().now_ns();
    set_power_ns_ = now;
    wake_until_ns_ = now + static_cast<uint64_t>(panel_.set_power_wake_ms * 1e6);
    ++wakes_;
    machine_.need_until(wake_until_ns_);
  });
  // What the panel needs, for the boot's floor: its power-up time after
  // each supply on, its power-cycle time after each supply off that comes
  // back, the PWM running before the backlight, the video before it.
  machine_.add_need_source([this]() {
    std::vector<Edge> supply, light;
    edges(&supply, &light);
    for (size_t i = 0; i < supply.size(); ++i) {
      const uint64_t t = supply[i].t_ns;
      if (supply[i].on) {
        machine_.late_need(t, t + static_cast<uint64_t>(panel_.t3_max_ms * 1e6));
      } else if (i + 1 < supply.size()) {
        machine_.late_need(t, t + static_cast<uint64_t>(panel_.t12_min_ms * 1e6));
      }
    }
    const Edge *rise = nullptr;
    for (const Edge &e : light) {
      if (e.on) rise = &e;
    }
    uint64_t since = 0;
    const BacklightInput *input = pwm_input();
    if (rise != nullptr && input != nullptr && input->running_at(rise->t_ns, &since)) {
      machine_.late_need(since, since + static_cast<uint64_t>(panel_.pwm_on_ms * 1e6));
    }
    if (rise != nullptr && video_valid(&since)) {
      machine_.late_need(since, since + static_cast<uint64_t>(panel_.backlight_after_video_ms * 1e6));
    }
    // Each training without handshake it took: both patterns for as long
    // as it needs them.
    for (const auto &[pattern1, pattern2] : fast_trainings_) {
      machine_.late_need(pattern1, pattern1 + kFastPatternNs);
      machine_.late_need(pattern2, pattern2 + kFastPatternNs);
    }
  });
}

// Merges the histories of both sequencers by time and ORs the outputs of those currently assigned
// to this port. An edge is stored when the combined state differs from the one before, so a second
// sequencer switching on an already supplied panel adds nothing. The edges therefore alternate,
// starting with on, and the last one is the present state; an empty list means never on. Either
// pointer may be null.
void EdpPanelSink::edges(std::vector<Edge> *supply, std::vector<Edge> *backlight_enable) {
  PanelPowerLock &pps = models_.panel_power();
  struct Item {
    uint64_t t;
    unsigned s;
    PanelPowerLock::Outputs o;
  };
  std::vector<Item> items;
  for (unsigned s = 0; s < 2; ++s) {
    for (const PanelPowerLock::Change &c : pps.history(s)) items.push_back(Item{c.t_ns, s, c.outputs});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.t < b.t; });
  PanelPowerLock::Outputs current[2];
  bool last_supply = false, last_backlight = false;
  for (const Item &item : items) {
    current[item.s] = item.o;
    bool on = false, light = false;
    for (const PanelPowerLock::Outputs &o : current) {
      if (o.port != port_) continue;
      on = on || o.supply;
      light = light || o.backlight;
    }
    if (on != last_supply && supply) supply->push_back(Edge{item.t, on});
    if (light != last_backlight && backlight_enable) backlight_enable->push_back(Edge{item.t, light});
    last_supply = on;
    last_backlight = light;
  }
}

bool EdpPanelSink::supplied() {
  std::vector<Edge> supply;
  edges(&supply, nullptr);
  return !supply.empty() && supply.back().on;
}

// The wait counts from the latest supply edge: with a t3 of 200 ms and supply on at 1000 ms, the
// panel is ready from 1200 ms. A power cycle starts the wait again.
bool EdpPanelSink::aux_ready() {
  std::vector<Edge> supply;
  edges(&supply, nullptr);
  if (supply.empty() || !supply.back().on) return false;
  const uint64_t ready_at = supply.back().t_ns + static_cast<uint64_t>(panel_.t3_max_ms * 1e6);
  return machine_.clock().now_ns() >= ready_at;
}

bool EdpPanelSink::answers_aux() {
  if (!aux_ready()) return false;
  const uint64_t now = machine_.clock().now_ns();
  if (now < wake_until_ns_) {
    ++requests_while_waking_;
    // Within the standard's allowance the source was told to wait; a panel
    // slower than that is out of the standard, and a source that retries
    // is doing what the standard asks of it.
    if (now < set_power_ns_ + kStandardWakeNs) {
      models_.log().note(NoteSeverity::Refused, "edp panel " + std::to_string(port_),
                         "AUX request within 1 ms of SET_POWER D0, before the receiver need be awake (not answered)",
                         now);
    }
    return false;
  }
  return true;
}

void EdpPanelSink::progress(bool answering) {
  std::vector<Edge> supply;
  edges(&supply, nullptr);
  const uint64_t now = machine_.clock().now_ns();
  const bool on = !supply.empty() && supply.back().on;
  const uint64_t on_since = on ? supply.back().t_ns : 0;
  const bool ready = on && now >= on_since + static_cast<uint64_t>(panel_.t3_max_ms * 1e6);
  if (ready && answering && answered_for_on_ != on_since) {
    answered_for_on_ = on_since;
    first_answer_after_on_ = now;
  }
  if (ready && reset_for_on_ != on_since) {
    // A new power-up: the panel's link layer starts from its reset state.
    reset_for_on_ = on_since;
    if (was_ready_) {
      const DpLinkSignal s = sink_.signal();
      sink_.sink_write(kLinkBwSet, 0, s);
      sink_.sink_write(kLaneCountSet, 0, s);
      sink_.sink_write(kTrainingPatternSet, 0, s);
      sink_.poke_dpcd(kSetPower, 0x01);
    }
    was_ready_ = true;
    self_training_ = false;
    wake_until_ns_ = 0;
  }
  if (!ready || !panel_.fast_link_training) return;

  const DpPorts::Port p = ports_.port(port_);
  const DpLinkSignal s = sink_.signal();
  const uint8_t requested = static_cast<uint8_t>(kPattern.get(sink_.dpcd(kTrainingPatternSet)));
  if (self_training_) {
    if (!p.enabled || (p.pattern != DpWirePattern::Training1 && p.pattern != DpWirePattern::Training2)) {
      sink_.sink_write(kTrainingPatternSet, 0, s);
      self_training_ = false;
    }
    return;
  }
  if (requested != 0 || !p.enabled || p.pattern != DpWirePattern::Training2 || !p.previous_sent ||
      p.previous_pattern != DpWirePattern::Training1 || self_trained_for_ == p.pattern_since_ns) {
    return;
  }
  const uint64_t pattern1_ns = p.pattern_since_ns - p.previous_since_ns;
  if (now < p.pattern_since_ns + kFastPatternNs) return;  // pattern 2 not long enough yet
  if (pattern1_ns < kFastPatternNs) {
    models_.log().note(NoteSeverity::Refused, "edp panel " + std::to_string(port_),
                       Text("fast link training: pattern 1 lasted %.0f us, the panel needs %.0f", pattern1_ns / 1e3,
                            kFastPatternNs / 1e3),
                       now);
    self_trained_for_ = p.pattern_since_ns;
    return;
  }
  uint8_t code = 0;
  if (std::fabs(s.symbol_clock_khz - 162000) < 162) code = 0x06;
  if (std::fabs(s.symbol_clock_khz - 270000) < 270) code = 0x0A;
  self_trained_for_ = p.pattern_since_ns;
  if (fast_trainings_.size() < kMaxFastTrainings) fast_trainings_.emplace_back(p.previous_since_ns, p.pattern_since_ns);
  // The link layer goes through what the wire carried: pattern 1 from its
  // start to the start of pattern 2, then pattern 2 up to now.
  DpLinkSignal first = s;
  first.pattern = DpWirePattern::Training1;
  first.now_ns = p.previous_since_ns;
  sink_.sink_write(kLinkBwSet, code, first);
  sink_.sink_write(kLaneCountSet, static_cast<uint8_t>(s.lanes | (s.enhanced_framing ? 0x80 : 0)), first);
  sink_.sink_write(kTrainingPatternSet, 0x21, first);
  first.now_ns = p.pattern_since_ns;
  sink_.sink_update(first);
  DpLinkSignal second = s;
  second.now_ns = p.pattern_since_ns;
  sink_.sink_write(kTrainingPatternSet, 0x22, second);
  sink_.sink_update(s);
  self_training_ = true;
}

unsigned EdpPanelSink::source_level(double *frequency_hz) {
  unsigned level = 0;
  double frequency = 0;
  switch (panel_.backlight) {
    case BacklightSource::DisplayPwm: {
      PanelModels *p = find_panel_models(machine_);
      const unsigned pipe = ports_.port(port_).pipe_select;
      // The PWM model covers pipes 0 and 1; a port fed by another pipe gets level 0 and no
      // frequency.
      if (p != nullptr && pipe < 2) {
        const DisplayPwm::Output o = p->display_pwm().output(pipe);
        level = o.level;
        frequency = o.frequency_hz;
      }
      break;
    }
    case BacklightSource::LowPowerPwm:
      if (LowPowerModels *l = find_low_power(machine_)) {
        const PwmController::Output o = l->pwm(panel_.backlight_index).output();
        level = o.level;
        frequency = o.frequency_hz;
      }
      break;
    case BacklightSource::Pmic:
      if (LowPowerModels *l = find_low_power(machine_)) {
        const Pmic::Channel c = l->pmic().channel(panel_.backlight_index);
        level = c.level;
        // A disabled channel reports no frequency, which also keeps the active-low inversion below
        // from being applied to it.
        frequency = c.enabled ? c.frequency_hz : 0;
      }
      break;
  }
  // An active-low input turns level 55 into 200. Without a frequency the level stays as it is, so
  // a source whose models are not found reads 0 instead of full brightness.
  if (panel_.backlight_active_low && frequency > 0) level = 255 - std::min(level, 255u);
  if (frequency_hz) *frequency_hz = frequency;
  return std::min(level, 255u);
}

const BacklightInput *EdpPanelSink::pwm_input() {
  switch (panel_.backlight) {
    case BacklightSource::DisplayPwm: {
      PanelModels *p = find_panel_models(machine_);
      const unsigned pipe = ports_.port(port_).pipe_select;
      return p != nullptr && pipe < 2 ? &p->display_pwm().input(pipe) : nullptr;
    }
    case BacklightSource::LowPowerPwm:
      if (LowPowerModels *l = find_low_power(machine_)) return &l->pwm(panel_.backlight_index).input();
      return nullptr;
    case BacklightSource::Pmic:
      if (LowPowerModels *l = find_low_power(machine_)) return &l->pmic().input(panel_.backlight_index);
      return nullptr;
  }
  return nullptr;
}

void EdpPanelSink::judge_backlight_pwm(const std::vector<Edge> &light, std::vector<std::string> &findings) {
  const BacklightInput *input = pwm_input();
  if (input == nullptr || light.empty()) return;
  // The last rise of the enable, and the PWM around it.
  const Edge *rise = nullptr;
  for (const Edge &e : light) {
    if (e.on) rise = &e;
  }
  if (rise != nullptr) {
    uint64_t since = 0;
    if (input->running_at(rise->t_ns, &since)) {
      const double ms = Ms(rise->t_ns - since);
      if (ms + 1e-6 < panel_.pwm_on_ms) {
        findings.push_back(Text("backlight enabled %.1f ms after its PWM started, panel needs %.1f ms", ms,
                                panel_.pwm_on_ms));
      }
    } else if (auto start = input->next_after(rise->t_ns); start && start->running) {
      findings.push_back(Text("backlight enabled %.1f ms before its PWM started, panel needs the PWM %.1f ms before",
                              Ms(start->t_ns - rise->t_ns), panel_.pwm_on_ms));
    }
  }
  const Backlight b = backlight();
  if (b.on && b.frequency_hz > 0) {
    const bool low = panel_.pwm_min_hz > 0 && b.frequency_hz < panel_.pwm_min_hz;
    const bool high = panel_.pwm_max_hz > 0 && b.frequency_hz > panel_.pwm_max_hz;
    if (low || high) {
      char text[160];
      std::snprintf(text, sizeof text, "backlight PWM at %.1f Hz, panel takes %.0f to %.0f Hz", b.frequency_hz,
                    panel_.pwm_min_hz, panel_.pwm_max_hz);
      findings.push_back(text);
    }
  }
  if (b.on && panel_.backlight_level) {
    const int asked = static_cast<int>(*panel_.backlight_level);
    if (std::abs(static_cast<int>(b.level) - asked) > 1) {
      findings.push_back("backlight at level " + std::to_string(b.level) + " of 255, the table asks " +
                         std::to_string(asked));
    }
  }
}

void EdpPanelSink::judge_power_off(const std::vector<Edge> &supply, const std::vector<Edge> &light,
                                   std::vector<std::string> &findings) {
  // The last supply-off, and the supply-on before it.
  size_t off = supply.size();
  for (size_t i = supply.size(); i-- > 0;) {
    if (!supply[i].on) {
      off = i;
      break;
    }
  }
  if (off == supply.size() || off == 0) return;
  const uint64_t on_ns = supply[off - 1].t_ns, off_ns = supply[off].t_ns;
  // Only a power-off of a lit panel: a backlight that rose while supplied.
  const Edge *rise = nullptr, *fall = nullptr;
  for (const Edge &e : light) {
    if (e.t_ns < on_ns || e.t_ns > off_ns) continue;
    if (e.on) {
      rise = &e;
      fall = nullptr;
    } else if (rise != nullptr) {
      fall = &e;
    }
  }
  if (rise == nullptr) return;
  if (fall == nullptr) {
    findings.push_back("supply switched off with the backlight on");
    return;
  }
  const uint64_t dark_ns = fall->t_ns;
  if (const BacklightInput *input = pwm_input()) {
    if (!input->running_at(dark_ns) && input->running_at(rise->t_ns)) {
      uint64_t stopped = 0;
      input->running_at(dark_ns, &stopped);
      findings.push_back(Text("backlight PWM stopped %.1f ms before the backlight enable dropped, panel needs it "
                              "%.1f ms after",
                              Ms(dark_ns - stopped), panel_.pwm_off_ms));
    } else if (auto stop = input->next_after(dark_ns); stop && !stop->running) {
      const double ms = Ms(stop->t_ns - dark_ns);
      if (ms + 1e-6 < panel_.pwm_off_ms) {
        findings.push_back(Text("backlight PWM stopped %.1f ms after the backlight enable dropped, panel needs %.1f ms",
                                ms, panel_.pwm_off_ms));
      }
    }
  }
  // The end of valid video: the pipe the port selects stopping.
  const unsigned pipe = ports_.port(port_).pipe_select;
  if (pipe > 2) return;
  const Pipes::State p = models_.pipe(pipe);
  const bool stopped_before_off = p.last_stop_ns != 0 && p.last_stop_ns <= off_ns && p.last_stop_ns >= rise->t_ns;
  if (!stopped_before_off) {
    findings.push_back("supply switched off while the video still ran");
    return;
  }
  const uint64_t video_end = p.last_stop_ns;
  if (video_end < dark_ns) {
    findings.push_back(Text("video stopped %.1f ms before the backlight went off, panel needs it %.1f ms after",
                            Ms(dark_ns - video_end), panel_.video_off_after_backlight_ms));
  } else if (Ms(video_end - dark_ns) + 1e-6 < panel_.video_off_after_backlight_ms) {
    findings.push_back(Text("video stopped %.1f ms after the backlight went off, panel needs %.1f ms",
                            Ms(video_end - dark_ns), panel_.video_off_after_backlight_ms));
  }
  if (Ms(off_ns - video_end) + 1e-6 < panel_.supply_off_after_video_ms) {
    findings.push_back(Text("supply off %.1f ms after the video stopped, panel needs %.1f ms", Ms(off_ns - video_end),
                            panel_.supply_off_after_video_ms));
  }
}

EdpPanelSink::Backlight EdpPanelSink::backlight() {
  Backlight b;
  b.source = panel_.backlight;
  b.level = source_level(&b.frequency_hz);
  std::vector<Edge> light;
  edges(nullptr, &light);
  const bool enabled = !light.empty() && light.back().on;
  // Level and frequency are reported even while the light is off; being lit takes the enable line,
  // a level above 0 and the supply together.
  b.on = enabled && b.level > 0 && supplied();
  return b;
}

double EdpPanelSink::picture_scale() {
  const Backlight b = backlight();
  return b.on ? b.level / 255.0 : 0.0;
}

bool EdpPanelSink::video_valid(uint64_t *since_ns) {
  const DpPorts::Port p = ports_.port(port_);
  if (!p.enabled || p.pattern != DpWirePattern::Video || p.pipe_select > 2) return false;
  const Pipes::State pipe = models_.pipe(p.pipe_select);
  if (!pipe.running) return false;
  // Video starts when both the pattern and the pipe are up, hence the later time. It is stored
  // before the sink's verdict is known, so it counts only if the method returns true.
  if (since_ns) *since_ns = std::max(p.pattern_since_ns, pipe.running_since_ns);
  return sink_.verdict() == "shows image";
}

EdpPanelSink::PowerSequence EdpPanelSink::power_sequence() {
  progress();
  PowerSequence ps;
  ps.needs = panel_;
  std::vector<Edge> supply, light;
  edges(&supply, &light);
  for (const Edge &e : supply) ps.events.push_back(Event{e.t_ns, e.on ? "supply on" : "supply off"});
  for (const Edge &e : light) ps.events.push_back(Event{e.t_ns, e.on ? "backlight on" : "backlight off"});
  std::stable_sort(ps.events.begin(), ps.events.end(), [](const Event &a, const Event &b) { return a.t_ns < b.t_ns; });

  if (!supply.empty() && supply.back().on && first_answer_after_on_ && answered_for_on_ == supply.back().t_ns) {
    ps.power_up_ms = Ms(*first_answer_after_on_ - supply.back().t_ns);
  }
  for (size_t i = 1; i < supply.size(); ++i) {
    if (!supply[i].on || supply[i - 1].on) continue;
    const double gap = Ms(supply[i].t_ns - supply[i - 1].t_ns);
    if (!ps.power_cycle_ms || gap < *ps.power_cycle_ms) ps.power_cycle_ms = gap;
  }
  if (ps.power_cycle_ms && *ps.power_cycle_ms < panel_.t12_min_ms) {
    ps.findings.push_back(Text("power cycled after %.0f ms, panel needs %.0f ms", *ps.power_cycle_ms, panel_.t12_min_ms));
  }
  judge_power_off(supply, light, ps.findings);
  judge_backlight_pwm(light, ps.findings);
  uint64_t video_since = 0;
  if (!light.empty() && light.back().on && video_valid(&video_since)) {
    const uint64_t lit = light.back().t_ns;
    if (lit < video_since) {
      ps.backlight_after_video_ms = -Ms(video_since - lit);
      ps.findings.push_back(Text("backlight on %.0f ms before the video, panel needs it %.0f ms after", Ms(video_since - lit),
                                 panel_.backlight_after_video_ms));
    } else {
      ps.backlight_after_video_ms = Ms(lit - video_since);
      if (*ps.backlight_after_video_ms + 1e-6 < panel_.backlight_after_video_ms) {
        ps.findings.push_back(Text("backlight on %.1f ms after the video, panel needs %.0f ms",
                                   *ps.backlight_after_video_ms, panel_.backlight_after_video_ms));
      }
    }
  }
  return ps;
}

std::string EdpPanelSink::verdict() {
  progress();
  if (!supplied()) return "no signal: panel unpowered";
  if (!aux_ready()) return "no signal: panel still powering up";
  std::string v = sink_.verdict();
  const PowerSequence ps = power_sequence();
  if (v == "shows image" && !backlight().on) v = "dark: backlight off";
  // A power sequence the panel does not take makes a shown picture a wrong
  // one; after "no signal" or "dark" it is said all the same.
  for (const std::string &f : ps.findings) {
    if (v == "shows image") {
      v = "wrong picture: " + f;
    } else {
      v += "; " + f;
    }
  }
  return v;
}

}  // namespace fl::sim
