// Monitors at the corners of mode selection, on the built-in board's HDMI
// connector: one that lists only an established or standard timing, and one
// whose first detailed timing no display could take. The monitor judges
// what it receives against what its EDID lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/mode/ModeTestSupport.h"
#include "sim/board/Board.h"
#include "sim/boot/Boot.h"
#include "sim/ports/Sinks.h"
#include "tools/report/RunReport.h"

namespace fl::sim {
namespace {

using namespace fl::command;  // the command and its report

using test::mode::Descriptor;
using test::mode::MakeEdid;
using test::mode::MakeTiming;
using test::mode::WantedEdid;

// A 1 x 1 timing at 25 MHz (blanking 280 x 45: some 88000 frames a second).
Descriptor OnePixel() { return MakeTiming(25000, 1, 1); }

TEST(ModeCorners, MonitorGetsATimingItLists) {
  struct Case {
    const char *name;
    WantedEdid edid;
    unsigned width, height, h_total, v_total, clock_khz;
  };
  const Case cases[] = {
      // The display monitor timing of 640 x 480 at 60 Hz: 800 x 525.
      {"only 640 x 480 at 60 Hz", {.established_1 = 0x20}, 640, 480, 800, 525, 25180},
      // Only 1280 x 1024 at 75 Hz and no range limits: not the 60 Hz entry.
      {"only 1280 x 1024 at 75 Hz", {.established_2 = 0x01}, 1280, 1024, 1688, 1066, 135000},
      {"800 x 600 at 60 Hz and 1024 x 768 at 75 Hz as a standard timing",
       {.established_1 = 0x01, .standard = {{0x61, 0x4F}}}, 1024, 768, 1312, 800, 78750},
      // A first detailed timing of 1 x 1 is no timing: the one listed
      // after it is taken.
      {"1 x 1 first, then 1280 x 720", {.descriptors = {OnePixel(), MakeTiming(74250, 1280, 720)}}, 1280, 720, 1560,
       765, 74250},
      {"1 x 1 and 640 x 480 at 60 Hz", {.established_1 = 0x20, .descriptors = {OnePixel()}}, 640, 480, 800, 525,
       25180},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Board board = DefaultBoard();
    board.sinks[0].edid = MakeEdid(c.edid);
    std::unique_ptr<Machine> machine = MakeBoardMachine(board);
    const BootResult boot = RunBoot(*machine, board.table);
    ASSERT_FALSE(boot.hang) << *boot.hang;
    EXPECT_EQ(boot.init_status, EFI_SUCCESS);
    EXPECT_EQ(boot.info.HorizontalResolution, c.width);
    EXPECT_EQ(boot.info.VerticalResolution, c.height);
    const nlohmann::ordered_json outputs = fl::command::RunReportOutputs(*machine);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0]["timing"]["h_total"], c.h_total);
    EXPECT_EQ(outputs[0]["timing"]["v_total"], c.v_total);
    EXPECT_EQ(outputs[0]["timing"]["pixel_clock_khz"], c.clock_khz);
    TmdsSink *monitor = sinks(*machine).tmds(2);
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->verdict(), "shows image");
  }
}

}  // namespace
}  // namespace fl::sim

