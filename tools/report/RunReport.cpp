// The report of `firstlight run`; see RunReport.h.
#include "tools/report/RunReport.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "sim/board/BoardTable.h"
#include "tools/report/DsiReport.h"
#include "tools/report/EdpReport.h"
#include "tools/report/Judgement.h"
#include "sim/board/PanelWiring.h"
#include "tools/report/ProfileReport.h"
#include "sim/devices/DpReceiver.h"
#include "sim/display/PlatformModels.h"
#include "sim/ports/Sinks.h"
#include "sim/machine/Hex.h"
#include "sim/table/TableLayout.h"
#include "sim/table/TableDump.h"
#include "sim/table/TableSummary.h"

namespace fl::command {

using namespace fl::sim;

using json = nlohmann::ordered_json;
namespace tf = table_format;

namespace {

// One decimal is enough for the text form: 1234.567 becomes "1234.6 us". The JSON keeps the finer
// value that Round() gives.
std::string Us(double us) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f us", us);
  return text;
}

// Lets the text renderer pass a JSON number straight to Hex(). The get<uint64_t>() throws on null
// or a string, so a field that can be null has to be tested before it comes here.
std::string Hex(const json &value, HexCase letters, int digits) { return Hex(value.get<uint64_t>(), letters, digits); }
std::string Us(const json &value) { return Us(value.get<double>()); }

// Rounds to three decimals, that is 1 ns when the value is in microseconds: 12.34567 becomes
// 12.346. This keeps floating-point noise from the summed times out of the JSON.
double Round(double us) { return std::round(us * 1000.0) / 1000.0; }

// A stall this long is no poll interval: a hang in it is the stall's.
constexpr uint64_t kLongStallUs = 1000000;

// Microseconds as seconds, without trailing zeros: "3600", "4294.967295".
std::string SecondsText(uint64_t us) {
  char text[48];
  std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(us / 1000000),
                static_cast<unsigned long long>(us % 1000000));
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

// A type without a name is still shown by its number, so an entry that DeviceRecords() turns into
// no record can be recognised in the table section.
std::string TypeText(uint16_t type) {
  const char *name = ChildDeviceTypeName(type);
  return name != nullptr ? std::string(name) + " (" + Hex(type, HexCase::kUpper, 4) + ")" : "type " + Hex(type, HexCase::kUpper, 4);
}

}  // namespace

// Text from a board (its name, file names) as one line of the text report:
// control characters shown as \xNN.
std::string EscapeControls(const std::string &text) {
  std::string out;
  // The loop variable has to be unsigned. With a signed char, the bytes of UTF-8 text (0x80 and
  // up) would be negative, pass the test below 0x20 and be escaped. As it is they are copied
  // unchanged, while a newline comes out as the four characters \x0A.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<std::string> InitNotCalled(const BootResult &boot) {
  if (boot.hang || boot.fault) return std::nullopt;
  if (!boot.service_found)
    return "the display service was not installed (the entry point returned " + StatusName(boot.entry_status) + ")";
  // A platform module that makes the call itself says in its result
  // whether it got that far.
  constexpr EFI_STATUS kNotStarted = EFI_ENCODE_ERROR(19);
  if (boot.platform && boot.platform->result_found && boot.platform->init_status == kNotStarted) {
    const PlatformModuleRun &p = *boot.platform;
    std::string why = "the platform module stopped before it (display service " + StatusName(p.service_status);
    if (p.table_status != kNotStarted) why += ", table " + StatusName(p.table_status);
    return why + ")";
  }
  return std::nullopt;
}

// Gives an empty string for a boot that did not hang. Callers that must tell "no hang" from an
// empty message test boot.hang themselves.
std::string HangMessage(const BootResult &boot) {
  if (!boot.hang) return {};
  const std::string &message = *boot.hang;
  // rfind with position 0 can only match at the start, so this is a prefix test. The 6 is the
  // length of "hang: ", and a message without the prefix is passed on whole.
  return message.rfind("hang: ", 0) == 0 ? message.substr(6) : message;
}

std::string HangMessage(const BootResult &boot, const Board &board) {
  const std::string message = HangMessage(boot);
  if (!boot.hang || boot.hang_stall_us < kLongStallUs) return message;
  // The machine names what was read most before the stop; the driver was
  // not polling it but in one stall. What passed: "virtual-time budget of
  // 60 s passed".
  const std::string budget = message.substr(0, message.find(';'));
  const std::string seconds = SecondsText(boot.hang_stall_us);
  const std::vector<TableWait> waits = DumpVideoTable(board.table).waits;
  const TableWait *wait = nullptr;
  for (const TableWait &w : waits) {
    if (w.microseconds != boot.hang_stall_us) continue;
    if (wait == nullptr || (w.parsed && !wait->parsed)) wait = &w;
  }
  if (wait != nullptr) {
    return "the table's panel sequence " + std::to_string(wait->sequence) + " (" + wait->role + ") asks for a wait of " +
           seconds + " s (offset " + std::to_string(wait->offset) + "); the " + budget + " in that wait";
  }
  return "the driver asked for a stall of " + seconds + " s; the " + budget + " in that stall";
}

// The refresh rate is the clock divided by the pixels of one whole frame, blanking included. The
// factor 1e6 takes kHz to mHz: 148500 kHz over 2200 x 1125 = 2475000 pixels gives 60000 mHz, which
// is 60 Hz.
json RunReportTiming(const PipeTiming &t, double pixel_clock_khz) {
  // Multiplied as doubles so that large totals cannot wrap in integer arithmetic. A pipe with zero
  // totals gives a refresh rate of 0 instead of a division by zero.
  const double pixels = double(t.h_total) * double(t.v_total);
  const double refresh_mhz = pixels > 0 ? pixel_clock_khz * 1e6 / pixels : 0.0;
  return {{"pixel_clock_khz", std::llround(pixel_clock_khz)},
          {"h_active", t.h_active},
          {"v_active", t.v_active},
          {"h_total", t.h_total},
          {"v_total", t.v_total},
          {"refresh_mhz", std::llround(refresh_mhz)}};
}

