// The panel wiring a board takes from its table; see PanelWiring.h.
#include "sim/board/PanelWiring.h"

#include <optional>

#include "sim/board/RunReport.h"

namespace fl::sim {

namespace {
constexpr uint8_t kBlockPanelType = 40, kBlockBacklight = 43, kBlockDsiPanels = 52;
constexpr uint32_t kBacklightControl = 113, kPmicBus = 816;
constexpr unsigned kHeaderSize = 3;

// Byte `offset` of the payload of the first block `id`, if the table has it.
std::optional<uint8_t> PayloadByte(const std::vector<uint8_t> &table, const TableSummary &s, uint8_t id,
                                   uint64_t offset) {
  for (const TableSummary::Block &b : s.blocks) {
    if (b.id != id) continue;
    const uint64_t at = b.offset + kHeaderSize + offset;
    if (offset >= b.size || at >= table.size()) return std::nullopt;
    return table[at];
  }
  return std::nullopt;
}
}  // namespace

void ApplyTableBacklightWiring(const std::vector<uint8_t> &table, PanelDescription &panel) {
  const TableSummary s = SummarizeTable(table);
  const unsigned index = PayloadByte(table, s, kBlockPanelType, 0).value_or(0);
  unsigned source = 2, controller = 0;
  if (s.version && *s.version >= 191 && index < 16) {
    if (auto byte = PayloadByte(table, s, kBlockBacklight, kBacklightControl + index)) {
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
      panel.backlight = BacklightSource::LpssPwm;
      panel.backlight_index = controller <= 1 ? controller : 0;
      break;
    default:
      panel.backlight = BacklightSource::DisplayPwm;
      panel.backlight_index = 0;
      break;
  }
}

void ApplyTablePmicBus(const std::vector<uint8_t> &table, LpssConfig &lpss) {
  const TableSummary s = SummarizeTable(table);
  const unsigned index = PayloadByte(table, s, kBlockPanelType, 0).value_or(0);
  if (s.version && *s.version >= 190 && index < 6) {
    if (auto bus = PayloadByte(table, s, kBlockDsiPanels, kPmicBus + index)) {
      if (*bus < 7) lpss.pmic_bus = *bus;
    }
  }
}

}  // namespace fl::sim
