// The built-in standard modes against edid-decode's list of the VESA
// display monitor timings (`edid-decode --dmt N`): every mode runs the
// standard's own raster (porches with the borders folded in, sync
// polarities), at its pixel clock to the 10 kHz a timing descriptor holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>

#include "mode/ModeSelect.h"

namespace {

std::string RunCommand(const std::string &command) {
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

struct Dmt {
  bool found = false;
  double clock_mhz = 0;
  unsigned hfront = 0, hsync = 0, hback = 0, vfront = 0, vsync = 0, vback = 0;
  bool hpos = false, vpos = false;
};

// The DMT of a size whose refresh rounds to Refresh (reduced-blanking
// entries left out).
Dmt FindDmt(unsigned width, unsigned height, unsigned refresh) {
  // DMT 0x04:   640x480    59.940476 Hz   4:3     31.469 kHz     25.175000 MHz (STD: 0x31 0x40)
  static const std::regex kLine(R"(DMT (0x[0-9a-f]+):\s+(\d+)x(\d+)\s+([0-9.]+) Hz.*\s([0-9.]+) MHz(.*))");
  static const std::regex kH(R"(Hfront\s+(\d+) Hsync\s+(\d+) Hback\s+(\d+) Hpol ([NP])(?: Hborder (\d+))?)");
  static const std::regex kV(R"(Vfront\s+(\d+) Vsync\s+(\d+) Vback\s+(\d+) Vpol ([NP])(?: Vborder (\d+))?)");
  const std::string list = RunCommand("edid-decode --list-dmts 2>/dev/null");
  for (std::sregex_iterator it(list.begin(), list.end(), kLine), end; it != end; ++it) {
    const std::smatch &m = *it;
    if (std::stoul(m[2]) != width || std::stoul(m[3]) != height ||
        std::lround(std::stod(m[4])) != static_cast<long>(refresh) || m[6].str().find("RB") != std::string::npos) {
      continue;
    }
    const std::string text = RunCommand("edid-decode --dmt " + m[1].str() + " 2>/dev/null");
    std::smatch h, v;
    if (!std::regex_search(text, h, kH) || !std::regex_search(text, v, kV)) continue;
    const unsigned hborder = h[5].matched ? std::stoul(h[5]) : 0, vborder = v[5].matched ? std::stoul(v[5]) : 0;
    Dmt d;
    d.found = true;
    d.clock_mhz = std::stod(m[5]);
    d.hfront = std::stoul(h[1]) + hborder, d.hsync = std::stoul(h[2]), d.hback = std::stoul(h[3]) + hborder;
    d.vfront = std::stoul(v[1]) + vborder, d.vsync = std::stoul(v[2]), d.vback = std::stoul(v[3]) + vborder;
    d.hpos = h[4] == "P", d.vpos = v[4] == "P";
    return d;
  }
  return {};
}

TEST(StandardModes, EachRunsTheDisplayMonitorTimingOfItsSizeAndRefresh) {
  ASSERT_NE(RunCommand("edid-decode --list-dmts 2>/dev/null").find("640x480"), std::string::npos)
      << "edid-decode is needed (scripts/deps.sh installs it)";
  for (const STANDARD_MODE &mode : mStandardModes) {
    SCOPED_TRACE(testing::Message() << mode.Width << "x" << mode.Height << "@" << unsigned(mode.RefreshRate));
    const Dmt d = FindDmt(mode.Width, mode.Height, mode.RefreshRate);
    ASSERT_TRUE(d.found);
    DISPLAY_TIMING t{};
    DecodeDetailedTiming(mode.Timing, &t);
    EXPECT_EQ(t.HActive, mode.Width);
    EXPECT_EQ(t.VActive, mode.Height);
    // A descriptor holds the clock in 10 kHz steps.
    EXPECT_LE(std::fabs(t.PixelClock - d.clock_mhz * 1000.0), 5.0) << t.PixelClock << " kHz";
    EXPECT_EQ(t.HSyncOffset, d.hfront);
    EXPECT_EQ(t.HSyncWidth, d.hsync);
    EXPECT_EQ(t.HBlank, d.hfront + d.hsync + d.hback);
    EXPECT_EQ(t.VSyncOffset, d.vfront);
    EXPECT_EQ(t.VSyncWidth, d.vsync);
    EXPECT_EQ(t.VBlank, d.vfront + d.vsync + d.vback);
    EXPECT_EQ(t.HSyncPolarity, d.hpos ? SYNC_POLARITY_POSITIVE : SYNC_POLARITY_NEGATIVE);
    EXPECT_EQ(t.VSyncPolarity, d.vpos ? SYNC_POLARITY_POSITIVE : SYNC_POLARITY_NEGATIVE);
  }
}

}  // namespace
