// Any bytes as what a DisplayPort monitor on port 2 answers (fuzz board:
// FuzzBoards.h): its receiver capabilities (DPCD), its sink count, how its
// AUX replies misbehave, what its link needs to train, and its EDID (read
// over I2C-over-AUX). A whole boot: detection (hot-plug, DPCD, EDID), mode
// selection bounded by the link, link training, the stream; then the
// monitor's verdict and the report's outputs.
//
// Input: byte 0 the flags (bit 0: make the EDID look sound, see
// MakeEdidSound; bits 2..1 the swing and bits 4..3 the pre-emphasis level
// the receiver needs; bit 5: it loses clock recovery on pattern 2; bit 6: it
// never equalises; bit 7: the connector is dual-mode, also HDMI and DVI);
// byte 1 the AUX reply faults (sim/devices/SinkDescription.h: bits 2..0
// that many DEFERs first; bits 4..3 read replies carry at most 1, 2 or 3
// data bytes, 0 off; bit 5 read replies carry 2 bytes more than asked;
// bits 7..6 that many transfers framed as empty); bytes 2..17 DPCD 0x000..0x00F; byte 18 DPCD
// 0x200 (SINK_COUNT); byte 19 more faults (bit 0: every request refused;
// bit 1: the sink never answers; bit 2: the channel's busy bit sticks; bit 3:
// its hot-plug line stays low; bit 4: nothing answers on its DDC bus; bits
// 5, 6, 7: the table allows down-spread, allows it behind a branch device,
// asks for the link to be trained at detection); byte 20 the requests the
// sink answers cleanly before the faults of bytes 1, 19, 21 and 22 start
// (AuxFaults::clean_requests); byte 21 the replies of AUX's other kinds
// (bits 1..0 that many native NACKs to I2C-over-AUX, bits 3..2 I2C DEFERs,
// bits 5..4 native writes NACKed with a count of 1 byte written, bits 7..6
// reserved reply codes); byte 22 the receiver and further replies (bits
// 1..0: its clock recovery never settles, 1 asking for the levels it gets,
// 2 asking for levels that alternate, 3 as 1; bits 4..2: 5 times that many
// reads acknowledged without data; bit 5: two native writes NACKed without
// their count; bit 6: an I2C write left pending; bit 7: 28 DEFERs more
// than byte 1 says, enough to use up a request's attempts); byte 23 the
// board (bit 0: no graphics memory, size code 0, so that no mode fits; bit
// 1: the monitor's SINK_STATUS never says in sync); the rest the EDID. Missing bytes are zero.
//
// A hostile monitor must never hang the boot, never make the driver read or
// write outside its buffers, never publish an empty mode or one larger than
// the graphics memory, and never take the simulator down.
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
#include "tools/report/RunReport.h"

namespace {

constexpr size_t kMaxEdid = 32768;
constexpr size_t kHeaderBytes = 24;

// The board: a DisplayPort connector on port 2 (dual-mode: also HDMI and
// DVI), its table's down-spread options and whether the driver trains the
// link at detection, with a monitor attached.
fl::sim::Board DpBoard(bool dual_mode, bool downspread, bool downspread_with_branch, bool probe_link) {
  std::string text = R"({
  "name": "fuzz-dp",
  "description": "A DisplayPort connector on port 2 with a monitor attached.",
  "controller": { "device_id": "0x3C50", "reserved_memory": { "base": "0x7C000000", "size_code": 17 } },
  "table": {
    "version": 191,
    "general": { "downspread": DOWNSPREAD, "downspread_with_branch": BRANCH },
    "child_devices": [ { "handle": "0x0004", "type": "TYPE", "port": 2, "ddc_pin": 2, "aux_channel": "0x20",
                         "probe_link": PROBE } ],
    "combinations": [ ["0x04"] ]
  },
  "sinks": [ { "port": 2, "kind": "dp" } ]
})";
  auto put = [&text](const std::string &key, const std::string &value) { text.replace(text.find(key), key.size(), value); };
  put("DOWNSPREAD", downspread ? "true" : "false");
  put("BRANCH", downspread_with_branch ? "true" : "false");
  put("TYPE", dual_mode ? "dp-hdmi-dvi" : "dp");
  put("PROBE", probe_link ? "true" : "false");
  return fl::fuzz::FuzzBoardFromText(text.c_str(), "fuzz-dp");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace fl::sim;
  using fl::fuzz::Check;
  uint8_t header[kHeaderBytes] = {};
  std::copy(data, data + std::min(size, kHeaderBytes), header);
  const uint8_t flags = header[0];
  const uint8_t aux = header[1];
  std::vector<uint8_t> edid;
  if (size > kHeaderBytes) edid.assign(data + kHeaderBytes, data + std::min(size, kHeaderBytes + kMaxEdid));
  if ((flags & 1) != 0) fl::fuzz::MakeEdidSound(edid);

  static std::optional<Board> boards[16];
  const unsigned variant = ((flags >> 7) & 1) | ((header[19] >> 4) & 0x0E);
  if (!boards[variant]) {
    boards[variant] = DpBoard((variant & 1) != 0, (variant & 2) != 0, (variant & 4) != 0, (variant & 8) != 0);
  }
  Board board = *boards[variant];
  SinkConfig &monitor = board.sinks.at(0);
  monitor.edid = std::move(edid);
  monitor.edid_source = "fuzz input";
  monitor.training.min_swing = (flags >> 1) & 3;
  monitor.training.min_pre_emphasis = (flags >> 3) & 3;
  monitor.training.loses_clock_recovery_in_eq = (flags & 0x20) != 0;
  monitor.training.never_equalizes = (flags & 0x40) != 0;
  monitor.aux.defer_count = aux & 7;
  monitor.aux.short_reply_bytes = (aux >> 3) & 3;  // 1..3 data bytes at most (0: off)
  monitor.aux.extra_reply_bytes = (aux & 0x20) != 0 ? 2 : 0;
  monitor.aux.empty_transfers = (aux >> 6) & 3;
  monitor.aux.nack = (header[19] & 1) != 0;
  monitor.aux.no_reply = (header[19] & 2) != 0;
  monitor.aux.busy_stuck = (header[19] & 4) != 0;
  monitor.hot_plug_low = (header[19] & 8) != 0;
  if ((header[23] & 1) != 0) board.machine.graphics_control &= static_cast<uint16_t>(~0x00F8u);
  monitor.training.sink_status_never_in_sync = (header[23] & 2) != 0;
  monitor.ddc_nack = (header[19] & 0x10) != 0;
  monitor.aux.clean_requests = header[20];
  fl::fuzz::SetReplyKinds(monitor.aux, header[21]);
  fl::fuzz::SetMoreReplies(monitor, header[22]);
  std::unique_ptr<VirtualPlatform> machine = MakeBoardMachine(board);
  DpSink *sink = sinks(*machine).dp(2);
  Check(sink != nullptr);
  for (uint32_t address = 0; address < 16; ++address) sink->poke_dpcd(address, header[2 + address]);
  sink->poke_dpcd(0x200, header[18]);

  const BootResult boot = RunBoot(*machine, board.table);
  Check(!boot.hang.has_value());
  Check(boot.mode_valid == (boot.get_mode_status == 0));
  if (boot.mode_valid) {
    Check(boot.info.HorizontalResolution != 0 && boot.info.VerticalResolution != 0);
    Check(boot.mode.FrameBufferSize <= (8u << 20));
  }
  (void)fl::command::RunReportOutputs(*machine);
  (void)sink->verdict();
  return 0;
}
