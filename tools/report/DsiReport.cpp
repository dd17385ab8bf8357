// The DSI part of the run report; see DsiReport.h.
#include "tools/report/DsiReport.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "sim/board/BoardDsi.h"
#include "tools/report/RunReport.h"
#include "sim/display/PlatformModels.h"
#include "sim/dsi/DsiModels.h"
#include "sim/dsi/DsiProtocol.h"
#include "sim/lowpower/LowPowerModels.h"

namespace fl::command {

using namespace fl::sim;

using json = nlohmann::ordered_json;

namespace {
std::string HexBytes(const std::vector<uint8_t> &bytes) {
  std::string text;
  char pair[4];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, text.empty() ? "%02x" : " %02x", b);
    text += pair;
  }
  return text;
}

unsigned LinkBits(unsigned format) { return format == 1 ? 16 : format == 2 ? 18 : format >= 3 && format <= 4 ? 24 : 0; }

// The backlight of a DSI panel as the PMIC and the PWM controllers drive it
// now, in the form eDP panels report it: the PWM that runs (a PMIC channel,
// else a low-power PWM controller) gives source, level and frequency; the
// PMIC's backlight switch (register 0x51 bit 0) says whether it is on. With
// no PWM running the switch alone lights it at full level.
json Backlight(Machine &machine) {
  LowPowerModels *low_power = find_low_power(machine);
  if (low_power == nullptr) return nullptr;
  const bool on = low_power->pmic().backlight_enabled();
  for (unsigned c = 0; c < Pmic::kChannels; ++c) {
    const Pmic::Channel ch = low_power->pmic().channel(c);
    if (ch.enabled) {
      return {{"source", "pmic"}, {"level", ch.level}, {"frequency_hz", std::llround(ch.frequency_hz)}, {"on", on}};
    }
  }
  for (unsigned i = 0; i < 2; ++i) {
    const PwmController::Output out = low_power->pwm(i).output();
    if (out.enabled) {
      return {{"source", "low-power-pwm"}, {"level", out.level}, {"frequency_hz", std::llround(out.frequency_hz)}, {"on", on}};
    }
  }
  return {{"source", "pmic"}, {"level", 255}, {"frequency_hz", 0}, {"on", on}};
}

// How bright the panel on the pipe shows its picture: 1 at full level, 0
// dark; nullopt when no lit DSI panel is fed by the pipe.
std::optional<double> PictureScale(Machine &machine, unsigned pipe) {
  DsiModels *d = find_dsi(machine);
  if (d == nullptr) return std::nullopt;
  const unsigned port = pipe == 0 ? 0 : 1;
  if (pipe > 1 || (pipe == 1 && d->host().dual_link()) || d->panel(port) == nullptr) return std::nullopt;
  if (!d->host().port(port).enabled) return std::nullopt;
  const json b = Backlight(machine);
  if (!b.is_object() || !b["on"].get<bool>()) return 0.0;
  return b["level"].get<unsigned>() / 255.0;
}
}  // namespace

void AppendDsiOutputs(json &outputs, Machine &machine) {
  DsiModels *d = find_dsi(machine);
  PlatformModels *hw = find_models(machine);
  if (d == nullptr || hw == nullptr) return;
  const bool dual = d->host().dual_link();
  for (unsigned port = 0; port < 2; ++port) {
    if (dual && port == 1) continue;  // one output on both ports
    const DsiHost::Port h = d->host().port(port);
    if (!h.enabled || !h.video_mode) continue;
    const unsigned pipe_index = port == 0 ? 0 : 1;
    const Pipes::State pipe = hw->pipe(pipe_index);
    const double clock_khz = pipe.pixel_clock_khz;
    const double rate = d->bit_rate_kbps(port);
    // Burst: the link carries the line's pixels in less time than the line
    // lasts (the active byte clocks need more bits than the pixels hold).
    const double pixel_bits = double(h.h_active) * LinkBits(h.pixel_format);
    const double active_bits = double(h.hact) * 8.0 * h.lanes_used;
    const bool burst = pixel_bits > 0 && active_bits > pixel_bits * 1.005;
    auto verdict = d->verdict(port);
    const json backlight = Backlight(machine);
    if (verdict && *verdict == "shows image" && backlight.is_object() && !backlight["on"].get<bool>()) {
      verdict = "dark: backlight off";
    }
    outputs.push_back({
        {"kind", "DSI"},
        {"port", DsiPortName(port)},
        {"pipe", std::string(1, char('A' + pipe_index))},
        {"timing", RunReportTiming(pipe.timing, clock_khz)},
        {"link",
         {{"lanes", h.lanes_used},
          {"bit_rate_mbps", std::round(rate / 10.0) / 100.0},
          {"burst", burst},
          {"dual_link", dual}}},
        {"backlight", backlight},
        {"verdict", verdict ? *verdict : std::string("no signal: no panel attached")},
    });
  }
}

