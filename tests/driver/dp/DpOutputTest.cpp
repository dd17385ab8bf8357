// DisplayPort output: capabilities and down-spread, presence (EDID or an
// analogue converter counting a sink), refused lane counts, the trial
// trainings and TrainedLaneCount, the link's pixel-clock limit, enable with
// the 2.7 -> 1.62 Gbit/s retry and the bandwidth test, re-enable while the
// port is on, disable with and without Final, and the dual-mode connector.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "output/Detection.h"
#include "output/OutputSets.h"
#include "OutputKinds.h"
#include "dp/DpLinkTraining.h"
#include "dp/DpOutput.h"
#include "hdmi/HotPlug.h"
#include "driver/dp/DpScriptedReceiver.h"
#include "driver/dp/DpTestSupport.h"
#include "driver/support/HardwareFixture.h"
#include "mode/ModeSelect.h"
#include "phy/PhyGroupPower.h"
#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"
#include "sim/display/PlatformModels.h"
#include "support/Edid.h"

namespace fl::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A valid EDID 1.4 base block of a digital (DisplayPort) input with colour
// depth code Depth (2: 8 bits per colour, 4: 12).
Bytes Edid14(uint8_t depth) {
  Bytes edid(128, 0);
  const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(header, header + 8, edid.begin());
  edid[18] = 1;
  edid[19] = 4;
  edid[20] = static_cast<uint8_t>(0x80 | (depth << 4) | 0x05);
  uint8_t sum = 0;
  for (int i = 0; i < 127; i++) sum = static_cast<uint8_t>(sum + edid[i]);
  edid[127] = static_cast<uint8_t>(0x100 - sum);
  return edid;
}

// The clock channels (0 A, 1 B, 2 C) whose port PLL the accesses switched
// on, and the sideband ports of the PHY groups they wrote: where a link
// really ran.
std::set<unsigned> PllsEnabled(const std::vector<TraceAccess> &accesses, uint64_t bar0) {
  std::set<unsigned> channels;
  for (const TraceAccess &a : accesses) {
    for (unsigned channel = 0; channel < 3; ++channel) {
      if (a.bus == "mmio" && a.op == 'w' && a.address == bar0 + sim::PortPll::kControl[channel] &&
          (a.value & sim::PortPll::kEnable) != 0) {
        channels.insert(channel);
      }
    }
  }
  return channels;
}

constexpr uint64_t kPhyGroup0Port = 0x1A, kPhyGroup1Port = 0x12;

std::set<uint64_t> PhyPortsWritten(const std::vector<TraceAccess> &accesses) {
  std::set<uint64_t> ports;
  for (const TraceAccess &a : accesses) {
    if (a.bus == "phy" && a.op == 'w') ports.insert(a.address >> 24);
  }
  return ports;
}

