// Board files: validation messages with their key paths, the structured
// table description against the table builder and the driver's table
// reader, files named by a board, EDID files, --sink arguments, and the
// built-in default board against boards/default.json.
#include <cstdio>
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/platform/VirtualPlatform.h"
#include "sim/board/Board.h"
#include "sim/table/TableDump.h"
#include "sim/table/VideoTableBuilder.h"
#include "sim/boot/Boot.h"
#include "table/VideoTable.h"

namespace fl::sim {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
namespace fs = std::filesystem;
namespace tf = table_format;

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  // The folder name joins the running test's suite, its name and the process id, so test processes
  // running side by side keep apart. The object must be created while a test runs, because
  // current_test_info() is null otherwise. Two of them alive in one test would share a folder, and
  // the second would empty it.
  TempDir() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("fl-board-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" + std::to_string(::getpid()));
    // Clears what a crashed run with the same process id may have left behind, so a test never
    // sees old files.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path &path() const { return path_; }
  // The name may hold subfolders, such as "boards/tables/t.bin"; they are created first. Binary
  // mode keeps "\r\n" and zero bytes exactly as given. The stream is a temporary, so the file is
  // flushed and closed before the path is returned and can be read at once.
  fs::path Write(const std::string &name, const std::string &content) const {
    const fs::path file = path_ / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  // Building the string from a pair of iterators keeps zero bytes; a conversion from a C string
  // would stop at the first one, which is byte 0 of an EDID header.
  fs::path WriteBytes(const std::string &name, const std::vector<uint8_t> &bytes) const {
    return Write(name, std::string(bytes.begin(), bytes.end()));
  }

 private:
  fs::path path_;
};

// A 128-byte EDID with a valid header and checksum (the contents do not
// matter to the board loader).
std::vector<uint8_t> SampleEdid(uint8_t product) {
  std::vector<uint8_t> e(128, 0);
  const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(header, header + 8, e.begin());
  // The product byte makes each sample different, so a test can tell from the bytes which file was
  // read.
  e[10] = product;
  e[18] = 1;
  e[19] = 4;
  // The last byte brings the sum of all 128 to a multiple of 256. For product 7 the first 127
  // bytes add up to 6 * 255 + 7 + 1 + 4 = 1542, which is 0x606, so the checksum is 0xFA.
  unsigned sum = 0;
  for (int i = 0; i < 127; ++i) sum += e[i];
  e[127] = static_cast<uint8_t>(-sum);
  return e;
}

// Writes lower-case pairs, sixteen to a line. Byte 15 of a row is followed by a line end instead
// of a space, so whole 128-byte blocks finish with a complete line; a partial row would end in a
// space.
std::string HexLines(const std::vector<uint8_t> &bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
    text += (i % 16 == 15) ? "\n" : " ";
  }
  return text;
}

// A board that uses most of the format; every validation case breaks one
// thing in it.
json BaseBoard() {
  // Each call parses the text anew, so a test may change its copy freely. Numbers appear both as
  // JSON integers and as hex strings, and the reader has to take either. The EDID file it names
  // must exist in the folder passed to the parser.
  return json::parse(R"({
    "name": "base",
    "controller": {
      "device_id": "0x3C53", "revision": 17, "command": "0x0006",
      "bar0": "0xD0000000", "bar2": "0xB0000000",
      "reserved_memory": { "base": "0x7E000000", "size_code": 17 },
      "clock_fuse": "0x12"
    },
    "table": {
      "version": 191,
      "child_devices": [
        { "handle": "0x0040", "type": "hdmi", "port": 2, "ddc_pin": 2, "aux_channel": "0x20" },
        { "handle": "0x0004", "type": "dp", "port": 1, "aux_channel": "0x10" }
      ],
      "combinations": [ ["0x40"], ["0x04", "0x40"] ],
      "edp_panels": [ { "colour_depth": 1 } ],
      "panel_timings": [ { "timing": { "pixel_clock_khz": 148500, "h_active": 1920, "h_blank": 280,
                                       "v_active": 1080, "v_blank": 45 } } ],
      "boot_resolution": { "width": 1024, "height": 768 },
      "panel_sequences": { "version": 2, "panels": [ { "panel_index": 0, "sequences": [
        { "id": 1, "elements": [ { "type": "wait", "microseconds": 10 } ] } ] } ] }
    },
    "sinks": [ { "port": 2, "kind": "hdmi", "edid": "monitor.bin" } ],
    "faults": { "pll_never_locks": true, "pool_fail_at_allocation": 3 },
    "budget": { "virtual_time_us": 5000000, "accesses": 100000 },
    "pool_bytes": 65536
  })");
}

