// Panel and port data taken from the video table: field derivations, the
// version thresholds, the DSI data, the port entry match, and tables that
// lack blocks or select a panel beyond the per-panel arrays.
#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "table/PanelData.h"
#include "support/I2c.h"
#include "output/Detection.h"
#include "output/OutputSets.h"
#include "TableTestSupport.h"
#include "dsi/PanelSequence.h"
#include "pipeline/PipelineSelection.h"

namespace fl::sim::table_test {
namespace {

namespace tf = table_format;
using Builder = VideoTableBuilder;

// The data of one table, adjusted per case.
struct PanelTable {
  uint16_t version = 200;
  std::vector<ChildDevice> devices = {EdpEntry(1, 0x40)};
  PanelType type{};
  std::array<EdpPanel, tf::kPanelCount> edp{};
  std::array<PanelTimingEntry, tf::kPanelCount> timings{};
  std::array<BacklightEntry, tf::kPanelCount> backlight{};
  std::array<DsiPanelRecord, tf::kDsiPanelCount> dsi{};
  std::optional<PanelSequenceBlock> sequences;
  GeneralOptions general{};

  std::vector<uint8_t> Build() const {
    Builder b;
    // The per-panel arrays go in whole whatever panel is selected, so a read with the wrong index
    // finds a neighbour's entry instead of running off the block. Cases that need a short or
    // absent block use the Builder directly.
    b.version(version).general(general).child_devices(devices).edp_panels(edp).panel_type(type)
        .panel_timings(timings).backlight(backlight).dsi_panels(dsi);
    if (sequences) b.panel_sequences(*sequences);
    return b.build();
  }
};

class PanelDataTest : public DriverTableTest {
 protected:
  // Builds the device records of the table; returns the first panel record
  // (null when there is none).
  DISPLAY_DEVICE *BuildPanel(const std::vector<uint8_t> &table) {
    // EXPECT rather than ASSERT: the fatal gtest macros return without a value, so they do not
    // compile in a function that returns a pointer. Callers therefore check the result for null
    // themselves.
    EXPECT_EQ(Load(table), EFI_SUCCESS);
    BuildDisplayDevices();
    for (DISPLAY_DEVICE *d : Devices(mDeviceList)) {
      if (d->HandleClass == HANDLE_CLASS_PANEL) return d;
    }
    return nullptr;
  }
};

// One eDP derivation: setup edits a fresh default table, and check sees the PANEL_INFO built from
// it. Unless setup changes the index, that is panel 0.
struct EdpCase {
  std::string name;
  std::function<void(PanelTable &)> setup;
  std::function<void(const PANEL_INFO &)> check;
};

TEST_F(PanelDataTest, EdpFieldDerivations) {
  const std::vector<EdpCase> cases = {
      {"power sequence of panel 0",
       [](PanelTable &t) { t.edp[0] = {.power_up_delay = 2000, .backlight_on_delay = 500, .backlight_off_delay = 500,
                                       .power_down_delay = 500, .power_cycle_delay = 5000}; },
       [](const PANEL_INFO &p) {
         EXPECT_EQ(p.PowerUpDelay, 2000u);
         EXPECT_EQ(p.BacklightOnDelay, 500u);
         EXPECT_EQ(p.BacklightOffDelay, 500u);
         EXPECT_EQ(p.PowerDownDelay, 500u);
         // An exact multiple still gains one: 5000 / 1000 + 1 = 6. This is not rounding up; 4999
         // gives 5 and a table value of 0 gives 1.
         EXPECT_EQ(p.PowerCycleDelay, 6u);
       }},
      {"distinct delays land in their own fields",
       [](PanelTable &t) {
         // Five different values on a panel other than 0, so both swapped fields and a wrong panel
         // index would show.
         t.type.panel_index = 3;
         t.edp[3] = {.power_up_delay = 1, .backlight_on_delay = 2, .backlight_off_delay = 3, .power_down_delay = 4,
                     .power_cycle_delay = 12345};
       },
       [](const PANEL_INFO &p) {
         EXPECT_EQ(p.PanelIndex, 3u);
         EXPECT_EQ(p.PowerUpDelay, 1u);
         EXPECT_EQ(p.BacklightOnDelay, 2u);
         EXPECT_EQ(p.BacklightOffDelay, 3u);
         EXPECT_EQ(p.PowerDownDelay, 4u);
         EXPECT_EQ(p.PowerCycleDelay, 13u);  // 12345 / 1000 + 1
       }},
      {"power cycle 4999", [](PanelTable &t) { t.edp[0].power_cycle_delay = 4999; },
       [](const PANEL_INFO &p) { EXPECT_EQ(p.PowerCycleDelay, 5u); }},
      {"power cycle 0", [](PanelTable &) {}, [](const PANEL_INFO &p) { EXPECT_EQ(p.PowerCycleDelay, 1u); }},
      {"colour depth code 1 of panel 1",
       [](PanelTable &t) {
         t.type.panel_index = 1;
         // The word holds two bits per panel, so code 1 of panel 1 is 1 << 2. Panel 0 reads code 0
         // from the same word, which is why the next case expects 18 bits and not 24.
         t.edp[1].colour_depth = 1;  // depth word 0x00000004
       },
       [](const PANEL_INFO &p) { EXPECT_EQ(p.BitsPerPixel, 24u); }},
      {"same word read for panel 0",
       [](PanelTable &t) { t.edp[1].colour_depth = 1; },
       [](const PANEL_INFO &p) { EXPECT_EQ(p.BitsPerPixel, 18u); }},
      {"colour depth codes 2 and 3",
       [](PanelTable &t) {
         // The last panel uses the top two bits of the 32-bit word: 16 panels at two bits each.
         t.type.panel_index = 15;
         t.edp[15].colour_depth = 2;
       },
       [](const PANEL_INFO &p) { EXPECT_EQ(p.BitsPerPixel, 30u); }},
      {"colour depth code 3 leaves 0",
       [](PanelTable &t) { t.edp[0].colour_depth = 3; },
       [](const PANEL_INFO &p) { EXPECT_EQ(p.BitsPerPixel, 0u); }},
      {"AUX channel of the first eDP entry",
       [](PanelTable &t) { t.devices = {ExternalEntry(4, tf::kTypeDp, 2), EdpEntry(1, 0x30), EdpEntry(2, 0x50)}; },
       [](const PANEL_INFO &p) { EXPECT_EQ(p.AuxChannel, 0x30); }},
      {"fast link training with link parameters 0x2311",
       [](PanelTable &t) {
         t.edp[0].fast_link_training = true;
         // One nibble per field, from the low end: rate code 1 becomes 10, lane code 1 becomes 2
         // lanes, then pre-emphasis 3 and voltage swing 2 are taken as they are.
         t.edp[0].link_parameters = 0x2311;
       },
       [](const PANEL_INFO &p) {
         EXPECT_EQ(p.FastLinkTraining, 1);
         EXPECT_EQ(p.LinkRate, 10u);
         EXPECT_EQ(p.LaneCount, 2u);
         EXPECT_EQ(p.PreEmphasis, 3u);
         EXPECT_EQ(p.VoltageSwing, 2u);
       }},
      {"link parameters without fast link training",
       [](PanelTable &t) { t.edp[0].link_parameters = 0x2311; },
       [](const PANEL_INFO &p) {
         EXPECT_EQ(p.FastLinkTraining, 0);
         // The parameters are in the table, but without the flag none of them is decoded, so the
         // link fields keep their zeros.
         EXPECT_EQ(p.LinkRate, 0u);
         EXPECT_EQ(p.LaneCount, 0u);
         EXPECT_EQ(p.PreEmphasis, 0u);
         EXPECT_EQ(p.VoltageSwing, 0u);
       }},
      {"link codes 0 and 3, then unknown codes",
       [](PanelTable &t) {
         t.type.panel_index = 2;
         t.edp[2].fast_link_training = true;
         // Low nibble 0 is a real rate code and gives 6, and lane code 3 gives 4. A rate of 0 in
         // the record therefore means "not known", not "code 0".
         t.edp[2].link_parameters = 0x0030;
       },
       [](const PANEL_INFO &p) {
         EXPECT_EQ(p.LinkRate, 6u);
         EXPECT_EQ(p.LaneCount, 4u);
       }},
      {"unknown rate and lane codes leave 0",
       [](PanelTable &t) {
         t.edp[0].fast_link_training = true;
         // Code 2 in both nibbles. Lane codes 1 and 3 give 2 and 4 lanes, but 2 gives 0: the codes
         // go through a fixed mapping, not through "code + 1".
         t.edp[0].link_parameters = 0x0022;
       },
       [](const PANEL_INFO &p) {
         EXPECT_EQ(p.LinkRate, 0u);
         EXPECT_EQ(p.LaneCount, 0u);
       }},
      {"drive-settings selector of an odd panel",
       [](PanelTable &t) {
         t.type.panel_index = 5;
         // Both neighbours get selectors of their own, so picking the wrong entry would yield 0x3
         // or 0x1 instead of 0xA.
         t.edp[4].drive_settings_table = 0x3;
         t.edp[5].drive_settings_table = 0xA;
         t.edp[6].drive_settings_table = 0x1;
       },
       [](const PANEL_INFO &p) { EXPECT_EQ(p.DriveSettingsTable, 0xA); }},
      {"drive-settings selector of panel 14",
       [](PanelTable &t) {
         t.type.panel_index = 14;
         t.edp[14].drive_settings_table = 0x7;
         t.edp[15].drive_settings_table = 0xF;
       },
       [](const PANEL_INFO &p) { EXPECT_EQ(p.DriveSettingsTable, 0x7); }},
      {"backlight, brightness, EDID flag, down-spread, timing and identity",
       [](PanelTable &t) {
         // Down-spread has one bit per panel index: 0x0004 is bit 2, which belongs to panel 2. The
         // last case turns this round with 0xFFFD, where bit 1 alone is clear, and panel 1 reads
         // 0.
         t.type = {.panel_index = 2, .edid_from_panel = true, .downspread_bits = 0x0004};
         t.backlight[2] = {.type = 2, .inverted = true, .pwm_frequency_hz = 20000, .brightness = 200, .control = 1,
                           .controller = 3};
         // Entry 3 differs from entry 2 in type, frequency and brightness, so an index that is off
         // by one fails the checks.
         t.backlight[3] = {.type = 1, .pwm_frequency_hz = 1, .brightness = 1};
         // Running values make a copy that starts at the wrong byte or stops early visible at the
         // exact index.
         for (uint8_t i = 0; i < 18; ++i) t.timings[2].timing[i] = static_cast<uint8_t>(0x10 + i);
         for (uint8_t i = 0; i < 10; ++i) t.timings[2].identity[i] = static_cast<uint8_t>(0xA0 + i);
         t.timings[3].timing.fill(0xEE);
       },
       [](const PANEL_INFO &p) {
         EXPECT_EQ(p.BacklightType, 2);
         // The inverted flag arrives as 4, not as 1, so code that uses the field must not compare
         // it with 1.
         EXPECT_EQ(p.BacklightPolarity, 4);
         EXPECT_EQ(p.PwmFrequency, 20000u);
         EXPECT_EQ(p.Brightness, 200u);
         EXPECT_EQ(p.BacklightControl, 1);
         EXPECT_EQ(p.BacklightController, 3);
         EXPECT_EQ(p.EdidFromPanel, 1);
         EXPECT_EQ(p.DownspreadAllowed, 1);
         for (int i = 0; i < 18; ++i) EXPECT_EQ(p.PanelTiming[i], 0x10 + i) << i;
         for (int i = 0; i < 10; ++i) EXPECT_EQ(p.PanelIdentity[i], 0xA0 + i) << i;
         EXPECT_EQ(p.Pipe, 0u);
         // The table's permission goes to DownspreadAllowed, which is 1 here; building the record
         // leaves Downspread itself at 0.
         EXPECT_EQ(p.Downspread, 0);
       }},
      {"down-spread bit of another panel",
       [](PanelTable &t) { t.type = {.panel_index = 1, .downspread_bits = 0xFFFD}; },
       [](const PANEL_INFO &p) { EXPECT_EQ(p.DownspreadAllowed, 0); }},
  };
  for (const EdpCase &c : cases) {
    SCOPED_TRACE(c.name);
    PanelTable t;
    c.setup(t);
    DISPLAY_DEVICE *panel = BuildPanel(t.Build());
    // ASSERT leaves the whole test, so later cases do not run after a failure here. It is used
    // where the following lines would otherwise go through a null pointer.
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->PanelInfo, nullptr);
    // The same pointer leads to a PORT_INFO on external records, so the size has to agree with the
    // structure that was allocated.
    EXPECT_EQ(panel->PanelInfoSize, sizeof(PANEL_INFO));
    c.check(*PanelOf(panel));
  }
}

// Fields read only from a block-area version: one below the threshold and
// the threshold itself.
TEST_F(PanelDataTest, EdpVersionThresholds) {
  PanelTable t;
  // The table holds every gated field in each run and only the version changes, so a 0 in the
  // record comes from the version check and not from missing data.
  t.edp[0] = {.power_up_polling = true, .fast_link_training = true, .pwm_on_delay = 70, .pwm_off_delay = 80};
  t.edp[0].link_parameters = 0x0011;
  // Control 0 differs from the 2 that older versions get by default; with 2 here, the step to
  // version 191 could not be seen in that field.
  t.backlight[0] = {.control = 0, .controller = 5};
  // Polling starts at 168, fast link training with its parameters at 182, the PWM delays at 186,
  // and backlight control and controller at 191. The lane count stands for all the link
  // parameters: lane code 1 gives 2.
  const struct {
    uint16_t version;
    UINT8 polling, fast;
    UINT32 lanes, pwm_on, pwm_off;
    UINT8 control, controller;
  } cases[] = {
      {167, 0, 0, 0, 0, 0, 2, 0}, {168, 1, 0, 0, 0, 0, 2, 0}, {181, 1, 0, 0, 0, 0, 2, 0},
      {182, 1, 1, 2, 0, 0, 2, 0}, {185, 1, 1, 2, 0, 0, 2, 0}, {186, 1, 1, 2, 70, 80, 2, 0},
      {190, 1, 1, 2, 70, 80, 2, 0}, {191, 1, 1, 2, 70, 80, 0, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    t.version = c.version;
    DISPLAY_DEVICE *panel = BuildPanel(t.Build());
    ASSERT_NE(panel, nullptr);
    const PANEL_INFO &p = *PanelOf(panel);
    EXPECT_EQ(p.PowerUpPolling, c.polling);
    EXPECT_EQ(p.FastLinkTraining, c.fast);
    EXPECT_EQ(p.LaneCount, c.lanes);
    EXPECT_EQ(p.PwmOnDelay, c.pwm_on);
    EXPECT_EQ(p.PwmOffDelay, c.pwm_off);
    EXPECT_EQ(p.BacklightControl, c.control);
    EXPECT_EQ(p.BacklightController, c.controller);
  }
}

TEST_F(PanelDataTest, RotationFromVersion181) {
  const struct {
    uint16_t version;
    bool flag;
    UINT8 rotate;
  } cases[] = {{181, true, 1}, {180, true, 0}, {200, false, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    mRotatePanel180 = 1;  // left by an earlier table
    PanelTable t;
    t.version = c.version;
    t.general.rotate_180 = c.flag;
    BuildPanel(t.Build());
    EXPECT_EQ(mRotatePanel180, c.rotate);
  }
}

// ---------------------------------------------------------------------------
// DSI panels.

PanelTable DsiTable(uint16_t version, uint32_t mode_flags = 4u << 10) {
  // Panel 1 is the panel under test. Panel 0's configuration and panel 2's delays are filled with
  // other values, so data taken from a neighbouring entry is noticed.
  PanelTable t;
  t.version = version;
  t.devices = {DsiEntry(21)};
  t.type.panel_index = 1;
  // The pixel format code sits in the mode flags from bit 10 up, and the default code 4 means 24
  // bits per pixel. Panel id 0 makes the build look for the panel's command sequences in block 53.
  t.dsi[1].config = EncodeDsiConfig({.panel_id = 0, .mode_flags = mode_flags, .link_flags = 0x000C});
  t.dsi[1].panel_delays = {11, 12, 13, 14, 15};
  t.dsi[1].backlight_delays = {21, 22};
  // Differs from 6, the bus used when the table gives none.
  t.dsi[1].pmic_i2c_bus = 3;
  t.dsi[0].config.fill(0xEE);
  t.dsi[2].panel_delays = {99, 99, 99, 99, 99};
  // One entry, for panel 1, holding sequence 3 with a single wait. Without an entry for the
  // selected panel the parse fails.
  t.sequences = PanelSequenceBlock{3, {{1, {{3, {sequence::Wait{1000}}}}}}};
  return t;
}

TEST_F(PanelDataTest, DsiPanelData) {
  // Fields a version does not supply get defaults: delays of 500 with 5000 for the last, backlight
  // delays of 0, and PMIC bus 6. Version 177 brings the panel delays; the rows for 186 and 190
  // show the backlight delays and the bus read as well.
  const struct {
    uint16_t version;
    std::array<UINT16, 5> panel_delays;
    std::array<UINT16, 2> backlight_delays;
    UINT8 pmic_bus;
  } cases[] = {
      {176, {500, 500, 500, 500, 5000}, {0, 0}, 6},
      {177, {11, 12, 13, 14, 15}, {0, 0}, 6},
      {186, {11, 12, 13, 14, 15}, {21, 22}, 6},
      {190, {11, 12, 13, 14, 15}, {21, 22}, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    // The bus number is a module variable and outlives a row. Three rows in turn expect 6, so
    // without the reset a value left by the row before could pass for a fresh one.
    mPmicI2cBus = 0;
    // Bit 9 lies just below the format code. Setting it must not change the code that is read, so
    // the depth stays 24.
    PanelTable t = DsiTable(c.version, (4u << 10) | (1u << 9));
    DISPLAY_DEVICE *panel = BuildPanel(t.Build());
    ASSERT_NE(panel, nullptr);
    const PANEL_INFO &p = *PanelOf(panel);
    ASSERT_NE(p.DsiConfig, nullptr);
    auto expected_config = t.dsi[1].config;
    // The record is handed on byte for byte, including the flags, and is the same for all the
    // versions in the table.
    EXPECT_EQ(0, memcmp(p.DsiConfig, expected_config.data(), DSI_CONFIG_SIZE));
    ASSERT_NE(p.PanelDelays, nullptr);
    ASSERT_NE(p.BacklightDelays, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p.PanelDelays[i], c.panel_delays[i]) << i;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(p.BacklightDelays[i], c.backlight_delays[i]) << i;
    EXPECT_EQ(mPmicI2cBus, c.pmic_bus);
    // The value is 1 for all four versions, whereas an eDP panel gets 2 up to version 190.
    EXPECT_EQ(p.BacklightControl, 1);
    EXPECT_EQ(p.BitsPerPixel, 24u);
    EXPECT_EQ(p.PanelIndex, 1u);
    EXPECT_EQ(mSequencesParsed, 1);
    EXPECT_NE(mSequence[3], nullptr);
    // eDP-only fields stay 0.
    EXPECT_EQ(p.AuxChannel, 0);
    // The eDP derivation would turn the table's 0 into 1 (0 / 1000 + 1), so a 0 here shows that it
    // did not run for a DSI panel.
    EXPECT_EQ(p.PowerCycleDelay, 0u);
  }
}

TEST_F(PanelDataTest, DsiPixelFormatAndSequenceParse) {
  // Codes 1, 3 and 4 give 24 bits, while 0 and 5 leave the depth at 0. An unusable code does not
  // undo the sequence parse, which still counts as done.
  const struct {
    std::string name;
    uint32_t format;
    uint16_t panel_id;
    bool bad_sequences;
    UINT32 bits;
    UINT8 parsed;
  } cases[] = {
      {"format 1", 1, 0, false, 24, 1},          {"format 3", 3, 0, false, 24, 1},
      {"format 0", 0, 0, false, 0, 1},           {"format 5", 5, 0, false, 0, 1},
      {"sequence parse fails", 4, 0, true, 0, 0}, {"panel not described by block 53", 4, 7, true, 24, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PanelTable t = DsiTable(200, c.format << 10);
    // The panel id starts at the record's first byte, and 7 fits in it. With a nonzero id block 53
    // is not needed: the last row has the same unusable sequences as the row before it, yet keeps
    // its 24 bits.
    t.dsi[1].config[0] = static_cast<uint8_t>(c.panel_id);
    // With id 0 the missing entry makes the parse fail, and the depth stays 0 although format 4 is
    // valid: the parse comes first, and its failure ends the derivation.
    if (c.bad_sequences) t.sequences->panels[0].panel_index = 4;  // no entry for panel 1
    DISPLAY_DEVICE *panel = BuildPanel(t.Build());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(PanelOf(panel)->BitsPerPixel, c.bits);
    EXPECT_EQ(mSequencesParsed, c.parsed);
  }
}

// A DSI panel the table cannot describe ends without delays, and detection
// refuses it instead of handing the DSI output a record it would read through
// null pointers.
TEST_F(PanelDataTest, DsiPanelWithoutConfigurationIsRefused) {
  // Three ways to lack a configuration: a version that is too old, a record that is cut, and no
  // block at all. All must end in the same state.
  const struct {
    std::string name;
    std::function<std::vector<uint8_t>()> table;
  } cases[] = {
      {"version 174", [] { return DsiTable(174).Build(); }},
      {"block 52 too short for the panel's record",
       [] {
         auto payload = DsiPanelsPayload(DsiTable(200).dsi);
         // Panel 1's record is the second one, so it needs two full record lengths; one byte less
         // and it is not copied even in part.
         payload.resize(tf::kDsiConfigSize * 2 - 1);
         return Builder().child_devices({DsiEntry(21)}).panel_type({.panel_index = 1}).block(52, payload).build();
       }},
      {"no block 52", [] { return Builder().child_devices({DsiEntry(21)}).panel_type({.panel_index = 1}).build(); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DISPLAY_DEVICE *panel = BuildPanel(c.table());
    ASSERT_NE(panel, nullptr);
    const PANEL_INFO &p = *PanelOf(panel);
    // The buffer exists but is all zero, so a null check on DsiConfig does not reveal this state.
    // The null delay pointers do.
    ASSERT_NE(p.DsiConfig, nullptr);
    EXPECT_EQ(p.PanelDelays, nullptr);
    EXPECT_EQ(p.BacklightDelays, nullptr);
    std::array<uint8_t, DSI_CONFIG_SIZE> zero{};
    EXPECT_EQ(0, memcmp(p.DsiConfig, zero.data(), DSI_CONFIG_SIZE));
    EXPECT_EQ(DetectDisplayDevice(panel), EFI_NOT_FOUND);
    EXPECT_EQ(panel->Connected, 0);
  }
}

TEST_F(PanelDataTest, ShortDsiDelayArraysFallBackToTheDefaults) {
  auto payload = DsiPanelsPayload(DsiTable(200).dsi);
  // A panel has five 16-bit delays, 10 bytes. The cut at 742 keeps panel 0's set and falls right
  // where panel 1's begins.
  payload.resize(732 + 10 * 1);  // panel 1's delays are cut off, and so is everything after
  DISPLAY_DEVICE *panel = BuildPanel(
      Builder().version(200).child_devices({DsiEntry(21)}).panel_type({.panel_index = 1}).block(52, payload).build());
  ASSERT_NE(panel, nullptr);
  const PANEL_INFO &p = *PanelOf(panel);
  // Unlike a missing configuration, missing delays still give usable buffers, filled with the same
  // defaults as on older versions.
  ASSERT_NE(p.PanelDelays, nullptr);
  ASSERT_NE(p.BacklightDelays, nullptr);
  EXPECT_EQ(p.PanelDelays[0], 500);
  EXPECT_EQ(p.PanelDelays[4], 5000);
  EXPECT_EQ(p.BacklightDelays[0], 0);
  EXPECT_EQ(mPmicI2cBus, 6);
}

TEST_F(PanelDataTest, DsiBufferFailuresKeepTheOtherPanelFields) {
  PanelTable t = DsiTable(200);
  t.backlight[1].brightness = 77;
  const auto table = t.Build();
  // Allocations: the record, its PANEL_INFO, the configuration copy, the
  // panel delays, the backlight delays.
  const struct {
    // If the panel delays cannot be allocated (4), the configuration copied before them is dropped
    // too. If the backlight delays fail (5), both earlier buffers stay. The build makes five
    // allocations, so 6 is never reached and serves as the run without a failure.
    uint64_t fail_at;
    bool config, delays, backlight;
  } cases[] = {{3, false, false, false}, {4, false, false, false}, {5, true, true, false}, {6, true, true, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fail_at);
    // Each row starts from a fresh module, so records and buffers of the previous row cannot
    // satisfy the checks.
    RestoreModuleState();
    ASSERT_EQ(DisplayModuleEntry(nullptr, Pei().services()), EFI_SUCCESS);
    ASSERT_EQ(Load(table), EFI_SUCCESS);
    // Armed after the load and switched off right after the build, so that the count covers the
    // allocations of the build alone.
    Pei().fail_allocation_at(c.fail_at);
    BuildDisplayDevices();
    Pei().fail_allocation_at(0);
    auto devices = Devices(mDeviceList);
    ASSERT_EQ(devices.size(), 1u);
    const PANEL_INFO *p = PanelOf(devices[0]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->DsiConfig != nullptr, c.config);
    EXPECT_EQ(p->PanelDelays != nullptr, c.delays);
    EXPECT_EQ(p->BacklightDelays != nullptr, c.backlight);
    EXPECT_EQ(p->Brightness, 77u);
    // The depth is set after the last buffer, so it is present exactly when the backlight delays
    // are. Brightness does not depend on these buffers and survives every failure.
    EXPECT_EQ(p->BitsPerPixel, c.backlight ? 24u : 0u);
  }
}

// ---------------------------------------------------------------------------
// Panel indices beyond the arrays: 16 entries for blocks 27, 40, 42, 43 and
// six for block 52.

TEST_F(PanelDataTest, PanelIndexBeyondItsArraysGetsNoData) {
  // The limit depends on the kind of panel: index 6 is fine for eDP, which has 16 entries, but too
  // high for DSI, which has six.
  const struct {
    std::string name;
    ChildDevice panel;
    uint8_t index;
    bool has_data;
  } cases[] = {
      {"eDP panel 15", EdpEntry(1), 15, true},
      {"eDP panel 16", EdpEntry(1), 16, false},
      {"eDP panel 255", EdpEntry(1), 255, false},
      {"eDP panel 6", EdpEntry(1), 6, true},
      {"DSI panel 5", DsiEntry(21), 5, true},
      {"DSI panel 6", DsiEntry(21), 6, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PanelTable t;
    t.devices = {c.panel, ExternalEntry(tf::kHandleExternal0, tf::kTypeDp, 2)};
    t.devices[1].aux_channel = 0x20;
    t.type.panel_index = c.index;
    DISPLAY_DEVICE *panel = BuildPanel(t.Build());
    ASSERT_NE(panel, nullptr);
    // An index out of range costs the panel its data but not its record: the device is still
    // listed, with a null PanelInfo.
    EXPECT_EQ(panel->PanelInfo != nullptr, c.has_data);
    if (c.has_data) {
      EXPECT_EQ(PanelOf(panel)->PanelIndex, c.index);
    }
    // The external record after the panel still gets its data.
    auto devices = Devices(mDeviceList);
    ASSERT_EQ(devices.size(), 2u);
    ASSERT_NE(devices[1]->PanelInfo, nullptr);
    EXPECT_EQ(PortOf(devices[1])->AuxChannel, 0x20);
    if (!c.has_data) {
      // Detection has to cope with the null PanelInfo and report the panel as absent.
      EXPECT_EQ(DetectDisplayDevice(panel), EFI_NOT_FOUND);
      EXPECT_EQ(panel->Connected, 0);
    }
  }
}

// Each reader needs its own bytes: a block too short for a field leaves that
// field as a table without the block would, and the others are still read.
TEST_F(PanelDataTest, ShortOrMissingBlocksLeaveOnlyTheirFields) {
  // The data belongs to panel 1 and panel 0 stays empty, so the results also show which index was
  // used.
  PanelTable full;
  full.type = {.panel_index = 1, .edid_from_panel = true, .downspread_bits = 2};
  full.edp[1] = {.power_up_delay = 2000, .power_cycle_delay = 3000, .colour_depth = 1, .drive_settings_table = 9};
  full.backlight[1] = {.type = 2, .pwm_frequency_hz = 300, .brightness = 90, .control = 1};
  full.timings[1].timing.fill(0x11);
  full.timings[1].identity.fill(0x22);

  // Builds the full table but cuts block id to its first keep bytes, or leaves it out for
  // SIZE_MAX. The other blocks stay whole, so whatever is missing from the record comes from that
  // one block.
  auto with_block = [&](uint8_t id, size_t keep) {
    Builder b;
    b.version(full.version).child_devices(full.devices);
    auto add = [&](uint8_t block, std::vector<uint8_t> payload) {
      if (block == id) {
        if (keep == SIZE_MAX) return;  // block left out
        payload.resize(keep);
      }
      b.block(block, payload);
    };
    add(27, EdpPanelsPayload(full.edp));
    add(40, PanelTypePayload(full.type));
    add(42, PanelTimingsPayload(full.timings));
    add(43, BacklightPayload(full.backlight));
    return b.build();
  };

  const struct {
    std::string name;
    uint8_t id;
    size_t keep;
    std::function<void(const PANEL_INFO &)> check;
  } cases[] = {
      {"block 27 holds panel 1's delays only", 27, 20,
       [](const PANEL_INFO &p) {
         EXPECT_EQ(p.PowerUpDelay, 2000u);
         // 3000 / 1000 + 1 = 4. Five 16-bit delays take 10 bytes per panel, so 20 bytes end
         // exactly after panel 1's set.
         EXPECT_EQ(p.PowerCycleDelay, 4u);
         // A missing depth word gives 0, not the 18 that code 0 stands for, so absent data can be
         // told from a real code.
         EXPECT_EQ(p.BitsPerPixel, 0u);
         EXPECT_EQ(p.DriveSettingsTable, 0);
         EXPECT_EQ(p.Brightness, 90u);
       }},
      {"block 27 cut inside panel 1's delays", 27, 19,
       [](const PANEL_INFO &p) {
         // The one lost byte belongs to a single delay, yet both delays checked are 0: the set is
         // read as a whole or not at all.
         EXPECT_EQ(p.PowerUpDelay, 0u);
         // Without its source bytes the "+ 1" is not applied either.
         EXPECT_EQ(p.PowerCycleDelay, 0u);
       }},
      {"no block 27", 27, SIZE_MAX,
       [](const PANEL_INFO &p) {
         EXPECT_EQ(p.PowerUpDelay, 0u);
         EXPECT_EQ(p.BitsPerPixel, 0u);
         EXPECT_EQ(p.AuxChannel, 0x40);  // from block 2
       }},
      {"block 43 without the brightness bytes", 43, 97,
       [](const PANEL_INFO &p) {
         EXPECT_EQ(p.BacklightType, 2);
         EXPECT_EQ(p.PwmFrequency, 300u);
         EXPECT_EQ(p.Brightness, 0u);
         EXPECT_EQ(p.BacklightControl, 2);  // version 200, but the source byte is missing: the older default
       }},
      {"block 42 cut inside panel 1's identity", 42, 66 + 60,
       [](const PANEL_INFO &p) {
         // Timing and identity are checked for length separately, so a cut identity does not cost
         // the timing.
         EXPECT_EQ(p.PanelTiming[0], 0x11);
         EXPECT_EQ(p.PanelIdentity[0], 0);
       }},
      {"block 40 with the panel index only", 40, 1,
       [](const PANEL_INFO &p) {
         EXPECT_EQ(p.PanelIndex, 1u);
         EXPECT_EQ(p.EdidFromPanel, 0);
         EXPECT_EQ(p.DownspreadAllowed, 0);
         // 2000 is stored for panel 1 only, so this proves that the index was read from the single
         // byte left.
         EXPECT_EQ(p.PowerUpDelay, 2000u);
       }},
      {"no block 40: panel 0", 40, SIZE_MAX,
       [](const PANEL_INFO &p) {
         EXPECT_EQ(p.PanelIndex, 0u);
         // Panel 0 is a valid selection whose entry is empty here, so the zeros come from its own
         // data and panel 1's 2000 must not appear.
         EXPECT_EQ(p.PowerUpDelay, 0u);
         EXPECT_EQ(p.PanelTiming[0], 0);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DISPLAY_DEVICE *panel = BuildPanel(with_block(c.id, c.keep));
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->PanelInfo, nullptr);
    c.check(*PanelOf(panel));
  }
}

// ---------------------------------------------------------------------------
// Port data of external records.

TEST_F(PanelDataTest, PortDataFromTheMatchingEntry) {
  ChildDevice edp = EdpEntry(2, 0x10);  // built-in, same port: never matched
  ChildDevice dual = ExternalEntry(tf::kHandleExternal0, tf::kTypeDpHdmiDvi, 8);
  dual.aux_channel = 0x20;
  dual.ddc_pin = 5;
  dual.hdmi_drive = 9;
  // Bit 6 turns the override on, bits 3 to 5 hold the swing level and bits 0 to 2 the pre-emphasis
  // level: 0x40 | 0x28 | 3 = 0x6B gives 1, 5 and 3.
  dual.drive = 0x40 | (5 << 3) | 3;
  // Any of several bits set must come out as a plain 1, as the check on ProbeLinkAtDetect expects.
  dual.probe_link = 7;
  ChildDevice hdmi = ExternalEntry(tf::kHandleExternal1, tf::kTypeHdmi, 3);
  hdmi.aux_channel = 0x30;
  hdmi.ddc_pin = 6;
  ASSERT_EQ(Load(Builder()
                     .general({.downspread = true, .downspread_with_branch = true})
                     .child_devices({edp, dual, hdmi})
                     .build()),
            EFI_SUCCESS);
  BuildDisplayDevices();
  auto devices = Devices(mDeviceList);
  ASSERT_EQ(devices.size(), 6u);  // eDP, DP/HDMI/DVI on port 2, HDMI/DVI on port 3
  // One table entry yields a record per output it supports, and these three share all of its port
  // data. The eDP entry's AUX channel 0x10 must not turn up in them.
  for (size_t i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(devices[i]->PanelInfoSize, sizeof(PORT_INFO));
    const PORT_INFO &p = *PortOf(devices[i]);
    EXPECT_EQ(p.AuxChannel, 0x20);
    EXPECT_EQ(p.DdcPin, 5);
    EXPECT_EQ(p.HdmiDriveSelect, 9);
    EXPECT_EQ(p.DriveOverride, 1);
    EXPECT_EQ(p.SwingLevel, 5);
    EXPECT_EQ(p.PreEmphasisLevel, 3);
    EXPECT_EQ(p.ProbeLinkAtDetect, 1);
    EXPECT_EQ(p.DownspreadAllowed, 1);
    EXPECT_EQ(p.DownspreadWithBranch, 1);
    // Only the HDMI record of a connector that also carries DisplayPort is dual-mode; its DP and
    // DVI records are not.
    EXPECT_EQ(p.DualModeConnector, devices[i]->OutputKind == OUTPUT_KIND_HDMI ? 1 : 0);
    EXPECT_EQ(p.Pipe, 0u);
  }
  for (size_t i = 4; i <= 5; ++i) {
    const PORT_INFO &p = *PortOf(devices[i]);
    EXPECT_EQ(p.AuxChannel, 0x30);
    EXPECT_EQ(p.DdcPin, 6);
    EXPECT_EQ(p.DualModeConnector, 0);  // HDMI connector, not dual-mode
    EXPECT_EQ(p.ProbeLinkAtDetect, 0);
  }
}

TEST_F(PanelDataTest, PortWithoutMatchingEntryGetsZeroData) {
  ChildDevice unmatched = ExternalEntry(tf::kHandleExternal0, tf::kTypeDp, 2);
  unmatched.aux_channel = 0x20;
  // The record's port byte 12 gives PortId 0 and port index 0: only entries
  // on port byte 0 or 7 could match, and the one entry is on 12.
  unmatched.port = 12;
  // Down-spread is switched on in the general options so that the comparison with zero also covers
  // it: without a matching entry, not even the table-wide settings reach the port data.
  ASSERT_EQ(Load(Builder().general({.downspread = true}).child_devices({unmatched, EdpEntry(7)}).build()),
            EFI_SUCCESS);
  BuildDisplayDevices();
  auto devices = Devices(mDeviceList);
  ASSERT_EQ(devices.size(), 2u);
  // The record still gets a PORT_INFO of full size. Having no match shows as zeroed contents, not
  // as a null pointer.
  ASSERT_EQ(devices[0]->PanelInfoSize, sizeof(PORT_INFO));
  PORT_INFO zero{};
  EXPECT_EQ(0, memcmp(devices[0]->PanelInfo, &zero, sizeof(PORT_INFO)));
}

}  // namespace
}  // namespace fl::sim::table_test
