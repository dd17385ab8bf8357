// Any bytes as what a built-in eDP panel on port 1 answers (fuzz board:
// FuzzBoards.h), with the table's choices around it: the panel's EDID read
// over AUX or made from the table's panel timing, a second display lit with
// it (HDMI on port 2, DisplayPort on port 2 or 3), the boot-resolution block,
// and DisplayInit called a second time on the module the first call left.
// A whole boot, then the displays' verdicts and the report's outputs.
//
// Input: byte 0 the flags (bit 0: make the EDID look sound, see
// MakeEdidSound; bit 1: the panel has no EDID; bit 2: the table's panel type
// says the EDID is made from the table's panel timing, not read from the
// panel; bits 4..3 the second display:
// 0 none, 1 an HDMI monitor on port 2, 2 a DisplayPort monitor on port 2,
// 3 one on port 3; bit 5: the table has a boot-resolution block, bytes 1..9
// its payload; bit 6: DisplayInit is called again after the boot; bit 7: the
// table's first combination names the panel alone, else the panel and the
// second display); byte 10 the panel's AUX reply faults as byte 1 of
// fuzz_dp_boot (DEFERs, short and long replies, empty transfers); byte 11
// the replies of AUX's other kinds (sim/devices/SinkDescription.h: bits
// 1..0 that many native NACKs to I2C-over-AUX, bits 3..2 I2C DEFERs, bits
// 5..4 native writes NACKed with a count of 1 byte written, bits 7..6
// reserved reply codes); byte 12 more (bit 0: every request refused; bit 1:
// the panel never answers; bit 2: the channel's busy bit sticks; bit 3: the
// panel's hot-plug line stays low; bit 4: the second display is unplugged
// before the second DisplayInit; bit 5: DPCD 0x000..0x00F of the panel from
// bytes 13..28, else the panel's own; bit 6: byte 11's faults go to the
// second display when it is DisplayPort, not to the panel; bit 7: the table
// says version 171, older than the boot-resolution block); byte 29 the
// requests the panel answers cleanly before its faults start
// (AuxFaults::clean_requests); byte 30 the panel's receiver and further
// replies as byte 22 of fuzz_dp_boot (clock recovery that never settles,
// reads acknowledged without data, writes NACKed without their count, an
// I2C write left pending, 28 DEFERs more); byte 31 fast link training (bit
// 0: the table asks for it and the panel announces it, DPCD 0x003 bit 6;
// bit 1: the panel's link parameters in the table are bytes 32..33, the
// 16-bit field: rate code in bits 3..0, lane code 7..4, pre-emphasis 11..8,
// swing 15..12); the rest the panel's EDID.
// Missing bytes are zero.
//
// A hostile panel or table must never hang the boot, never make the driver
// read or write outside its buffers, never publish an empty mode or one
// larger than the graphics memory, and never take the simulator down.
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

constexpr size_t kMaxEdid = 32768;
constexpr size_t kHeaderBytes = 34;
constexpr size_t kBootResolutionAt = 1, kBootResolutionBytes = 9;

enum Second : unsigned { kNone = 0, kHdmi2 = 1, kDp2 = 2, kDp3 = 3 };