TEST(DpLinkLimitTest, MaxPixelClockOfTheLink) {
  struct Case {
    const char *what;
    uint8_t rate, lanes;
    uint8_t probe, trained;
    uint32_t bpp;
    uint32_t expected;
    uint8_t trained_rate = 10;
  };
  const Case cases[] = {
      // 4 x 2700000 x 8 / (24 x 10).
      {"2.7, four lanes, 24 bpp", 10, 0x84, 0, 0, 24, 360000},
      // 2 x 1620000 x 8 / (18 x 10).
      {"1.62, two lanes, 18 bpp", 6, 0x82, 0, 0, 18, 144000},
      {"2.7, one lane, 24 bpp", 10, 0x81, 0, 0, 24, 90000},
      {"5.4 sink driven at 2.7, 30 bpp", 20, 0x84, 0, 0, 30, 288000},
      {"trained lanes when probed", 10, 0x84, 1, 0x82, 24, 180000},
      {"probed and nothing trained", 10, 0x84, 1, 0, 24, 0},
      // Two lanes trained at 1.62 on a 2.7 sink: 2 x 1620000 x 8 / (24 x 10).
      {"trained rate when probed", 10, 0x84, 1, 0x82, 24, 108000, 6},
      {"trained rate unused when not probed", 10, 0x84, 0, 0x82, 24, 360000, 6},
      {"8.1 sink driven at 2.7, 24 bpp", 0x1E, 0x84, 0, 0, 24, 360000},
      {"rate code outside the table", 0x0C, 0x84, 0, 0, 24, 0},
      // Colour depth codes 4-7 give 0; the pipe drives 8 bits per colour.
      {"depth 0 counts as 24", 10, 0x84, 0, 0, 0, 360000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DpRecords dp;
    dp.port.SinkMaxLinkRate = c.rate;
    dp.port.SinkMaxLaneCount = c.lanes;
    dp.port.ProbeLinkAtDetect = c.probe;
    dp.port.TrainedLaneCount = c.trained;
    dp.port.TrainedLinkRate = c.trained_rate;
    dp.port.BitsPerPixel = c.bpp;
    EXPECT_EQ(DpGetMaxPixelClock(&dp.device), c.expected);
  }
  EXPECT_EQ(DpGetMaxPixelClock(nullptr), 0u);
}

class DpOutputTest : public HardwareFixture {
 protected:
  DpOutputTest() : rx_(machine(), 0x20) {
    dp_.port.SinkMaxLinkRate = 0x14;
    dp_.port.SinkMaxLaneCount = 0x84;
    rx_.dpcd[0x000] = 0x12;
    rx_.dpcd[0x001] = 0x14;
    rx_.dpcd[0x002] = 0x84;
    rx_.dpcd[0x003] = 0x01;
    rx_.dpcd[0x200] = 0x01;
  }

  void PlugIn() { SetHotPlugStatus(HOTPLUG_PORT2); }

  // Pipe B drives port 2, 1920 x 1080 at 148.5 MHz.
  void SelectPipeB() {
    mPipeline.PipeIndex = mPipeline.PlaneIndex = mPipeline.ClockChannel = PIPE_B;
    mPipeline.PhyAccessPort = mPipeline.PhyLanePort = 2;
    dp_.port.Pipe = PIPE_B;
    dp_.port.BitsPerPixel = 24;
    dp_.device.Timing = {148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 0, 2, 2};
  }

  // (LINK_BW_SET, LANE_COUNT_SET) of each training, in order.
  std::vector<std::pair<uint8_t, uint8_t>> Trainings() const {
    std::vector<std::pair<uint8_t, uint8_t>> trainings;
    uint8_t rate = 0;
    for (const DpScriptedReceiver::Access &a : rx_.log()) {
      if (!a.write) continue;
      if (a.address == 0x100) rate = a.data[0];
      if (a.address == 0x101) trainings.emplace_back(rate, a.data[0]);
    }
    return trainings;
  }

  sim::PlatformModels &hw() { return sim::models(machine()); }

  MODE_REQUEST request_ = {1920, 1080, 60, 4};
  DpScriptedReceiver rx_;
  DpRecords dp_;
};

TEST_F(DpOutputTest, CapabilitiesAndDownspread) {
  struct Case {
    const char *what;
    uint8_t allowed, with_branch;
    uint8_t downstream, max_downspread;
    size_t reads_005, reads_003;
    uint8_t downspread;
  };
  const Case cases[] = {
      {"not allowed", 0, 0, 0x00, 0x01, 0, 0, 0},
      {"allowed, no branch, sink spreads", 1, 0, 0x00, 0x01, 1, 1, 1},
      {"allowed, no branch, sink does not", 1, 0, 0x00, 0x00, 1, 1, 0},
      // Behind a branch device, MAX_DOWNSPREAD is not even read.
      {"branch, not allowed with branch", 1, 0, 0x01, 0x01, 1, 0, 0},
      {"branch, allowed with branch", 1, 1, 0x01, 0x01, 1, 1, 1},
  };
  PlugIn();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rx_.ClearLog();
    rx_.dpcd[0x005] = c.downstream;
    rx_.dpcd[0x003] = c.max_downspread;
    rx_.dpcd[0x600] = 0;
    dp_.port.DownspreadAllowed = c.allowed;
    dp_.port.DownspreadWithBranch = c.with_branch;
    dp_.port.Downspread = 0xAA;
    dp_.port.SinkMaxLinkRate = dp_.port.SinkMaxLaneCount = 0;
    ASSERT_EQ(DpReadSinkCapabilities(&dp_.device), EFI_SUCCESS);
    EXPECT_EQ(rx_.Reads(0x005), c.reads_005);
    EXPECT_EQ(rx_.Reads(0x003), c.reads_003);
    EXPECT_EQ(dp_.port.Downspread, c.downspread);
    EXPECT_EQ(dp_.port.SinkMaxLinkRate, 0x14);
    EXPECT_EQ(dp_.port.SinkMaxLaneCount, 0x84);
    // Woken first (SET_POWER D0), the revision read last.
    ASSERT_FALSE(rx_.log().empty());
    EXPECT_TRUE(rx_.log().front().write && rx_.log().front().address == 0x600);
    EXPECT_EQ(rx_.dpcd[0x600], 0x01);
    EXPECT_EQ(rx_.log().back().address, 0x000);
  }
  EXPECT_NE(DisplayRegRead(HOTPLUG_ENABLE_REG) & HOTPLUG_PORT2, 0u) << "hot-plug detection on";
}

