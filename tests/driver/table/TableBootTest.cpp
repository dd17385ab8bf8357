// Hostile tables through a whole DisplayInit: the boot ends (no hang, no
// read outside the table, which the boot helper holds in a block of exactly
// its size) with the status the table deserves.
#include <string>

#include "TableTestSupport.h"

namespace fl::sim::table_test {
namespace {

namespace tf = table_format;
using Builder = VideoTableBuilder;

std::vector<uint8_t> FullTable() {
  std::array<DsiPanelRecord, tf::kDsiPanelCount> dsi{};
  dsi[0].config = EncodeDsiConfig({.mode_flags = 4u << 10});
  return Builder()
      .child_devices({EdpEntry(1), ExternalEntry(tf::kHandleExternal0, tf::kTypeDpHdmiDvi, 2), DsiEntry(21)})
      .edp_panels({})
      .panel_type({})
      .panel_timings({})
      .backlight({})
      .dsi_panels(dsi)
      .panel_sequences({3, {{0, {{1, {sequence::Wait{10}}}}}}})
      .combinations({{0x08, 0}})
      .build();
}

// The table cut at Length with its size field saying so.
std::vector<uint8_t> Cut(std::vector<uint8_t> table, size_t length) {
  table.resize(length);
  table[24] = static_cast<uint8_t>(length);
  table[25] = static_cast<uint8_t>(length >> 8);
  return table;
}

TEST(TableBoot, HostileTablesEndTheBootWithAStatus) {
  const auto full = FullTable();
  struct Case {
    std::string name;
    std::vector<uint8_t> table;
    EFI_STATUS status;
  };
  std::vector<Case> cases = {
      {"wrong signature sum", Builder().signature_sum(273).build(), EFI_DEVICE_ERROR},
      {"no blocks", Builder().build(), EFI_UNSUPPORTED},
      {"size field 26", Cut(Builder().build(), 26), EFI_UNSUPPORTED},
      {"panel index 16", Builder().child_devices({EdpEntry(1)}).panel_type({.panel_index = 16}).build(),
       EFI_UNSUPPORTED},
      {"DSI panel index 6", Builder().child_devices({DsiEntry(21)}).panel_type({.panel_index = 6}).build(),
       EFI_UNSUPPORTED},
      {"sequence length past its block",
       Builder().child_devices({DsiEntry(21)}).dsi_panels({}).block(53, {3, 0xF0, 0xFF, 0xFF, 0xFF, 0}).build(),
       EFI_UNSUPPORTED},
  };
  for (size_t length = 26; length < full.size(); length += 97) {
    cases.push_back({"cut at " + std::to_string(length), Cut(full, length), EFI_UNSUPPORTED});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VirtualPlatform machine{PlatformConfig{}};
    BootResult result = RunBoot(machine, c.table);
    EXPECT_FALSE(result.hang.has_value()) << *result.hang;
    EXPECT_EQ(result.entry_status, EFI_SUCCESS);
    EXPECT_EQ(StatusName(result.init_status), StatusName(c.status));
  }
}

}  // namespace
}  // namespace fl::sim::table_test
