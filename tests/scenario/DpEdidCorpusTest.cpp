// Real monitors as DisplayPort sinks: every EDID of the corpus (the files
// in tests/data/edid/corpus, or every .txt file of the folder that the
// environment variable FL_EDID_CORPUS_ALL names) is attached as a DP sink
// (four lanes, 5.4 Gbit/s reported, driven at 2.7) to a board with one
// DisplayPort connector on port 2, and the board is booted. Held against
// edid-decode's text decode that follows the hex in each file:
//   - the boot ends without a hang;
//   - a timing fits when its pixel clock is within the limit of mode
//     selection: the smaller of the core clock's (95 % of 320000 kHz =
//     304000) and the link's, 4 lanes x 2700000 kbit/s x 8 / (bits per
//     pixel x 10): 360000 kHz at 24 bits per pixel, 288000 at 30, 480000 at
//     18, from the EDID's colour depth (revision 4, digital: bits 6-4 of
//     byte 20; 24 otherwise); the link clock is fixed, so no pixel clock is
//     out of the PLL's reach, and 64 MiB of graphics memory hold any frame;
//   - the monitor boots at its native size (the base block's first detailed
//     timing) when a progressive timing of that size fits: that one, else
//     the first from the base block's detailed timings, the first
//     extension's, the formats of its video data blocks; otherwise at the
//     base block's first detailed timing that fits;
//   - with no such timing the standard-mode fallback lights a mode within
//     the limit, or, when the base block offers none either, nothing is lit
//     (EFI_UNSUPPORTED);
//   - whatever is lit, the monitor says "shows image" over a trained link.
// The agreement figures of a run are printed once at its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board/Board.h"
#include "tools/report/RunReport.h"
#include "sim/ports/Sinks.h"
#include "sim/boot/Boot.h"
#include "scenario/EdidCorpusFiles.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

constexpr double kCoreClockLimitKhz = 304000;

struct Timing {
  unsigned block = 0;
  uint32_t width = 0, height = 0;
  bool interlaced = false;
  double clock_khz = 0;
};
struct Decoded {
  std::vector<Timing> dtds;     // detailed timing descriptors, in the order listed
  std::vector<Timing> formats;  // formats the video data blocks of CTA-861 extensions name
};

// What edid-decode lists: the detailed timings with the block each sits in,
// and the formats of the CTA-861 video data blocks.
Decoded DecodeText(const std::string &text) {
  Decoded d;
  std::istringstream in(text);
  std::string line;
  bool past_hex = false, cta = false, video_block = false;
  unsigned block = 0;
  static const std::regex kBlock(R"(^Block (\d+), (.*):\s*$)");
  static const std::regex kTiming(R"(^\s+(DTD|VIC)\s+\d+:\s+(\d+)x(\d+)(i?)\s.*\s([0-9.]+) MHz)");
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 4 && line.find_first_not_of('-') == std::string::npos) {
      past_hex = true;
      continue;
    }
    if (!past_hex) continue;
    if (line == "Warnings:" || line == "Failures:" || line.rfind("EDID conformity", 0) == 0) break;
    std::smatch m;
    if (std::regex_match(line, m, kBlock)) {
      block = static_cast<unsigned>(std::stoul(m[1]));
      cta = m[2].str().rfind("CTA-861", 0) == 0;
      video_block = false;
      continue;
    }
    if (cta && line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ') {
      video_block = line == "  Video Data Block:";
    }
    if (!std::regex_search(line, m, kTiming)) continue;
    const Timing t{block, static_cast<uint32_t>(std::stoul(m[2])), static_cast<uint32_t>(std::stoul(m[3])),
                   !m[4].str().empty(), std::stod(m[5]) * 1000.0};
    if (m[1] == "DTD") {
      d.dtds.push_back(t);
    } else if (cta && video_block) {
      d.formats.push_back(t);
    }
  }
  return d;
}

// The timing mode selection boots with, as edid-decode lists the EDID: the
// native size (the base block's first detailed timing) when a progressive
// timing of that size fits the limit (that one, else the first from the
// base block's detailed timings, the first extension's, its video formats;
// the driver reads the base block and the first extension), else the base
// block's first detailed timing that fits; none: the standard-mode fallback.
std::optional<Timing> ExpectedTiming(const Decoded &d, double limit) {
  auto fits = [&](const Timing &t) { return t.clock_khz > 0 && std::round(t.clock_khz) <= limit; };
  const Timing *native = nullptr;
  for (const Timing &t : d.dtds) {
    if (t.block == 0) {
      native = &t;
      break;
    }
  }
  if (native != nullptr) {
    if (fits(*native)) return *native;
    auto same_size = [&](const Timing &t) {
      return !t.interlaced && t.width == native->width && t.height == native->height && fits(t);
    };
    for (unsigned block : {0u, 1u}) {
      for (const Timing &t : d.dtds) {
        if (t.block == block && same_size(t)) return t;
      }
    }
    for (const Timing &t : d.formats) {
      if (t.block == 1 && same_size(t)) return t;
    }
  }
  for (const Timing &t : d.dtds) {
    if (t.block == 0 && fits(t)) return t;
  }
  return std::nullopt;
}