TEST_F(DpOutputTest, DetectRefusesLaneCountsThePortCannotRun) {
  struct Case {
    uint8_t lanes;
    EFI_STATUS expected;
  };
  const Case cases[] = {{0x81, EFI_SUCCESS}, {0x82, EFI_SUCCESS}, {0x04, EFI_SUCCESS}, {0x80, EFI_UNSUPPORTED},
                        {0x83, EFI_UNSUPPORTED}, {0x88, EFI_UNSUPPORTED}, {0x9F, EFI_UNSUPPORTED}};
  PlugIn();
  rx_.edid = Edid14(2);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "MAX_LANE_COUNT " << std::hex << int(c.lanes));
    DpRecords dp;
    dp.device.Connected = 0xAA;
    dp.port.ProbeLinkAtDetect = 1;
    rx_.dpcd[0x002] = c.lanes;
    TrainLike(rx_, {});
    rx_.ClearLog();
    EXPECT_EQ(DetectDisplayDevice(&dp.device), c.expected);
    if (c.expected != EFI_SUCCESS) {
      EXPECT_EQ(dp.device.Connected, 0xAA) << "not changed";
      EXPECT_TRUE(rx_.Writes(0x103).empty()) << "no training";
      EXPECT_EQ(dp.device.Edid, nullptr);
    } else {
      EXPECT_EQ(dp.port.TrainedLaneCount, c.lanes);
    }
    EXPECT_FALSE(hw().phy_group_powered(0)) << "PHY group released again";
  }
  // Asked directly, the trial training refuses them too.
  DpRecords dp;
  dp.port.SinkMaxLinkRate = 10;
  dp.port.SinkMaxLaneCount = 0x83;
  dp.port.TrainedLaneCount = 0x83;
  EXPECT_EQ(DpFindLinkConfig(&dp.device), EFI_UNSUPPORTED);
  EXPECT_EQ(dp.port.TrainedLaneCount, 0);
}

TEST_F(DpOutputTest, HotPlugLowEndsDetectionBeforeTheAuxChannel) {
  SetHotPlugStatus(0);
  dp_.device.Connected = 0xAA;
  EXPECT_EQ(DetectDisplayDevice(&dp_.device), EFI_DEVICE_ERROR);
  EXPECT_TRUE(rx_.log().empty());
  EXPECT_EQ(dp_.device.Connected, 0xAA);
  EXPECT_FALSE(hw().phy_group_powered(0)) << "PHY group released again";
}

TEST_F(DpOutputTest, PresenceByEdidOrAnalogueConverter) {
  struct Case {
    const char *what;
    Bytes edid;
    uint8_t downstream, sink_count;
    EFI_STATUS expected;
    uint32_t bpp;
  };
  Bytes broken = Edid14(2);
  broken[7] = 0x01;
  const Case cases[] = {
      {"EDID header answers", Edid14(2), 0x00, 0x00, EFI_SUCCESS, 24},
      {"12 bits per colour: depth 0", Edid14(4), 0x00, 0x00, EFI_SUCCESS, 0},
      // DOWN_STREAM_PORT_PRESENT 0x03: port present, type 01b (VGA).
      {"VGA converter counting a sink (0x41)", {}, 0x03, 0x41, EFI_SUCCESS, 24},
      {"VGA converter, sink count bit 7", {}, 0x03, 0x80, EFI_SUCCESS, 24},
      {"VGA converter, CP_READY only (0x40)", {}, 0x03, 0x40, EFI_NOT_FOUND, 0},
      {"converter of type 10b", {}, 0x05, 0x01, EFI_NOT_FOUND, 0},
      {"no downstream port", {}, 0x02, 0x01, EFI_NOT_FOUND, 0},
      {"broken header, VGA converter counting", broken, 0x03, 0x01, EFI_SUCCESS, 24},
  };
  PlugIn();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DpRecords dp;
    rx_.edid = c.edid;
    ForgetEdidReads();  // another sink: read as by the next DisplayInit
    rx_.dpcd[0x005] = c.downstream;
    rx_.dpcd[0x200] = c.sink_count;
    EXPECT_EQ(DetectDisplayDevice(&dp.device), c.expected);
    EXPECT_EQ(dp.device.Connected, c.expected == EFI_SUCCESS ? 1 : 0);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(dp.port.BitsPerPixel, c.bpp);
    }
    const bool valid_edid = !c.edid.empty() && c.edid[7] == 0x00;
    EXPECT_EQ(dp.device.Edid != nullptr, valid_edid && c.expected == EFI_SUCCESS);
  }
}

