// The table dump: a well-formed table decodes without findings and names
// what the driver reads; every malformed part is a finding that says where
// it is and what was expected, and decoding goes on past it.
#include "sim/table/TableDump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/table/VideoTableBuilder.h"

namespace fl::sim {
namespace {

namespace tf = table_format;
using testing::HasSubstr;

std::vector<uint8_t> WellFormed(uint16_t version) {
  std::array<EdpPanel, 16> edp{};
  edp[1] = {.power_up_delay = 2000, .backlight_on_delay = 500, .backlight_off_delay = 500, .power_down_delay = 500,
            .power_cycle_delay = 5000, .colour_depth = 1, .power_up_polling = true};
  std::array<PanelTimingEntry, 16> timings{};
  timings[1].timing = EncodeDetailedTiming({.pixel_clock_khz = 148500, .h_active = 1920, .h_blank = 280,
                                            .h_sync_offset = 88, .h_sync_width = 44, .v_active = 1080,
                                            .v_blank = 45, .v_sync_offset = 4, .v_sync_width = 5});
  std::array<BacklightEntry, 16> backlight{};
  backlight[1] = {.type = 2, .pwm_frequency_hz = 200, .brightness = 180, .control = 1};
  std::array<DsiPanelRecord, 6> dsi{};
  dsi[1].config = EncodeDsiConfig({.mode_flags = 4u << 10});
  PanelSequenceBlock sequences{3, {{1, {{3, {sequence::Wait{1000}, sequence::SetGpio{72, 1}}}}}}};
  return VideoTableBuilder()
      .version(version)
      .general({.rotate_180 = true, .downspread = true})
      .child_devices({{.handle = 0x0008, .type = 0x1806, .port = 1, .aux_channel = 0x40},
                      {.handle = 0x0004, .type = 0x60D6, .port = 2, .ddc_pin = 2, .aux_channel = 0x20},
                      {.handle = 0x0008, .type = 0x1400, .port = 21}})
      .edp_panels(edp)
      .panel_type({.panel_index = 1, .edid_from_panel = true})
      .panel_timings(timings)
      .backlight(backlight)
      .boot_resolution({true, 800, 600})
      .dsi_panels(dsi)
      .panel_sequences(sequences)
      .combinations({{0x08, 0}, {0x04, 0x08}})
      .build();
}

std::string Joined(const std::vector<std::string> &findings) {
  std::string all;
  for (const auto &f : findings) all += f + "\n";
  return all;
}

TEST(TableDump, WellFormedTableHasNoFindingsAndNamesWhatTheDriverReads) {
  auto result = DumpVideoTable(WellFormed(200));
  EXPECT_TRUE(result.findings.empty()) << Joined(result.findings);
  for (const char *expected : {
           "byte sum 272",
           "Block-area version (offset 64): 200",
           "offset 70: block 1, 5 payload bytes (general options)",
           "Device handle: 0x0004 (external connector, class index 0, mask bit 0x04)",
           "Device type: 0x60D6 (dual-mode connector (DisplayPort, HDMI, DVI))",
           "Records: DP on PortId 8, HDMI on PortId 12, DVI on PortId 15",
           "Panel 1 (selected by block 40)",
           "power-up 2000, backlight-on 500, backlight-off 500, power-down 500, power-cycle 5000 (sequencer value 6",
           "Colour depth: code 1 (24 bits per pixel)",
           "Timing: 1920 x 1080, 148.500 MHz, 60.00 Hz",
           "PWM source: 1, controller 0",
           "Boot resolution: enabled, 800 x 600",
           "pixel format 4 (24 bits)",
           "Panel entry for panel index 1 (selected by block 40)",
           "Sequence 3 (display on)",
           "wait 1000 us",
           "GPIO 72 := 1",
           "Entry 1: 0x04 (external 0), 0x08 (built-in panel)",
           "No findings.",
       }) {
    EXPECT_THAT(result.text, HasSubstr(expected));
  }
}

TEST(TableDump, VersionThresholdsAreApplied) {
  const struct {
    uint16_t version;
    const char *line;
  } cases[] = {
      {180, "rotated by 180 degrees (byte 2 bit 2): yes (read from version 181; this table is version 180: ignored)"},
      {181, "rotated by 180 degrees (byte 2 bit 2): yes\n"},
      {167, "Power-up polling over AUX: yes (read from version 168; this table is version 167: ignored)"},
      {190, "PWM source: 1, controller 0 (read from version 191; this table is version 190: ignored)"},
      {171, "Boot resolution: enabled, 800 x 600 (read from version 172; this table is version 171: ignored)"},
      {174, "(read from version 175; this table is version 174: ignored)"},
      {176, "Panel delays (100 us units): 0, 0, 0, 0, 0 (read from version 177; this table is version 176: ignored)"},
      {189, "PMIC I2C bus: 0 (read from version 190; this table is version 189: ignored)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_THAT(DumpVideoTable(WellFormed(c.version)).text, HasSubstr(c.line));
  }
}

struct HostileCase {
  std::string name;
  std::function<std::vector<uint8_t>()> table;
  std::vector<std::string> findings;  // each must appear in some finding
};

TEST(TableDump, MalformedPartsAreFindingsWithTheirPlace) {
  const auto good = WellFormed(200);
  const std::vector<HostileCase> cases = {
      {"wrong signature sum", [] { return VideoTableBuilder().signature_sum(271).build(); },
       {"Header, table offset 0 (0x0): the signature bytes sum to 271, expected 272"}},
      {"size field beyond the bytes given",
       [&] { return TruncateTable(good, 500); },
       {"the size field says " + std::to_string(good.size()) + " bytes but only 500 are given"}},
      {"bytes after the stated end",
       [] {
         auto t = VideoTableBuilder().block(40, {0}).build();
         t.resize(t.size() + 5);
         return t;
       },
       {"the driver never reads the last 5"}},
      {"size field below the first block", [] { return VideoTableBuilder().size_field(60).build(); },
       {"the table has no blocks"}},
      {"block header cut",
       [] {
         auto t = VideoTableBuilder().block(40, {0}).raw({2, 1}).build();
         return t;
       },
       {"Block walk, table offset 74 (0x4A): 2 byte(s) remain"}},
      {"payload past the end", [] { return VideoTableBuilder().block_with_size(2, 153, {1, 2, 3}).build(); },
       {"Block 2 (child devices), table offset 70 (0x46): the size field says 153 payload bytes, only 3 lie inside",
        "the four child-device entries need 153"}},
      {"block 53 length past the end",
       [] { return VideoTableBuilder().block(53, {3, 0xFF, 0, 0, 0, 1}).build(); },
       {"the u32 length 255 (payload 260 bytes) runs past the table end"}},
      {"panel index 16",
       [] {
         return VideoTableBuilder().child_devices({{.handle = 8, .type = 0x1806, .port = 1}})
             .panel_type({.panel_index = 16}).build();
       },
       {"panel index 16 is beyond the 16 entries", "has no block 27"}},
      {"DSI panel index 6",
       [] {
         std::array<DsiPanelRecord, 6> dsi{};
         return VideoTableBuilder().child_devices({{.handle = 8, .type = 0x1400, .port = 21}})
             .panel_type({.panel_index = 6}).dsi_panels(dsi).build();
       },
       {"panel index 6 is beyond the 6 DSI configuration records"}},
      {"unknown device type and bad port",
       [] {
         return VideoTableBuilder().child_devices({{.handle = 4, .type = 0x1234, .port = 1},
                                                   {.handle = 0x40, .type = 0x68C6, .port = 5}}).build();
       },
       {"entry 0 has device type 0x1234", "entry 1 has port byte 5; expected 1..3 or 7..9"}},
      {"combination count and entries",
       [] { return VideoTableBuilder().combinations({{0x0C, 0}, {0, 0x04}, {0x01, 0}}, 40).build(); },
       {"the count is 40; at most 16", "first byte (0x0C)", "names no first device", "names 0x01, no device"}},
      {"version 2 sequences: unknown element",
       [] {
         return VideoTableBuilder().block(53, {2, 0, 6, 0, 3, 9, 0, 0, 0, 0}).build();
       },
       {"table offset 78 (0x4E): element type 9 is unknown below version 3"}},
      {"sequences without the selected panel",
       [] {
         return VideoTableBuilder().panel_type({.panel_index = 2})
             .panel_sequences({3, {{1, {{1, {}}}}}}).build();
       },
       {"no panel entry for panel index 2"}},
      {"sequence id beyond the version's range",
       [] { return VideoTableBuilder().block(53, {2, 0, 3, 0, 10, 0, 0}).build(); },
       {"sequence id 10 is beyond 9 for version 2"}},
      {"version 3 element whose size byte disagrees",
       [] {
         // wait element (type 2) giving its size as 3 instead of 4
         return VideoTableBuilder()
             .block(53, {3, 18, 0, 0, 0, 0, 13, 0, 0, 0, 1, 7, 0, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0})
             .build();
       },
       {"element type 2 gives its size as 3, its layout takes 4"}},
      {"short blocks for the selected panel",
       [] {
         return VideoTableBuilder().child_devices({{.handle = 8, .type = 0x1806, .port = 1}})
             .panel_type({.panel_index = 2}).block(27, std::vector<uint8_t>(25)).block(43, {0, 0})
             .block(42, std::vector<uint8_t>(66 * 2 + 40)).build();
       },
       {"Block 27 (embedded DisplayPort panels), table offset 242 (0xF2): the block holds 25 payload bytes; the power "
        "sequence of panel 2 needs bytes 20..29",
        "the backlight flags and PWM frequency of panel 2 needs bytes 13..15",
        "the timing and identity of panel 2 needs bytes 170..197"}},
  };
  for (const HostileCase &c : cases) {
    SCOPED_TRACE(c.name);
    auto result = DumpVideoTable(c.table());
    std::string all = Joined(result.findings);
    for (const std::string &expected : c.findings) EXPECT_THAT(all, HasSubstr(expected));
    // The text ends with the same findings, filed by block.
    for (const std::string &finding : result.findings) {
      EXPECT_THAT(result.text, HasSubstr(finding.substr(finding.find("table offset"))));
    }
  }
}

// Decoding never stops at a malformed part and never reads past the bytes
// given: every prefix of a full table decodes, and the blocks before the cut
// are still decoded.
TEST(TableDump, EveryPrefixDecodes) {
  const auto good = WellFormed(200);
  for (size_t length = 0; length <= good.size(); ++length) {
    auto result = DumpVideoTable(TruncateTable(good, length));
    ASSERT_FALSE(result.text.empty()) << length;
    if (length < good.size()) {
      ASSERT_FALSE(result.findings.empty()) << length;
    }
  }
  auto half = DumpVideoTable(TruncateTable(good, good.size() / 2));
  EXPECT_THAT(half.text, HasSubstr("Records: DP on PortId 8, HDMI on PortId 12, DVI on PortId 15"));
}

}  // namespace
}  // namespace fl::sim
