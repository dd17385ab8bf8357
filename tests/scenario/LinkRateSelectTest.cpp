// Two DisplayPort-class links lit at once share the controller's one
// link-rate select (0x1CF008): the scenario boards of boards/scenarios/ with
// an eDP panel that trains only at 1.62 Gbit/s beside a DisplayPort
// monitor. The monitor is trained at the panel's rate when it can carry its
// mode there; otherwise the panel lights alone and the monitor's device line
// says why. Each sink judges its link against the select.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sim/board/Board.h"
#include "sim/boot/Boot.h"
#include "sim/ports/Sinks.h"
#include "tools/report/RunReport.h"

namespace fl::sim {
namespace {

using namespace fl::command;  // the command and its report

struct ScenarioRun {
  Board board;
  std::unique_ptr<Machine> machine;
  BootResult boot;
  nlohmann::ordered_json outputs;
};

ScenarioRun BootScenario(const char *name) {
  ScenarioRun r;
  r.board = LoadBoardFile((std::filesystem::path(FL_SOURCE_DIR) / "boards" / "scenarios" / name).string());
  r.machine = MakeBoardMachine(r.board);
  r.boot = RunBoot(*r.machine, r.board.table);
  r.outputs = RunReportOutputs(*r.machine);
  return r;
}

const nlohmann::ordered_json *Output(const nlohmann::ordered_json &outputs, const char *kind) {
  for (const auto &o : outputs) {
    if (o["kind"] == kind) return &o;
  }
  return nullptr;
}

TEST(LinkRateSelect, MonitorBesideA162PanelRunsAt162) {
  const ScenarioRun r = BootScenario("edp-162-with-dp-at-162.json");
  ASSERT_FALSE(r.boot.hang) << *r.boot.hang;
  EXPECT_EQ(r.boot.init_status, EFI_SUCCESS);
  ASSERT_EQ(r.outputs.size(), 2u) << r.outputs.dump();
  for (const char *kind : {"eDP", "DP"}) {
    SCOPED_TRACE(kind);
    const nlohmann::ordered_json *o = Output(r.outputs, kind);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ((*o)["verdict"], "shows image");
    EXPECT_EQ((*o)["link"]["rate_mbps"], 1620);
  }
  EXPECT_EQ(r.machine->display().peek(DpPorts::kLinkRateSelect) & DpPorts::kLinkRateSelect27, 0u);
}

TEST(LinkRateSelect, MonitorThatNeeds27BesideA162PanelIsRefused) {
  const ScenarioRun r = BootScenario("edp-162-with-dp-needing-27.json");
  ASSERT_FALSE(r.boot.hang) << *r.boot.hang;
  // The panel, first of the pair, lights alone: DisplayInit succeeds.
  EXPECT_EQ(r.boot.init_status, EFI_SUCCESS);
  ASSERT_EQ(r.outputs.size(), 1u) << r.outputs.dump();
  EXPECT_EQ(r.outputs[0]["kind"], "eDP");
  EXPECT_EQ(r.outputs[0]["verdict"], "shows image");
  EXPECT_EQ(r.outputs[0]["link"]["rate_mbps"], 1620);
  DpSink *monitor = sinks(*r.machine).dp(2);
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->verdict().rfind("no signal: port disabled", 0), 0u) << monitor->verdict();
  std::string line;
  for (const auto &d : RunReportDevices(*r.machine, r.board, r.boot, r.outputs)) {
    if (d["kind"] == "dp") line = d["reason"];
  }
  EXPECT_NE(line.find("the panel runs its link at 1.62 Gbit/s; the monitor needs 2.7 for 1920 x 1080 on 2 lanes"),
            std::string::npos)
      << line;
}

}  // namespace
}  // namespace fl::sim
