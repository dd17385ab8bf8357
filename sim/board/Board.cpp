// Board files: loading and validation; see Board.h. The keys are described in
// boards/README.md.
#include "sim/board/Board.h"

#include "sim/machine/FileRead.h"
#include "sim/board/BoardDsi.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "sim/board/BoardFaults.h"
#include "sim/board/BoardTable.h"
#include "sim/board/JsonCursor.h"
#include "sim/board/PanelWiring.h"
#include "sim/ports/Sinks.h"

namespace fl::sim {

// boards/default.json, embedded by the build (generated source).
extern const char kDefaultBoardText[];
// DefaultBoardText joins the text and this size into one view, so nothing relies on a terminating
// zero byte.
extern const size_t kDefaultBoardTextSize;
// The one EDID file the built-in board may name, embedded at build time.
extern const char kDefaultBoardEdidText[];
extern const size_t kDefaultBoardEdidTextSize;
// ReadSinks compares this with the board's "edid" string character for character. Any other
// spelling of the path goes on to ResolveBoardPath, which refuses file names on the built-in
// board.
constexpr const char *kDefaultBoardEdidName = "edid/hdmi-monitor-1080p.txt";

namespace {

constexpr const char *kBuiltInOrigin = "built-in default board";
constexpr unsigned kDefaultReservedSizeCode = 1;

// The order is shared with SinkKindFromIndex and with the first four names ReadSinks passes to
// one_of. Moving an entry here alone would give a sink the wrong kind.
constexpr std::string_view kSinkKindNames[] = {"hdmi", "dvi", "dp", "edp"};

// The default branch takes index 2 (dp). It would also take index 4, the "dsi" name in the list of
// ReadSinks, but those entries are handled before this is called.
SinkType SinkKindFromIndex(size_t index) {
  switch (index) {
    case 0:
      return SinkType::Hdmi;
    case 1:
      return SinkType::Dvi;
    case 3:
      return SinkType::Edp;
    default:
      return SinkType::Dp;
  }
}

// Reads a file a board names, reporting problems at the key that names it.
std::filesystem::path ResolveBoardPath(const JsonCursor &c, const std::filesystem::path &base_dir) {
  // An empty base_dir marks the built-in board, so a caller loading from disk must pass a real
  // directory. Joining with an absolute name yields that name alone. The normalising step is
  // purely textual and does not look at the disk.
  const std::string name = c.string();
  if (name.empty()) c.fail("expected a file name; got an empty string");
  if (base_dir.empty()) c.fail("the built-in board is self-contained and cannot name files (\"" + name + "\")");
  return (base_dir / name).lexically_normal();
}

// The reserved memory is RAM at its base: it must lie below 4 GiB and clear
// of the PCI configuration window, like every range of the machine's bus.
constexpr uint64_t kPciWindowFirst = 0xE0000000u;
// The end is exclusive: 32 MiB at 0xDE000000 ends at exactly 0xE0000000 and is accepted, while the
// same size at 0xDF000000 ends at 0xE1000000 and is refused.
constexpr uint64_t kPciWindowEnd = 0xF0000000u;

// Uses the explicit RAM size when it is nonzero, otherwise the size that the graphics control
// register's code stands for. With the register at 0x0008, (0x08 >> 3) & 0x1F is 1, which
// ReservedMemoryMib turns into 32 MiB. A code without a size counts as 0, and then there is no
// range to check.
void CheckReservedMemoryPlace(const JsonCursor &reserved, const MachineConfig &m) {
  uint64_t mib = m.reserved_memory_mib;
  if (mib == 0) mib = ReservedMemoryMib((m.graphics_control >> 3) & 0x1F).value_or(0);
  const uint64_t first = m.reserved_memory_base;
  // 64-bit arithmetic keeps the sum from wrapping: 32 MiB at 0xFFF00000 ends at 0x101F00000, which
  // the 4 GiB test below can then see.
  const uint64_t end = first + (mib << 20);
  if (mib == 0) return;
  auto hex = [](uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%09llX", static_cast<unsigned long long>(value));
    return std::string(text);
  };
  const std::string range = std::to_string(mib) + " MiB at " + hex(first) + " ends at " + hex(end);
  const std::optional<JsonCursor> ram = reserved.find("ram_mib");
  // The message points at ram_mib when the board gives it, since that key may have set the size,
  // and otherwise at the whole reserved_memory object.
  const JsonCursor &at = ram ? *ram : reserved;
  // A range that ends at exactly 4 GiB still passes.
  if (end > (1ull << 32)) at.fail("the reserved memory (" + range + ") runs past 4 GiB");
  if (first < kPciWindowEnd && kPciWindowFirst < end) {
    at.fail("the reserved memory (" + range + ") overlaps the PCI configuration window at 0x0E0000000 to 0x0F0000000");
  }
}

void ReadController(const JsonCursor &c, MachineConfig &m) {
  c.expect_object({"vendor_id", "device_id", "revision", "command", "bar0", "bar2", "reserved_memory", "clock_fuse"});
  c.read("vendor_id", m.vendor_id);
  c.read("device_id", m.device_id);
  c.read("revision", m.revision_id);
  c.read("command", m.command);
  c.read("bar0", m.bar0);
  c.read("bar2", m.bar2);
  c.read("clock_fuse", m.clock_fuse);
  if (auto reserved = c.find("reserved_memory")) {
    reserved->expect_object({"base", "size_code", "ram_mib"});
    if (auto base = reserved->find("base")) {
      const uint32_t value = base->as_unsigned<uint32_t>();
      // The configuration register holds the base in bits 31-20.
      if ((value & 0x000FFFFFu) != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "0x%08X", value);
        base->fail(std::string("the reserved memory base is 1 MiB aligned (bits 19-0 zero); got ") + text);
      }
      m.reserved_memory_base = value;
    }
    if (auto code = reserved->find("size_code")) {
      // Bits 7-3 of the graphics control register.
      m.graphics_control = static_cast<uint16_t>((m.graphics_control & ~0x00F8u) | code->as_unsigned<uint16_t>(31) << 3);
    }
    reserved->read_bits("ram_mib", m.reserved_memory_mib, 4096);
    // This has to follow all three reads above, because the range depends on the base, the size
    // code and the RAM size together.
    CheckReservedMemoryPlace(*reserved, m);
  }
}

// An eDP panel's defaults (a 2-lane 2.7 Gbit/s receiver with enhanced
// framing) and its `panel` keys.
void ReadPanel(const JsonCursor &s, SinkConfig &sink) {
  sink.dp.max_link_rate = 0x0A;
  sink.dp.max_lane_count = 0x82;
  auto panel = s.find("panel");
  if (!panel) return;
  panel->expect_object({"t3_max_ms", "t12_min_ms", "backlight_after_video_ms", "fast_link_training", "backlight",
                        "backlight_controller", "backlight_active_low", "pwm_on_ms", "pwm_off_ms",
                        "video_off_after_backlight_ms", "supply_off_after_video_ms", "pwm_hz", "backlight_level",
                        "set_power_wake_us"});
  PanelDescription &p = sink.panel;
  if (auto v = panel->find("t3_max_ms")) p.t3_max_ms = static_cast<double>(v->unsigned_value(0, 10000));
  if (auto v = panel->find("t12_min_ms")) p.t12_min_ms = static_cast<double>(v->unsigned_value(0, 10000));
  if (auto v = panel->find("backlight_after_video_ms")) {
    p.backlight_after_video_ms = static_cast<double>(v->unsigned_value(0, 10000));
  }
  if (auto v = panel->find("set_power_wake_us")) p.set_power_wake_ms = v->unsigned_value(0, 100000) / 1000.0;
  panel->read("fast_link_training", p.fast_link_training);
  const std::pair<const char *, double *> kDelays[] = {{"pwm_on_ms", &p.pwm_on_ms},
                                                      {"pwm_off_ms", &p.pwm_off_ms},
                                                      {"video_off_after_backlight_ms", &p.video_off_after_backlight_ms},
                                                      {"supply_off_after_video_ms", &p.supply_off_after_video_ms}};
  for (const auto &[key, target] : kDelays) {
    if (auto v = panel->find(key)) *target = static_cast<double>(v->unsigned_value(0, 10000));
  }
  if (auto range = panel->find("pwm_hz")) {
    range->expect_array(2, 2);
    p.pwm_min_hz = static_cast<double>(range->at(0).unsigned_value(0, 1000000));
    p.pwm_max_hz = static_cast<double>(range->at(1).unsigned_value(0, 1000000));
    if (p.pwm_max_hz < p.pwm_min_hz) range->fail("the PWM range is [lowest, highest] Hz; the highest is below the lowest");
  }
  if (auto level = panel->find("backlight_level")) p.backlight_level = static_cast<unsigned>(level->unsigned_value(0, 255));
  if (auto source = panel->find("backlight")) {
    static const BacklightSource kSources[] = {BacklightSource::DisplayPwm, BacklightSource::LowPowerPwm,
                                               BacklightSource::Pmic};
    p.backlight = kSources[source->one_of({"display-pwm", "low-power-pwm", "pmic"})];
    sink.panel_backlight_given = true;
  }
  if (auto index = panel->find("backlight_controller")) {
    const uint64_t max = p.backlight == BacklightSource::Pmic ? 2 : p.backlight == BacklightSource::LowPowerPwm ? 1 : 0;
    if (!sink.panel_backlight_given) {
      index->fail("backlight_controller selects a controller of the panel's backlight source, so it needs "
                  "\"backlight\" beside it (display-pwm, low-power-pwm or pmic)");
    }
    p.backlight_index = static_cast<unsigned>(index->unsigned_value(0, max));
  }
  panel->read("backlight_active_low", p.backlight_active_low);
}

// The keys every sink may carry, and the DisplayPort receiver of a dp sink.
void ReadSinkWiring(const JsonCursor &s, SinkConfig &sink) {
  const bool dp = sink.type == SinkType::Dp || sink.type == SinkType::Edp;
  if (sink.type == SinkType::Edp) ReadPanel(s, sink);
  s.read("hot_plug_low", sink.hot_plug_low);
  if (auto adaptor = s.find("dual_mode_adaptor")) {
    sink.dual_mode_adaptor = adaptor->boolean();
    if (dp && sink.dual_mode_adaptor) {
      adaptor->fail("a dual-mode adaptor sits in front of an hdmi or dvi display; a dp sink speaks DisplayPort itself");
    }
  }
  if (auto pin = s.find("ddc_pin")) {
    if (dp) pin->fail("a dp sink is reached over its AUX channel, not over a DDC pin pair");
    sink.ddc_pin = static_cast<unsigned>(pin->unsigned_value(1, 3));
  }
  auto caps = s.find("dp");
  if (!caps) return;
  if (!dp) caps->fail("DisplayPort capabilities belong to a sink of kind dp or edp; this one is " + std::string(SinkTypeName(sink.type)));
  caps->expect_object({"max_link_rate", "max_lane_count", "max_downspread", "downstream_port", "sink_count",
                       "training_aux_rd_interval", "training"});
  caps->read("max_link_rate", sink.dp.max_link_rate);
  caps->read("max_lane_count", sink.dp.max_lane_count);
  caps->read("max_downspread", sink.dp.max_downspread);
  caps->read("downstream_port", sink.dp.downstream_port_present);
  caps->read("sink_count", sink.dp.sink_count);
  if (auto interval = caps->find("training_aux_rd_interval")) {
    sink.dp.training_aux_rd_interval = static_cast<uint8_t>(interval->unsigned_value(0, 4));
  }
  auto training = caps->find("training");
  if (!training) return;
  training->expect_object({"min_swing", "min_pre_emphasis", "max_rate_mbps", "lane_counts",
                           "loses_clock_recovery_in_eq", "never_equalizes", "lane_swing", "lane_pre_emphasis"});
  DpTrainingNeeds &t = sink.training;
  training->read_bits("min_swing", t.min_swing, 3);
  training->read_bits("min_pre_emphasis", t.min_pre_emphasis, 3);
  if (auto rate = training->find("max_rate_mbps")) {
    const uint64_t mbps = rate->unsigned_value(0, UINT32_MAX);
    if (mbps != 1620 && mbps != 2700) {
      rate->fail("the link rates a sink trains at or below are 1620 and 2700 (Mbit/s per lane); got " +
                 std::to_string(mbps));
    }
    t.max_rate_mbps = static_cast<unsigned>(mbps);
  }
  if (auto counts = training->find("lane_counts")) {
    const size_t n = counts->expect_array(1, 3);
    t.lane_counts = 0;
    for (size_t i = 0; i < n; ++i) {
      JsonCursor c = counts->at(i);
      const uint64_t lanes = c.unsigned_value(1, 4);
      if (lanes == 3) c.fail("a DisplayPort link has 1, 2 or 4 lanes; got 3");
      if ((t.lane_counts >> lanes) & 1) c.fail(std::to_string(lanes) + " lanes are already in the list");
      t.lane_counts = static_cast<uint8_t>(t.lane_counts | 1u << lanes);
    }
  }
  // Per-lane needs above the sink-wide ones: four levels, lane 0 first.
  auto lane_levels = [&](const char *key, unsigned (&levels)[4]) {
    auto list = training->find(key);
    if (!list) return;
    list->expect_array(4, 4);
    for (size_t i = 0; i < 4; ++i) levels[i] = static_cast<unsigned>(list->at(i).unsigned_value(0, 3));
  };
  lane_levels("lane_swing", t.lane_swing);
  lane_levels("lane_pre_emphasis", t.lane_pre_emphasis);
  training->read("loses_clock_recovery_in_eq", t.loses_clock_recovery_in_eq);
  training->read("never_equalizes", t.never_equalizes);
}

// A display on a digital port (1 to 3), as `sinks` and `then` give it.
SinkConfig ReadDigitalSink(const JsonCursor &s, const std::filesystem::path &base_dir) {
  s.expect_object({"port", "kind", "edid", "dp", "dual_mode_adaptor", "hot_plug_low", "ddc_pin", "panel"});
  SinkConfig sink;
  // The kind first: it says what the port is (a DSI panel's is "A" or
  // "C"), so a kind written wrongly is named, not the port it explains.
  // ("dsi" entries are read elsewhere; the name is listed for the message.)
  sink.type = SinkKindFromIndex(s.required("kind").one_of({"hdmi", "dvi", "dp", "edp", "dsi"}));
  sink.port = static_cast<unsigned>(s.required("port").unsigned_value(1, 3));
  if (sink.type != SinkType::Edp) {
    if (auto panel = s.find("panel")) panel->fail("panel keys belong to a sink of kind edp");
  }
  ReadSinkWiring(s, sink);
  if (auto edid = s.find("edid")) {
    if (base_dir.empty() && edid->string() == kDefaultBoardEdidName) {
      sink.edid = ParseEdidHexText(std::string_view(kDefaultBoardEdidText, kDefaultBoardEdidTextSize),
                                   std::string("built-in ") + kDefaultBoardEdidName);
      sink.edid_source = std::string("built-in ") + kDefaultBoardEdidName;
      return sink;
    }
    const auto path = ResolveBoardPath(*edid, base_dir);
    try {
      sink.edid = ReadEdidFile(path);
    } catch (const BoardError &e) {
      edid->fail(e.what());
    }
    sink.edid_source = path.string();
  }
  return sink;
}

// Digital sinks (ports 1 to 3) and DSI panels (ports A and C, BoardDsi.h).
std::vector<SinkConfig> ReadSinks(const JsonCursor &c, const std::filesystem::path &base_dir,
                                  std::vector<DsiPanelDescription> &dsi_panels) {
  std::vector<SinkConfig> sinks;
  const size_t n = c.expect_array(0, 5);
  for (size_t i = 0; i < n; ++i) {
    JsonCursor s = c.at(i);
    if (IsDsiSinkEntry(s)) {
      DsiPanelDescription panel = ReadDsiSink(s);
      for (const DsiPanelDescription &other : dsi_panels) {
        if (other.port == panel.port || (other.dual_link && panel.port == 1) || (panel.dual_link && other.port == 1)) {
          s.required("port").fail(std::string("DSI port ") + DsiPortName(panel.port) + " already has a panel");
        }
      }
      dsi_panels.push_back(std::move(panel));
      continue;
    }
    SinkConfig sink = ReadDigitalSink(s, base_dir);
    for (size_t j = 0; j < sinks.size(); ++j) {
      if (sinks[j].port == sink.port) {
        s.required("port").fail("port " + std::to_string(sink.port) + " already has a display (" + c.path() + "/" +
                                std::to_string(j) + ")");
      }
    }
    sinks.push_back(std::move(sink));
  }
  return sinks;
}

// The board's `then`: after the first DisplayInit, each step changes the
// displays on the digital ports and calls DisplayInit again. The ports are
// followed step by step, so that an unplug names a port that has a display
// then; a plug on a port that has one swaps it.
std::vector<BoardStep> ReadThen(const JsonCursor &c, const std::filesystem::path &base_dir,
                                const std::vector<SinkConfig> &sinks) {
  std::vector<BoardStep> steps;
  std::optional<SinkType> on_port[4];
  for (const SinkConfig &s : sinks) on_port[s.port] = s.type;
  const size_t n = c.expect_array(1, BoardStep::kMaxSteps);
  for (size_t i = 0; i < n; ++i) {
    JsonCursor e = c.at(i);
    e.expect_object({"after_ms", "unplug", "plug"});
    BoardStep step;
    if (auto after = e.find("after_ms")) step.after_us = after->unsigned_value(0, 60000) * 1000;
    std::vector<std::string> words;
    if (auto unplug = e.find("unplug")) {
      const size_t k = unplug->expect_array(1, 3);
      for (size_t j = 0; j < k; ++j) {
        JsonCursor u = unplug->at(j);
        const unsigned port = static_cast<unsigned>(u.unsigned_value(1, 3));
        if (!on_port[port]) u.fail("port " + std::to_string(port) + " has no display to unplug at this step");
        if (*on_port[port] == SinkType::Edp) u.fail("the panel on port " + std::to_string(port) + " is built in, not plugged");
        on_port[port].reset();
        step.unplug.push_back(port);
        words.push_back("unplug port " + std::to_string(port));
      }
    }
    if (auto plug = e.find("plug")) {
      const size_t k = plug->expect_array(1, 3);
      for (size_t j = 0; j < k; ++j) {
        JsonCursor p = plug->at(j);
        SinkConfig sink = ReadDigitalSink(p, base_dir);
        if (sink.type == SinkType::Edp) p.required("kind").fail("a built-in eDP panel is not plugged; it is one of the board's sinks");
        for (const SinkConfig &other : step.plug) {
          if (other.port == sink.port) p.required("port").fail("port " + std::to_string(sink.port) + " is already plugged at this step");
        }
        if (on_port[sink.port] && *on_port[sink.port] == SinkType::Edp) {
          p.required("port").fail("port " + std::to_string(sink.port) + " has a built-in panel");
        }
        words.push_back(std::string(on_port[sink.port] ? "swap in " : "plug ") + SinkTypeName(sink.type) + " on port " +
                        std::to_string(sink.port));
        on_port[sink.port] = sink.type;
        step.plug.push_back(std::move(sink));
      }
    }
    if (step.unplug.empty() && step.plug.empty()) {
      words.push_back("no change");
    }
    for (size_t w = 0; w < words.size(); ++w) step.text += (w == 0 ? "" : ", ") + words[w];
    steps.push_back(std::move(step));
  }
  return steps;
}

void ReadBudget(const JsonCursor &c, Budget &budget) {
  c.expect_object({"virtual_time_us", "accesses"});
  // The upper bound keeps the microsecond to nanosecond conversion from overflowing 64 bits. Zero
  // is refused for both limits.
  if (auto time = c.find("virtual_time_us")) budget.max_virtual_ns = time->unsigned_value(1, UINT64_MAX / 1000) * 1000;
  if (auto accesses = c.find("accesses")) budget.max_accesses = accesses->unsigned_value(1, UINT64_MAX);
}

// Decides between hex text and raw bytes for ReadEdidFile. Raw data with a damaged header is still
// recognised by any byte outside printable ASCII, tab, CR and LF. Empty input would count as text,
// so the caller rejects it first.
bool LooksLikeText(const std::vector<uint8_t> &bytes) {
  static constexpr uint8_t kEdidHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kEdidHeader, 8) == 0) return false;
  for (uint8_t b : bytes) {
    if (!(b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b < 0x7F))) return false;
  }
  return true;
}