// Parses boards under the fixed source name "boards/x.json". That name is only a label at the
// front of error messages; no such file is written. Files named by a board are looked up in the
// temporary folder.
class BoardTest : public ::testing::Test {
 protected:
  // BaseBoard() names this file in its sink, so without it even an otherwise correct board would
  // fail on the EDID.
  void SetUp() override { dir_.WriteBytes("monitor.bin", SampleEdid(1)); }
  // Turns the value back into text first, so the tests go through the same text parser as a board
  // file does. A BoardError passes through to the test and fails it.
  Board Parse(const json &board) { return ParseBoard(board.dump(2), "boards/x.json", dir_.path()); }
  // Takes text instead of a json value, because broken syntax and repeated keys cannot be held in
  // one. If the board is accepted, the returned "(no error)" matches none of the expected
  // messages, so the test fails and shows why.
  std::string ParseError(const std::string &text) {
    try {
      ParseBoard(text, "boards/x.json", dir_.path());
    } catch (const BoardError &e) {
      return e.what();
    }
    return "(no error)";
  }
  // The framework builds a new fixture for every test, so files written by one test are gone
  // before the next.
  TempDir dir_;
};

TEST_F(BoardTest, BaseBoardFillsTheMachineTableAndSinks) {
  const Board board = Parse(BaseBoard());
  EXPECT_EQ(board.name, "base");
  const PlatformConfig &m = board.machine;
  EXPECT_EQ(m.vendor_id, 0x7A5C);  // not given: the controller's vendor
  EXPECT_EQ(m.device_id, 0x3C53);
  EXPECT_EQ(m.revision_id, 17);
  EXPECT_EQ(m.command, 0x0006);
  EXPECT_EQ(m.bar0, 0xD0000000u);
  EXPECT_EQ(m.bar2, 0xB0000000u);
  EXPECT_EQ(m.reserved_memory_base, 0x7E000000u);
  // 17 << 3 is 0x88.
  EXPECT_EQ(m.graphics_control, 17 << 3);  // size code in bits 7-3
  EXPECT_EQ(m.clock_fuse, 0x12u);
  EXPECT_TRUE(m.faults.pll_never_locks);
  // A fault that the board does not mention stays off, even though the faults object is present.
  EXPECT_FALSE(m.faults.power_gate_stuck);
  // Both faults stand in the same object of the JSON, but this one ends up in the board's pool
  // settings and not in the machine's configuration.
  EXPECT_EQ(board.pool_faults.fail_at_allocation, 3u);
  // The board gives microseconds and the machine counts nanoseconds: 5,000,000 us become
  // 5,000,000,000 ns.
  EXPECT_EQ(m.budget.max_virtual_ns, 5000000ull * 1000);
  EXPECT_EQ(m.budget.max_accesses, 100000u);
  EXPECT_EQ(m.pool_capacity, 65536u);
  EXPECT_EQ(board.table_source, "structured description");
  ASSERT_EQ(board.sinks.size(), 1u);
  EXPECT_EQ(board.sinks[0].port, 2u);
  EXPECT_EQ(board.sinks[0].type, SinkType::Hdmi);
  EXPECT_EQ(board.sinks[0].edid, SampleEdid(1));
  // Compared as paths, not strings, so a difference in separators alone would not matter.
  EXPECT_EQ(fs::path(board.sinks[0].edid_source), dir_.path() / "monitor.bin");
}