namespace fl::sim {
namespace {

// A monitor whose every timing needs more than the port carries: nothing
// lit, and the report's device line gives the timing and both clocks.
TEST(ModeCorners, NoTimingThatFitsIsTheDeviceLinesReason) {
  struct Case {
    const char *name;
    WantedEdid edid;
    const char *why;
  };
  const Case cases[] = {
      {"one timing", {.descriptors = {MakeTiming(337750, 2880, 1800)}},
       "detected, not lit: no timing fits: its only timing, 2880 x 1800 at 58 Hz, needs 337.75 MHz; the port "
       "carries 297 MHz"},
      {"two timings", {.descriptors = {MakeTiming(533250, 3840, 2160), MakeTiming(340000, 2880, 1800)}},
       "detected, not lit: no timing fits: its 2 timings need 340 MHz and more (2880 x 1800 at 58 Hz the least); the "
       "port carries 297 MHz"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Board board = DefaultBoard();
    board.sinks[0].edid = MakeEdid(c.edid);
    std::unique_ptr<Machine> machine = MakeBoardMachine(board);
    const BootResult boot = RunBoot(*machine, board.table);
    ASSERT_FALSE(boot.hang) << *boot.hang;
    EXPECT_EQ(boot.init_status, EFI_UNSUPPORTED);
    const nlohmann::ordered_json outputs = RunReportOutputs(*machine);
    const nlohmann::ordered_json devices = RunReportDevices(*machine, board, boot, outputs);
    ASSERT_GE(devices.size(), 1u) << devices.dump();
    EXPECT_EQ(devices[0]["detected"], true) << devices.dump();
    EXPECT_EQ(devices[0]["reason"], std::string("port 2 (hdmi): ") + c.why);
  }
}

}  // namespace
}  // namespace fl::sim

namespace fl::sim {
namespace {

using namespace fl::command;  // the command and its report

void Checksum(std::vector<uint8_t> &edid, size_t block) {
  uint8_t sum = 0;
  for (size_t i = 0; i < 127; ++i) sum = static_cast<uint8_t>(sum + edid[block * 128 + i]);
  edid[block * 128 + 127] = static_cast<uint8_t>(0x100 - sum);
}

// A CTA-861 extension block holding the given detailed timings.
std::vector<uint8_t> CtaBlock(const std::vector<Descriptor> &timings) {
  std::vector<uint8_t> b(128, 0);
  b[0] = 0x02, b[1] = 0x03, b[2] = 4, b[3] = 0;
  for (size_t i = 0; i < timings.size(); ++i) std::copy(timings[i].begin(), timings[i].end(), b.begin() + 4 + 18 * i);
  return b;
}

// Base block: 3840 x 2160 at 594 MHz first (beyond every port here), then
// 1920 x 1080; block 1 a CTA-861 block without a 3840 x 2160 timing; block
// 2 (segment 1) one with 3840 x 2160 at 297 MHz (33 Hz with its blanking).
std::vector<uint8_t> NativeOnlyInBlock2() {
  std::vector<uint8_t> edid =
      MakeEdid({.descriptors = {MakeTiming(594000, 3840, 2160), MakeTiming(148500, 1920, 1080)}});
  edid[126] = 2;
  Checksum(edid, 0);
  for (const auto &block : {CtaBlock({MakeTiming(74250, 1280, 720)}), CtaBlock({MakeTiming(297000, 3840, 2160)})}) {
    edid.insert(edid.end(), block.begin(), block.end());
    Checksum(edid, edid.size() / 128 - 1);
  }
  return edid;
}

// The native timing only in block 2: read through the segment pointer over
// DDC (HDMI) and over I2C-over-AUX (DisplayPort), the monitor lights at its
// size.
TEST(ModeCorners, NativeTimingInALaterExtensionIsFound) {
  struct Case {
    const char *name;
    const char *board;  // empty: the built-in board
    SinkType kind;
  };
  const Case cases[] = {{"DDC", "", SinkType::Hdmi}, {"AUX", "scenarios/dp-connector.json", SinkType::Dp}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Board board = *c.board ? LoadBoardFile(std::filesystem::path(FL_SOURCE_DIR) / "boards" / c.board) : DefaultBoard();
    ASSERT_EQ(board.sinks.size(), 1u);
    board.sinks[0].type = c.kind;
    board.sinks[0].edid = NativeOnlyInBlock2();
    std::unique_ptr<Machine> machine = MakeBoardMachine(board);
    const BootResult boot = RunBoot(*machine, board.table);
    ASSERT_FALSE(boot.hang) << *boot.hang;
    EXPECT_EQ(boot.init_status, EFI_SUCCESS);
    EXPECT_EQ(boot.info.HorizontalResolution, 3840u);
    EXPECT_EQ(boot.info.VerticalResolution, 2160u);
    const nlohmann::ordered_json outputs = RunReportOutputs(*machine);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0]["timing"]["pixel_clock_khz"], 297000);
    EXPECT_EQ(outputs[0]["verdict"], "shows image");
  }
}

}  // namespace
}  // namespace fl::sim
