// Backlight PWM from its three sources against the PMIC, low-power PWM and
// register models: the arithmetic of each source, brightness limits, the
// start and stop order, and a table frequency of 0.
#include <gtest/gtest.h>

#include "driver/support/LowPowerRig.h"
#include "pipeline/PipelineSelection.h"
#include "sim/panel/PanelModels.h"
#include "support/Backlight.h"

namespace fl::test {
namespace {

// Drives the three backlight PWM sources through configure or set, start and stop, and checks what
// reaches the models behind a LowPowerRig. The panel record carries the request in and some
// results out: a raised frequency, a limited brightness or a brightness of 0 comes back in it, and
// the next call works from those values. The display PWM also depends on mPipeline.PipeIndex,
// which lies outside the record and must be set before its calls. Tests that reuse one rig compare
// access counts, because the trace keeps growing.
PANEL_INFO PwmPanel(UINT32 frequency, UINT32 brightness, UINT8 control = 1, UINT8 controller = 0) {
  PANEL_INFO panel = {};
  panel.BacklightType = BACKLIGHT_TYPE_PWM;
  panel.BacklightControl = control;
  panel.BacklightController = controller;
  panel.PwmFrequency = frequency;
  panel.Brightness = brightness;
  return panel;
}

TEST(Backlight, NotPwmDrivenTouchesNothing) {
  LowPowerRig rig;
  PANEL_INFO panel = PwmPanel(200, 100);
  panel.BacklightType = 1;
  mPipeline.PipeIndex = PIPE_A;
  // The functions share one signature, so a single loop can hand the same record to all three
  // sources.
  EFI_STATUS (*ops[])(PANEL_INFO *) = {PmicBacklightSetup, PmicPwmStart, PmicPwmStop, PwmConfigure, PwmStart,
                                       PwmStop, DisplayPwmSet, DisplayPwmStart, DisplayPwmStop};
  for (auto op : ops) EXPECT_EQ(op(&panel), EFI_SUCCESS);
  EXPECT_TRUE(rig.Accesses().empty());
  // A skipped start must not sit out a PWM period either; the trace alone would not show such a
  // wait.
  EXPECT_EQ(rig.machine().pei().stall_calls(), 0u);
}

// The base unit is frequency x 65536 / 19200000, rounded to nearest: remainders 7014400 and
// 7936000 lie below half the divisor (9600000) and round down, 15872000 rounds up. The on-time
// divisor is 255 minus brightness but at least 1, so 100 gives 155 and 255 gives 1.
TEST(PwmConfigure, BaseUnitRoundingAndOnTimeDivisor) {
  struct Case {
    UINT32 frequency, brightness;
    UINT32 stored_frequency, base_unit, on_time;
  } cases[] = {
      {200, 100, 400, 1, 155},   // 26214400 / 19200000 = 1 r 7014400: 1
      {1000, 0, 1000, 3, 255},   // 65536000 / 19200000 = 3 r 7936000: 3
      {2000, 254, 2000, 7, 1},   // 131072000 / 19200000 = 6 r 15872000: 7
      {2000, 255, 2000, 7, 1},   // 255 also gives 1
      {2000, 300, 2000, 7, 1},   // above 255 counts as 255
  };
  for (const Case &c : cases) {
    // A new rig for each case keeps the enable set by the previous PwmStart away from the check
    // that configuring does not start.
    LowPowerRig rig;
    PANEL_INFO panel = PwmPanel(c.frequency, c.brightness);
    ASSERT_EQ(PwmConfigure(&panel), EFI_SUCCESS);
    EXPECT_EQ(panel.PwmFrequency, c.stored_frequency);
    const sim::PwmController::Output out = rig.low_power().pwm(0).output();
    EXPECT_EQ(out.base_unit, c.base_unit) << c.frequency;
    EXPECT_EQ(out.on_time_divisor, c.on_time) << c.brightness;
    EXPECT_FALSE(out.enabled) << "configure does not start";
    ASSERT_EQ(PwmStart(&panel), EFI_SUCCESS);
    EXPECT_TRUE(rig.low_power().pwm(0).output().enabled);
  }
}

TEST(PwmStartStop, StopRunsAtDutyZeroForAPeriodThenDisables) {
  LowPowerRig rig;
  PANEL_INFO panel = PwmPanel(1000, 200, 1, 1);  // controller 1: 0:30.2
  ASSERT_EQ(PwmConfigure(&panel), EFI_SUCCESS);
  const double before = rig.now_us();
  ASSERT_EQ(PwmStart(&panel), EFI_SUCCESS);
  EXPECT_GE(rig.now_us() - before, 1000.0) << "one period of 1 ms";
  // The level is the inverse of the divisor: brightness 200 is programmed as 255 - 200 = 55 and
  // read back as 200. Controller 0 staying at 0 shows that BacklightController picks the target.
  EXPECT_EQ(rig.low_power().pwm(1).output().level, 200u);
  EXPECT_EQ(rig.low_power().pwm(0).output().level, 0u);
  ASSERT_EQ(PwmStop(&panel), EFI_SUCCESS);
  // Stopping overwrites the caller's brightness, so the old level must be put back in the record
  // before it is configured for light again.
  EXPECT_EQ(panel.Brightness, 0u);
  EXPECT_FALSE(rig.low_power().pwm(1).output().enabled);
  EXPECT_EQ(rig.low_power().pwm(1).output().on_time_divisor, 255u);
  // Controller 2 is out of range: nothing, success.
  PANEL_INFO other = PwmPanel(1000, 200, 1, 2);
  // The trace already holds the accesses of controller 1, hence a count before and after instead
  // of a check for empty.
  const size_t accesses = rig.Accesses().size();
  EXPECT_EQ(PwmConfigure(&other), EFI_SUCCESS);
  EXPECT_EQ(rig.Accesses().size(), accesses);
}

TEST(DisplayPwm, PeriodDutyPolarityAndStop) {
  LowPowerRig rig;
  sim::DisplayController &display = rig.machine().display();
  PANEL_INFO panel = PwmPanel(200, 128, 2);
  mPipeline.PipeIndex = PIPE_A;
  ASSERT_EQ(DisplayPwmSet(&panel), EFI_SUCCESS);
  // Period 19200000 / (200 x 16) = 6000; duty 128 x 6000 / 255 = 3011.
  EXPECT_EQ(display.peek(DISPLAY_PWM_PERIOD_DUTY_A_REG), 0x17700BC3u);
  // Polarity is changed after DisplayPwmSet on purpose: it belongs to the control register written
  // by DisplayPwmStart, not to the period and duty word.
  panel.BacklightPolarity = BACKLIGHT_POLARITY_INVERTED;
  ASSERT_EQ(DisplayPwmStart(&panel), EFI_SUCCESS);
  EXPECT_EQ(display.peek(DISPLAY_PWM_CONTROL_A_REG), DISPLAY_PWM_CONTROL_ENABLE | DISPLAY_PWM_CONTROL_INVERTED);
  // What the panel's backlight receives: 19200000 / (16 x 6000) = 200 Hz,
  // high for (6000 - 3011) / 6000 of a period, 127 of 255.
  sim::DisplayPwm::Output signal = sim::panel_models(rig.machine()).display_pwm().output(PIPE_A);
  EXPECT_TRUE(signal.enabled);
  EXPECT_DOUBLE_EQ(signal.frequency_hz, 200.0);
  EXPECT_EQ(signal.level, 127u);
  ASSERT_EQ(DisplayPwmStop(&panel), EFI_SUCCESS);
  // Stop clears the enable bit but keeps the inversion, and sets the duty to 0 while the period of
  // 6000 stays.
  EXPECT_EQ(display.peek(DISPLAY_PWM_CONTROL_A_REG), DISPLAY_PWM_CONTROL_INVERTED);
  EXPECT_EQ(display.peek(DISPLAY_PWM_PERIOD_DUTY_A_REG), 6000u << 16);
  EXPECT_EQ(sim::panel_models(rig.machine()).display_pwm().output(PIPE_A).level, 0u) << "backlight dark";

  mPipeline.PipeIndex = PIPE_B;
  panel.Brightness = 255;
  ASSERT_EQ(DisplayPwmSet(&panel), EFI_SUCCESS);
  // Full brightness makes the duty equal to the period, 255 x 6000 / 255 = 6000, in the low half
  // of the word.
  EXPECT_EQ(display.peek(DISPLAY_PWM_PERIOD_DUTY_B_REG), (6000u << 16) | 6000u);
  mPipeline.PipeIndex = PIPE_C;  // no PWM on pipe C: nothing
  const size_t accesses = rig.Accesses().size();
  EXPECT_EQ(DisplayPwmStart(&panel), EFI_SUCCESS);
  EXPECT_EQ(rig.Accesses().size(), accesses);
}

// Below about 18.3 Hz the period (19200000 / (16 x f) clocks) no longer fits
// its 16 bits: the PWM runs at its longest period with the brightness kept.
TEST(DisplayPwm, AFrequencyBelowTheLongestPeriodRunsAtThatPeriod) {
  struct Case {
    UINT32 frequency_hz;
    uint32_t period;
    double frequency_out_hz;
  } cases[] = {
      {19, 63157, 19200000.0 / (16 * 63157)},  // 1200000 / 19: still fits
      {18, 65535, 19200000.0 / (16 * 65535)},  // 66666 clocks: held at 65535 (18.31 Hz)
      {1, 65535, 19200000.0 / (16 * 65535)},   // 1200000 clocks would leave 20352 (59.0 Hz) in the field
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.frequency_hz);
    LowPowerRig rig;
    PANEL_INFO panel = PwmPanel(c.frequency_hz, 128, 2);
    mPipeline.PipeIndex = PIPE_A;
    ASSERT_EQ(DisplayPwmSet(&panel), EFI_SUCCESS);
    ASSERT_EQ(DisplayPwmStart(&panel), EFI_SUCCESS);
    sim::DisplayPwm::Output signal = sim::panel_models(rig.machine()).display_pwm().output(PIPE_A);
    EXPECT_EQ(signal.period, c.period);
    EXPECT_NEAR(signal.frequency_hz, c.frequency_out_hz, 0.01);
    // The duty must come from the limited period: 128 x 65535 / 255 = 32896 reads back as 128.
    // Taken from the 66666 clocks of 18 Hz it would be 33463, about 130 of 255.
    EXPECT_EQ(signal.level, 128u) << "128 of 255 asked: the duty follows the period";
  }
}

TEST(PmicBacklight, DividerDutyAndFullScale) {
  LowPowerRig rig;
  const sim::Pmic &pmic = rig.low_power().pmic();
  PANEL_INFO panel = PwmPanel(200, 255, 0, 1);
  ASSERT_EQ(PmicBacklightSetup(&panel), EFI_SUCCESS);
  EXPECT_EQ(pmic.reg(0x4F), 0xFC) << "255 is written as 0xFC";
  panel.Brightness = 300;
  ASSERT_EQ(PmicBacklightSetup(&panel), EFI_SUCCESS);
  // The limit is written back to the record, not just applied to the register value.
  EXPECT_EQ(panel.Brightness, 255u);
  EXPECT_EQ(pmic.reg(0x4F), 0xFC);
  panel.Brightness = 100;
  ASSERT_EQ(PmicBacklightSetup(&panel), EFI_SUCCESS);
  EXPECT_EQ(pmic.reg(0x4F), 100);
  ASSERT_EQ(PmicPwmStart(&panel), EFI_SUCCESS);
  EXPECT_EQ(pmic.reg(0x4C), 0x80 | 116) << "6000000 / 51200 - 1 = 116, enabled";
  EXPECT_EQ(pmic.channel(1).level, 100u);
  ASSERT_EQ(PmicPwmStop(&panel), EFI_SUCCESS);
  // Stop drops bit 0x80 and leaves the divider in place.
  EXPECT_EQ(pmic.reg(0x4C), 116);
  EXPECT_FALSE(pmic.channel(1).enabled);
}

TEST(PmicBacklight, StartReportsAFailedUpdate) {
  sim::LowPowerConfig config;
  // The refusal is part of the configuration, so it has to be set before the rig is built from it.
  // Start is called without a setup first, which makes the error its own.
  config.pmic_nack = true;
  LowPowerRig rig(config);
  PANEL_INFO panel = PwmPanel(200, 100, 0, 0);
  EXPECT_EQ(PmicPwmStart(&panel), EFI_DEVICE_ERROR);
  EXPECT_EQ(PmicBacklightSetup(&panel), EFI_DEVICE_ERROR);
}

// A table frequency of 0 would divide by zero on three paths; it counts as
// 400 Hz there and is not stored.
TEST(Backlight, FrequencyZeroCountsAs400Hz) {
  LowPowerRig rig;
  PANEL_INFO panel = PwmPanel(0, 255, 2);
  mPipeline.PipeIndex = PIPE_A;
  ASSERT_EQ(DisplayPwmSet(&panel), EFI_SUCCESS);
  EXPECT_EQ(rig.machine().display().peek(DISPLAY_PWM_PERIOD_DUTY_A_REG), (3000u << 16) | 3000u)
      << "19200000 / (400 x 16) = 3000";
  const double before = rig.now_us();
  ASSERT_EQ(DisplayPwmStart(&panel), EFI_SUCCESS);
  EXPECT_NEAR(rig.now_us() - before, 2500.0, 50.0) << "one period of 1000000 / 400 us";
  // Unlike PwmConfigure, which stores its raised 400 in the record, these paths leave the 0 there,
  // so each has to apply the substitute itself.
  EXPECT_EQ(panel.PwmFrequency, 0u);

  PANEL_INFO pmic = PwmPanel(0, 10, 0, 0);
  ASSERT_EQ(PmicPwmStart(&pmic), EFI_SUCCESS);
  // The division truncates before the 1 is taken off: 6000000 / 102400 = 58, less 1 is 57.
  EXPECT_EQ(rig.low_power().pmic().reg(0x4B), 0x80 | 57) << "6000000 / (400 x 256) - 1 = 57";
  EXPECT_EQ(pmic.PwmFrequency, 0u);
}

}  // namespace
}  // namespace fl::test