// Stripping the carriage return lets files with CRLF line ends parse like others. The result is a
// view into the caller's text and is valid only as long as that text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Returns -1 for anything but a hex digit, which lets the caller test both halves of a pair by
// sign.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Board ParseBoard(std::string_view text, const std::string &origin, const std::filesystem::path &base_dir) {
  const nlohmann::json document = ParseBoardJson(text, origin);
  const JsonCursor root(document, origin);
  root.expect_object({"name", "description", "controller", "table", "sinks", "then", "faults", "budget", "pool_bytes"});

  Board board;
  board.source = origin;
  // A board that says nothing of its reserved memory gets the built-in
  // board's 32 MiB (size code 1), enough for a frame buffer of 3840 x 2160.
  board.machine.graphics_control =
      static_cast<uint16_t>((board.machine.graphics_control & ~0x00F8u) | kDefaultReservedSizeCode << 3);
  board.name = std::filesystem::path(origin).stem().string();
  if (auto name = root.find("name")) {
    board.name = name->string();
    if (board.name.empty()) name->fail("expected a name; got an empty string");
  }
  if (auto description = root.find("description")) board.description = description->string();
  if (auto controller = root.find("controller")) ReadController(*controller, board.machine);

  JsonCursor table = root.required("table");
  if (table.is_string()) {
    const auto path = ResolveBoardPath(table, base_dir);
    try {
      board.table = ReadBinaryFile(path, kMaxTableFileBytes, "a video table");
    } catch (const BoardError &e) {
      table.fail(e.what());
    }
    if (board.table.empty()) table.fail(path.string() + ": the table file is empty");
    board.table_source = path.string();
  } else if (table.is_object()) {
    board.table = BuildDescribedTable(table);
    board.table_source = "structured description";
  } else {
    table.fail("expected a table file name (a string) or a table description (an object); got " +
               DescribeJson(table.json()));
  }

  if (auto sinks = root.find("sinks")) board.sinks = ReadSinks(*sinks, base_dir, board.machine.dsi_panels);
  if (auto then = root.find("then")) board.then = ReadThen(*then, base_dir, board.sinks);
  if (auto faults = root.find("faults")) ReadBoardFaults(*faults, board.machine.faults, board.pool_faults);
  if (auto budget = root.find("budget")) ReadBudget(*budget, board.machine.budget);
  if (auto pool = root.find("pool_bytes")) board.machine.pool_capacity = pool->unsigned_value(0, 1ull << 32);
  return board;
}