TEST_F(BoardTest, ValidationErrorsNameTheKeyPathAndWhy) {
  // A marker, not a value to store: a case that carries it has its key erased. No case may use
  // this text as real input.
  const json kRemove = "(remove)";
  // Each case changes one place in the base board. The path in the message can be deeper than the
  // changed place, as when a whole "drive" object is put in and the error names its "swing".
  // Messages are matched as substrings, so some stop before wording that comes from the system or
  // is not pinned down here.
  const struct {
    // A JSON pointer to the value to replace, add or erase; numbers in it are array positions
    // counted from 0.
    const char *pointer;
    json value;
    const char *message;  // after "boards/x.json: "
  } cases[] = {
      {"/table/child_devices/1/type", "vga",
       "/table/child_devices/1/type: expected one of hdmi, dvi, dp, hdmi-dvi, dp-dvi, dp-hdmi-dvi, edp, dsi, or a "
       "number; got \"vga\""},
      {"/table/child_devices/1/type", 0x10000, "/table/child_devices/1/type: expected an integer from 0 to 65535"},
      {"/table/child_devices/0/prot", 2, "/table/child_devices/0/prot: unknown key (did you mean \"port\"?)"},
      {"/table/child_devices/0/handle", kRemove, "/table/child_devices/0/handle: required key missing"},
      {"/table/child_devices/0/port", 256, "/table/child_devices/0/port: expected an integer from 0 to 255; got 256"},
      {"/table/child_devices/0/port", -1, "/table/child_devices/0/port: expected an integer from 0 to 255; got -1"},
      {"/table/child_devices/0/port", 2.5, "/table/child_devices/0/port: expected an integer"},
      {"/table/child_devices/0/drive", json{{"swing", 8}}, "/table/child_devices/0/drive/swing: expected an integer from 0 to 7"},
      {"/table/child_devices", json::array({json{{"handle", 4}, {"type", "dp"}}, nullptr, nullptr, nullptr, nullptr}),
       "/table/child_devices: expected 0 to 4 entries; got 5"},
      {"/table/combinations/1", json::array(), "/table/combinations/1: expected 1 to 2 entries; got 0"},
      {"/table/version", kRemove, "/table/version: required key missing"},
      {"/table/version", "0x1G", "/table/version: \"0x1G\" is not a hex number (bad digit 'G')"},
      {"/table/version", "191", "/table/version: expected an integer (a number, or a hex string"},
      {"/table/edp_panels/0/colour_depth", 4, "/table/edp_panels/0/colour_depth: expected an integer from 0 to 3"},
      {"/table/panel_timings/0/timing/pixel_clock_khz", 148505,
       "/table/panel_timings/0/timing/pixel_clock_khz: the pixel clock is stored in units of 10 kHz"},
      {"/table/panel_timings/0/timing/h_active", 4096,
       "/table/panel_timings/0/timing/h_active: expected an integer from 0 to 4095"},
      {"/table/boot_resolution/height", kRemove, "/table/boot_resolution/height: required key missing"},
      {"/table/panel_sequences/panels/0/sequences/0/elements/0",
       json{{"type", "pmic_update"}, {"address", 0x6E}, {"register", 0x52}, {"value", 1}, {"mask", 1}},
       "/table/panel_sequences/panels/0/sequences/0/elements/0/type: element \"pmic_update\" exists only from "
       "sequence block version 3"},
      {"/table/panel_sequences/panels/0/sequences/0/id", 0,
       "/table/panel_sequences/panels/0/sequences/0/id: expected an integer from 1 to 255; got 0"},
      {"/table/signature", "VID", "/table/signature: expected four characters; got \"VID\""},
      {"/table", 7, "/table: expected a table file name (a string) or a table description (an object); got 7"},
      {"/table", kRemove, "/table: required key missing"},
      {"/table", "missing.bin", "/table: "},  // then the file and the system's reason
      {"/controller/bar_0", "0xD0000000", "/controller/bar_0: unknown key (did you mean \"bar0\"?)"},
      {"/controller/revision", 256, "/controller/revision: expected an integer from 0 to 255; got 256"},
      {"/controller/bar0", "0x100000000", "/controller/bar0: expected an integer from 0x0 to 0xFFFFFFFF"},
      {"/controller/reserved_memory/size_code", 32,
       "/controller/reserved_memory/size_code: expected an integer from 0 to 31; got 32"},
      {"/controller/reserved_memory/base", "0x7C080000",
       "/controller/reserved_memory/base: the reserved memory base is 1 MiB aligned"},
      {"/controller", "0x3C50", "/controller: expected an object; got \"0x3C50\""},
      {"/sinks/1", json{{"port", 2}, {"kind", "dp"}}, "/sinks/1/port: port 2 already has a display (/sinks/0)"},
      {"/sinks/0/port", 4, "/sinks/0/port: expected an integer from 1 to 3; got 4"},
      {"/sinks/0/kind", "vga", "/sinks/0/kind: expected one of hdmi, dvi, dp, edp, or dsi; got \"vga\""},
      {"/sinks/0/edid", "absent.bin", "/sinks/0/edid: "},
      {"/sinks/0/edid", "", "/sinks/0/edid: expected a file name; got an empty string"},
      {"/faults/pll_never_lock", true, "/faults/pll_never_lock: unknown key (did you mean \"pll_never_locks\"?)"},
      {"/faults/no_vblank", 1, "/faults/no_vblank: expected true or false; got 1"},
      {"/budget/accesses", 0, "/budget/accesses: expected an integer from 1 to 18446744073709551615; got 0"},
      {"/sink", json::array(), "/sink: unknown key (did you mean \"sinks\"?)"},
      {"/name", "", "/name: expected a name; got an empty string"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pointer);
    // Starts from an unbroken board each time; otherwise the mistake of an earlier case could be
    // reported first.
    json board = BaseBoard();
    const json::json_pointer pointer(c.pointer);
    if (c.value == kRemove) {
      // Splits "/table/version" into the object "/table" and the key "version". Erasing by key
      // works on objects only, so a removal case must name an object member and not an array
      // entry.
      board[pointer.parent_pointer()].erase(pointer.back());
    } else {
      // Writing through a pointer creates what is not there. That is how the unknown keys such as
      // "/controller/bar_0" get in, and how "/sinks/1" appends a second sink to an array of one.
      board[pointer] = c.value;
    }
    // The prefix ties the source name directly to the key path, so nothing may stand between them.
    EXPECT_THAT(ParseError(board.dump()), HasSubstr(std::string("boards/x.json: ") + c.message));
  }
}

TEST_F(BoardTest, FileProblemsNameTheFileAndTheReason) {
  json board = BaseBoard();
  board["table"] = "tables/missing.bin";
  EXPECT_THAT(ParseError(board.dump()),
              HasSubstr("/table: " + (dir_.path() / "tables/missing.bin").string() + ": cannot open (No such file"));
  dir_.Write("empty.bin", "");
  board["table"] = "empty.bin";
  EXPECT_THAT(ParseError(board.dump()), HasSubstr("/table: " + (dir_.path() / "empty.bin").string() + ": the table file is empty"));
  board = BaseBoard();
  board["sinks"][0]["edid"] = ".";
  EXPECT_THAT(ParseError(board.dump()), HasSubstr("/sinks/0/edid: " + dir_.path().string()));
  EXPECT_THAT(ParseError(board.dump()), HasSubstr(": a directory, not a file"));
}

