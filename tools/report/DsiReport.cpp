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
#include "sim/table/TableLayout.h"
#include "sim/table/TableSummary.h"

namespace fl::command {

using namespace fl::sim;

using json = nlohmann::ordered_json;

namespace {
// Writes each byte as two lowercase hex digits with one space between bytes: {0x11, 0x0a} gives
// "11 0a", and an empty vector gives an empty string. The emptiness of the text so far picks the
// format, so the first byte gets no leading space. The buffer holds exactly a space, two digits
// and the terminating null.
std::string HexBytes(const std::vector<uint8_t> &bytes) {
  std::string text;
  char pair[4];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, text.empty() ? "%02x" : " %02x", b);
    text += pair;
  }
  return text;
}

// Bits per pixel for a port's pixel format: 16 for format 1, 18 for 2, 24 for 3 and 4. Other
// values give 0, which AppendDsiOutputs takes as unknown and so does not report as burst.
unsigned LinkBits(unsigned format) { return format == 1 ? 16 : format == 2 ? 18 : format >= 3 && format <= 4 ? 24 : 0; }

// The backlight of a DSI panel as the PMIC and the PWM controllers drive it
// now, in the form eDP panels report it: the PWM that runs (a PMIC channel,
// else a low-power PWM controller) gives source, level and frequency; the
// PMIC's backlight switch (register 0x51 bit 0) says whether it is on. With
// no PWM running the switch alone lights it at full level.
json Backlight(Machine &machine) {
  LowPowerModels *low_power = find_low_power(machine);
  // Null stands for "no backlight information", which is not the same as off, so callers must test
  // is_object() before they read "on" or "level".
  if (low_power == nullptr) return nullptr;
  const bool on = low_power->pmic().backlight_enabled();
  for (unsigned c = 0; c < Pmic::kChannels; ++c) {
    const Pmic::Channel ch = low_power->pmic().channel(c);
    // The first enabled channel wins. Later channels and the low-power PWMs are then not looked
    // at, so the order of the two loops sets the priority.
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
  // Level 255 makes PictureScale return exactly 1, so a panel lit by the switch alone keeps its
  // picture unchanged.
  return {{"source", "pmic"}, {"level", 255}, {"frequency_hz", 0}, {"on", on}};
}

// How bright the panel on the pipe shows its picture: 1 at full level, 0
// dark; nullopt when no lit DSI panel is fed by the pipe.
std::optional<double> PictureScale(Machine &machine, unsigned pipe) {
  DsiModels *d = find_dsi(machine);
  if (d == nullptr) return std::nullopt;
  const unsigned port = pipe == 0 ? 0 : 1;
  // Pipe 0 goes with port 0 and pipe 1 with port 1. In dual link, pipe 1 has no panel of its own,
  // as the one output is counted on port 0. The pipe range is tested first, so pipes above 1 never
  // reach the panel lookup.
  if (pipe > 1 || (pipe == 1 && d->host().dual_link()) || d->panel(port) == nullptr) return std::nullopt;
  if (!d->host().port(port).enabled) return std::nullopt;
  const json b = Backlight(machine);
  // A null backlight counts as dark here, the same as one that is switched off.
  if (!b.is_object() || !b["on"].get<bool>()) return 0.0;
  return b["level"].get<unsigned>() / 255.0;
}
}  // namespace

// Needs both the DSI models, for port and verdict, and the platform models, for the pipe timing.
// If either is missing, the array is left as it was. Entries go in port order, at most one per
// port.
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
    // The 0.5 % margin keeps rounding up to whole byte clocks from counting as burst. With 1000
    // pixels at 24 bits the line holds 24000 bits: 750 byte clocks on 4 lanes carry 24000, which
    // is no burst, while 800 carry 25600, more than 24120, which is.
    const bool burst = pixel_bits > 0 && active_bits > pixel_bits * 1.005;
    auto verdict = d->verdict(port);
    const json backlight = Backlight(machine);
    // Only the exact verdict "shows image" is replaced. Any other verdict already names an earlier
    // reason for the missing picture, and that must stay visible. A null backlight changes
    // nothing.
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

