// Monitors at the corners of mode selection, on the built-in board's HDMI
// connector: one that lists only an established or standard timing, and one
// whose first detailed timing no display could take. The monitor judges
// what it receives against what its EDID lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/mode/ModeTestSupport.h"
#include "sim/board/Board.h"
#include "sim/boot/Boot.h"
#include "sim/ports/Sinks.h"
#include "tools/report/RunReport.h"

namespace fl::sim {
namespace {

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
