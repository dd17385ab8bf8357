// The built-in CTA-861 format table against edid-decode's own (`edid-decode
// --vic N -L`): every progressive format up to 297 MHz is there with the
// standard's exact timing, and no other code is.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "mode/CtaFormats.h"

namespace {

// Compares the built-in format table with the output of an external command, one video code at a
// time. Each code is passed to edid-decode, whose text is parsed by regular expressions into a
// plain record, and the same code is looked up in the table. The record first decides whether the
// table should hold the code, then supplies the expected fields, both for the entry and for the
// display timing derived from it.
struct Reference {
  bool known = false;
  bool interlaced = false;
  unsigned width = 0, height = 0;
  double clock_mhz = 0;
  unsigned hfront = 0, hsync = 0, hback = 0, vfront = 0, vsync = 0, vback = 0;
  bool hpos = false, vpos = false;
};

// Returns an empty string if the pipe cannot be opened, and ignores the exit status, so callers
// must judge success from the text. Lines longer than the buffer arrive in pieces and are joined
// again.
std::string RunCommand(const std::string &command) {
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

Reference EdidDecodeVic(unsigned vic) {
  // VIC   1:   640x480    59.940476 Hz   4:3     31.469 kHz     25.175000 MHz
  //                Hfront   16 Hsync  96 Hback   48 Hpol N
  //                Vfront   10 Vsync   2 Vback   33 Vpol N
  static const std::regex kHead(R"(VIC\s+\d+:\s+(\d+)x(\d+)(i?)\s.*\s([0-9.]+) MHz)");
  static const std::regex kH(R"(Hfront\s+(\d+) Hsync\s+(\d+) Hback\s+(\d+) Hpol ([NP]))");
  static const std::regex kV(R"(Vfront\s+(\d+) Vsync\s+(\d+) Vback\s+(\d+) Vpol ([NP]))");
  const std::string text = RunCommand("edid-decode --vic " + std::to_string(vic) + " -L 2>/dev/null");
  Reference r;
  std::smatch m, h, v;
  if (!std::regex_search(text, m, kHead)) return r;
  r.known = true;
  r.width = std::stoul(m[1]);
  r.height = std::stoul(m[2]);
  // The optional "i" group takes part in each match, so its text, not its presence, tells
  // interlaced from progressive.
  r.interlaced = !m[3].str().empty();
  r.clock_mhz = std::stod(m[4]);
  // If either line fails to parse, the porches stay 0 while the code still counts as known, so a
  // held format fails the comparisons.
  if (std::regex_search(text, h, kH) && std::regex_search(text, v, kV)) {
    r.hfront = std::stoul(h[1]), r.hsync = std::stoul(h[2]), r.hback = std::stoul(h[3]), r.hpos = h[4] == "P";
    r.vfront = std::stoul(v[1]), r.vsync = std::stoul(v[2]), r.vback = std::stoul(v[3]), r.vpos = v[4] == "P";
  }
  return r;
}

TEST(CtaFormats, TableAgreesWithEdidDecode) {
  // Without the tool each code would look unknown, so stop here with a clear message.
  ASSERT_NE(RunCommand("edid-decode --vic 16 -L 2>/dev/null").find("1920x1080"), std::string::npos)
      << "edid-decode is needed (scripts/deps.sh installs it)";
  unsigned held = 0;
  // The counter is wider than the 8-bit code; a UINT8 would wrap from 255 to 0 and never end the
  // loop.
  for (unsigned vic = 0; vic <= 255; vic++) {
    SCOPED_TRACE(testing::Message() << "VIC " << vic);
    const Reference r = EdidDecodeVic(vic);
    const CTA_FORMAT *f = FindCtaFormat(static_cast<UINT8>(vic));
    const bool wanted = r.known && !r.interlaced && r.clock_mhz <= 297.0;
    ASSERT_EQ(f != nullptr, wanted) << (r.known ? "" : "unknown to edid-decode; ") << r.width << "x" << r.height
                                    << (r.interlaced ? "i" : "") << " at " << r.clock_mhz << " MHz";
    if (f == nullptr) continue;
    held++;
    EXPECT_EQ(f->HActive, r.width);
    EXPECT_EQ(f->VActive, r.height);
    // Adding 0.5 rounds to the nearest kHz, as the cast alone would cut a product just below 25175
    // to 25174.
    EXPECT_EQ(f->PixelClock, static_cast<UINT32>(r.clock_mhz * 1000.0 + 0.5));
    EXPECT_EQ(f->HFrontPorch, r.hfront);
    EXPECT_EQ(f->HSyncWidth, r.hsync);
    EXPECT_EQ(f->HBackPorch, r.hback);
    EXPECT_EQ(f->VFrontPorch, r.vfront);
    EXPECT_EQ(f->VSyncWidth, r.vsync);
    EXPECT_EQ(f->VBackPorch, r.vback);
    EXPECT_EQ((f->Flags & CTA_H_SYNC_POSITIVE) != 0, r.hpos);
    EXPECT_EQ((f->Flags & CTA_V_SYNC_POSITIVE) != 0, r.vpos);

    DISPLAY_TIMING t{};
    GetCtaFormatTiming(f, &t);
    // Blanking is the sum of both porches and the sync: 16 + 96 + 48 = 160 pixels for VIC 1.
    EXPECT_EQ(t.HBlank, r.hfront + r.hsync + r.hback);
    EXPECT_EQ(t.HSyncOffset, r.hfront);
    EXPECT_EQ(t.VBlank, r.vfront + r.vsync + r.vback);
    EXPECT_EQ(t.VSyncOffset, r.vfront);
    EXPECT_EQ(t.HSyncPolarity, r.hpos ? SYNC_POLARITY_POSITIVE : SYNC_POLARITY_NEGATIVE);
    EXPECT_EQ(t.VSyncPolarity, r.vpos ? SYNC_POLARITY_POSITIVE : SYNC_POLARITY_NEGATIVE);
    EXPECT_EQ(t.Interlaced, 0);
  }
  EXPECT_NE(FindCtaFormat(100), nullptr) << "4096 x 2160 at 30 Hz";
  EXPECT_EQ(held, 84u);
}

}  // namespace