Board LoadBoardFile(const std::filesystem::path &path) {
  const std::vector<uint8_t> bytes = ReadBinaryFile(path);
  std::filesystem::path base = path.parent_path();
  // A bare file name has an empty parent path, which ParseBoard would take for the built-in board
  // and so refuse every file the board names.
  if (base.empty()) base = ".";
  return ParseBoard(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), path.string(),
                    base);
}

std::string_view DefaultBoardText() { return std::string_view(kDefaultBoardText, kDefaultBoardTextSize); }

Board DefaultBoard() {
  // The empty path is what marks the board as built-in. The longer origin text serves messages
  // during parsing, and the short source name replaces it afterwards.
  Board board = ParseBoard(DefaultBoardText(), kBuiltInOrigin, {});
  board.source = "built-in";
  return board;
}

// Turns a parsed board into the machine's configuration, filling in what only the video table can
// tell. It works on copies, so the board stays as it was read and can be used again.
PlatformConfig BoardPlatformConfig(const Board &board) {
  PlatformConfig config = board.machine;
  // Sinks already present in the machine configuration take precedence; the board's own list is
  // used only when there are none.
  if (config.sinks.empty()) {
    for (const SinkConfig &s : board.sinks) {
      SinkDescription d = s;
      // The flag comes from ParseSinkArgument, for an eDP sink given without an EDID file.
      if (s.edid_from_table) d.edid = PanelEdidFromTable(board.table);
      if (s.type == SinkType::Edp && !s.panel_backlight_given) ApplyTableBacklightWiring(board.table, d.panel);
      config.sinks.push_back(std::move(d));
    }
  }
  ApplyTablePmicBus(board.table, config.low_power);
  return config;
}