TEST_F(BoardTest, JsonTextProblemsAreReported) {
  // The comma before the closing brace is the syntax error. The words after "invalid JSON: " are
  // the JSON library's own, so only their beginning is checked.
  EXPECT_THAT(ParseError(R"({"name": "a", "table": {"version": 1,}})"), HasSubstr("boards/x.json: invalid JSON: parse error at line 1"));
  // A plain parse with this library would silently keep one of the two values. The loader has to
  // notice the repeat while it still sees the text, and must know the path at that point.
  EXPECT_THAT(ParseError(R"({"table": {"version": 1, "child_devices": [{"handle": 4, "type": "dp", "type": "edp"}]}})"),
              HasSubstr("boards/x.json: /table/child_devices/0/type: key given twice in the same object"));
  // Array positions count values, arrays and objects alike.
  EXPECT_THAT(ParseError(R"({"table": {"blocks": [1, [2, 3], {"id": 4}, {"id": 5, "id": 6}]}})"),
              HasSubstr("boards/x.json: /table/blocks/3/id: key given twice"));
  // The repeated key comes after nested arrays. Once they close, the path must be back at the
  // table object, or the message would still point into "combinations".
  EXPECT_THAT(ParseError(R"({"table": {"version": 1, "combinations": [[4], [8]], "version": 2}})"),
              HasSubstr("boards/x.json: /table/version: key given twice"));
  // The top level has no key to name, so its path is a lone slash.
  EXPECT_THAT(ParseError("[]"), HasSubstr("boards/x.json: /: expected an object; got []"));
}

// Every block the description can produce, against the same table built
// directly with the builder.
TEST_F(BoardTest, StructuredTableIsWhatTheBuilderMakes) {
  const json description = json::parse(R"({
    "version": 186,
    "signature": "VID-",
    "general": { "rotate_180": true, "downspread_with_branch": true },
    "child_devices": [
      { "handle": "0x0008", "type": "edp", "port": 1, "aux_channel": "0x10" },
      null,
      { "handle": "0x0004", "type": "dp-hdmi-dvi", "port": 8, "ddc_pin": 3, "aux_channel": "0x30",
        "hdmi_drive": 2, "drive": { "override": true, "swing": 5, "pre_emphasis": 2 }, "probe_link": true },
      { "handle": "0x0020", "type": "0x1234", "port": 3 }
    ],
    "combinations": [ ["0x08"], ["0x08", "0x04"] ],
    "combination_count": 5,
    "edp_panels": [ null, { "power_up_delay": 2000, "power_cycle_delay": 4999, "colour_depth": 2,
                            "link_parameters": { "rate": 1, "lanes": 1, "pre_emphasis": 3, "swing": 2 },
                            "power_up_polling": true, "drive_settings_table": 9, "fast_link_training": true,
                            "pwm_on_delay": 7, "pwm_off_delay": 8 } ],
    "panel_type": { "panel_index": 1, "edid_from_panel": true, "downspread_bits": "0x0002" },
    "panel_timings": [ null, { "timing": { "pixel_clock_khz": 138500, "h_active": 1920, "h_blank": 160,
                                           "h_sync_offset": 48, "h_sync_width": 32, "v_active": 1080, "v_blank": 31,
                                           "v_sync_offset": 3, "v_sync_width": 5, "h_image_mm": 344, "v_image_mm": 194,
                                           "flags": "0x1A" },
                               "identity": { "manufacturer": "FLT", "product": "0x1401", "serial": 1234567,
                                             "week": 10, "year": 2019 } } ],
    "backlight": [ null, { "type": 2, "inverted": true, "pwm_frequency_hz": 200, "brightness": 200,
                           "control": 1, "controller": 2 } ],
    "boot_resolution": { "enabled": false, "width": 800, "height": 600 },
    "dsi_panels": [ { "config": { "panel_id": 0, "mode_flags": "0x10C0", "link_flags": "0x0C",
                                  "target_bit_rate": 500000, "trail_2": 70 },
                      "panel_delays": [1, 2, 3, 4, 5], "backlight_delays": [6, 7], "pmic_i2c_bus": 6 },
                    { "config": "00 01 02" } ],
    "panel_sequences": { "version": 3, "panels": [ { "panel_index": 0, "sequences": [
      { "id": 2, "elements": [
        { "type": "send_packet", "flags": 1, "data_type": "0x39", "payload": [1, 2, 3] },
        { "type": "wait", "microseconds": 120000 },
        { "type": "gpio", "number": 52, "value": 1 },
        { "type": "i2c_write", "bus_selector": "0xFF", "bus": 3, "address": "0x2C", "register": 5, "payload": "aa bb" },
        { "type": "skip", "bytes": [9, 9] },
        { "type": "pmic_update", "address": "0x6E", "register": "0x52", "value": 1, "mask": 1 },
        { "type": 9, "bytes": "0102" } ] } ] } ] },
    "blocks": [ { "id": 254, "payload": "de ad" }, { "id": 2, "size": 2, "payload": [1] } ]
  })");
  json board = BaseBoard();
  board["table"] = description;
  board["table"]["dsi_panels"][1]["config"] = std::string(122 * 2, '0');  // 122 zero bytes as hex

  VideoTableBuilder b;
  b.version(186).signature({'V', 'I', 'D', '-'});
  b.general({true, false, true});
  b.child_devices({{0x0008, tf::kTypeEdp, 0, 0, 1, 0, 0x10, 0},
                   {},
                   {0x0004, tf::kTypeDpHdmiDvi, 0x40 | 5 << 3 | 2, 2, 8, 3, 0x30, 1},
                   {0x0020, 0x1234, 0, 0, 3, 0, 0, 0}});
  b.combinations({{0x08, 0}, {0x08, 0x04}}, 5);
  std::array<EdpPanel, 16> edp{};
  edp[1].power_up_delay = 2000;
  edp[1].power_cycle_delay = 4999;
  edp[1].colour_depth = 2;
  edp[1].link_parameters = 0x2311;
  edp[1].power_up_polling = true;
  edp[1].drive_settings_table = 9;
  edp[1].fast_link_training = true;
  edp[1].pwm_on_delay = 7;
  edp[1].pwm_off_delay = 8;
  b.edp_panels(edp);
  b.panel_type({1, true, 0x0002});
  std::array<PanelTimingEntry, 16> timings{};
  timings[1].timing = EncodeDetailedTiming({138500, 1920, 160, 48, 32, 1080, 31, 3, 5, 344, 194, 0x1A});
  // "FLT" = 00110 01100 10100; product 0x1401 and serial 1234567 (0x0012D687) little-endian; 2019 - 1990 = 29.
  timings[1].identity = {0x19, 0x94, 0x01, 0x14, 0x87, 0xD6, 0x12, 0x00, 10, 29};
  b.panel_timings(timings);
  std::array<BacklightEntry, 16> backlight{};
  backlight[1] = {2, true, 200, 200, 1, 2};
  b.backlight(backlight);
  b.boot_resolution({false, 800, 600});
  std::array<DsiPanelRecord, 6> dsi{};
  DsiConfigRecord record;
  record.mode_flags = 0x10C0;
  record.link_flags = 0x0C;
  record.target_bit_rate = 500000;
  record.trail_2 = 70;
  dsi[0].config = EncodeDsiConfig(record);
  dsi[0].panel_delays = {1, 2, 3, 4, 5};
  dsi[0].backlight_delays = {6, 7};
  dsi[0].pmic_i2c_bus = 6;
  b.dsi_panels(dsi);
  PanelSequenceBlock sequences;
  sequences.version = 3;
  sequences.panels.push_back({0,
                              {{2,
                                {sequence::SendPacket{1, 0x39, {1, 2, 3}}, sequence::Wait{120000},
                                 sequence::SetGpio{52, 1}, sequence::I2cWrite{0xFF, 3, 0x2C, 5, {0xAA, 0xBB}},
                                 sequence::Skipped{{9, 9}}, sequence::PmicUpdate{0x6E, 0x52, 1, 1},
                                 sequence::RawElement{9, {1, 2}}}}}});
  b.panel_sequences(sequences);
  b.block(254, {0xDE, 0xAD});
  b.block_with_size(2, 2, {1});

  EXPECT_EQ(Parse(board).table, b.build());
}

