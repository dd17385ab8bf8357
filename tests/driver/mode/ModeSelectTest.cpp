// Timing decoding, the standard-mode table, the EDID fallback and the choice
// of one mode for an output set.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "driver/mode/ModeTestSupport.h"
#include "mode/ModeSelect.h"
#include "pipeline/CoreClock.h"

namespace fl::test::mode {
namespace {

using sim::VideoTableBuilder;

// Clock-unit fuse values: bits 4..2 the core clock table index, 1..0 the PLL.
constexpr uint32_t kFuseIndex0 = 0x01;  // highest core clock 320000 kHz
constexpr uint32_t kFuseIndex3 = 0x0E;  // highest core clock 333333 kHz

std::string Describe(const DISPLAY_TIMING &t) {
  std::ostringstream s;
  s << t.PixelClock << " kHz " << t.HActive << "+" << t.HBlank << " (" << t.HSyncOffset << "," << t.HSyncWidth
    << ") x " << t.VActive << "+" << t.VBlank << " (" << t.VSyncOffset << "," << t.VSyncWidth << ") i"
    << int(t.Interlaced) << " pol " << t.HSyncPolarity << "/" << t.VSyncPolarity;
  return s.str();
}

DISPLAY_TIMING Timing(uint32_t clock, uint32_t ha, uint32_t hb, uint32_t ho, uint32_t hw, uint32_t va, uint32_t vb,
                      uint32_t vo, uint32_t vw, uint8_t interlaced, uint32_t hp, uint32_t vp) {
  DISPLAY_TIMING t{};
  t.PixelClock = clock;
  t.HActive = ha;
  t.HBlank = hb;
  t.HSyncOffset = ho;
  t.HSyncWidth = hw;
  t.VActive = va;
  t.VBlank = vb;
  t.VSyncOffset = vo;
  t.VSyncWidth = vw;
  t.Interlaced = interlaced;
  t.HSyncPolarity = hp;
  t.VSyncPolarity = vp;
  return t;
}

void ExpectTiming(const DISPLAY_TIMING &expected, const DISPLAY_TIMING &actual) {
  EXPECT_EQ(Describe(expected), Describe(actual));
}

DISPLAY_TIMING Decode(const uint8_t *descriptor) {
  DISPLAY_TIMING t;
  std::memset(&t, 0xCC, sizeof(t));  // every field must be written
  DecodeDetailedTiming(descriptor, &t);
  return t;
}

// ---------------------------------------------------------------------------
// Decoding.

TEST(StandardModes, EveryEntryDecodesToItsTimingFields) {
  // Mode, refresh, then the timing columns of the table: clock, h blank,
  // h sync offset, h sync width, v blank, v sync offset, v sync width, and
  // the polarities byte 17 gives (0x1E: both positive, 0x18: both
  // negative, 0x1C: vertical positive only).
  struct Row {
    uint32_t w, h;
    uint8_t hz;
    DISPLAY_TIMING timing;
  };
  const Row rows[] = {
      {640, 480, 60, Timing(25180, 640, 160, 16, 96, 480, 45, 10, 2, 0, 1, 1)},
      {800, 600, 60, Timing(40000, 800, 256, 40, 128, 600, 28, 1, 4, 0, 2, 2)},
      {1024, 768, 60, Timing(65000, 1024, 320, 24, 136, 768, 38, 3, 6, 0, 1, 1)},
      {1024, 768, 75, Timing(78750, 1024, 288, 16, 96, 768, 32, 1, 3, 0, 2, 2)},
      {1280, 1024, 60, Timing(108000, 1280, 408, 48, 112, 1024, 42, 1, 3, 0, 2, 2)},
      {1280, 1024, 75, Timing(135000, 1280, 408, 16, 144, 1024, 42, 1, 3, 0, 2, 2)},
      {1600, 1200, 60, Timing(162000, 1600, 560, 64, 192, 1200, 50, 1, 3, 0, 2, 2)},
      {1920, 1440, 60, Timing(234000, 1920, 680, 128, 208, 1440, 60, 1, 3, 0, 1, 2)},
  };
  ASSERT_EQ(ARRAY_COUNT(mStandardModes), std::size(rows));
  for (size_t i = 0; i < std::size(rows); i++) {
    SCOPED_TRACE(testing::Message() << "entry " << i << ": " << rows[i].w << "x" << rows[i].h << "@" << int(rows[i].hz));
    EXPECT_EQ(mStandardModes[i].Width, rows[i].w);
    EXPECT_EQ(mStandardModes[i].Height, rows[i].h);
    EXPECT_EQ(mStandardModes[i].RefreshRate, rows[i].hz);
    ExpectTiming(rows[i].timing, Decode(mStandardModes[i].Timing));
    for (int b = 12; b <= 16; b++) EXPECT_EQ(mStandardModes[i].Timing[b], 0) << "byte " << b;
  }
}

TEST(DetailedTiming, EveryFieldTakesItsHighBitsFromTheSharedBytes) {
  // Each field has a value with its high bits set, so that a wrong shift
  // or mask of bytes 4, 7, 10 or 11 shows. Bytes 12..16 are 0xFF and must
  // not matter.
  //   h active 0xABC, h blank 0x5DE, v active 0x9F1, v blank 0x3E2,
  //   h sync offset 0x2F3, h sync width 0x1A4, v sync offset 0x2B,
  //   v sync width 0x1D; clock field 0x1234; interlaced, digital separate
  //   sync, vertical positive, horizontal negative.
  const uint8_t d[18] = {0x34, 0x12, 0xBC, 0xDE, 0xA5, 0xF1, 0xE2, 0x93, 0xF3,
                         0xA4, 0xBD, 0x99, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x9C};
  ExpectTiming(Timing(46600, 0xABC, 0x5DE, 0x2F3, 0x1A4, 0x9F1, 0x3E2, 0x2B, 0x1D, 0x80, 1, 2), Decode(d));

  // A real monitor's second descriptor: 3840 x 2160 at 30 Hz.
  std::vector<uint8_t> edid = LoadRealEdid("GSM7706_039B5D191F40");
  ASSERT_EQ(edid.size(), 256u);
  ExpectTiming(Timing(297000, 3840, 560, 176, 88, 2160, 90, 8, 10, 0, 2, 1), Decode(&edid[72]));
}

TEST(DetailedTiming, PolaritiesOnlyForDigitalSeparateSync) {
  struct Row {
    uint8_t flags;
    uint32_t h, v;
  };
  const Row rows[] = {
      {0x1E, 2, 2}, {0x18, 1, 1}, {0x1A, 2, 1}, {0x1C, 1, 2},
      {0x9E, 2, 2},                // interlaced does not change them
      {0x16, 0, 0}, {0x0E, 0, 0},  // digital composite, analog: not given
      {0x06, 0, 0}, {0x00, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << "byte 17 = 0x" << std::hex << int(row.flags));
    Descriptor d = MakeTiming(148500, 1920, 1080, row.flags);
    DISPLAY_TIMING t = Decode(d.data());
    EXPECT_EQ(t.HSyncPolarity, row.h);
    EXPECT_EQ(t.VSyncPolarity, row.v);
    EXPECT_EQ(t.Interlaced, row.flags & 0x80);
  }
}

TEST(DetailedTiming, InterlacedResolutionCountsBothFields) {
  // A television whose first descriptor is 1920 x 540 interlaced.
  std::vector<uint8_t> edid = LoadRealEdid("JVC21BE_92C763A9CBF2");
  ASSERT_GE(edid.size(), 128u);
  UINT32 w = 0, h = 0;
  GetTimingResolution(&edid[54], &w, &h);
  EXPECT_EQ(w, 1920u);
  EXPECT_EQ(h, 1080u);
  EXPECT_EQ(Decode(&edid[54]).VActive, 540u);

  Descriptor progressive = MakeTiming(148500, 1920, 1080);
  GetTimingResolution(progressive.data(), &w, &h);
  EXPECT_EQ(h, 1080u);
}

TEST(StandardModes, LookUpMatchesSizeAndRefresh) {
  struct Row {
    uint32_t w, h;
    uint8_t hz;
    EFI_STATUS status;
    uint32_t clock;  // of the timing found
  };
  const Row rows[] = {
      {1024, 768, 60, EFI_SUCCESS, 65000},  {1024, 768, 75, EFI_SUCCESS, 78750},
      {1280, 1024, 75, EFI_SUCCESS, 135000}, {1920, 1440, 60, EFI_SUCCESS, 234000},
      {640, 480, 60, EFI_SUCCESS, 25180},    {1024, 768, 70, EFI_NOT_FOUND, 0},
      {1280, 800, 60, EFI_NOT_FOUND, 0},     {768, 1024, 60, EFI_NOT_FOUND, 0},
      {0, 0, 60, EFI_NOT_FOUND, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << row.w << "x" << row.h << "@" << int(row.hz));
    MODE_REQUEST key{row.w, row.h, row.hz, 4};
    const UINT8 *descriptor = nullptr;
    ASSERT_EQ(FindStandardMode(&key, &descriptor), row.status);
    if (row.status == EFI_SUCCESS) {
      ASSERT_NE(descriptor, nullptr);
      EXPECT_EQ(Decode(descriptor).PixelClock, row.clock);
    }
  }
}

// ---------------------------------------------------------------------------
// Pixel-clock limits.

struct LimitCase {
  uint32_t fuse;
  UINT32 kind;
  UINT32 port_id;
  uint32_t expected;
};

class MaxPixelClock : public ModeFixture, public testing::WithParamInterface<LimitCase> {
 protected:
  void SetUp() override {
    sim::PlatformConfig config;
    config.clock_fuse = GetParam().fuse;
    Start(config);
  }
};

TEST_P(MaxPixelClock, IsTheSmallerOfCoreClockMarginAndPathLimit) {
  const LimitCase &c = GetParam();
  DISPLAY_DEVICE *device = AddDevice(c.kind, c.port_id);
  ASSERT_NE(device, nullptr);
  if (c.kind == OUTPUT_KIND_DP) {
    // A DisplayPort sink whose link carries more than the core clock allows
    // (4 lanes at 2.7 Gbit/s, 24 bits per pixel: 360000 kHz).
    auto *port = static_cast<PORT_INFO *>(device->PanelInfo);
    port->SinkMaxLinkRate = 10;
    port->SinkMaxLaneCount = 4;
    port->BitsPerPixel = 24;
  }
  EXPECT_EQ(GetMaxPixelClock(device), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    PerKind, MaxPixelClock,
    testing::Values(
        // Highest core clock 320000: 95 percent is 304000.
        LimitCase{kFuseIndex0, OUTPUT_KIND_EDP, PORT_ID_DP_1, 304000},
        LimitCase{kFuseIndex0, OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 297000},
        LimitCase{kFuseIndex0, OUTPUT_KIND_DVI, PORT_ID_DVI_2, 297000},
        LimitCase{kFuseIndex0, OUTPUT_KIND_DSI, DSI_PORT_A, 304000},
        LimitCase{kFuseIndex0, OUTPUT_KIND_DP, PORT_ID_DP_2, 304000},
        LimitCase{kFuseIndex0, 3, PORT_ID_HDMI_1, 0},
        LimitCase{kFuseIndex0, 0, PORT_ID_NONE, 0},
        // Highest core clock 333333: 95 percent is 316666.
        LimitCase{kFuseIndex3, OUTPUT_KIND_EDP, PORT_ID_DP_1, 316666},
        LimitCase{kFuseIndex3, OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 297000},
        LimitCase{kFuseIndex3, OUTPUT_KIND_DVI, PORT_ID_DVI_2, 297000},
        LimitCase{kFuseIndex3, OUTPUT_KIND_DSI, DSI_PORT_C, 316666},
        LimitCase{kFuseIndex3, OUTPUT_KIND_DP, PORT_ID_DP_3, 316666},
        LimitCase{kFuseIndex3, 4, PORT_ID_DP_1, 0}));

// ---------------------------------------------------------------------------
// Mode selection.

class SelectModeTest : public ModeFixture {
 protected:
  // Runs SelectMode on a set of the given devices.
  EFI_STATUS Select(DISPLAY_DEVICE *first, DISPLAY_DEVICE *second = nullptr) {
    config_ = {};
    config_.Devices[0] = first;
    config_.Devices[1] = second;
    return SelectMode(&config_);
  }
  std::pair<uint32_t, uint32_t> Mode() const {
    if (config_.ModeList == nullptr) return {0, 0};
    return {config_.ModeList->Width, config_.ModeList->Height};
  }
  DISPLAY_CONFIG config_{};
};

TEST_F(SelectModeTest, DescriptorScanTakesTheFirstAtOrBelowTheLimit) {
  // HDMI runs up to 297000 kHz, eDP up to 304000 kHz (core clock 320000).
  struct Row {
    const char *name;
    UINT32 kind;
    std::vector<Descriptor> descriptors;
    uint32_t width, height, clock;
  };
  const Row rows[] = {
      {"display descriptor first, then 148500", OUTPUT_KIND_HDMI,
       {NameDescriptor(), MakeTiming(148500, 1920, 1080)}, 1920, 1080, 148500},
      {"exactly at the HDMI limit", OUTPUT_KIND_HDMI,
       {MakeTiming(297000, 3840, 2160), MakeTiming(148500, 1920, 1080)}, 3840, 2160, 297000},
      {"10 kHz above the HDMI limit is passed over", OUTPUT_KIND_HDMI,
       {MakeTiming(297010, 3840, 2160), MakeTiming(148500, 1920, 1080)}, 1920, 1080, 148500},
      {"exactly at the eDP limit", OUTPUT_KIND_EDP,
       {MakeTiming(304000, 2560, 1600), MakeTiming(148500, 1920, 1080)}, 2560, 1600, 304000},
      {"above the eDP limit", OUTPUT_KIND_EDP,
       {MakeTiming(304010, 2560, 1600), NameDescriptor(), NameDescriptor(), MakeTiming(138500, 1920, 1200)},
       1920, 1200, 138500},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> edid = MakeEdid({.established_2 = 0x08, .descriptors = row.descriptors});
    DISPLAY_DEVICE *device = AddDevice(row.kind, row.kind == OUTPUT_KIND_EDP ? PORT_ID_DP_1 : PORT_ID_HDMI_1, 0, &edid);
    ASSERT_EQ(Select(device), EFI_SUCCESS);
    EXPECT_EQ(Mode(), std::make_pair(row.width, row.height));
    EXPECT_EQ(config_.ModeCount, 1u);
    EXPECT_EQ(config_.ModeList->BitsPerPixel, 32u);
    EXPECT_EQ(device->Timing.PixelClock, row.clock);
    EXPECT_EQ(device->Timing.HActive, row.width);
  }
}

TEST_F(SelectModeTest, RealFourKMonitorOnHdmiGetsItsThirtyHertzTiming) {
  // 3840 x 2160 at 60 Hz (594000 kHz) first, the same at 30 Hz (297000 kHz,
  // vertical sync negative) second: HDMI takes the second, at its limit.
  std::vector<uint8_t> edid = LoadRealEdid("GSM7706_039B5D191F40");
  DISPLAY_DEVICE *device = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_2, 0, &edid);
  ASSERT_EQ(Select(device), EFI_SUCCESS);
  EXPECT_EQ(Mode(), std::make_pair(3840u, 2160u));
  ExpectTiming(Timing(297000, 3840, 560, 176, 88, 2160, 90, 8, 10, 0, 2, 1), device->Timing);
}

TEST_F(SelectModeTest, InterlacedDescriptorGivesFrameHeightButKeepsFieldTiming) {
  std::vector<uint8_t> edid = LoadRealEdid("JVC21BE_92C763A9CBF2");
  DISPLAY_DEVICE *device = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 0, &edid);
  ASSERT_EQ(Select(device), EFI_SUCCESS);
  EXPECT_EQ(Mode(), std::make_pair(1920u, 1080u));
  EXPECT_EQ(device->Timing.VActive, 540u);
  EXPECT_EQ(device->Timing.Interlaced, 0x80);
}

// The fallback of an EDID without a qualifying descriptor, as mode selection
// runs it for a DisplayPort device whose link sets the pixel-clock limit
// (lanes x link clock x 8 / (bits per pixel x 10)). Starting point from the
// established timings, then the standard-timing pairs; the result is the
// table entry of the chosen size at the refresh the monitor lists for it,
// else its 60 Hz entry.
TEST_F(SelectModeTest, FallbackStandardModesMustStayStrictlyBelowTheLimit) {
  using Pairs = std::vector<std::pair<uint8_t, uint8_t>>;
  struct Link {
    uint8_t rate, lanes;
    uint32_t bpp;
  };
  const Link k54000 = {6, 1, 24};    // 1 lane at 1.62 Gbit/s, 24 bpp
  const Link k108000 = {6, 1, 12};   // 1 lane at 1.62, 12 bpp: exactly 108 MHz
  const Link k144000 = {6, 2, 18};   // 2 lanes at 1.62, 18 bpp
  const Link k216000 = {6, 4, 24};   // 4 lanes at 1.62, 24 bpp
  const Link kFast = {10, 4, 24};    // 4 lanes at 2.7, 24 bpp (the core clock's limit below it)
  struct Row {
    const char *name;
    uint8_t est1, est2;
    Pairs standard;
    Link link;
    bool found;
    uint32_t width, height, clock;
  };
  const Row rows[] = {
      {"1024x768@60 established, no standard timings", 0, 0x08, {}, k144000, true, 1024, 768, 65000},
      {"1024x768@75 established also starts at 1024x768, at 75 Hz", 0, 0x02, {}, k144000, true, 1024, 768, 78750},
      {"1024x768 at 60 and 75 Hz established: 60 Hz", 0, 0x0A, {}, k144000, true, 1024, 768, 65000},
      {"1280x1024@75 established and at 60 Hz as a standard timing: 60 Hz", 0, 0x01, {{0x81, 0x80}}, k144000, true,
       1280, 1024, 108000},
      {"1280x1024 standard timing below the limit", 0, 0x08, {{0x81, 0x80}}, k144000, true, 1280, 1024, 108000},
      {"1280x1024 standard timing exactly at the limit", 0, 0x08, {{0x81, 0x80}}, k108000, true, 1024, 768, 65000},
      {"filler pairs (256x160@61) change nothing", 0, 0x08, {{0x01, 0x01}, {0x01, 0x01}}, kFast, true, 1024, 768, 65000},
      {"no established timing and only filler", 0, 0, {{0x01, 0x01}}, kFast, false, 0, 0, 0},
      {"1280x1024@75 established, at 75 Hz: start not checked against the limit", 0, 0x01, {}, k54000, true, 1280, 1024, 135000},
      {"800x600 start, 1024x768@75 standard timing: the 75 Hz entry", 0x01, 0, {{0x61, 0x4F}}, kFast, true, 1024, 768, 78750},
      {"800x600 start, 1600x1200@75 standard timing: not in the table, none", 0x01, 0, {{0xA9, 0x4F}}, kFast, true, 800, 600, 40000},
      {"800x600 start, 1280x1024@70 standard timing: not in the table at 70, none", 0x01, 0, {{0x81, 0x8A}}, kFast, true, 800, 600, 40000},
      {"640x480 only", 0x20, 0, {}, kFast, true, 640, 480, 25180},
      {"1920x1440 over the limit, 1600x1200 under it", 0, 0x08, {{0xD1, 0x40}, {0xA9, 0x40}}, k216000, true, 1600, 1200, 162000},
      {"largest taken in order, a smaller later one does not undo it", 0, 0x08, {{0xA9, 0x40}, {0x81, 0x80}}, kFast, true, 1600, 1200, 162000},
      {"16:10 and 16:9 sizes are not in the table", 0, 0x08, {{0x81, 0x00}, {0xD1, 0xC0}}, kFast, true, 1024, 768, 65000},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> edid = MakeEdid({.established_1 = row.est1, .established_2 = row.est2, .standard = row.standard});
    DISPLAY_DEVICE *device = AddDevice(OUTPUT_KIND_DP, PORT_ID_DP_2, 0, &edid);
    auto *port = static_cast<PORT_INFO *>(device->PanelInfo);
    port->SinkMaxLinkRate = row.link.rate;
    port->SinkMaxLaneCount = row.link.lanes;
    port->BitsPerPixel = row.link.bpp;
    // Without a timing the device gives no size: no mode.
    ASSERT_EQ(Select(device), row.found ? EFI_SUCCESS : EFI_UNSUPPORTED);
    if (!row.found) continue;
    EXPECT_EQ(Mode(), std::make_pair(row.width, row.height));
    EXPECT_EQ(device->Timing.HActive, row.width);
    EXPECT_EQ(device->Timing.VActive, row.height);
    EXPECT_EQ(device->Timing.PixelClock, row.clock);
  }
}

TEST_F(SelectModeTest, FallbackOnlyForAValidEdid) {
  // A monitor whose descriptors are all too fast for HDMI. With EdidValid 1
  // it falls back to 1024 x 768 at 60 Hz; with EdidValid 0 it has no timing.
  std::vector<uint8_t> fast = MakeEdid({.established_2 = 0x08, .descriptors = {MakeTiming(594000, 3840, 2160)}});
  DISPLAY_DEVICE *valid = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 0, &fast, 1);
  ASSERT_EQ(Select(valid), EFI_SUCCESS);
  EXPECT_EQ(Mode(), std::make_pair(1024u, 768u));
  EXPECT_EQ(valid->Timing.PixelClock, 65000u);