// The trial trainings at detection, against sinks that train only at some
// (rate, lanes): the order of the trials, what trained, and the link left
// off.
TEST_F(DpOutputTest, TrialTrainingOrderAndTrainedLaneCount) {
  using Trials = std::vector<std::pair<uint8_t, uint8_t>>;
  struct Case {
    const char *what;
    uint8_t rate, lanes;
    std::function<bool(uint8_t, uint8_t)> trains;
    EFI_STATUS expected;
    uint8_t trained;
    Trials trials;
  };
  const Case cases[] = {
      {"5.4 sink trains at once at 2.7", 0x14, 0x84, [](uint8_t, uint8_t) { return true; }, EFI_SUCCESS, 0x84,
       {{0x0A, 0x84}}},
      {"two lanes at 1.62 only", 0x0A, 0x84, [](uint8_t r, uint8_t l) { return r == 6 && l == 2; }, EFI_SUCCESS, 0x82,
       {{0x0A, 0x84}, {0x06, 0x84}, {0x0A, 0x82}, {0x06, 0x82}}},
      {"nothing trains", 0x0A, 0x84, [](uint8_t, uint8_t) { return false; }, EFI_DEVICE_ERROR, 0,
       {{0x0A, 0x84}, {0x06, 0x84}, {0x0A, 0x82}, {0x06, 0x82}, {0x0A, 0x81}, {0x06, 0x81}}},
      {"1.62 sink, nothing trains", 0x06, 0x02, [](uint8_t, uint8_t) { return false; }, EFI_DEVICE_ERROR, 0,
       {{0x06, 0x02}, {0x06, 0x01}}},
      // A rate code without a link clock is tried at 1.62, never at 0.
      {"rate code 0x0C, one lane trains", 0x0C, 0x84, [](uint8_t, uint8_t l) { return l == 1; }, EFI_SUCCESS, 0x81,
       {{0x06, 0x84}, {0x06, 0x82}, {0x06, 0x81}}},
  };
  PlugIn();
  rx_.edid = Edid14(2);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DpRecords dp;
    dp.port.ProbeLinkAtDetect = 1;
    rx_.dpcd[0x001] = c.rate;
    rx_.dpcd[0x002] = c.lanes;
    TrainLike(rx_, {.trains = c.trains});
    rx_.ClearLog();
    ClearTrace();
    EXPECT_EQ(DetectDisplayDevice(&dp.device), c.expected);
    EXPECT_EQ(dp.port.TrainedLaneCount, c.trained);
    EXPECT_EQ(Trainings(), c.trials);
    EXPECT_EQ(DisplayRegRead(DP_PORT_2_REG) & DP_PORT_ENABLE, 0u) << "link left off";
    EXPECT_FALSE(hw().pll(PIPE_A).enabled);
    EXPECT_FALSE(hw().phy_group_powered(0));
    // The trials ran port 2's link on clock channel A, its lanes in PHY
    // group 0.
    EXPECT_EQ(PllsEnabled(Accesses(), bar0()), std::set<unsigned>{PIPE_A});
    EXPECT_EQ(PhyPortsWritten(Accesses()), std::set<uint64_t>{kPhyGroup0Port});
  }
}

// Port 3 is wired to pipe C: its trials run on clock channel C with pipe
// select 10b in the port register.
class DpPort3Test : public HardwareFixture {
 protected:
  DpPort3Test() : rx_(machine(), 0x30) {}
  DpScriptedReceiver rx_;
};

