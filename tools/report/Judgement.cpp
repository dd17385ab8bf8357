// The models' judgement in the run report; see Judgement.h.
#include "tools/report/Judgement.h"

#include <cstdio>
#include <set>

#include "sim/board/BoardDsi.h"
#include "sim/machine/Notes.h"

namespace fl::command {

using namespace fl::sim;

using json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kShows = "shows image";
constexpr std::string_view kWrong = "wrong picture";
constexpr std::string_view kRefused = "; refused: ";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The display ("1".."3", "A", "C") a note's unit concerns, or "" for none.
// The units that belong to one display: the AUX channel of a port (channel
// N serves port N), the sink on a port (a DisplayPort receiver, a TMDS
// sink, a built-in eDP panel), a DSI port or panel; the display PWM of a
// pipe belongs to the panel that pipe lights; the low-power I2C buses and
// PWM controllers, the PMIC and the panel power sequencers serve the
// built-in panel, when the board has exactly one.
std::string NoteDisplay(const std::string &unit, const Board &board, const json &outputs) {
  auto digit = [](const std::string &text, size_t at) -> std::string {
    if (at < text.size() && text[at] >= '1' && text[at] <= '3' && at + 1 == text.size()) return text.substr(at, 1);
    return {};
  };
  if (StartsWith(unit, "aux 0x") && unit.size() == 8 && unit[7] == '0') return digit(unit.substr(0, 7), 6);
  for (std::string_view sink : {"edp panel ", "dp sink ", "tmds sink ", "hdmi sink ", "dvi sink "}) {
    if (StartsWith(unit, sink)) return digit(unit, sink.size());
  }
  for (std::string_view dsi : {"dsi ", "dsi panel "}) {
    const std::string rest = StartsWith(unit, dsi) ? unit.substr(dsi.size()) : std::string();
    if (rest == "A" || rest == "C") return rest;
  }
  if (StartsWith(unit, "display pwm ") && unit.size() == 13) {
    const std::string pipe = unit.substr(12);
    for (const json &o : outputs) {
      if (o.value("pipe", std::string()) != pipe || o.value("kind", std::string()) != "eDP") continue;
      if (o.contains("port") && o["port"].is_number()) return std::to_string(o["port"].get<unsigned>());
    }
    return {};
  }
  if (StartsWith(unit, "i2c ") || StartsWith(unit, "pwm ") || unit == "pmic" || StartsWith(unit, "panel power ")) {
    std::vector<std::string> panels;
    for (const SinkConfig &s : board.sinks) {
      if (s.type == SinkType::Edp) panels.push_back(std::to_string(s.port));
    }
    for (const DsiPanelDescription &p : board.machine.dsi_panels) panels.push_back(DsiPortName(p.port));
    return panels.size() == 1 ? panels[0] : std::string();
  }
  return {};
}

std::string PortKey(const json &port) {
  if (port.is_string()) return port.get<std::string>();
  if (port.is_number()) return std::to_string(port.get<unsigned>());
  return {};
}

}  // namespace

std::string JudgedVerdict(const std::string &verdict, const std::vector<std::string> &findings) {
  std::vector<std::string> faults;
  if (verdict == kShows) {
  } else if (StartsWith(verdict, std::string(kShows) + "; ")) {
    faults.push_back(verdict.substr(kShows.size() + 2));
  } else if (StartsWith(verdict, std::string(kWrong) + ": ")) {
    faults.push_back(verdict.substr(kWrong.size() + 2));
  } else {
    return verdict;  // no signal, dark: what the display says is all there is
  }
  for (const std::string &f : findings) faults.push_back(f);
  if (faults.empty()) return std::string(kShows);
  std::string text = std::string(kWrong) + ": ";
  for (size_t i = 0; i < faults.size(); ++i) text += (i == 0 ? "" : "; ") + faults[i];
  return text;
}

bool VerdictShowsImage(const std::string &verdict) {
  return verdict == kShows || StartsWith(verdict, std::string(kShows) + std::string(kRefused));
}

