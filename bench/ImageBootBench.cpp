// The built-in board booted by the library linked into this program and by
// the driver's IA32 PE32 image on the emulated processor, side by side in one
// run: a new machine, the entry point, DisplayInit and DisplayGetMode, no
// scanout. "boots" is the rate per second of host time on one core; the
// virtual boot time and the bus accesses are the same for both (the
// equivalence test holds them to it).
//
//   DefaultBoardLibraryBootOnly   the library
//   DefaultBoardImageBootOnly     the image: this build's, else the file the
//                                 environment variable FL_IMAGE names, else
//                                 the default preset's (build/default/...);
//                                 as the command runs it (a fault would be
//                                 named by booting again with exact accesses)
//   DefaultBoardImageBootExact    the image with every access exact (a boot
//                                 that cannot boot again to name a fault)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sim/board/Board.h"
#include "sim/image/ImageRun.h"
#include "sim/image/PeImage.h"
#include "sim/boot/Boot.h"

namespace {

using namespace fl::sim;

std::optional<PeImage> Image(std::string *why) {
  std::string path = FL_BENCH_IMAGE;
  if (const char *named = std::getenv("FL_IMAGE")) path = named;
  if (!std::filesystem::exists(path)) {
    *why = "no image at " + path + " (build the default preset, or name one with FL_IMAGE)";
    return std::nullopt;
  }
  try {
    return ReadPeImageFile(path);
  } catch (const ImageError &e) {
    *why = e.what();
    return std::nullopt;
  }
}

enum class Run { kLibrary, kImage, kImageExact };

void BootOnly(benchmark::State &state, const PeImage *image, Run run) {
  static const Board board = DefaultBoard();
  ImageBootSetup setup;
  setup.images = {image};
  if (run == Run::kImage) setup.fresh_machine = [] { return MakeBoardMachine(board); };
  double virtual_us = 0, accesses = 0;
  for (auto _ : state) {
    std::unique_ptr<Machine> machine = MakeBoardMachine(board);
    const BootResult boot = run == Run::kLibrary ? RunBoot(*machine, board.table) : RunBoot(*machine, board.table, setup);
    if (boot.hang || boot.fault || !boot.mode_valid) {
      state.SkipWithError(boot.hang ? boot.hang->c_str() : boot.fault ? boot.fault->c_str() : "no mode published");
      return;
    }
    virtual_us += boot.boot_time_us;
    accesses += static_cast<double>(boot.accesses);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["boots"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  if (n > 0) {
    state.counters["virtual_us"] = virtual_us / n;
    state.counters["bus_accesses"] = accesses / n;
  }
}

void DefaultBoardLibraryBootOnly(benchmark::State &state) { BootOnly(state, nullptr, Run::kLibrary); }

void ImageBoot(benchmark::State &state, Run run) {
  if (!ImageModeBuilt()) {
    state.SkipWithError("this build has no image mode (FL_IMAGE_MODE=OFF or no libunicorn-dev)");
    return;
  }
  std::string why;
  static const std::optional<PeImage> image = Image(&why);
  if (!image) {
    state.SkipWithError(why.c_str());
    return;
  }
  BootOnly(state, &*image, run);
}

void DefaultBoardImageBootOnly(benchmark::State &state) { ImageBoot(state, Run::kImage); }
void DefaultBoardImageBootExact(benchmark::State &state) { ImageBoot(state, Run::kImageExact); }

}  // namespace

BENCHMARK(DefaultBoardLibraryBootOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(DefaultBoardImageBootOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(DefaultBoardImageBootExact)->Unit(benchmark::kMillisecond);
