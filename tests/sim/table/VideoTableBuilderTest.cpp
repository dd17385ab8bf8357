// The table builder writes every field at the offset the table format gives
// it, and refuses values that do not fit their fields.
#include "sim/table/VideoTableBuilder.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

namespace fl::sim {
namespace {

namespace tf = table_format;

// Reads go through at(), so an offset past the end throws std::out_of_range and fails the test
// instead of reading stray memory.
uint16_t Le16(const std::vector<uint8_t> &b, size_t o) { return static_cast<uint16_t>(b.at(o) | (b.at(o + 1) << 8)); }
// The high half is widened to unsigned before the shift; as a promoted signed int, a value of
// 0x8000 or more would overflow.
uint32_t Le32(const std::vector<uint8_t> &b, size_t o) { return Le16(b, o) | (uint32_t(Le16(b, o + 2)) << 16); }

TEST(VideoTableBuilder, HeaderHasSignatureSumSizeAndVersion) {
  auto table = VideoTableBuilder().version(186).block(1, {1, 2, 3, 4, 5}).build();
  // 70 header bytes, then a block header of 3 (one byte of id, two of size), then the 5 payload
  // bytes: 78 in all.
  ASSERT_EQ(table.size(), 70u + 3 + 5);
  // The 0u start value makes the sum run in unsigned int, so it can reach 272 without wrapping at
  // 256 as a byte sum would.
  EXPECT_EQ(std::accumulate(table.begin(), table.begin() + 4, 0u), 272u);
  EXPECT_EQ(Le16(table, 24), table.size());
  EXPECT_EQ(Le16(table, 64), 186);
  // The first block starts right behind the header: id at 70, size at 71 and 72, payload from 73.
  EXPECT_EQ(table[70], 1);
  EXPECT_EQ(Le16(table, 71), 5);
  EXPECT_EQ(table[73], 1);
}

TEST(VideoTableBuilder, HostileHeaderAndBlocks) {
  // 271 and 273 miss the regular sum of 272 by one on either side; 1020 is 4 x 255, the most four
  // bytes can add up to. Hence 1021 is refused, already by the setter and without a build().
  for (unsigned sum : {0u, 271u, 273u, 1020u}) {
    auto table = VideoTableBuilder().signature_sum(sum).build();
    EXPECT_EQ(std::accumulate(table.begin(), table.begin() + 4, 0u), sum);
  }
  EXPECT_THROW(VideoTableBuilder().signature_sum(1021), std::invalid_argument);

  // The stated sizes may contradict the contents: the header claims 5000 bytes for a table of 77,
  // and the block claims 300 for a payload of 2. Raw bytes follow without a block header, so the
  // first 9 lands at 70 + 3 + 2 = 75.
  auto table = VideoTableBuilder().size_field(5000).block_with_size(2, 300, {1, 2}).raw({9, 9}).build();
  EXPECT_EQ(Le16(table, 24), 5000);
  EXPECT_EQ(table.size(), 70u + 3 + 2 + 2);
  EXPECT_EQ(Le16(table, 71), 300);
  EXPECT_EQ(table[75], 9);
  // A cut at 72 splits the block's size field, keeping only its low byte. A length beyond the end
  // leaves the table's size alone; it does not pad.
  EXPECT_EQ(TruncateTable(table, 72).size(), 72u);
  EXPECT_EQ(TruncateTable(table, 1000).size(), table.size());

  // 0x10000 is one more than the 16-bit block size can express, so block() itself throws.
  std::vector<uint8_t> big(0x10000, 0);
  EXPECT_THROW(VideoTableBuilder().block(12, big), std::invalid_argument);
  // 65520 bytes fit the block's size field, but with 73 bytes of headers the table reaches 65593,
  // over the 65535 its own size field holds. That shows only in build(), and an explicit
  // size_field avoids it because no size has to be derived.
  std::vector<uint8_t> large(0xFFF0, 0);
  EXPECT_THROW(VideoTableBuilder().block(12, large).build(), std::length_error);
  EXPECT_NO_THROW(VideoTableBuilder().block(12, large).size_field(0xFFFF).build());
}

TEST(VideoTableBuilder, ChildDevicesAtTheirOffsets) {
  ChildDevice d{.handle = 0x0040, .type = 0x60D6, .drive = 0x5A, .hdmi_drive = 3, .port = 8, .ddc_pin = 5,
                .aux_channel = 0x20, .probe_link = 1};
  auto payload = ChildDevicesPayload({ChildDevice{}, d});
  ASSERT_EQ(payload.size(), 153u);
  // A 5-byte preamble is followed by four slots of 37 bytes (5 + 148 = 153). The device under test
  // sits in the second slot, so a wrong slot stride would show as well.
  const size_t e = 5 + 37;
  EXPECT_EQ(Le16(payload, e + 0), 0x0040);
  EXPECT_EQ(Le16(payload, e + 2), 0x60D6);
  EXPECT_EQ(payload[e + 5], 0x5A);
  EXPECT_EQ(payload[e + 7], 3);
  EXPECT_EQ(payload[e + 16], 8);
  EXPECT_EQ(payload[e + 19], 5);
  EXPECT_EQ(payload[e + 25], 0x20);
  EXPECT_EQ(payload[e + 33], 1);
  // The two slots nobody filled must stay zero; a fifth device has no slot and is refused.
  EXPECT_EQ(std::accumulate(payload.begin() + e + 37, payload.end(), 0u), 0u);
  EXPECT_THROW(ChildDevicesPayload(std::vector<ChildDevice>(5)), std::invalid_argument);
}

TEST(VideoTableBuilder, CombinationsAndCount) {
  auto payload = CombinationsPayload({{0x08, 0}, {0x04, 0x40}});
  // Sixteen entries of 3 bytes fill 0 to 47 and the 16-bit count follows at 48. The values given
  // for an entry go into its second and third bytes, so entry 1 has them at 4 and 5.
  ASSERT_EQ(payload.size(), 50u);
  EXPECT_EQ(payload[1], 0x08);
  EXPECT_EQ(payload[4], 0x04);
  EXPECT_EQ(payload[5], 0x40);
  EXPECT_EQ(Le16(payload, 48), 2);
  // The optional second argument replaces the derived count, even for an empty list.
  EXPECT_EQ(Le16(CombinationsPayload({}, 0x1234), 48), 0x1234);
  EXPECT_THROW(CombinationsPayload(std::vector<Combination>(17)), std::invalid_argument);
}

TEST(VideoTableBuilder, PerPanelArrays) {
  std::array<EdpPanel, 16> edp{};
  edp[3] = {.power_up_delay = 1, .backlight_on_delay = 2, .backlight_off_delay = 3, .power_down_delay = 4,
            .power_cycle_delay = 5, .colour_depth = 2, .link_parameters = 0x2311, .power_up_polling = true,
            .drive_settings_table = 0xB, .fast_link_training = true, .pwm_on_delay = 6, .pwm_off_delay = 7};
  edp[15].colour_depth = 3;
  edp[15].drive_settings_table = 0xF;
  auto p = EdpPanelsPayload(edp);
  ASSERT_EQ(p.size(), 280u);
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(Le16(p, 30 + 2 * i), i + 1);
  EXPECT_EQ(Le32(p, 160), (2u << 6) | (3u << 30));
  EXPECT_EQ(Le16(p, 164 + 6), 0x2311);
  EXPECT_EQ(Le16(p, 202), 1u << 3);
  EXPECT_EQ(p[204 + 1], 0xB0);  // panel 3: high half of byte 1
  EXPECT_EQ(p[204 + 7], 0xF0);  // panel 15
  EXPECT_EQ(Le16(p, 212), 1u << 3);
  EXPECT_EQ(Le16(p, 216 + 12), 6);
  EXPECT_EQ(Le16(p, 218 + 12), 7);
  edp[0].colour_depth = 4;
  EXPECT_THROW(EdpPanelsPayload(edp), std::invalid_argument);

  auto type = PanelTypePayload({.panel_index = 7, .edid_from_panel = true, .downspread_bits = 0x8001});
  EXPECT_EQ(type, (std::vector<uint8_t>{7, 0, 0x40, 0, 0, 0, 0, 0, 0x01, 0x80}));

  std::array<PanelTimingEntry, 16> timings{};
  timings[2].timing.fill(0x11);
  timings[2].identity.fill(0x22);
  auto t = PanelTimingsPayload(timings);
  ASSERT_EQ(t.size(), 1056u);
  EXPECT_EQ(t[132 + 37], 0);
  EXPECT_EQ(t[132 + 38], 0x11);
  EXPECT_EQ(t[132 + 55], 0x11);
  EXPECT_EQ(t[132 + 56], 0x22);
  EXPECT_EQ(t[132 + 65], 0x22);
  EXPECT_EQ(t[132 + 66], 0);

  std::array<BacklightEntry, 16> bl{};
  bl[4] = {.type = 2, .inverted = true, .pwm_frequency_hz = 0x1234, .brightness = 99, .control = 1, .controller = 2};
  auto b = BacklightPayload(bl);
  ASSERT_EQ(b.size(), 129u);
  EXPECT_EQ(b[1 + 24], 0x06);
  EXPECT_EQ(Le16(b, 2 + 24), 0x1234);
  EXPECT_EQ(b[97 + 4], 99);
  EXPECT_EQ(b[113 + 4], 0x21);

  std::array<DsiPanelRecord, 6> dsi{};
  dsi[5].config.fill(0x33);
  dsi[5].panel_delays = {1, 2, 3, 4, 5};
  dsi[5].backlight_delays = {6, 7};
  dsi[5].pmic_i2c_bus = 4;
  auto d = DsiPanelsPayload(dsi);
  ASSERT_EQ(d.size(), 822u);
  EXPECT_EQ(d[609], 0);
  EXPECT_EQ(d[610], 0x33);
  EXPECT_EQ(d[731], 0x33);
  EXPECT_EQ(Le16(d, 732 + 50), 1);
  EXPECT_EQ(Le16(d, 732 + 58), 5);
  EXPECT_EQ(Le16(d, 792 + 20), 6);
  EXPECT_EQ(Le16(d, 792 + 22), 7);
  EXPECT_EQ(d[816 + 5], 4);

  EXPECT_EQ(BootResolutionPayload({true, 800, 600}), (std::vector<uint8_t>{1, 0x20, 3, 0, 0, 0x58, 2, 0, 0}));
  auto general = GeneralOptionsPayload({.rotate_180 = true, .downspread = true, .downspread_with_branch = true});
  EXPECT_EQ(general, (std::vector<uint8_t>{0, 0, 0x04, 0, 0x28}));
}

TEST(VideoTableBuilder, DsiConfigFields) {
  // Many values equal their own offset, so a misplaced field reads back a number telling where it
  // belongs.
  auto c = EncodeDsiConfig({.panel_id = 0x0102, .mode_flags = 0x11223344, .link_flags = 0x5566,
                            .target_bit_rate = 0x778899AA, .host_flags = 3, .dphy_flags = 0x0007,
                            .config_10 = 0x1A, .config_14 = 0x1E, .config_18 = 0x22, .config_1c = 0x1C,
                            .config_50 = 0x50, .byte_clock_count = 0x32, .dphy_counts = 0x36,
                            .clock_lane_switch = 0x3A, .data_lane_switch = 0x3E, .prepare_1 = 0x5E,
                            .trail_1 = 0x61, .clock_prepare_zero = 0x0162, .prepare_2 = 0x68,
                            .data_prepare_zero = 0x0169, .trail_2 = 0x6E});
  std::vector<uint8_t> b(c.begin(), c.end());
  EXPECT_EQ(Le16(b, 0x00), 0x0102);
  EXPECT_EQ(Le32(b, 0x02), 0x11223344u);
  EXPECT_EQ(Le16(b, 0x06), 0x5566);
  EXPECT_EQ(Le32(b, 0x0B), 0x778899AAu);
  EXPECT_EQ(b[0x17], 3);
  EXPECT_EQ(Le16(b, 0x18), 7);
  for (unsigned o : {0x1Au, 0x1Eu, 0x22u, 0x32u, 0x36u, 0x3Au, 0x3Eu}) EXPECT_EQ(Le32(b, o), o) << o;
  EXPECT_EQ(Le16(b, 0x26), 0x1C);
  EXPECT_EQ(Le16(b, 0x2A), 0x50);
  EXPECT_EQ(b[0x5E], 0x5E);
  EXPECT_EQ(b[0x61], 0x61);
  EXPECT_EQ(Le16(b, 0x62), 0x162);
  EXPECT_EQ(b[0x68], 0x68);
  EXPECT_EQ(Le16(b, 0x69), 0x169);
  EXPECT_EQ(b[0x6E], 0x6E);
}

TEST(VideoTableBuilder, DetailedTimingInEdidLayout) {
  // 1920 x 1080 at 148.5 MHz, as a CTA-861 detailed timing descriptor gives it.
  auto d = EncodeDetailedTiming({.pixel_clock_khz = 148500, .h_active = 1920, .h_blank = 280, .h_sync_offset = 88,
                                 .h_sync_width = 44, .v_active = 1080, .v_blank = 45, .v_sync_offset = 4,
                                 .v_sync_width = 5, .h_image_mm = 1600, .v_image_mm = 900, .flags = 0x1E});
  // The clock is stored in units of 10 kHz: 14850 is 0x3A02, low byte first. Sizes are split: 1920
  // (0x780) and 280 (0x118) leave 0x80 and 0x18, and their high digits share 0x71.
  const std::array<uint8_t, 18> expected = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                                            0x2C, 0x45, 0x00, 0x40, 0x84, 0x63, 0x00, 0x00, 0x1E};
  EXPECT_EQ(d, expected);
  // 148505 kHz is no multiple of 10 kHz. In the next case the clock is valid, so the throw comes
  // from the sync offset: 64 exceeds its six bits.
  EXPECT_THROW(EncodeDetailedTiming({.pixel_clock_khz = 148505}), std::invalid_argument);
  EXPECT_THROW(EncodeDetailedTiming({.pixel_clock_khz = 10, .v_sync_offset = 64}), std::invalid_argument);
}

TEST(VideoTableBuilder, SequenceBlocksOfBothVersions) {
  using namespace sequence;
  std::vector<Element> elements = {SendPacket{0x09, 0x39, {0xAA, 0xBB}}, Wait{0x01020304}, SetGpio{72, 1},
                                   I2cWrite{0xFF, 2, 0x0050, 0x10, {0xCC}}};
  PanelSequenceBlock v2{2, {{1, {{3, elements}}}}};
  auto p2 = PanelSequencesPayload(v2);
  // The 27 counts everything after the size field: sequence id 1, elements 7 + 5 + 3 + 9, and the
  // two end markers.
  const std::vector<uint8_t> expected_v2 = {
      2,                                               // version
      1, 27, 0,                                        // panel 1, 27 data bytes
      3,                                               // sequence 3
      1, 0x09, 0x39, 2, 0, 0xAA, 0xBB,                 // packet
      2, 0x04, 0x03, 0x02, 0x01,                       // wait
      3, 72, 1,                                        // GPIO
      4, 0, 0xFF, 2, 0x50, 0, 0x10, 1, 0xCC,           // I2C write
      0,                                               // end of sequence
      0};                                              // end of list
  EXPECT_EQ(p2, expected_v2);

  elements.push_back(Skipped{{7, 7}});
  elements.push_back(PmicUpdate{0x5E, 0x52, 1, 1});
  PanelSequenceBlock v3{3, {{0, {{10, elements}}}}};
  auto p3 = PanelSequencesPayload(v3);
  // In version 3 a length byte follows each opcode and counts only what comes after it: the
  // packet's 6 covers 0x09 to 0xBB.
  const std::vector<uint8_t> elements_v3 = {
      1, 6, 0x09, 0x39, 2, 0, 0xAA, 0xBB,
      2, 4, 0x04, 0x03, 0x02, 0x01,
      3, 3, 0, 72, 1,
      4, 8, 0, 0xFF, 2, 0x50, 0, 0x10, 1, 0xCC,
      5, 8, 0, 0, 0, 0, 0, 2, 7, 7,
      6, 15, 0, 0x5E, 0, 0x52, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
      0};
  std::vector<uint8_t> expected_v3 = {3};
  // Sizes exclude their own fields. The elements take 57 bytes with their end marker; sequence id,
  // 4-byte size and list end make 63, and panel id with its size brings the area to 68.
  const uint32_t data = 1 + 4 + static_cast<uint32_t>(elements_v3.size()) + 1;
  const uint32_t area = 5 + data;
  for (int i = 0; i < 4; ++i) expected_v3.push_back(static_cast<uint8_t>(area >> (8 * i)));
  expected_v3.push_back(0);  // panel 0
  for (int i = 0; i < 4; ++i) expected_v3.push_back(static_cast<uint8_t>(data >> (8 * i)));
  expected_v3.push_back(10);
  for (int i = 0; i < 4; ++i) expected_v3.push_back(static_cast<uint8_t>(elements_v3.size() >> (8 * i)));
  expected_v3.insert(expected_v3.end(), elements_v3.begin(), elements_v3.end());
  expected_v3.push_back(0);
  EXPECT_EQ(p3, expected_v3);

  // Version 2 cannot express a PMIC update, and 256 data bytes overflow the one-byte count of an
  // I2C write.
  EXPECT_THROW(EncodeSequenceElement(PmicUpdate{}, 2), std::invalid_argument);
  EXPECT_THROW(EncodeSequenceElement(I2cWrite{0, 0, 0, 0, std::vector<uint8_t>(256)}, 2), std::invalid_argument);
}

}  // namespace
}  // namespace fl::sim
