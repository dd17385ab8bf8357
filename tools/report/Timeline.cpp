// The boot on one time axis; see Timeline.h.
#include "tools/report/Timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "sim/devices/BacklightInput.h"
#include "sim/display/PlatformModels.h"
#include "sim/lowpower/LowPowerModels.h"
#include "sim/panel/PanelModels.h"
#include "sim/ports/Sinks.h"

namespace fl::command {

using namespace fl::sim;

namespace {

std::string Ms(uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
  return text;
}

std::string Escape(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    }
  }
  return out;
}

// A PWM source's running spans as a row (nothing when it never ran).
void AddPwmRow(Timeline &t, const std::string &name, const BacklightInput &input) {
  TimelineRow row{name, {}, {}, false};
  std::optional<uint64_t> since;
  for (const BacklightInput::Change &c : input.changes()) {
    if (c.running && !since) since = c.t_ns;
    if (!c.running && since) row.bars.push_back({*since, c.t_ns, "PWM running"}), since.reset();
  }
  if (since) row.bars.push_back({*since, t.end_ns, "PWM running"});
  if (!row.bars.empty()) t.rows.push_back(row);
}

}  // namespace

Timeline BuildTimeline(Machine &machine, const BootResult &boot) {
  Timeline t;
  t.end_ns = machine.clock().now_ns();
  t.start_ns = boot.profile.empty() ? t.end_ns : boot.profile.front().start_ns;
  TimelineRow steps{"step", {}, {}, true};
  for (const ProfileStep &s : boot.profile) {
    if (s.time_ns == 0) continue;
    steps.bars.push_back({s.start_ns, s.start_ns + s.time_ns, s.device.empty() ? s.step : s.step + " " + s.device});
  }
  t.rows.push_back(steps);
  TimelineRow stalls{"stall", {}, {}, false};
  for (const auto &[from, to] : machine.stall_spans()) {
    if (from < t.start_ns) continue;
    stalls.bars.push_back({from, to, "stall " + Ms(to - from)});
  }
  t.rows.push_back(stalls);
  if (SinkModels *sinks = find_sinks(machine)) {
    // Each port's hot-plug as the detection sensed it, and what each
    // DisplayPort link carried (training patterns, idle, video).
    std::optional<uint64_t> high_since[3];
    TimelineRow hot_plug[3];
    for (unsigned p = 0; p < 3; ++p) hot_plug[p].name = "hot-plug port " + std::to_string(p + 1);
    for (const HotPlug::Change &c : sinks->hot_plug().history()) {
      const unsigned p = c.port - 1;
      if (c.high && !high_since[p]) high_since[p] = c.t_ns;
      if (!c.high && high_since[p]) hot_plug[p].bars.push_back({*high_since[p], c.t_ns, "high"}), high_since[p].reset();
    }
    for (unsigned p = 0; p < 3; ++p) {
      if (high_since[p]) hot_plug[p].bars.push_back({*high_since[p], t.end_ns, "high"});
      if (!hot_plug[p].bars.empty()) t.rows.push_back(hot_plug[p]);
    }
    for (unsigned port = 1; port <= 3; ++port) {
      DpSink *dp = sinks->dp(port);
      if (dp == nullptr) continue;
      TimelineRow link{"DP link port " + std::to_string(port), {}, {}, true};
      const std::vector<DpReceiver::StateChange> &h = dp->receiver().history();
      for (size_t i = 0; i < h.size(); ++i) {
        if (h[i].state == "off") continue;
        const uint64_t to = i + 1 < h.size() ? h[i + 1].t_ns : t.end_ns;
        link.bars.push_back({std::max(h[i].t_ns, t.start_ns), to, h[i].state});
      }
      if (!link.bars.empty()) t.rows.push_back(link);
    }
  }
  if (PlatformModels *hw = find_models(machine)) {
    for (unsigned s = 0; s < 2; ++s) {
      const std::string name = s == 0 ? "panel power A" : "panel power B";
      TimelineRow supply{name + " supply", {}, {}, false}, light{name + " backlight", {}, {}, false};
      std::optional<uint64_t> supply_on, light_on;
      unsigned port = 0;
      for (const PanelPowerLock::Change &c : hw->panel_power().history(s)) {
        if (c.outputs.port != 0) port = c.outputs.port;
        if (c.outputs.supply && !supply_on) supply_on = c.t_ns;
        if (!c.outputs.supply && supply_on) supply.bars.push_back({*supply_on, c.t_ns, "supply on"}), supply_on.reset();
        if (c.outputs.backlight && !light_on) light_on = c.t_ns;
        if (!c.outputs.backlight && light_on) light.bars.push_back({*light_on, c.t_ns, "backlight on"}), light_on.reset();
      }
      if (supply_on) supply.bars.push_back({*supply_on, t.end_ns, "supply on"});
      if (light_on) light.bars.push_back({*light_on, t.end_ns, "backlight on"});
      if (supply.bars.empty() && light.bars.empty()) continue;
      if (port != 0) supply.name += " (port " + std::to_string(port) + ")", light.name += " (port " + std::to_string(port) + ")";
      t.rows.push_back(supply);
      t.rows.push_back(light);
    }
    if (PanelModels *panels = find_panel_models(machine)) {
      for (unsigned p = 0; p < 2; ++p) {
        AddPwmRow(t, std::string("display PWM ") + static_cast<char>('A' + p), panels->display_pwm().input(p));
      }
    }
    if (LowPowerModels *low = find_low_power(machine)) {
      for (unsigned i = 0; i < 2; ++i) AddPwmRow(t, "low-power PWM " + std::to_string(i), low->pwm(i).input());
      for (unsigned c = 0; c < Pmic::kChannels; ++c) AddPwmRow(t, "PMIC PWM " + std::to_string(c), low->pmic().input(c));
    }
    for (unsigned p = 0; p < 3; ++p) {
      const Pipes::State pipe = hw->pipe(p);
      const std::string name = std::string("pipe ") + static_cast<char>('A' + p);
      if (!pipe.running || !pipe.last_vblank_ns || pipe.frame_ns < 1.0) continue;
      TimelineRow video{name + " running", {{pipe.running_since_ns, t.end_ns, "running"}}, {}, false};
      TimelineRow vblank{name + " vertical blank", {}, {}, false};
      for (double at = static_cast<double>(*pipe.last_vblank_ns);
           at >= static_cast<double>(std::max(pipe.running_since_ns, t.start_ns)); at -= pipe.frame_ns) {
        vblank.ticks_ns.push_back(static_cast<uint64_t>(std::llround(at)));
      }
      std::reverse(vblank.ticks_ns.begin(), vblank.ticks_ns.end());
      t.rows.push_back(video);
      t.rows.push_back(vblank);
    }
  }
  return t;
}