// Collects in a fixed order: TMDS ports 1 to 3 first, then the DisplayPort outputs, then the
// built-in panels. The order is kept in the JSON and in the text, where the first entry carries
// the "outputs" label.
json RunReportOutputs(Machine &machine) {
  json outputs = json::array();
  SinkModels *attached = find_sinks(machine);
  PlatformModels *hw = find_models(machine);
  if (attached == nullptr || hw == nullptr) return outputs;
  static const char *const kPipeNames[3] = {"A", "B", "C"};
  for (unsigned port = 1; port <= 3; ++port) {
    const HdmiPorts::Port p = attached->hdmi().port(port);
    // The pipe test also guards the array: kPipeNames has three entries, so a pipe_select above 2
    // must be dropped before it is used as an index or handed to pipe().
    if (!p.enabled || p.pipe_select > 2) continue;
    const Pipes::State pipe = hw->pipe(p.pipe_select);
    const PlatformModels::Lanes lanes = hw->lanes(port);
    // The raster comes from the pipe, but the clock is the one on the port's lanes. The reported
    // refresh rate therefore reflects what the cable carries.
    const double clock_khz = lanes.port_clock_khz;
    // Stands only when the port has no TMDS sink. Otherwise the sink's own verdict replaces it, so
    // a lit port can still report "no signal".
    std::string verdict = "no signal: no display attached";
    if (TmdsSink *sink = attached->tmds(port)) verdict = sink->verdict();
    outputs.push_back({
        {"kind", p.hdmi_mode ? "HDMI" : "DVI"},
        {"port", port},
        {"pipe", kPipeNames[p.pipe_select]},
        {"timing", RunReportTiming(pipe.timing, clock_khz)},
        {"link", nullptr},
        {"verdict", verdict},
    });
  }
  for (auto &dp : RunReportDpOutputs(machine)) outputs.push_back(std::move(dp));
  for (auto &edp : RunReportEdpOutputs(machine)) outputs.push_back(std::move(edp));
  return outputs;
}

// --- DisplayPort outputs ----------------------------------------------------

json RunReportDpLink(Machine &machine, unsigned port) {
  // The link is described when either end has something to tell. A sink on a port that is off
  // still gives an object, and so does an enabled port with no sink; null is left for a port with
  // neither, or a number outside 1..3.
  SinkModels *attached = find_sinks(machine);
  if (attached == nullptr || port < 1 || port > 3) return nullptr;
  DpSink *sink = attached->dp(port);
  const DpLinkSignal s = attached->dp_signal(port);
  if (sink == nullptr && !s.port_enabled) return nullptr;
  json link;
  link["rate_mbps"] = std::llround(s.rate_mbps());
  link["lanes"] = s.lanes;
  // Training is read from the sink's side. With no sink nobody can confirm it, so the link counts
  // as untrained with zero passes even though the port is sending.
  bool trained = false;
  unsigned passes = 0;
  if (sink != nullptr) {
    trained = sink->link().trained;
    passes = sink->receiver().training_passes();
  }
  link["trained"] = trained;
  link["training_passes"] = passes;
  // The signal carries one drive setting for the whole port, so the same level is repeated for
  // each driven lane. With four lanes at swing 2 the list is [2, 2, 2, 2]; with no lanes both
  // lists are empty.
  json swing = json::array(), pre = json::array();
  for (unsigned lane = 0; lane < s.lanes; ++lane) {
    swing.push_back(s.drive.swing);
    pre.push_back(s.drive.pre_emphasis);
  }
  link["swing"] = swing;
  link["pre_emphasis"] = pre;
  return link;
}

// Renders the object from RunReportDpLink(). A rate of 2700 Mbit/s on two lanes reads "2 lanes at
// 2.70 Gbit/s, trained (1 training pass), swing 0/0, pre-emphasis 0/0". A null link gives an empty
// string.
std::string DpLinkText(const json &link) {
  if (!link.is_object()) return {};
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.2f", link["rate_mbps"].get<double>() / 1000.0);
  // Joins the levels with slashes, one per lane. They are read as int because a level can be -1,
  // and an empty list shows as "-" so that the sentence has no gap.
  auto levels = [](const json &list) {
    std::string text;
    for (const json &v : list) {
      if (!text.empty()) text += '/';
      text += std::to_string(v.get<int>());
    }
    return text.empty() ? std::string("-") : text;
  };
  const unsigned passes = link["training_passes"].get<unsigned>();
  return std::to_string(link["lanes"].get<unsigned>()) + " lanes at " + rate + " Gbit/s, " +
         (link["trained"].get<bool>() ? "trained" : "not trained") + " (" + std::to_string(passes) +
         (passes == 1 ? " training pass" : " training passes") + "), swing " + levels(link["swing"]) +
         ", pre-emphasis " + levels(link["pre_emphasis"]);
}

json RunReportDpOutputs(Machine &machine) {
  json outputs = json::array();
  SinkModels *attached = find_sinks(machine);
  if (attached == nullptr || find_models(machine) == nullptr) return outputs;
  static const char *const kPipeNames[3] = {"A", "B", "C"};
  for (unsigned port = 1; port <= 3; ++port) {
    if (attached->edp(port) != nullptr) continue;  // built-in panels: RunReportEdpOutputs
    const DpLinkSignal s = attached->dp_signal(port);
    // A negative pipe means the port selects none. It has to be skipped before the pipe number is
    // used as an index into kPipeNames.
    if (!s.port_enabled || s.pipe < 0) continue;
    const PipeTiming &t = s.timing;
    std::string verdict = "no signal: no display attached";
    if (DpSink *sink = attached->dp(port)) verdict = sink->verdict();
    outputs.push_back({
        {"kind", "DP"},
        {"port", port},
        {"pipe", kPipeNames[s.pipe]},
        {"timing", RunReportTiming(t, s.pipe_clock_khz)},
        {"link", RunReportDpLink(machine, port)},
        {"verdict", verdict},
    });
  }
  return outputs;
}

// Gives null instead of an empty object when there are no display models. RunReportText() tests
// for an object and then leaves the "core clock" line out.
json RunReportCoreClock(Machine &machine) {
  PlatformModels *hw = find_models(machine);
  if (hw == nullptr) return nullptr;
  CoreClockStatus &clock = hw->core_clock();
  const CoreClockStatus::State s = clock.state();
  return {{"in_force_khz", s.core_khz},
          {"fused_max_khz", hw->clock_unit().fused_max_core_khz()},
          {"peak_khz", clock.peak_khz()},
          {"overclock", clock.overclock() ? json(*clock.overclock()) : json(nullptr)}};
}

json RunReportSinkVerdicts(Machine &machine) {
  // Starts as an object, not as null, so that the result is {} when nothing is attached and
  // RunReportJson() can look up ports in it.
  json verdicts = json::object();
  SinkModels *attached = find_sinks(machine);
  if (attached == nullptr) return verdicts;
  // Each port is asked for all three sink types, and the calls give null for a type that is not
  // there. The key is the port number as text, the same form that RunReportJson() uses to match a
  // verdict to its sink.
  for (unsigned port = 1; port <= 3; ++port) {
    if (TmdsSink *sink = attached->tmds(port)) verdicts[std::to_string(port)] = sink->verdict();
    if (DpSink *sink = attached->dp(port)) verdicts[std::to_string(port)] = sink->verdict();
    if (EdpPanelSink *panel = attached->edp(port)) verdicts[std::to_string(port)] = panel->verdict();
  }
  return verdicts;
}