std::unique_ptr<VirtualPlatform> MakeBoardMachine(const Board &board) {
  auto machine = std::make_unique<VirtualPlatform>(BoardPlatformConfig(board));
  // Zero means that no failure is wanted. The two kinds are independent and may both be armed.
  // This happens before the machine is handed out, so the caller's first allocation is already
  // covered.
  if (board.pool_faults.fail_at_allocation != 0) machine->pei().fail_allocation_at(board.pool_faults.fail_at_allocation);
  if (board.pool_faults.fail_after_bytes != 0) machine->pei().fail_after_bytes(board.pool_faults.fail_after_bytes);
  return machine;
}

void ApplyBoardStep(Machine &machine, const BoardStep &step) {
  machine.clock().advance_ns(step.after_us * 1000);
  SinkModels &attached = sinks(machine);
  for (unsigned port : step.unplug) attached.detach(port);
  for (const SinkConfig &s : step.plug) attached.attach(s);
}

std::vector<SinkConfig> BoardSinksAfter(const Board &board, size_t steps) {
  std::vector<SinkConfig> now = board.sinks;
  for (size_t i = 0; i < steps && i < board.then.size(); ++i) {
    const BoardStep &step = board.then[i];
    for (unsigned port : step.unplug) std::erase_if(now, [port](const SinkConfig &s) { return s.port == port; });
    for (const SinkConfig &s : step.plug) {
      std::erase_if(now, [&s](const SinkConfig &o) { return o.port == s.port; });
      now.push_back(s);
    }
  }
  std::sort(now.begin(), now.end(), [](const SinkConfig &a, const SinkConfig &b) { return a.port < b.port; });
  return now;
}

