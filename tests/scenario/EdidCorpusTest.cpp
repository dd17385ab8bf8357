// Real monitors on the HDMI connector: every EDID of the corpus (the files in
// tests/data/edid/corpus, or every .txt file of the folder that the
// environment variable FL_EDID_CORPUS_ALL names) is attached to port 2 of the
// built-in board and the board is booted. Each file carries the EDID bytes
// and, after a line of dashes, the text decode of the edid-decode tool, which
// is the independent reading the outcome is held against:
//   - the boot ends without a hang and lights the connector;
//   - the output is HDMI exactly when the text shows an audio data block in
//     a CTA-861 extension of revision 3, else DVI;
//   - a timing can be driven when its pixel clock is one the HDMI output
//     carries (at most 297000 kHz on this board: the core clock's limit,
//     95 % of 320000 kHz, is higher) and the port PLL reaches (its VCO
//     range leaves 216 to 240 MHz out), and its frame fits the 32 MiB of
//     graphics memory;
//   - the monitor boots at its native size (the size of the base block's
//     first detailed timing) when the text lists a progressive timing of
//     that size which can be driven: that timing itself, else the first of
//     the base block's other detailed timings, of the CTA-861 extensions'
//     detailed timings, of the formats their video data blocks name;
//   - otherwise the chosen mode is the base block's first detailed timing
//     that can be driven, and when there is none, a mode of the
//     standard-mode fallback;
//   - the monitor says "shows image".
// An outcome that differs from the text for a reason that lies in the
// monitor is listed in kExceptions. Each kind of exception is checked the
// other way round, together with the property of the EDID that explains it,
// so that an entry that no longer applies fails.
// The agreement figures of a run are printed once at its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/Board.h"
#include "tools/report/RunReport.h"
#include "sim/ports/Sinks.h"
#include "sim/boot/Boot.h"
#include "scenario/EdidCorpusFiles.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

// The highest pixel clock the HDMI output is driven at on the built-in board.
constexpr double kHdmiMaxPixelClockKhz = 297000;
// Pixel clocks the port PLL cannot make below that (no divider set puts its
// VCO inside its range).
constexpr double kPllGapFirstKhz = 216001, kPllGapLastKhz = 239999;
// The built-in board's graphics memory.
constexpr uint64_t kGraphicsMemoryBytes = 32ull << 20;

// What edid-decode's text says about one monitor.
struct DecodedTiming {
  unsigned number = 0;             // "DTD <n>", or the VIC of a format a video data block names
  bool vic = false;                // a format named by a video data block
  unsigned block = 0;              // the EDID block it sits in
  uint32_t width = 0, height = 0;  // height of the frame (both fields when interlaced)
  bool interlaced = false;
  double clock_khz = 0;

  // Whether the built-in board's HDMI output can drive it.
  bool drivable() const {
    const uint64_t line = (static_cast<uint64_t>(width) * 4 + 63) / 64 * 64;
    return clock_khz > 0 && std::round(clock_khz) <= kHdmiMaxPixelClockKhz &&
           !(std::round(clock_khz) >= kPllGapFirstKhz && std::round(clock_khz) <= kPllGapLastKhz) &&
           line * height <= kGraphicsMemoryBytes;
  }
};
struct Decoded {
  bool blocks_found = false;
  std::string first_extension;  // the kind of block 1 ("CTA-861 Extension Block", ...); empty: none
  bool cta3_audio = false;      // an audio data block inside a CTA-861 extension of revision 3
  bool hdmi_vendor_block = false;
  std::vector<DecodedTiming> timings;  // the detailed timing descriptors, in the order listed
  std::vector<DecodedTiming> formats;  // the formats CTA-861 video data blocks name, in order

  // The base block's first detailed timing: the monitor's native size.
  std::optional<DecodedTiming> native() const {
    for (const DecodedTiming &t : timings) {
      if (t.block == 0) return t;
    }
    return std::nullopt;
  }