  DISPLAY_DEVICE *invalid = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 0, &fast, 0);
  EXPECT_EQ(Select(invalid), EFI_UNSUPPORTED);
  EXPECT_EQ(config_.ModeList, nullptr);
  EXPECT_EQ(config_.ModeCount, 0u);
}

TEST_F(SelectModeTest, RealMonitorWithOnlyAFastDescriptorTakesItsNativeSizeFromItsVideoFormats) {
  // Its only detailed timing is 3840 x 2160 at 594000 kHz; its CTA-861
  // extension names 3840 x 2160 at 60 Hz (VIC 97, too fast), then at 24,
  // 25 and 30 Hz (VICs 93 to 95, 297000 kHz): the first of these is taken.
  std::vector<uint8_t> edid = LoadRealEdid("DELA196_C5B75ABE20A5");
  DISPLAY_DEVICE *device = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 0, &edid);
  ASSERT_EQ(Select(device), EFI_SUCCESS);
  EXPECT_EQ(Mode(), std::make_pair(3840u, 2160u));
  // VIC 93: front porch 1276, sync 88, back porch 296; 8, 10, 72; positive.
  ExpectTiming(Timing(297000, 3840, 1660, 1276, 88, 2160, 90, 8, 10, 0, 2, 2), device->Timing);

  // Its base block alone (no extension held, none readable): the standard
  // timings' fallback, 1600 x 1200 at 60 Hz.
  edid.resize(128);
  DISPLAY_DEVICE *base_only = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 0, &edid);
  ASSERT_EQ(Select(base_only), EFI_SUCCESS);
  EXPECT_EQ(Mode(), std::make_pair(1600u, 1200u));
  EXPECT_EQ(base_only->Timing.PixelClock, 162000u);
}