std::vector<const char *> ChildDeviceKinds(uint16_t type) {
  switch (type) {
    case tf::kTypeEdp: return {"edp"};
    case tf::kTypeDsi: return {"dsi"};
    case tf::kTypeDp: return {"dp"};
    case tf::kTypeDvi: return {"dvi"};
    case tf::kTypeHdmi: return {"hdmi", "dvi"};
    case tf::kTypeDpDvi: return {"dp", "dvi"};
    case tf::kTypeDpHdmiDvi: return {"dp", "hdmi", "dvi"};
    default: return {};
  }
}

unsigned ChildDevicePort(uint8_t port_byte) {
  switch (port_byte) {
    case 1: case 7: return 1;
    case 2: case 8: return 2;
    case 3: case 9: return 3;
    default: return 0;
  }
}

namespace {

// A display-device record as the driver builds it from a child-device entry.
struct DeviceRecord {
  uint16_t handle = 0;
  // Points at a string literal, so records can be copied freely. Compare it through string_view,
  // as the code below does, since == on two pointers would compare addresses.
  const char *kind = "";
  unsigned port = 0;        // 1..3, 0 for none; the port byte for DSI
  // The pin pair the table names for this entry. It can differ from the pair the display is wired
  // to, which is one of the faults TmdsReason() looks for.
  uint8_t ddc_pin = 0;
  bool connector_has_hdmi = false;  // the entry gives its port an HDMI record too
};

std::vector<DeviceRecord> DeviceRecords(const TableSummary &t) {
  std::vector<DeviceRecord> records;
  for (const TableSummary::Child &c : t.child_devices) {
    const std::vector<const char *> kinds = ChildDeviceKinds(c.type);
    const bool has_hdmi = c.type == tf::kTypeHdmi || c.type == tf::kTypeDpHdmiDvi;
    for (const char *kind : kinds) {
      DeviceRecord r;
      r.handle = c.handle;
      r.kind = kind;
      r.port = std::string_view(kind) == "dsi" ? c.port : ChildDevicePort(c.port);
      r.ddc_pin = c.ddc_pin;
      r.connector_has_hdmi = has_hdmi;
      records.push_back(r);
    }
  }
  return records;
}

// The monitor side of the HDMI test: an audio data block in a first
// extension that is a CTA-861 block of revision 3 (what makes a connector
// light as HDMI).
bool AnnouncesHdmi(const std::vector<uint8_t> &e) {
  // The size test must come first because the later ones read up to byte 129. Byte 126 is the
  // extension count, and the first extension starts at 128 with its tag and revision.
  if (e.size() < 256 || e[126] == 0 || e[128] != 0x02 || e[129] != 3) return false;
  // Byte 130 says where the data blocks end, relative to the start of the extension. The cap at
  // 0xFF keeps a bad offset from leading the walk past the 256 bytes checked above.
  const size_t end = std::min<size_t>(0x80 + e[130], 0xFF);
  // Data blocks start four bytes into the extension. The low five bits of a block's first byte are
  // its length and the top three its tag, so 0x47 at 0x84 is tag 2 with 7 bytes and the next block
  // is at 0x8C; 0x23 there is tag 1, audio. The added 1 covers the header byte and makes every
  // step move forward, even over a block of length 0.
  for (size_t at = 0x84; at < end; at += (e[at] & 0x1F) + 1u) {
    if ((e[at] >> 5) == 1) return true;
  }
  return false;
}

// Looks at the eight fixed bytes only; the checksum is not examined. A shorter or empty EDID fails
// the size test before anything is read.
bool HasEdidHeader(const std::vector<uint8_t> &e) {
  static constexpr uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  return e.size() >= 8 && std::equal(kHeader, kHeader + 8, e.begin());
}

// The fastest pixel clock a TMDS port carries (kHz).
constexpr double kTmdsPortLimitKhz = 297000;

// The fastest pixel clock the core display clock serves: the fused
// maximum less the 5 % margin every pixel clock needs (0 when unknown).
double CoreClockLimitKhz(Machine &machine) {
  PlatformModels *hw = find_models(machine);
  return hw == nullptr ? 0 : hw->clock_unit().fused_max_core_khz() * 0.95;
}

// The tighter of a path's limit and the core clock's, with its carrier.
std::pair<double, std::string> PathLimit(double path_khz, const std::string &path, double core_khz) {
  if (core_khz > 0 && core_khz < path_khz) return {core_khz, "the core display clock (with its 5 % margin)"};
  return {path_khz, path};
}

// "no timing fits: ..." when every timing the EDID lists with a known
// clock needs more than limit_khz, which `carrier` ("the port") carries;
// empty when one fits or the EDID lists none.
std::string NoTimingFits(const std::vector<uint8_t> &edid, double limit_khz, const std::string &carrier) {
  const EdidTimings timings = ReadEdidTimings(edid);
  const SupportedTiming *least = nullptr;
  unsigned count = 0;
  for (const SupportedTiming &t : timings.timings) {
    double clock = t.clock_khz > 0 ? t.clock_khz : t.expected_clock_khz(t.h_total, t.v_total);
    if (clock <= 0) continue;
    if (clock <= limit_khz) return {};
    ++count;
    if (least == nullptr || clock < (least->clock_khz > 0 ? least->clock_khz : least->expected_clock_khz(least->h_total, least->v_total))) {
      least = &t;
    }
  }
  if (least == nullptr) return {};
  char text[256];
  const double clock = least->clock_khz > 0 ? least->clock_khz : least->expected_clock_khz(least->h_total, least->v_total);
  const std::string timing = std::to_string(least->h_active) + " x " + std::to_string(least->v_active) +
                             (least->interlaced ? " interlaced" : "") + " at " +
                             std::to_string(std::llround(least->refresh_hz)) + " Hz";
  if (count == 1) {
    std::snprintf(text, sizeof text, "no timing fits: its only timing, %s, needs %g MHz; %s carries %g MHz",
                  timing.c_str(), clock / 1000.0, carrier.c_str(), limit_khz / 1000.0);
  } else {
    std::snprintf(text, sizeof text,
                  "no timing fits: its %u timings need %g MHz and more (%s the least); %s carries %g MHz", count,
                  clock / 1000.0, timing.c_str(), carrier.c_str(), limit_khz / 1000.0);
  }
  return text;
}

// Why a TMDS record (hdmi or dvi) on a digital port came out as it did.
std::pair<bool, std::string> TmdsReason(Machine &machine, SinkModels &attached, const DeviceRecord &r,
                                        const BootResult &boot, const json &outputs) {
  const std::string port = std::to_string(r.port);
  const bool want_hdmi = std::string_view(r.kind) == "hdmi";
  for (const json &o : outputs) {
    // DSI outputs name their port "A" or "C".
    if (!o.contains("port") || !o["port"].is_number() || o["port"].get<unsigned>() != r.port) continue;
    if (o.value("kind", std::string()) == "DP") return {false, "the connector is driven as DisplayPort"};
    const bool lit_hdmi = o.value("kind", std::string()) == "HDMI";
    if (lit_hdmi == want_hdmi) {
      return {true, "lit on pipe " + o.value("pipe", std::string("?")) + "; the monitor says: " +
                        o.value("verdict", std::string("?"))};
    }
    return {false, want_hdmi ? "the DVI record drives this monitor (it announces no HDMI features)"
                             : "the HDMI record drives this monitor (it is an HDMI monitor)"};
  }
  const PeiCore &pei = machine.pei();
  if (pei.refused_allocations() > 0) {
    return {false, "PEI pool exhausted after " + std::to_string(pei.allocation_count()) + " allocations (" +
                       std::to_string(pei.allocated_bytes()) + " bytes)"};
  }
  const SinkDescription *sink = attached.sink(r.port);
  const DdcController::Tally tally = attached.ddc().tally(r.ddc_pin, 0xA0);
  const unsigned sink_pin = sink == nullptr ? 0 : (sink->ddc_pin != 0 ? sink->ddc_pin : r.port);
  if (sink != nullptr && sink->type == SinkType::Dp) {
    return {false, "the display attached is a DisplayPort sink (its EDID is behind AUX, not on DDC)"};
  }
  if (tally.cycles == 0) {
    if (sink == nullptr) return {false, "nothing attached (hot-plug low)"};
    if (sink->hot_plug_low) return {false, "the hot-plug line stays low; DDC was not tried"};
    return {false, "detection did not reach the port (DisplayInit: " + StatusName(boot.init_status) + ")"};
  }
  if (tally.unanswered == tally.cycles) {
    if (sink != nullptr && sink_pin != r.ddc_pin) {
      return {false, "the sink answers on DDC pin " + std::to_string(sink_pin) + ", the table says pin " +
                         std::to_string(r.ddc_pin)};
    }
    return {false, "no EDID: nothing answered at 0xA0"};
  }
  if (sink == nullptr || !HasEdidHeader(sink->edid)) return {false, "the EDID at 0xA0 has no valid header"};
  // The driver read the EDID and found nothing the port could drive.
  if (boot.init_status != EFI_SUCCESS) {
    const auto [limit, carrier] = PathLimit(kTmdsPortLimitKhz, "the port", CoreClockLimitKhz(machine));
    if (const std::string why = NoTimingFits(sink->edid, limit, carrier); !why.empty()) {
      return {true, "detected, not lit: " + why};
    }
  }
  const bool hdmi_sink = AnnouncesHdmi(sink->edid);
  const bool detected = want_hdmi ? hdmi_sink : (!hdmi_sink || !r.connector_has_hdmi);
  if (!detected) {
    return {false, want_hdmi ? "the monitor announces no HDMI features (no audio data block in a CTA-861 "
                               "revision 3 extension); the connector's DVI record drives it"
                             : "the monitor is an HDMI monitor; the connector's HDMI record drives it"};
  }
  std::string why = "detected, not lit";
  PlatformModels *hw = find_models(machine);
  bool pll_unlocked = false;
  for (unsigned channel = 0; hw != nullptr && channel < 3; ++channel) {
    const PortPll::State pll = hw->pll(channel);
    if (pll.enabled && !pll.locked) pll_unlocked = true;
  }
  if (pll_unlocked) why += ": the port PLL never locked";
  if (!pll_unlocked && hw != nullptr && hw->mailbox().busy()) why += ": the sideband mailbox stays busy";
  if (boot.init_status != EFI_SUCCESS) why += " (DisplayInit: " + StatusName(boot.init_status) + ")";
  if (TmdsSink *monitor = attached.tmds(r.port)) why += "; the monitor says: " + monitor->verdict();
  return {true, why};
}

std::string GbitText(double mbps) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", std::round(mbps) / 1000.0);
  return text;
}

