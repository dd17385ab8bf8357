// What an HDMI or DVI sink makes of a signal: the verdict for each way a
// signal can be wrong, the timing sources of its EDID, the AVI infoframe
// checksum.
#include <gtest/gtest.h>

#include <string>

#include "sim/devices/TmdsSink.h"
#include "tests/sim/devices/TestEdid.h"

namespace fl::sim::test {
namespace {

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
                    },
                    "no signal: timing 1366x768 not supported"},
        // 1024x768 with the DMT totals 1344x806 at 65 MHz: the established timing.
        VerdictCase{"EstablishedTiming", SinkType::Dvi,
                    [](TmdsSignal &s) {
                      s.h_active = 1024, s.v_active = 768, s.h_total = 1344, s.v_total = 806;
                      s.tmds_clock_khz = 65000;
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
  sink.receive(s);
  EXPECT_EQ(sink.verdict(), "shows image");
  EXPECT_EQ(sink.matched()->source, "CTA VIC 19");
}

}  // namespace
}  // namespace fl::sim::test
