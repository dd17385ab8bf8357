// The DDC bus controller with the sinks' I2C targets on its pin pairs,
// driven through its registers: cycle timing at 100 kHz, the four-byte data
// register, no acknowledge and the software clear, EDID reads over the
// 128-byte boundary, the segment pointer, the dual-mode adaptor and the pin
// pair wiring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/platform/VirtualPlatform.h"
#include "sim/ports/Sinks.h"
#include "support/TraceRecorder.h"
#include "tests/sim/devices/TestEdid.h"
#include "tests/sim/sideband/ModelBus.h"

namespace fl::sim::test {
namespace {

constexpr uint32_t kPins = 0x185100, kCommand = 0x185104, kStatus = 0x185108, kData = 0x18510C;
constexpr uint32_t kInUse = 1u << 15, kReady = 1u << 11, kNoAck = 1u << 10, kActive = 1u << 9;
constexpr uint32_t kGo = 1u << 30, kStop = 1u << 27, kIndex = 1u << 26, kWait = 1u << 25;

PlatformConfig WithSink(unsigned port, std::vector<uint8_t> edid, bool adaptor = false, unsigned pin = 0) {
  PlatformConfig config;
  SinkDescription d;
  d.port = port;
  d.type = SinkType::Hdmi;
  d.edid = std::move(edid);
  d.dual_mode_adaptor = adaptor;
  d.ddc_pin = pin;
  config.sinks.push_back(d);
  return config;
}

// Polls status back to back until (status & mask) == want; false after
// 200000 reads.
bool WaitStatus(ModelBus &bus, uint32_t mask, uint32_t want) {
  for (unsigned i = 0; i < 200000; ++i) {
    if ((bus.read(kStatus) & mask) == want) return true;
  }
  return false;
}

struct Read {
  std::vector<uint8_t> bytes;
  bool nack = false;
};

// A read cycle with index and stop; bytes taken four at a time.
Read DdcRead(ModelBus &bus, unsigned pin, uint8_t address, uint8_t index, unsigned length) {
  Read r;
  bus.write(kPins, pin);
  bus.write(kCommand, kGo | kStop | kIndex | kWait | (length << 16) | (uint32_t{index} << 8) | address | 1u);
  while (r.bytes.size() < length) {
    if (!WaitStatus(bus, kReady, kReady)) break;
    if (bus.read(kStatus) & kNoAck) {
      r.nack = true;
      break;
    }
    const uint32_t word = bus.read(kData);
    for (unsigned i = 0; i < 4 && r.bytes.size() < length; ++i) r.bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
  if (r.nack) {
    bus.write(kCommand, 0x80000000);
    bus.write(kCommand, 0);
  }
  EXPECT_TRUE(WaitStatus(bus, kActive, 0));
  bus.write(kPins, 0);
  bus.write(kStatus, kInUse);
  return r;
}

TEST(DdcControllerModel, ReadCycleRunsAt100kHzAndHoldsTheBusForTheDataRegister) {
  const std::vector<uint8_t> edid = MakeEdid(1);
  ModelBus bus(WithSink(2, edid));
  bus.write(kPins, 2);
  bus.write(kCommand, 0x4E0880A1);  // 8 bytes from offset 0x80 at 0xA0
  const uint64_t t0 = bus.now_ns();
  EXPECT_EQ(bus.read(kStatus) & (kInUse | kActive | kReady), kInUse | kActive);
  // START 10 us, address 90, index 90, repeated START 10, address 90, four
  // bytes 4 x 90: the first word is ready 650 us in.
  ASSERT_TRUE(WaitStatus(bus, kReady, kReady));
  const uint64_t first = bus.now_ns() - t0;
  EXPECT_GE(first, 650'000u);
  EXPECT_LT(first, 650'500u);
  // The bus waits for the register: 1 ms later nothing more has come.
  bus.stall_us(1000);
  EXPECT_EQ(bus.read(kStatus) & (kReady | kActive), kReady | kActive);
  const uint64_t t1 = bus.now_ns();
  const uint32_t w0 = bus.read(kData);
  EXPECT_EQ(bus.read(kStatus) & kReady, 0u);
  ASSERT_TRUE(WaitStatus(bus, kReady, kReady));
  const uint32_t w1 = bus.read(kData);
  // Four more bytes (360 us) and the STOP (10 us) after the first read.
  ASSERT_TRUE(WaitStatus(bus, kActive, 0));
  const uint64_t idle = bus.now_ns() - t1;
  EXPECT_GE(idle, 370'000u);
  EXPECT_LT(idle, 370'500u);
  auto word = [&](unsigned o) {
    return uint32_t{edid[o]} | uint32_t{edid[o + 1]} << 8 | uint32_t{edid[o + 2]} << 16 | uint32_t{edid[o + 3]} << 24;
  };
  EXPECT_EQ(w0, word(0x80));
  EXPECT_EQ(w1, word(0x84));
  // In use stays until released by writing 1.
  EXPECT_TRUE(bus.read(kStatus) & kInUse);
  bus.write(kStatus, kInUse);
  EXPECT_FALSE(bus.read(kStatus) & kInUse);
}

TEST(DdcControllerModel, NobodyAnsweringGivesNoAcknowledgeUntilSoftwareClear) {
  ModelBus bus(WithSink(1, MakeEdid(0)));
  fl::test::TraceRecorder trace(bus.machine());
  trace.Start();
  bus.write(kPins, 3);  // port 3: nothing attached
  bus.write(kCommand, 0x4E0100A1);
  const uint64_t t0 = bus.now_ns();
  ASSERT_TRUE(WaitStatus(bus, kReady, kReady));
  // START and the unanswered address byte: 100 us.
  EXPECT_GE(bus.now_ns() - t0, 100'000u);
  EXPECT_LT(bus.now_ns() - t0, 100'500u);
  EXPECT_EQ(bus.read(kStatus) & (kNoAck | kActive), kNoAck | kActive);
  bus.stall_us(1000);
  EXPECT_TRUE(bus.read(kStatus) & kNoAck);  // stays until cleared
  bus.write(kCommand, 0x80000000);
  bus.write(kCommand, 0);
  EXPECT_FALSE(bus.read(kStatus) & kNoAck);
  ASSERT_TRUE(WaitStatus(bus, kActive, 0));
  // One ddc line: pin 3, address byte 0xA1, index 0, no acknowledge.
  EXPECT_EQ(trace.Count({.bus = "ddc", .op = 'r', .address = 0x3A100, .value = 0x10000}), 1u);
}

TEST(DdcControllerModel, EdidReadsRunOnOverTheBlockBoundaryAndWrapInTheSegment) {
  const std::vector<uint8_t> edid = MakeEdid(1);
  ModelBus bus(WithSink(1, edid));
  Read across = DdcRead(bus, 1, 0xA0, 0x78, 16);
  EXPECT_FALSE(across.nack);
  EXPECT_EQ(across.bytes, std::vector<uint8_t>(edid.begin() + 0x78, edid.begin() + 0x88));
  // From 0xFC on, the word offset wraps to 0 inside the 256 bytes.
  Read wrap = DdcRead(bus, 1, 0xA0, 0xFC, 8);
  std::vector<uint8_t> want(edid.begin() + 0xFC, edid.end());
  want.insert(want.end(), edid.begin(), edid.begin() + 4);
  EXPECT_EQ(wrap.bytes, want);
  // A whole 256-byte read in one cycle, odd length: the last word carries 3.
  Read all = DdcRead(bus, 1, 0xA0, 0, 255);
  EXPECT_EQ(all.bytes, std::vector<uint8_t>(edid.begin(), edid.begin() + 255));
}

TEST(DdcControllerModel, SegmentPointerSelectsTheBlockPairUntilTheStop) {
  const std::vector<uint8_t> edid = MakeEdid(3);  // 512 bytes: two segments
  ModelBus bus(WithSink(1, edid));
  bus.write(kPins, 1);
  // Write segment 1 to 0x60 without a stop (the bus stays held) ...
  bus.write(kData, 0x01);
  bus.write(kCommand, kGo | kWait | (1u << 16) | 0x60);
  ASSERT_TRUE(WaitStatus(bus, kReady, kReady));
  EXPECT_FALSE(bus.read(kStatus) & kNoAck);
  EXPECT_TRUE(bus.read(kStatus) & kActive);
  // ... then read 8 bytes at offset 0x10 with a repeated start and stop.
  Read second = DdcRead(bus, 1, 0xA0, 0x10, 8);
  EXPECT_EQ(second.bytes, std::vector<uint8_t>(edid.begin() + 0x110, edid.begin() + 0x118));
  // The stop put the segment back to 0.
  Read first = DdcRead(bus, 1, 0xA0, 0x10, 8);
  EXPECT_EQ(first.bytes, std::vector<uint8_t>(edid.begin() + 0x10, edid.begin() + 0x18));
  // A sink whose EDID fits in 256 bytes has no segment pointer.
  ModelBus small(WithSink(1, MakeEdid(1)));
  small.write(kPins, 1);
  small.write(kData, 0x01);
  small.write(kCommand, kGo | kStop | kWait | (1u << 16) | 0x60);
  ASSERT_TRUE(WaitStatus(small, kReady, kReady));
  EXPECT_TRUE(small.read(kStatus) & kNoAck);
}

struct WiringCase {
  const char *name;
  unsigned port, ddc_pin;
  bool adaptor;
  unsigned read_pin;
  uint8_t address;
  bool answers;
};

class DdcWiring : public ::testing::TestWithParam<WiringCase> {};

TEST_P(DdcWiring, AnswersOnlyWhereTheSinkIsWired) {
  const WiringCase &c = GetParam();
  const std::vector<uint8_t> edid = MakeEdid(0);
  ModelBus bus(WithSink(c.port, edid, c.adaptor, c.ddc_pin));
  Read r = DdcRead(bus, c.read_pin, c.address, 0, 16);
  EXPECT_EQ(r.nack, !c.answers);
  if (!c.answers) return;
  if (c.address == 0x80) {
    const std::string id(r.bytes.begin(), r.bytes.end());
    EXPECT_EQ(id, std::string("DP-HDMI ADAPTOR\x04", 16));
  } else {
    EXPECT_EQ(r.bytes, std::vector<uint8_t>(edid.begin(), edid.begin() + 16));
  }
}

INSTANTIATE_TEST_SUITE_P(DdcControllerModel, DdcWiring,
                         ::testing::Values(WiringCase{"PortPinEdid", 2, 0, false, 2, 0xA0, true},
                                           WiringCase{"OtherPinSilent", 2, 0, false, 1, 0xA0, false},
                                           WiringCase{"PinZeroIsNoBus", 1, 0, false, 0, 0xA0, false},
                                           WiringCase{"BoardRewiredPin", 1, 3, false, 3, 0xA0, true},
                                           WiringCase{"RewiredPortPinSilent", 1, 3, false, 1, 0xA0, false},
                                           WiringCase{"AdaptorIdentification", 3, 0, true, 3, 0x80, true},
                                           WiringCase{"NoAdaptor", 3, 0, false, 3, 0x80, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DdcControllerModel, WriteCycleAsksForEachNextWordAndEndsReady) {
  // Nine bytes to the adaptor (register 0x20 and eight data bytes): the
  // first word before the command, then two more, each after ready.
  ModelBus bus(WithSink(1, MakeEdid(0), true));
  bus.write(kPins, 1);
  bus.write(kData, 0x04030220);  // offset 0x20, then 0x02 0x03 0x04
  bus.write(kCommand, kGo | kStop | kWait | (9u << 16) | 0x80);
  const uint64_t t0 = bus.now_ns();
  ASSERT_TRUE(WaitStatus(bus, kReady, kReady));
  // START 10 + address 90 + four bytes 360 = 460 us.
  EXPECT_GE(bus.now_ns() - t0, 460'000u);
  EXPECT_LT(bus.now_ns() - t0, 460'500u);
  bus.write(kData, 0x08070605);
  EXPECT_FALSE(bus.read(kStatus) & kReady);
  ASSERT_TRUE(WaitStatus(bus, kReady, kReady));
  bus.write(kData, 0x00000009);
  ASSERT_TRUE(WaitStatus(bus, kReady, kReady));
  ASSERT_TRUE(WaitStatus(bus, kActive, 0));
  EXPECT_FALSE(bus.read(kStatus) & kNoAck);
  const DualModeAdaptor *adaptor = sinks(bus.machine()).adaptor(1);
  ASSERT_NE(adaptor, nullptr);
  for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(adaptor->at(0x20 + i), i + 2);
}

}  // namespace
}  // namespace fl::sim::test