// Why a DisplayPort sink left dark beside another lit DisplayPort-class
// link could not run at that link's rate (the controller's one link-rate
// select serves both): the sink does not reach it, or its preferred timing
// needs more on its lanes. Empty when that is not why.
std::string SharedLinkRateReason(DpSink &sink, const DpCapabilities &caps, unsigned port, const json &outputs) {
  for (const json &o : outputs) {
    const std::string kind = o.value("kind", std::string());
    if ((kind != "eDP" && kind != "DP") || o.value("port", 0u) == port || !o.contains("link") ||
        !o["link"].value("trained", false)) {
      continue;
    }
    const double rate = o["link"].value("rate_mbps", 0.0);
    const std::string who = kind == "eDP" ? "the panel" : "the monitor on port " + std::to_string(o.value("port", 0u));
    const std::string runs = who + " runs its link at " + GbitText(rate) + " Gbit/s";
    // The port drives 2.7 Gbit/s at the most.
    const double reach = std::min(DpRateCodeSymbolKhz(caps.max_link_rate) / 100.0, 2700.0);
    if (reach + 1 < rate) return runs + "; the monitor reaches only " + GbitText(reach);
    const unsigned lanes = caps.max_lane_count & 0x1F;
    for (const SupportedTiming &t : sink.timings().timings) {
      if (t.source != "detailed" || t.clock_khz <= 0 || lanes == 0) continue;
      const double need_mbps = t.clock_khz * 24 / 1000.0;
      if (need_mbps <= lanes * rate * 0.8) return {};
      return runs + "; the monitor needs " + (need_mbps <= lanes * 2700.0 * 0.8 ? "2.7" : "more than 2.7") + " for " +
             std::to_string(t.h_active) + " x " + std::to_string(t.v_active) + " on " + std::to_string(lanes) +
             (lanes == 1 ? " lane" : " lanes");
    }
  }
  return {};
}

