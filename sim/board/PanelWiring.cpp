// The panel wiring a board takes from its table; see PanelWiring.h.
#include "sim/board/PanelWiring.h"

#include <algorithm>
#include <optional>

#include "sim/table/TableLayout.h"
#include "sim/table/TableSummary.h"

namespace fl::sim {

namespace {
using table_format::kBlockBacklight;
using table_format::kBlockDsiPanels;
using table_format::kBlockEdpPanels;
using table_format::kBlockPanelTimings;
using table_format::kBlockPanelType;
constexpr uint32_t kTimingEntrySize = table_format::kPanelTimingEntrySize;
// Offsets count from the start of a block's payload, after its header. The timing and identity
// offsets are those of entry 0; other panels add index * kTimingEntrySize.
constexpr uint32_t kTimingOffset = 38, kIdentityOffset = 56, kColourDepths = 160;
constexpr uint32_t kBacklightControl = 113, kPmicBus = 816;
constexpr unsigned kHeaderSize = table_format::kBlockHeaderSize;

// Byte `offset` of the payload of the first block `id`, if the table has it.
std::optional<uint8_t> PayloadByte(const std::vector<uint8_t> &table, const TableSummary &s, uint8_t id,
                                   uint64_t offset) {
  for (const TableSummary::Block &b : s.blocks) {
    if (b.id != id) continue;
    const uint64_t at = b.offset + kHeaderSize + offset;
    // The offset must lie inside both the block's stated size and the bytes really present, so a
    // truncated table reads as absent. Only the first block with this id is consulted, even when
    // it is too short.
    if (offset >= b.size || at >= table.size()) return std::nullopt;
    return table[at];
  }
  return std::nullopt;
}
}  // namespace

std::vector<uint8_t> PanelEdidFromTable(const std::vector<uint8_t> &table) {
  const TableSummary s = SummarizeTable(table);
  // A table without a panel type is treated as panel 0.
  const unsigned index = PayloadByte(table, s, kBlockPanelType, 0).value_or(0);
  // The colour depths are 2-bit codes in 32 bits, which leaves room for indexes 0 to 15.
  if (index >= 16) return {};
  std::vector<uint8_t> e(128, 0);
  for (unsigned i = 0; i < 18; ++i) {
    // The 18 bytes are copied unchanged into the first detailed timing descriptor, at EDID byte
    // 54. One missing byte abandons the whole EDID, whereas missing identity bytes below just
    // become 0.
    auto byte = PayloadByte(table, s, kBlockPanelTimings, index * kTimingEntrySize + kTimingOffset + i);
    if (!byte) return {};
    e[54 + i] = *byte;
  }
  if (e[54] == 0 && e[55] == 0) return {};  // no pixel clock: no timing
  for (unsigned i = 0; i < 10; ++i) {
    e[8 + i] = PayloadByte(table, s, kBlockPanelTimings, index * kTimingEntrySize + kIdentityOffset + i).value_or(0);
  }
  static constexpr uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(kHeader, kHeader + 8, e.begin());
  e[18] = 1;
  e[19] = 4;
  // Digital, DisplayPort; the depth of the panel's 2-bit code (18, 24, 30).
  unsigned code = 1;
  uint32_t depths = 0;
  for (unsigned i = 0; i < 4; ++i) {
    // Assembled little-endian; missing bytes count as 0.
    depths |= uint32_t{PayloadByte(table, s, kBlockEdpPanels, kColourDepths + i).value_or(0)} << (8 * i);
  }
  // With depths 0x80 and index 3, 0x80 >> 6 is 2, which selects 0x30, 10 bits per colour.
  code = (depths >> (2 * index)) & 3;
  static constexpr uint8_t kDepth[4] = {0x10, 0x20, 0x30, 0x20};  // 6, 8, 10 bits; 8 for none
  e[20] = static_cast<uint8_t>(0x80 | kDepth[code] | 0x05);
  // Screen size in cm from the timing's image size.
  const unsigned w_mm = e[54 + 12] | ((e[54 + 14] & 0xF0) << 4), h_mm = e[54 + 13] | ((e[54 + 14] & 0x0F) << 8);
  // Rounds to the nearest centimetre and caps at what one byte holds: 344 mm gives 34.
  e[21] = static_cast<uint8_t>(std::min(255u, (w_mm + 5) / 10));
  e[22] = static_cast<uint8_t>(std::min(255u, (h_mm + 5) / 10));
  e[23] = 0x78;  // gamma 2.2
  e[24] = 0x0E;  // RGB 4:4:4, sRGB (the primaries below), preferred timing is native
  static constexpr uint8_t kChromaticity[10] = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
  std::copy(kChromaticity, kChromaticity + 10, e.begin() + 25);
  // The pair 01 01 marks a standard timing slot as unused.
  std::fill(e.begin() + 38, e.begin() + 54, 0x01);
  e[72 + 3] = 0x10;  // dummy descriptors around the name
  const char kName[] = "Built-in LCD";
  e[90 + 3] = 0xFC;
  // The text field has 13 bytes: the 12 characters of the name and a line feed fill it exactly,
  // and a shorter name would be padded with spaces.
  for (unsigned i = 0; i < 13; ++i) e[90 + 5 + i] = i < sizeof kName - 1 ? kName[i] : (i == sizeof kName - 1 ? 0x0A : 0x20);
  e[108 + 3] = 0x10;
  unsigned sum = 0;
  for (unsigned i = 0; i < 127; ++i) sum += e[i];
  // Makes all 128 bytes sum to 0 modulo 256, so it must come after every other write. A sum
  // already at a multiple of 256 gives 256, which the cast turns into 0.
  e[127] = static_cast<uint8_t>(256 - sum % 256);
  return e;
}

void ApplyTableBacklightWiring(const std::vector<uint8_t> &table, PanelDescription &panel) {
  const TableSummary s = SummarizeTable(table);
  const unsigned index = PayloadByte(table, s, kBlockPanelType, 0).value_or(0);
  // These defaults stand for an older or unversioned table, a missing byte or an index above 15.
  unsigned source = 2, controller = 0;
  if (s.version && *s.version >= 191 && index < 16) {
    if (auto byte = PayloadByte(table, s, kBlockBacklight, kBacklightControl + index)) {
      // The low four bits are the source and the high four the controller: 0x11 selects
      // LowPowerPwm with controller 1. A controller out of range for its source falls back to 0
      // below.
      source = *byte & 0x0F;
      controller = *byte >> 4;
    }
  }
  switch (source) {
    case 0:
      panel.backlight = BacklightSource::Pmic;
      panel.backlight_index = controller <= 2 ? controller : 0;
      break;
    case 1:
      panel.backlight = BacklightSource::LowPowerPwm;
      panel.backlight_index = controller <= 1 ? controller : 0;
      break;
    default:
      panel.backlight = BacklightSource::DisplayPwm;
      panel.backlight_index = 0;
      break;
  }
}

void ApplyTablePmicBus(const std::vector<uint8_t> &table, LowPowerConfig &low_power) {
  const TableSummary s = SummarizeTable(table);
  const unsigned index = PayloadByte(table, s, kBlockPanelType, 0).value_or(0);
  if (s.version && *s.version >= 190 && index < 6) {
    if (auto bus = PayloadByte(table, s, kBlockDsiPanels, kPmicBus + index)) {
      // A bus number of 7 or more is ignored, so pmic_bus keeps the value the caller passed in.
      if (*bus < 7) low_power.pmic_bus = *bus;
    }
  }
}

}  // namespace fl::sim