// Walks the panels in the board description, not those found on the machine, so each described
// panel gets an entry. Without DSI models, or without a panel on the port, its command list stays
// empty. The verdict is null when the models give none.
json RunReportDsiSinks(const Board &board, Machine &machine) {
  json sinks = json::array();
  DsiModels *d = find_dsi(machine);
  for (const DsiPanelDescription &p : board.machine.dsi_panels) {
    json commands = json::array();
    json verdict = nullptr;
    if (d != nullptr) {
      if (const DsiPanel *panel = d->panel(p.port)) {
        for (const DsiPanel::Command &c : panel->commands()) {
          // Time in microseconds, kept to the nanosecond: 1234 ns is reported as 1.234.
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

// Expects the "link" object built by AppendDsiOutputs. The four keys are read without a check, so
// each must be there with its type.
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
  // At full level, or when no enabled DSI panel hangs on this pipe, the pixels are not touched at
  // all, top byte included.
  if (!scale || *scale >= 1.0) return;
  // Fixed-point factor with 256 as full scale, so each channel needs one multiply and a shift.
  // Level 128 gives 128 / 255 * 256 = 128.5, rounded to 129, and a channel of 255 becomes 255 *
  // 129 >> 8 = 128. Level 0 or a dark backlight gives factor 0 and a black picture.
  const uint32_t factor = static_cast<uint32_t>(std::lround(*scale * 256.0));
  for (uint32_t &p : image.pixels) {
    const uint32_t r = ((p >> 16) & 0xFF) * factor >> 8, g = ((p >> 8) & 0xFF) * factor >> 8, b = (p & 0xFF) * factor >> 8;
    // The pixel is rebuilt from the three colour channels alone, so its top byte becomes 0.
    p = (r << 16) | (g << 8) | b;
  }
}

namespace {

// The fastest clock one DSI port runs at (kHz); a dual link is bounded by
// the display core clock instead, which runs at twice the port clock.
constexpr uint64_t kDsiPortClockMaxKhz = 166000;

// Byte `offset` of the payload of the last block `id` of the table.
std::optional<uint8_t> TableByte(const std::vector<uint8_t> &table, const TableSummary &s, uint8_t id,
                                 uint64_t offset) {
  int byte = -1;
  for (const TableSummary::Block &b : s.blocks) {
    if (b.id != id) continue;
    const uint64_t at = b.offset + table_format::kBlockHeaderSize + offset;
    byte = offset < b.size && at < table.size() ? table[at] : -1;
  }
  if (byte < 0) return std::nullopt;
  return static_cast<uint8_t>(byte);
}

// What in the selected panel's DSI configuration and timing refuses it.
std::string DsiTableReason(const std::vector<uint8_t> &table, uint64_t max_core_khz) {
  if (table.empty()) return {};
  const TableSummary s = SummarizeTable(table);
  if (!s.version || *s.version < table_format::kDsiPanelsVersion) return {};
  const unsigned index = TableByte(table, s, table_format::kBlockPanelType, 0).value_or(0);
  if (index >= table_format::kDsiPanelCount) return {};
  auto config = [&](unsigned o) {
    return TableByte(table, s, table_format::kBlockDsiPanels, table_format::kDsiConfigSize * index + o).value_or(0);
  };
  auto timing = [&](unsigned o) {
    return TableByte(table, s, table_format::kBlockPanelTimings, table_format::kPanelTimingEntrySize * index + 38 + o)
        .value_or(0);
  };
  const uint32_t clock_khz = (timing(0) | timing(1) << 8) * 10u;
  const uint32_t h_blank = timing(3) | (timing(4) & 0x0F) << 8, v_blank = timing(6) | (timing(7) & 0x0F) << 8;
  const uint32_t h_offset = timing(8) | ((timing(11) >> 6) & 3) << 8, h_width = timing(9) | ((timing(11) >> 4) & 3) << 8;
  const uint32_t v_offset = (timing(10) >> 4) | ((timing(11) >> 2) & 3) << 4;
  const uint32_t v_width = (timing(10) & 0x0F) | (timing(11) & 3) << 4;
  if (clock_khz != 0 && h_offset + h_width > h_blank) {
    return "the table's timing puts the horizontal sync (offset " + std::to_string(h_offset) + ", width " +
           std::to_string(h_width) + ") past its blank of " + std::to_string(h_blank) + " pixels";
  }
  if (clock_khz != 0 && v_offset + v_width > v_blank) {
    return "the table's timing puts the vertical sync (offset " + std::to_string(v_offset) + ", width " +
           std::to_string(v_width) + ") past its blank of " + std::to_string(v_blank) + " lines";
  }
  const uint32_t mode = config(2) | config(3) << 8 | config(4) << 16 | static_cast<uint32_t>(config(5)) << 24;
  const uint32_t link = config(6) | config(7) << 8;
  const uint32_t target = config(0x0B) | config(0x0C) << 8 | config(0x0D) << 16 | static_cast<uint32_t>(config(0x0E)) << 24;
  if (clock_khz == 0) return {};
  static constexpr unsigned kBits[] = {0, 16, 18, 24, 24};  // per pixel format 1..4
  const unsigned format = (mode >> 10) & 0xF;
  const bool burst = ((mode >> 6) & 3) == 3;
  if (burst && target == 0) return "burst mode without a target bit rate (target_bit_rate 0)";
  if (format < 1 || format > 4) return {};
  const unsigned lanes = ((link >> 2) & 3) + 1;
  const bool dual = (link & 3) != 0;
  const uint64_t per_port_khz = dual ? clock_khz / 2 : clock_khz;
  const uint64_t needed = per_port_khz * kBits[format] / lanes;
  const std::string lanes_text = std::to_string(lanes) + (lanes == 1 ? " lane" : " lanes");
  if (burst && target < needed) {
    return "the burst target (target_bit_rate) " + std::to_string(target) + " kbit/s is below the " +
           std::to_string(needed) + " kbit/s the panel needs (" + std::to_string(per_port_khz) + " kHz, " +
           std::to_string(kBits[format]) + " bits per pixel, " + lanes_text + ")";
  }
  // The clock a port runs at: the pixels' clock, raised in burst mode by
  // the target's share over what the pixels need (in whole percent, up).
  auto port_clock = [&](uint64_t burst_target) {
    if (!burst || needed == 0) return per_port_khz;
    const uint64_t percent = (burst_target * 100 + needed - 1) / needed;
    return (per_port_khz * percent + 99) / 100;
  };
  const uint64_t port_khz = port_clock(target);
  const uint64_t limit_khz = dual ? max_core_khz / 2 : kDsiPortClockMaxKhz;
  if (limit_khz == 0 || port_khz <= limit_khz) return {};
  const std::string where = dual ? "half the display core's fused maximum of " + std::to_string(max_core_khz) +
                                       " kHz (a dual link runs the core at twice the port clock)"
                                 : "the " + std::to_string(kDsiPortClockMaxKhz) + " kHz one DSI port runs at";
  if (!burst) {
    return "the pixel clock " + std::to_string(per_port_khz) + " kHz per port is above " + where;
  }
  // The highest target that still fits: the clock only grows with it.
  uint64_t fits = 0;
  for (uint64_t lo = needed, hi = target; lo <= hi;) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (port_clock(mid) <= limit_khz) {
      fits = mid, lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  const uint64_t percent = (uint64_t{target} * 100 + needed - 1) / needed;
  std::string text = "the burst target (target_bit_rate) " + std::to_string(target) + " kbit/s runs the DSI port at " +
                     std::to_string(port_khz) + " kHz (" + std::to_string(percent) + " % of the " +
                     std::to_string(per_port_khz) +
                     (dual ? " kHz each port of the dual link carries), above " : " kHz pixel clock), above ") + where;
  if (fits != 0) text += "; a target of at most " + std::to_string(fits) + " kbit/s fits";
  return text;
}

}  // namespace

std::pair<json, std::string> DsiDeviceReason(Machine &machine, unsigned port_byte, const BootResult &boot,
                                             const json &outputs, const std::vector<uint8_t> &table) {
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
  PlatformModels *hw = find_models(machine);
  const uint64_t max_core_khz = hw == nullptr ? 0 : hw->clock_unit().fused_max_core_khz();
  if (const std::string table_why = DsiTableReason(table, max_core_khz); !table_why.empty()) why += ": " + table_why;
  DsiModels *d = find_dsi(machine);
  if (d == nullptr) return {nullptr, why};
  // A panel whose supply the driver switched on was detected: its enable
  // began.
  const json detected =
      d->panel(port) != nullptr && d->supply(port, machine.clock().now_ns()).powered ? json(true) : json(nullptr);
  if (auto verdict = d->verdict(port)) return {detected, why + "; the panel says: " + *verdict};
  return {nullptr, why + "; no DSI panel attached to port " + name};
}

// Creates "sinks" when it is missing and replaces it when it is not an array; entries already in
// an array are kept. Nothing is checked for duplicates, so a second call with the same sinks lists
// them twice.
void AppendDsiSinks(json &report, const json &dsi_sinks) {
  if (!report.contains("sinks") || !report["sinks"].is_array()) report["sinks"] = json::array();
  for (const json &s : dsi_sinks) report["sinks"].push_back(s);
}

}  // namespace fl::command
