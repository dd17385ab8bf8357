// Scanout: what a lit pipe shows, followed from the registers the hardware
// sees (timing, source size, fitter, plane, translation table) to the memory
// behind them; and what it reports when the picture cannot be what the
// memory holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/scanout/Scanout.h"
#include "tests/sim/scanout/ScanoutRig.h"

namespace fl::sim::test {
namespace {

using Rgb = std::array<uint8_t, 3>;

// Takes memory coordinates, not screen coordinates, and gives what FillPattern stores there. Both
// values wrap at 256, so pixels 256 columns or lines apart look the same. The patterns written
// here are at most 128 wide and 64 high and stay below that.
Rgb Pattern(uint32_t mx, uint32_t my) { return {static_cast<uint8_t>(mx), static_cast<uint8_t>(my), 0xA5}; }
constexpr Rgb kBlackPixel = {0, 0, 0};

// Used only in failure messages. Each finding ends in a newline, and an empty list gives an empty
// string.
std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  return text;
}

// Compares every pixel with expected(x, y); reports the first few
// differences.
void ExpectPicture(const ScanoutImage &image, const std::function<Rgb(uint32_t, uint32_t)> &expected) {
  // The cap is tested in both loop conditions, so the third mismatch ends the whole comparison and
  // not just its row. A shifted 64 x 48 picture could otherwise print up to 3072 failures.
  int reported = 0;
  for (uint32_t y = 0; y < image.height && reported < 3; ++y)
    for (uint32_t x = 0; x < image.width && reported < 3; ++x) {
      const Rgb want = expected(x, y), got = image.pixel(x, y);
      if (want != got) {
        // The int() casts matter: a uint8_t goes to a stream as a character, not as a number.
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(got[0]) << "," << int(got[1]) << ","
                      << int(got[2]) << ", expected " << int(want[0]) << "," << int(want[1]) << ","
                      << int(want[2]);
        ++reported;
      }
    }
}

// The geometry of the plane and the fitter, case by case: where in memory
// (mx, my) each active pixel (x, y) comes from. The memory holds the
// pattern with the case's stride.
struct GeometryCase {
  const char *name;
  Raster raster;
  PlaneSetup plane;
  bool fitter;
  // Must cover each memory pixel the case reads, which can be more than the active area. With an
  // offset of 3 lines and 8 pixels the last pixel (63, 47) comes from (71, 50), hence 128 x 64
  // there.
  uint32_t memory_width, memory_height;  // pattern written
  // Called with active coordinates; each lambda undoes the case's offset, rotation or scaling to
  // find the memory pixel.
  std::function<Rgb(uint32_t, uint32_t)> expected;
};

TEST(Scanout, PlaneGeometryAndFitter) {
  // The active area stays 64 x 48 while the source is half of it each way, so the fitter shows
  // each source pixel as a 2 x 2 block: active (63, 47) comes from source (31, 23).
  const Raster half_source = {64, 48, 80, 52, 32, 24};
  const GeometryCase cases[] = {
      {"plain 1:1", kSmall, {}, false, 64, 48, [](uint32_t x, uint32_t y) { return Pattern(x, y); }},
      {"stride with padding (512 bytes for 256)", kSmall, {.stride = 512}, false, 128, 48,
       [](uint32_t x, uint32_t y) { return Pattern(x, y); }},
      {"offset of 3 lines and 8 pixels", kSmall, {.stride = 512, .offset = 3 * 512 + 8 * 4}, false, 128, 64,
       [](uint32_t x, uint32_t y) { return Pattern(x + 8, y + 3); }},
      {"surface address one page in", kSmall, {.surface = 4096}, false, 64, 64,
       // 4096 bytes = 16 lines of 256 bytes
       [](uint32_t x, uint32_t y) { return Pattern(x, y + 16); }},
      // The driver's rotation: offset to the last pixel, (H - 1) x S + (W - 1) x 4.
      {"rotation 180", kSmall, {.stride = 256, .offset = 47 * 256 + 63 * 4, .rotate = true}, false, 64, 48,
       [](uint32_t x, uint32_t y) { return Pattern(63 - x, 47 - y); }},
      {"fitter scales 32x24 to 64x48", half_source, {.stride = 128}, true, 32, 24,
       [](uint32_t x, uint32_t y) { return Pattern(x / 2, y / 2); }},
  };
  for (const GeometryCase &c : cases) {
    SCOPED_TRACE(c.name);
    ScanoutRig rig;
    // 64 pages are 256 KiB, far more than the largest pattern (64 lines of 512 bytes, 32 KiB), so
    // no case can produce a finding about missing memory.
    rig.map_pages(0, 64);
    // The pattern starts at graphics address 0 whatever the plane's offset and surface say. The
    // shifts in the expected picture therefore come from the plane registers alone. In the
    // rotation case, offset 47 x 256 + 63 x 4 = 12284 is the pattern's last pixel, which lands at
    // (0, 0).
    FillPattern(rig, 0, c.memory_width, c.memory_height, c.plane.stride);
    rig.light_pipe(0, c.raster);
    if (c.fitter) rig.set_fitter(0x80000000);  // enabled, pipe A
    rig.set_plane(0, c.plane);
    const std::vector<ScanoutImage> images = Scanout(rig.machine());
    ASSERT_EQ(images.size(), 1u);
    const ScanoutImage &image = images[0];
    EXPECT_EQ(image.pipe, 0u);
    // The size is that of the active area even when the source is smaller, as in the fitter case
    // with its 32 x 24 source.
    EXPECT_EQ(image.width, 64u);
    EXPECT_EQ(image.height, 48u);
    EXPECT_EQ(image.fitter, c.fitter);
    EXPECT_TRUE(image.findings.empty()) << Joined(image.findings);
    ExpectPicture(image, c.expected);
  }
}

TEST(Scanout, EveryPipeScansItsOwnPlaneAndReportsItsTiming) {
  // A new rig for each pipe leaves the other two unlit, so exactly one image must come back and it
  // must carry this pipe's number.
  for (unsigned pipe = 0; pipe < 3; ++pipe) {
    SCOPED_TRACE("pipe " + std::to_string(pipe));
    ScanoutRig rig;
    rig.map_pages(0, 8);
    FillPattern(rig, 0, 64, 48, 256);
    rig.light_pipe(pipe, kSmall);
    rig.set_plane(pipe, {});
    const std::vector<ScanoutImage> images = Scanout(rig.machine());
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].pipe, pipe);
    // The totals come back as pixel and line counts, although light_pipe writes them to the
    // registers less one (79 and 51).
    EXPECT_EQ(images[0].h_total, 80u);
    EXPECT_EQ(images[0].v_total, 52u);
    EXPECT_NEAR(images[0].pixel_clock_khz, 148500, 1);
    // 148.5 MHz / (80 x 52) = 35697.1 frames per second.
    EXPECT_NEAR(images[0].refresh_hz, 148.5e6 / (80 * 52), 1);
    // Pixel (10, 20) lies at 20 x 256 + 10 x 4 = 5160, in page 1, so the read also has to go
    // through a translation entry other than the first.
    EXPECT_EQ(images[0].pixel(10, 20), Pattern(10, 20));
  }
}