// A DisplayPort record with a DP sink on its port: lit when its port sends
// to the sink (what the sink makes of it follows), else not lit and what the
// sink says.
void DpRecordReason(SinkModels &attached, unsigned port, const json &outputs, double core_limit_khz, json *detected,
                    std::string *reason) {
  for (const json &o : outputs) {
    if (o.value("kind", std::string()) != "DP" || o.value("port", 0u) != port) continue;  // DSI ports are "A", "C"
    *detected = true;
    const std::string verdict = o.value("verdict", std::string("?"));
    const std::string pipe = o.value("pipe", std::string("?"));
    *reason = (VerdictLit(verdict) ? "lit on pipe " + pipe : "the port sends from pipe " + pipe) +
              "; the monitor says: " + verdict;
    return;
  }
  *reason = "a DisplayPort sink is attached; " + *reason;
  DpSink *sink = attached.dp(port);
  const SinkDescription *description = attached.sink(port);
  // The driver read the sink's capabilities: detection ran.
  if (sink != nullptr && sink->answered_requests() > 0) *detected = true;
  if (description != nullptr) {
    if (const std::string why = DpCapabilityReason(description->dp); !why.empty()) {
      *reason += "; " + why;
    } else if (sink != nullptr) {
      if (const std::string shared = SharedLinkRateReason(*sink, description->dp, port, outputs); !shared.empty()) {
        *reason += "; " + shared;
      } else {
        // What the sink's lanes carry at its rate (the port's 2.7 Gbit/s at
        // the most), 24 bits a pixel.
        const unsigned lanes = description->dp.max_lane_count & 0x1F;
        const double symbol_khz = std::min(DpRateCodeSymbolKhz(description->dp.max_link_rate), 270000.0);
        const std::string link = "the link (" + std::to_string(lanes) + (lanes == 1 ? " lane" : " lanes") + " at " +
                                 GbitText(symbol_khz / 100.0) + " Gbit/s)";
        const auto [limit, carrier] = PathLimit(lanes * symbol_khz * 8 / 24, link, core_limit_khz);
        if (const std::string why = NoTimingFits(description->edid, limit, carrier); !why.empty()) {
          *reason += "; " + why;
        }
      }
    }
  }
  if (sink != nullptr) *reason += "; the monitor says: " + sink->verdict();
}

}  // namespace

json RunReportDevices(Machine &machine, const Board &board, const BootResult &boot, const json &outputs) {
  json devices = json::array();
  const TableSummary t = SummarizeTable(board.table);
  const MachineConfig &m = board.machine;
  const bool controller_ok = m.vendor_id == 0x7A5C && m.device_id >= 0x3C50 && m.device_id <= 0x3C53;
  const bool signature_ok = t.bytes >= 4 && t.signature_sum == tf::kSignatureSum;
  SinkModels *attached = find_sinks(machine);
  for (const DeviceRecord &r : DeviceRecords(t)) {
    const std::string_view kind = r.kind;
    const std::string where =
        (kind == "edp" || kind == "dsi" ? std::string("panel") : "port " + std::to_string(r.port)) + " (" + r.kind +
        ")";
    json detected = false;
    std::string reason;
    if (boot.hang) {
      detected = nullptr;
      reason = "the boot hung: " + HangMessage(boot, board);
    } else if (!boot.service_found) {
      reason = "the display service was not installed (entry point: " + StatusName(boot.entry_status) + ")";
    } else if (!controller_ok) {
      reason = "the driver refused the controller (" + Hex(m.vendor_id, HexCase::kUpper, 4) + ":" + Hex(m.device_id, HexCase::kUpper, 4) + ")";
    } else if (!signature_ok) {
      reason = "the driver refused the table: its first four bytes sum to " + std::to_string(t.signature_sum) +
               ", not 272";
    } else if ((kind == "hdmi" || kind == "dvi") && r.port != 0 && attached != nullptr) {
      auto [found, why] = TmdsReason(machine, *attached, r, boot, outputs);
      detected = found;
      reason = why;
    } else if (kind == "dsi") {
      auto [found, why] = DsiDeviceReason(machine, r.port, boot, outputs, board.table);
      detected = found;
      reason = why;
    } else if (r.port == 0) {
      reason = "the port byte names no digital port";
    } else {
      // Panels and DisplayPort: what the machine shows of them here is
      // whether anything is attached; whether the driver detected a display
      // that is there it cannot tell.
      detected = nullptr;
      reason = "not lit (DisplayInit: " + StatusName(boot.init_status) + ")";
      if (machine.pei().refused_allocations() > 0) {
        detected = false;
        reason = "PEI pool exhausted after " + std::to_string(machine.pei().allocation_count()) + " allocations (" +
                 std::to_string(machine.pei().allocated_bytes()) + " bytes)";
      } else if (kind == "edp" && attached != nullptr) {
        EdpRecordReason(machine, r.port, outputs, &detected, &reason);
      } else if (kind == "dp" && attached != nullptr) {
        const SinkDescription *sink = attached->sink(r.port);
        if (sink == nullptr) {
          detected = false;
          reason = "nothing attached";
        } else if (sink->type != SinkType::Dp) {
          detected = false;
          reason = std::string("the display attached is a ") + SinkTypeName(sink->type) + " sink, not DisplayPort";
        } else {
          DpRecordReason(*attached, r.port, outputs, CoreClockLimitKhz(machine), &detected, &reason);
        }
      }
    }
    devices.push_back({{"handle", r.handle},
                       {"kind", r.kind},
                       {"port", r.port},
                       {"detected", detected},
                       {"reason", where + ": " + reason}});
  }
  return devices;
}

namespace {

// The child device a mask bit of an output-set entry names (the first
// built-in panel for 0x08), or null.
const TableSummary::Child *MaskDevice(const TableSummary &t, uint8_t bit) {
  for (const TableSummary::Child &c : t.child_devices) {
    if (c.handle == bit) return &c;
  }
  return nullptr;
}

// "DP port 2", "HDMI port 2", "panel", "DSI panel": a device of a set.
std::string SetDeviceName(const TableSummary::Child &c) {
  const std::vector<const char *> kinds = ChildDeviceKinds(c.type);
  const std::string_view first = kinds.empty() ? std::string_view() : std::string_view(kinds[0]);
  if (first == "edp") return "panel";
  if (first == "dsi") return "DSI panel";
  std::string kind = first.empty() ? std::string("device") : std::string(first);
  for (char &ch : kind) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return kind + " port " + std::to_string(ChildDevicePort(c.port));
}

// Whether a lit output is the display of a child device.
bool OutputOfDevice(const json &o, const TableSummary::Child &c) {
  const std::string kind = o.value("kind", std::string());
  const std::vector<const char *> kinds = ChildDeviceKinds(c.type);
  if (kinds.empty()) return false;
  const std::string_view first = kinds[0];
  if (first == "edp") return kind == "eDP";
  if (first == "dsi") return kind == "DSI";
  return kind != "eDP" && kind != "DSI" && o.contains("port") && o["port"].is_number() &&
         o["port"].get<unsigned>() == ChildDevicePort(c.port);
}

// Why a device of a set did not light, from the devices section: the
// reasons of its records that were detected or may have been, else the
// first record's. False when none of its records was detected (the set was
// then no usable set).
std::pair<bool, std::string> SetDeviceReason(const TableSummary::Child &c, const json &devices) {
  std::string why;
  std::string first;
  for (const json &d : devices) {
    if (d.value("handle", 0u) != c.handle) continue;
    const std::string reason = d.value("reason", std::string());
    if (first.empty()) first = reason;
    if (d["detected"].is_boolean() && !d["detected"].get<bool>()) continue;
    // The status is the report's own line; the set's outcome says it once.
    std::string said = reason;
    const size_t at = said.find("not lit (DisplayInit: ");
    const size_t end = at == std::string::npos ? at : said.find("); ", at);
    if (end != std::string::npos) said.erase(at, end + 3 - at);
    why += (why.empty() ? "" : "; ") + said;
  }
  if (why.empty()) return {false, first};
  return {true, why};
}

}  // namespace

