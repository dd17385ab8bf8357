// The DSI part of the run report; see DsiReport.h.
#include "sim/board/DsiReport.h"

#include <cmath>
#include <cstdio>

#include "sim/board/BoardDsi.h"
#include "sim/display/PlatformModels.h"
#include "sim/dsi/DsiModels.h"
#include "sim/dsi/DsiProtocol.h"
#include "sim/lpss/LpssModels.h"

namespace fl::sim {

using json = nlohmann::ordered_json;

namespace {
// The first byte is printed without a leading space, so {0x29, 0x00} gives "29 00". Four
// characters hold the longest piece: a space, two digits and the closing zero.
std::string HexBytes(const std::vector<uint8_t> &bytes) {
  std::string text;
  char pair[4];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, text.empty() ? "%02x" : " %02x", b);
    text += pair;
  }
  return text;
}

// Bits that one pixel takes on the link for a pixel format code. Formats 3 and 4 both take 24. An
// unknown code gives 0, which keeps the burst test in AppendDsiOutputs false.
unsigned LinkBits(unsigned format) { return format == 1 ? 16 : format == 2 ? 18 : format >= 3 && format <= 4 ? 24 : 0; }

// The backlight as the PMIC and the PWM controllers drive it now.
json Backlight(Machine &machine) {
  // Without LPSS models there is nothing to ask, and the report shows null instead of a backlight
  // that is off.
  LpssModels *lpss = find_lpss(machine);
  if (lpss == nullptr) return nullptr;
  // The first running channel wins, PMIC channels before PWM controllers. "enabled" comes from the
  // PMIC in each case, so a PWM can be reported as running while the backlight is off.
  for (unsigned c = 0; c < Pmic::kChannels; ++c) {
    const Pmic::Channel ch = lpss->pmic().channel(c);
    if (ch.enabled) {
      return {{"source", "pmic pwm " + std::to_string(c)},
              {"enabled", lpss->pmic().backlight_enabled()},
              {"level", ch.level},
              {"frequency_hz", std::llround(ch.frequency_hz)}};
    }
  }
  for (unsigned i = 0; i < 2; ++i) {
    const PwmController::Output out = lpss->pwm(i).output();
    if (out.enabled) {
      return {{"source", "pwm " + std::to_string(i)},
              {"enabled", lpss->pmic().backlight_enabled()},
              {"level", out.level},
              {"frequency_hz", std::llround(out.frequency_hz)}};
    }
  }
  return {{"source", nullptr}, {"enabled", lpss->pmic().backlight_enabled()}, {"level", 0}, {"frequency_hz", 0}};
}
}  // namespace

// Adds one entry for each DSI port that is enabled in video mode, combining the port state with
// the timing of its pipe. Without the DSI or display models the outputs are left as they are.
void AppendDsiOutputs(json &outputs, Machine &machine) {
  DsiModels *d = find_dsi(machine);
  PlatformModels *hw = find_models(machine);
  if (d == nullptr || hw == nullptr) return;
  const bool dual = d->host().dual_link();
  for (unsigned port = 0; port < 2; ++port) {
    if (dual && port == 1) continue;  // one output on both ports
    const DsiHost::Port h = d->host().port(port);
    if (!h.enabled || !h.video_mode) continue;
    // The pipe follows from the port: port 0 shows pipe A, port 1 pipe B.
    const unsigned pipe_index = port == 0 ? 0 : 1;
    const Pipes::State pipe = hw->pipe(pipe_index);
    const double clock_khz = pipe.pixel_clock_khz;
    const double pixels = double(pipe.timing.h_total) * double(pipe.timing.v_total);
    // Kilohertz times 1e6 is millihertz: 148500 kHz over 2200 * 1125 pixels gives 60000, which is
    // 60 Hz. A pipe without a timing has zero pixels and reports 0 instead of dividing by zero.
    const double refresh_mhz = pixels > 0 ? clock_khz * 1e6 / pixels : 0.0;
    const double rate = d->bit_rate_kbps(port);
    // Burst: the link carries the line's pixels in less time than the line
    // lasts (the active byte clocks need more bits than the pixels hold).
    const double pixel_bits = double(h.h_active) * LinkBits(h.pixel_format);
    const double active_bits = double(h.hact) * 8.0 * h.lanes_used;
    const bool burst = pixel_bits > 0 && active_bits > pixel_bits * 1.005;
    const auto verdict = d->verdict(port);
    outputs.push_back({
        {"kind", "DSI"},
        {"port", DsiPortName(port)},
        {"pipe", std::string(1, char('A' + pipe_index))},
        {"timing",
         {{"pixel_clock_khz", std::llround(clock_khz)},
          {"h_active", pipe.timing.h_active},
          {"v_active", pipe.timing.v_active},
          {"h_total", pipe.timing.h_total},
          {"v_total", pipe.timing.v_total},
          {"refresh_mhz", std::llround(refresh_mhz)}}},
        {"link",
         {{"lanes", h.lanes_used},
          {"bit_rate_mbps", std::round(rate / 10.0) / 100.0},
          {"burst", burst},
          {"dual_link", dual}}},
        {"backlight", Backlight(machine)},
        {"verdict", verdict ? *verdict : std::string("no signal: no panel attached")},
    });
  }
}

// Lists the panels the board describes, whether or not the driver reached them. Without a DSI
// model or an attached panel, the commands stay empty; the verdict is null unless the model gives
// one.
json RunReportDsiSinks(const Board &board, Machine &machine) {
  json sinks = json::array();
  DsiModels *d = find_dsi(machine);
  for (const DsiPanelDescription &p : board.machine.dsi_panels) {
    json commands = json::array();
    json verdict = nullptr;
    if (d != nullptr) {
      if (const DsiPanel *panel = d->panel(p.port)) {
        for (const DsiPanel::Command &c : panel->commands()) {
          // Times are given in microseconds to three decimals, so 1234567 ns becomes 1234.567.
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

// Takes the "link" object made by AppendDsiOutputs. The rate goes through snprintf because
// std::to_string would print six decimals.
std::string DsiLinkText(const json &link) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.2f", link["bit_rate_mbps"].get<double>());
  std::string text = std::to_string(link["lanes"].get<unsigned>()) + " lanes at " + rate + " Mbit/s per lane";
  if (link["burst"].get<bool>()) text += ", burst";
  if (link["dual_link"].get<bool>()) text += ", dual link";
  return text;
}

// Needs the object form of the backlight, not null. A running PWM reads like "pwm 0 at 200 Hz,
// level 50, on"; with a null source, frequency and level are left out: "no PWM running, off".
std::string BacklightText(const json &b) {
  std::string text = b["source"].is_string() ? b["source"].get<std::string>() : std::string("no PWM running");
  if (b["source"].is_string()) {
    text += " at " + std::to_string(b["frequency_hz"].get<long long>()) + " Hz, level " +
            std::to_string(b["level"].get<unsigned>());
  }
  text += b["enabled"].get<bool>() ? ", on" : ", off";
  return text;
}

// Appends after the sinks already in the report. If "sinks" is missing or is not an array it is
// first set to an empty one, so the key exists even when there are no DSI panels.
void AppendDsiSinks(json &report, const json &dsi_sinks) {
  if (!report.contains("sinks") || !report["sinks"].is_array()) report["sinks"] = json::array();
  for (const json &s : dsi_sinks) report["sinks"].push_back(s);
}

}  // namespace fl::sim