std::vector<uint8_t> ReadBinaryFile(const std::filesystem::path &path, size_t max_bytes, const char *what) {
  try {
    return ReadRegularFile(path, max_bytes, what);
  } catch (const FileReadError &e) {
    throw BoardError(e.what());
  }
}

// Takes the first run of hex bytes in the text and ignores what follows a line of dashes or a
// later heading. Lines are counted even when skipped, so that messages give the true line. The
// number of bytes per line does not matter.
std::vector<uint8_t> ParseEdidHexText(std::string_view text, const std::string &origin) {
  std::vector<uint8_t> bytes;
  size_t line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    if (line.empty()) continue;
    // Three dashes are the minimum; a shorter run is treated as data and fails as a bad byte pair.
    if (line.find_first_not_of('-') == std::string_view::npos && line.size() >= 3) break;  // end of the hex part
    // A heading ("edid-decode (hex):", or the older "EDID (hex):" dump that
    // some files carry before the tool's own copy of the same bytes): before
    // the bytes it is skipped, after them it starts a second copy, which ends
    // the first.
    if (line.back() == ':') {
      if (bytes.empty()) continue;
      break;
    }
    for (size_t i = 0; i < line.size();) {
      if (line[i] == ' ' || line[i] == '\t') {
        ++i;
        continue;
      }
      const int high = HexDigit(line[i]);
      // A digit at the end of a line has no partner and gets -1, so a pair cannot span two lines.
      // Spaces between pairs are optional: "00FF" and "00 FF" both give two bytes, while "0 0F"
      // fails at its first digit.
      const int low = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
      if (high < 0 || low < 0) {
        const size_t token_end = line.find_first_of(" \t", i);
        throw BoardError(origin + ":" + std::to_string(line_number) + ": expected hex byte pairs; got \"" +
                         CutToken(line.substr(i, token_end == std::string_view::npos ? token_end : token_end - i)) +
                         "\"");
      }
      // Tested before the append, so exactly kMaxEdidBytes bytes pass and the next one is refused.
      if (bytes.size() == kMaxEdidBytes) {
        throw BoardError(origin + ":" + std::to_string(line_number) + ": more than " + std::to_string(kMaxEdidBytes) +
                         " EDID bytes (256 blocks of 128)");
      }
      bytes.push_back(static_cast<uint8_t>(high << 4 | low));
      i += 2;
    }
  }
  // Reached with no bytes when the text holds only blank lines, headings or a line of dashes.
  if (bytes.empty()) throw BoardError(origin + ": no EDID bytes (expected lines of hex byte pairs)");
  return bytes;
}

