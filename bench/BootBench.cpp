// Whole simulated boots, host time per boot: a new machine for the board,
// the module's entry point, DisplayInit and DisplayGetMode (RunBoot) and the
// scanout of every lit pipe (no PNG). One benchmark iteration is one boot;
// "boots" is the rate of boots per second of host time on one core.
//
// Boards:
//   DefaultBoardBoot    the built-in board as it is (a 1920 x 1080 HDMI
//                       monitor on digital port 2); it must publish a mode.
//                       The picture scanned out is the cleared frame buffer.
//   DefaultBoardBootWithConsole
//                       the same with the console drawn into the published
//                       frame buffer before the scanout, as `firstlight run`
//                       does (one more pass over the 8 MiB frame)
//   DefaultBoardNothingAttachedBoot
//                       the built-in board with its displays taken off: the
//                       cost of detection alone, nothing is lit
//   TabletBoardBoot     boards/tablet-dsi.json: an 800 x 1280 DSI panel
//                       with its command sequences, lit in burst mode
// DefaultBoardScanout measures the scanout of the built-in board's picture
// alone, again and again on one booted machine.
//
// Counters per boot: the share of boots that published a mode, the pipes lit
// at the end, the pixels scanned out, the virtual boot time in microseconds,
// the bus accesses of the boot, and where the host time went in milliseconds
// (making the machine, the boot itself, the console, the scanout). A boot
// that hangs, or that publishes no mode where one is expected, stops its
// benchmark with the reason.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/Board.h"
#include "tools/command/Console.h"
#include "sim/boot/Boot.h"
#include "sim/scanout/Scanout.h"

using namespace fl::command;  // the command and its report

namespace {

using namespace fl::sim;

// The built-in board with its displays taken off.
Board DefaultBoardWithNothingAttached() {
  Board board = DefaultBoard();
  board.sinks.clear();
  return board;
}

double MillisecondsSince(std::chrono::steady_clock::time_point &mark) {
  const auto now = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - mark).count();
  mark = now;
  return ms;
}

void Boot(benchmark::State &state, const Board &board, bool expect_mode, bool draw_console) {
  uint64_t lit = 0, pixels = 0, accesses = 0, modes = 0;
  double virtual_us = 0;
  double machine_ms = 0, boot_ms = 0, console_ms = 0, scanout_ms = 0;
  for (auto _ : state) {
    auto mark = std::chrono::steady_clock::now();
    std::unique_ptr<Machine> machine = MakeBoardMachine(board);
    machine_ms += MillisecondsSince(mark);
    BootResult boot;
    try {
      boot = RunBoot(*machine, board.table);
    } catch (const HangError &e) {
      state.SkipWithError((std::string("the boot hung: ") + e.what()).c_str());
      break;
    }
    boot_ms += MillisecondsSince(mark);
    if (boot.hang) {
      state.SkipWithError(("the boot hung: " + *boot.hang).c_str());
      break;
    }
    if (expect_mode && !boot.mode_valid) {
      state.SkipWithError(("no mode published: DisplayInit answered " + StatusName(boot.init_status) +
                           ", DisplayGetMode " + StatusName(boot.get_mode_status))
                              .c_str());
      break;
    }
    if (boot.mode_valid) ++modes;
    if (boot.mode_valid && draw_console) {
      std::string error;
      if (!DrawConsole(*machine, boot, &error)) {
        state.SkipWithError(error.c_str());
        break;
      }
    }
    console_ms += MillisecondsSince(mark);
    const std::vector<ScanoutImage> images = Scanout(*machine);
    benchmark::DoNotOptimize(images.data());
    lit += images.size();
    for (const ScanoutImage &image : images) pixels += static_cast<uint64_t>(image.width) * image.height;
    scanout_ms += MillisecondsSince(mark);
    virtual_us += boot.boot_time_us;
    accesses += boot.accesses;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["boots"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  if (n > 0) {
    state.counters["modes"] = static_cast<double>(modes) / n;
    state.counters["lit_pipes"] = static_cast<double>(lit) / n;
    state.counters["pixels"] = static_cast<double>(pixels) / n;
    state.counters["virtual_us"] = virtual_us / n;
    state.counters["bus_accesses"] = static_cast<double>(accesses) / n;
    state.counters["machine_ms"] = machine_ms / n;
    state.counters["boot_ms"] = boot_ms / n;
    state.counters["console_ms"] = console_ms / n;
    state.counters["scanout_ms"] = scanout_ms / n;
  }
}

void DefaultBoardBoot(benchmark::State &state) {
  static const Board board = DefaultBoard();
  Boot(state, board, true, false);
}

void DefaultBoardBootWithConsole(benchmark::State &state) {
  static const Board board = DefaultBoard();
  Boot(state, board, true, true);
}

void DefaultBoardNothingAttachedBoot(benchmark::State &state) {
  static const Board board = DefaultBoardWithNothingAttached();
  Boot(state, board, false, false);
}

void TabletBoardBoot(benchmark::State &state) {
  static const Board board = LoadBoardFile(std::string(FL_SOURCE_DIR) + "/boards/tablet-dsi.json");
  Boot(state, board, true, false);
}

// Scanout alone: one boot of the built-in board with the console drawn, then
// the picture read again and again.
void DefaultBoardScanout(benchmark::State &state) {
  static const Board board = DefaultBoard();
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  std::string error;
  if (!DrawConsole(*machine, boot, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  size_t findings = 0;
  uint64_t pixels = 0;
  for (auto _ : state) {
    const std::vector<ScanoutImage> images = Scanout(*machine);
    benchmark::DoNotOptimize(images.data());
    findings = 0;
    pixels = 0;
    for (const ScanoutImage &image : images) {
      findings += image.findings.size();
      pixels += static_cast<uint64_t>(image.width) * image.height;
    }
  }
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["pixels"] = static_cast<double>(pixels);
  state.counters["pictures"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(DefaultBoardBoot)->Unit(benchmark::kMillisecond);
BENCHMARK(DefaultBoardBootWithConsole)->Unit(benchmark::kMillisecond);
BENCHMARK(DefaultBoardNothingAttachedBoot)->Unit(benchmark::kMillisecond);
BENCHMARK(DefaultBoardScanout)->Unit(benchmark::kMillisecond);
BENCHMARK(TabletBoardBoot)->Unit(benchmark::kMillisecond);