json RunReportOutputSets(const Board &board, const BootResult &boot, const json &outputs, const json &devices) {
  const TableSummary t = SummarizeTable(board.table);
  json sets = json::array();
  json chosen = nullptr;
  const bool boot_done = !boot.hang && boot.service_found;
  // A set lit only when DisplayInit said so: an output whose port sends
  // after a failed enable is no set that lit.
  const bool init_lit = boot_done && boot.init_status == EFI_SUCCESS;
  for (const TableSummary::Combination &e : t.combinations) {
    json set = {{"entry", e.entry}, {"first", e.first}, {"second", e.second}};
    std::vector<const TableSummary::Child *> members;
    std::string problem;
    if (e.first == 0 && e.second == 0) {
      problem = "empty";
    } else if (e.first == 0 || (e.first & (e.first - 1)) != 0) {
      problem = "skipped: its first byte names no single device";
    }
    for (uint8_t mask : {e.first, e.second}) {
      if (mask == 0 || (mask & (mask - 1)) != 0) continue;
      const TableSummary::Child *c = MaskDevice(t, mask);
      if (c == nullptr) {
        if (problem.empty()) problem = "skipped: the table has no device of handle " + Hex(mask, HexCase::kUpper, 2);
        continue;
      }
      if (std::find(members.begin(), members.end(), c) == members.end()) members.push_back(c);
    }
    std::string name;
    for (const TableSummary::Child *c : members) name += (name.empty() ? "" : " + ") + SetDeviceName(*c);
    set["name"] = name.empty() ? json(nullptr) : json(name);
    bool lit = false;
    if (problem.empty() && init_lit && chosen.is_null()) {
      for (const json &o : outputs) {
        if (!members.empty() && OutputOfDevice(o, *members[0])) lit = true;
      }
    }
    std::string outcome;
    if (!problem.empty()) {
      outcome = problem;
    } else if (lit) {
      outcome = "lit";
      chosen = e.entry;
    } else if (!chosen.is_null()) {
      outcome = "not tried (an earlier set lit)";
    } else if (!boot_done) {
      outcome = "not reached";
    } else {
      std::string undetected;
      for (const TableSummary::Child *c : members) {
        auto [maybe, why] = SetDeviceReason(*c, devices);
        if (!maybe) undetected += (undetected.empty() ? "" : "; ") + why;
        outcome += (outcome.empty() ? "" : "; ") + why;
      }
      outcome = undetected.empty() ? "did not light: " + outcome
                                   : "not usable, a device of it was not detected: " + undetected;
    }
    set["lit"] = lit;
    set["outcome"] = outcome;
    sets.push_back(set);
  }
  // Without an entry that lit, the driver lights detected devices alone, as
  // sets of one in table order, when no entry names a detected device.
  if (chosen.is_null() && init_lit) {
    for (const TableSummary::Child &c : t.child_devices) {
      bool lit = false;
      for (const json &o : outputs) {
        if (OutputOfDevice(o, c)) lit = true;
      }
      if (lit) {
        chosen = "the " + SetDeviceName(c) + " alone (no output-set entry of the table names a detected device)";
        break;
      }
    }
  }
  return {{"chosen", chosen}, {"sets", sets}};
}

json RunReportJson(const Board &board, const BootResult &boot, const json &outputs, const json &verdicts) {
  const MachineConfig &m = board.machine;
  json report;
  report["board"] = {{"name", board.name}, {"source", board.source}, {"description", board.description}};

  const unsigned size_code = (m.graphics_control >> 3) & 0x1F;
  const auto mib = ReservedMemoryMib(size_code);
  report["controller"] = {
      {"vendor_id", m.vendor_id},
      {"device_id", m.device_id},
      {"revision", m.revision_id},
      {"command", m.command},
      {"bar0", m.bar0},
      {"bar2", m.bar2},
      {"reserved_memory",
       {{"base", m.reserved_memory_base}, {"size_code", size_code}, {"size_mib", mib ? json(*mib) : json(nullptr)}}},
      {"clock_fuse", m.clock_fuse},
  };

  const TableSummary t = SummarizeTable(board.table);
  json blocks = json::array();
  for (const auto &b : t.blocks) {
    blocks.push_back({{"id", b.id}, {"offset", b.offset}, {"size", b.size}, {"truncated", b.truncated}});
  }
  json children = json::array();
  for (const auto &c : t.child_devices) {
    const char *name = ChildDeviceTypeName(c.type);
    children.push_back({{"entry", c.entry},
                        {"handle", c.handle},
                        {"type", c.type},
                        {"type_name", name != nullptr ? json(name) : json(nullptr)},
                        {"port", c.port},
                        {"ddc_pin", c.ddc_pin},
                        {"aux_channel", c.aux_channel}});
  }
  report["table"] = {
      {"source", board.table_source},
      {"bytes", t.bytes},
      {"signature_sum", t.signature_sum},
      {"signature_ok", t.bytes >= 4 && t.signature_sum == tf::kSignatureSum},
      {"size_field", t.size_field ? json(*t.size_field) : json(nullptr)},
      {"version", t.version ? json(*t.version) : json(nullptr)},
      {"blocks", blocks},
      {"child_devices", children},
      {"findings", t.findings},
  };

  // A status only for a call that was made and answered.
  const std::optional<std::string> not_called = InitNotCalled(boot);
  const bool called = !boot.hang && !not_called;
  report["entry_status"] = StatusName(boot.entry_status);
  report["service_found"] = boot.service_found;
  report["init_status"] = called ? json(StatusName(boot.init_status)) : json(nullptr);
  report["get_mode_status"] = called ? json(StatusName(boot.get_mode_status)) : json(nullptr);
  report["init_not_called"] = not_called ? json(*not_called) : json(nullptr);
  if (boot.mode_valid && !boot.hang) {
    report["mode"] = {
        {"width", boot.info.HorizontalResolution},
        {"height", boot.info.VerticalResolution},
        {"pixels_per_scan_line", boot.info.PixelsPerScanLine},
        {"pixel_format", static_cast<uint32_t>(boot.info.PixelFormat)},
        {"frame_buffer_base", static_cast<uint64_t>(boot.mode.FrameBufferBase)},
        {"frame_buffer_size", static_cast<uint64_t>(boot.mode.FrameBufferSize)},
        {"max_mode", boot.mode.MaxMode},
        {"mode", boot.mode.Mode},
    };
  } else {
    report["mode"] = nullptr;
  }
  report["outputs"] = outputs.is_array() ? outputs : json::array();
  report["boot_time_us"] = Round(boot.boot_time_us);
  report["entry_time_us"] = Round(boot.entry_time_us);
  report["init_time_us"] = Round(boot.init_time_us);
  report["stalled_us"] = Round(boot.stalled_us);
  report["bus_time_us"] = Round(std::max(0.0, boot.boot_time_us - boot.stalled_us));
  report["accesses"] = boot.accesses;
  report["profile"] = ProfileJson(boot.profile);
  report["pool"] = {{"bytes", boot.pool_bytes}, {"allocations", boot.pool_allocations}};

  json sinks = json::array();
  for (const SinkConfig &s : board.sinks) {
    json edid = nullptr;
    if (!s.edid.empty()) {
      edid = {{"source", s.edid_source}, {"bytes", s.edid.size()}};
    } else if (s.edid_from_table) {
      // A panel without an EDID file of its own answers with one made from
      // the table's timing and identity.
      edid = {{"source", "the table's panel data"}, {"bytes", PanelEdidFromTable(board.table).size()}};
    }
    const std::string port = std::to_string(s.port);
    const json verdict = verdicts.is_object() && verdicts.contains(port) ? verdicts[port] : json(nullptr);
    sinks.push_back({{"port", s.port}, {"kind", SinkTypeName(s.type)}, {"edid", edid}, {"verdict", verdict}});
  }
  report["sinks"] = sinks;
  report["hang"] = boot.hang ? json(HangMessage(boot, board)) : json(nullptr);
  return report;
}

