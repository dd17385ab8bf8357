// Two DisplayPort-class links lit at once share the controller's one
// link-rate select (0x1CF008): the scenario boards of boards/scenarios/ with
// an eDP panel that trains only at 1.62 Gbit/s beside a DisplayPort
// monitor. The monitor is trained at the panel's rate when it can carry its
// mode there; otherwise the panel lights alone and the monitor's device line
// says why. Each sink judges its link against the select.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// The monitor first (at 2.7) and the 1.62-only panel second: the panel's
// link can only have the monitor's rate, where it does not train; the
// monitor stays lit and the panel's line says why.
TEST(LinkRateSelect, PanelThatTrainsOnlyAt162BesideAMonitorAt27IsRefused) {
  const std::filesystem::path dir = std::filesystem::path(FL_SOURCE_DIR) / "boards" / "scenarios";
  std::ifstream in(dir / "edp-162-with-dp-at-162.json");
  nlohmann::json b = nlohmann::json::parse(in);
  b["table"]["combinations"] = nlohmann::json::parse(R"([["0x04", "0x08"]])");
  const Board board = ParseBoard(b.dump(), "monitor-first", dir);
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  ASSERT_FALSE(boot.hang) << *boot.hang;
  EXPECT_EQ(boot.init_status, EFI_SUCCESS);
  const nlohmann::ordered_json outputs = RunReportOutputs(*machine);
  const nlohmann::ordered_json *monitor = Output(outputs, "DP");
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ((*monitor)["verdict"], "shows image");
  EXPECT_EQ((*monitor)["link"]["rate_mbps"], 2700);
  EXPECT_NE(machine->display().peek(DpPorts::kLinkRateSelect) & DpPorts::kLinkRateSelect27, 0u);
  const nlohmann::ordered_json *panel = Output(outputs, "eDP");
  if (panel != nullptr) {
    EXPECT_NE((*panel)["verdict"], "shows image");
  }
  std::string line;
  for (const auto &d : RunReportDevices(*machine, board, boot, outputs)) {
    if (d["kind"] == "edp") line = d["reason"];
  }
  EXPECT_NE(line.find("the monitor on port 2 runs its link at 2.7 Gbit/s, the one rate both can have"),
            std::string::npos)
      << line;
}

}  // namespace
}  // namespace fl::sim