TEST_F(SelectModeTest, TimingsBeyondThePllOrTheMappedMemoryCountAsBeyondTheLimit) {
  // HDMI up to 297000 kHz; the port PLL reaches no clock from 216001 to
  // 239999 kHz (descriptors give clocks in steps of 10 kHz); 32 MiB mapped:
  // a 4080-pixel scan line takes 16320 bytes (a multiple of 64), so 2056
  // lines fit (33553920 bytes) and 2057 do not (33570240); a 4081-pixel
  // line is padded to 4096 pixels, so 2049 lines (33570816) do not fit,
  // although their unpadded 33447876 bytes would.
  struct Row {
    const char *name;
    UINT32 kind;
    std::vector<Descriptor> descriptors;
    std::vector<std::pair<uint8_t, uint8_t>> standard;
    uint32_t width, height, clock;
  };
  const Descriptor hd = MakeTiming(148500, 1280, 720);
  const Row rows[] = {
      {"216000 kHz: the PLL reaches it", OUTPUT_KIND_HDMI, {MakeTiming(216000, 1920, 1080), hd}, {}, 1920, 1080, 216000},
      {"216010 kHz (the next a descriptor can give): in the gap, the next descriptor", OUTPUT_KIND_HDMI, {MakeTiming(216010, 1920, 1080), hd}, {}, 1280, 720, 148500},
      {"1920 x 1080 at 100 Hz, 228800 kHz", OUTPUT_KIND_HDMI, {MakeTiming(228800, 1920, 1080), hd}, {}, 1280, 720, 148500},
      {"239990 kHz: in the gap", OUTPUT_KIND_HDMI, {MakeTiming(239990, 1920, 1080), hd}, {}, 1280, 720, 148500},
      {"240000 kHz: the PLL reaches it", OUTPUT_KIND_HDMI, {MakeTiming(240000, 1920, 1080), hd}, {}, 1920, 1080, 240000},
      {"DVI has the same PLL", OUTPUT_KIND_DVI, {MakeTiming(228800, 1920, 1080), hd}, {}, 1280, 720, 148500},
      {"eDP runs its PLL at the link rate", OUTPUT_KIND_EDP, {MakeTiming(228800, 1920, 1080), hd}, {}, 1920, 1080, 228800},
      {"fallback: 1920 x 1440 at 60 Hz (234000 kHz) is in the gap", OUTPUT_KIND_HDMI,
       {MakeTiming(594000, 3840, 2160)}, {{0xD1, 0x40}}, 1024, 768, 65000},
      {"frame just fits", OUTPUT_KIND_HDMI, {MakeTiming(216000, 4080, 2056), hd}, {}, 4080, 2056, 216000},
      {"frame one line over", OUTPUT_KIND_HDMI, {MakeTiming(216000, 4080, 2057), hd}, {}, 1280, 720, 148500},
      {"4080 x 2160 at 30 Hz: 35 MB on 32 MiB", OUTPUT_KIND_HDMI, {MakeTiming(297000, 4080, 2160), hd}, {}, 1280, 720, 148500},
      {"scan lines padded to 64 bytes", OUTPUT_KIND_HDMI, {MakeTiming(216000, 4081, 2049), hd}, {}, 1280, 720, 148500},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> edid = MakeEdid({.established_2 = 0x08, .standard = row.standard, .descriptors = row.descriptors});
    DISPLAY_DEVICE *device = AddDevice(row.kind, row.kind == OUTPUT_KIND_EDP ? PORT_ID_DP_1 : PORT_ID_HDMI_1, 0, &edid);
    ASSERT_EQ(Select(device), EFI_SUCCESS);
    EXPECT_EQ(Mode(), std::make_pair(row.width, row.height));
    EXPECT_EQ(device->Timing.PixelClock, row.clock);
  }
}

