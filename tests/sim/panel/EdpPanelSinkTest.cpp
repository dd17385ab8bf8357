// The eDP panel model from its side: it answers AUX and drives hot-plug only
// once its supply (a sequencer selecting its port) has been on for its
// power-up time; a new power-up resets its link layer; it trains on its own
// only from training patterns of the length it needs.
#include <gtest/gtest.h>

#include "sim/platform/VirtualPlatform.h"
#include "sim/ports/Sinks.h"
#include "tests/sim/sideband/ModelBus.h"

namespace fl::sim::test {
namespace {

constexpr uint32_t kControlB = 0x1E1304, kOnDelaysB = 0x1E1308, kKey = 0xABCD0000;
constexpr uint32_t kHotPlugEnable = 0x1E1110, kHotPlugStatus = 0x1E1114, kPort1 = 1u << 29;
constexpr uint32_t kPortRegister1 = 0x1E4100;

PlatformConfig PanelOnPort1(bool fast) {
  PlatformConfig config;
  SinkDescription d;
  d.port = 1;
  d.type = SinkType::Edp;
  d.panel.t3_max_ms = 90;
  d.panel.fast_link_training = fast;
  config.sinks.push_back(d);
  return config;
}

// A native one-byte DPCD read; nullopt when the panel stays silent.
std::optional<uint8_t> ReadDpcd(DpSink &sink, uint32_t address) {
  const uint8_t request[4] = {static_cast<uint8_t>(0x90 | (address >> 16)), static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address), 0};
  const AuxReply reply = sink.transact(request, sizeof request);
  if (!reply.answered || reply.data.empty()) return std::nullopt;
  return reply.data[0];
}

TEST(EdpPanelSinkModel, AnswersOnlyOncePoweredForItsPowerUpTime) {
  ModelBus bus(PanelOnPort1(false));
  EdpPanelSink &panel = *sinks(bus.machine()).edp(1);
  DpSink &sink = panel.sink();
  bus.write(kHotPlugEnable, kPort1);
  EXPECT_FALSE(ReadDpcd(sink, 0x000)) << "unpowered";
  EXPECT_EQ(bus.read(kHotPlugStatus) & kPort1, 0u);

  bus.write(kControlB, kKey);
  bus.write(kOnDelaysB, 0x40000000);  // port 1
  bus.write(kControlB, kKey | 0x8);   // VDD force
  EXPECT_TRUE(panel.supplied());
  bus.stall_us(89'000);
  EXPECT_FALSE(ReadDpcd(sink, 0x000)) << "powered, but before its 90 ms";
  EXPECT_EQ(bus.read(kHotPlugStatus) & kPort1, 0u);
  bus.stall_us(1'100);
  EXPECT_EQ(ReadDpcd(sink, 0x000), 0x12);
  EXPECT_EQ(bus.read(kHotPlugStatus) & kPort1, kPort1);
  EXPECT_EQ(ReadDpcd(sink, 0x003).value_or(0) & 0x40, 0) << "no fast training on this panel";
  EXPECT_EQ(ReadDpcd(sink, 0x700), 0x03) << "eDP 1.3";
  EXPECT_NEAR(*panel.power_sequence().power_up_ms, 90.1, 0.05);

  // A power-up resets the link layer: what the source wrote is gone.
  sink.sink_write(0x100, 0x0A, sink.signal());
  bus.write(kControlB, kKey);
  EXPECT_FALSE(ReadDpcd(sink, 0x100)) << "unpowered again";
  bus.write(kControlB, kKey | 0x8);
  bus.stall_us(90'100);
  EXPECT_EQ(ReadDpcd(sink, 0x100), 0x00);
  const EdpPanelSink::PowerSequence ps = panel.power_sequence();
  ASSERT_TRUE(ps.power_cycle_ms.has_value());
  EXPECT_EQ(panel.verdict().find("power cycled after 0 ms, panel needs 500 ms") != std::string::npos, true)
      << panel.verdict();
}

// After SET_POWER := D0 the receiver wakes: it answers nothing for its wake
// time (the standard's 1 ms by default), then reads D0; each D0 write starts
// a wake, a power-down write none. A request inside the standard's 1 ms is
// refused. The wake is a need of the floor.
TEST(EdpPanelSinkModel, SetPowerD0SilencesTheReceiverWhileItWakes) {
  struct Case {
    double wake_ms;
    uint8_t value;
    bool wakes;
  } cases[] = {{1.0, 0x01, true}, {3.0, 0x01, true}, {1.0, 0x02, false}};
  for (const Case &c : cases) {
    PlatformConfig config = PanelOnPort1(false);
    config.sinks[0].panel.set_power_wake_ms = c.wake_ms;
    ModelBus bus(config);
    EdpPanelSink &panel = *sinks(bus.machine()).edp(1);
    DpSink &sink = panel.sink();
    bus.write(kControlB, kKey);
    bus.write(kOnDelaysB, 0x40000000);  // port 1
    bus.write(kControlB, kKey | 0x8);   // VDD force
    bus.stall_us(90'100);
    const uint8_t write[5] = {0x80, 0x06, 0x00, 0x00, c.value};
    ASSERT_TRUE(sink.transact(write, sizeof write).answered) << c.wake_ms;
    const uint64_t written_ns = bus.machine().clock().now_ns();
    bus.stall_us(static_cast<uint64_t>(c.wake_ms * 1000) - 100);
    EXPECT_EQ(ReadDpcd(sink, 0x600).has_value(), !c.wakes) << c.wake_ms << ": 100 us before it is awake";
    EXPECT_EQ(panel.requests_while_waking(), c.wakes ? 1u : 0u);
    // Asked inside the standard's 1 ms: refused; later, by a panel slower
    // than the standard, only not answered.
    EXPECT_EQ(bus.machine().notes().count(NoteSeverity::Refused, "edp panel 1", "AUX request within 1 ms"),
              c.wakes && c.wake_ms <= 1.0 ? 1u : 0u)
        << c.wake_ms;
    bus.stall_us(100);
    EXPECT_EQ(ReadDpcd(sink, 0x600), c.value) << c.wake_ms << ": awake";
    EXPECT_EQ(panel.wakes(), c.wakes ? 1u : 0u);
    const std::optional<uint64_t> needed = bus.machine().needed_stall_ns(written_ns, bus.machine().clock().now_ns());
    ASSERT_TRUE(needed.has_value());
    if (c.wakes) {
      EXPECT_GE(*needed, static_cast<uint64_t>(c.wake_ms * 1e6) - 100'000) << "the wake is needed";
    }
  }
}

TEST(EdpPanelSinkModel, TrainsWithoutHandshakeOnlyFromLongEnoughPatterns) {
  struct Case {
    uint64_t pattern1_us, pattern2_us;
    bool trains;
  } cases[] = {{600, 600, true}, {200, 600, false}, {600, 200, false}};
  for (const Case &c : cases) {
    ModelBus bus(PanelOnPort1(true));
    EdpPanelSink &panel = *sinks(bus.machine()).edp(1);
    bus.write(kControlB, kKey);
    bus.write(kOnDelaysB, 0x40000000);
    bus.write(kControlB, kKey | 0x8);
    bus.stall_us(91'000);
    EXPECT_EQ(ReadDpcd(panel.sink(), 0x003).value_or(0) & 0x40, 0x40) << "no AUX handshake needed";
    bus.write(kPortRegister1, 0x80080000);  // enabled, 2 lanes, pattern 1
    const uint64_t pattern1_ns = bus.machine().clock().now_ns();
    bus.stall_us(c.pattern1_us);
    bus.write(kPortRegister1, 0x90080000);  // pattern 2
    const uint64_t pattern2_ns = bus.machine().clock().now_ns();
    bus.stall_us(c.pattern2_us);
    ReadDpcd(panel.sink(), 0x202);
    EXPECT_EQ(panel.sink().receiver().training_passes(), c.trains ? 1u : 0u) << c.pattern1_us << "/" << c.pattern2_us;
    if (c.trains) {
      // The panel needed each pattern for its 500 us.
      Machine &m = bus.machine();
      EXPECT_GE(*m.needed_stall_ns(pattern1_ns, pattern2_ns), 500'000u);
      EXPECT_GE(*m.needed_stall_ns(pattern2_ns, m.clock().now_ns()), 500'000u);
    }
    EXPECT_EQ(panel.sink().dpcd(0x101) & 0x1F, c.trains ? 2u : 0u) << "the wire's lane count taken";
  }
}

}  // namespace
}  // namespace fl::sim::test
