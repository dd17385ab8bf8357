// Programming and locking a port PLL, routing it to the port's lanes and
// setting the lanes' timing values, checked on what reached the PHY through
// the mailbox and on the PLL control registers.
#include <gtest/gtest.h>

#include <map>

#include "driver/pipeline/PipelineRig.h"
#include "phy/PhyGroupPower.h"
#include "phy/PhyLanes.h"
#include "phy/PortPll.h"
#include "phy/PhyAccess.h"
#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"

namespace fl::test {
namespace {

constexpr uint32_t kPhyControl = 0x1E0100;
// Indexed by clock channel, so channel 1 is controlled through 0x186018. In each register bit 31
// is the enable and bit 15 reports the lock.
constexpr uint32_t kPllControl[3] = {0x186014, 0x186018, 0x186030};

// Sets the global selection the PHY and PLL functions work from. Calls such as DisablePortPll()
// and ProgramLaneStagger() take no port or channel, so a test must select before it calls them.
// Nothing is range-checked here, which lets the refusal test pass in port 4 or channel 3.
void Select(uint8_t port, uint32_t channel) {
  mPipeline.PhyAccessPort = port;
  mPipeline.PhyLanePort = port;
  mPipeline.ClockChannel = channel;
  mPipeline.PipeIndex = channel;
  mPipeline.PlaneIndex = channel;
}

// Last dword written whole (byte enables 0xF) at a PHY address of a group.
std::optional<uint32_t> LastPhyDword(const PipelineRig &rig, uint8_t port, uint32_t address) {
  // Stays empty when no whole dword reached the address, so a caller can tell "never written" from
  // "written as 0".
  std::optional<uint32_t> last;
  for (const MailboxMessage &m : rig.Messages(kOpPhyWrite, port)) {
    // A byte-wide write to the same dword is skipped. A later match replaces an earlier one, so
    // the result is the final state and not the first attempt.
    if (m.address == address && m.byte_enables() == 0xF) last = m.data_written;
  }
  return last;
}

// PHY addresses of one PLL's registers. The fraction bytes run from low to high. The filter
// entries keep the order of PllCase::filter, which is not address order: 0x8020 comes before
// 0x801A.
struct PllRegisterSet {
  uint32_t post, m2, n, fraction[3], fraction_enable, filter[4], fraction_mode, vco_range, vco_low, gate;
};
// Used for channels 0 and 2. In the cases below the two do not meet, because channel 2 goes with
// port 3, whose registers are in the other group's PHY.
constexpr PllRegisterSet kSetA = {0x8135, 0x8000, 0x8005, {0x8008, 0x8009, 0x800A}, 0x800E,
                                  {0x8018, 0x8019, 0x8020, 0x801A}, 0x8024, 0x8029, 0x802B, 0x8139};
// Used for channel 1, which shares group 0's PHY with channel 0 and therefore needs addresses of
// its own.
constexpr PllRegisterSet kSetB = {0x8081, 0x8180, 0x8185, {0x8188, 0x8189, 0x818A}, 0x818E,
                                  {0x8198, 0x8199, 0x81A0, 0x819A}, 0x81A4, 0x81A9, 0x81AB, 0x8085};

// One complete ProgramPortPll() run: the selection and device going in, then the values expected
// in the PHY. The stagger and lane words are whole dwords; the other PHY values are single bytes.
struct PllCase {
  const char *name;
  uint32_t kind;
  uint32_t port_id;
  uint8_t port;
  uint32_t channel;
  uint8_t downspread;
  uint32_t clock;
  uint32_t lanes;
  // Expected PHY programming.
  uint8_t post;         // (P1 << 5) | P2
  uint8_t m2;
  uint32_t fraction;    // 22 bits, 0 = none
  uint8_t filter[4];
  bool vco_low;         // VCO below 5400000
  // Empty when the port takes its clock without a routing write, as port 3 does. The test then
  // expects that none of the four routing addresses is written, and route_values is ignored.
  std::optional<std::pair<uint32_t, uint32_t>> route_addresses;
  std::pair<uint8_t, uint8_t> route_values;
  uint32_t stagger[2];
  uint32_t lane_words[3];
};

// Builds the table on each call and returns a copy of one row. The index is not checked, so it
// must stay below kCaseCount.
PllCase Cases(int i) {
  const PllCase cases[] = {
      // 148500: P1 4, P2 2, M2 29.7, VCO 5940000 (loop filter row 5400001..6199999).
      {"hdmi port 1 channel 0", OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 1, 0, 0, 148500, 4, 0x82, 29, 0x2CCCCD,
       {5, 11, 9, 3}, false, std::make_pair(0x8222u, 0x814Du), {0x10, 0x83}, {0x00061F4D, 0x00571F4D},
       {0x40000000, 0x40000000, 0x40000000}},
      // 270000: P1 4, P2 1, M2 27, VCO exactly 5400000; down-spread on.
      {"dp port 2 channel 1", OUTPUT_KIND_DP, PORT_ID_DP_2, 2, 1, 1, 270000, 2, 0x81, 27, 0, {3, 8, 9, 1},
       false, std::make_pair(0x8422u, 0x8099u), {0x30, 0xA3}, {0x00061F4D, 0x00571F4D},
       {0x40000000, 0, 0}},
      // 25175: P1 4, P2 12, M2 30.21, VCO 6042000; port 3 needs no routing.
      {"hdmi port 3 channel 2", OUTPUT_KIND_HDMI, PORT_ID_HDMI_3, 3, 2, 0, 25175, 4, 0x8C, 30, 0xD70A4,
       {5, 11, 9, 3}, false, std::nullopt, {0, 0}, {0x00061F42, 0x00571F42},
       {0x40000000, 0x40000000, 0x40000000}},
      // 162000: P1 4, P2 2, M2 32.4, VCO 6480000 (row 6200000..6480000).
      {"edp port 1 channel 0", OUTPUT_KIND_EDP, PORT_ID_DP_1, 1, 0, 1, 162000, 1, 0x82, 32, 0x19999A,
       {4, 9, 8, 3}, false, std::make_pair(0x8222u, 0x814Du), {0x10, 0x83}, {0x00061F4D, 0x00571F4D},
       {0, 0, 0}},
      // 243000: P1 4, P2 1, M2 24.3, VCO 4860000 (below 5400000).
      {"dvi port 1 channel 1", OUTPUT_KIND_DVI, PORT_ID_DVI_1, 1, 1, 0, 243000, 3, 0x81, 24, 0x133334,
       {5, 11, 9, 3}, true, std::make_pair(0x8222u, 0x814Du), {0x30, 0xA3}, {0x00061F4D, 0x00571F4D},
       {0x40000000, 0x40000000, 0}},
  };
  return cases[i];
}
// Must equal the number of rows in Cases(): a larger value would index past the table, a smaller
// one would silently drop the last rows.
constexpr int kCaseCount = 5;

// Down-spread is stored in both the port and the panel data, so the expected result does not
// depend on which of them the driver consults for a given output kind.
TestDevice DeviceFor(const PllCase &c) {
  TestDevice d = c.kind == OUTPUT_KIND_EDP ? TestDevice::Panel(c.kind, c.port_id) : TestDevice::External(c.kind, c.port_id);
  d.port.Downspread = c.downspread;
  d.panel.Downspread = c.downspread;
  return d;
}

TEST(PortPll, ProgramsDividersRoutingAndLanesAndLocks) {
  for (int i = 0; i < kCaseCount; i++) {
    const PllCase c = Cases(i);
    SCOPED_TRACE(c.name);
    PipelineRig rig;
    TestDevice device = DeviceFor(c);
    Select(c.port, c.channel);
    // The group has to be powered and the lanes released before programming, as ProgramPortPll()
    // does neither itself and times out on an unpowered group. The trace is cleared afterwards so
    // that the checks see the programming alone.
    ASSERT_EQ(UpdatePhyGroupUse(c.port, PHY_GROUP_ACQUIRE), EFI_SUCCESS);
    PowerUpLanes(c.port, c.lanes);
    rig.ClearTrace();

    ASSERT_EQ(ProgramPortPll(&device.device, c.clock, c.lanes), EFI_SUCCESS);

    // Port 3 has group 1's PHY to itself; ports 1 and 2 share group 0's. A write that reaches the
    // other PHY could disturb a port that is in use, so none is accepted.
    const uint8_t group = c.port == 3 ? kPortPhy1 : kPortPhy0;
    const uint8_t other = c.port == 3 ? kPortPhy0 : kPortPhy1;
    const PllRegisterSet &set = c.channel == 1 ? kSetB : kSetA;
    EXPECT_TRUE(rig.Messages(kOpPhyWrite, other).empty());
    EXPECT_EQ(rig.LastPhyByte(group, set.post), c.post);
    EXPECT_EQ(rig.LastPhyByte(group, set.m2), c.m2);
    EXPECT_EQ(rig.LastPhyByte(group, set.n), 1);
    if (c.fraction != 0) {
      // The 22 bits are spread over three byte registers. For 148500 the fraction 0x2CCCCD arrives
      // as 0xCD, 0xCC and 0x2C.
      EXPECT_EQ(rig.LastPhyByte(group, set.fraction[0]), uint8_t(c.fraction));
      EXPECT_EQ(rig.LastPhyByte(group, set.fraction[1]), uint8_t(c.fraction >> 8));
      EXPECT_EQ(rig.LastPhyByte(group, set.fraction[2]), uint8_t(c.fraction >> 16));
      EXPECT_EQ(rig.LastPhyByte(group, set.fraction_enable).value_or(0) & 1, 1);
      EXPECT_EQ(rig.LastPhyByte(group, set.fraction_mode).value_or(0) & 0xF, 0xA);
    } else {
      // With a whole multiplier, as for 270000 with 27, the fraction bytes are not written at all;
      // clearing the enable bit is enough.
      EXPECT_FALSE(rig.LastPhyByte(group, set.fraction[0]).has_value());
      // The fallback is the opposite of the expected bit, so a missing write fails the check
      // instead of passing as 0.
      EXPECT_EQ(rig.LastPhyByte(group, set.fraction_enable).value_or(1) & 1, 0);
      EXPECT_EQ(rig.LastPhyByte(group, set.fraction_mode).value_or(0) & 0xF, 0xB);
    }
    for (int k = 0; k < 4; k++) EXPECT_EQ(rig.LastPhyByte(group, set.filter[k]), c.filter[k]) << k;
    // Bits 5..2 are 0x2C for a VCO below 5400000 and 0 from there up; 270000 lands exactly on the
    // limit and takes 0. If nothing was written, the fallback gives 0x3C, which matches neither.
    EXPECT_EQ(rig.LastPhyByte(group, set.vco_range).value_or(0xFF) & 0x3C, c.vco_low ? 0x2C : 0x00);
    EXPECT_EQ(rig.LastPhyByte(group, set.vco_low).value_or(0xFF) & 0x08, c.vco_low ? 0x08 : 0x00);
    EXPECT_EQ(rig.LastPhyByte(group, set.gate).value_or(0) & 0x60, 0x60);

    if (c.route_addresses) {
      EXPECT_EQ(rig.LastPhyByte(group, c.route_addresses->first), c.route_values.first);
      EXPECT_EQ(rig.LastPhyByte(group, c.route_addresses->second), c.route_values.second);
    } else {
      for (uint32_t a : {0x8222u, 0x814Du, 0x8422u, 0x8099u}) EXPECT_FALSE(rig.LastPhyByte(group, a).has_value());
    }

    // Port 2's lane registers lie 0x2400 above port 1's in the same PHY, for example 0x2630
    // against 0x230. Port 3 uses port 1's addresses, but in the other PHY.
    const bool port2 = c.port == 2;
    EXPECT_EQ(LastPhyDword(rig, group, port2 ? 0x2630 : 0x230), c.stagger[0]);
    EXPECT_EQ(LastPhyDword(rig, group, port2 ? 0x2830 : 0x430), c.stagger[1]);
    const uint32_t count_words[2][3] = {{0xB8, 0x4B8, 0x6B8}, {0x24B8, 0x28B8, 0x2AB8}};
    for (int k = 0; k < 3; k++) EXPECT_EQ(LastPhyDword(rig, group, count_words[port2][k]), c.lane_words[k]) << k;
    // Lane resets released at the end.
    const uint32_t resets[2][4] = {{0x200, 0x202, 0x400, 0x402}, {0x2600, 0x2602, 0x2800, 0x2802}};
    // The reset bit alternates between bit 7 and bit 0 along the four addresses; a set bit means
    // the reset is released.
    const uint8_t bits[4] = {0x80, 0x01, 0x80, 0x01};
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(rig.LastPhyByte(group, resets[port2][k]).value_or(0) & bits[k], bits[k]) << k;
    }

    uint32_t control = rig.Read(kPllControl[c.channel]);
    EXPECT_EQ(control & 0x80000000u, 0x80000000u) << "enabled";
    EXPECT_EQ(control & 0x00008000u, 0x00008000u) << "locked";
    EXPECT_EQ((control >> 26) & 0xF, 0xCu);
    // Bit 13 is set when there is no spread. The down-spread flag counts for DP and eDP alone, so
    // the HDMI and DVI rows expect 1 and the two rows with the flag set expect 0.
    EXPECT_EQ((control >> 13) & 1, c.downspread && (c.kind == OUTPUT_KIND_DP || c.kind == OUTPUT_KIND_EDP) ? 0u : 1u);
    EXPECT_EQ((control >> 14) & 1, c.port == 3 ? 1u : 0u);
    // The low two bits of the PHY control register differ by group: 2 for port 3's, 1 for the one
    // shared by ports 1 and 2.
    EXPECT_EQ(rig.Read(kPhyControl) & 0x3, c.port == 3 ? 0x2u : 0x1u);

    // What the PLL model makes of the programming.
    sim::PortPll::State pll = rig.models().pll(c.channel);
    EXPECT_TRUE(pll.enabled);
    EXPECT_TRUE(pll.locked);
    EXPECT_EQ(pll.group, c.port == 3 ? 1u : 0u);
    EXPECT_EQ(pll.set, c.channel == 1 ? 1u : 0u);
    // The multiplier is kept to a limited precision, so the clock is compared within 10 ppm, about
    // 1.5 kHz at 148500.
    EXPECT_NEAR(pll.port_clock_khz, c.clock, c.clock * 1e-5);
    auto lanes = rig.models().lanes(c.port);
    EXPECT_EQ(lanes.channel, std::optional<unsigned>(c.channel));
    EXPECT_NEAR(lanes.port_clock_khz, c.clock, c.clock * 1e-5);
    EXPECT_TRUE(rig.models().phy_dead_accesses(c.port == 3 ? 1 : 0).empty());
  }
}

TEST(PortPll, StepsComeInOrder) {
  // Old PLL off, lanes into reset, clock gate off, dividers, clock gate on,
  // PLL on, lanes out of reset.
  PipelineRig rig;
  TestDevice device = TestDevice::External(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1);
  Select(1, 0);
  ASSERT_EQ(UpdatePhyGroupUse(1, PHY_GROUP_ACQUIRE), EFI_SUCCESS);
  PowerUpLanes(1, 4);
  rig.ClearTrace();
  ASSERT_EQ(ProgramPortPll(&device.device, 148500, 4), EFI_SUCCESS);

  // Positions in the trace.
  auto accesses = rig.Accesses();
  // Gives the trace position of the first match, or of the last one if asked, and -1 when there is
  // none. The last match is needed for registers touched twice, such as the clock gate, which is
  // turned off early and on again late.
  auto index_of = [&](auto predicate, bool last = false) {
    long found = -1;
    for (size_t i = 0; i < accesses.size(); i++) {
      if (predicate(accesses[i])) {
        found = long(i);
        if (!last) break;
      }
    }
    return found;
  };
  const uint64_t control = rig.bar0() + 0x186014;
  const uint64_t address_reg = rig.bar0() + 0x182108;
  auto write_to = [&](uint64_t addr, auto value_check) {
    // The address and the check are captured by value because the returned predicate is used after
    // write_to() and its parameters are gone.
    return [=](const TraceAccess &a) { return a.bus == "mmio" && a.op == 'w' && a.address == addr && value_check(a.value); };
  };
  // Finds a PHY access by the value put in the mailbox address register. That value is the dword
  // address, so byte 0x206 is looked up as 0x204 and 0x8139 as 0x8138.
  auto phy_address = [&](uint32_t a) { return write_to(address_reg, [=](uint64_t v) { return v == a; }); };

  long disable = index_of(write_to(control, [](uint64_t v) { return (v & 0x80000000u) == 0; }));
  long reset = index_of(phy_address(0x204));        // soft-reset enable 0x206
  long gate = index_of(phy_address(0x8138));        // clock gate 0x8139
  long dividers = index_of(phy_address(0x8134));    // post dividers 0x8135
  long filter = index_of(phy_address(0x8018), true);
  long gate_on = index_of(phy_address(0x8138), true);
  long enable = index_of(write_to(control, [](uint64_t v) { return (v & 0x80000000u) != 0; }));
  // The same dword is also accessed when the lanes go into reset, before the dividers, so the last
  // access is the one that marks the release.
  long release = index_of(phy_address(0x200), true);
  EXPECT_LT(disable, reset);
  EXPECT_LT(reset, gate);
  EXPECT_LT(gate, dividers);
  EXPECT_LT(dividers, filter);
  EXPECT_LT(filter, gate_on);
  EXPECT_LT(gate_on, enable);
  EXPECT_LT(enable, release);
}

// The port id of the device picks the routing addresses, not the selected port: the port 2 rows
// run with port 1 selected and still expect 0x8422 and 0x8099. Channel 1 differs from channel 0 by
// bit 5 in both values, 0x10 becoming 0x30 and 0x83 becoming 0xA3.
TEST(PortPll, RoutingFollowsPortAndChannel) {
  struct Case {
    uint32_t port_id;
    uint32_t channel;
    std::vector<std::pair<uint32_t, uint8_t>> writes;
  } cases[] = {
      {PORT_ID_DP_1, 0, {{0x8222, 0x10}, {0x814D, 0x83}}},
      {PORT_ID_HDMI_1, 1, {{0x8222, 0x30}, {0x814D, 0xA3}}},
      {PORT_ID_DVI_1, 0, {{0x8222, 0x10}, {0x814D, 0x83}}},
      {PORT_ID_DP_2, 1, {{0x8422, 0x30}, {0x8099, 0xA3}}},
      {PORT_ID_HDMI_2, 0, {{0x8422, 0x10}, {0x8099, 0x83}}},
      {PORT_ID_DVI_2, 1, {{0x8422, 0x30}, {0x8099, 0xA3}}},
      {PORT_ID_DP_3, 2, {}},
      {PORT_ID_HDMI_3, 2, {}},
      {PORT_ID_DVI_3, 2, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "port id " << c.port_id << " channel " << c.channel);
    PipelineRig rig;
    TestDevice device = TestDevice::External(OUTPUT_KIND_HDMI, c.port_id);
    Select(c.port_id == PORT_ID_DP_3 || c.port_id == PORT_ID_HDMI_3 || c.port_id == PORT_ID_DVI_3 ? 3 : 1, c.channel);
    EXPECT_EQ(RoutePllClockChannel(&device.device), EFI_SUCCESS);
    std::vector<std::pair<uint32_t, uint8_t>> seen;
    for (const PhyByteWrite &w : rig.PhyWrites()) seen.emplace_back(w.address, w.value);
    // Comparing the whole list also fixes the order of the two writes and rules out extra ones;
    // for port 3 it must be empty.
    EXPECT_EQ(seen, c.writes);
  }
}

TEST(PortPll, LockNotSeenLeavesTheLanesInReset) {
  sim::PlatformConfig config;
  config.faults.pll_never_locks = true;
  PipelineRig rig(config);
  TestDevice device = TestDevice::External(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1);
  Select(1, 0);
  ASSERT_EQ(UpdatePhyGroupUse(1, PHY_GROUP_ACQUIRE), EFI_SUCCESS);
  rig.ClearTrace();
  uint64_t before = rig.stalled_us();

  EXPECT_EQ(ProgramPortPll(&device.device, 148500, 4), EFI_DEVICE_ERROR);
  // 1 us, 5000 us, then 1000 waits of 50 us.
  EXPECT_GE(rig.stalled_us() - before, 1u + 5000u + 1000u * 50u);
  // The upper bound allows one more poll and 1000 us for stalls outside the lock wait, so a wait
  // that ran much longer than its limit would fail here.
  EXPECT_LT(rig.stalled_us() - before, 1u + 5000u + 1001u * 50u + 1000u);
  // After the PLL was enabled, one read then 999 more.
  EXPECT_EQ(rig.Read(0x186014) & 0x80000000u, 0x80000000u);
  EXPECT_EQ(rig.LastPhyByte(kPortPhy0, 0x200).value_or(0) & 0x80, 0);  // still in reset
  // The stagger is written after the lock is seen, so a failed lock must leave no trace of it.
  EXPECT_FALSE(LastPhyDword(rig, kPortPhy0, 0x230).has_value());
}

// Refused before any access: a clock no divider set reaches (222750 lies
// between what P1 x P2 = 4 and 6 can reach; 700000 above every divider set)
// on a powered group; a selection outside the ports or the clock channels,
// or no device, whatever the group's power.
TEST(PortPll, RefusalsTouchNothing) {
  struct Case {
    const char *what;
    uint8_t port;
    uint32_t channel;
    uint32_t clock;
    bool acquired;  // the port's PHY group held first
    EFI_STATUS expected;
  };
  // For 222750 the product 4 gives a VCO of 222750 * 5 * 4 = 4455000, below 4800000, and 6 gives
  // 6682500, above 6480000. For 700000 even the smallest product, 2, gives 7000000.
  const Case cases[] = {
      {"clock between the divider sets", 1, 0, 222750, true, EFI_UNSUPPORTED},
      {"clock above every divider set", 1, 0, 700000, true, EFI_UNSUPPORTED},
      {"port 0", 0, 0, 148500, false, EFI_INVALID_PARAMETER},
      {"port 4", 4, 0, 148500, false, EFI_INVALID_PARAMETER},
      {"clock channel 3", 1, 3, 148500, false, EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PipelineRig rig;
    TestDevice device = TestDevice::External(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1);
    Select(c.port, c.channel);
    if (c.acquired) {
      ASSERT_EQ(UpdatePhyGroupUse(c.port, PHY_GROUP_ACQUIRE), EFI_SUCCESS);
    }
    rig.ClearTrace();
    EXPECT_EQ(ProgramPortPll(&device.device, c.clock, 4), c.expected);
    if (c.expected == EFI_INVALID_PARAMETER) {
      EXPECT_EQ(ProgramPortPll(nullptr, c.clock, 4), EFI_INVALID_PARAMETER);
    }
    // The divider search has to come before the step that disables the old PLL, since that step
    // already accesses the control register. A refused clock thus leaves a running output as it
    // was.
    EXPECT_EQ(rig.Bar0Accesses(), 0u);
  }
}

TEST(PortPll, UnpoweredGroupTimesOutBeforeAnyPhyAccess) {
  PipelineRig rig;
  TestDevice device = TestDevice::External(OUTPUT_KIND_HDMI, PORT_ID_HDMI_3);
  Select(3, 2);
  ASSERT_EQ(SetPhyGroupPower(1, PHY_GATE_POWER_DOWN), EFI_SUCCESS);
  // Powering the group down went through the mailbox too; without this the check for no messages
  // would see that traffic.
  rig.ClearTrace();
  uint64_t before = rig.stalled_us();
  EXPECT_EQ(ProgramPortPll(&device.device, 148500, 4), EFI_TIMEOUT);
  EXPECT_TRUE(rig.Messages().empty());
  EXPECT_EQ(rig.Read(0x186030) & 0x80000000u, 0u);
  // Bounded: 2000 waits of 10 us.
  EXPECT_EQ(rig.stalled_us() - before, 20000u);
}

TEST(PortPll, DisableClearsTheEnableAndWaitsForTheLockToDrop) {
  PipelineRig rig;
  TestDevice device = TestDevice::External(OUTPUT_KIND_HDMI, PORT_ID_HDMI_2);
  Select(2, 1);
  ASSERT_EQ(UpdatePhyGroupUse(2, PHY_GROUP_ACQUIRE), EFI_SUCCESS);
  // The PLL has to be running and locked first, otherwise the disable would have no lock to wait
  // for and the checks below would hold from the start.
  ASSERT_EQ(ProgramPortPll(&device.device, 148500, 4), EFI_SUCCESS);
  ASSERT_NE(rig.Read(0x186018) & 0x8000u, 0u);

  EXPECT_EQ(DisablePortPll(), EFI_SUCCESS);
  uint32_t control = rig.Read(0x186018);
  EXPECT_EQ(control & 0x80000000u, 0u);
  EXPECT_EQ(control & 0x00008000u, 0u);
  EXPECT_FALSE(rig.models().pll(1).locked);
  EXPECT_EQ(rig.models().lanes(2).port_clock_khz, 0.0);
}

// A register window whose PLL control registers keep reporting lock after
// the enable is cleared: no model of the controller behaves like that, so
// the driver is pointed at this stand-in instead of BAR0 to show what it
// does with a PLL that never unlocks.
class StuckLockWindow : public sim::MmioDevice {
 public:
  uint32_t read32(uint64_t offset) override {
    // An offset that was never written reads as 0, because the map creates the entry on first use.
    uint32_t value = registers_[offset];
    // The lock bit is added on the way out and not stored, so no write can clear it, while the
    // enable bit still reads back as the driver left it.
    if (offset == 0x186014 || offset == 0x186018 || offset == 0x186030) value |= 0x8000;
    return value;
  }
  void write32(uint64_t offset, uint32_t value) override { registers_[offset] = value; }

 private:
  std::map<uint64_t, uint32_t> registers_;
};

TEST(PortPll, LockThatNeverDropsIsBounded) {
  PipelineRig rig;
  StuckLockWindow window;
  constexpr uint64_t kWindow = 0xA0000000;
  rig.machine().bus().map_mmio(kWindow, 0x1000000, &window, "stuck PLL lock");
  // The rig is already constructed, so its own setup ran against the simulated device. The base is
  // held in 32 bits, which the chosen window address fits.
  mMmioBase = uint32_t(kWindow);
  Select(1, 0);

  uint64_t before = rig.stalled_us();
  EXPECT_EQ(DisablePortPll(), EFI_TIMEOUT);
  // 1000 waits of 50 us.
  EXPECT_EQ(rig.stalled_us() - before, 1000u * 50u);
  // The enable is cleared even though the wait failed: the timeout reports a lock that stayed, not
  // a PLL left switched on.
  EXPECT_EQ(window.read32(0x186014) & 0x80000000u, 0u);

  // Programming starts with that disable and stops there, before the PHY.
  rig.ClearTrace();
  TestDevice device = TestDevice::External(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1);
  EXPECT_EQ(ProgramPortPll(&device.device, 148500, 4), EFI_TIMEOUT);
  EXPECT_TRUE(rig.Messages().empty());
  EXPECT_EQ(window.read32(0x186014) & 0x80000000u, 0u);
  // The bus holds a pointer to the window, and locals are destroyed in reverse order, so the
  // window would go before the rig. It must be unmapped first.
  rig.machine().bus().unmap_mmio(&window);
}

TEST(PortPll, StuckMailboxStopsTheProgrammingAtTheFirstPhyMessage) {
  PipelineRig rig;
  TestDevice device = TestDevice::External(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1);
  Select(1, 0);
  ASSERT_EQ(UpdatePhyGroupUse(1, PHY_GROUP_ACQUIRE), EFI_SUCCESS);
  // Set after the acquire, because powering the group itself needs a working mailbox.
  rig.models().faults().mailbox_stuck_busy = true;
  rig.ClearTrace();

  EXPECT_EQ(ProgramPortPll(&device.device, 148500, 4), EFI_TIMEOUT);
  auto messages = rig.Messages();
  ASSERT_EQ(messages.size(), 1u);  // the read of the first lane-reset byte
  // Lane resets are changed by read-modify-write, so the first message is a read. Its failure must
  // end the programming: going on would write back a byte that was never read.
  EXPECT_EQ(messages[0].opcode(), kOpPhyRead);
  EXPECT_EQ(rig.Read(0x186014) & 0x80000000u, 0u) << "PLL not enabled";
}

// Each row is tested at both edges, and the upper limit belongs to the row: 33000 still gives 0x42
// in the low byte, 33001 gives 0x44. Outside 25000..540000 both words are 0 and the call still
// succeeds.
TEST(PortPll, LaneStaggerRows) {
  struct Case {
    uint32_t clock;
    uint32_t w1, w2;
  } cases[] = {
      {24999, 0, 0},
      {25000, 0x00061F42, 0x00571F42},
      {33000, 0x00061F42, 0x00571F42},
      {33001, 0x00061F44, 0x00571F44},
      {67000, 0x00061F44, 0x00571F44},
      {67001, 0x00061F47, 0x00571F47},
      {135000, 0x00061F47, 0x00571F47},
      {135001, 0x00061F4D, 0x00571F4D},
      {270000, 0x00061F4D, 0x00571F4D},
      {270001, 0x00061F58, 0x00571F58},
      {540000, 0x00061F58, 0x00571F58},
      {540001, 0, 0},
  };
  for (uint8_t port : {1, 2}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "port " << int(port) << " clock " << c.clock);
      PipelineRig rig;
      Select(port, 0);
      EXPECT_EQ(ProgramLaneStagger(c.clock), EFI_SUCCESS);
      auto messages = rig.Messages(kOpPhyWrite, kPortPhy0);
      // Two writes are expected for the zero rows as well, so values left by an earlier clock are
      // overwritten.
      ASSERT_EQ(messages.size(), 2u);
      EXPECT_EQ(messages[0].address, port == 2 ? 0x2630u : 0x230u);
      EXPECT_EQ(messages[0].data_written, c.w1);
      EXPECT_EQ(messages[1].address, port == 2 ? 0x2830u : 0x430u);
      EXPECT_EQ(messages[1].data_written, c.w2);
      EXPECT_EQ(messages[0].byte_enables(), 0xF);
      EXPECT_EQ(messages[1].byte_enables(), 0xF);
    }
  }
}