TEST_F(SelectModeTest, ModeMustFitTheReservedGraphicsMemory) {
  // Size code 17 reserves 8 MiB (8388608 bytes): 1920 x 1080 takes 8294400,
  // 1920 x 1200 9216000. Size code 0 reserves nothing: not even the
  // 1024 x 768 of a device without EDID fits.
  struct Row {
    const char *name;
    uint32_t size_code;
    bool edid;
    EFI_STATUS status;
    uint32_t width, height;
  };
  const Row rows[] = {
      {"8 MiB: 1920 x 1200 passed over for 1920 x 1080", 17, true, EFI_SUCCESS, 1920, 1080},
      {"8 MiB: no EDID, 1024 x 768", 17, false, EFI_SUCCESS, 1024, 768},
      {"nothing reserved: no EDID", 0, false, EFI_UNSUPPORTED, 0, 0},
      {"nothing reserved: with EDID", 0, true, EFI_UNSUPPORTED, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    sim::PlatformConfig config = DefaultConfig();
    config.graphics_control = row.size_code << 3;
    Start(config);
    std::vector<uint8_t> edid = MakeEdid({.established_2 = 0x08, .standard = {},
                                          .descriptors = {MakeTiming(154000, 1920, 1200), MakeTiming(148500, 1920, 1080)}});
    DISPLAY_DEVICE *device = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 0, row.edid ? &edid : nullptr);
    EXPECT_EQ(Select(device), row.status);
    EXPECT_EQ(Mode(), std::make_pair(row.width, row.height));
  }
}