TEST(Scanout, TranslationHoleBlackensItsPixelsAndIsReported) {
  ScanoutRig rig;
  rig.map_pages(0, 8);
  // Has to follow map_pages, which would otherwise fill the entry in again.
  rig.set_entry(1, 0);  // page 1: graphics 0x1000..0x1FFF, lines 16..31 at 256 bytes
  // The pattern goes straight into the reserved memory and does not pass the translation table, so
  // the memory of page 1 holds it too. The lines turn black because of the invalid entry, not
  // because nothing was written.
  FillPattern(rig, 0, 64, 48, 256);
  rig.light_pipe(0, kSmall);
  rig.set_plane(0, {});
  const std::vector<ScanoutImage> images = Scanout(rig.machine());
  ASSERT_EQ(images.size(), 1u);
  ExpectPicture(images[0], [](uint32_t x, uint32_t y) { return y >= 16 && y < 32 ? kBlackPixel : Pattern(x, y); });
  ASSERT_EQ(images[0].findings.size(), 1u) << Joined(images[0].findings);
  // The hole does not shorten the mapped range: entries 2 to 7 are still valid, so the range stays
  // 8 x 4 KiB = 32 KiB. The black pixels are 16 lines of 64.
  EXPECT_EQ(images[0].findings[0],
            "plane A reads through 1 invalid translation entry (pages 1 to 1, graphics addresses 0x1000 to 0x1FFF) "
            "inside the 32 KiB the translation table maps; 1024 pixels are black");
}