bool VerdictLit(const std::string &verdict) {
  return verdict == kShows || StartsWith(verdict, std::string(kShows) + "; ") ||
         StartsWith(verdict, std::string(kWrong) + ": ");
}

json RunReportNotes(Machine &machine, const Board &board, const json &outputs) {
  json notes = json::array();
  for (const Note &n : machine.notes().entries()) {
    const std::string display = NoteDisplay(n.unit, board, outputs);
    notes.push_back({{"severity", n.severity == NoteSeverity::Refused ? "refused" : "unmodelled"},
                     {"unit", n.unit},
                     {"text", n.what},
                     {"first_us", static_cast<double>(n.first_ns) / 1000.0},
                     {"count", n.count},
                     {"display", display.empty() ? json(nullptr) : json(display)}});
  }
  return notes;
}

void ApplyRefusalsToVerdicts(json &report) {
  if (!report.contains("notes") || !report["notes"].is_array()) return;
  auto apply = [&report](json &holder) {
    if (!holder.is_object() || !holder.contains("verdict") || !holder["verdict"].is_string()) return;
    const std::string key = holder.contains("port") ? PortKey(holder["port"]) : std::string();
    if (key.empty()) return;
    std::string verdict = holder["verdict"].get<std::string>();
    for (const json &n : report["notes"]) {
      if (n["severity"] != "refused" || !n["display"].is_string() || n["display"].get<std::string>() != key) continue;
      verdict += std::string(kRefused) + n["unit"].get<std::string>() + ": " + n["text"].get<std::string>();
    }
    holder["verdict"] = verdict;
  };
  if (report.contains("outputs")) {
    for (json &o : report["outputs"]) apply(o);
  }
  if (report.contains("sinks")) {
    for (json &s : report["sinks"]) apply(s);
  }
}

void JudgeReportVerdicts(json &report) {
  if (report.contains("sinks")) {
    for (json &s : report["sinks"]) {
      if (s.contains("verdict") && s["verdict"].is_string()) s["verdict"] = JudgedVerdict(s["verdict"].get<std::string>());
    }
  }
  if (report.contains("outputs")) {
    for (json &o : report["outputs"]) {
      if (o.contains("verdict") && o["verdict"].is_string()) o["verdict"] = JudgedVerdict(o["verdict"].get<std::string>());
    }
  }
  ApplyRefusalsToVerdicts(report);
}

json CallReport(const std::string &change, const BootResult &boot, const json &outputs) {
  json call;
  call["change"] = change;
  call["init_status"] = boot.hang ? json(nullptr) : json(StatusName(boot.init_status));
  call["mode"] = boot.mode_valid && !boot.hang
                     ? json{{"width", boot.info.HorizontalResolution}, {"height", boot.info.VerticalResolution}}
                     : json(nullptr);
  json lit = json::array();
  for (const json &o : outputs) {
    lit.push_back({{"kind", o.value("kind", std::string("?"))},
                   {"port", o.contains("port") ? o["port"] : json(nullptr)},
                   {"pipe", o.value("pipe", std::string("?"))},
                   {"h_active", o["timing"].value("h_active", 0u)},
                   {"v_active", o["timing"].value("v_active", 0u)},
                   {"verdict", o.value("verdict", std::string())}});
  }
  call["outputs"] = lit;
  if (boot.hang) call["hang"] = *boot.hang;
  return call;
}

