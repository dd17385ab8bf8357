// The report of lit eDP panels; see EdpReport.h.
#include "tools/report/EdpReport.h"
#include "tools/report/Judgement.h"

#include "sim/devices/DpReceiver.h"
#include "sim/machine/Hex.h"

#include <cmath>
#include <cstdio>

#include "tools/report/RunReport.h"
#include "sim/ports/Sinks.h"

namespace fl::command {

using namespace fl::sim;

using json = nlohmann::ordered_json;

namespace {
// Rounds to a tenth of a millisecond, so 12.34 becomes 12.3. A time that was not measured becomes
// null, which MsText later prints as "-".
json OptionalMs(const std::optional<double> &ms) {
  if (!ms) return nullptr;
  return std::round(*ms * 10.0) / 10.0;
}
std::string MsText(const json &v) {
  if (v.is_null()) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", v.get<double>());
  return text;
}
}  // namespace

// Returns null both when the machine has no sink models and when no eDP panel is on the port.
// EdpBacklightText turns that null into an empty string.
json RunReportEdpBacklight(Machine &machine, unsigned port) {
  SinkModels *attached = find_sinks(machine);
  EdpPanelSink *panel = attached ? attached->edp(port) : nullptr;
  if (panel == nullptr) return nullptr;
  const EdpPanelSink::Backlight b = panel->backlight();
  return json{{"source", BacklightSourceName(b.source)},
              {"level", b.level},
              {"frequency_hz", std::llround(b.frequency_hz)},
              {"on", b.on}};
}

// Puts each measured time next to the limit the panel asks for, without comparing them here; the
// judgement comes from the panel as "findings". Null under the same conditions as the backlight
// object.
json RunReportEdpPowerSequence(Machine &machine, unsigned port) {
  SinkModels *attached = find_sinks(machine);
  EdpPanelSink *panel = attached ? attached->edp(port) : nullptr;
  if (panel == nullptr) return nullptr;
  const EdpPanelSink::PowerSequence ps = panel->power_sequence();
  json events = json::array();
  for (const EdpPanelSink::Event &e : ps.events) {
    // Dividing nanoseconds by 1e5 gives tenths of a millisecond, which are rounded and then
    // scaled: 1250000 ns is 12.5 tenths, rounded to 13, reported as 1.3 ms.
    events.push_back({{"t_ms", std::round(e.t_ns / 1e5) / 10.0}, {"what", e.what}});
  }
  return json{{"power_up_ms", OptionalMs(ps.power_up_ms)},
              {"t3_max_ms", ps.needs.t3_max_ms},
              {"power_cycle_ms", OptionalMs(ps.power_cycle_ms)},
              {"t12_min_ms", ps.needs.t12_min_ms},
              {"backlight_after_video_ms", OptionalMs(ps.backlight_after_video_ms)},
              {"backlight_after_video_min_ms", ps.needs.backlight_after_video_ms},
              {"events", events},
              {"findings", ps.findings}};
}

json RunReportEdpOutputs(Machine &machine) {
  json outputs = json::array();
  SinkModels *attached = find_sinks(machine);
  if (attached == nullptr) return outputs;
  static const char *const kPipeNames[3] = {"A", "B", "C"};
  for (unsigned port = 1; port <= 3; ++port) {
    EdpPanelSink *panel = attached->edp(port);
    if (panel == nullptr) continue;
    const DpLinkSignal s = attached->dp_signal(port);
    // A negative pipe means that the port is fed by none. Skipping it here also keeps the lookup
    // in kPipeNames below from using a negative index.
    if (!s.port_enabled || s.pipe < 0) continue;
    const PipeTiming &t = s.timing;
    outputs.push_back({
        {"kind", "eDP"},
        {"port", port},
        {"pipe", kPipeNames[s.pipe]},
        {"timing", RunReportTiming(t, s.pipe_clock_khz)},
        {"link", RunReportDpLink(machine, port)},
        {"backlight", RunReportEdpBacklight(machine, port)},
        {"power_sequence", RunReportEdpPowerSequence(machine, port)},
        {"verdict", panel->verdict()},
    });
  }
  return outputs;
}

// Finds the first enabled port, from 1 to 3, whose eDP panel is fed by the picture's pipe, and
// lets that panel alone decide. Both returns inside the loop matter: if two such ports shared the
// pipe, going on would dim the picture twice.
void ApplyPanelBacklight(Machine &machine, ScanoutImage &image) {
  SinkModels *attached = find_sinks(machine);
  if (attached == nullptr) return;
  for (unsigned port = 1; port <= 3; ++port) {
    EdpPanelSink *panel = attached->edp(port);
    if (panel == nullptr) continue;
    const DpLinkSignal s = attached->dp_signal(port);
    if (!s.port_enabled || s.pipe != static_cast<int>(image.pipe)) continue;
    const double scale = panel->picture_scale();
    if (scale >= 1.0) return;
    // Fixed-point scale with 256 as one: a scale of 0.5 gives factor 128, and a channel of 200
    // becomes 200 * 128 >> 8 = 100. The rebuilt pixel has its top byte cleared.
    const uint32_t factor = static_cast<uint32_t>(std::lround(scale * 256.0));
    for (uint32_t &p : image.pixels) {
      const uint32_t r = ((p >> 16) & 0xFF) * factor >> 8, g = ((p >> 8) & 0xFF) * factor >> 8, b = (p & 0xFF) * factor >> 8;
      p = (r << 16) | (g << 8) | b;
    }
    return;
  }
}

// Capability bytes no DisplayPort link can run with: a lane count other
// than 1, 2 or 4, a rate code that names no rate. Empty when both can.
std::string DpCapabilityReason(const DpCapabilities &caps) {
  const unsigned lanes = caps.max_lane_count & 0x1F;
  if (lanes != 1 && lanes != 2 && lanes != 4) {
    return "DPCD 0x002 MAX_LANE_COUNT is " + Hex(caps.max_lane_count, HexCase::kUpper, 2) + ": " +
           std::to_string(lanes) + " lanes, no lane count a link runs (1, 2 or 4)";
  }
  if (DpRateCodeSymbolKhz(caps.max_link_rate) == 0) {
    return "DPCD 0x001 MAX_LINK_RATE is " + Hex(caps.max_link_rate, HexCase::kUpper, 2) + ": no link rate";
  }
  return {};
}

void EdpRecordReason(Machine &machine, unsigned port, const json &outputs, json *detected, std::string *reason) {
  for (const json &o : outputs) {
    if (o.value("kind", std::string()) != "eDP" || o.value("port", 0u) != port) continue;  // DSI ports are "A", "C"
    *detected = true;
    const std::string verdict = o.value("verdict", std::string("?"));
    *reason = (VerdictLit(verdict) ? "lit on pipe " : "the port sends from pipe ") +
              o.value("pipe", std::string("?")) + "; the panel says: " + verdict;
    // Beside a lit DisplayPort monitor the panel's link can only have the
    // monitor's rate (one link-rate select for both).
    for (const json &m : outputs) {
      if (verdict.rfind("shows image", 0) == 0 || m.value("kind", std::string()) != "DP" || !m.contains("link") ||
          !m["link"].value("trained", false)) {
        continue;
      }
      char text[128];
      std::snprintf(text, sizeof text, "; the monitor on port %u runs its link at %g Gbit/s, the one rate both can have",
                    m.value("port", 0u), std::round(m["link"].value("rate_mbps", 0.0)) / 1000.0);
      *reason += text;
      break;
    }
    return;
  }
  SinkModels *attached = find_sinks(machine);
  const SinkDescription *sink = attached ? attached->sink(port) : nullptr;
  if (sink == nullptr) {
    *detected = false;
    *reason = "no panel attached";
  } else if (sink->type != SinkType::Edp) {
    *detected = false;
    *reason = std::string("the display attached is a ") + SinkTypeName(sink->type) + " sink, not a built-in panel";
  } else if (EdpPanelSink *panel = attached->edp(port)) {
    // The panel answered the driver over AUX: detection ran.
    if (panel->sink().answered_requests() > 0) *detected = true;
    if (const std::string why = DpCapabilityReason(sink->dp); !why.empty()) *reason += "; " + why;
    *reason += "; the panel says: " + panel->verdict();
  }
}

// Takes the object from RunReportEdpBacklight and reads its four keys unchecked. Null gives an
// empty string, so a caller can tell that there is nothing to print.
std::string EdpBacklightText(const json &b) {
  if (!b.is_object()) return {};
  return b["source"].get<std::string>() + " at level " + std::to_string(b["level"].get<unsigned>()) + " of 255, " +
         std::to_string(b["frequency_hz"].get<long long>()) + " Hz, " + (b["on"].get<bool>() ? "on" : "off");
}

// Builds one line of measured times, each followed by the panel's limit in whole milliseconds,
// such as "power-up 80.5 ms (panel up to 200 ms), power cycle - (panel needs 500 ms)". The dash
// marks a time that is null. Events and findings are not part of the text.
std::string EdpPowerSequenceText(const json &p) {
  if (!p.is_object()) return {};
  char needs[64];
  std::string text = "power-up " + MsText(p["power_up_ms"]);
  // The same buffer serves all three limits, so each must be appended to the text before the next
  // one is formatted.
  std::snprintf(needs, sizeof needs, " (panel up to %.0f ms)", p["t3_max_ms"].get<double>());
  text += needs;
  text += ", power cycle " + MsText(p["power_cycle_ms"]);
  std::snprintf(needs, sizeof needs, " (panel needs %.0f ms)", p["t12_min_ms"].get<double>());
  text += needs;
  text += ", backlight " + MsText(p["backlight_after_video_ms"]) + " after video";
  std::snprintf(needs, sizeof needs, " (panel needs %.0f ms)", p["backlight_after_video_min_ms"].get<double>());
  text += needs;
  return text;
}

}  // namespace fl::command