  // The timing the monitor boots at its native size with: the native
  // timing when it can be driven, else the first progressive one of that
  // size that can, from the base block's detailed timings, the CTA-861
  // extensions' detailed timings, the formats their video data blocks name.
  std::optional<DecodedTiming> native_choice() const {
    const std::optional<DecodedTiming> n = native();
    if (!n) return std::nullopt;
    if (n->drivable()) return n;
    auto fits = [&](const DecodedTiming &t) {
      return !t.interlaced && t.width == n->width && t.height == n->height && t.drivable();
    };
    for (const DecodedTiming &t : timings) {
      if (t.block == 0 && fits(t)) return t;
    }
    for (const DecodedTiming &t : timings) {
      if (t.block != 0 && fits(t)) return t;
    }
    for (const DecodedTiming &t : formats) {
      if (fits(t)) return t;
    }
    return std::nullopt;
  }

  // The base block's first detailed timing that can be driven.
  std::optional<DecodedTiming> first_base_drivable() const {
    for (const DecodedTiming &t : timings) {
      if (t.block == 0 && t.drivable()) return t;
    }
    return std::nullopt;
  }

  // The timing expected: the native choice, else the first drivable one of
  // the base block; none: the fallback.
  std::optional<DecodedTiming> expected() const {
    if (std::optional<DecodedTiming> t = native_choice()) return t;
    return first_base_drivable();
  }
};

bool IsDashLine(const std::string &line) {
  return line.size() >= 4 && std::all_of(line.begin(), line.end(), [](char c) { return c == '-'; });
}

// Reads the text after the first line of dashes: sections separated by lines
// of dashes, each "Block N, <kind>:" followed by its decode, up to the
// sections of warnings and failures, which repeat block headings but are no
// part of the decode.
Decoded ParseDecode(const std::string &text) {
  Decoded d;
  std::istringstream in(text);
  std::string line;
  bool past_hex = false, in_block = false, cta = false, cta3 = false, video_block = false;
  unsigned block = 0;
  static const std::regex kBlock(R"(^Block (\d+), (.*):\s*$)");
  static const std::regex kDtd(R"(^\s+DTD\s+(\d+):\s+(\d+)x(\d+)(i?)\s.*\s([0-9.]+) MHz)");
  static const std::regex kVic(R"(^\s+VIC\s+(\d+):\s+(\d+)x(\d+)(i?)\s.*\s([0-9.]+) MHz)");
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsDashLine(line)) {
      past_hex = true;
      in_block = false;
      continue;
    }
    if (!past_hex) continue;
    if (line == "Warnings:" || line == "Failures:" || line.rfind("EDID conformity", 0) == 0) break;
    std::smatch m;
    if (std::regex_match(line, m, kBlock)) {
      in_block = true;
      d.blocks_found = true;
      block = static_cast<unsigned>(std::stoul(m[1]));
      if (block == 1) d.first_extension = m[2];
      cta = m[2].str().rfind("CTA-861", 0) == 0;
      cta3 = false;
      video_block = false;
      continue;
    }
    if (!in_block) continue;
    // A data block's heading: two spaces, then its name.
    if (cta && line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ') {
      video_block = line == "  Video Data Block:";
    }
    if (cta && video_block && std::regex_search(line, m, kVic)) {
      DecodedTiming t;
      t.number = static_cast<unsigned>(std::stoul(m[1]));
      t.vic = true;
      t.block = block;
      t.width = static_cast<uint32_t>(std::stoul(m[2]));
      t.height = static_cast<uint32_t>(std::stoul(m[3]));
      t.interlaced = !m[4].str().empty();
      t.clock_khz = std::stod(m[5]) * 1000.0;
      d.formats.push_back(t);
      continue;
    }
    if (cta && line == "  Revision: 3") cta3 = true;
    if (cta && cta3 && line.rfind("  Audio Data Block", 0) == 0) d.cta3_audio = true;
    if (cta && line.find("Vendor-Specific Data Block (HDMI)") != std::string::npos) d.hdmi_vendor_block = true;
    if (std::regex_search(line, m, kDtd)) {
      DecodedTiming t;
      t.number = static_cast<unsigned>(std::stoul(m[1]));
      t.block = block;
      t.width = static_cast<uint32_t>(std::stoul(m[2]));
      t.height = static_cast<uint32_t>(std::stoul(m[3]));
      t.interlaced = !m[4].str().empty();
      t.clock_khz = std::stod(m[5]) * 1000.0;
      d.timings.push_back(t);
    }
  }
  return d;
}

