// An HDMI sink on port 1 fed through the registers: port PLL, lanes, pipe
// timing, port register and the AVI infoframe buffer of the pipe; the
// sink's verdict follows what the hardware sends.
#include <gtest/gtest.h>

#include "sim/platform/VirtualPlatform.h"
#include "sim/ports/Sinks.h"
#include "tests/sim/devices/TestEdid.h"
#include "tests/sim/display/PllSetup.h"

namespace fl::sim::test {
namespace {

constexpr uint32_t kPhyControl = 0x1E0100;
constexpr uint32_t kGroup0LanesOn = 1u << 24;
constexpr uint32_t kPort1 = 0x1E1140;
constexpr uint32_t kInfoControl = 0x1E0200, kInfoData = 0x1E0208;  // pipe A
constexpr uint32_t kPipeConfigA = 0x1F0008;

void Program1080pPipeA(ModelBus &bus) {
  bus.write(0x1E0000, 0x0897077F);
  bus.write(0x1E0004, 0x0897077F);
  bus.write(0x1E0008, 0x080307D7);
  bus.write(0x1E000C, 0x04640437);
  bus.write(0x1E0010, 0x04640437);
  bus.write(0x1E0014, 0x0440043B);
  bus.write(0x1E001C, 0x077F0437);
}

void LoadAvi(ModelBus &bus, uint32_t word1) {
  bus.write(kInfoControl, 0);
  const uint32_t words[8] = {0x000D0282, word1, 0, 0, 0, 0, 0, 0};
  for (uint32_t w : words) bus.write(kInfoData, w);
  bus.write(kInfoControl, 0x80210000u | (1u << 29));  // on, port 1, AVI, every frame
}

class HdmiPortModel : public ::testing::Test {
 protected:
  static PlatformConfig Config() {
    PlatformConfig config;
    SinkDescription d;
    d.port = 1;
    d.type = SinkType::Hdmi;
    d.edid = MakeEdid(0);
    config.sinks.push_back(d);
    return config;
  }
  void Light(const PllProgram &pll) {
    bus.phy_write_byte(kPhy0, 0x8222, 0x10);  // port 1 on clock channel 0
    LockPll(bus, 0, pll);
    bus.write(kPhyControl, kGroup0LanesOn);
    Program1080pPipeA(bus);
    bus.write(kPipeConfigA, 1u << 31);
    // Enabled, pipe A, HDMI mode, positive syncs (the monitor's 1080p is +H +V).
    bus.write(kPort1, (1u << 31) | (1u << 9) | (1u << 4) | (1u << 3));
    LoadAvi(bus, 0x0003006C);
    bus.stall_us(100);
  }
  std::string Verdict() { return sinks(bus.machine()).tmds(1)->verdict(); }
  ModelBus bus{Config()};
};

TEST_F(HdmiPortModel, ShowsTheImageWithTheRightClockAndInfoframe) {
  Light(k148500);
  EXPECT_EQ(Verdict(), "shows image");
  const TmdsSignal &got = sinks(bus.machine()).tmds(1)->received();
  EXPECT_NEAR(got.tmds_clock_khz, 148500, 0.5);
  EXPECT_EQ(got.pipe, 0);
  EXPECT_TRUE(got.hdmi_mode);
  ASSERT_TRUE(got.avi);
  EXPECT_TRUE(got.avi->checksum_ok);
  EXPECT_EQ(got.avi->type, 0x82);
  // The index in the control register moves on by one per data word and
  // reads back the buffer in the same order.
  bus.write(kInfoControl, 0);
  bus.write(kInfoData, 0x11);
  bus.write(kInfoData, 0x22);
  EXPECT_EQ(bus.read(kInfoControl) & 0xF, 2u);
  bus.write(kInfoControl, 0);
  EXPECT_EQ(bus.read(kInfoData), 0x11u);
  EXPECT_EQ(bus.read(kInfoData), 0x22u);
}

TEST_F(HdmiPortModel, VerdictFollowsTheRegisters) {
  Light(k148500);
  LoadAvi(bus, 0x0003006D);  // checksum one too high
  EXPECT_EQ(Verdict(), "no signal: AVI infoframe checksum 0x6d wrong (bytes sum to 0x1, not 0)");
  // Infoframes sent to port 2 do not reach this sink: an HDMI-mode stream
  // without one shows nothing, and the verdict names where it went.
  bus.write(kInfoControl, 0x80210000u | (2u << 29));
  EXPECT_EQ(Verdict(),
            "no signal: HDMI-mode stream without an AVI infoframe: pipe A sends it to port 2 (infoframe control bits "
            "30:29), not to port 1");
  // Positive syncs on a monitor whose detailed timing has them; negative
  // ones are the wrong edges.
  LoadAvi(bus, 0x0003006C);
  bus.write(kPort1, (1u << 31) | (1u << 9) | (1u << 4));
  EXPECT_EQ(Verdict(),
            "wrong picture: sync polarity -H +V (port register bits 3, 4), 1920x1080@60 (detailed) has +H +V: the sink "
            "takes the wrong edges of the pulses");
  bus.write(kPort1, 1u << 9);
  EXPECT_EQ(Verdict(), "no signal: port disabled");
}

TEST_F(HdmiPortModel, ClockOffByMoreThanHalfAPercentIsRefused) {
  // M2 = 29 + 0x38346E / 2^22 = 29.8782: 5000 x 29.8782 = 149391 kHz, 0.6 % high.
  Light({29, 0x38346E, 1, 4, 2});
  EXPECT_EQ(Verdict(), "no signal: TMDS clock 149.4 MHz is 0.6% away from 1920x1080@60 (148.5 MHz)");
}

}  // namespace
}  // namespace fl::sim::test