// The driver accepts a described table and finds each block where the
// description put it.
TEST_F(BoardTest, DescribedTableIsAcceptedAndIndexedByTheDriver) {
  json board = BaseBoard();
  // An empty object or list still produces its block, at full size and with default contents. The
  // offsets below count on that.
  board["table"]["general"] = json::object();
  board["table"]["panel_type"] = json::object();
  board["table"]["backlight"] = json::array();
  board["table"]["dsi_panels"] = json::array();
  board["table"]["blocks"] = json::array({json{{"id", 12}, {"payload", "00"}}});
  // A copy that can be written to, as the driver takes a pointer to non-const data. It must
  // outlive the index, whose pointers lead into it.
  std::vector<uint8_t> table = Parse(board).table;

  // Expected offsets: blocks in the description's fixed order.
  std::map<uint8_t, size_t> offsets;
  // Walks the table as the description should have laid it out. A block is a 3-byte header, made
  // of the id and a 16-bit size with the low byte first, followed by its payload. A one-byte
  // payload therefore moves the position on by 4.
  size_t at = tf::kFirstBlockOffset;
  for (const auto &[id, size] : std::vector<std::pair<uint8_t, size_t>>{
           {1, tf::kGeneralPayloadSize},
           {2, tf::kChildDevicesPayloadSize},
           {253, tf::kCombinationsPayloadSize},
           {27, tf::kEdpPanelsPayloadSize},
           {40, tf::kPanelTypePayloadSize},
           {42, tf::kPanelTimingsPayloadSize},
           {43, tf::kBacklightPayloadSize},
           {51, tf::kBootResolutionPayloadSize},
           {52, tf::kDsiPanelsPayloadSize},
           {53, 0},
           {12, 1}}) {
    offsets[id] = at;
    // The panel sequence block has no fixed size; the 0 in the list is only a filler. Its length
    // is read from its own header, after checking that the expected id really stands at this
    // position.
    if (id == 53) {
      ASSERT_EQ(table.at(at), 53);
      at += 3 + (table[at + 1] | table[at + 2] << 8);
    } else {
      at += 3 + size;
    }
  }
  // The walk must end exactly at the end of the table, which rules out a missing block, a wrong
  // size or extra bytes.
  ASSERT_EQ(at, table.size());

  // Comes before the load, since GetVideoTableIndex() is given no table and depends on what the
  // driver holds from earlier calls.
  RestoreModuleState();
  ASSERT_EQ(LoadVideoTable(reinterpret_cast<VIDEO_TABLE *>(table.data())), EFI_SUCCESS);
  VIDEO_TABLE_INDEX *index = nullptr;
  ASSERT_EQ(GetVideoTableIndex(&index), EFI_SUCCESS);
  const std::map<uint8_t, UINT8 *> indexed = {
      {1, index->Block1},   {2, index->Block2},   {253, index->Block253}, {27, index->Block27},
      {40, index->Block40}, {42, index->Block42}, {43, index->Block43},   {51, index->Block51},
      {52, index->Block52}, {53, index->Block53}, {12, index->Block12}};
  for (const auto &[id, pointer] : indexed) {
    SCOPED_TRACE(static_cast<int>(id));
    // The index points at the block's header and not at its payload, so it is compared with the
    // header's offset.
    EXPECT_EQ(pointer, table.data() + offsets.at(id));
  }
  EXPECT_EQ(index->Version, 191);
  // The HDMI connector of the base board: entry 0 of block 2.
  const uint8_t *entry = index->Block2 + 3 + tf::kChildDeviceFirst;
  // Fields of an entry lie at fixed byte offsets: the handle at 0 and the type at 2, both 16 bits
  // with the low byte first, then the port at 16, the DDC pin at 19 and the AUX channel at 25.
  EXPECT_EQ(entry[0] | entry[1] << 8, 0x0040);
  EXPECT_EQ(entry[2] | entry[3] << 8, tf::kTypeHdmi);
  EXPECT_EQ(entry[16], 2);
  EXPECT_EQ(entry[19], 2);
  EXPECT_EQ(entry[25], 0x20);
}