// Word k has bit 30 set when the lane count is above k + 1. With 3 lanes words 0 and 1 are set,
// and word 2 is not, as 3 is not above 3. The three words are written for each count, so a smaller
// one clears what a larger one had set.
TEST(PortPll, LaneCountWords) {
  struct Case {
    uint32_t lanes;
    uint32_t words[3];
  } cases[] = {
      {1, {0, 0, 0}},
      {2, {0x40000000, 0, 0}},
      {3, {0x40000000, 0x40000000, 0}},
      {4, {0x40000000, 0x40000000, 0x40000000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lanes);
    PipelineRig rig;
    Select(3, 2);
    EXPECT_EQ(ProgramLaneCountBits(c.lanes), EFI_SUCCESS);
    auto messages = rig.Messages(kOpPhyWrite, kPortPhy1);
    ASSERT_EQ(messages.size(), 3u);
    const uint32_t addresses[3] = {0xB8, 0x4B8, 0x6B8};
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(messages[k].address, addresses[k]);
      EXPECT_EQ(messages[k].data_written, c.words[k]);
    }
  }
}

TEST(PortPll, LaneResetTouchesOnlyTheResetBits) {
  PipelineRig rig;
  Select(2, 1);
  ASSERT_EQ(UpdatePhyGroupUse(2, PHY_GROUP_ACQUIRE), EFI_SUCCESS);
  // 0x5A has bits 7 and 0 clear and other bits set, so a write that replaced the whole byte would
  // show. Setting bit 7 turns it into 0xDA, and clearing a reset bit leaves 0x5A. PhyWrite() takes
  // no port, so the selection above decides which PHY is seeded.
  for (uint32_t a : {0x2600u, 0x2602u, 0x2800u, 0x2802u, 0x2606u, 0x2806u}) PhyWrite(a, 0x5A);
  rig.ClearTrace();

  EXPECT_EQ(AssertLaneReset(), EFI_SUCCESS);
  std::vector<std::pair<uint32_t, uint8_t>> seen;
  for (const PhyByteWrite &w : rig.PhyWrites()) seen.emplace_back(w.address, w.value);
  // Soft-reset enables set first, then the reset bits cleared, in order.
  std::vector<std::pair<uint32_t, uint8_t>> asserted = {
      {0x2606, 0xDA}, {0x2806, 0xDA}, {0x2600, 0x5A}, {0x2602, 0x5A}, {0x2800, 0x5A}, {0x2802, 0x5A}};
  EXPECT_EQ(seen, asserted);

  // Starting from 0, each released byte shows exactly the bit that was set. The soft-reset enables
  // are not written again: the release consists of these four writes.
  for (uint32_t a : {0x2600u, 0x2602u, 0x2800u, 0x2802u}) PhyWrite(a, 0x00);
  rig.ClearTrace();
  EXPECT_EQ(ReleaseLaneReset(), EFI_SUCCESS);
  seen.clear();
  for (const PhyByteWrite &w : rig.PhyWrites()) seen.emplace_back(w.address, w.value);
  std::vector<std::pair<uint32_t, uint8_t>> released = {{0x2600, 0x80}, {0x2602, 0x01}, {0x2800, 0x80}, {0x2802, 0x01}};
  EXPECT_EQ(seen, released);
}

}  // namespace
}  // namespace fl::test
