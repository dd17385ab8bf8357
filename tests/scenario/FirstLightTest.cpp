// First light end to end: the built-in board's HDMI connector with a real
// HDMI monitor and with a real DVI monitor attached, booted through the
// driver's service; each monitor must show the picture at its preferred
// timing, over a TMDS clock within 0.5 % of that timing's pixel clock.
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

struct Scenario {
  const char *what;
  const char *edid;  // relative to the source tree
  SinkType kind;
  const char *output_kind;
  bool hdmi_mode;
};

// The first detailed timing of an EDID: pixel clock (kHz), active size.
struct FirstTiming {
  uint32_t clock_khz = 0, h_active = 0, v_active = 0;
};
FirstTiming FirstDetailedTiming(const std::vector<uint8_t> &edid) {
  FirstTiming t;
  const uint8_t *d = edid.data() + 54;
  t.clock_khz = (d[0] | d[1] << 8) * 10u;
  t.h_active = d[2] | (d[4] & 0xF0) << 4;
  t.v_active = d[5] | (d[7] & 0xF0) << 4;
  return t;
}

class FirstLightTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(FirstLightTest, MonitorShowsThePicture) {
  const Scenario &s = GetParam();
  Board board = DefaultBoard();
  SinkConfig sink;
  sink.port = 2;
  sink.type = s.kind;
  sink.edid_source = (std::filesystem::path(FL_SOURCE_DIR) / s.edid).string();
  sink.edid = ReadEdidFile(sink.edid_source);
  ASSERT_GE(sink.edid.size(), 128u);
  board.sinks = {sink};
  const FirstTiming preferred = FirstDetailedTiming(sink.edid);

  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  ASSERT_FALSE(boot.hang) << *boot.hang;
  EXPECT_EQ(boot.init_status, EFI_SUCCESS);
  ASSERT_TRUE(boot.mode_valid);
  EXPECT_EQ(boot.info.HorizontalResolution, preferred.h_active);
  EXPECT_EQ(boot.info.VerticalResolution, preferred.v_active);

  // What the monitor itself says, and what reached it.
  TmdsSink *monitor = sinks(*machine).tmds(2);
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->verdict(), "shows image");
  const TmdsSignal &wire = monitor->received();
  EXPECT_EQ(wire.hdmi_mode, s.hdmi_mode) << "HDMI data islands only to an HDMI monitor";
  EXPECT_NEAR(wire.tmds_clock_khz, preferred.clock_khz, preferred.clock_khz * 0.005);
  EXPECT_EQ(wire.h_active, preferred.h_active);
  EXPECT_EQ(wire.v_active, preferred.v_active);
  EXPECT_EQ(wire.avi.has_value(), s.hdmi_mode) << "an AVI infoframe goes with HDMI only";

  // The report tells the same.
  const nlohmann::ordered_json outputs = RunReportOutputs(*machine);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0]["kind"], s.output_kind);
  EXPECT_EQ(outputs[0]["port"], 2);
  EXPECT_EQ(outputs[0]["verdict"], "shows image");
  EXPECT_NEAR(outputs[0]["timing"]["pixel_clock_khz"].get<double>(), preferred.clock_khz, preferred.clock_khz * 0.005);
}

INSTANTIATE_TEST_SUITE_P(
    RealMonitors, FirstLightTest,
    ::testing::Values(
        Scenario{"HDMI monitor, 1920 x 1080", "boards/edid/hdmi-monitor-1080p.txt", SinkType::Hdmi, "HDMI", true},
        Scenario{"DVI monitor, 1680 x 1050", "tests/scenario/edid/dvi-monitor-1680x1050.txt", SinkType::Dvi, "DVI",
                 false}),
    [](const ::testing::TestParamInfo<Scenario> &info) {
      return info.param.kind == SinkType::Hdmi ? std::string("Hdmi") : std::string("Dvi");
    });

}  // namespace
}  // namespace fl::sim