TEST_F(BoardTest, PathsResolveAgainstTheBoardsFolder) {
  const std::vector<uint8_t> table = VideoTableBuilder().version(191).child_devices({{0x40, tf::kTypeHdmi}}).build();
  // The table lies below "boards" and not directly in the temporary folder, so it is found only if
  // names are resolved against the folder of the board file.
  dir_.WriteBytes("boards/tables/t.bin", table);
  // The line after the dashes is no hex. The reader must stop at the dashes, or it would report
  // that line as an error.
  dir_.Write("boards/edid/m.txt", "edid-decode (hex):\n\n" + HexLines(SampleEdid(7)) + "\n----------------\n\nnot hex\n");
  const fs::path file = dir_.Write("boards/b.json", R"({"table": "tables/t.bin",
      "sinks": [{"port": 3, "kind": "dp", "edid": "edid/m.txt"}]})");
  const Board board = LoadBoardFile(file);
  EXPECT_EQ(board.name, "b");  // no "name": the file's stem
  EXPECT_EQ(board.table, table);
  EXPECT_EQ(fs::path(board.table_source), dir_.path() / "boards/tables/t.bin");
  ASSERT_EQ(board.sinks.size(), 1u);
  EXPECT_EQ(board.sinks[0].edid, SampleEdid(7));

  // A board given by text alone (the built-in one) names no files.
  try {
    // An empty folder stands for a board that has no place on disk. The table name is then refused
    // outright and not looked up in the working directory.
    ParseBoard(R"({"table": "tables/t.bin"})", "built-in default board", {});
    // Reached only when nothing was thrown; without it the test would pass in silence.
    ADD_FAILURE() << "no error";
  } catch (const BoardError &e) {
    EXPECT_THAT(std::string(e.what()), HasSubstr("built-in default board: /table: the built-in board is self-contained"));
  }
}

TEST(DefaultBoard, IsBoardsDefaultJson) {
  // Opened in binary so that the comparison covers the line ends too.
  std::ifstream file(std::string(FL_SOURCE_DIR) + "/boards/default.json", std::ios::binary);
  ASSERT_TRUE(file) << "boards/default.json";
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(DefaultBoardText(), text) << "the embedded board is stale: rebuild";
}

