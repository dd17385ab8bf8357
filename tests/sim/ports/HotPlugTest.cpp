// Hot-plug detection through its registers: live state from what is
// attached (only while detection is on), attach and detach events at a
// virtual time, write-1-to-clear.
#include <gtest/gtest.h>

#include "sim/platform/VirtualPlatform.h"
#include "sim/ports/Sinks.h"
#include "tests/sim/devices/TestEdid.h"
#include "tests/sim/sideband/ModelBus.h"

namespace fl::sim::test {
namespace {

constexpr uint32_t kEnable = 0x1E1110, kStatus = 0x1E1114;
constexpr uint32_t kPort1 = 1u << 29, kPort2 = 1u << 28, kPort3 = 1u << 27;

SinkDescription Hdmi(unsigned port, bool line_low = false) {
  SinkDescription d;
  d.port = port;
  d.type = SinkType::Hdmi;
  d.edid = MakeEdid(0);
  d.hot_plug_low = line_low;
  return d;
}

TEST(HotPlugModel, LiveStateFollowsAttachmentWhileDetectionIsOn) {
  PlatformConfig config;
  config.sinks = {Hdmi(2), Hdmi(3), Hdmi(1, true)};
  ModelBus bus(config);
  EXPECT_EQ(bus.read(kStatus), 0u);  // detection off: nothing sampled
  bus.write(kEnable, kPort1 | kPort2 | kPort3);
  // Ports 2 and 3 attached; port 1's sink keeps its line low.
  EXPECT_EQ(bus.read(kStatus), kPort2 | kPort3);
  // Attached before detection was on: no event.
  bus.write(kEnable, kPort2);
  EXPECT_EQ(bus.read(kStatus), kPort2);
}

TEST(HotPlugModel, AttachAndDetachAtAVirtualTimeRaiseEventsClearedByWritingOne) {
  ModelBus bus;
  SinkModels &s = sinks(bus.machine());
  bus.write(kEnable, kPort1 | kPort2);
  s.attach(Hdmi(1), 1'000'000);  // at 1 ms
  s.detach(1, 3'000'000);        // at 3 ms
  s.attach(Hdmi(2), 2'000'000);
  EXPECT_EQ(bus.read(kStatus), 0u);
  bus.stall_until_ns(1'500'000);
  // Port 1 live (bit 29), its attach event (bit 17).
  EXPECT_EQ(bus.read(kStatus), kPort1 | (1u << 17));
  bus.stall_until_ns(2'500'000);
  EXPECT_EQ(bus.read(kStatus), kPort1 | kPort2 | (1u << 17) | (1u << 19));
  bus.write(kStatus, bus.read(kStatus) & ~(1u << 19));  // clear port 1's event only
  EXPECT_EQ(bus.read(kStatus), kPort1 | kPort2 | (1u << 19));
  bus.stall_until_ns(3'500'000);
  // Port 1 gone: live clear, detach event (bit 18).
  EXPECT_EQ(bus.read(kStatus), kPort2 | (1u << 18) | (1u << 19));
  bus.write(kStatus, 0x00060000 | 0x00180000);
  EXPECT_EQ(bus.read(kStatus), kPort2);
  EXPECT_EQ(s.sink(1), nullptr);
  // The detached sink no longer answers on DDC.
  EXPECT_EQ(s.ddc_edid(1), nullptr);
}

// The history keeps each change of a port's sensed state with its time:
// lines that change while detection is on, and detection switched off
// under a high line.
TEST(HotPlugModel, HistoryKeepsEachSensedChangeWithItsTime) {
  ModelBus bus;
  SinkModels &s = sinks(bus.machine());
  bus.write(kEnable, kPort1 | kPort2);
  s.attach(Hdmi(1), 1'000'000);
  s.attach(Hdmi(2), 2'000'000);
  s.detach(1, 3'000'000);
  bus.stall_until_ns(4'000'000);
  bus.write(kEnable, kPort1);
  struct Seen {
    uint64_t t_ns;
    unsigned port;
    bool high;
    bool operator==(const Seen &o) const { return t_ns == o.t_ns && port == o.port && high == o.high; }
  };
  std::vector<Seen> seen;
  for (const HotPlug::Change &c : s.hot_plug().history()) seen.push_back({c.t_ns, c.port, c.high});
  const std::vector<Seen> expected = {
      {1'000'000, 1, true}, {2'000'000, 2, true}, {3'000'000, 1, false}, {bus.machine().clock().now_ns(), 2, false}};
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].t_ns, expected[i].t_ns) << i;
    EXPECT_EQ(seen[i].port, expected[i].port) << i;
    EXPECT_EQ(seen[i].high, expected[i].high) << i;
  }
}

TEST(HotPlugModel, NoEventWhileDetectionIsOff) {
  ModelBus bus;
  sinks(bus.machine()).attach(Hdmi(2));
  bus.write(kEnable, kPort2);
  EXPECT_EQ(bus.read(kStatus), kPort2);
}

}  // namespace
}  // namespace fl::sim::test
