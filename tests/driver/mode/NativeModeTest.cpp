// The monitor's native size: when the preferred timing (the base block's
// first detailed timing) cannot be carried, a timing of its size from the
// base block's other descriptors, the first extension's CTA-861 detailed
// timings, then the formats its short video descriptors name.
#include <gtest/gtest.h>

#include "driver/mode/ModeTestSupport.h"
#include "mode/ModeSelect.h"

namespace fl::test::mode {
namespace {

// A CTA-861 extension block: revision 3, the data blocks, then the detailed
// timings, checksum right unless asked otherwise.
std::vector<uint8_t> CtaBlock(const std::vector<std::vector<uint8_t>> &data_blocks,
                              const std::vector<Descriptor> &timings, bool good_checksum = true) {
  std::vector<uint8_t> b(128, 0);
  b[0] = 0x02;
  b[1] = 0x03;
  size_t offset = 4;
  for (const std::vector<uint8_t> &block : data_blocks) {
    std::copy(block.begin(), block.end(), b.begin() + offset);
    offset += block.size();
  }
  b[2] = static_cast<uint8_t>(offset);
  for (const Descriptor &d : timings) {
    std::copy(d.begin(), d.end(), b.begin() + offset);
    offset += 18;
  }
  uint8_t sum = 0;
  for (int i = 0; i < 127; i++) sum = static_cast<uint8_t>(sum + b[i]);
  b[127] = static_cast<uint8_t>(0x100 - sum + (good_checksum ? 0 : 1));
  return b;
}

// A video data block naming the given VICs.
std::vector<uint8_t> VideoBlock(const std::vector<uint8_t> &vics) {
  // Reserved first: GCC 12 misjudges the bounds of an insert into a vector
  // made from a short list.
  std::vector<uint8_t> b;
  b.reserve(1 + vics.size());
  b.push_back(static_cast<uint8_t>(0x40 | vics.size()));
  b.insert(b.end(), vics.begin(), vics.end());
  return b;
}

// Base block (one extension announced) followed by the extension.
std::vector<uint8_t> WithExtension(const EdidSpec &base, const std::vector<uint8_t> &extension) {
  std::vector<uint8_t> e = MakeEdid(base);
  e[126] = 1;
  e[127] = static_cast<uint8_t>(e[127] - 1);
  e.reserve(e.size() + extension.size());
  e.insert(e.end(), extension.begin(), extension.end());
  return e;
}

class NativeModeTest : public ModeFixture {};

TEST_F(NativeModeTest, PreferredSizeFromTheExtensionWhenThePreferredTimingIsBeyondTheLimit) {
  // HDMI up to 297000 kHz. The preferred timing: 1920 x 1080 at 144 Hz
  // (325000 kHz). Base block: also 1280 x 1024 at 60 Hz; established
  // 1024 x 768 at 60 Hz.
  const Descriptor fast = MakeTiming(325000, 1920, 1080);
  const Descriptor sxga = MakeTiming(108000, 1280, 1024);
  const Descriptor native60 = MakeTiming(148500, 1920, 1080);
  const Descriptor native_i = MakeTiming(74250, 1920, 540, 0x9E);  // 1080i
  struct Row {
    const char *name;
    std::vector<Descriptor> base;
    std::vector<uint8_t> extension;  // empty: none
    uint32_t width, height, clock;
    uint32_t h_blank;  // of the timing taken
  };
  const Row rows[] = {
      {"a native detailed timing in the CTA block", {fast, sxga}, CtaBlock({VideoBlock({4})}, {native60}), 1920, 1080,
       148500, 280},
      {"a native timing later in the base block comes first", {fast, sxga, MakeTiming(138500, 1920, 1080)},
       CtaBlock({}, {native60}), 1920, 1080, 138500, 280},
      {"only a short video descriptor: VIC 16", {fast, sxga}, CtaBlock({VideoBlock({4, 16})}, {}), 1920, 1080, 148500,
       280},
      {"native flag of the VIC taken off (0x90 is VIC 16)", {fast, sxga}, CtaBlock({VideoBlock({0x90})}, {}), 1920,
       1080, 148500, 280},
      {"VIC 31 (50 Hz) named first", {fast, sxga}, CtaBlock({VideoBlock({31, 16})}, {}), 1920, 1080, 148500, 720},
      {"VIC 63 (120 Hz, 297000 kHz) at the limit", {fast, sxga}, CtaBlock({VideoBlock({63})}, {}), 1920, 1080, 297000,
       280},
      {"neither: the first qualifying descriptor", {fast, sxga}, CtaBlock({VideoBlock({4, 5})}, {}), 1280, 1024, 108000,
       280},
      {"no extension: the first qualifying descriptor", {fast, sxga}, {}, 1280, 1024, 108000, 280},
      {"neither, no other descriptor: the fallback", {fast}, CtaBlock({VideoBlock({4})}, {}), 1024, 768, 65000, 320},
      {"interlaced-only native timings are skipped", {fast, sxga}, CtaBlock({VideoBlock({5, 20})}, {native_i}), 1280,
       1024, 108000, 280},
      {"a CTA block with a bad checksum is ignored", {fast, sxga}, CtaBlock({VideoBlock({16})}, {native60}, false), 1280,
       1024, 108000, 280},
      {"a block that is not CTA-861 is ignored", {fast, sxga},
       [&] {
         std::vector<uint8_t> b = CtaBlock({VideoBlock({16})}, {native60});
         b[0] = 0xF0;  // block map
         b[127] = static_cast<uint8_t>(b[127] + 0x02 - 0xF0);
         return b;
       }(),
       1280, 1024, 108000, 280},
      {"a data block running past the collection ends the walk", {fast, sxga},
       [&] {
         std::vector<uint8_t> b = CtaBlock({VideoBlock({4, 16})}, {});
         b[4] = 0x43;  // three VICs claimed, the collection holds two
         b[127] = static_cast<uint8_t>(b[127] - 1);
         return b;
       }(),
       1280, 1024, 108000, 280},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EdidSpec spec{.established_2 = 0x08, .standard = {}, .descriptors = row.base};
    std::vector<uint8_t> edid = row.extension.empty() ? MakeEdid(spec) : WithExtension(spec, row.extension);
    DISPLAY_DEVICE *device = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 0, &edid);
    DISPLAY_CONFIG config{};
    config.Devices[0] = device;
    ASSERT_EQ(SelectMode(&config), EFI_SUCCESS);
    ASSERT_NE(config.ModeList, nullptr);
    EXPECT_EQ(config.ModeList->Width, row.width);
    EXPECT_EQ(config.ModeList->Height, row.height);
    EXPECT_EQ(device->Timing.PixelClock, row.clock);
    EXPECT_EQ(device->Timing.HActive, row.width);
    EXPECT_EQ(device->Timing.HBlank, row.h_blank);
    EXPECT_EQ(device->Timing.Interlaced, 0);
  }
}

TEST_F(NativeModeTest, PreferredTimingThatQualifiesIsTakenWithoutLookingFurther) {
  // The extension offers another timing of the same size; the preferred
  // one qualifies and is taken as it stands.
  std::vector<uint8_t> edid = WithExtension({.standard = {}, .descriptors = {MakeTiming(138500, 1920, 1080)}},
                                            CtaBlock({VideoBlock({16})}, {MakeTiming(148500, 1920, 1080)}));
  DISPLAY_DEVICE *device = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 0, &edid);
  DISPLAY_CONFIG config{};
  config.Devices[0] = device;
  ASSERT_EQ(SelectMode(&config), EFI_SUCCESS);
  EXPECT_EQ(device->Timing.PixelClock, 138500u);
}

}  // namespace
}  // namespace fl::test::mode