TEST(DefaultBoard, DescribesTheReferencePlatform) {
  const Board board = DefaultBoard();
  EXPECT_EQ(board.name, "default");
  EXPECT_EQ(board.source, "built-in");
  const PlatformConfig &m = board.machine;
  EXPECT_EQ(m.vendor_id, 0x7A5C);
  EXPECT_EQ(m.device_id, 0x3C50);
  EXPECT_EQ(m.revision_id, 0x10);
  EXPECT_NE(m.command & 0x0002, 0);  // memory space decoding on
  EXPECT_EQ(m.bar0, 0xD0000000u);
  EXPECT_EQ(m.bar2, 0xC0000000u);
  EXPECT_EQ(m.reserved_memory_base, 0x7C000000u);
  // The size code 1 sits in bits 7-3. The largest picture needs 3840 * 2160 * 4 = 33,177,600
  // bytes, just under the 33,554,432 of 32 MiB.
  EXPECT_EQ((m.graphics_control >> 3) & 0x1F, 1);  // 32 MiB: room for 3840 x 2160 x 4
  // An HDMI monitor on port 2, its EDID built in.
  ASSERT_EQ(board.sinks.size(), 1u);
  EXPECT_EQ(board.sinks[0].port, 2u);
  EXPECT_EQ(board.sinks[0].type, SinkType::Hdmi);
  // A base block and one extension. This stops the test on a wrong size because the next check
  // indexes into the bytes.
  ASSERT_EQ(board.sinks[0].edid.size(), 256u);
  // Bytes 0x36 and 0x37 of an EDID hold the first detailed timing's pixel clock, low byte first,
  // in units of 10 kHz: 14850 * 10 kHz is 148.5 MHz.
  EXPECT_EQ(board.sinks[0].edid[0x36] | board.sinks[0].edid[0x37] << 8, 14850) << "first timing 148.5 MHz";

  std::vector<uint8_t> table = board.table;
  RestoreModuleState();
  ASSERT_EQ(LoadVideoTable(reinterpret_cast<VIDEO_TABLE *>(table.data())), EFI_SUCCESS);
  VIDEO_TABLE_INDEX *index = nullptr;
  ASSERT_EQ(GetVideoTableIndex(&index), EFI_SUCCESS);
  EXPECT_EQ(index->Version, 191);
  ASSERT_NE(index->Block2, nullptr);
  const uint8_t *entry = index->Block2 + 3 + tf::kChildDeviceFirst;
  EXPECT_EQ(entry[0] | entry[1] << 8, 0x0040);
  EXPECT_EQ(entry[2] | entry[3] << 8, 0x60D2);
  EXPECT_EQ(entry[16], 2);     // port
  EXPECT_EQ(entry[19], 2);     // DDC pin
  EXPECT_EQ(entry[25], 0x20);  // AUX channel
  ASSERT_NE(index->Block253, nullptr);
  const uint8_t *combinations = index->Block253 + 3;
  // The number of combinations is a 16-bit value at offset 48 of the payload, behind the list
  // itself. The one combination holds 0x40, the low byte of the handle checked above.
  EXPECT_EQ(combinations[48] | combinations[49] << 8, 1);
  EXPECT_EQ(combinations[1], 0x40);
}

// Every board in boards/ loads, and its table is accepted by the driver and
// decodes without findings.
TEST(ExampleBoards, LoadAndDecodeCleanly) {
  size_t count = 0;
  // Looks at the folder itself and not below it, so tables and EDID files in subfolders are not
  // taken for boards.
  for (const auto &entry : fs::directory_iterator(fs::path(FL_SOURCE_DIR) / "boards")) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().string());
    ++count;
    // Declared outside the macro, which runs its statement in a scope of its own; the board is
    // needed afterwards.
    Board board;
    ASSERT_NO_THROW(board = LoadBoardFile(entry.path()));
    // The driver works on this copy, while the dump below reads the board's own bytes. Neither can
    // affect what the other sees.
    std::vector<uint8_t> table = board.table;
    RestoreModuleState();
    EXPECT_EQ(LoadVideoTable(reinterpret_cast<VIDEO_TABLE *>(table.data())), EFI_SUCCESS);
    const TableDumpResult dump = DumpVideoTable(board.table);
    EXPECT_THAT(dump.findings, ::testing::IsEmpty()) << dump.text;
  }
  // Catches a wrong folder, where the loop would run zero times and check nothing. It is a lower
  // bound, so adding a board does not break it.
  EXPECT_GE(count, 3u) << "default, laptop and tablet boards";
}