// Bits per pixel as the EDID states its colour depth (0 for 12 to 16 bits
// per colour, which a DisplayPort link is not driven at here).
unsigned EdidBitsPerPixel(const std::vector<uint8_t> &edid) {
  if (edid.size() < 21 || edid[19] != 4 || !(edid[20] & 0x80)) return 24;
  switch ((edid[20] >> 4) & 0x7) {
    case 1: return 18;
    case 3: return 30;
    case 0: case 2: return 24;
    default: return 0;
  }
}

struct Figures {
  unsigned files = 0, mode_agrees = 0, fallback = 0, nothing_to_light = 0, shows_image = 0, native = 0;
};
Figures &RunFigures() {
  static Figures figures;
  return figures;
}
[[maybe_unused]] ::testing::Environment *const kFiguresPrinter = PrintAtEnd([] {
  const Figures &f = RunFigures();
  if (f.files == 0) return;
  std::printf("DP EDID corpus: %u files run; mode agrees with edid-decode's timings within the DP limit for %u, "
              "standard-mode fallback for %u, nothing to light for %u; \"shows image\" for %u, at the native size "
              "(the base block's first detailed timing) for %u\n",
              f.files, f.mode_agrees, f.fallback, f.nothing_to_light, f.shows_image, f.native);
  std::fflush(stdout);
});

Board DpBoard() {
  return ParseBoard(R"({"controller": {"reserved_memory": {"size_code": 2}},
      "table": {"version": 191, "child_devices": [{"handle": "0x0004", "type": "dp", "port": 2,
                "aux_channel": "0x20"}], "combinations": [["0x04"]]}})",
                    "DP corpus board", {});
}

class DpEdidCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(DpEdidCorpus, MonitorShowsTheModeTheDpLimitGives) {
  const std::filesystem::path path = CorpusFolder() / GetParam();
  SCOPED_TRACE(path.string());
  Board board = DpBoard();
  SinkConfig sink;
  sink.port = 2;
  sink.type = SinkType::Dp;
  sink.edid_source = path.string();
  sink.edid = ReadEdidFile(path);
  ASSERT_GE(sink.edid.size(), 128u);
  board.sinks = {sink};

  const unsigned bpp = EdidBitsPerPixel(sink.edid);
  const double link_limit = bpp == 0 ? kCoreClockLimitKhz : 4.0 * 2700000 * 8 / (bpp * 10.0);
  const double limit = std::min(kCoreClockLimitKhz, link_limit);
  const Decoded decoded = DecodeText(ReadCorpusText(path));
  const std::optional<Timing> expected = ExpectedTiming(decoded, limit);

  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  Figures &figures = RunFigures();
  figures.files++;
  ASSERT_FALSE(boot.hang) << *boot.hang;
  DpSink *monitor = sinks(*machine).dp(2);
  ASSERT_NE(monitor, nullptr);
  const nlohmann::ordered_json outputs = RunReportOutputs(*machine);

  if (!expected && !boot.mode_valid) {
    // Nothing within the limit in the base block, and no fallback mode.
    figures.nothing_to_light++;
    EXPECT_EQ(boot.init_status, EFI_UNSUPPORTED) << StatusName(boot.init_status);
    EXPECT_TRUE(outputs.empty()) << outputs.dump();
    return;
  }
  ASSERT_TRUE(boot.mode_valid) << StatusName(boot.init_status);
  ASSERT_EQ(outputs.size(), 1u) << monitor->verdict();
  const nlohmann::ordered_json &out = outputs[0];
  const double clock = out["timing"]["pixel_clock_khz"].get<double>();
  if (expected) {
    const bool agrees = boot.info.HorizontalResolution == expected->width &&
                        boot.info.VerticalResolution == expected->height &&
                        std::abs(clock - expected->clock_khz) <= expected->clock_khz * DpReceiver::kPixelClockTolerance;
    figures.mode_agrees += agrees;
    EXPECT_TRUE(agrees) << "edid-decode's timing within " << limit << " kHz: " << expected->width
                        << "x" << expected->height << " at " << expected->clock_khz << " kHz; chosen "
                        << boot.info.HorizontalResolution << "x" << boot.info.VerticalResolution << " at " << clock;
  } else {
    figures.fallback++;
    EXPECT_LE(clock, limit * (1 + DpReceiver::kPixelClockTolerance));
  }
  EXPECT_EQ(out["link"]["trained"], true);
  const std::string verdict = monitor->verdict();
  figures.shows_image += verdict == "shows image";
  for (const Timing &t : decoded.dtds) {
    if (t.block != 0) continue;
    figures.native += verdict == "shows image" && boot.info.HorizontalResolution == t.width &&
                      boot.info.VerticalResolution == t.height;
    break;
  }
  EXPECT_EQ(verdict, "shows image");
}

INSTANTIATE_TEST_SUITE_P(RealMonitors, DpEdidCorpus, ::testing::ValuesIn(CorpusFiles()), CorpusTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DpEdidCorpus);

}  // namespace
}  // namespace fl::sim