std::string TimelineSvg(const Timeline &t) {
  constexpr double kLabel = 260, kWidth = 1440, kRow = 28, kTop = 40;
  const double span = std::max<double>(1.0, static_cast<double>(t.end_ns - t.start_ns));
  auto x = [&](uint64_t ns) {
    return kLabel + (static_cast<double>(std::clamp(ns, t.start_ns, t.end_ns) - t.start_ns) / span) * (kWidth - kLabel - 60);
  };
  const double height = kTop + kRow * static_cast<double>(t.rows.size()) + 40;
  std::string svg;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" "
                "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n",
                kWidth, height, kWidth, height);
  svg += buf;
  svg += "<title>firstlight boot timeline</title>\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  // The time axis: ten divisions.
  for (int i = 0; i <= 10; ++i) {
    const uint64_t at = t.start_ns + static_cast<uint64_t>(span * i / 10);
    std::snprintf(buf, sizeof buf,
                  "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#ddd\"/>\n<text x=\"%.1f\" y=\"%.0f\" "
                  "text-anchor=\"middle\" fill=\"#555\">%s</text>\n",
                  x(at), kTop - 10, x(at), height - 30, x(at), height - 14, Escape(Ms(at - t.start_ns)).c_str());
    svg += buf;
  }
  static const char *kColours[] = {"#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#76b7b2", "#edc948", "#b07aa1"};
  for (size_t r = 0; r < t.rows.size(); ++r) {
    const TimelineRow &row = t.rows[r];
    const double y = kTop + kRow * static_cast<double>(r);
    svg += "<g class=\"row\" data-name=\"" + Escape(row.name) + "\">\n";
    std::snprintf(buf, sizeof buf, "<text x=\"8\" y=\"%.1f\">%s</text>\n", y + kRow * 0.62, Escape(row.name).c_str());
    svg += buf;
    for (size_t b = 0; b < row.bars.size(); ++b) {
      const TimelineBar &bar = row.bars[b];
      const double x0 = x(bar.from_ns), w = std::max(0.5, x(bar.to_ns) - x0);
      const char *colour = row.is_text ? kColours[b % 7] : kColours[r % 7];
      std::snprintf(buf, sizeof buf,
                    "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"%s\"><title>%s: %s to %s</title></rect>\n",
                    x0, y + 4, w, kRow - 8, colour, Escape(bar.label).c_str(), Escape(Ms(bar.from_ns - t.start_ns)).c_str(),
                    Escape(Ms(bar.to_ns - t.start_ns)).c_str());
      svg += buf;
      // A label where the bar has room for it.
      if (w > 7.0 * static_cast<double>(bar.label.size())) {
        std::snprintf(buf, sizeof buf, "<text x=\"%.2f\" y=\"%.1f\" fill=\"white\">%s</text>\n", x0 + 3, y + kRow * 0.62,
                      Escape(bar.label).c_str());
        svg += buf;
      }
    }
    for (uint64_t tick : row.ticks_ns) {
      std::snprintf(buf, sizeof buf,
                    "<line x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"#333\"><title>vertical blank at %s</title></line>\n",
                    x(tick), y + 4, x(tick), y + kRow - 4, Escape(Ms(tick - t.start_ns)).c_str());
      svg += buf;
    }
    svg += "</g>\n";
  }
  svg += "</svg>\n";
  return svg;
}

