// What an HDMI or DVI sink makes of a signal: the verdict for each way a
// signal can be wrong, the timing sources of its EDID, where the picture
// lands, its depth and the AVI infoframe field by field.
#include <gtest/gtest.h>

#include <string>

#include "sim/devices/TmdsSink.h"
#include "tests/sim/devices/TestEdid.h"

namespace fl::sim::test {
namespace {

// Sync pulses from front porches and widths, as a pipe counts them.
void SetSync(TmdsSignal &s, uint32_t hfp, uint32_t hsw, uint32_t vfp, uint32_t vsw) {
  s.h_sync_start = s.h_active + hfp;
  s.h_sync_end = s.h_sync_start + hsw;
  s.v_sync_start = s.v_active + vfp;
  s.v_sync_end = s.v_sync_start + vsw;
}

TmdsSignal Good1080p() {
  TmdsSignal s;
  s.port_enabled = true;
  s.pipe = 1;
  s.lanes_powered = true;
  s.tmds_clock_khz = 148500;
  s.pipe_running = true;
  s.h_active = 1920;
  s.v_active = 1080;
  s.h_total = 2200;
  s.v_total = 1125;
  SetSync(s, 88, 44, 4, 5);  // the detailed timing's: 2008-2051, 1084-1088
  s.h_sync_positive = s.v_sync_positive = true;  // as it states (+H +V)
  return s;
}

AviInfoframe Avi(uint32_t word1) {
  std::vector<uint8_t> b(32, 0);
  const uint32_t words[2] = {0x000D0282, word1};
  for (unsigned w = 0; w < 2; ++w)
    for (unsigned i = 0; i < 4; ++i) b[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
  return DecodeAviInfoframe(b);
}

struct VerdictCase {
  const char *name;
  SinkType type;
  void (*change)(TmdsSignal &);
  const char *verdict;
};

class TmdsVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(TmdsVerdict, SaysWhatItSees) {
  const VerdictCase &c = GetParam();
  // Established 1024x768@60 (byte 0x24 bit 3) besides the 1080p detailed timing.
  TmdsSink sink(1, c.type, MakeEdid(0, 0x00, 0x08));
  TmdsSignal s = Good1080p();
  if (c.change) c.change(s);
  sink.receive(s);
  EXPECT_EQ(sink.verdict(), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    TmdsSinkModel, TmdsVerdict,
    ::testing::Values(
        VerdictCase{"GoodClock", SinkType::Hdmi, nullptr, "shows image"},
        // 0.4 % off is inside the 0.5 % a sink follows.
        VerdictCase{"Clock04PercentOff", SinkType::Dvi, [](TmdsSignal &s) { s.tmds_clock_khz = 148500 * 1.004; },
                    "shows image"},
        // 148.5 x 1.006 = 149.391 MHz.
        VerdictCase{"Clock06PercentOff", SinkType::Hdmi, [](TmdsSignal &s) { s.tmds_clock_khz = 149391; },
                    "no signal: TMDS clock 149.4 MHz is 0.6% away from 1920x1080@60 (148.5 MHz)"},
        VerdictCase{"UnsupportedTiming", SinkType::Hdmi,
                    [](TmdsSignal &s) {
                      s.h_active = 1366, s.v_active = 768, s.h_total = 1792, s.v_total = 798;
                      s.tmds_clock_khz = 85500;
                      SetSync(s, 70, 143, 3, 3);
                    },
                    "no signal: timing 1366x768 not supported"},
        // 1024x768 with the DMT totals 1344x806 at 65 MHz: the established timing.
        VerdictCase{"EstablishedTiming", SinkType::Dvi,
                    [](TmdsSignal &s) {
                      s.h_active = 1024, s.v_active = 768, s.h_total = 1344, s.v_total = 806;
                      s.tmds_clock_khz = 65000;
                      SetSync(s, 24, 136, 3, 6);
                    },
                    "shows image"},
        VerdictCase{"PortOff", SinkType::Hdmi, [](TmdsSignal &s) { s.port_enabled = false; },
                    "no signal: port disabled"},
        VerdictCase{"NoPipe", SinkType::Hdmi, [](TmdsSignal &s) { s.pipe = -1; },
                    "no signal: port 1 selects no pipe"},
        VerdictCase{"LanesDown", SinkType::Hdmi, [](TmdsSignal &s) { s.lanes_powered = false; },
                    "no signal: TMDS lanes of port 1 powered down"},
        VerdictCase{"NoClock", SinkType::Hdmi, [](TmdsSignal &s) { s.tmds_clock_khz = 0; },
                    "no signal: no TMDS clock on port 1"},
        VerdictCase{"PipeStopped", SinkType::Hdmi, [](TmdsSignal &s) { s.pipe_running = false; },
                    "no signal: pipe B not running"},
        VerdictCase{"HdmiModeOnDvi", SinkType::Dvi, [](TmdsSignal &s) { s.hdmi_mode = true; },
                    "no signal: HDMI mode stream on a DVI sink"},
        VerdictCase{"HdmiModeGoodInfoframe", SinkType::Hdmi,
                    [](TmdsSignal &s) {
                      s.hdmi_mode = true;
                      s.avi = Avi(0x0003006C);
                    },
                    "shows image"},
        // Checksum 0x6D: the bytes sum to 1.
        VerdictCase{"InfoframeChecksumWrong", SinkType::Hdmi,
                    [](TmdsSignal &s) {
                      s.hdmi_mode = true;
                      s.avi = Avi(0x0003006D);
                    },
                    "no signal: AVI infoframe checksum 0x6d wrong (bytes sum to 0x1, not 0)"},
        // A DVI-mode stream carries no infoframe; a wrong buffer does not matter.
        VerdictCase{"DviModeIgnoresInfoframe", SinkType::Hdmi, [](TmdsSignal &s) { s.avi = Avi(0x0003006D); },
                    "shows image"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TmdsSinkModel, RangeLimitsAcceptATimingNotListed) {
  // 1280x1024@60 (108 MHz, 1688x1066): 64.0 kHz, 60.0 Hz, inside 30-83 kHz,
  // 50-75 Hz, below 170 MHz.
  TmdsSignal s = Good1080p();
  s.h_active = 1280, s.v_active = 1024, s.h_total = 1688, s.v_total = 1066, s.tmds_clock_khz = 108000;
  SetSync(s, 48, 112, 1, 3);
  TmdsSink with_range(2, SinkType::Dvi, MakeEdid(0, 0, 0, true));
  with_range.receive(s);
  EXPECT_EQ(with_range.verdict(), "shows image");
  ASSERT_TRUE(with_range.matched());
  EXPECT_EQ(with_range.matched()->source, "range limits");
  // 90 kHz line rate is above the range.
  s.tmds_clock_khz = 1688 * 90.0;
  with_range.receive(s);
  EXPECT_EQ(with_range.verdict(), "no signal: timing 1280x1024 not supported");
  TmdsSink without(2, SinkType::Dvi, MakeEdid(0));
  s.tmds_clock_khz = 108000;
  without.receive(s);
  EXPECT_EQ(without.verdict(), "no signal: timing 1280x1024 not supported");
}

TEST(TmdsSinkModel, TruncatedOrEmptyEdidSupportsNothingAndReadsNoFurther) {
  std::vector<uint8_t> edid = MakeEdid(1);
  edid[0x7E] = 5;      // claims five extensions
  edid.resize(128 + 40);  // holds a part of one
  TmdsSink truncated(1, SinkType::Hdmi, edid);
  truncated.receive(Good1080p());
  EXPECT_EQ(truncated.verdict(), "shows image");  // the base block's timing
  TmdsSink empty(1, SinkType::Hdmi, {});
  empty.receive(Good1080p());
  EXPECT_EQ(empty.verdict(), "no signal: timing 1920x1080 not supported");
}

TEST(TmdsSinkModel, CtaVideoDataBlockAddsItsFormats) {
  std::vector<uint8_t> edid = MakeEdid(1);
  uint8_t *x = edid.data() + 128;
  for (unsigned i = 0; i < 127; ++i) x[i] = 0;
  x[0] = 0x02, x[1] = 0x03, x[2] = 0x07;  // CTA-861 rev 3, DTDs at 7
  x[4] = 0x42, x[5] = 0x04, x[6] = 0x93;   // video block: VIC 4, VIC 19 (native)
  FixChecksum(x);
  TmdsSink sink(1, SinkType::Hdmi, edid);
  TmdsSignal s = Good1080p();
  s.h_active = 1280, s.v_active = 720, s.h_total = 1980, s.v_total = 750, s.tmds_clock_khz = 74250;  // 720p50
  SetSync(s, 440, 40, 5, 5);
  sink.receive(s);
  EXPECT_EQ(sink.verdict(), "shows image");
  EXPECT_EQ(sink.matched()->source, "CTA VIC 19");
  // The format's sync positions place the picture: 720p50's horizontal sync
  // ends at 1280 + 440 + 40 = 1760; one ending at 1762 moves it 2 left.
  SetSync(s, 442, 40, 5, 5);
  sink.receive(s);
  EXPECT_EQ(sink.placement().dx, 2);
}

// Of the listed timings with the totals received, the sink places the
// picture by the one whose sync pulses lie closest to those received: here
// the EDID's detailed 1920x1080@60 with its horizontal sync 48 pixels after
// the active ones, and the DMT mode of a standard timing with it 88 after.
TEST(TmdsSinkModel, PlacesThePictureByTheClosestListedTiming) {
  std::vector<uint8_t> edid = MakeEdid(0);
  edid[0x36 + 8] = 48;                 // detailed timing: front porch 48
  edid[0x26] = 0xD1, edid[0x27] = 0xC0;  // standard timing 1920x1080@60 (16:9)
  FixChecksum(edid.data());
  TmdsSink sink(1, SinkType::Dvi, edid);
  struct Case {
    uint32_t hfp;
    int dx;
    const char *source;
  } cases[] = {
      {48, 0, "detailed"},  // the monitor's own timing
      {88, 0, "standard"},  // the DMT mode the standard timing names
      {50, 2, "detailed"},  // 2 after the detailed timing's: 2 left
      {84, -4, "standard"},  // 4 before the DMT mode's: 4 right
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hfp);
    TmdsSignal s = Good1080p();
    SetSync(s, c.hfp, 44, 4, 5);
    sink.receive(s);
    EXPECT_EQ(sink.placement().dx, c.dx);
    ASSERT_TRUE(sink.matched());
    EXPECT_EQ(sink.matched()->source, c.source);
    EXPECT_EQ(sink.verdict() == "shows image", c.dx == 0) << sink.verdict();
  }
}

// Where the sync pulses fall against the timing the sink locks to, what the
// pipe's depth does, and every field of the AVI infoframe against the
// signal. 1920x1080@60 detailed: sync 2008-2051 (88 + 44 after 1920) and
// lines 1084-1088 (4 + 5 after 1080).
struct JudgeCase {
  const char *name;
  void (*change)(TmdsSignal &);
  const char *verdict;
  int dx, dy;  // where the picture lands
};

class TmdsJudge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(TmdsJudge, NamesWhatAMonitorWouldShow) {
  const JudgeCase &c = GetParam();
  TmdsSink sink(2, SinkType::Hdmi, MakeEdid(0, 0, 0, true));
  TmdsSignal s = Good1080p();
  c.change(s);
  sink.receive(s);
  EXPECT_EQ(sink.verdict(), c.verdict);
  EXPECT_EQ(sink.placement().dx, c.dx);
  EXPECT_EQ(sink.placement().dy, c.dy);
}

// The infoframe words after the header word: PB0..PB3, PB4..PB7.
void HdmiWith(TmdsSignal &s, uint32_t pb0_3, uint32_t pb4_7 = 0, uint32_t header = 0x000D0282) {
  std::vector<uint8_t> b(32, 0);
  const uint32_t words[3] = {header, pb0_3, pb4_7};
  for (unsigned w = 0; w < 3; ++w)
    for (unsigned i = 0; i < 4; ++i) b[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
  // Fix PB0 (byte 4) so that only the fields are judged.
  unsigned sum = 0;
  for (unsigned i = 0; i < 3; ++i) sum += b[i];
  for (unsigned i = 5; i < 5u + b[2] && i < 32; ++i) sum += b[i];
  b[4] = static_cast<uint8_t>(0x100 - (sum & 0xFF));
  s.hdmi_mode = true;
  s.avi = DecodeAviInfoframe(b);
}

INSTANTIATE_TEST_SUITE_P(
    TmdsSinkModel, TmdsJudge,
    ::testing::Values(
        JudgeCase{"AsSent", [](TmdsSignal &) {}, "shows image", 0, 0},
        // One pixel late: the sync ends at 2053 instead of 2052.
        JudgeCase{"HorizontalSyncOnePixelLate", [](TmdsSignal &s) { SetSync(s, 89, 44, 4, 5); },
                  "wrong picture: shifted 1 pixel left: horizontal sync at pixels 2009-2052, 1920x1080@60 (detailed) "
                  "has it at 2008-2051",
                  1, 0},
        // Four pixels narrower, same start: the trailing edge comes 4 early.
        JudgeCase{"HorizontalSyncNarrower", [](TmdsSignal &s) { SetSync(s, 88, 40, 4, 5); },
                  "wrong picture: shifted 4 pixels right: horizontal sync at pixels 2008-2047, 1920x1080@60 (detailed) "
                  "has it at 2008-2051",
                  -4, 0},
        JudgeCase{"BothSyncsOff", [](TmdsSignal &s) { SetSync(s, 87, 44, 6, 5); },
                  "wrong picture: shifted 1 pixel right and 2 lines up: horizontal sync at pixels 2007-2050, "
                  "1920x1080@60 (detailed) has it at 2008-2051; vertical sync at lines 1086-1090, 1920x1080@60 "
                  "(detailed) has it at 1084-1088",
                  -1, 2},
        JudgeCase{"NoHorizontalPulse", [](TmdsSignal &s) { SetSync(s, 88, 0, 4, 5); },
                  "no signal: no horizontal sync pulse (it starts at pixel 2008 and ends at 2008)", 0, 0},
        JudgeCase{"SyncInsideActiveLines", [](TmdsSignal &s) { s.v_sync_start = 1000, s.v_sync_end = 1005; },
                  "no signal: vertical sync at lines 1000-1004 overlaps the active lines 0-1079", 0, 0},
        JudgeCase{"SyncPastTheLine", [](TmdsSignal &s) { SetSync(s, 250, 44, 4, 5); },
                  "no signal: horizontal sync at pixels 2170-2213 runs past the total of 2200 pixels", 0, 0},
        JudgeCase{"SixBitsDithered",
                  [](TmdsSignal &s) {
                    s.bits_per_colour = 6;
                    s.dithering = true;
                  },
                  "wrong picture: 6 bpc, dithered: the pipe sends 6 bits per colour of the 8-bit frame buffer", 0, 0},
        JudgeCase{"SixBitsBanded", [](TmdsSignal &s) { s.bits_per_colour = 6; },
                  "wrong picture: 6 bpc, banded (no dithering): the pipe sends 6 bits per colour of the 8-bit frame "
                  "buffer",
                  0, 0},
        // Ten bits reach an 8-bit frame buffer's picture unchanged.
        JudgeCase{"TenBits", [](TmdsSignal &s) { s.bits_per_colour = 10; }, "shows image", 0, 0},
        JudgeCase{"ReservedDepth", [](TmdsSignal &s) { s.bits_per_colour = 0; },
                  "no signal: pipe B sends a reserved bits-per-colour code (pipe configuration bits 7..5)", 0, 0},
        // PB4 = VIC 16, 1920x1080@60: the signal.
        JudgeCase{"AviVicOfTheSignal", [](TmdsSignal &s) { HdmiWith(s, 0x00000000, 0x10); }, "shows image", 0, 0},
        // PB4 = VIC 4, 1280x720@60.
        JudgeCase{"AviVicOfAnotherFormat", [](TmdsSignal &s) { HdmiWith(s, 0x00000000, 0x04); },
                  "wrong picture: AVI infoframe VIC 4 says 1280x720@60 (1650x750 at 74.2 MHz), the signal is "
                  "1920x1080 (2200x1125 at 148.5 MHz)",
                  0, 0},
        // Version 3 (header 0x0D0382) carries 8-bit VICs; 240 is reserved.
        JudgeCase{"AviReservedVic", [](TmdsSignal &s) { HdmiWith(s, 0x00000000, 0xF0, 0x000D0382); },
                  "wrong picture: AVI infoframe VIC 240 is not a CTA-861 video format (the signal is 1920x1080 "
                  "(2200x1125 at 148.5 MHz))",
                  0, 0},
        // PB1 = 0x40: Y = 2.
        JudgeCase{"AviYCbCr", [](TmdsSignal &s) { HdmiWith(s, 0x00004000); },
                  "wrong picture: wrong colours: AVI infoframe Y = 2 says YCbCr 4:4:4, the pipe sends RGB", 0, 0},
        // PB2 = 0x10: M = 1 (4:3) on 1920x1080.
        JudgeCase{"AviPictureAspect", [](TmdsSignal &s) { HdmiWith(s, 0x00100000); },
                  "wrong picture: stretched picture: AVI infoframe M = 1 says 4:3, the raster is 1920x1080", 0, 0},
        // PB1 = 0x10 (A0), PB2 = 0x03: R = 3 said to be valid. Without A0
        // (what the driver sends: PB2 = 0x03 alone) R is not looked at.
        JudgeCase{"AviActiveFormatReserved", [](TmdsSignal &s) { HdmiWith(s, 0x00031000); },
                  "wrong picture: AVI infoframe R = 3 is a reserved active format aspect (A0 = 1 says it is valid)", 0,
                  0},
        JudgeCase{"AviActiveFormatNotPresent", [](TmdsSignal &s) { HdmiWith(s, 0x00030000); }, "shows image", 0, 0},
        // PB3 = 0x04: Q = 1.
        JudgeCase{"AviLimitedRange", [](TmdsSignal &s) { HdmiWith(s, 0x04000000); },
                  "wrong picture: clipped colours: AVI infoframe Q = 1 says limited-range RGB, the pipe sends full "
                  "range",
                  0, 0},
        // PB5 = 0x01: PR = 1.
        JudgeCase{"AviPixelRepetition", [](TmdsSignal &s) { HdmiWith(s, 0x00000000, 0x0100); },
                  "wrong picture: AVI infoframe PR = 1 says each pixel is sent 2 times; the raster carries no "
                  "repetition (the picture is shown 2 times as wide)",
                  0, 0},
        // Header 0x0D0182: version 1.
        JudgeCase{"AviVersionOne", [](TmdsSignal &s) { HdmiWith(s, 0x00004000, 0, 0x000D0182); },
                  "no signal: HDMI-mode stream without an AVI infoframe: the AVI buffer holds type 0x82 version 1 "
                  "length 13 (an AVI "
                  "infoframe is type 0x82, version 2 to 4, length 13 or more)",
                  0, 0},
        JudgeCase{"HdmiModeWithoutInfoframe", [](TmdsSignal &s) { s.hdmi_mode = true; },
                  "no signal: HDMI-mode stream without an AVI infoframe: none is sent", 0, 0},
        JudgeCase{"SyncPolarityAgainstTheDetailedTiming",
                  [](TmdsSignal &s) { s.h_sync_positive = s.v_sync_positive = false; },
                  "wrong picture: sync polarity -H -V (port register bits 3, 4), 1920x1080@60 (detailed) has +H +V: the "
                  "sink takes the wrong edges of the pulses",
                  0, 0},
        JudgeCase{"AviToAnotherPort",
                  [](TmdsSignal &s) {
                    s.hdmi_mode = true;
                    s.avi_elsewhere_port = 3;
                  },
                  "no signal: HDMI-mode stream without an AVI infoframe: pipe B sends it to port 3 (infoframe control "
                  "bits 30:29), not to "
                  "port 2",
                  0, 0},
        // With the totals of the detailed timing the sink locks to it:
        // 0.6 % off is refused, although 149.4 MHz is inside the range
        // limits (67.9 kHz, 60.4 Hz, below 170 MHz).
        JudgeCase{"LockedTimingRefusesWhatRangeLimitsAllow", [](TmdsSignal &s) { s.tmds_clock_khz = 149391; },
                  "no signal: TMDS clock 149.4 MHz is 0.6% away from 1920x1080@60 (148.5 MHz)", 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fl::sim::test