TEST_F(SelectModeTest, BootResolutionBlockFromVersion172) {
  // The panel's timing is 1366 x 768.
  struct Row {
    const char *name;
    uint16_t version;
    bool table;  // block 51 present
    bool enabled;
    uint32_t width, height;
    EFI_STATUS status;
    uint32_t mode_width, mode_height;
  };
  const Row rows[] = {
      {"version 172, enabled, 800x600", 172, true, true, 800, 600, EFI_SUCCESS, 800, 600},
      {"version 171 ignores it", 171, true, true, 800, 600, EFI_SUCCESS, 1366, 768},
      {"version 171 ignores even a size too large", 171, true, true, 1400, 768, EFI_SUCCESS, 1366, 768},
      {"not enabled", 172, true, false, 800, 600, EFI_SUCCESS, 1366, 768},
      {"no block 51", 200, false, false, 0, 0, EFI_SUCCESS, 1366, 768},
      {"the timing's own size", 200, true, true, 1366, 768, EFI_SUCCESS, 1366, 768},
      {"wider than the timing", 172, true, true, 1400, 768, EFI_INVALID_PARAMETER, 0, 0},
      {"taller than the timing", 172, true, true, 1366, 800, EFI_INVALID_PARAMETER, 0, 0},
  };
  std::vector<uint8_t> edid = MakeEdid({.descriptors = {MakeTiming(76000, 1366, 768)}});
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    VideoTableBuilder builder;
    builder.version(row.version);
    if (row.table) builder.boot_resolution({row.enabled, row.width, row.height});
    ASSERT_EQ(LoadTable(builder.build()), EFI_SUCCESS);
    DISPLAY_DEVICE *panel = AddDevice(OUTPUT_KIND_EDP, PORT_ID_DP_1, 0, &edid);
    EXPECT_EQ(Select(panel), row.status);
    EXPECT_EQ(Mode(), std::make_pair(row.mode_width, row.mode_height));
    EXPECT_EQ(config_.ModeCount, row.status == EFI_SUCCESS ? 1u : 0u);
    EXPECT_EQ(panel->Timing.HActive, 1366u);  // the timing stays the panel's
  }
}

