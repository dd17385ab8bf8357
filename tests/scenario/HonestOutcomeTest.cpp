// What DisplayInit answers is what the monitors show: a boot that lights no
// display never answers EFI_SUCCESS and publishes no mode (the platform can
// then fall back to another console), and a connector lights whatever TMDS
// monitor its table entry can drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/board/Board.h"
#include "tools/report/RunReport.h"
#include "sim/ports/Sinks.h"
#include "sim/boot/Boot.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

std::vector<uint8_t> SourceEdid(const char *relative) {
  return ReadEdidFile(std::filesystem::path(FL_SOURCE_DIR) / relative);
}

// The built-in board's HDMI monitor with its first detailed timing at
// another pixel clock (units of 10 kHz), the checksum kept right.
std::vector<uint8_t> MonitorWithClock(uint16_t clock_10khz) {
  std::vector<uint8_t> edid = SourceEdid("boards/edid/hdmi-monitor-1080p.txt");
  edid[54] = static_cast<uint8_t>(clock_10khz);
  edid[55] = static_cast<uint8_t>(clock_10khz >> 8);
  uint8_t sum = 0;
  for (int i = 0; i < 127; ++i) sum = static_cast<uint8_t>(sum + edid[i]);
  edid[127] = static_cast<uint8_t>(0x100 - sum);
  return edid;
}

struct Boot {
  BootResult result;
  nlohmann::ordered_json outputs;
  std::string verdict;  // of the monitor on port 2
};

Boot BootBoard(const Board &board) {
  Boot boot;
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  boot.result = RunBoot(*machine, board.table);
  if (!boot.result.hang) {
    boot.outputs = RunReportOutputs(*machine);
    if (TmdsSink *monitor = sinks(*machine).tmds(2)) boot.verdict = monitor->verdict();
  }
  return boot;
}

// Each way of ending with a dark screen, on the built-in board.
TEST(NoPicture, DisplayInitFailsAndPublishesNoMode) {
  struct Case {
    const char *what;
    void (*change)(Board &);
    EFI_STATUS status;  // the failing enable's, or EFI_DEVICE_ERROR
  };
  const Case cases[] = {
      {"the port PLL never locks", [](Board &b) { b.machine.faults.pll_never_locks = true; }, EFI_DEVICE_ERROR},
      {"the sideband mailbox stays busy", [](Board &b) { b.machine.faults.mailbox_stuck_busy = true; },
       EFI_TIMEOUT},
      // Size code 0: the translation table maps no memory behind the
      // aperture, and 1920 x 1080 needs 8294400 bytes.
      {"no graphics memory behind the frame buffer",
       [](Board &b) { b.machine.graphics_control = static_cast<uint16_t>(b.machine.graphics_control & ~0xF8u); },
       EFI_UNSUPPORTED},  // mode selection finds no timing whose frame fits
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Board board = DefaultBoard();
    c.change(board);
    const Boot boot = BootBoard(board);
    ASSERT_FALSE(boot.result.hang) << *boot.result.hang;
    EXPECT_EQ(StatusName(boot.result.init_status), StatusName(c.status));
    EXPECT_EQ(StatusName(boot.result.get_mode_status), "EFI_NOT_READY");
    EXPECT_FALSE(boot.result.mode_valid);
    EXPECT_TRUE(boot.outputs.empty()) << boot.outputs.dump();
    EXPECT_NE(boot.verdict, "shows image");
  }
  // The same board unchanged lights, and says so.
  const Boot lit = BootBoard(DefaultBoard());
  EXPECT_EQ(StatusName(lit.result.init_status), "EFI_SUCCESS");
  EXPECT_TRUE(lit.result.mode_valid);
  EXPECT_EQ(lit.verdict, "shows image");
}

// A first timing the port cannot carry (234.59 MHz, between the PLL's reach
// of 216 and 240 MHz; or 10 MHz, below it) does not leave the display dark:
// mode selection passes over it and takes the monitor's next timing of its
// native size, 1920 x 1080 at 50 Hz from its CTA-861 extension.
TEST(NoPicture, TimingThePortCannotCarryIsPassedOver) {
  for (const uint16_t clock_10khz : {uint16_t{23459}, uint16_t{1000}}) {
    SCOPED_TRACE(clock_10khz);
    Board board = DefaultBoard();
    board.sinks[0].edid = MonitorWithClock(clock_10khz);
    const Boot boot = BootBoard(board);
    ASSERT_FALSE(boot.result.hang) << *boot.result.hang;
    EXPECT_EQ(StatusName(boot.result.init_status), "EFI_SUCCESS");
    ASSERT_EQ(boot.outputs.size(), 1u);
    EXPECT_EQ(boot.outputs[0]["timing"]["pixel_clock_khz"], 148500);
    EXPECT_EQ(boot.outputs[0]["timing"]["h_total"], 2640);  // 50 Hz: 148.5 MHz / (2640 x 1125)
    EXPECT_EQ(boot.verdict, "shows image");
  }
}

// A connector wired for DVI only takes an HDMI monitor and drives it as DVI
// (no data islands, no infoframe); one wired for both lights it as HDMI, and
// only once.
TEST(TmdsConnector, DviOnlyConnectorDrivesAnHdmiMonitorAsDvi) {
  struct Case {
    const char *type;
    const char *kind;  // of the one lit output
  };
  const Case cases[] = {{"dvi", "DVI"}, {"hdmi-dvi", "HDMI"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    const std::string text = std::string(R"({"table": {"version": 191, "child_devices": [)") +
                             R"({"handle": "0x0040", "type": ")" + c.type + R"(", "port": 2, "ddc_pin": 2}]}})";
    Board board = ParseBoard(text, "connector.json", {});
    SinkConfig monitor;
    monitor.port = 2;
    monitor.type = SinkType::Hdmi;
    monitor.edid = SourceEdid("boards/edid/hdmi-monitor-1080p.txt");
    board.sinks = {monitor};
    const Boot boot = BootBoard(board);
    ASSERT_FALSE(boot.result.hang) << *boot.result.hang;
    EXPECT_EQ(StatusName(boot.result.init_status), "EFI_SUCCESS");
    ASSERT_EQ(boot.outputs.size(), 1u) << boot.outputs.dump();
    EXPECT_EQ(boot.outputs[0]["kind"], c.kind);
    EXPECT_EQ(boot.verdict, "shows image");
  }
}

}  // namespace
}  // namespace fl::sim
