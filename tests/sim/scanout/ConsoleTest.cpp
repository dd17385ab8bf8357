// The console picture: drawn into the frame buffer at the aperture, read
// back from the memory behind it and through a lit pipe's scanout.
#include <gtest/gtest.h>

#include <string>

#include "tools/command/Console.h"
#include "sim/scanout/Scanout.h"
#include "tests/sim/scanout/ScanoutRig.h"

using namespace fl::command;  // the command and its report

namespace fl::sim::test {
namespace {

using Rgb = std::array<uint8_t, 3>;
constexpr Rgb kWhite = {255, 255, 255}, kBlack = {0, 0, 0};
constexpr Rgb kYellow = {255, 255, 0}, kCyan = {0, 255, 255}, kGreen = {0, 255, 0};
constexpr Rgb kMagenta = {255, 0, 255}, kRed = {255, 0, 0}, kBlue = {0, 0, 255};

constexpr uint64_t kAperture = 0xC0000000;  // BAR2 of the default machine

// A pixel of the frame buffer as the memory holds it (B, G, R, X).
Rgb FramePixel(ScanoutRig &rig, uint32_t pitch_pixels, uint32_t x, uint32_t y) {
  const uint8_t *p = rig.machine().display().reserved_memory() + (uint64_t{y} * pitch_pixels + x) * 4;
  return {p[2], p[1], p[0]};
}

// Border, the eight bars, and the resolution text in the middle (only black
// and white there, some of each) of a 320 x 200 frame, through `pixel`.
void ExpectConsolePicture(const std::function<Rgb(uint32_t, uint32_t)> &pixel) {
  const uint32_t w = 320, h = 200;
  for (auto [x, y] : {std::pair{0u, 0u}, {w - 1, 0u}, {0u, h - 1}, {w - 1, h - 1}, {0u, 100u}, {w - 1, 150u},
                      {200u, 0u}, {200u, h - 1}}) {
    EXPECT_EQ(pixel(x, y), kWhite) << "border at (" << x << ", " << y << ")";
  }
  const Rgb bars[8] = {kWhite, kYellow, kCyan, kGreen, kMagenta, kRed, kBlue, kBlack};
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t x = w * (2 * i + 1) / 16;  // middle of bar i
    EXPECT_EQ(pixel(x, 20), bars[i]) << "bar " << i;
    EXPECT_EQ(pixel(x, 180), bars[i]) << "bar " << i;
  }
  // Inside a band around the centre (over the green and magenta bars) only
  // the text box's black and the text's white.
  unsigned white = 0, black = 0;
  for (uint32_t y = h / 2 - 5; y <= h / 2 + 5; ++y)
    for (uint32_t x = w / 2 - 30; x <= w / 2 + 30; ++x) {
      const Rgb p = pixel(x, y);
      if (p == kWhite) ++white;
      else if (p == kBlack) ++black;
      else ADD_FAILURE() << "text area pixel (" << x << ", " << y << ") is neither black nor white";
    }
  EXPECT_GT(white, 20u);
  EXPECT_GT(black, 20u);
}

TEST(Console, DrawsBarsBorderAndTextIntoTheFrameBuffer) {
  ScanoutRig rig;
  rig.map_pages(0, 70);  // 336 x 200 x 4 = 268800 bytes: 66 pages
  // Padding pixels of each scan line (320..335) are left as they were.
  for (uint32_t y = 0; y < 200; ++y) rig.put((uint64_t{y} * 336 + 330) * 4, 1, 2, 3);
  std::string error;
  ASSERT_TRUE(DrawConsole(rig.machine(), ConsoleFrame{kAperture, 320, 200, 336}, &error)) << error;
  ExpectConsolePicture([&](uint32_t x, uint32_t y) { return FramePixel(rig, 336, x, y); });
  EXPECT_EQ(FramePixel(rig, 336, 330, 7), (Rgb{1, 2, 3}));
}

TEST(Console, ShowsOnTheDisplayThroughScanout) {
  ScanoutRig rig;
  rig.map_pages(0, 70);
  rig.light_pipe(1, {320, 200, 336, 210, 320, 200});
  rig.set_plane(1, {.stride = 336 * 4});
  std::string error;
  ASSERT_TRUE(DrawConsole(rig.machine(), ConsoleFrame{kAperture, 320, 200, 336}, &error)) << error;
  const std::vector<ScanoutImage> images = Scanout(rig.machine());
  ASSERT_EQ(images.size(), 1u) << PipeUnlitReason(rig.machine(), 1).value_or("");
  EXPECT_TRUE(images[0].findings.empty());
  ExpectConsolePicture([&](uint32_t x, uint32_t y) { return images[0].pixel(x, y); });
}

TEST(Console, SkipsAndReportsPixelsWithoutMemory) {
  ScanoutRig rig;
  rig.map_pages(0, 70);
  rig.set_entry(10, 0);  // aperture page 10: 0xC000A000..0xC000AFFF
  std::string error;
  EXPECT_FALSE(DrawConsole(rig.machine(), ConsoleFrame{kAperture, 320, 200, 320}, &error));
  EXPECT_EQ(error,
            "console: 1024 of 64000 pixels lie where no memory answers (the first at 0xC000A000) and were not drawn");
  // Scan lines of 1280 bytes: page 10 holds lines 32 to 34 and the first 64
  // pixels of line 35 (44800..45055); those stay as they were (0), the rest
  // of line 35 and the lines after it are drawn.
  EXPECT_EQ(FramePixel(rig, 320, 0, 32), kBlack);
  EXPECT_EQ(FramePixel(rig, 320, 0, 35), kBlack);
  EXPECT_EQ(FramePixel(rig, 320, 319, 35), kWhite);  // border, at 46076 in page 11
  EXPECT_EQ(FramePixel(rig, 320, 0, 36), kWhite);
  EXPECT_EQ(FramePixel(rig, 320, 0, 31), kWhite);
}

TEST(Console, RefusesModesItCannotDraw) {
  struct Case {
    const char *name;
    uint32_t format, width, height, pitch;
    uint64_t size;
    const char *error;
  };
  const Case cases[] = {
      {"other pixel format", 2, 640, 480, 640, 640 * 480 * 4,
       "mode record: pixel format 2 is not 1 (32-bit blue-green-red-reserved); the console draws only that"},
      {"no pixels", 1, 0, 480, 640, 640 * 480 * 4, "mode record: the mode is 0x480: nothing to draw"},
      {"scan line shorter than the width", 1, 640, 480, 600, 640 * 480 * 4,
       "mode record: pixels per scan line 600 is less than the width 640"},
      {"frame-buffer size too small", 1, 640, 480, 640, 640 * 479 * 4,
       "mode record: frame-buffer size 1226240 bytes is smaller than the 1228800 bytes of a 640x480 frame with "
       "640 pixels per scan line"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
    mode.FrameBufferBase = kAperture;
    mode.FrameBufferSize = static_cast<UINTN>(c.size);
    info.PixelFormat = static_cast<decltype(info.PixelFormat)>(c.format);
    info.HorizontalResolution = c.width;
    info.VerticalResolution = c.height;
    info.PixelsPerScanLine = c.pitch;
    std::string error;
    EXPECT_FALSE(ConsoleFrameFromMode(mode, info, &error).has_value());
    EXPECT_EQ(error, c.error);
  }
  ScanoutRig rig;
  BootResult boot;
  boot.get_mode_status = EFI_NOT_READY;
  std::string error;
  EXPECT_FALSE(DrawConsole(rig.machine(), boot, &error));
  EXPECT_EQ(error, "console: the display service published no mode (DisplayGetMode answered EFI_NOT_READY)");
}

}  // namespace
}  // namespace fl::sim::test