TEST_F(SelectModeTest, InvalidEdidTakesItsSizeOnlyFromTheBootResolution) {
  std::vector<uint8_t> edid = MakeEdid({.descriptors = {MakeTiming(76000, 1366, 768)}});
  DISPLAY_DEVICE *panel = AddDevice(OUTPUT_KIND_EDP, PORT_ID_DP_1, 0, &edid, 0);

  ASSERT_EQ(LoadTable(VideoTableBuilder().version(172).build()), EFI_SUCCESS);
  EXPECT_EQ(Select(panel), EFI_UNSUPPORTED);
  EXPECT_EQ(panel->Timing.HActive, 1366u);  // timing decoded, size 0 x 0

  ASSERT_EQ(LoadTable(VideoTableBuilder().version(172).boot_resolution({true, 1024, 768}).build()), EFI_SUCCESS);
  ASSERT_EQ(Select(panel), EFI_SUCCESS);
  EXPECT_EQ(Mode(), std::make_pair(1024u, 768u));
}

TEST_F(SelectModeTest, TwoDevicesMergeToTheSmallerWidthAndHeight) {
  auto Edid = [](uint32_t clock, uint16_t w, uint16_t h) { return MakeEdid({.descriptors = {MakeTiming(clock, w, h)}}); };
  const std::vector<uint8_t> full_hd = Edid(148500, 1920, 1080);
  const std::vector<uint8_t> sxga = Edid(108000, 1280, 1024);
  const std::vector<uint8_t> uxga = Edid(162000, 1600, 1200);
  const std::vector<uint8_t> unusable = MakeEdid({.descriptors = {MakeTiming(594000, 3840, 2160)}});
  struct Row {
    const char *name;
    const std::vector<uint8_t> *first;   // null: no EDID
    const std::vector<uint8_t> *second;  // null: no EDID
    bool second_present;
    EFI_STATUS status;
    uint32_t width, height;
  };
  const Row rows[] = {
      {"1920x1080 and 1280x1024", &full_hd, &sxga, true, EFI_SUCCESS, 1280, 1024},
      {"1920x1080 and 1600x1200", &full_hd, &uxga, true, EFI_SUCCESS, 1600, 1080},
      {"1600x1200 and 1920x1080", &uxga, &full_hd, true, EFI_SUCCESS, 1600, 1080},
      {"only the second has an EDID", nullptr, &uxga, true, EFI_SUCCESS, 1600, 1200},
      {"only the first has an EDID", &sxga, nullptr, true, EFI_SUCCESS, 1280, 1024},
      {"neither has an EDID", nullptr, nullptr, true, EFI_SUCCESS, 1024, 768},
      {"one device without EDID", nullptr, nullptr, false, EFI_SUCCESS, 1024, 768},
      {"the second has no usable timing", &full_hd, &unusable, true, EFI_UNSUPPORTED, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    DISPLAY_DEVICE *first = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 0, row.first, 1);
    DISPLAY_DEVICE *second = row.second_present ? AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_2, 1, row.second) : nullptr;
    EXPECT_EQ(Select(first, second), row.status);
    EXPECT_EQ(Mode(), std::make_pair(row.width, row.height));
    if (row.status == EFI_SUCCESS) {
      // Every device with an EDID carries its own timing.
      if (row.first) {
        EXPECT_NE(first->Timing.PixelClock, 0u);
      }
      if (row.second) {
        EXPECT_NE(second->Timing.PixelClock, 0u);
      }
    }
  }
}