// The board: the eDP panel on port 1 with its table records (power
// sequence, link, panel timing, PWM backlight), and the second display.
fl::sim::Board EdpBoard(unsigned second, bool edid_from_panel, bool panel_alone_first, bool fast_training) {
  std::string text = R"({
  "name": "fuzz-edp",
  "description": "A built-in eDP panel on port 1 and, where given, a second display.",
  "controller": { "device_id": "0x3C51", "reserved_memory": { "base": "0x7C000000", "size_code": 17 } },
  "table": {
    "version": 191,
    "general": { "downspread": true },
    "child_devices": [ { "handle": "0x0008", "type": "edp", "port": 1, "aux_channel": "0x10" } SECOND_DEVICE ],
    "combinations": COMBINATIONS,
    "edp_panels": [
      {
        "power_up_delay": 2000, "backlight_on_delay": 500, "backlight_off_delay": 500,
        "power_down_delay": 500, "power_cycle_delay": 5000,
        "colour_depth": 1,
        "link_parameters": { "rate": 1, "lanes": 1, "pre_emphasis": 0, "swing": 0 },
        "power_up_polling": true,
        "pwm_on_delay": 100, "pwm_off_delay": 100, "fast_link_training": FAST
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
      "port": 1, "kind": "edp",
      "panel": { "t3_max_ms": 90, "t12_min_ms": 500, "backlight_after_video_ms": 40, "fast_link_training": FAST,
                 "pwm_on_ms": 10, "pwm_off_ms": 10, "video_off_after_backlight_ms": 40,
                 "supply_off_after_video_ms": 40, "pwm_hz": [100, 1000], "backlight_level": 200 }
    } SECOND_SINK
  ]
})";
  auto put = [&text](const std::string &key, const std::string &value) { text.replace(text.find(key), key.size(), value); };
  const char *device = "";
  const char *sink = "";
  switch (second) {
    case kHdmi2:
      device = R"(, { "handle": "0x0040", "type": "hdmi", "port": 2, "ddc_pin": 2, "aux_channel": "0x20" })";
      sink = R"(, { "port": 2, "kind": "hdmi" })";
      break;
    case kDp2:
      device = R"(, { "handle": "0x0040", "type": "dp", "port": 2, "ddc_pin": 2, "aux_channel": "0x20" })";
      sink = R"(, { "port": 2, "kind": "dp" })";
      break;
    case kDp3:
      device = R"(, { "handle": "0x0040", "type": "dp", "port": 3, "ddc_pin": 3, "aux_channel": "0x30" })";
      sink = R"(, { "port": 3, "kind": "dp" })";
      break;
    default:
      break;
  }
  put("SECOND_DEVICE", device);
  put("SECOND_SINK", sink);
  put("COMBINATIONS", second == kNone             ? R"([ ["0x08"] ])"
                      : panel_alone_first ? R"([ ["0x08"], ["0x08", "0x40"] ])"
                                          : R"([ ["0x08", "0x40"], ["0x08"] ])");
  put("FROM_PANEL", edid_from_panel ? "true" : "false");
  put("FAST", fast_training ? "true" : "false");  // the table's panel
  put("FAST", fast_training ? "true" : "false");  // the sink's
  fl::sim::Board board = fl::fuzz::FuzzBoardFromText(text.c_str(), "fuzz-edp");
  // The second display shows the default board's monitor EDID.
  if (board.sinks.size() > 1) {
    board.sinks[1].edid = fl::fuzz::FuzzDefaultBoard().sinks.at(0).edid;
    board.sinks[1].edid_source = "default board";
  }
  return board;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace fl::sim;
  using fl::fuzz::Check;
  uint8_t header[kHeaderBytes] = {};
  std::copy(data, data + std::min(size, kHeaderBytes), header);
  const uint8_t flags = header[0];
  const uint8_t more = header[12];
  std::vector<uint8_t> edid;
  if (size > kHeaderBytes && (flags & 2) == 0) {
    edid.assign(data + kHeaderBytes, data + std::min(size, kHeaderBytes + kMaxEdid));
    if ((flags & 1) != 0) fl::fuzz::MakeEdidSound(edid);
  }

  const unsigned second = (flags >> 3) & 3;
  const bool fast_training = (header[31] & 1) != 0;
  const unsigned variant = second | ((flags >> 2) & 1) << 2 | ((flags >> 7) & 1) << 3 | (fast_training ? 16 : 0);
  static std::optional<Board> boards[32];
  if (!boards[variant]) boards[variant] = EdpBoard(second, (flags & 4) == 0, (flags & 0x80) != 0, fast_training);
  Board board = *boards[variant];
  if ((header[31] & 2) != 0) {
    // The panel's 16-bit link parameters (panel index 0) in the eDP block.
    const size_t at = fl::fuzz::BlockPayloadAt(board.table, table_format::kBlockEdpPanels);
    constexpr size_t kLinkParameters = 164;
    Check(at != 0 && at + kLinkParameters + 2 <= board.table.size());
    board.table[at + kLinkParameters] = header[32];
    board.table[at + kLinkParameters + 1] = header[33];
  }
  if ((flags & 0x20) != 0) {
    board.table = fl::fuzz::WithBlockLast(board.table, table_format::kBlockBootResolution,
                                          header + kBootResolutionAt, kBootResolutionBytes);
  }
  if ((more & 0x80) != 0) {
    board.table[table_format::kVersionOffset] = 171;
    board.table[table_format::kVersionOffset + 1] = 0;
  }
  SinkConfig &panel = board.sinks.at(0);
  panel.edid = std::move(edid);
  panel.edid_source = "fuzz input";
  panel.aux.defer_count = header[10] & 7;
  panel.aux.short_reply_bytes = (header[10] >> 3) & 3;
  panel.aux.extra_reply_bytes = (header[10] & 0x20) != 0 ? 2 : 0;
  panel.aux.empty_transfers = (header[10] >> 6) & 3;
  const bool kinds_to_second = (more & 0x40) != 0 && (second == kDp2 || second == kDp3);
  fl::fuzz::SetReplyKinds(kinds_to_second ? board.sinks.at(1).aux : panel.aux, header[11]);
  panel.aux.nack = (more & 1) != 0;
  panel.aux.no_reply = (more & 2) != 0;
  panel.aux.busy_stuck = (more & 4) != 0;
  panel.hot_plug_low = (more & 8) != 0;
  panel.aux.clean_requests = header[29];
  fl::fuzz::SetMoreReplies(panel, header[30]);

  std::unique_ptr<VirtualPlatform> machine = MakeBoardMachine(board);
  DpSink *panel_sink = sinks(*machine).dp(1);
  Check(panel_sink != nullptr);
  if ((more & 0x20) != 0) {
    for (uint32_t address = 0; address < 16; ++address) panel_sink->poke_dpcd(address, header[13 + address]);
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
  if ((flags & 0x40) != 0) {
    if ((more & 0x10) != 0 && second != kNone) sinks(*machine).detach(second == kDp3 ? 3 : 2);
    check(RunDisplayInitAgain(*machine, board.table));
    (void)fl::command::RunReportOutputs(*machine);
  }
  if (EdpPanelSink *p = sinks(*machine).edp(1)) (void)p->verdict();
  if (second == kHdmi2) {
    if (TmdsSink *monitor = sinks(*machine).tmds(2)) (void)monitor->verdict();
  } else if (second != kNone) {
    if (DpSink *monitor = sinks(*machine).dp(second == kDp3 ? 3 : 2)) (void)monitor->verdict();
  }
  return 0;
}