std::vector<uint8_t> ReadEdidFile(const std::filesystem::path &path) {
  // The file limit applies to the file as stored. Text takes several characters for each byte, so
  // the limit on EDID bytes is applied separately, in ParseEdidHexText or below for raw data.
  std::vector<uint8_t> bytes = ReadBinaryFile(path, kMaxEdidFileBytes, "an EDID file");
  if (bytes.empty()) throw BoardError(path.string() + ": the EDID file is empty");
  if (LooksLikeText(bytes)) {
    return ParseEdidHexText(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()),
                            path.string());
  }
  if (bytes.size() > kMaxEdidBytes) {
    throw BoardError(path.string() + ": " + std::to_string(bytes.size()) + " bytes; an EDID has at most " +
                     std::to_string(kMaxEdidBytes) + " (256 blocks of 128)");
  }
  return bytes;
}

SinkConfig ParseSinkArgument(std::string_view wanted) {
  const std::string where = "--sink " + CutToken(wanted);
  // Only the first two colons split the argument, so the file name may contain more.
  // "2:hdmi:monitor.bin" gives port "2", kind "hdmi" and file "monitor.bin".
  const size_t first = wanted.find(':');
  if (first == std::string_view::npos) throw BoardError(where + ": expected PORT:KIND[:EDID], e.g. 2:hdmi:monitor.bin");
  const std::string_view port = wanted.substr(0, first);
  std::string_view rest = wanted.substr(first + 1);
  const size_t second = rest.find(':');
  // Without a second colon the position is npos, and the kind is all of the rest.
  const std::string_view kind = rest.substr(0, second);
  SinkConfig sink;
  if (port == "1" || port == "2" || port == "3") {
    sink.port = static_cast<unsigned>(port[0] - '0');
  } else {
    throw BoardError(where + ": the port is 1, 2 or 3; got \"" + CutToken(port) + "\"");
  }
  bool known = false;
  for (size_t i = 0; i < std::size(kSinkKindNames); ++i) {
    if (kind == kSinkKindNames[i]) {
      sink.type = SinkKindFromIndex(i);
      known = true;
    }
  }
  if (!known) throw BoardError(where + ": the kind is hdmi, dvi, dp or edp; got \"" + CutToken(kind) + "\"");
  if (sink.type == SinkType::Edp) {
    sink.dp.max_link_rate = 0x0A;
    sink.dp.max_lane_count = 0x82;
    // An eDP sink without a file part has its EDID derived from the table later, in
    // BoardPlatformConfig. A trailing colon with nothing after it is an error and not a request
    // for this.
    sink.edid_from_table = second == std::string_view::npos;
  }
  if (second != std::string_view::npos) {
    const std::string file(rest.substr(second + 1));
    if (file.empty()) throw BoardError(where + ": the EDID file name after the second ':' is empty");
    try {
      sink.edid = ReadEdidFile(file);
    } catch (const BoardError &e) {
      // Puts the argument in front of the file's own message, so that the user sees which sink
      // failed.
      throw BoardError(where + ": " + e.what());
    }
    sink.edid_source = file;
  }
  return sink;
}

// Codes 0 to 16 count in steps of 32 MiB, so 16 gives 512. Codes 17 to 29 index the list of small
// sizes: 17 gives 8, 23 gives entry 6, which is 36, and 29 gives the last, 60. Higher codes have
// no size, and the caller decides what that means.
std::optional<uint32_t> ReservedMemoryMib(unsigned code) {
  static constexpr uint32_t kSmall[] = {8, 12, 16, 20, 24, 28, 36, 40, 44, 48, 52, 56, 60};
  if (code <= 16) return code * 32;
  if (code <= 29) return kSmall[code - 17];
  return std::nullopt;
}

}  // namespace fl::sim
