// DSI panel sinks of a board file; see BoardDsi.h.
#include "sim/board/BoardDsi.h"

#include <string>

#include "sim/dsi/DsiProtocol.h"
#include "sim/sideband/GpioPads.h"

namespace fl::sim {

namespace {
// Highest pad number accepted for both the reset line and a "gpio N" power switch. The power
// messages below spell out 283 as text, so change them together with this value.
constexpr unsigned kLastGpio = 283;

unsigned ReadGpio(const JsonCursor &c) { return static_cast<unsigned>(c.unsigned_value(0, kLastGpio)); }

DsiPanelTiming ReadTiming(const JsonCursor &c) {
  c.expect_object({"pixel_clock_khz", "h_active", "h_blank", "h_sync_offset", "h_sync_width", "v_active", "v_blank",
                   "v_sync_offset", "v_sync_width"});
  DsiPanelTiming t;
  t.pixel_clock_khz = static_cast<uint32_t>(c.required("pixel_clock_khz").unsigned_value(1, 2000000));
  t.h_active = static_cast<uint32_t>(c.required("h_active").unsigned_value(1, 0xFFFF));
  t.h_blank = static_cast<uint32_t>(c.required("h_blank").unsigned_value(1, 0xFFFF));
  t.v_active = static_cast<uint32_t>(c.required("v_active").unsigned_value(1, 0xFFFF));
  t.v_blank = static_cast<uint32_t>(c.required("v_blank").unsigned_value(1, 0xFFFF));
  c.read_bits("h_sync_offset", t.h_sync_offset, 0xFFFF);
  c.read_bits("h_sync_width", t.h_sync_width, 0xFFFF);
  c.read_bits("v_sync_offset", t.v_sync_offset, 0xFFFF);
  c.read_bits("v_sync_width", t.v_sync_width, 0xFFFF);
  // Sync offset and width must fit inside the blanking; what remains is the back porch. With
  // h_blank 160, offset 48 and width 32, 80 pixels remain. Equality passes and leaves a back porch
  // of zero.
  if (t.h_sync_offset + t.h_sync_width > t.h_blank) {
    c.fail("h_sync_offset + h_sync_width (" + std::to_string(t.h_sync_offset + t.h_sync_width) +
           ") exceeds h_blank (" + std::to_string(t.h_blank) + ")");
  }
  if (t.v_sync_offset + t.v_sync_width > t.v_blank) {
    c.fail("v_sync_offset + v_sync_width (" + std::to_string(t.v_sync_offset + t.v_sync_width) +
           ") exceeds v_blank (" + std::to_string(t.v_blank) + ")");
  }
  return t;
}

uint8_t ReadCommand(const JsonCursor &c) {
  // Strings starting with "0x" skip the name lookup and are read as numbers, so "0x11" gives 17. A
  // string such as "17" lacks the prefix and is looked up as a command name.
  if (c.is_string() && c.string().rfind("0x", 0) != 0) {
    if (auto command = dsi::DcsFromName(c.string())) return *command;
    c.fail("expected a DCS command name (exit_sleep_mode, set_display_on, ...) or a number 0-255; got \"" +
           c.string() + "\"");
  }
  return static_cast<uint8_t>(c.unsigned_value(0, 255));
}
}  // namespace

const char *DsiPortName(unsigned port) { return port == 0 ? "A" : "C"; }

// Answers false instead of failing when the entry is no object or its kind is absent or not a
// string, so a caller can probe an entry before it is validated.
bool IsDsiSinkEntry(const JsonCursor &entry) {
  auto kind = entry.is_object() ? entry.find("kind") : std::nullopt;
  return kind && kind->is_string() && kind->string() == "dsi";
}

DsiPanelDescription ReadDsiSink(const JsonCursor &s) {
  s.expect_object({"port", "kind", "panel"});
  DsiPanelDescription d;
  d.port = static_cast<unsigned>(s.required("port").one_of({"A", "C"}));
  JsonCursor p = s.required("panel");
  p.expect_object({"timing", "power", "reset_gpio", "needs", "lanes", "bits_per_pixel", "dual_link",
                   "virtual_channel", "sleep_out_wait_us", "sleep_out_to_display_on_us", "pixel_overlap", "low_power_commands",
                   "power_to_reset_us", "reset_to_command_us", "backlight_after_display_on_us"});
  d.timing = ReadTiming(p.required("timing"));
  JsonCursor power = p.required("power");
  const std::string text = power.string();
  if (text == "pmic") {
    d.power = DsiPanelPower::Pmic;
  } else if (text.rfind("gpio ", 0) == 0) {
    d.power = DsiPanelPower::Gpio;
    size_t used = 0;
    unsigned long number = 0;
    try {
      number = std::stoul(text.substr(5), &used, 0);
    } catch (const std::exception &) {
      used = 0;
    }
    if (used == 0 || used != text.size() - 5 || number > kLastGpio) {
      power.fail("expected \"pmic\" or \"gpio N\" with N 0-283; got \"" + text + "\"");
    }
    d.power_gpio = static_cast<unsigned>(number);
  } else {
    power.fail("expected \"pmic\" or \"gpio N\" with N 0-283; got \"" + text + "\"");
  }
  if (auto reset = p.find("reset_gpio")) d.reset_gpio = ReadGpio(*reset);
  if (auto needs = p.find("needs")) {
    const size_t n = needs->expect_array(0, 32);
    d.needs.clear();
    for (size_t i = 0; i < n; ++i) d.needs.push_back(ReadCommand(needs->at(i)));
  }
  if (auto lanes = p.find("lanes")) d.lanes = static_cast<unsigned>(lanes->unsigned_value(1, 4));
  if (auto bpp = p.find("bits_per_pixel")) {
    const nlohmann::json &value = bpp->json();
    const bool known = value.is_number_integer() && (value == 16 || value == 18 || value == 24);
    if (!known) bpp->fail("expected 16, 18 or 24; got " + DescribeJson(value));
    d.bits_per_pixel = value.get<unsigned>();
  }
  p.read("dual_link", d.dual_link);
  if (d.dual_link && d.port != 0) p.required("dual_link").fail("a dual-link panel hangs on port A (\"port\": \"A\")");
  if (auto vc = p.find("virtual_channel")) d.virtual_channel = static_cast<unsigned>(vc->unsigned_value(0, 3));
  p.read_bits("sleep_out_wait_us", d.sleep_out_wait_us, 10'000'000);
  p.read_bits("sleep_out_to_display_on_us", d.sleep_out_to_display_on_us, 10'000'000);
  if (auto overlap = p.find("pixel_overlap")) {
    if (!d.dual_link) overlap->fail("a pixel overlap belongs to a dual-link panel (\"dual_link\": true)");
    d.pixel_overlap = static_cast<unsigned>(overlap->unsigned_value(0, 7));
  }
  if (auto lp = p.find("low_power_commands")) {
    const size_t n = lp->expect_array(0, 32);
    for (size_t i = 0; i < n; ++i) d.low_power_commands.push_back(ReadCommand(lp->at(i)));
  }
  p.read_bits("power_to_reset_us", d.power_to_reset_us, 10'000'000);
  p.read_bits("reset_to_command_us", d.reset_to_command_us, 10'000'000);
  p.read_bits("backlight_after_display_on_us", d.backlight_after_display_on_us, 10'000'000);
  return d;
}

}  // namespace fl::sim