TEST(EdidFiles, BinaryAndHexTextGiveTheSameBytes) {
  TempDir dir;
  // Two blocks with different product bytes, 256 bytes in all, so a lost, doubled or swapped block
  // shows up in the comparison.
  std::vector<uint8_t> edid = SampleEdid(3);
  const std::vector<uint8_t> extension = SampleEdid(4);
  edid.insert(edid.end(), extension.begin(), extension.end());
  EXPECT_EQ(ReadEdidFile(dir.WriteBytes("m.bin", edid)), edid);
  // The tool's own layout: heading, hex lines, blank line between blocks, dashes, decoded text.
  std::string text = "edid-decode (hex):\n\n" + HexLines({edid.begin(), edid.begin() + 128}) + "\n" +
                     HexLines({edid.begin() + 128, edid.end()}) + "\n----------------\n\nBlock 0, Base EDID:\n";
  EXPECT_EQ(ReadEdidFile(dir.Write("m.txt", text)), edid);
  // Files that carry an older compact dump first and then the tool's copy:
  // the bytes are read once, not twice.
  std::string compact;
  // Sixteen pairs a line with no spaces between them, unlike HexLines().
  for (size_t i = 0; i < edid.size(); ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", edid[i]);
    compact += pair;
    if (i % 16 == 15) compact += "\n";
  }
  // The file holds the 256 bytes twice, each time under a heading. Simply collecting all hex lines
  // would give 512.
  EXPECT_EQ(ReadEdidFile(dir.Write("two-copies.txt", "\nEDID (hex):\n" + compact + "\n" + text)), edid);
  // CRLF line ends and bare hex lines without the heading.
  std::string crlf;
  for (char c : HexLines(edid)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(ReadEdidFile(dir.Write("crlf.txt", crlf)), edid);
  // A broken EDID is still attached as it is: contents are the driver's business.
  std::vector<uint8_t> broken = SampleEdid(5);
  // Spoils the header and cuts the length to 100, which is no whole block and drops the checksum.
  // The reader must still return those 100 bytes unchanged.
  broken[0] = 0x12;
  broken.resize(100);
  EXPECT_EQ(ReadEdidFile(dir.WriteBytes("broken.bin", broken)), broken);
}

TEST(EdidFiles, ProblemsNameTheFileAndLine) {
  TempDir dir;
  const struct {
    const char *name;
    std::string content;
    std::string message;
  } cases[] = {
      {"bad.txt", "edid-decode (hex):\n\n00 ff ff ff\n00 fg 01\n", "bad.txt:4: expected hex byte pairs; got \"fg\""},
      {"odd.txt", "00 ff f\n", "odd.txt:1: expected hex byte pairs; got \"f\""},
      {"none.txt", "edid-decode (hex):\n\n----------------\n", "none.txt: no EDID bytes"},
      {"empty.bin", "", "empty.bin: the EDID file is empty"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReadEdidFile(dir.Write(c.name, c.content));
      ADD_FAILURE() << "no error";
    } catch (const BoardError &e) {
      EXPECT_THAT(std::string(e.what()), HasSubstr(c.message));
    }
  }
  // Longer than 256 blocks, in either form.
  std::vector<uint8_t> big(kMaxEdidBytes + 128, 0);
  // The second byte marks the file as binary, so the binary size limit is tested here and the text
  // limit below. The file is one block of 128 bytes over.
  big[1] = 0xFF;  // not text
  EXPECT_THROW(ReadEdidFile(dir.WriteBytes("big.bin", big)), BoardError);
  std::string many;
  for (size_t i = 0; i < kMaxEdidBytes / 16 + 1; ++i) many += "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\n";
  try {
    ReadEdidFile(dir.Write("big.txt", many));
    ADD_FAILURE() << "no error";
  } catch (const BoardError &e) {
    EXPECT_THAT(std::string(e.what()), HasSubstr("big.txt:2049: more than 32768 EDID bytes"));
  }
}

TEST(SinkArguments, ParseOrSayWhatIsWrong) {
  TempDir dir;
  const fs::path bin = dir.WriteBytes("m.bin", SampleEdid(8));
  const fs::path txt = dir.Write("m.txt", HexLines(SampleEdid(9)));
  {
    const SinkConfig s = ParseSinkArgument("2:hdmi");
    EXPECT_EQ(s.port, 2u);
    EXPECT_EQ(s.type, SinkType::Hdmi);
    // Leaving out the third part is allowed and gives a sink without EDID bytes.
    EXPECT_TRUE(s.edid.empty());
  }
  {
    const SinkConfig s = ParseSinkArgument("1:dp:" + bin.string());
    EXPECT_EQ(s.port, 1u);
    EXPECT_EQ(s.type, SinkType::Dp);
    EXPECT_EQ(s.edid, SampleEdid(8));
    // The source is kept as the path written in the argument.
    EXPECT_EQ(s.edid_source, bin.string());
  }
  {
    const SinkConfig s = ParseSinkArgument("3:dvi:" + txt.string());
    EXPECT_EQ(s.type, SinkType::Dvi);
    EXPECT_EQ(s.edid, SampleEdid(9));
  }
  // The port must be exactly one digit, so "02" fails although its value is 2, and kinds are
  // compared with case. A second ':' promises a file name, so ending there is an error and does
  // not mean "no EDID". A missing file is reported with the reader's own message.
  const struct {
    std::string wanted;
    std::string message;
  } bad[] = {
      {"4:hdmi", "--sink 4:hdmi: the port is 1, 2 or 3; got \"4\""},
      {"0:dp", "the port is 1, 2 or 3; got \"0\""},
      {"02:dp", "the port is 1, 2 or 3; got \"02\""},
      {"2:vga", "--sink 2:vga: the kind is hdmi, dvi, dp or edp; got \"vga\""},
      {"2:HDMI", "the kind is hdmi, dvi, dp or edp; got \"HDMI\""},
      {"2", "--sink 2: expected PORT:KIND[:EDID]"},
      {"2:hdmi:", "--sink 2:hdmi:: the EDID file name after the second ':' is empty"},
      {"2:hdmi:" + (dir.path() / "absent.bin").string(), "absent.bin: cannot open (No such file"},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.wanted);
    try {
      ParseSinkArgument(c.wanted);
      ADD_FAILURE() << "no error";
    } catch (const BoardError &e) {
      EXPECT_THAT(std::string(e.what()), HasSubstr(c.message));
    }
  }
}

}  // namespace
}  // namespace fl::sim