json RunReportDsiSinks(const Board &board, Machine &machine) {
  json sinks = json::array();
  DsiModels *d = find_dsi(machine);
  for (const DsiPanelDescription &p : board.machine.dsi_panels) {
    json commands = json::array();
    json verdict = nullptr;
    if (d != nullptr) {
      if (const DsiPanel *panel = d->panel(p.port)) {
        for (const DsiPanel::Command &c : panel->commands()) {
          commands.push_back({{"t_us", std::round(c.t_ns / 1000.0 * 1000.0) / 1000.0},
                              {"port", DsiPortName(c.port)},
                              {"mode", c.high_speed ? "HS" : "LP"},
                              {"data_type", c.data_type},
                              {"type", dsi::DataTypeName(c.data_type)},
                              {"virtual_channel", c.virtual_channel},
                              {"dcs", c.dcs ? json(dsi::DcsName(*c.dcs)) : json(nullptr)},
                              {"bytes", HexBytes(c.data)},
                              {"outcome", c.outcome}});
        }
      }
      if (auto v = d->verdict(p.port)) verdict = *v;
    }
    const std::string power = p.power == DsiPanelPower::Pmic ? "pmic" : "gpio " + std::to_string(p.power_gpio);
    sinks.push_back({{"port", DsiPortName(p.port)},
                     {"kind", "dsi"},
                     {"edid", nullptr},
                     {"panel",
                      {{"power", power},
                       {"reset_gpio", p.reset_gpio ? json(*p.reset_gpio) : json(nullptr)},
                       {"dual_link", p.dual_link},
                       {"lanes", p.lanes},
                       {"bits_per_pixel", p.bits_per_pixel},
                       {"timing",
                        {{"pixel_clock_khz", p.timing.pixel_clock_khz},
                         {"h_active", p.timing.h_active},
                         {"v_active", p.timing.v_active}}}}},
                     {"verdict", verdict},
                     {"commands", commands}});
  }
  return sinks;
}

std::string DsiLinkText(const json &link) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.2f", link["bit_rate_mbps"].get<double>());
  std::string text = std::to_string(link["lanes"].get<unsigned>()) + " lanes at " + rate + " Mbit/s per lane";
  if (link["burst"].get<bool>()) text += ", burst";
  if (link["dual_link"].get<bool>()) text += ", dual link";
  return text;
}

void ApplyDsiPanelBacklight(Machine &machine, ScanoutImage &image) {
  const std::optional<double> scale = PictureScale(machine, image.pipe);
  if (!scale || *scale >= 1.0) return;
  const uint32_t factor = static_cast<uint32_t>(std::lround(*scale * 256.0));
  for (uint32_t &p : image.pixels) {
    const uint32_t r = ((p >> 16) & 0xFF) * factor >> 8, g = ((p >> 8) & 0xFF) * factor >> 8, b = (p & 0xFF) * factor >> 8;
    p = (r << 16) | (g << 8) | b;
  }
}

std::pair<json, std::string> DsiDeviceReason(Machine &machine, unsigned port_byte, const BootResult &boot,
                                             const json &outputs) {
  if (port_byte != 21 && port_byte != 23) {
    return {false, "the port byte " + std::to_string(port_byte) + " names no DSI port (21 for A, 23 for C)"};
  }
  const unsigned port = port_byte == 21 ? 0 : 1;
  const std::string name = DsiPortName(port);
  for (const json &o : outputs) {
    if (o.value("kind", std::string()) != "DSI" || o.value("port", std::string()) != name) continue;
    return {true, "lit on DSI port " + name + ", pipe " + o.value("pipe", std::string("?")) + "; the panel says: " +
                      o.value("verdict", std::string("?"))};
  }
  std::string why = "not lit (DisplayInit: " + StatusName(boot.init_status) + ")";
  DsiModels *d = find_dsi(machine);
  if (d == nullptr) return {nullptr, why};
  if (auto verdict = d->verdict(port)) return {nullptr, why + "; the panel says: " + *verdict};
  return {nullptr, why + "; no DSI panel attached to port " + name};
}

void AppendDsiSinks(json &report, const json &dsi_sinks) {
  if (!report.contains("sinks") || !report["sinks"].is_array()) report["sinks"] = json::array();
  for (const json &s : dsi_sinks) report["sinks"].push_back(s);
}

}  // namespace fl::command