// Outcomes that differ from edid-decode's reading, for a reason that lies in
// the monitor's EDID. Only the base block and the first extension are read
// from the monitor, and only the first extension is looked at for audio.
enum class Why {
  // The only timings of the native size that can be driven sit in an
  // extension after the first (a block map comes first): the mode is the
  // one the base block gives.
  NativeTimingBeyondFirstExtension,
  // No timing of the native size and no detailed timing of the base block
  // can be driven, and the base block announces no established or standard
  // timing either: there is no mode, the boot ends with EFI_UNSUPPORTED,
  // nothing lit.
  NoBaseBlockTimingWithinLimit,
  // The audio data block is in a CTA-861 extension that is not the first
  // extension (a block map comes first): the output is DVI.
  AudioNotInFirstExtension,
  // Nothing but the fallback can be driven, and the only mode it finds is
  // the built-in 640 x 480 timing (784 x 509 at 25180 kHz, 63 Hz), which is
  // not the monitor's 640 x 480 at 60 Hz: the monitor shows no picture.
  FallbackTimingRefusedByMonitor,
};
const char *WhyText(Why why) {
  switch (why) {
    case Why::NativeTimingBeyondFirstExtension:
      return "timings of the native size only in an extension after the first";
    case Why::NoBaseBlockTimingWithinLimit:
      return "no base-block timing within the HDMI limit, no established or standard timing";
    case Why::AudioNotInFirstExtension:
      return "audio data block not in the first extension";
    case Why::FallbackTimingRefusedByMonitor:
      return "the fallback's 640 x 480 timing is not the monitor's";
  }
  return "?";
}

struct Exception {
  const char *file;
  Why why;
};
// Files of the default corpus folder first, then those of the whole
// collection (they apply when FL_EDID_CORPUS_ALL names it).
constexpr Exception kExceptions[] = {
    {"DEL4284_C5C03A8542A2.txt", Why::AudioNotInFirstExtension},
    {"DEL4284_C5C03A8542A2.txt", Why::NativeTimingBeyondFirstExtension},
    {"SAM0F99_8B1A43D4FD03.txt", Why::AudioNotInFirstExtension},

    {"APPA00E_9946111208EA.txt", Why::NoBaseBlockTimingWithinLimit},
    {"APPA044_E0F65D50ED7E.txt", Why::NoBaseBlockTimingWithinLimit},
    {"APPAE3A_4BBC724EE95C.txt", Why::NoBaseBlockTimingWithinLimit},
    {"BOE0CB4_B8FE11535CE4.txt", Why::NoBaseBlockTimingWithinLimit},
    {"CSO1700_4468D2AAFC8D.txt", Why::NoBaseBlockTimingWithinLimit},
    {"EDO0142_473E79FBFED5.txt", Why::NoBaseBlockTimingWithinLimit},
    {"LEN8AB1_16077030B7E9.txt", Why::NoBaseBlockTimingWithinLimit},
    {"SDC374A_DE546D22EFB3.txt", Why::NoBaseBlockTimingWithinLimit},
    {"SDC4C46_D0079ADBF029.txt", Why::NoBaseBlockTimingWithinLimit},
    {"SHP14B9_5B072DC5F579.txt", Why::NoBaseBlockTimingWithinLimit},
    {"SHP14D0_537151B1AEDC.txt", Why::NoBaseBlockTimingWithinLimit},
    {"SHP14D6_4AD280C45FA9.txt", Why::NoBaseBlockTimingWithinLimit},
    {"_8887BF5F5DC8.txt", Why::NoBaseBlockTimingWithinLimit},

    // 2560 x 1440 at 234590 kHz, out of the port PLL's reach.
    {"GSM5B11_9028B00D7B2F.txt", Why::FallbackTimingRefusedByMonitor},
};

// An entry names a file by its whole name or by the end of it.
bool NamesFile(const Exception &e, const std::string &file) {
  const std::string end = e.file;
  return file.size() >= end.size() && file.compare(file.size() - end.size(), end.size(), end) == 0;
}

