// Running the panel's command sequences, the GPIO pads they drive, and the
// panel power and backlight built on them. Blocks are written out byte by
// byte and held in buffers of exactly their length, so that a sanitizer
// build catches a read past the sequence.
#include <gtest/gtest.h>

#include <vector>

#include "support/I2c.h"
#include "DsiRig.h"
#include "dsi/DsiController.h"
#include "dsi/PanelSequence.h"
#include "sim/devices/I2cBus.h"
#include "sim/ports/Sinks.h"
#include "sim/lowpower/LowPowerModels.h"
#include "table/PanelData.h"

namespace fl::test {
namespace {

constexpr uint8_t kPortGpio0 = 0x13, kPortGpio1 = 0xA8;

// Block 53 (id, u16 size, payload) of one panel entry (index 0).
std::vector<uint8_t> Block(uint8_t version, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> payload = {version};
  if (version >= 3) {
    const uint32_t area = static_cast<uint32_t>(5 + data.size());
    payload.insert(payload.end(), {uint8_t(area), uint8_t(area >> 8), uint8_t(area >> 16), uint8_t(area >> 24)});
    const uint32_t n = static_cast<uint32_t>(data.size());
    payload.insert(payload.end(), {0, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
  } else {
    payload.insert(payload.end(), {0, uint8_t(data.size()), uint8_t(data.size() >> 8)});
  }
  payload.insert(payload.end(), data.begin(), data.end());
  // Reserved first: GCC 12 misjudges the bounds of an insert into a vector
  // made from a short list.
  std::vector<uint8_t> block;
  block.reserve(3 + payload.size());
  block.insert(block.end(), {53, uint8_t(payload.size()), uint8_t(payload.size() >> 8)});
  block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

// A version-3 sequence: id, u32 size, elements, end byte.
std::vector<uint8_t> Seq3(uint8_t id, const std::vector<uint8_t> &elements) {
  const uint32_t n = static_cast<uint32_t>(elements.size() + 1);
  std::vector<uint8_t> s = {id, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  s.insert(s.end(), elements.begin(), elements.end());
  s.push_back(0);
  return s;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Version-3 elements (type, size, fields).
std::vector<uint8_t> Wait3(uint32_t us) { return {2, 4, uint8_t(us), uint8_t(us >> 8), uint8_t(us >> 16), uint8_t(us >> 24)}; }
[[maybe_unused]] std::vector<uint8_t> Gpio3(uint8_t number, uint8_t value) { return {3, 3, 0, number, value}; }
std::vector<uint8_t> Pmic3(uint8_t reg, uint8_t value) {
  return {6, 15, 0, 0x6E, 0, reg, 0, 0, 0, value, 0, 0, 0, 1, 0, 0, 0};
}

class SequenceRun : public ::testing::Test {
 protected:
  SequenceRun() : device_(DsiDevice(DSI_PORT_A)) {
    mPmicI2cBus = 6;
    device_.panel.PanelDelays = panel_delays_;
    device_.panel.BacklightDelays = backlight_delays_;
    device_.panel.BacklightType = 1;  // no PWM: the backlight steps touch no controller
  }
  EFI_STATUS Parse(uint8_t version, const std::vector<uint8_t> &data) {
    block_ = Block(version, data);
    return ParsePanelSequences(block_.data(), static_cast<UINT32>(block_.size() - 3), &device_.device);
  }
  EFI_STATUS Run(unsigned id) { return RunPanelSequence(mSequence[id], &device_.device); }
  uint32_t Pad(uint8_t port, uint32_t reg) { return rig_.models().sideband_register(port, reg); }

  PipelineRig rig_;
  TestDevice device_;
  UINT16 panel_delays_[5] = {10, 20, 30, 40, 50};
  UINT16 backlight_delays_[2] = {5, 6};
  std::vector<uint8_t> block_;
};

TEST_F(SequenceRun, Version2WaitSequence) {
  // Id 3, one wait of 1000 us, end of sequence, end of the panel's list.
  ASSERT_EQ(Parse(2, {3, 2, 0xE8, 0x03, 0, 0, 0, 0}), EFI_SUCCESS);
  ASSERT_NE(mSequence[3], nullptr);
  EXPECT_EQ(Run(3), EFI_SUCCESS);
  EXPECT_EQ(rig_.stalled_us(), 1000u);
}

TEST_F(SequenceRun, Ids10And11OnlyFromVersion3) {
  EXPECT_EQ(Parse(2, {10, 0, 0}), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Parse(3, Cat({Seq3(10, Wait3(700)), {0}})), EFI_SUCCESS);
  // Panel power on runs sequence 10 (not the PMIC) and waits PanelDelays[0].
  EXPECT_EQ(DsiPanelPowerOn(&device_.device), EFI_SUCCESS);
  EXPECT_EQ(rig_.stalled_us(), 700u + 10u * 100u);
  EXPECT_EQ(sim::low_power(rig_.machine()).pmic().writes(), 0u);
}

TEST_F(SequenceRun, UnknownElementParsesButFailsWhenRun) {
  // Version 3 steps over a sequence by its size: a type 7 element parses.
  ASSERT_EQ(Parse(3, Cat({Seq3(2, Cat({Wait3(100), {7, 2, 0xAA, 0xBB}})), {0}})), EFI_SUCCESS);
  EXPECT_EQ(Run(2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig_.stalled_us(), 100u);  // the wait before it ran
}

TEST_F(SequenceRun, NothingRunsWithoutTheParse) {
  // No entry for panel index 1.
  device_.panel.PanelIndex = 1;
  EXPECT_EQ(Parse(3, Cat({Seq3(1, Wait3(100)), {0}})), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RunPanelSequence(block_.data() + 3 + 5 + 5, &device_.device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig_.stalled_us(), 0u);
}

TEST_F(SequenceRun, ElementsStayInsideTheSequence) {
  struct Case {
    const char *name;
    std::vector<uint8_t> elements;  // of sequence 1, before its end byte
  };
  const Case cases[] = {
      // Packet element claiming 200 payload bytes in a sequence of 12.
      {"packet length past the end", {1, 6, 0, 0x39, 200, 0, 0x2A, 0x00}},
      // I2C element claiming 50 payload bytes.
      {"I2C length past the end", {4, 8, 0, 0xFF, 0, 0x50, 0, 0x10, 50, 1}},
      {"PMIC element cut", {6, 15, 0, 0x6E, 0, 0x52}},
      {"wait cut", {2, 4, 0x10}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The sequence's size covers exactly these bytes and no end byte.
    const uint32_t n = static_cast<uint32_t>(c.elements.size());
    std::vector<uint8_t> seq = {1, uint8_t(n), 0, 0, 0};
    seq.insert(seq.end(), c.elements.begin(), c.elements.end());
    seq.push_back(0);  // the end of the panel's list, outside the sequence
    ASSERT_EQ(Parse(3, seq), EFI_SUCCESS);
    rig_.ClearTrace();
    EXPECT_EQ(Run(1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(rig_.AccessesIn(kDsiA, kDsiC + 0x1FC), 0u);
    EXPECT_EQ(rig_.Writes(0x18510C).size(), 0u);  // no DDC transfer either
  }
  // A pointer that is not a recorded start is refused.
  ASSERT_EQ(Parse(3, Cat({Seq3(1, Wait3(5)), {0}})), EFI_SUCCESS);
  EXPECT_EQ(RunPanelSequence(mSequence[1] + 5, &device_.device), EFI_INVALID_PARAMETER);
}

// An I2C target that keeps the bytes of each write.
class Recorder : public sim::I2cTarget {
 public:
  bool start(bool) override {
    writes.emplace_back();
    return true;
  }
  bool write(uint8_t byte) override {
    writes.back().push_back(byte);
    return true;
  }
  uint8_t read() override { return 0; }
  void stop() override {}
  std::vector<std::vector<uint8_t>> writes;
};

TEST_F(SequenceRun, I2cElementsReachTheDdcControllerOrALowPowerBus) {
  Recorder ddc, low_power;
  sim::sinks(rig_.machine()).ddc().bus(1)->attach(0x37, &ddc);
  sim::low_power(rig_.machine()).i2c(2)->bus().attach(0x2C, &low_power);
  // Selector 0xFF: the DDC controller, target 0x37, register 0x51, 2 bytes.
  // Selector 0, bus 2: the low-power controller, target 0x2C, register 0x10.
  // A skipped element (type 5, 3 bytes) in between, then a zero-length
  // low-power write, which is refused.
  ASSERT_EQ(Parse(3, Cat({Seq3(1, Cat({{4, 8, 0, 0xFF, 0, 0x37, 0, 0x51, 2, 0xAA, 0xBB},
                                        {5, 9, 0, 0, 0, 0, 0, 3, 1, 2, 3},
                                        {4, 7, 0, 0, 2, 0x2C, 0, 0x10, 1, 0xCC}})),
                          Seq3(2, {4, 6, 0, 0, 2, 0x2C, 0, 0x10, 0}), {0}})),
            EFI_SUCCESS);
  EXPECT_EQ(Run(1), EFI_SUCCESS);
  ASSERT_EQ(ddc.writes.size(), 1u);
  EXPECT_EQ(ddc.writes[0], (std::vector<uint8_t>{0x51, 0xAA, 0xBB}));
  ASSERT_EQ(low_power.writes.size(), 1u);
  EXPECT_EQ(low_power.writes[0], (std::vector<uint8_t>{0x10, 0xCC}));
  EXPECT_EQ(Run(2), EFI_INVALID_PARAMETER);
  EXPECT_EQ(low_power.writes.size(), 1u);
}

TEST_F(SequenceRun, PacketElementOnADualLinkGoesToThePortItNames) {
  device_.dsi_config[6] |= 0x01;  // dual link mode 1
  SelectDsiPort(DSI_PORT_A);
  // Type 1, size, flags 0x08 (port C), DCS long write, 3 bytes.
  ASSERT_EQ(Parse(3, Cat({Seq3(2, {1, 6, 0x08, 0x39, 3, 0, 0xB0, 0x04, 0x11}), {0}})), EFI_SUCCESS);
  EXPECT_EQ(Run(2), EFI_SUCCESS);
  EXPECT_EQ(rig_.Writes(kDsiC + kLpData), std::vector<uint32_t>{0x1104B0});
  EXPECT_EQ(rig_.Writes(kDsiC + kLpHeader), std::vector<uint32_t>{0x000339});
  EXPECT_EQ(rig_.Writes(kDsiA + kLpHeader).size(), 0u);
  EXPECT_EQ(GetSelectedDsiPort(), DSI_PORT_A);
}

TEST_F(SequenceRun, GpioNumbersMapToTheirPadGroups) {
  // 72: port 0x13 pad 72, 0x4400 + 0x400 x 4 + 8 x 12 = 0x5460; 73: port 0xA8 pad 0.
  EXPECT_EQ(SetPanelGpio(72, 1), EFI_SUCCESS);
  EXPECT_EQ(Pad(kPortGpio0, 0x5460) & 2u, 2u);
  EXPECT_EQ(Pad(kPortGpio0, 0x5464), 0u);
  EXPECT_TRUE(rig_.models().gpio(kPortGpio0)->pad(72).driven_high());
  EXPECT_EQ(SetPanelGpio(73, 1), EFI_SUCCESS);
  EXPECT_TRUE(rig_.models().gpio(kPortGpio1)->pad(0).driven_high());
  EXPECT_EQ(SetPanelGpio(73, 0), EFI_SUCCESS);
  EXPECT_FALSE(rig_.models().gpio(kPortGpio1)->pad(0).driven_high());
  EXPECT_EQ(SetPanelGpio(283, 1), EFI_SUCCESS);
  EXPECT_TRUE(rig_.models().gpio(0x48)->pad(85).driven_high());

  // Outside the pad groups: refused, nothing written.
  rig_.ClearTrace();
  EXPECT_EQ(SetPanelGpio(284, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(SetPanelGpio(0xFFFF, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(rig_.Messages().size(), 0u);

  // Value 2 only writes 0 to configuration register 1 (one message).
  EXPECT_EQ(SetPanelGpio(10, 2), EFI_SUCCESS);
  const auto messages = rig_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].address, 0x4400u + 8u * 10u + 4u);
  EXPECT_EQ(messages[0].data_written, 0u);
}

TEST_F(SequenceRun, PanelPowerOnTwiceActsOnce) {
  ASSERT_EQ(Parse(2, {1, 2, 1, 0, 0, 0, 0, 0}), EFI_SUCCESS);  // no sequence 10 below version 3
  auto &pmic = sim::low_power(rig_.machine()).pmic();
  EXPECT_EQ(DsiPanelPowerOn(&device_.device), EFI_SUCCESS);
  EXPECT_TRUE(pmic.panel_power());
  const uint64_t writes = pmic.writes();
  const uint64_t stalled = rig_.stalled_us();
  EXPECT_EQ(DsiPanelPowerOn(&device_.device), EFI_SUCCESS);
  EXPECT_EQ(pmic.writes(), writes);
  EXPECT_EQ(rig_.stalled_us(), stalled);
  // Power off waits PanelDelays[3] and switches the PMIC off.
  EXPECT_EQ(DsiPanelPowerOff(&device_.device), EFI_SUCCESS);
  EXPECT_FALSE(pmic.panel_power());
  EXPECT_GE(rig_.stalled_us() - stalled, 40u * 100u);
}

TEST_F(SequenceRun, PowerOffSequenceFailureKeepsThePanelPowered) {
  ASSERT_EQ(Parse(3, Cat({Seq3(10, Wait3(1)), Seq3(11, {7, 0}), {0}})), EFI_SUCCESS);
  EXPECT_EQ(DsiPanelPowerOn(&device_.device), EFI_SUCCESS);
  EXPECT_EQ(DsiPanelPowerOff(&device_.device), EFI_DEVICE_ERROR);
  EXPECT_EQ(mPanelPowered, 1u);
}

TEST_F(SequenceRun, Version2BacklightOrder) {
  // Sequence 6 drives GPIO 5 high, sequence 7 drives it low.
  ASSERT_EQ(Parse(2, {6, 3, 5, 1, 0, 7, 3, 5, 0, 0, 0}), EFI_SUCCESS);
  auto &pmic = sim::low_power(rig_.machine()).pmic();
  sim::GpioPads *pads = rig_.models().gpio(kPortGpio0);

  DsiBacklightOn(&device_.device);
  ASSERT_TRUE(pmic.backlight_enabled());
  ASSERT_TRUE(pads->pad(5).driven_high());
  // The PMIC's backlight bit changed before the pad (version 2: PMIC, then
  // sequence 6).
  EXPECT_LT(pmic.changed_ns(), *pads->last_change(5, UINT64_MAX));

  DsiBacklightOff(&device_.device);
  ASSERT_FALSE(pmic.backlight_enabled());
  ASSERT_FALSE(pads->pad(5).driven_high());
  // Off: sequence 7 first, then the PMIC.
  EXPECT_GT(pmic.changed_ns(), *pads->last_change(5, UINT64_MAX));
}

TEST_F(SequenceRun, Version3BacklightUsesItsSequenceInsteadOfThePmic) {
  ASSERT_EQ(Parse(3, Cat({Seq3(6, Pmic3(0x51, 1)), {0}})), EFI_SUCCESS);
  auto &pmic = sim::low_power(rig_.machine()).pmic();
  EXPECT_EQ(DsiBacklightOn(&device_.device), EFI_SUCCESS);
  EXPECT_TRUE(pmic.backlight_enabled());
  // BacklightDelays[0] between the PWM start and the sequence.
  EXPECT_GE(rig_.stalled_us(), 5u * 100u);
  // No sequence 7: the PMIC switch.
  EXPECT_EQ(DsiBacklightOff(&device_.device), EFI_SUCCESS);
  EXPECT_FALSE(pmic.backlight_enabled());
}

}  // namespace
}  // namespace fl::test
