// Fault sweeps: every fault switch, one at a time, on the built-in board and
// on each example board; and the PEI pool failing at every allocation index
// of a full boot of each. Every run must end within its budget (no hang)
// with a status the report can name, and the report must still be made
// (the sanitizer build checks that nothing reads or writes where it must
// not on the way). The counts of runs are printed at the end of each sweep.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "sim/platform/VirtualPlatform.h"
#include "sim/board/Board.h"
#include "tools/report/RunReport.h"
#include "sim/boot/Boot.h"
#include "sim/scanout/Scanout.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, Board>> Boards() {
  std::vector<std::pair<std::string, Board>> boards = {{"built-in", DefaultBoard()}};
  std::vector<fs::path> files;
  for (const auto &entry : fs::directory_iterator(fs::path(FL_SOURCE_DIR) / "boards")) {
    if (entry.path().extension() == ".json" && entry.path().stem() != "default") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path &f : files) boards.emplace_back(f.filename().string(), LoadBoardFile(f));
  return boards;
}

// The machine of a board with its displays described, so that a test can
// give them faults.
PlatformConfig ConfigOf(const Board &board) { return BoardPlatformConfig(board); }

// One boot, the report and the pictures, as `firstlight run` makes them.
void BootAndReport(const Board &board, Machine &machine, const std::string &what) {
  SCOPED_TRACE(what);
  const BootResult boot = RunBoot(machine, board.table);
  ASSERT_FALSE(boot.hang) << *boot.hang;
  const std::string init = StatusName(boot.init_status);
  EXPECT_EQ(init.rfind("EFI_", 0), 0u) << init;
  EXPECT_EQ(boot.mode_valid, boot.get_mode_status == EFI_SUCCESS);
  if (boot.mode_valid) {
    EXPECT_GT(boot.info.HorizontalResolution, 0u);
    EXPECT_GT(boot.info.VerticalResolution, 0u);
  }
  const nlohmann::ordered_json report =
      RunReportJson(board, boot, RunReportOutputs(machine), RunReportSinkVerdicts(machine));
  EXPECT_FALSE(RunReportText(report).empty());
  for (const ScanoutImage &image : Scanout(machine)) EXPECT_EQ(image.pixels.size(), size_t{image.width} * image.height);
}

struct Switch {
  const char *name;
  std::function<void(PlatformConfig &)> set;
};

const std::vector<Switch> &Switches() {
  static const std::vector<Switch> switches = {
      {"pll_never_locks", [](PlatformConfig &c) { c.faults.pll_never_locks = true; }},
      {"dsi_pll_never_locks", [](PlatformConfig &c) { c.faults.dsi_pll_never_locks = true; }},
      {"power_gate_stuck", [](PlatformConfig &c) { c.faults.power_gate_stuck = true; }},
      {"mailbox_stuck_busy", [](PlatformConfig &c) { c.faults.mailbox_stuck_busy = true; }},
      {"no_vblank", [](PlatformConfig &c) { c.faults.no_vblank = true; }},
      {"divider_never_confirmed", [](PlatformConfig &c) { c.faults.divider_never_confirmed = true; }},
      // The displays' own, on every display of the board.
      {"ddc_nack", [](PlatformConfig &c) { for (auto &s : c.sinks) s.ddc_nack = true; }},
      {"hot_plug_low", [](PlatformConfig &c) { for (auto &s : c.sinks) s.hot_plug_low = true; }},
      {"aux_defer_storm", [](PlatformConfig &c) { for (auto &s : c.sinks) s.aux.defer_count = 100000; }},
      {"aux_nack", [](PlatformConfig &c) { for (auto &s : c.sinks) s.aux.nack = true; }},
      {"aux_short_reply", [](PlatformConfig &c) { for (auto &s : c.sinks) s.aux.short_reply_bytes = 1; }},
      {"aux_no_reply", [](PlatformConfig &c) { for (auto &s : c.sinks) s.aux.no_reply = true; }},
      {"aux_busy_stuck", [](PlatformConfig &c) { for (auto &s : c.sinks) s.aux.busy_stuck = true; }},
      {"aux_extra_reply", [](PlatformConfig &c) { for (auto &s : c.sinks) s.aux.extra_reply_bytes = 16; }},
      {"aux_empty_transfers", [](PlatformConfig &c) { for (auto &s : c.sinks) s.aux.empty_transfers = 100000; }},
      {"training_loses_clock_recovery", [](PlatformConfig &c) {
         for (auto &s : c.sinks) s.training.loses_clock_recovery_in_eq = true;
       }},
      {"training_never_equalizes", [](PlatformConfig &c) { for (auto &s : c.sinks) s.training.never_equalizes = true; }},
      {"training_needs_full_drive", [](PlatformConfig &c) {
         for (auto &s : c.sinks) s.training.min_swing = s.training.min_pre_emphasis = 3;
       }},
      {"training_only_one_lane_at_1_62", [](PlatformConfig &c) {
         for (auto &s : c.sinks) {
           s.training.lane_counts = 0x2;
           s.training.max_rate_mbps = 1620;
         }
       }},
      {"edid_corrupted", [](PlatformConfig &c) {
         for (auto &s : c.sinks) {
           for (size_t i = 8; i < s.edid.size(); i += 7) s.edid[i] ^= 0x5A;
         }
       }},
  };
  return switches;
}

TEST(FaultSweep, EveryFaultSwitchOnEveryBoard) {
  unsigned runs = 0;
  for (const auto &[name, board] : Boards()) {
    for (const Switch &s : Switches()) {
      PlatformConfig config = ConfigOf(board);
      s.set(config);
      VirtualPlatform machine(config);
      BootAndReport(board, machine, name + " with " + s.name);
      ++runs;
    }
  }
  std::printf("fault sweep: %u runs (%zu switches on %zu boards)\n", runs, Switches().size(), Boards().size());
}

TEST(FaultSweep, PoolFailsAtEveryAllocationOfAFullBoot) {
  unsigned runs = 0;
  for (const auto &[name, board] : Boards()) {
    uint64_t allocations = 0;
    {
      VirtualPlatform machine(ConfigOf(board));
      const BootResult boot = RunBoot(machine, board.table);
      ASSERT_FALSE(boot.hang) << name;
      allocations = machine.pei().allocation_count();
    }
    ASSERT_GT(allocations, 0u) << name;
    for (uint64_t k = 1; k <= allocations; ++k) {
      VirtualPlatform machine(ConfigOf(board));
      machine.pei().fail_allocation_at(k);
      BootAndReport(board, machine, name + " with allocation " + std::to_string(k) + " of " +
                                        std::to_string(allocations) + " failing");
      ++runs;
    }
    std::printf("pool sweep: %s, %llu allocations in a full boot, each failed in turn\n", name.c_str(),
                static_cast<unsigned long long>(allocations));
  }
  std::printf("pool sweep: %u runs, none hung\n", runs);
}

}  // namespace
}  // namespace fl::sim
