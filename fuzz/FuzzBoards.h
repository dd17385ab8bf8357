// The boards the whole-boot fuzz targets boot, each built once and copied for
// every input. They keep everything the driver sees of a real board and drop
// what only costs host time:
//   - 8 MiB of graphics memory (size code 17): a 1920 x 1080 frame still
//     fits, and bring-up writes 2048 translation entries instead of 8192;
//   - an aperture the platform cannot map (MachineConfig::aperture_mappable),
//     so the driver leaves the frame buffer uncleared, as it does on any
//     platform that cannot map it, and no RAM page of the frame is touched;
//   - a bus access that costs 2 us of virtual time instead of 100 ns, so a
//     register polled until a device is done (the DDC status while an EDID
//     crawls over the bus at 100 kHz) is read some 20 times less often; the
//     driver's poll bounds are counts of reads, so every bound lasts longer
//     in virtual time, never shorter;
//   - no console drawing and no scanout after the boot: the targets judge the
//     boot, the displays' verdicts and the report, not the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <utility>
#include <string>
#include <vector>

#include "sim/board/Board.h"
#include "sim/table/TableLayout.h"

namespace fl::fuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

// The fuzz board's changes on a board.
inline sim::Board FuzzBoard(sim::Board board) {
  constexpr uint16_t kSizeCode8MiB = 17;
  board.machine.graphics_control = static_cast<uint16_t>((board.machine.graphics_control & ~0xF8u) | (kSizeCode8MiB << 3));
  board.machine.reserved_memory_mib = 0;
  board.machine.aperture_mappable = false;
  board.machine.cost.mmio_ns = 10000;
  board.machine.budget.max_virtual_ns = 600ull * 1000 * 1000 * 1000;
  board.machine.pool_capacity = 64u << 10;
  return board;
}

// The built-in default board: an HDMI connector on port 2, its monitor.
inline const sim::Board &FuzzDefaultBoard() {
  static const sim::Board board = FuzzBoard(sim::DefaultBoard());
  return board;
}

// A board of this tree (boards/NAME.json).
inline const sim::Board &FuzzTreeBoard(const char *name) {
  static std::vector<std::pair<std::string, sim::Board>> boards;
  for (const auto &[n, b] : boards) {
    if (n == name) return b;
  }
  boards.emplace_back(name, FuzzBoard(sim::LoadBoardFile(std::string(FL_SOURCE_DIR) + "/boards/" + name + ".json")));
  return boards.back().second;
}

// A board given as text (self-contained: it names no file).
inline sim::Board FuzzBoardFromText(const char *text, const char *name) {
  return FuzzBoard(sim::ParseBoard(text, name, {}));
}

// The EDID as most inputs should be: a valid header and correct checksums in
// every whole block, so that they reach mode selection.
inline void MakeEdidSound(std::vector<uint8_t> &edid) {
  constexpr size_t kBlock = 128;
  static const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  for (size_t i = 0; i < 8 && i < edid.size(); ++i) edid[i] = kHeader[i];
  for (size_t block = 0; block + kBlock <= edid.size(); block += kBlock) {
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < kBlock; ++i) sum = static_cast<uint8_t>(sum + edid[block + i]);
    edid[block + kBlock - 1] = static_cast<uint8_t>(0x100 - sum);
  }
}

// AUX's other reply kinds from one byte: bits 1..0 that many native NACKs
// to I2C-over-AUX, bits 3..2 I2C DEFERs, bits 5..4 native writes NACKed
// with a count of 1 byte written, bits 7..6 reserved reply codes.
inline void SetReplyKinds(sim::AuxFaults &faults, uint8_t kinds) {
  faults.i2c_native_nacks = kinds & 3;
  faults.i2c_defers = (kinds >> 2) & 3;
  faults.partial_write_nacks = (kinds >> 4) & 3;
  faults.reserved_replies = (kinds >> 6) & 3;
}

// A DisplayPort receiver's clock recovery and further replies from one
// byte: bits 1..0 clock recovery never settles (1 and 3: it asks for the
// levels it gets, 2: for levels that alternate); bits 4..2 5 times that many
// reads acknowledged without data; bit 5 two native writes NACKed without
// their count; bit 6 an I2C write left pending; bit 7 28 DEFERs more.
inline void SetMoreReplies(sim::SinkConfig &sink, uint8_t more) {
  sink.training.clock_recovery_unsettled = (more & 3) == 3 ? 1 : more & 3;
  sink.aux.empty_read_acks = 5 * ((more >> 2) & 7);
  sink.aux.bare_write_nacks = (more & 0x20) != 0 ? 2 : 0;
  sink.aux.i2c_write_counts = (more & 0x40) != 0 ? 1 : 0;
  if ((more & 0x80) != 0) sink.aux.defer_count += 28;
}

// Offset of block `id`'s payload in the table (0 when the table has no
// whole block of that id).
inline size_t BlockPayloadAt(const std::vector<uint8_t> &table, uint8_t id) {
  namespace tf = sim::table_format;
  const size_t end = std::min<size_t>(table.size(), table[tf::kSizeOffset] | (table[tf::kSizeOffset + 1] << 8));
  for (size_t at = tf::kFirstBlockOffset; at + tf::kBlockHeaderSize <= end;) {
    const size_t size = table[at + 1] | (table[at + 2] << 8);
    if (table[at] == id) return at + tf::kBlockHeaderSize + size <= end ? at + tf::kBlockHeaderSize : 0;
    at += tf::kBlockHeaderSize + size;
  }
  return 0;
}

// The table with block `id` taken out and put back last with `payload`
// (as much of it as the table's 16-bit size leaves room for), the size field
// updated. A block 53 of payload version 3 or more is stepped over by its
// 32-bit size, as the walk does.
inline std::vector<uint8_t> WithBlockLast(const std::vector<uint8_t> &table, uint8_t id, const uint8_t *payload,
                                          size_t size) {
  namespace tf = sim::table_format;
  const size_t end = std::min<size_t>(table.size(), table[tf::kSizeOffset] | (table[tf::kSizeOffset + 1] << 8));
  std::vector<uint8_t> out(table.begin(), table.begin() + tf::kFirstBlockOffset);
  for (size_t at = tf::kFirstBlockOffset; at + tf::kBlockHeaderSize <= end;) {
    size_t step = tf::kBlockHeaderSize + (table[at + 1] | (table[at + 2] << 8));
    if (table[at] == tf::kBlockDsiSequences && at + 8 <= end && table[at + 3] >= 3) {
      step = tf::kBlockHeaderSize + 5 + (table[at + 4] | (table[at + 5] << 8) | (table[at + 6] << 16) |
                                         (static_cast<size_t>(table[at + 7]) << 24));
    }
    step = std::min(step, end - at);
    if (table[at] != id) out.insert(out.end(), table.begin() + at, table.begin() + at + step);
    at += step;
  }
  size = std::min(size, tf::kMaxTableSize - tf::kBlockHeaderSize - out.size());
  out.push_back(id);
  out.push_back(static_cast<uint8_t>(size));
  out.push_back(static_cast<uint8_t>(size >> 8));
  out.insert(out.end(), payload, payload + size);
  out[tf::kSizeOffset] = static_cast<uint8_t>(out.size());
  out[tf::kSizeOffset + 1] = static_cast<uint8_t>(out.size() >> 8);
  return out;
}

}  // namespace fl::fuzz