TEST_F(DpPort3Test, TrialsRunOnPipeC) {
  DpRecords dp(PORT_ID_DP_3, 0x30);
  dp.port.SinkMaxLinkRate = 0x0A;
  dp.port.SinkMaxLaneCount = 0x82;
  TrainLike(rx_, {});
  ClearTrace();
  EXPECT_EQ(DpFindLinkConfig(&dp.device), EFI_SUCCESS);
  EXPECT_EQ(dp.port.TrainedLaneCount, 0x82);
  // Clock channel C's PLL, port 3's lanes in PHY group 1.
  EXPECT_EQ(PllsEnabled(Accesses(), bar0()), std::set<unsigned>{PIPE_C});
  EXPECT_EQ(PhyPortsWritten(Accesses()), std::set<uint64_t>{kPhyGroup1Port});
  EXPECT_FALSE(sim::models(machine()).pll(PIPE_C).enabled) << "left off";
  std::vector<uint32_t> port = Writes(DP_PORT_3_REG);
  ASSERT_FALSE(port.empty());
  // Enable, two lanes (001b), enhanced framing, pipe C.
  EXPECT_EQ(port.front() & 0x803F0000u, 0x800E0000u);
  EXPECT_EQ(port.back() & DP_PORT_ENABLE, 0u) << "left off";
}

TEST_F(DpOutputTest, EnableDrivesA54SinkAt27WithFourLanes) {
  SelectPipeB();
  TrainLike(rx_, {});
  ClearTrace();
  ASSERT_EQ(DpEnable(&dp_.device, &request_), EFI_SUCCESS);
  EXPECT_EQ(Trainings(), (std::vector<std::pair<uint8_t, uint8_t>>{{0x0A, 0x84}}));
  EXPECT_EQ(DisplayRegRead(DP_LINK_RATE_SELECT_REG) & 1u, 1u) << "2.7 Gbit/s select";
  // 0x84: bits 21:19 = 011b, bit 18, pipe B (01b), enabled, normal operation.
  EXPECT_EQ(DisplayRegRead(DP_PORT_2_REG) & 0xB03F0080u, 0xB01D0000u);
  sim::PortPll::State pll = hw().pll(PIPE_B);
  EXPECT_TRUE(pll.locked);
  EXPECT_NEAR(pll.port_clock_khz, 270000, 270000 * 0.005) << "link symbol clock";
  // Link M/N = pixel / symbol clock; data M/N = pixel x 24 / (4 lanes x
  // symbol clock x 8).
  const double link = double(DisplayRegRead(0x1E1040)) / DisplayRegRead(0x1E1044);
  const double data = double(DisplayRegRead(0x1E1030) & 0x1FFFFFFu) / DisplayRegRead(0x1E1034);
  EXPECT_NEAR(link, 148500.0 / 270000, 1e-4);
  EXPECT_NEAR(data, 148500.0 * 24 / (4 * 270000.0 * 8), 1e-4);
  EXPECT_TRUE(hw().pipe(PIPE_B).enabled);
  EXPECT_TRUE(hw().plane(PIPE_B).in_force.enabled());
  EXPECT_TRUE(hw().phy_group_powered(0)) << "a lit output holds its PHY group";
  // Its one hold: the disable powers the group down.
  DpDisable(&dp_.device, TRUE);
  EXPECT_FALSE(hw().phy_group_powered(0));
}