bool HasException(const std::string &file, Why why) {
  return std::any_of(std::begin(kExceptions), std::end(kExceptions),
                     [&](const Exception &e) { return NamesFile(e, file) && e.why == why; });
}

struct Figures {
  unsigned files = 0, kind_agree = 0, timing_agree = 0, shows_image = 0, native = 0, native_drivable = 0;
};
Figures &RunFigures() {
  static Figures figures;
  return figures;
}

[[maybe_unused]] ::testing::Environment *const kFiguresPrinter = PrintAtEnd([] {
  const Figures &f = RunFigures();
  if (f.files == 0) return;
  std::printf(
      "EDID corpus: %u files run; HDMI/DVI agrees with edid-decode for %u, timing for %u; "
      "\"shows image\" for %u; at the native size (the base block's first detailed timing) for %u, of %u "
      "whose text lists a timing of that size that can be driven\n",
      f.files, f.kind_agree, f.timing_agree, f.shows_image, f.native, f.native_drivable);
  std::fflush(stdout);
});

// The EDID bytes of a file. Some files open with a plain dump headed
// "EDID (hex):" before edid-decode's own "edid-decode (hex):" copy of the
// same bytes; the board's reader takes only the latter heading, so reading
// starts there.
std::vector<uint8_t> ReadCorpusEdid(const std::filesystem::path &path, const std::string &text) {
  static constexpr std::string_view kHeading = "\nedid-decode (hex):";
  const size_t start = text.find(kHeading);
  if (start != std::string::npos && text.rfind("\nEDID (hex):", start) != std::string::npos) {
    return ParseEdidHexText(std::string_view(text).substr(start + 1), path.string());
  }
  return ReadEdidFile(path);
}

std::string Describe(const DecodedTiming &t) {
  std::ostringstream s;
  s << (t.vic ? "VIC " : "DTD ") << t.number << " (block " << t.block << "): " << t.width << "x" << t.height << (t.interlaced ? "i" : "")
    << " at " << t.clock_khz << " kHz";
  return s.str();
}

class EdidCorpusTest : public ::testing::TestWithParam<std::string> {};

TEST(EdidCorpus, FolderHoldsEdids) {
  EXPECT_FALSE(CorpusFiles().empty()) << "no .txt files in " << CorpusFolder();
}

