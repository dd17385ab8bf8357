// The report of `firstlight run`; see RunReport.h.
#include "sim/board/RunReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/board/BoardTable.h"
#include "sim/board/ProfileReport.h"
#include "sim/board/TableDump.h"
#include "sim/board/VideoTableBuilder.h"
#include "sim/display/PlatformModels.h"
#include "sim/display/Sinks.h"

namespace fl::sim {

using json = nlohmann::ordered_json;
namespace tf = table_format;

namespace {

// Condenses a boot of the simulated machine into a JSON report and renders that JSON as text.
// SummarizeTable walks the board's configuration table, while RunReportOutputs and
// RunReportSinkVerdicts read the models of the machine itself and so need it still alive.
// RunReportJson merges their results with the board and the BootResult. RunReportText works from
// the JSON alone, so the keys and types it reads must match what RunReportJson writes. Hex digits,
// units and column alignment are added only in the text.
uint16_t Le16(const std::vector<uint8_t> &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// The * takes the field width from digits. It is a minimum: Hex(0x1F, 4) gives 0x001F, and a value
// with more digits than asked for prints in full.
std::string Hex(uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

std::string Us(double us) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f us", us);
  return text;
}

// These overloads take values straight from the report. get() throws when the JSON value is not a
// number, so a field that may be null has to be tested before it comes here.
std::string Hex(const json &value, int digits) { return Hex(value.get<uint64_t>(), digits); }
std::string Us(const json &value) { return Us(value.get<double>()); }

// Keeps three decimals, so 12.34567 is stored as 12.346 in the JSON; the text then shows one
// decimal through Us().
double Round(double us) { return std::round(us * 1000.0) / 1000.0; }

// A type without a name still shows its code, so an unknown device stays identifiable in the
// report.
std::string TypeText(uint16_t type) {
  const char *name = ChildDeviceTypeName(type);
  return name != nullptr ? std::string(name) + " (" + Hex(type, 4) + ")" : "type " + Hex(type, 4);
}

}  // namespace

// Accepts a table of any length: each header field is read only once the vector is known to reach
// past it, and keeps its initial value otherwise. Without a size field there is no walk and the
// block list stays empty.
TableSummary SummarizeTable(const std::vector<uint8_t> &t) {
  TableSummary s;
  s.bytes = t.size();
  // Adds up the signature bytes that are there, at most four. A shorter table gives a partial sum,
  // which is why RunReportJson also asks for 4 bytes before it reports signature_ok.
  for (size_t i = 0; i < std::min<size_t>(4, t.size()); ++i) s.signature_sum += t[i];
  if (t.size() >= tf::kSizeOffset + 2) s.size_field = Le16(t, tf::kSizeOffset);
  if (t.size() >= tf::kVersionOffset + 2) s.version = Le16(t, tf::kVersionOffset);
  if (s.size_field) {
    const uint64_t end = *s.size_field;
    // end is what the table claims; limit is the part that is both claimed and given. With a size
    // field of 500 and 300 bytes given, end is 500 and limit is 300.
    const uint64_t limit = std::min<uint64_t>(end, t.size());
    // Every step moves the cursor on by at least the 3-byte block header.
    uint64_t cursor = tf::kFirstBlockOffset;
    // A block must start before the claimed end and have its 3-byte header inside the bytes given.
    // A header that straddles the claimed end is still listed, and comes out as truncated.
    while (cursor < end && cursor + tf::kBlockHeaderSize <= t.size()) {
      TableSummary::Block b;
      b.id = t[cursor];
      b.offset = static_cast<uint32_t>(cursor);
      b.size = Le16(t, cursor + 1);
      // From version 3, the first payload byte, the length of this block is the u32 after that
      // byte, not the u16 of the header. The 5 added bytes are the version byte and the u32
      // itself, so a u32 of 100 means a payload of 105. If the u32 is cut off, the u16 stands.
      if (b.id == tf::kBlockDsiSequences && cursor + 8 <= t.size() && t[cursor + 3] >= 3) {
        b.size = static_cast<uint64_t>(Le32(t, cursor + 4)) + 5;
      }
      // A block that ends exactly at the limit is whole: at offset 70 with limit 300, size 227
      // fits and 228 is truncated.
      b.truncated = cursor + tf::kBlockHeaderSize + b.size > limit;
      if (b.id == tf::kBlockChildDevices) {
        // A later copy of the block replaces the earlier one, so the earlier devices go even when
        // this copy yields none.
        s.child_devices.clear();
        const uint64_t payload = cursor + tf::kBlockHeaderSize;
        // Entries may reach only as far as both the block and the limit do, so a cut-off block
        // still gives its leading whole entries.
        const uint64_t payload_end = std::min(payload + b.size, limit);
        for (unsigned i = 0; i < tf::kChildDeviceCount; ++i) {
          const uint64_t e = payload + tf::kChildDeviceFirst + i * tf::kChildDeviceSize;
          if (e + tf::kChildDeviceSize > payload_end) break;
          TableSummary::Child c;
          c.entry = i;
          c.handle = Le16(t, e);
          c.type = Le16(t, e + 2);
          c.port = t[e + 16];
          c.ddc_pin = t[e + 19];
          c.aux_channel = t[e + 25];
          // Type 0 marks an unused slot. c.entry keeps the slot number, so with slots 0 and 2
          // filled the report names entries 0 and 2.
          if (c.type != 0) s.child_devices.push_back(c);
        }
      }
      s.blocks.push_back(b);
      // The step uses the stored size even for a truncated block. That puts the cursor beyond the
      // limit, which ends the loop.
      cursor += tf::kBlockHeaderSize + b.size;
    }
  }
  // Runs the full decoder over the same bytes just to count its findings; its text is dropped.
  s.findings = DumpVideoTable(t).findings.size();
  return s;
}

// Codes 0 to 16 count in steps of 32 MiB and codes 17 to 29 index kSmall: code 3 is 96, code 17 is
// 8, code 29 is 60. The 5-bit field of the caller reaches 31, so 30 and 31 give no value.
std::optional<uint32_t> ReservedMemoryMib(unsigned code) {
  static constexpr uint32_t kSmall[] = {8, 12, 16, 20, 24, 28, 36, 40, 44, 48, 52, 56, 60};
  if (code <= 16) return code * 32;
  if (code <= 29) return kSmall[code - 17];
  return std::nullopt;
}

// Cuts the 6 characters of a leading "hang: ", because the text report prints its own label. A
// message without that prefix passes unchanged, and no hang gives an empty string.
std::string HangMessage(const BootResult &boot) {
  if (!boot.hang) return {};
  const std::string &message = *boot.hang;
  return message.rfind("hang: ", 0) == 0 ? message.substr(6) : message;
}

// An empty array means that the machine has no models attached or that no port is driven by a
// usable pipe; the text report shows both as "none lit".
json RunReportOutputs(Machine &machine) {
  json outputs = json::array();
  SinkModels *attached = find_sinks(machine);
  PlatformModels *hw = find_models(machine);
  if (attached == nullptr || hw == nullptr) return outputs;
  static const char *const kPipeNames[3] = {"A", "B", "C"};
  for (unsigned port = 1; port <= 3; ++port) {
    const HdmiPorts::Port p = attached->hdmi().port(port);
    // pipe_select picks the pipe state and indexes kPipeNames below, so a value above 2 has to be
    // turned away before either use.
    if (!p.enabled || p.pipe_select > 2) continue;
    const Pipes::State pipe = hw->pipe(p.pipe_select);
    const PlatformModels::Lanes lanes = hw->lanes(port);
    const double clock_khz = lanes.port_clock_khz;
    const double pixels = double(pipe.timing.h_total) * double(pipe.timing.v_total);
    // Refresh in millihertz. 148500 kHz with totals of 2200 x 1125 gives 148500e6 / 2475000 =
    // 60000, that is 60.000 Hz. Totals of 0 give 0 instead of a division by zero.
    const double refresh_mhz = pixels > 0 ? clock_khz * 1e6 / pixels : 0.0;
    // This wording stays when the port is driven but has no TMDS sink to judge the signal.
    std::string verdict = "no signal: no display attached";
    if (TmdsSink *sink = attached->tmds(port)) verdict = sink->verdict();
    outputs.push_back({
        {"kind", p.hdmi_mode ? "HDMI" : "DVI"},
        {"port", port},
        {"pipe", kPipeNames[p.pipe_select]},
        {"timing",
         {{"pixel_clock_khz", std::llround(clock_khz)},
          {"h_active", pipe.timing.h_active},
          {"v_active", pipe.timing.v_active},
          {"h_total", pipe.timing.h_total},
          {"v_total", pipe.timing.v_total},
          {"refresh_mhz", std::llround(refresh_mhz)}}},
        {"link", nullptr},
        {"verdict", verdict},
    });
  }
  return outputs;
}

// Keys are port numbers as strings, the form in which RunReportJson looks them up. Sinks on ports
// that are not lit appear here too, although RunReportOutputs leaves those ports out.
json RunReportSinkVerdicts(Machine &machine) {
  json verdicts = json::object();
  SinkModels *attached = find_sinks(machine);
  if (attached == nullptr) return verdicts;
  for (unsigned port = 1; port <= 3; ++port) {
    if (TmdsSink *sink = attached->tmds(port)) verdicts[std::to_string(port)] = sink->verdict();
  }
  return verdicts;
}

// ordered_json keeps insertion order, so the order of the assignments is the order of the keys in
// the written report. A value that is not known is stored as null rather than left out, which lets
// RunReportText test it with is_null().
json RunReportJson(const Board &board, const BootResult &boot, const json &outputs, const json &verdicts) {
  const MachineConfig &m = board.machine;
  json report;
  report["board"] = {{"name", board.name}, {"source", board.source}, {"description", board.description}};

  // The size code is bits 3 to 7: a control word of 0x0208 shifted by 3 is 0x41, masked to 1,
  // which stands for 32 MiB.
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

  report["entry_status"] = StatusName(boot.entry_status);
  report["service_found"] = boot.service_found;
  // After a hang both statuses are null, so that a value left in the BootResult is not taken for a
  // result. The mode below follows the same rule, even when mode_valid is set.
  report["init_status"] = boot.hang ? json(nullptr) : json(StatusName(boot.init_status));
  report["get_mode_status"] = boot.hang ? json(nullptr) : json(StatusName(boot.get_mode_status));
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
  // Anything but an array, such as null, becomes an empty array, so the empty() test and the loop
  // in RunReportText hold.
  report["outputs"] = outputs.is_array() ? outputs : json::array();
  report["boot_time_us"] = Round(boot.boot_time_us);
  report["entry_time_us"] = Round(boot.entry_time_us);
  report["init_time_us"] = Round(boot.init_time_us);
  report["stalled_us"] = Round(boot.stalled_us);
  // The part of the boot not spent stalled counts as bus time: 1500.0 with 1200.0 stalled gives
  // 300.0. The difference is rounded once, after the subtraction, and never goes below 0.
  report["bus_time_us"] = Round(std::max(0.0, boot.boot_time_us - boot.stalled_us));
  report["accesses"] = boot.accesses;
  report["profile"] = ProfileJson(boot.profile);
  report["pool"] = {{"bytes", boot.pool_bytes}, {"allocations", boot.pool_allocations}};

  json sinks = json::array();
  for (const SinkConfig &s : board.sinks) {
    json edid = nullptr;
    if (!s.edid.empty()) edid = {{"source", s.edid_source}, {"bytes", s.edid.size()}};
    const std::string port = std::to_string(s.port);
    // Stays null when no verdicts were handed in or none exists for this port.
    const json verdict = verdicts.is_object() && verdicts.contains(port) ? verdicts[port] : json(nullptr);
    sinks.push_back({{"port", s.port}, {"kind", SinkKindName(s.kind)}, {"edid", edid}, {"verdict", verdict}});
  }
  report["sinks"] = sinks;
  report["hang"] = boot.hang ? json(HangMessage(boot)) : json(nullptr);
  return report;
}

// Reading a missing key through a const json is not allowed, so r must be a complete report. Only
// pool, profile and the verdict of a sink are tested with contains() and may be absent.
std::string RunReportText(const json &r) {
  std::string out;
  // Labels fill 12 columns, and resize() would also cut a longer one. An empty label makes a
  // continuation line under the previous entry.
  auto line = [&out](const std::string &label, const std::string &text) {
    std::string padded = label;
    padded.resize(12, ' ');
    out += padded + text + "\n";
  };
  const json &board = r["board"];
  line("board", board["name"].get<std::string>() + " (" + board["source"].get<std::string>() + ")");

  const json &c = r["controller"];
  line("controller", "device " + Hex(c["vendor_id"], 4) + ":" + Hex(c["device_id"], 4) + " revision " +
                         Hex(c["revision"], 2) + ", command " + Hex(c["command"], 4) + ", BAR0 " +
                         Hex(c["bar0"], 8) + ", BAR2 " + Hex(c["bar2"], 8));
  const json &rm = c["reserved_memory"];
  const std::string size = rm["size_mib"].is_null() ? std::string("no size (code not in the table)")
                                                    : std::to_string(rm["size_mib"].get<uint32_t>()) + " MiB";
  line("", "reserved memory " + size + " at " + Hex(rm["base"], 8) + " (size code " +
               std::to_string(rm["size_code"].get<unsigned>()) + "), clock fuse " + Hex(c["clock_fuse"], 8));

  const json &t = r["table"];
  std::string head = t["source"].get<std::string>() + ": " + std::to_string(t["bytes"].get<size_t>()) + " bytes";
  head += t["version"].is_null() ? ", no version" : ", version " + std::to_string(t["version"].get<unsigned>());
  head += ", signature sum " + std::to_string(t["signature_sum"].get<unsigned>()) +
          (t["signature_ok"].get<bool>() ? " (ok)" : " (not 272)");
  line("table", head);
  std::string blocks;
  for (const json &b : t["blocks"]) {
    if (!blocks.empty()) blocks += ", ";
    blocks += std::to_string(b["id"].get<unsigned>()) + " (" + std::to_string(b["size"].get<uint64_t>()) +
              " bytes at " + std::to_string(b["offset"].get<uint32_t>()) +
              (b["truncated"].get<bool>() ? ", runs past the end" : "") + ")";
  }
  line("", "blocks: " + (blocks.empty() ? std::string("none") : blocks));
  for (const json &d : t["child_devices"]) {
    line("", "child device " + std::to_string(d["entry"].get<unsigned>()) + ": handle " + Hex(d["handle"], 4) + ", " +
                 TypeText(d["type"].get<uint16_t>()) + ", port " + std::to_string(d["port"].get<unsigned>()) +
                 ", DDC pin " + std::to_string(d["ddc_pin"].get<unsigned>()) + ", AUX channel " +
                 Hex(d["aux_channel"], 2));
  }
  const size_t findings = t["findings"].get<size_t>();
  line("", findings == 0 ? "decoder findings: none"
                         : "decoder findings: " + std::to_string(findings) + " (see `firstlight table dump`)");

  line("entry", r["entry_status"].get<std::string>() +
                    (r["service_found"].get<bool>() ? ", display service found" : ", display service not found"));
  // The statuses read in the other branch are null after a hang, and get() on them would throw.
  if (!r["hang"].is_null()) {
    line("hang", r["hang"].get<std::string>());
  } else {
    line("init", r["init_status"].get<std::string>());
    const json &mode = r["mode"];
    if (mode.is_null()) {
      line("mode", "no mode published (DisplayGetMode: " + r["get_mode_status"].get<std::string>() + ")");
    } else {
      line("mode", std::to_string(mode["width"].get<uint32_t>()) + " x " + std::to_string(mode["height"].get<uint32_t>()) +
                       ", " + std::to_string(mode["pixels_per_scan_line"].get<uint32_t>()) +
                       " pixels per scan line, frame buffer " + Hex(mode["frame_buffer_base"], 8) + " (" +
                       std::to_string(mode["frame_buffer_size"].get<uint64_t>()) + " bytes)");
    }
  }
  if (r["outputs"].empty()) {
    line("outputs", "none lit");
  } else {
    bool first = true;
    for (const json &o : r["outputs"]) {
      const json &t = o["timing"];
      const long long mhz = t["refresh_mhz"].get<long long>();
      char refresh[32];
      // Splits millihertz without floating point; %03lld keeps the zeros, so 60005 prints as
      // 60.005 Hz.
      std::snprintf(refresh, sizeof refresh, "%lld.%03lld Hz", mhz / 1000, mhz % 1000);
      std::string text = o["kind"].get<std::string>() + " on port " + std::to_string(o["port"].get<unsigned>()) +
                         ", pipe " + o["pipe"].get<std::string>() + ": " +
                         std::to_string(t["h_active"].get<uint32_t>()) + " x " +
                         std::to_string(t["v_active"].get<uint32_t>()) + " (total " +
                         std::to_string(t["h_total"].get<uint32_t>()) + " x " +
                         std::to_string(t["v_total"].get<uint32_t>()) + ") at " +
                         std::to_string(t["pixel_clock_khz"].get<long long>()) + " kHz, " + refresh;
      if (!o["link"].is_null()) text += ", link " + o["link"].dump();
      text += "; " + o["verdict"].get<std::string>();
      line(first ? "outputs" : "", text);
      first = false;
    }
  }
  line("boot time", Us(r["boot_time_us"]) + " virtual (entry " + Us(r["entry_time_us"]) + ", init " +
                        Us(r["init_time_us"]) + "); stalled " + Us(r["stalled_us"]) + ", bus " + Us(r["bus_time_us"]) +
                        ", " + std::to_string(r["accesses"].get<uint64_t>()) + " accesses");
  if (r.contains("pool")) {
    line("pool", std::to_string(r["pool"]["bytes"].get<uint64_t>()) + " bytes in " +
                     std::to_string(r["pool"]["allocations"].get<uint64_t>()) + " allocations");
  }
  if (r.contains("profile")) {
    bool first = true;
    for (const std::string &text : ProfileText(r["profile"])) {
      line(first ? "profile" : "", text);
      first = false;
    }
  }
  if (r["sinks"].empty()) {
    line("sinks", "none");
  } else {
    bool first = true;
    for (const json &s : r["sinks"]) {
      std::string text = "port " + std::to_string(s["port"].get<unsigned>()) + ": " + s["kind"].get<std::string>();
      text += s["edid"].is_null() ? ", no EDID"
                                  : ", EDID " + std::to_string(s["edid"]["bytes"].get<size_t>()) + " bytes from " +
                                        s["edid"]["source"].get<std::string>();
      if (s.contains("verdict") && s["verdict"].is_string()) text += "; " + s["verdict"].get<std::string>();
      line(first ? "sinks" : "", text);
      first = false;
    }
  }
  return out;
}

}  // namespace fl::sim