std::string CallsText(const json &report) {
  if (!report.contains("calls") || !report["calls"].is_array()) return {};
  std::string out;
  for (size_t i = 0; i < report["calls"].size(); ++i) {
    const json &call = report["calls"][i];
    std::string text = "DisplayInit " + std::to_string(i + 1) + " (" + call["change"].get<std::string>() + "): ";
    text += call["init_status"].is_string() ? call["init_status"].get<std::string>() : std::string("hung");
    if (call["mode"].is_object()) {
      text += ", mode " + std::to_string(call["mode"]["width"].get<uint32_t>()) + " x " +
              std::to_string(call["mode"]["height"].get<uint32_t>());
    } else {
      text += ", no mode";
    }
    std::string padded = i == 0 ? "calls" : "";
    padded.resize(12, ' ');
    out += padded + text + "\n";
    if (call["outputs"].empty()) out += std::string(12, ' ') + "  nothing lit\n";
    for (const json &o : call["outputs"]) {
      out += std::string(12, ' ') + "  " + o["kind"].get<std::string>() + " on port " + PortKey(o["port"]) + ", pipe " +
             o["pipe"].get<std::string>() + ": " + std::to_string(o["h_active"].get<uint32_t>()) + " x " +
             std::to_string(o["v_active"].get<uint32_t>()) + "; " + o["verdict"].get<std::string>() + "\n";
    }
  }
  return out;
}

std::vector<std::string> StrictFailures(const json &report) {
  std::vector<std::string> failures;
  if (report.contains("hang") && report["hang"].is_string()) {
    failures.push_back("the boot hung: " + report["hang"].get<std::string>());
    return failures;
  }
  auto init = [&failures](const json &r, const std::string &which) {
    if (!r.contains("init_status") || !r["init_status"].is_string()) return;
    const std::string status = r["init_status"].get<std::string>();
    if (status != "EFI_SUCCESS") failures.push_back(which + " returned " + status);
  };
  init(report, "DisplayInit");
  if (report.contains("calls") && report["calls"].is_array()) {
    for (size_t i = 0; i < report["calls"].size(); ++i) {
      const json &call = report["calls"][i];
      if (i + 1 == report["calls"].size()) continue;  // the last call is the report's own status
      init(call, "DisplayInit call " + std::to_string(i + 1));
      if (call.contains("outputs")) {
        for (const json &o : call["outputs"]) {
          const std::string verdict = o.value("verdict", std::string());
          if (!VerdictShowsImage(verdict)) {
            failures.push_back("after DisplayInit call " + std::to_string(i + 1) + ", " + o.value("kind", std::string("?")) +
                               " on port " + PortKey(o["port"]) + ": " + verdict);
          }
        }
      }
    }
  }
  if (report.contains("outputs")) {
    for (const json &o : report["outputs"]) {
      const std::string verdict = o.value("verdict", std::string());
      if (!VerdictShowsImage(verdict)) {
        failures.push_back(o.value("kind", std::string("?")) + " on port " + PortKey(o["port"]) + ": " + verdict);
      }
    }
  }
  if (report.contains("notes")) {
    for (const json &n : report["notes"]) {
      if (n["severity"] != "refused") continue;
      failures.push_back("refused: " + n["unit"].get<std::string>() + ": " + n["text"].get<std::string>());
    }
  }
  return failures;
}

std::string NotesText(const json &report, bool verbose) {
  if (!report.contains("notes") || !report["notes"].is_array()) return {};
  std::string out;
  auto section = [&out, &report](const std::string &severity, const std::string &label) {
    bool first = true;
    for (const json &n : report["notes"]) {
      if (n["severity"] != severity) continue;
      char when[64];
      std::snprintf(when, sizeof when, " (first at %.1f us", n["first_us"].get<double>());
      const uint64_t count = n["count"].get<uint64_t>();
      std::string text = n["unit"].get<std::string>() + ": " + n["text"].get<std::string>() + when +
                         (count == 1 ? std::string(")") : ", " + std::to_string(count) + " times)");
      std::string padded = first ? label : std::string();
      padded.resize(12, ' ');
      out += padded + text + "\n";
      first = false;
    }
    if (first && severity == "refused") {
      std::string padded = label;
      padded.resize(12, ' ');
      out += padded + "none\n";
    }
  };
  section("refused", "refused");
  if (verbose) section("unmodelled", "unmodelled");
  return out;
}

}  // namespace fl::command