TEST_P(EdidCorpusTest, MonitorShowsThePictureEdidDecodeExpects) {
  const std::string &file = GetParam();
  const std::filesystem::path path = CorpusFolder() / file;
  std::string listed;
  for (const Exception &e : kExceptions) {
    if (NamesFile(e, file)) listed += std::string(listed.empty() ? "" : "; ") + WhyText(e.why);
  }
  SCOPED_TRACE(path.string() + (listed.empty() ? "" : " (listed: " + listed + ")"));
  const std::string text = ReadCorpusText(path);
  const Decoded decoded = ParseDecode(text);
  ASSERT_TRUE(decoded.blocks_found) << path << ": no edid-decode text after the hex";
  const std::optional<DecodedTiming> native = decoded.native_choice();
  const std::optional<DecodedTiming> expected =
      HasException(file, Why::NativeTimingBeyondFirstExtension) ? decoded.first_base_drivable() : decoded.expected();

  Board board = DefaultBoard();
  SinkConfig sink;
  sink.port = 2;
  // A monitor that announces HDMI (its vendor block) or audio takes an HDMI
  // stream; any other is a DVI sink and refuses data islands.
  sink.type = decoded.hdmi_vendor_block || decoded.cta3_audio ? SinkType::Hdmi : SinkType::Dvi;
  sink.edid_source = path.string();
  sink.edid = ReadCorpusEdid(path, text);
  ASSERT_GE(sink.edid.size(), 128u);
  board.sinks = {sink};

  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  Figures &figures = RunFigures();
  figures.files++;
  figures.native_drivable += native.has_value();
  ASSERT_FALSE(boot.hang) << *boot.hang;
  const nlohmann::ordered_json outputs = RunReportOutputs(*machine);
  TmdsSink *monitor = sinks(*machine).tmds(2);
  ASSERT_NE(monitor, nullptr);

  if (HasException(file, Why::NoBaseBlockTimingWithinLimit)) {
    EXPECT_FALSE(native.has_value()) << "of the native size: " << Describe(*native);
    for (const DecodedTiming &t : decoded.timings) {
      EXPECT_FALSE(t.block == 0 && t.drivable()) << "can be driven: " << Describe(t);
    }
    EXPECT_EQ(boot.init_status, EFI_UNSUPPORTED) << StatusName(boot.init_status);
    EXPECT_FALSE(boot.mode_valid);
    EXPECT_TRUE(outputs.empty()) << outputs.dump();
    return;
  }
  EXPECT_EQ(boot.init_status, EFI_SUCCESS) << StatusName(boot.init_status);
  ASSERT_TRUE(boot.mode_valid);
  std::ostringstream chosen;
  chosen << boot.info.HorizontalResolution << "x" << boot.info.VerticalResolution;
  ASSERT_EQ(outputs.size(), 1u) << "mode " << chosen.str() << "; monitor: " << monitor->verdict();
  const nlohmann::ordered_json &out = outputs[0];
  EXPECT_EQ(out["port"], 2);

  // HDMI or DVI.
  const std::string expected_kind = decoded.cta3_audio ? "HDMI" : "DVI";
  const bool kind_agrees = out["kind"] == expected_kind;
  figures.kind_agree += kind_agrees;
  if (HasException(file, Why::AudioNotInFirstExtension)) {
    EXPECT_TRUE(decoded.cta3_audio);
    EXPECT_NE(decoded.first_extension.rfind("CTA-861", 0), 0u) << "block 1 is " << decoded.first_extension;
    EXPECT_EQ(out["kind"], "DVI");
  } else {
    EXPECT_TRUE(kind_agrees) << "edid-decode: " << (decoded.cta3_audio ? "" : "no ")
                             << "audio data block in a CTA-861 revision 3 extension; output: " << out["kind"];
  }

  // The mode.
  const double clock = out["timing"]["pixel_clock_khz"].get<double>();
  const uint32_t h_active = out["timing"]["h_active"].get<uint32_t>();
  chosen << " at " << clock << " kHz";
  const bool fallback_mode = boot.info.HorizontalResolution > 0 && boot.info.VerticalResolution > 0 && clock > 0 &&
                             clock <= kHdmiMaxPixelClockKhz;
  // With no timing of the native size and no detailed timing of the base
  // block that can be driven, any mode of the fallback agrees.
  const bool timing_agrees =
      expected ? boot.info.HorizontalResolution == expected->width &&
                     boot.info.VerticalResolution == expected->height && h_active == expected->width &&
                     std::abs(clock - expected->clock_khz) <= expected->clock_khz * TmdsSink::kClockTolerance
               : fallback_mode;
  figures.timing_agree += timing_agrees;
  if (HasException(file, Why::NativeTimingBeyondFirstExtension)) {
    ASSERT_TRUE(native.has_value());
    EXPECT_GE(native->block, 2u) << Describe(*native);
    EXPECT_NE(decoded.first_extension.rfind("CTA-861", 0), 0u) << "block 1 is " << decoded.first_extension;
  }
  EXPECT_TRUE(timing_agrees) << "expected: " << (expected ? Describe(*expected) : "a mode of the fallback")
                             << "; chosen: " << chosen.str();

  // What the monitor says.
  const std::string verdict = monitor->verdict();
  figures.shows_image += verdict == "shows image";
  if (HasException(file, Why::FallbackTimingRefusedByMonitor)) {
    EXPECT_FALSE(expected.has_value()) << Describe(*expected);
    EXPECT_EQ(chosen.str(), "640x480 at 25180 kHz");
    EXPECT_NE(verdict, "shows image");
    return;
  }
  if (const std::optional<DecodedTiming> native = decoded.native(); native && verdict == "shows image") {
    figures.native += boot.info.HorizontalResolution == native->width && boot.info.VerticalResolution == native->height;
  }
  EXPECT_EQ(verdict, "shows image") << "mode " << chosen.str();
  EXPECT_EQ(out["verdict"], verdict);
}

INSTANTIATE_TEST_SUITE_P(RealMonitors, EdidCorpusTest, ::testing::ValuesIn(CorpusFiles()), CorpusTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EdidCorpusTest);

}  // namespace
}  // namespace fl::sim