TEST(Scanout, EntryPointingAtNoMemoryIsReported) {
  ScanoutRig rig;
  rig.map_pages(0, 8);
  // Bit 0 marks the entry valid, which makes this a different finding from the hole above: the
  // entry is good but its target is not.
  rig.set_entry(2, 0x10000001);  // valid, but nothing is at 0x10000000
  FillPattern(rig, 0, 64, 48, 256);
  rig.light_pipe(0, kSmall);
  rig.set_plane(0, {});
  const std::vector<ScanoutImage> images = Scanout(rig.machine());
  ASSERT_EQ(images.size(), 1u);
  ExpectPicture(images[0], [](uint32_t x, uint32_t y) { return y >= 32 ? kBlackPixel : Pattern(x, y); });
  ASSERT_EQ(images[0].findings.size(), 1u) << Joined(images[0].findings);
  // Only the later part of the message is compared, so the words in front of it may change without
  // failing the test.
  EXPECT_NE(images[0].findings[0].find("1 translation entry pointing at no memory (pages 2 to 2, entry 2 holds "
                                       "0x10000001); 1024 pixels are black"),
            std::string::npos)
      << images[0].findings[0];
}

TEST(Scanout, ReadsBeyondTheMappedMemoryAreReported) {
  struct Case {
    const char *name;
    uint32_t pages;
    uint32_t stride;
    // Lines from here down are expected to be black over their whole width; it works because in
    // these cases the mapped memory never ends in the middle of a visible line.
    uint32_t first_black_line;
    const char *finding;
  };
  const Case cases[] = {
      // 48 lines of 256 bytes need 12 KiB; 8 KiB are mapped: lines 32..47 are black.
      {"a third short", 2, 256, 32,
       "plane A reads 4 KiB beyond the 8 KiB the translation table maps (graphics addresses 0x2000 to 0x2FFF); "
       "1024 pixels are black"},
      // 48 lines of 26880 bytes reach 47 x 26880 + 256 = 1263616 bytes; 1 page mapped.
      {"a long stride", 1, 26880, 1,
       "plane A reads 1.2 MiB beyond the 4 KiB the translation table maps (graphics addresses 0x6900 to "
       "0x1347FF); 3008 pixels are black"},
      {"nothing mapped", 0, 256, 0,
       "plane A reads 12 KiB beyond the translation table, which maps no memory (graphics addresses 0x0 to "
       "0x2FFF); 3072 pixels are black"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScanoutRig rig;
    rig.map_pages(0, c.pages);
    // Writes only lines that start in mapped memory. Two pages at 256 bytes give 8192 / 256 = 32
    // lines. With a stride longer than a page the division gives 0, so one line is added: its 256
    // visible bytes fit in the single page.
    if (c.pages != 0) FillPattern(rig, 0, 64, c.pages * 4096 / c.stride + (c.stride > 4096 ? 1 : 0), c.stride);
    rig.light_pipe(0, kSmall);
    rig.set_plane(0, {.stride = c.stride});
    const std::vector<ScanoutImage> images = Scanout(rig.machine());
    ASSERT_EQ(images.size(), 1u);
    ExpectPicture(images[0], [&](uint32_t x, uint32_t y) { return y >= c.first_black_line ? kBlackPixel : Pattern(x, y); });
    ASSERT_EQ(images[0].findings.size(), 1u) << Joined(images[0].findings);
    EXPECT_EQ(images[0].findings[0], c.finding);
  }
}

// A rotated plane walks backwards through memory from its start address, so without an offset to
// the last pixel nearly all reads fall below 0.
TEST(Scanout, RotationWithoutTheOffsetReadsBeforeAddressZero) {
  ScanoutRig rig;
  rig.map_pages(0, 8);
  FillPattern(rig, 0, 64, 48, 256);
  rig.light_pipe(0, kSmall);
  // The rotation case above needs 12284 here for the same raster and stride.
  rig.set_plane(0, {.offset = 0, .rotate = true});  // rotation bit set, offset left at 0
  const std::vector<ScanoutImage> images = Scanout(rig.machine());
  ASSERT_EQ(images.size(), 1u);
  // Only the first pixel (address 0) is in memory.
  EXPECT_EQ(images[0].pixel(0, 0), Pattern(0, 0));
  // Pixel (1, 0) would lie at -4 and pixel (5, 40) at -(40 x 256 + 20) = -10260. Both must come
  // out black and not wrap round to a high address.
  EXPECT_EQ(images[0].pixel(1, 0), kBlackPixel);
  EXPECT_EQ(images[0].pixel(5, 40), kBlackPixel);
  ASSERT_EQ(images[0].findings.size(), 1u) << Joined(images[0].findings);
  // 64 x 48 = 3072 pixels, less the one at address 0.
  EXPECT_NE(images[0].findings[0].find("before graphics address 0; 3071 pixels are black"), std::string::npos)
      << images[0].findings[0];
}

TEST(Scanout, SourceThatDoesNotFitTheActiveAreaWithoutFitter) {
  struct Case {
    const char *name;
    Raster raster;
    // Raw fitter register value. 0 is off; 0xA0000000 has bit 29 set besides the enable bit 31,
    // which selects pipe B.
    uint32_t fitter;
    const char *finding;
    // Without a fitter the source is shown 1:1 from the top left corner: what it lacks is black
    // and what it has too much of is cut off.
    std::function<Rgb(uint32_t, uint32_t)> expected;
  };
  const Case cases[] = {
      {"smaller: black border right and bottom", {64, 48, 80, 52, 32, 24}, 0,
       "source 32x24 does not match the active 64x48 and the panel fitter is off for pipe A: the right 32 "
       "columns are black and the bottom 24 lines are black",
       [](uint32_t x, uint32_t y) { return x < 32 && y < 24 ? Pattern(x, y) : kBlackPixel; }},
      {"larger: cropped", {64, 48, 80, 52, 100, 60}, 0,
       "source 100x60 does not match the active 64x48 and the panel fitter is off for pipe A: 36 columns are "
       "cropped on the right and 12 lines are cropped at the bottom",
       [](uint32_t x, uint32_t y) { return Pattern(x, y); }},
      {"fitter on another pipe", {64, 48, 80, 52, 32, 48}, 0xA0000000,
       "source 32x48 does not match the active 64x48 and the panel fitter is off for pipe A (it is switched on "
       "for pipe B): the right 32 columns are black",
       [](uint32_t x, uint32_t y) { return x < 32 ? Pattern(x, y) : kBlackPixel; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScanoutRig rig;
    // The pattern takes 60 x 512 = 30720 bytes and 16 pages are 64 KiB, so even the 100 x 60
    // source lies in mapped memory and the size mismatch is the only finding.
    rig.map_pages(0, 16);
    FillPattern(rig, 0, 100, 60, 512);
    rig.light_pipe(0, c.raster);
    rig.set_fitter(c.fitter);
    rig.set_plane(0, {.stride = 512});
    const std::vector<ScanoutImage> images = Scanout(rig.machine());
    ASSERT_EQ(images.size(), 1u);
    // Stays false in the pipe B case too: the flag tells whether this pipe's picture is scaled,
    // not whether the fitter is on somewhere.
    EXPECT_FALSE(images[0].fitter);
    ASSERT_EQ(images[0].findings.size(), 1u) << Joined(images[0].findings);
    EXPECT_EQ(images[0].findings[0], c.finding);
    ExpectPicture(images[0], c.expected);
  }
}

TEST(Scanout, PlaneProblemsAreReported) {
  struct Case {
    const char *name;
    PlaneSetup plane;
    const char *finding;
  };
  const Case cases[] = {
      {"unsupported format", {.format = 0x5u << 26},
       "plane A: unsupported format 0101 (plane control bits 29..26; scanout decodes 0110, 32-bit B-G-R-X "
       "8:8:8:8); the picture is black"},
      {"stride shorter than a line", {.stride = 128},
       "plane A stride 128 bytes is shorter than a line of 64 pixels (256 bytes): lines overlap"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScanoutRig rig;
    rig.map_pages(0, 8);
    FillPattern(rig, 0, 64, 48, 256);
    rig.light_pipe(0, kSmall);
    rig.set_plane(0, c.plane);
    const std::vector<ScanoutImage> images = Scanout(rig.machine());
    ASSERT_EQ(images.size(), 1u);
    // Stops the test before findings[0] would read an empty vector. Only the first finding is
    // compared, so further ones do not fail the case.
    ASSERT_FALSE(images[0].findings.empty());
    EXPECT_EQ(images[0].findings[0], c.finding);
  }
}

TEST(Scanout, UnlitPipesGiveNoPictureAndSayWhy) {
  struct Case {
    const char *name;
    // Runs after the pages are mapped, so a missing picture comes from the pipe or plane setup and
    // not from the translation table.
    std::function<void(ScanoutRig &)> setup;
    const char *reason;
  };
  const Case cases[] = {
      {"plane off",
       [](ScanoutRig &rig) {
         rig.light_pipe(0, kSmall);
         // The plane is switched off after the pipe has been lit, so the pipe itself is running
         // and the plane is the only reason left.
         rig.set_plane(0, {}, false);
       },
       "plane A is off"},
      {"pipe never enabled", [](ScanoutRig &rig) { rig.set_plane(0, {}); }, "pipe A is not enabled"},
      {"pipe without a pixel clock",
       [](ScanoutRig &rig) {
         // The same totals and active sizes as kSmall, each less one: 0x4F and 0x3F are 80 and 64,
         // and 0x33 and 0x2F below are 52 and 48. light_pipe cannot be used because it locks the
         // PLL first, and here the clock has to be missing.
         rig.write(kScanTranscoder[0] + 0x00, 0x004F003F);
         rig.write(kScanTranscoder[0] + 0x0C, 0x0033002F);
         rig.write(kScanPipeConfig[0], kScanEnable);
         rig.set_plane(0, {});
       },
       "pipe A is enabled but not active: it has no pixel clock"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScanoutRig rig;
    rig.map_pages(0, 8);
    c.setup(rig);
    // Covers all three pipes; no case sets up pipe B or C, so the list must be empty.
    EXPECT_TRUE(Scanout(rig.machine()).empty());
    EXPECT_FALSE(ScanoutPipe(rig.machine(), 0).has_value());
    // PipeUnlitReason gives no value for a lit pipe. The fallback "lit" turns that into a readable
    // mismatch.
    EXPECT_EQ(PipeUnlitReason(rig.machine(), 0).value_or("lit"), c.reason);
  }
  ScanoutRig rig;
  EXPECT_EQ(PipeUnlitReason(rig.machine(), 3).value_or("lit"), "there is no pipe 3 (pipes are A, B and C)");
}

TEST(Scanout, ReadingThePictureChargesNoTimeAndLeavesNoTrace) {
  ScanoutRig rig;
  rig.map_pages(0, 8);
  rig.light_pipe(0, kSmall);
  rig.set_plane(0, {});
  // Both counters are taken after the setup, since its register writes and waits move the clock
  // themselves. From here on only Scanout runs.
  const uint64_t now = rig.now_ns();
  const uint64_t accesses = rig.machine().access_count();
  // Requiring an image shows that the registers and memory were really followed; with an unlit
  // pipe the unchanged counters would prove little.
  ASSERT_EQ(Scanout(rig.machine()).size(), 1u);
  EXPECT_EQ(rig.now_ns(), now);
  EXPECT_EQ(rig.machine().access_count(), accesses);
}

// PNG: signature, IHDR with the size and 8-bit RGB; errors name the path.
TEST(ScanoutPng, WritesTheImageAndSaysWhyItCannot) {
  ScanoutImage image;
  image.width = 3;
  image.height = 2;
  image.pixels.assign(3 * 2, 0x404040);
  const std::string path = ::testing::TempDir() + "scanout_test.png";
  std::string error;
  ASSERT_TRUE(WritePng(image, path, &error)) << error;
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // 33 bytes are the 8 of the signature and the 25 of the IHDR chunk: length 4, type 4, data 13,
  // checksum 4. The fixed indexes below rely on it.
  ASSERT_GE(png.size(), 33u);
  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));
  // The chunk type follows the signature (8 bytes) and the chunk length (4).
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(png[19], 3);   // width, big-endian u32 at 16
  EXPECT_EQ(png[23], 2);   // height at 20
  EXPECT_EQ(png[24], 8);   // bit depth
  EXPECT_EQ(png[25], 2);   // colour type: RGB
  std::remove(path.c_str());

  // WritePng does not create folders, so a path in one that does not exist makes the file creation
  // fail.
  const std::string bad = ::testing::TempDir() + "no-such-folder/x.png";
  EXPECT_FALSE(WritePng(image, bad, &error));
  EXPECT_NE(error.find(bad + ": cannot create"), std::string::npos) << error;

  ScanoutImage empty;
  // The path is the one that could be written above, so the refusal comes from the image having no
  // pixels.
  EXPECT_FALSE(WritePng(empty, path, &error));
  EXPECT_NE(error.find("has no pixels"), std::string::npos) << error;
}

TEST(ScanoutText, ByteSizes) {
  struct Case {
    uint64_t bytes;
    const char *text;
  };
  // 1023 is the last value given in bytes. Whole multiples show no decimals, others one: 1536 /
  // 1024 = 1.5, and 1258291 / 1048576 = 1.19999 rounds to 1.2. The ull suffix is needed because 3
  // << 30 does not fit an int.
  for (const Case &c : {Case{0, "0 bytes"}, Case{1, "1 byte"}, Case{1023, "1023 bytes"}, Case{4096, "4 KiB"},
                        Case{1536, "1.5 KiB"}, Case{32u << 20, "32 MiB"}, Case{1258291, "1.2 MiB"},
                        Case{3ull << 30, "3 GiB"}}) {
    EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
  }
}

}  // namespace
}  // namespace fl::sim::test
