// Hot-plug detection: live-state bits per port and kind, the enable bits
// the eDP and HDMI paths set, and the eDP stop that clears pending events.
#include <gtest/gtest.h>

#include <vector>

#include "hdmi/HotPlug.h"
#include "driver/support/HardwareFixture.h"
#include "sim/ports/Sinks.h"

namespace fl::test {
namespace {

// Runs the hot-plug functions on hand-made device records against simulated display registers.
// Apart from the null-pointer test, each test loops over a table: a row sets the enable and status
// registers, one function is called, and its result is compared along with the register contents
// or the traced accesses. The plain DP and HDMI checks must leave the enable register alone,
// whereas the eDP check, the HDMI preparation and the eDP stop change it, so their tests also
// compare its final value.
constexpr uint32_t kEnable = HOTPLUG_ENABLE_REG;
constexpr uint32_t kStatus = HOTPLUG_STATUS_REG;

// Fields other than these three stay zero, so rows differ only in the port id. The record is
// returned by value, and callers keep it in a local that outlives the call taking its address.
DISPLAY_DEVICE Device(uint32_t port_id) {
  DISPLAY_DEVICE device{};
  device.Signature = DISPLAY_DEVICE_SIGNATURE;
  device.HandleClass = HANDLE_CLASS_EXTERNAL;
  device.PortId = port_id;
  return device;
}

class HotPlugTest : public HardwareFixture {};

TEST_F(HotPlugTest, LiveStateByPortAndKind) {
  enum Check { kDp, kHdmi };
  struct Case {
    const char *what;
    Check check;
    uint32_t port_id;
    uint32_t status;
    EFI_STATUS expected;
  };
  // The port id selects the live bit: 7, 11 and 14 use 0x20000000, 8 and 15 use 0x10000000, 9, 13
  // and 16 use 0x08000000. A record of the wrong kind fails even with all three bits set
  // (0x38000000), so the id is judged as well as the status.
  const Case cases[] = {
      {"DP port 2 attached", kDp, 8, 0x10000000, EFI_SUCCESS},
      {"DP port 2, only port 1 live", kDp, 8, 0x20000000, EFI_DEVICE_ERROR},
      {"DP port 1", kDp, 7, 0x20000000, EFI_SUCCESS},
      {"DP port 3", kDp, 9, 0x08000000, EFI_SUCCESS},
      {"DP check of an HDMI record", kDp, 11, 0x38000000, EFI_DEVICE_ERROR},
      {"DVI on port 2", kHdmi, 15, 0x10000000, EFI_SUCCESS},
      {"DVI on port 2, port 1 live", kHdmi, 15, 0x20000000, EFI_DEVICE_ERROR},
      {"HDMI port 1", kHdmi, 11, 0x20000000, EFI_SUCCESS},
      {"DVI port 1", kHdmi, 14, 0x20000000, EFI_SUCCESS},
      {"HDMI port 3", kHdmi, 13, 0x08000000, EFI_SUCCESS},
      {"DVI port 3, nothing live", kHdmi, 16, 0x30000000, EFI_DEVICE_ERROR},
      {"HDMI check of a DP record", kHdmi, 7, 0x38000000, EFI_DEVICE_ERROR},
      {"event bits are not live state", kHdmi, 11, 0x00060000, EFI_DEVICE_ERROR},
  };
  // The live state reads only while detection is on (the detect paths turn
  // it on before a check).
  SetHotPlugEnable(0x38000000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetHotPlugStatus(c.status);
    // Starts the trace afresh after the setup, so the Writes test below sees only what the check
    // itself does.
    ClearTrace();
    DISPLAY_DEVICE device = Device(c.port_id);
    EXPECT_EQ(c.check == kDp ? CheckDpHotPlug(&device) : CheckHdmiHotPlug(&device), c.expected);
    EXPECT_TRUE(Writes(kEnable).empty()) << "detection is not enabled by a check";
  }
}

TEST_F(HotPlugTest, EdpCheckEnablesDetectionThenReadsAtOnce) {
  struct Case {
    const char *what;
    uint32_t port_id;
    uint32_t status;
    uint32_t enable_after;
    EFI_STATUS expected;
  };
  // Enabling must add a bit, not replace the register: 0x00000001 becomes 0x20000001 for port 1.
  // The bit is set whether or not a panel is found. Port 3 gets its bit too, yet fails even though
  // its live bit 0x08000000 is set.
  const Case cases[] = {
      {"port 1 attached", 7, 0x20000000, 0x20000001, EFI_SUCCESS},
      {"port 2 attached", 8, 0x10000000, 0x10000001, EFI_SUCCESS},
      {"port 2 not attached", 8, 0x20000000, 0x10000001, EFI_DEVICE_ERROR},
      {"port 3 enabled but never attached", 9, 0x08000000, 0x08000001, EFI_DEVICE_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetHotPlugEnable(0x00000001);  // another enable bit stays
    SetHotPlugStatus(c.status);
    DISPLAY_DEVICE device = Device(c.port_id);
    // Clock and stall counter are sampled before the call, because only their change during it
    // shows that the check did not wait.
    double start = machine().clock().now_us();
    uint64_t stalls = machine().pei().stall_calls();
    EXPECT_EQ(CheckEdpHotPlug(&device), c.expected);
    EXPECT_EQ(display().peek(kEnable), c.enable_after);
    EXPECT_EQ(machine().pei().stall_calls(), stalls) << "no wait";
    EXPECT_LT(machine().clock().now_us() - start, 5.0);
  }
}

TEST_F(HotPlugTest, EdpStopClearsEnableAndPendingEvents) {
  struct Case {
    const char *what;
    uint32_t port_id;
    uint32_t status;
    uint32_t enable_after;
    // Expected writes to the status register, in order; an empty list means that the register must
    // not be written at all.
    std::vector<uint32_t> status_writes;
    uint32_t events_after;  // pending events once the port stopped
  };
  // Port 1 owns the event bits 0x00060000 and port 2 owns 0x00180000. Both bits of a pair are
  // written even if one is pending: status 0x20040000 leads to a write of 0x00060000. The enable
  // register loses only the stopped port's bit, 0x38000000 becoming 0x18000000 for port 1.
  const Case cases[] = {
      // Detection is off when the status is written back: its live bits
      // read 0 then, the port's event bits are written 1 to clear them.
      {"port 1 with an event", 7, 0x20040000, 0x18000000, {0x00060000}, 0},
      {"port 1 without events", 7, 0x20000000, 0x18000000, {}, 0},
      {"port 1, only port 2 events", 7, 0x20080000, 0x18000000, {}, 0x00080000},
      {"port 2 with an event", 8, 0x10100000, 0x28000000, {0x00180000}, 0},
      // Writing back what was read would write 1 to the other port's event
      // too and lose it.
      {"port 1 event, port 2 attach pending", 7, 0x20040000 | 0x00080000, 0x18000000, {0x00060000}, 0x00080000},
      {"port 2 event, port 1 detach pending", 8, 0x10100000 | 0x00040000, 0x28000000, {0x00180000}, 0x00040000},
      {"port 3: nothing", 9, 0x08060000, 0x38000000, {}, 0x00060000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetHotPlugEnable(0x38000000);
    SetHotPlugStatus(c.status);
    ClearTrace();
    DISPLAY_DEVICE device = Device(c.port_id);
    StopEdpHotPlug(&device);
    EXPECT_EQ(display().peek(kEnable), c.enable_after);
    EXPECT_EQ(Writes(kStatus), c.status_writes);
    // Indexed by port id minus 7, so rows may only use ids 7 to 9. Port 3 has the mask 0, which
    // makes the next check pass for any status; its row relies on the check after that.
    const uint32_t port_events[] = {0x00060000, 0x00180000, 0};
    EXPECT_EQ(sim::sinks(machine()).hot_plug().status() & port_events[c.port_id - 7], 0u) << "events cleared";
    // The mask 0x001E0000 joins the event bits of ports 1 and 2, so an event lost from the other
    // port shows here.
    EXPECT_EQ(sim::sinks(machine()).hot_plug().status() & 0x001E0000u, c.events_after) << "other events kept";
  }
}

TEST_F(HotPlugTest, NullDeviceIsAnInvalidParameterAndTouchesNothing) {
  struct Case {
    const char *what;
    EFI_STATUS (*check)(const DISPLAY_DEVICE *);
  };
  const Case cases[] = {
      {"DP check", CheckDpHotPlug},
      {"eDP check", CheckEdpHotPlug},
      {"HDMI check", CheckHdmiHotPlug},
      {"HDMI preparation", PrepareHdmiHotPlug},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ClearTrace();
    EXPECT_EQ(c.check(nullptr), EFI_INVALID_PARAMETER);
    // The pointer must be tested before the first register access, reads included.
    EXPECT_TRUE(Accesses().empty());
  }
}

TEST_F(HotPlugTest, HdmiPreparationSetsPortBitsAndEnablesDetection) {
  struct Case {
    const char *what;
    uint32_t port_id;
    uint32_t port_register;
    uint32_t enable_bit;
    uint32_t status;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"HDMI port 1", 11, 0x1E1140, 0x20000000, 0x20000000, EFI_SUCCESS},
      {"DVI port 2, nothing attached", 15, 0x1E1160, 0x10000000, 0, EFI_DEVICE_ERROR},
      {"HDMI port 3", 13, 0x1E116C, 0x08000000, 0x08000000, EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Starts with bit 10 set and bit 11 clear, the reverse of the expected result, so both changes
    // are visible; bit 31 must survive them.
    display().poke(c.port_register, 0x80000400);  // bit 10 set, enable kept
    SetHotPlugEnable(0);
    SetHotPlugStatus(c.status);
    ClearTrace();
    DISPLAY_DEVICE device = Device(c.port_id);
    EXPECT_EQ(PrepareHdmiHotPlug(&device), c.expected);
    EXPECT_EQ(display().peek(c.port_register), 0x80000800u) << "bit 10 cleared, bit 11 set";
    // Enable started at 0, so equality also proves that no other port was switched on.
    EXPECT_EQ(display().peek(kEnable), c.enable_bit);
    // Port register read-modify-write, enable, one more port register read,
    // then the live state.
    std::vector<TraceAccess> order;
    for (const TraceAccess &a : RegisterAccesses(0x1E1100, 0x1E1170)) order.push_back(a);
    // Fatal on a mismatch, since the indexing below needs six entries. Entry 2 is left unchecked;
    // the others fix the order, in which the status read comes last, after detection is on.
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order[0].address, c.port_register);
    EXPECT_EQ(order[1].address, c.port_register);
    EXPECT_EQ(order[1].op, 'w');
    EXPECT_EQ(order[3].address, kEnable);
    EXPECT_EQ(order[3].op, 'w');
    EXPECT_EQ(order[4].address, c.port_register);
    EXPECT_EQ(order[4].op, 'r');
    EXPECT_EQ(order[5].address, kStatus);
  }
}

}  // namespace
}  // namespace fl::test