void RunReportPictures(json &outputs, const std::vector<RunPicture> &pictures) {
  for (const RunPicture &image : pictures) {
    json picture = json::object();
    picture["width"] = image.width;
    picture["height"] = image.height;
    picture["findings"] = image.findings;
    if (!image.png.empty()) picture["png"] = image.png;
    for (json &output : outputs) {
      if (!output.contains("pipe") || output["pipe"] != image.pipe) continue;
      output["picture"] = picture;
      // What the monitor shows is only as whole as what the plane could
      // fetch: a part read from no memory makes it a wrong picture.
      if (output["verdict"].is_string()) output["verdict"] = JudgedVerdict(output["verdict"].get<std::string>(), image.findings);
    }
  }
}

// A port as the report names it: 1..3 for the digital ports, "A" or "C"
// for the DSI ports.
static std::string PortText(const json &port) {
  // The type of the JSON value decides, since number and string ports share one field. A number
  // has to be converted because get<std::string>() would throw on it.
  return port.is_string() ? port.get<std::string>() : std::to_string(port.get<unsigned>());
}

namespace {

// The text report: one line per fact, a label of 12 columns first (empty
// on the lines that continue the one above), text from the report with
// control characters escaped.
class TextLines {
 public:
  void line(const std::string &label, const std::string &text) {
    std::string padded = label;
    padded.resize(12, ' ');
    out_ += padded + EscapeControls(text) + "\n";
  }
  // Lines under one label: the label on the first only.
  void lines(const std::string &label, const std::vector<std::string> &texts) {
    for (size_t i = 0; i < texts.size(); ++i) line(i == 0 ? label : "", texts[i]);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

void BoardAndControllerText(const json &r, TextLines &text) {
  const json &board = r["board"];
  text.line("board", board["name"].get<std::string>() + " (" + board["source"].get<std::string>() + ")");
  const json &c = r["controller"];
  text.line("controller", "device " + Hex(c["vendor_id"], HexCase::kUpper, 4) + ":" +
                              Hex(c["device_id"], HexCase::kUpper, 4) + " revision " +
                              Hex(c["revision"], HexCase::kUpper, 2) + ", command " +
                              Hex(c["command"], HexCase::kUpper, 4) + ", BAR0 " + Hex(c["bar0"], HexCase::kUpper, 8) +
                              ", BAR2 " + Hex(c["bar2"], HexCase::kUpper, 8));
  const json &rm = c["reserved_memory"];
  const std::string size = rm["size_mib"].is_null() ? std::string("no size (code not in the table)")
                                                    : std::to_string(rm["size_mib"].get<uint32_t>()) + " MiB";
  text.line("", "reserved memory " + size + " at " + Hex(rm["base"], HexCase::kUpper, 8) + " (size code " +
                    std::to_string(rm["size_code"].get<unsigned>()) + "), clock fuse " +
                    Hex(c["clock_fuse"], HexCase::kUpper, 8));
}

// " (panel)": the name of the output set that lit, as its entry gives it.
std::string ChosenSetName(const json &t) {
  if (!t.contains("output_sets")) return "";
  for (const json &set : t["output_sets"]) {
    if (set["entry"] == t["chosen_output_set"] && set["name"].is_string()) {
      return " (" + set["name"].get<std::string>() + ")";
    }
  }
  return "";
}

void TableText(const json &t, TextLines &text) {
  std::string head = t["source"].get<std::string>() + ": " + std::to_string(t["bytes"].get<size_t>()) + " bytes";
  head += t["version"].is_null() ? ", no version" : ", version " + std::to_string(t["version"].get<unsigned>());
  head += ", signature sum " + std::to_string(t["signature_sum"].get<unsigned>()) +
          (t["signature_ok"].get<bool>() ? " (ok)" : " (not 272)");
  if (t.contains("chosen_output_set")) {
    const json &chosen = t["chosen_output_set"];
    head += chosen.is_null()     ? std::string(", no output set lit")
            : chosen.is_number() ? ", output set " + std::to_string(chosen.get<unsigned>()) + ChosenSetName(t) + " lit"
                                 : ", lit " + chosen.get<std::string>();
  }
  text.line("table", head);
  std::string blocks;
  for (const json &b : t["blocks"]) {
    if (!blocks.empty()) blocks += ", ";
    blocks += std::to_string(b["id"].get<unsigned>()) + " (" + std::to_string(b["size"].get<uint64_t>()) +
              " bytes at " + std::to_string(b["offset"].get<uint32_t>()) +
              (b["truncated"].get<bool>() ? ", runs past the end" : "") + ")";
  }
  text.line("", "blocks: " + (blocks.empty() ? std::string("none") : blocks));
  if (t.contains("output_sets")) {
    for (const json &set : t["output_sets"]) {
      const std::string name = set["name"].is_null() ? std::string("names no device") : set["name"].get<std::string>();
      text.line("", "output set " + std::to_string(set["entry"].get<unsigned>()) + " (" + name +
                        "): " + set["outcome"].get<std::string>());
    }
  }
  for (const json &d : t["child_devices"]) {
    text.line("", "child device " + std::to_string(d["entry"].get<unsigned>()) + ": handle " +
                      Hex(d["handle"], HexCase::kUpper, 4) + ", " + TypeText(d["type"].get<uint16_t>()) + ", port " +
                      std::to_string(d["port"].get<unsigned>()) + ", DDC pin " +
                      std::to_string(d["ddc_pin"].get<unsigned>()) + ", AUX channel " +
                      Hex(d["aux_channel"], HexCase::kUpper, 2));
  }
  const size_t findings = t["findings"].get<size_t>();
  text.line("", findings == 0 ? "decoder findings: none"
                              : "decoder findings: " + std::to_string(findings) + " (see `firstlight table dump`)");
}

// The entry point's status, then the hang, or DisplayInit's status and the
// mode published.
void StatusText(const json &r, TextLines &text) {
  text.line("entry", r["entry_status"].get<std::string>() +
                         (r["service_found"].get<bool>() ? ", display service found" : ", display service not found"));
  if (!r["hang"].is_null()) {
    text.line("hang", r["hang"].get<std::string>());
    return;
  }
  if (r.contains("init_not_called") && r["init_not_called"].is_string()) {
    text.line("init", "not called: " + r["init_not_called"].get<std::string>());
  } else {
    text.line("init", r["init_status"].get<std::string>());
  }
  const json &mode = r["mode"];
  if (mode.is_null()) {
    const json &get_mode = r["get_mode_status"];
    text.line("mode", "no mode published (DisplayGetMode: " +
                          (get_mode.is_string() ? get_mode.get<std::string>() : std::string("not called")) + ")");
  } else {
    text.line("mode", std::to_string(mode["width"].get<uint32_t>()) + " x " +
                          std::to_string(mode["height"].get<uint32_t>()) + ", " +
                          std::to_string(mode["pixels_per_scan_line"].get<uint32_t>()) +
                          " pixels per scan line, frame buffer " + Hex(mode["frame_buffer_base"], HexCase::kUpper, 8) +
                          " (" + std::to_string(mode["frame_buffer_size"].get<uint64_t>()) + " bytes)");
  }
}

// One output: where, the raster and the verdict, then its link, backlight
// and power sequence.
std::vector<std::string> OutputText(const json &o) {
  const json &t = o["timing"];
  const long long mhz = t["refresh_mhz"].get<long long>();
  char refresh[32];
  std::snprintf(refresh, sizeof refresh, "%lld.%03lld Hz", mhz / 1000, mhz % 1000);
  std::vector<std::string> lines;
  lines.push_back(o["kind"].get<std::string>() + " on port " + PortText(o["port"]) + ", pipe " +
                  o["pipe"].get<std::string>() + ": " + std::to_string(t["h_active"].get<uint32_t>()) + " x " +
                  std::to_string(t["v_active"].get<uint32_t>()) + " (total " +
                  std::to_string(t["h_total"].get<uint32_t>()) + " x " + std::to_string(t["v_total"].get<uint32_t>()) +
                  ") at " + std::to_string(t["pixel_clock_khz"].get<long long>()) + " kHz, " + refresh + "; " +
                  o["verdict"].get<std::string>());
  if (o["link"].is_object() && o["kind"] == "DSI") {
    lines.push_back("link " + DsiLinkText(o["link"]));
  } else if (o["link"].is_object()) {
    lines.push_back("link " + DpLinkText(o["link"]));
  }
  if (o.contains("backlight") && o["backlight"].is_object()) lines.push_back("backlight " + EdpBacklightText(o["backlight"]));
  if (o.contains("power_sequence") && o["power_sequence"].is_object()) {
    lines.push_back("power sequence " + EdpPowerSequenceText(o["power_sequence"]));
  }
  return lines;
}

void OutputsText(const json &outputs, TextLines &text) {
  if (outputs.empty()) {
    text.line("outputs", "none lit");
    return;
  }
  std::vector<std::string> lines;
  for (const json &o : outputs) {
    for (std::string &l : OutputText(o)) lines.push_back(std::move(l));
  }
  text.lines("outputs", lines);
}

// Where the virtual time and the pool went, and the core clock.
void CostText(const json &r, TextLines &text) {
  text.line("boot time", Us(r["boot_time_us"]) + " virtual (entry " + Us(r["entry_time_us"]) + ", init " +
                             Us(r["init_time_us"]) + "); stalled " + Us(r["stalled_us"]) + ", bus " +
                             Us(r["bus_time_us"]) + ", " + std::to_string(r["accesses"].get<uint64_t>()) +
                             " accesses");
  if (r.contains("pool")) {
    text.line("pool", std::to_string(r["pool"]["bytes"].get<uint64_t>()) + " bytes in " +
                          std::to_string(r["pool"]["allocations"].get<uint64_t>()) + " allocations");
  }
  if (r.contains("core_clock") && r["core_clock"].is_object()) {
    const json &c = r["core_clock"];
    std::string clock = std::to_string(c["in_force_khz"].get<uint32_t>()) + " kHz in force, the fuses allow " +
                        std::to_string(c["fused_max_khz"].get<uint32_t>()) + " kHz";
    if (c["overclock"].is_string()) clock += "; " + c["overclock"].get<std::string>();
    text.line("core clock", clock);
  }
  if (r.contains("profile")) text.lines("profile", ProfileText(r["profile"]));
}

void SinksText(const json &sinks, TextLines &text) {
  if (sinks.empty()) {
    text.line("sinks", "none");
    return;
  }
  std::vector<std::string> lines;
  for (const json &s : sinks) {
    std::string line = "port " + PortText(s["port"]) + ": " + s["kind"].get<std::string>();
    line += s["edid"].is_null() ? ", no EDID"
                                : ", EDID " + std::to_string(s["edid"]["bytes"].get<size_t>()) + " bytes from " +
                                      s["edid"]["source"].get<std::string>();
    if (s.contains("commands") && s["commands"].is_array()) {
      line += ", " + std::to_string(s["commands"].size()) + " commands received";
    }
    if (s.contains("verdict") && s["verdict"].is_string()) line += "; " + s["verdict"].get<std::string>();
    lines.push_back(std::move(line));
  }
  text.lines("sinks", lines);
}

void DevicesText(const json &devices, TextLines &text) {
  if (devices.empty()) {
    text.line("devices", "none (the table names no child device)");
    return;
  }
  std::vector<std::string> lines;
  for (const json &d : devices) {
    const json &detected = d["detected"];
    const std::string mark = detected.is_null() ? "detection not seen" : detected.get<bool>() ? "detected" : "not detected";
    lines.push_back(Hex(d["handle"], HexCase::kUpper, 4) + " " + mark + ": " + d["reason"].get<std::string>());
  }
  text.lines("devices", lines);
}

}  // namespace

std::string RunReportText(const json &r) {
  TextLines text;
  BoardAndControllerText(r, text);
  TableText(r["table"], text);
  StatusText(r, text);
  OutputsText(r["outputs"], text);
  CostText(r, text);
  SinksText(r["sinks"], text);
  if (r.contains("devices") && r["devices"].is_array()) DevicesText(r["devices"], text);
  return text.take();
}

}  // namespace fl::command