std::string TimelineVcd(const Timeline &t) {
  std::string vcd = "$date firstlight boot $end\n$version firstlight run --vcd $end\n$timescale 1ns $end\n$scope module boot $end\n";
  // Identifiers: printable characters from '!' on.
  auto id = [](size_t i) {
    std::string s;
    do {
      s += static_cast<char>('!' + i % 94);
      i /= 94;
    } while (i != 0);
    return s;
  };
  std::multimap<uint64_t, std::string> changes;  // time -> value change line
  for (size_t r = 0; r < t.rows.size(); ++r) {
    const TimelineRow &row = t.rows[r];
    std::string name;
    for (char c : row.name) name += (c == ' ' || c == '(' || c == ')') ? '_' : c;
    vcd += std::string("$var ") + (row.is_text ? "string 1 " : "wire 1 ") + id(r) + " " + name + " $end\n";
    if (row.is_text) {
      // Between bars the value is "-".
      std::vector<uint64_t> starts;
      for (const TimelineBar &bar : row.bars) starts.push_back(bar.from_ns);
      for (const TimelineBar &bar : row.bars) {
        std::string value;
        for (char c : bar.label) value += (c == ' ') ? '_' : c;
        changes.emplace(bar.from_ns - t.start_ns, "s" + value + " " + id(r));
        if (bar.to_ns < t.end_ns && std::find(starts.begin(), starts.end(), bar.to_ns) == starts.end()) {
          changes.emplace(bar.to_ns - t.start_ns, "s- " + id(r));
        }
      }
      continue;
    }
    changes.emplace(0, "0" + id(r));
    for (const TimelineBar &bar : row.bars) {
      changes.emplace(bar.from_ns - t.start_ns, "1" + id(r));
      if (bar.to_ns < t.end_ns) changes.emplace(bar.to_ns - t.start_ns, "0" + id(r));
    }
    for (uint64_t tick : row.ticks_ns) {
      changes.emplace(tick - t.start_ns, "1" + id(r));
      changes.emplace(tick - t.start_ns + 1000, "0" + id(r));
    }
  }
  vcd += "$upscope $end\n$enddefinitions $end\n";
  // Within one time a fall before a rise, so that a bar that ends where the
  // next begins stays high.
  uint64_t last = UINT64_MAX;
  std::vector<std::string> falls, rises;
  auto flush = [&]() {
    for (const std::string &c : falls) vcd += c + "\n";
    for (const std::string &c : rises) vcd += c + "\n";
    falls.clear();
    rises.clear();
  };
  for (const auto &[at, change] : changes) {
    if (at != last) {
      flush();
      vcd += "#" + std::to_string(at) + "\n";
      last = at;
    }
    (change[0] == '0' ? falls : rises).push_back(change);
  }
  flush();
  vcd += "#" + std::to_string(t.end_ns - t.start_ns) + "\n";
  return vcd;
}

}  // namespace fl::command
