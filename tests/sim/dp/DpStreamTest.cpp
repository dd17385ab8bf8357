// What a DisplayPort sink shows on a trained link: the stream the port sends
// from its pipe, judged by the sink on M/N with the real link clock, the
// bandwidth, the training state left in DPCD, framing and its EDID. Each
// case trains a link (four lanes at 2.7 Gbit/s), runs pipe A at 1920 x 1080
// (totals 2200 x 1125) and changes one thing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tools/report/RunReport.h"
#include "tests/sim/dp/DpLinkRig.h"

using namespace fl::command;  // the command and its report

namespace fl::sim::test {
namespace {

constexpr uint32_t kTranscoderA = 0x1E0000;
constexpr uint32_t kPipeConfigA = 0x1F0008;

// M/N for 148500 kHz at 24 bits per pixel on 4 lanes at symbol clock 270000:
// data M = 148500 x 24 x 2^23 / (4 x 270000 x 8) = 0x34CCCC over 0x800000
// with a transfer unit of 64 (bits 30:25 = 63); link M = 148500 x 2^19 /
// 270000 = 0x46666 over 0x80000. The pipe then runs at 270000 x 0x46666 /
// 0x80000 = 148499.8 kHz.
struct MN {
  uint32_t data_m = 0x7E34CCCC, data_n = 0x800000, link_m = 0x46666, link_n = 0x80000;
};

void RunPipeA(DpLinkRig &rig, const MN &mn, uint32_t bpc_code = 0) {
  ModelBus &bus = rig.bus();
  const uint32_t words[] = {0x0897077F, 0x0897077F, 0x080307D7, 0x04640437, 0x04640437, 0x0440043B};
  for (unsigned i = 0; i < 6; ++i) bus.write(kTranscoderA + 4 * i, words[i]);
  bus.write(kTranscoderA + 0x1C, 0x077F0437);
  bus.write(kTranscoderA + 0x30, mn.data_m);
  bus.write(kTranscoderA + 0x34, mn.data_n);
  bus.write(kTranscoderA + 0x40, mn.link_m);
  bus.write(kTranscoderA + 0x44, mn.link_n);
  bus.write(kPipeConfigA, (1u << 31) | bpc_code << 5);
  bus.stall_us(100);
}

// A trained link on port 2 sending pipe A's stream.
void Stream(DpLinkRig &rig, bool downspread = false, const MN &mn = {}) {
  rig.clock(k270000, downspread);
  rig.bus().write(DpPorts::kLinkRateSelect, DpPorts::kLinkRateSelect27);
  rig.start_pattern1(0x0A, 0x84, 4, 0, 0);
  rig.bus().stall_us(100);
  rig.start_pattern2(4, 0, 0);
  rig.bus().stall_us(400);
  rig.end_training();
  RunPipeA(rig, mn);
}

struct StreamCase {
  const char *name;
  std::function<void(DpLinkRig &)> change;
  const char *verdict;
};

class DpStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DpStream, SinkShowsOnlyAStreamItCanTake) {
  DpLinkRig rig(2);
  Stream(rig);
  GetParam().change(rig);
  EXPECT_EQ(rig.sink().verdict(), GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(
    DpReceiver, DpStream,
    ::testing::Values(
        StreamCase{"AsProgrammed", [](DpLinkRig &) {}, "shows image"},
        // The one link-rate select names 1.62 Gbit/s (another link's rate)
        // under a link trained at 2.7.
        StreamCase{"LinkRateSelectForTheOtherRate", [](DpLinkRig &r) { r.bus().write(DpPorts::kLinkRateSelect, 0); },
                   "no signal: link rate select says 1.62 Gbit/s, the link was trained at 2.7"},
        // Data M doubled (as for two lanes): 148.5 x 2 = 297 MHz of data.
        StreamCase{"DataMForTwoLanes", [](DpLinkRig &r) { MN mn; mn.data_m = 0x7E699998; RunPipeA(r, mn); },
                   "no signal: M/N gives 297.0 MHz, pipe runs 148.5 MHz"},
        // 6 bits per colour in the pipe with M/N for 24 bits per pixel: the
        // data M/N carries 148.5 x 24 / 18 = 198.0 MHz of 18-bit pixels.
        StreamCase{"PipeDepthNotTheMNDepth", [](DpLinkRig &r) { RunPipeA(r, MN{}, 2); },
                   "no signal: M/N gives 198.0 MHz, pipe runs 148.5 MHz"},
        // The test EDID (revision 1.4, no depth stated) takes 8 bits per
        // colour at most.
        StreamCase{"DeeperThanTheDisplayTakes", [](DpLinkRig &r) { RunPipeA(r, MN{}, 1); },
                   "no signal: pipe A sends 10 bits per colour, the display takes at most 8"},
        // Both M/N worked out for 1.62 Gbit/s on a 2.7 link: the pipe runs at
        // 270000 x 0x75555 / 0x80000 = 247.5 MHz, consistently, and the
        // monitor's 1080p60 wants 148.5.
        StreamCase{"MNForTheOtherLinkRate",
                   [](DpLinkRig &r) { RunPipeA(r, MN{0x7E580000, 0x800000, 0x75555, 0x80000}); },
                   "no signal: pixel clock 247.5 MHz is 66.7% away from 1920x1080@60 (148.5 MHz)"},
        // 400 MHz at 24 bits per pixel needs 9600 Mbit/s; 4 x 270000 x 8 =
        // 8640 Mbit/s. Link M = 400000 x 2^19 / 270000 = 0xBDA12, data M/N =
        // 400000 x 24 / (8 x 4 x 270000) = 1.111 (0x8E38E3).
        StreamCase{"BeyondTheLinkBandwidth",
                   [](DpLinkRig &r) { RunPipeA(r, MN{0x7E8E38E3, 0x800000, 0xBDA12, 0x80000}); },
                   "no signal: 4 lanes at 2.70 Gbit/s carry 8640 Mbit/s, the stream needs 9600 (400.0 MHz at 24 bits "
                   "per pixel)"},
        StreamCase{"TransferUnitOf1", [](DpLinkRig &r) { MN mn; mn.data_m = 0x0034CCCC; RunPipeA(r, mn); },
                   "no signal: transfer unit of 1 symbols (32 to 64 work)"},
        // Trained again, the port back on the stream, DPCD left at pattern 2.
        StreamCase{"TrainingPatternLeftInDpcd",
                   [](DpLinkRig &r) {
                     r.start_pattern1(0x0A, 0x84, 4, 0, 0);
                     r.bus().stall_us(100);
                     r.start_pattern2(4, 0, 0);
                     r.bus().stall_us(400);
                     r.port(kPortEnable | kVideo | PortLanes(4) | kEnhanced);
                   },
                   "no signal: link still in training (TRAINING_PATTERN_SET 0x22)"},
        StreamCase{"ScramblingLeftDisabled", [](DpLinkRig &r) { r.dpcd_write(0x102, {0x20}); },
                   "no signal: scrambling disabled (TRAINING_PATTERN_SET 0x20) on a scrambled stream"},
        StreamCase{"PortOnTheIdlePattern",
                   [](DpLinkRig &r) { r.port(kPortEnable | kIdle | PortLanes(4) | kEnhanced); },
                   "no signal: the port sends the idle pattern, not the video stream"},
        StreamCase{"FramingNotOnThePort", [](DpLinkRig &r) { r.port(kPortEnable | kVideo | PortLanes(4)); },
                   "no signal: enhanced framing in LANE_COUNT_SET but not on the port (0x84)"},
        StreamCase{"PipeOff", [](DpLinkRig &r) { r.bus().write(kPipeConfigA, 0); r.bus().stall_us(20000); },
                   "no signal: pipe A not running"},
        StreamCase{"PortOff", [](DpLinkRig &r) { r.port(kVideo | PortLanes(4) | kEnhanced); },
                   "no signal: port disabled"},
        // Trained again and ended straight from pattern 2 to the stream, or
        // with 10 us of idle pattern where the receiver needs two idle
        // periods (2 x 8192 symbols at 270 MHz = 60.7 us).
        StreamCase{"VideoStraightAfterPattern2",
                   [](DpLinkRig &r) {
                     r.start_pattern1(0x0A, 0x84, 4, 0, 0);
                     r.bus().stall_us(100);
                     r.start_pattern2(4, 0, 0);
                     r.bus().stall_us(400);
                     r.dpcd_write(0x102, {0x00});
                     r.port(kPortEnable | kVideo | PortLanes(4) | kEnhanced);
                   },
                   "no signal: the port went from training pattern 2 to the video stream without the idle "
                   "pattern between"},
        StreamCase{"IdlePatternTooShort",
                   [](DpLinkRig &r) {
                     r.start_pattern1(0x0A, 0x84, 4, 0, 0);
                     r.bus().stall_us(100);
                     r.start_pattern2(4, 0, 0);
                     r.bus().stall_us(400);
                     r.end_training(10);
                   },
                   "no signal: the idle pattern ran 10 us before the video stream, the receiver needs 61 us "
                   "(two idle periods of 8192 symbols) to align"},
        StreamCase{"IdlePatternLongEnough",
                   [](DpLinkRig &r) {
                     r.start_pattern1(0x0A, 0x84, 4, 0, 0);
                     r.bus().stall_us(100);
                     r.start_pattern2(4, 0, 0);
                     r.bus().stall_us(400);
                     r.end_training(62);
                   },
                   "shows image"},
        // The PHY's lane count words set for two lanes under a four-lane
        // link, and its lane stagger for a 1.62 Gbit/s clock (port clock
        // 162000 kHz: the 135001..270000 row is right, so take 67001..135000).
        StreamCase{"PhyLaneCountWordsForTwoLanes", [](DpLinkRig &r) { r.lane_words(2, 270000); },
                   "no signal: link not trained (lanes not aligned: the PHY's lane count words (0x40000000, "
                   "0x00000000, 0x00000000) join 2 lanes, the port drives 4)"},
        StreamCase{"PhyLaneStaggerForAnotherClock", [](DpLinkRig &r) { r.lane_words(4, 100000); },
                   "no signal: link not trained (lanes not aligned: the PHY's lane stagger words (0x00061F47, "
                   "0x00571F47) do not suit a 270000 kHz port clock (0x00061F4D, 0x00571F4D))"}),
    [](const auto &info) { return std::string(info.param.name); });

// With down-spread the link clock averages 0.25 % low; M/N raised by 0.25 %
// (data M 0x34EE96, link M 0x46937) give the pipe 270000 x 0.9975 x 0x46937
// / 0x80000 = 148499 kHz.
TEST(DpStream, DownspreadLinkWithRaisedMN) {
  DpLinkRig rig(2);
  Stream(rig, true, MN{0x7E34EE96, 0x800000, 0x46937, 0x80000});
  EXPECT_EQ(rig.sink().verdict(), "shows image");
  EXPECT_NEAR(rig.sink().signal().pipe_clock_khz, 148499, 1);
}

// The stream clock the receiver regenerates follows data M/N within 0.1 %:
// with down-spread, data M/N without the 0.25 % correction (link M raised,
// data M not) is off by the spread and shows nothing.
TEST(DpStream, DataMNMustFollowThePipeWithinATenthOfAPercent) {
  DpLinkRig rig(2);
  Stream(rig, true, MN{0x7E34CCCC, 0x800000, 0x46937, 0x80000});
  EXPECT_EQ(rig.sink().verdict(), "no signal: M/N gives 148.1 MHz, pipe runs 148.5 MHz");
  // 0.08 % high (data M 0x34CCCC + 0x0AE0) is still followed.
  RunPipeA(rig, MN{0x7E34EE96 + 0x0AE0, 0x800000, 0x46937, 0x80000});
  EXPECT_EQ(rig.sink().verdict(), "shows image");
}

TEST(DpStream, ReportGivesTheLinkAsTheSinkHasIt) {
  DpLinkRig rig(2);
  Stream(rig);
  const nlohmann::ordered_json link = RunReportDpLink(rig.bus().machine(), 2);
  EXPECT_EQ(link.dump(), R"({"rate_mbps":2700,"lanes":4,"trained":true,"training_passes":1,)"
                         R"("swing":[0,0,0,0],"pre_emphasis":[0,0,0,0]})");
  EXPECT_EQ(DpLinkText(link), "4 lanes at 2.70 Gbit/s, trained (1 training pass), swing 0/0/0/0, pre-emphasis 0/0/0/0");
  const nlohmann::ordered_json outputs = RunReportDpOutputs(rig.bus().machine());
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0]["pipe"], "A");
  EXPECT_EQ(outputs[0]["timing"]["pixel_clock_khz"], 148500);
  EXPECT_EQ(outputs[0]["verdict"], "shows image");
}

// The drive words of the DisplayPort drive settings, as the sink measures
// them: steady level = W1 bits 23:16 x 1000/128 mV x (W3 bits 31:24 / 128),
// pre-emphasis = 20 log(128 / W3 bits 31:24).
TEST(DpDrive, DriveSettingsDecodeToTheirLevels) {
  for (const DriveWords &d : kDrive) {
    const DpDrive drive = DecodeDpDrive(d.w1, d.w3);
    EXPECT_EQ(drive.swing, static_cast<int>(d.swing)) << d.swing << "/" << d.pre << ": " << drive.steady_mv << " mV";
    EXPECT_EQ(drive.pre_emphasis, static_cast<int>(d.pre)) << d.swing << "/" << d.pre << ": " << drive.pre_emphasis_db
                                                            << " dB";
  }
  // 0x34 x 1000 / 128 = 406 mV; 0x9A = 1203 mV; 0x9A x 0x2B / 128 = 404 mV
  // steady at 9.5 dB.
  EXPECT_NEAR(DecodeDpDrive(0x00349800, 0x80800000).steady_mv, 406.25, 0.01);
  EXPECT_NEAR(DecodeDpDrive(0x009A9800, 0x2B2B0000).pre_emphasis_db, 9.47, 0.01);
  // A low-swing setting (0x1A: 203 mV) is below DisplayPort level 0.
  EXPECT_EQ(DecodeDpDrive(0x001A9800, 0x80800000).swing, -1);
}

}  // namespace
}  // namespace fl::sim::test