TEST_F(SelectModeTest, ShortEdidIsNotReadBeyondItsSize) {
  // Established 1024x768@60, descriptor 1 at bytes 54..71, descriptor 2 at
  // 72..89. The EDID buffers hold exactly EdidSize bytes.
  const std::vector<uint8_t> first_usable =
      MakeEdid({.established_2 = 0x08, .descriptors = {MakeTiming(148500, 1920, 1080), MakeTiming(74250, 1280, 720)}});
  const std::vector<uint8_t> second_usable =
      MakeEdid({.established_2 = 0x08, .descriptors = {MakeTiming(594000, 3840, 2160), MakeTiming(74250, 1280, 720)}});
  struct Row {
    const std::vector<uint8_t> *edid;
    size_t size;
    EFI_STATUS status;
    uint32_t width, height;
  };
  const Row rows[] = {
      {&first_usable, 0, EFI_UNSUPPORTED, 0, 0},      {&first_usable, 20, EFI_UNSUPPORTED, 0, 0},
      {&first_usable, 53, EFI_UNSUPPORTED, 0, 0},     {&first_usable, 54, EFI_SUCCESS, 1024, 768},
      {&first_usable, 71, EFI_SUCCESS, 1024, 768},    {&first_usable, 72, EFI_SUCCESS, 1920, 1080},
      {&second_usable, 89, EFI_SUCCESS, 1024, 768},   {&second_usable, 90, EFI_SUCCESS, 1280, 720},
      {&second_usable, 128, EFI_SUCCESS, 1280, 720},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << "EdidSize " << row.size);
    std::vector<uint8_t> prefix(row.edid->begin(), row.edid->begin() + row.size);
    DISPLAY_DEVICE *device = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 0, &prefix);
    EXPECT_EQ(Select(device), row.status);
    EXPECT_EQ(Mode(), std::make_pair(row.width, row.height));
  }
}

TEST_F(SelectModeTest, ModeEntryThatCannotBeAllocated) {
  std::vector<uint8_t> edid = MakeEdid({.descriptors = {MakeTiming(148500, 1920, 1080)}});
  DISPLAY_DEVICE *device = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 0, &edid);
  machine().pei().fail_allocation_at(1);
  EXPECT_EQ(Select(device), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(config_.ModeList, nullptr);
  EXPECT_EQ(config_.ModeCount, 0u);
}

}  // namespace
}  // namespace fl::test::mode
