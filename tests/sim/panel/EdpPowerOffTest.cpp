// The eDP panel judges the power-off of a lit panel as it judges the
// power-up: the backlight enable drops first, its PWM keeps running for the
// panel's PWM-off time, the video ends after the backlight (by the panel's
// time), and the supply goes off after the video. Each case lights the
// panel from the registers (sequencer B on port 1, the display PWM of pipe
// B, port 1 sending pipe B's stream) and powers it off in one order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/dp/DpLinkRig.h"

namespace fl::sim::test {
namespace {

constexpr uint32_t kControlB = 0x1E1304, kOnB = 0x1E1308, kOffB = 0x1E130C, kKey = 0xABCD0000;
constexpr uint32_t kPwmControlB = 0x1E1350, kPwmPeriodB = 0x1E1354;
constexpr uint32_t kTranscoderB = 0x1E1000, kPipeConfigB = 0x1F1008;
constexpr uint32_t kPowerOn = 0x1, kBacklight = 0x4;

// PipeOff ends the video at the end of the frame the pipe is in (within
// 16.7 ms at 60 Hz); the cases wait a frame after it.
enum class Step { BacklightOff, PwmOff, PipeOff, PowerOff, Wait10ms, WaitFrame };

struct Case {
  const char *name;
  std::vector<Step> order;
  const char *finding;  // "" : none
};

std::string PowerOff(const std::vector<Step> &order) {
  SinkDescription d;
  d.panel.t3_max_ms = 1;
  d.panel.pwm_off_ms = 5;
  d.panel.video_off_after_backlight_ms = 5;
  d.panel.supply_off_after_video_ms = 0;
  d.panel.backlight_after_video_ms = 0;
  DpLinkRig rig(1, d, MakeEdid(0), SinkType::Edp);
  ModelBus &bus = rig.bus();
  bus.write(kControlB, kKey);
  bus.write(kOnB, 0x40000000);  // port 1, no delays
  bus.write(kOffB, 0);
  bus.write(kControlB, kKey | kPowerOn);
  rig.clock(k270000);
  // Pipe B: 1920 x 1080 (totals 2200 x 1125) on the link's stream clock.
  const uint32_t words[] = {0x0897077F, 0x0897077F, 0x080307D7, 0x04640437, 0x04640437, 0x0440043B};
  for (unsigned i = 0; i < 6; ++i) bus.write(kTranscoderB + 4 * i, words[i]);
  bus.write(kTranscoderB + 0x1C, 0x077F0437);
  bus.write(kTranscoderB + 0x30, 0x7E699998);
  bus.write(kTranscoderB + 0x34, 0x800000);
  bus.write(kTranscoderB + 0x40, 0x46666);
  bus.write(kTranscoderB + 0x44, 0x80000);
  rig.port(kPortEnable | kVideo | PortLanes(2) | (1u << 16));
  bus.write(kPipeConfigB, 1u << 31);
  bus.write(kPwmPeriodB, (6000u << 16) | 3000u);  // 200 Hz, half level
  bus.write(kPwmControlB, 1u << 31);
  bus.stall_us(20'000);
  bus.write(kControlB, kKey | kPowerOn | kBacklight);
  bus.stall_us(20'000);
  uint32_t control = kKey | kPowerOn | kBacklight;
  for (Step s : order) {
    switch (s) {
      case Step::BacklightOff: bus.write(kControlB, control &= ~kBacklight); break;
      case Step::PwmOff: bus.write(kPwmControlB, 0); break;
      case Step::PipeOff: bus.write(kPipeConfigB, 0); break;
      case Step::PowerOff: bus.write(kControlB, control &= ~(kPowerOn | kBacklight)); break;
      case Step::Wait10ms: bus.stall_us(10'000); break;
      case Step::WaitFrame: bus.stall_us(17'000); break;
    }
  }
  bus.stall_us(100'000);
  rig.bus().read(0x1E1300);
  const EdpPanelSink::PowerSequence ps = sinks(bus.machine()).edp(1)->power_sequence();
  std::string findings;
  for (const std::string &f : ps.findings) findings += f + "; ";
  return findings;
}

TEST(EdpPanelPowerOff, JudgedLikeThePowerUp) {
  using S = Step;
  const Case cases[] = {
      {"InOrderWithTheDelays",
       {S::BacklightOff, S::Wait10ms, S::PwmOff, S::PipeOff, S::WaitFrame, S::PowerOff}, ""},
      {"PwmStoppedWithTheBacklight", {S::BacklightOff, S::PwmOff, S::Wait10ms, S::PipeOff, S::WaitFrame, S::PowerOff},
       "backlight PWM stopped 0.0 ms after the backlight enable dropped, panel needs 5.0 ms"},
      {"PwmStoppedBeforeTheBacklight",
       {S::PwmOff, S::Wait10ms, S::BacklightOff, S::Wait10ms, S::PipeOff, S::WaitFrame, S::PowerOff},
       "backlight PWM stopped 10.0 ms before the backlight enable dropped"},
      {"VideoOffBeforeTheBacklight",
       {S::PipeOff, S::WaitFrame, S::BacklightOff, S::Wait10ms, S::PwmOff, S::PowerOff},
       "ms before the backlight went off, panel needs it 5.0 ms after"},
      {"SupplyOffUnderTheVideo", {S::BacklightOff, S::Wait10ms, S::PwmOff, S::PowerOff, S::Wait10ms, S::PipeOff},
       "supply switched off while the video still ran"},
      // The sequencer drops the backlight itself at the power-off request,
      // after the video the driver stopped.
      {"PowerOffWithoutTheBacklightFirst", {S::PipeOff, S::WaitFrame, S::PowerOff},
       "ms before the backlight went off"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string findings = PowerOff(c.order);
    if (*c.finding == 0) {
      EXPECT_EQ(findings, "");
    } else {
      EXPECT_THAT(findings, ::testing::HasSubstr(c.finding));
    }
  }
}

}  // namespace
}  // namespace fl::sim::test
