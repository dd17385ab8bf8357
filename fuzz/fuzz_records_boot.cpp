// Any bytes as changes to the child-device list (table block 2) of a board
// with three displays attached (fuzz board: FuzzBoards.h): a built-in eDP
// panel on port 1, a DisplayPort monitor on port 2 and an HDMI monitor on
// port 3 (or a second DisplayPort monitor there), the table's panel and
// port data around them. A whole boot over
// whatever records the list then makes: odd device types and handles,
// ports the kinds do not have, AUX channels and DDC pins the controller
// lacks, records of the same port twice, a DSI panel without its blocks.
//
// Input: byte 0 the flags (bit 0: DisplayInit is called again after the
// boot; bit 1: the DisplayPort monitor is unplugged before it; bit 2: the
// panel's EDID is made from the table's panel timing; bit 3: port 3 has a
// DisplayPort monitor of 3840 x 2160 instead of the HDMI one, and the third
// record is a DisplayPort connector with AUX channel 0x30; bit 4: the
// table's signature is one bit off, so the driver finds no table; bit 5:
// the AUX channels of the panel and the DisplayPort monitors start with
// their error flags set, as firmware before may leave them; bit 6: the
// table lists the sets of two displays first, the two monitors' first of
// all; bit 7: the DisplayPort monitor on port 2 is an analogue converter
// without an EDID, counting a display behind it); then pairs of bytes, each
// an offset into the list's 153-byte payload (taken modulo 153: the header
// is bytes 0..4, entry n starts at 5 + 37 n; its type at +2, drive at +5,
// port at +16, DDC pin at +19, AUX channel at +25) and the value
// written there. Missing bytes are zero; a last odd byte is ignored.
//
// Whatever the records say, the boot must never hang, never make the
// driver read or write outside its buffers, never publish an empty mode or
// one larger than the graphics memory, and never take the simulator down.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FuzzBoards.h"
#include "sim/boot/Boot.h"
#include "sim/ports/Sinks.h"
#include "sim/table/TableLayout.h"
#include "tools/report/RunReport.h"

namespace {

fl::sim::Board RecordsBoard(bool edid_from_panel, bool dp_on_port_3, bool pairs_first) {
  std::string text = R"({
  "name": "fuzz-records",
  "description": "A built-in eDP panel on port 1, a DisplayPort monitor on port 2, an HDMI monitor on port 3.",
  "controller": { "device_id": "0x3C51", "reserved_memory": { "base": "0x7C000000", "size_code": 17 } },
  "table": {
    "version": 191,
    "general": { "downspread": true },
    "child_devices": [
      { "handle": "0x0008", "type": "edp", "port": 1, "aux_channel": "0x10" },
      { "handle": "0x0004", "type": "dp", "port": 2, "ddc_pin": 2, "aux_channel": "0x20" },
      { "handle": "0x0040", "type": "THIRD", "port": 3, "ddc_pin": 3, "aux_channel": "0x30" }
    ],
    "combinations": COMBINATIONS,
    "edp_panels": [
      {
        "power_up_delay": 2000, "backlight_on_delay": 500, "backlight_off_delay": 500,
        "power_down_delay": 500, "power_cycle_delay": 5000,
        "colour_depth": 1,
        "link_parameters": { "rate": 1, "lanes": 1, "pre_emphasis": 0, "swing": 0 },
        "power_up_polling": true,
        "pwm_on_delay": 100, "pwm_off_delay": 100
      }
    ],
    "panel_type": { "panel_index": 0, "edid_from_panel": FROM_PANEL, "downspread_bits": "0x0001" },
    "panel_timings": [
      {
        "timing": {
          "pixel_clock_khz": 148500,
          "h_active": 1920, "h_blank": 280, "h_sync_offset": 88, "h_sync_width": 44,
          "v_active": 1080, "v_blank": 45, "v_sync_offset": 4, "v_sync_width": 5,
          "h_image_mm": 344, "v_image_mm": 194
        },
        "identity": { "manufacturer": "FLT", "product": "0x1401", "serial": 1, "week": 10, "year": 2019 }
      }
    ],
    "backlight": [ { "type": 2, "pwm_frequency_hz": 200, "brightness": 200, "control": 2, "controller": 0 } ]
  },
  "sinks": [
    {
      "port": 1, "kind": "edp", "edid": "edid/edp-panel-1080p.txt",
      "panel": { "t3_max_ms": 90, "t12_min_ms": 500, "backlight_after_video_ms": 40,
                 "pwm_on_ms": 10, "pwm_off_ms": 10, "video_off_after_backlight_ms": 40,
                 "supply_off_after_video_ms": 40, "pwm_hz": [100, 1000], "backlight_level": 200 }
    },
    { "port": 2, "kind": "dp", "edid": "edid/dp-monitor-1080p.txt" },
    { "port": 3, "kind": "THIRD", "edid": "edid/THIRD-monitor-1080p.txt" }
  ]
})";
  auto put = [&text](const std::string &key, const std::string &value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
  };
  put("FROM_PANEL", edid_from_panel ? "true" : "false");
  put("THIRD", dp_on_port_3 ? "dp" : "hdmi");
  put("COMBINATIONS", pairs_first ? R"([ ["0x04", "0x40"], ["0x08", "0x04"], ["0x08", "0x40"], ["0x08"], ["0x04"], ["0x40"] ])"
                                  : R"([ ["0x08"], ["0x04"], ["0x40"], ["0x08", "0x04"], ["0x08", "0x40"], ["0x04", "0x40"] ])");
  fl::sim::Board board =
      fl::fuzz::FuzzBoard(fl::sim::ParseBoard(text, "fuzz-records", std::string(FL_SOURCE_DIR) + "/boards"));
  // The DisplayPort monitor on port 3 is a 3840 x 2160 one: its frame does
  // not fit the graphics memory, so mode selection reads its extension.
  if (dp_on_port_3) {
    board.sinks.at(2).edid_source = std::string(FL_SOURCE_DIR) + "/tests/data/edid/corpus/AUS48E0_87668E1A95D3.txt";
    board.sinks.at(2).edid = fl::sim::ReadEdidFile(board.sinks.at(2).edid_source);
  }
  return board;
}