TEST_F(DpOutputTest, EnableRetriesAt162AndTestsTheBandwidth) {
  struct Case {
    const char *what;
    uint8_t lanes;
    uint32_t bpp;
    EFI_STATUS expected;
    std::vector<std::pair<uint8_t, uint8_t>> trials;
  };
  // 148500 kHz x 24 = 3564000: within 4 x 1620000 x 8 / 10 = 5184000, not
  // within 2 x 1620000 x 8 / 10 = 2592000.
  const Case cases[] = {
      {"four lanes: lit at 1.62", 0x84, 24, EFI_SUCCESS, {{0x0A, 0x84}, {0x06, 0x84}}},
      {"two lanes: too little bandwidth at 1.62", 0x82, 24, EFI_UNSUPPORTED, {{0x0A, 0x82}}},
      // Depth 0 is carried as 24 bits per pixel: the same refusal.
      {"two lanes, depth 0", 0x82, 0, EFI_UNSUPPORTED, {{0x0A, 0x82}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dp_.port.SinkMaxLaneCount = c.lanes;
    SelectPipeB();
    dp_.port.BitsPerPixel = c.bpp;
    TrainLike(rx_, {.trains = [](uint8_t rate, uint8_t) { return rate == 6; }});
    rx_.ClearLog();
    ClearTrace();
    EXPECT_EQ(DpEnable(&dp_.device, &request_), c.expected);
    EXPECT_EQ(Trainings(), c.trials);
    // The disable between the attempts is not final.
    EXPECT_TRUE(Writes(DISPLAY_SCRATCH_REG).empty());
    EXPECT_EQ(dp_.port.Pipe, PIPE_B);
    // 2.7 select set for the first attempt, cleared for the second.
    std::vector<uint32_t> select = Writes(DP_LINK_RATE_SELECT_REG);
    ASSERT_FALSE(select.empty());
    EXPECT_EQ(select.front() & 1u, 1u);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(select.back() & 1u, 0u);
      EXPECT_NEAR(hw().pll(PIPE_B).port_clock_khz, 162000, 162000 * 0.005);
      EXPECT_TRUE(hw().pipe(PIPE_B).enabled);
    }
    DpDisable(&dp_.device, TRUE);
  }
}

TEST_F(DpOutputTest, EnableRefusesWhatItCannotDrive) {
  struct Case {
    const char *what;
    uint8_t rate, lanes;
    uint8_t probe, trained;
  };
  const Case cases[] = {
      {"rate code without a link clock", 0x0C, 0x84, 0, 0},
      {"probed, nothing trained", 0x0A, 0x84, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SelectPipeB();
    dp_.port.SinkMaxLinkRate = c.rate;
    dp_.port.SinkMaxLaneCount = c.lanes;
    dp_.port.ProbeLinkAtDetect = c.probe;
    dp_.port.TrainedLaneCount = c.trained;
    rx_.ClearLog();
    ClearTrace();
    EXPECT_EQ(DpEnable(&dp_.device, &request_), EFI_UNSUPPORTED);
    EXPECT_TRUE(rx_.log().empty());
    EXPECT_TRUE(Writes(DP_PORT_2_REG).empty());
    EXPECT_FALSE(hw().pll(PIPE_B).enabled);
    DpDisable(&dp_.device, TRUE);
  }
}

TEST_F(DpOutputTest, EnableUsesTheTrainedLaneCount) {
  SelectPipeB();
  dp_.port.ProbeLinkAtDetect = 1;
  dp_.port.TrainedLaneCount = 0x82;
  TrainLike(rx_, {});
  ASSERT_EQ(DpEnable(&dp_.device, &request_), EFI_SUCCESS);
  EXPECT_EQ(dp_.port.SinkMaxLaneCount, 0x82) << "kept for disable and later enables";
  EXPECT_EQ(Trainings(), (std::vector<std::pair<uint8_t, uint8_t>>{{0x0A, 0x82}}));
  EXPECT_EQ(DisplayRegRead(DP_PORT_2_REG) & 0x003C0000u, 0x000C0000u) << "two lanes, enhanced framing";
}

// An enable that finds the port on puts it to the idle pattern and switches
// it off 17 ms later, before anything of the new link is set up.
TEST_F(DpOutputTest, ReEnableWhileThePortIsOn) {
  SelectPipeB();
  TrainLike(rx_, {});
  ASSERT_EQ(DpEnable(&dp_.device, &request_), EFI_SUCCESS);
  ClearTrace();
  ASSERT_EQ(DpEnable(&dp_.device, &request_), EFI_SUCCESS);
  std::vector<TraceAccess> writes;
  for (const TraceAccess &a : RegisterAccesses(0x180000, 0x1FFFFF)) {
    if (a.op == 'w' && (a.address == DP_PORT_2_REG || a.address == 0x1E1030 || a.address == 0x186018)) {
      writes.push_back(a);
    }
  }
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes[0].address, DP_PORT_2_REG);
  EXPECT_EQ(writes[0].value & 0xB0000000u, 0xA0000000u) << "idle pattern, still enabled";
  EXPECT_EQ(writes[1].address, DP_PORT_2_REG);
  EXPECT_EQ(writes[1].value, writes[0].value & ~DP_PORT_ENABLE) << "then off, nothing else changed";
  EXPECT_GE(writes[1].t_us - writes[0].t_us, 17000.0);
  EXPECT_EQ(writes[2].address, 0x1E1030u) << "M/N of the new link after the port is off";
}

TEST_F(DpOutputTest, DisableWithAndWithoutFinal) {
  for (BOOLEAN final : {FALSE, TRUE}) {
    SCOPED_TRACE(final ? "final" : "not final");
    SelectPipeB();
    TrainLike(rx_, {});
    ASSERT_EQ(DpEnable(&dp_.device, &request_), EFI_SUCCESS);
    DisplayRegWrite(DISPLAY_SCRATCH_REG, 0x0100);
    ClearTrace();
    DpDisable(&dp_.device, final);
    EXPECT_FALSE(hw().plane(PIPE_B).in_force.enabled());
    EXPECT_FALSE(hw().pipe(PIPE_B).enabled);
    EXPECT_EQ(Writes(0x1E1230), std::vector<uint32_t>{0}) << "panel fitter off";
    EXPECT_EQ(DisplayRegRead(DP_PORT_2_REG) & DP_PORT_ENABLE, 0u);
    EXPECT_FALSE(hw().pll(PIPE_B).enabled);
    EXPECT_FALSE(hw().phy_group_powered(0));
    EXPECT_EQ(DisplayRegRead(DISPLAY_SCRATCH_REG), final ? 0u : 0x0100u);
    EXPECT_EQ(dp_.port.Pipe, final ? PIPE_NONE : PIPE_B);
  }
}

TEST_F(DpOutputTest, ModeSelectionIsBoundByTheLink) {
  // 2 x 1620000 x 8 / (24 x 10) = 108000, below the core clock's limit.
  dp_.port.SinkMaxLinkRate = 6;
  dp_.port.SinkMaxLaneCount = 0x82;
  dp_.port.BitsPerPixel = 24;
  EXPECT_EQ(GetMaxPixelClock(&dp_.device), 108000u);
}

// A dual-mode connector: the DisplayPort record is kept when a DisplayPort
// sink answers, the HDMI record when an HDMI monitor hangs behind the
// connector's adaptor. Real sink models, no scripted receiver.
class DpDualModeTest : public HardwareFixture {
 protected:
  // Runs the DisplayPort and the DVI detection of the connector on port 2;
  // true for each that keeps its record.
  std::pair<bool, bool> Detect() {
    DpRecords hdmi(PORT_ID_DVI_2);
    hdmi.device.OutputKind = OUTPUT_KIND_DVI;
    hdmi.port.DdcPin = 2;
    hdmi.port.DualModeConnector = 1;
    bool dp_kept = !EFI_ERROR(DetectDisplayDevice(&dp_.device));
    bool hdmi_kept = !EFI_ERROR(DetectDisplayDevice(&hdmi.device));
    return {dp_kept, hdmi_kept};
  }
  DpRecords dp_;
};

TEST_F(DpDualModeTest, DisplayPortMonitorLightsAsDisplayPort) {
  WantedAuxSink sink;
  sink.channel = 0x20;
  sink.edid = Edid14(2);
  ASSERT_TRUE(AttachAuxSink(sink));
  EXPECT_EQ(Detect(), std::make_pair(true, false));
  EXPECT_EQ(dp_.device.Connected, 1);
  EXPECT_NE(dp_.device.Edid, nullptr) << "EDID over AUX";
  EXPECT_EQ(dp_.port.SinkMaxLinkRate, 0x14);
  EXPECT_EQ(dp_.port.SinkMaxLaneCount, 0x84);
  EXPECT_EQ(dp_.port.BitsPerPixel, 24u);
}

TEST_F(DpDualModeTest, MonitorBehindTheAdaptorLightsAsTmds) {
  WantedDdcTarget sink;
  sink.pins = 2;
  sink.memory = Edid14(2);
  sink.memory[20] = 0x80;  // a TMDS input
  sink.memory[127] = static_cast<uint8_t>(sink.memory[127] + 0x25);
  ASSERT_TRUE(AttachDdcTarget(sink));
  EXPECT_EQ(Detect(), std::make_pair(false, true));
}

}  // namespace
}  // namespace fl::test