// Offset of block 2's payload in the table (0 when the table has none).
size_t ChildDevicesAt(const std::vector<uint8_t> &table) {
  namespace tf = fl::sim::table_format;
  const size_t end = std::min<size_t>(table.size(), table[tf::kSizeOffset] | (table[tf::kSizeOffset + 1] << 8));
  for (size_t at = tf::kFirstBlockOffset; at + tf::kBlockHeaderSize <= end;) {
    const size_t size = table[at + 1] | (table[at + 2] << 8);
    if (table[at] == tf::kBlockChildDevices) {
      return at + tf::kBlockHeaderSize + size <= end && size >= tf::kChildDevicesPayloadSize ? at + tf::kBlockHeaderSize
                                                                                              : 0;
    }
    at += tf::kBlockHeaderSize + size;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace fl::sim;
  using fl::fuzz::Check;
  namespace tf = fl::sim::table_format;
  const uint8_t flags = size > 0 ? data[0] : 0;
  const bool edid_from_panel = (flags & 4) == 0;
  const bool dp_on_port_3 = (flags & 8) != 0;
  const bool pairs_first = (flags & 0x40) != 0;
  const unsigned variant = ((flags >> 2) & 3) | (pairs_first ? 4 : 0);
  static std::optional<Board> boards[8];
  static size_t payload_at[8];
  std::optional<Board> &built = boards[variant];
  if (!built) {
    built = RecordsBoard(edid_from_panel, dp_on_port_3, pairs_first);
    payload_at[variant] = ChildDevicesAt(built->table);
  }
  const size_t at = payload_at[variant];
  Check(at != 0);
  Board board = *built;
  for (size_t i = 1; i + 1 < size; i += 2) board.table[at + data[i] % tf::kChildDevicesPayloadSize] = data[i + 1];
  if ((flags & 0x10) != 0) board.table[0] ^= 1;
  for (SinkConfig &sink : board.sinks) sink.aux.stale_error_flags = (flags & 0x20) != 0;

  if ((flags & 0x80) != 0) board.sinks.at(1).edid.clear();
  std::unique_ptr<VirtualPlatform> machine = MakeBoardMachine(board);
  if ((flags & 0x80) != 0) {
    DpSink *converter = sinks(*machine).dp(2);
    Check(converter != nullptr);
    converter->poke_dpcd(0x005, 0x03);  // DOWNSTREAMPORT_PRESENT: a VGA port
    converter->poke_dpcd(0x200, 0x01);  // SINK_COUNT: one display behind it
  }
  auto check = [](const BootResult &boot) {
    Check(!boot.hang.has_value());
    Check(boot.mode_valid == (boot.get_mode_status == 0));
    if (boot.mode_valid) {
      Check(boot.info.HorizontalResolution != 0 && boot.info.VerticalResolution != 0);
      Check(boot.mode.FrameBufferSize <= (8u << 20));
    }
  };
  check(RunBoot(*machine, board.table));
  (void)fl::command::RunReportOutputs(*machine);
  if ((flags & 1) != 0) {
    if ((flags & 2) != 0) sinks(*machine).detach(2);
    check(RunDisplayInitAgain(*machine, board.table));
    (void)fl::command::RunReportOutputs(*machine);
  }
  if (EdpPanelSink *panel = sinks(*machine).edp(1)) (void)panel->verdict();
  if (DpSink *monitor = sinks(*machine).dp(2)) (void)monitor->verdict();
  if (dp_on_port_3) {
    if (DpSink *monitor = sinks(*machine).dp(3)) (void)monitor->verdict();
  } else if (TmdsSink *monitor = sinks(*machine).tmds(3)) {
    (void)monitor->verdict();
  }
  return 0;
}
