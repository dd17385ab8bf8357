// The DSI host, the GPIO pads and the DSI panel, driven only through their
// registers and the sideband bus, with the virtual clock stepped by hand.
#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "../sideband/ModelBus.h"
#include "sim/platform/VirtualPlatform.h"
#include "sim/dsi/DsiModels.h"
#include "sim/dsi/DsiProtocol.h"

namespace fl::sim::test {
namespace {

constexpr uint32_t kA = 0x18B000, kC = 0x18B800;
constexpr uint32_t kReady = 0x00, kInt = 0x04, kFunction = 0x0C, kLpData = 0x64, kHsData = 0x68, kLpHeader = 0x6C,
                   kHsHeader = 0x70, kStatus = 0x74;
constexpr uint32_t kLpHeaderEmpty = 1u << 26, kLpDataEmpty = 1u << 10, kHsHeaderFull = 1u << 16, kLpHeaderFull = 1u << 24,
                   kIdle = 1u << 28;
constexpr uint8_t kGpio0 = 0x13;

TEST(DsiProtocol, EccAndChecksumOfTheStandard) {
  // exit_sleep_mode and set_display_on as DCS short writes on channel 0.
  EXPECT_EQ(dsi::HeaderEcc(0x05, 0x11, 0x00), 0x36);
  EXPECT_EQ(dsi::HeaderEcc(0x05, 0x29, 0x00), 0x1C);
  // One flipped header bit changes the ECC.
  EXPECT_NE(dsi::HeaderEcc(0x05, 0x11, 0x01), 0x36);
  // CRC-16 (x^16 + x^12 + x^5 + 1, LSB first, 0xFFFF) of "123456789".
  const std::string check = "123456789";
  EXPECT_EQ(dsi::PayloadChecksum(reinterpret_cast<const uint8_t *>(check.data()), check.size()), 0x6F91);
  EXPECT_TRUE(dsi::IsLongPacket(0x39));
  EXPECT_TRUE(dsi::IsLongPacket(0x29));
  EXPECT_FALSE(dsi::IsLongPacket(0x15));
  EXPECT_EQ(dsi::DcsFromName("display_on"), 0x29);
  EXPECT_EQ(dsi::DcsFromName("set_display_on"), 0x29);
  EXPECT_EQ(dsi::DcsShortName(0x29), "display_on");
}

TEST(GpioPadsModel, PadsDriveOnlyInGpioMode) {
  ModelBus bus;
  GpioPads *pads = bus.models().gpio(kGpio0);
  ASSERT_NE(pads, nullptr);
  // Pad 20: row 1, column 5: 0x4400 + 0x400 + 40 = 0x4828.
  EXPECT_EQ(GpioPads::Config0(20), 0x4828u);
  EXPECT_EQ(bus.sb_read(kGpio0, 0x482C), 1u);  // native function 1 at reset
  bus.sb_write(kGpio0, 0x4828, 2);
  EXPECT_FALSE(pads->pad(20).driven_high());  // level set, but not a GPIO yet
  bus.sb_write(kGpio0, 0x482C, 0);
  EXPECT_TRUE(pads->pad(20).driven_high());
  const uint64_t high_at = *pads->last_change(20, bus.now_ns());
  bus.stall_us(10);
  bus.sb_write(kGpio0, 0x4828, 0);
  EXPECT_TRUE(pads->high_at(20, high_at));
  EXPECT_FALSE(pads->high_at(20, bus.now_ns()));
  EXPECT_FALSE(pads->high_at(20, high_at - 1));
  // Group boundaries of the numbering.
  EXPECT_EQ(GpioPads::Locate(72)->port, 0x13);
  EXPECT_EQ(GpioPads::Locate(73)->port, 0xA8);
  EXPECT_EQ(GpioPads::Locate(73)->pad, 0u);
  EXPECT_EQ(GpioPads::Locate(283)->pad, 85u);
  EXPECT_FALSE(GpioPads::Locate(284).has_value());
}

// A board-like panel on port A: GPIO 52 powers it, GPIO 53 releases reset.
// D-PHY counts met at 480 Mbit/s (2 UI = 4.17 ns): prepare 16 (66.7 ns),
// clock zero 60, trail 17 (70.8 ns), HS-zero 24.
constexpr uint32_t kDphyAt480 = 24u << 24 | 17u << 16 | 60u << 8 | 16u;

DsiPanelDescription Panel() {
  DsiPanelDescription d;
  d.port = 0;
  d.power = DsiPanelPower::Gpio;
  d.power_gpio = 52;
  d.reset_gpio = 53;
  d.timing = {68900, 800, 80, 40, 16, 1280, 25, 6, 4};
  return d;
}

void SetPad(ModelBus &bus, unsigned pad, bool high) {
  bus.sb_write(kGpio0, GpioPads::Config0(pad) + 4, 0);
  bus.sb_write(kGpio0, GpioPads::Config0(pad), high ? 2 : 0);
}

PlatformConfig WithPanel() {
  PlatformConfig config;
  config.dsi_panels.push_back(Panel());
  return config;
}

TEST(DsiHostModel, LowPowerPacketsLeaveAtTheEscapeRate) {
  ModelBus bus(WithPanel());
  DsiModels &d = dsi_models(bus.machine());
  // Not ready: the header stays in the FIFO.
  bus.write(kA + kLpHeader, 0x001105);
  EXPECT_EQ(bus.read(kA + kStatus) & kLpHeaderEmpty, 0u);
  EXPECT_EQ(bus.read(kA + kStatus) & kIdle, 0u);
  bus.stall_us(1000);
  EXPECT_EQ(d.panel(0)->commands().size(), 0u);
  // Ready: 4 bytes x 8 bits at 10 Mbit/s = 3.2 us, plus 5 us of LP entry and exit.
  bus.write(kA + kReady, 1);
  const uint64_t start = bus.now_ns();
  bus.stall_until_ns(start + 7900);
  EXPECT_EQ(bus.read(kA + kStatus) & kLpHeaderEmpty, 0u);
  bus.stall_until_ns(start + 8400);
  EXPECT_NE(bus.read(kA + kStatus) & kLpHeaderEmpty, 0u);
  ASSERT_EQ(d.panel(0)->commands().size(), 1u);
  const DsiPanel::Command &c = d.panel(0)->commands()[0];
  EXPECT_EQ(c.dcs, 0x11);
  EXPECT_TRUE(c.ecc_ok);
  EXPECT_FALSE(c.high_speed);
  // The panel had no supply: lost.
  EXPECT_EQ(c.outcome, "lost: panel not powered (GPIO 52 low)");
}

// DSI PLL at 500 Mbit/s per lane to port A (M 80, code 213; K 4).
void LockDsiPll(ModelBus &bus) {
  bus.sb_write(0x14, 0x4C, 0x20000 | 213);
  bus.sb_write(0x14, 0x48, 0x80000000u | (1u << 19) | 0x100);
  bus.stall_us(300);
}

// What the host refuses of the order around its FIFOs: a port reset drops
// what is queued, video does not start behind a queued low-power command,
// and the turn-on's completion is waited for (and acknowledged) before the
// boot ends.
TEST(DsiHostModel, PortResetTurnOnAndItsCompletion) {
  struct Case {
    const char *name;
    std::function<void(ModelBus &)> steps;
    const char *refused;  // "" : none
    size_t panel_commands;
  };
  const auto queued_then = [](uint32_t ready_after) {
    return [ready_after](ModelBus &bus) {
      bus.write(kA + kLpHeader, 0x001105);  // not ready: it waits in the FIFO
      bus.write(kA + kReady, ready_after);
      bus.write(kA + kReady, 1);
      bus.stall_us(100);
    };
  };
  const Case cases[] = {
      {"PacketLeavesBeforeTheReset", [](ModelBus &bus) {
         bus.write(kA + kReady, 1);
         bus.write(kA + kLpHeader, 0x001105);
         bus.stall_us(100);
         bus.write(kA + kReady, 0);
       }, "", 1},
      {"ReadyKeptPacketLeaves", queued_then(1), "", 1},
      {"PortResetDropsTheQueue", queued_then(0),
       "device ready cleared with 1 packet(s) and 0 data word(s) still queued: the port reset drops them", 0},
      {"TurnOnBehindALowPowerCommand", [](ModelBus &bus) {
         bus.write(kA + kLpHeader, 0x001105);
         bus.write(kA + 0x48, 0x42);
       }, "turn-on request (video start) refused: 1 low-power packet(s) still queued", 0},
      {"TurnOnWaitedForAndAcknowledged", [](ModelBus &bus) {
         LockDsiPll(bus);
         bus.write(kA + kReady, 1);
         bus.write(kA + 0x48, 0x42);
         bus.stall_us(100);
         bus.write(kA + kInt, 1u << 30);
       }, "", 1},  // the turn-on packet reaches the panel
      {"TurnOnNeverSent", [](ModelBus &bus) {  // no bit clock: it cannot leave
         bus.write(kA + kReady, 1);
         bus.write(kA + 0x48, 0x42);
         bus.stall_us(100);
       }, "turn-on request still queued at the end of the boot (never sent)", 0},
      {"TurnOnNotWaitedFor", [](ModelBus &bus) {
         LockDsiPll(bus);
         bus.write(kA + kReady, 1);
         bus.write(kA + kInt, 1u << 30);
         bus.write(kA + 0x48, 0x42);
         bus.write(kA + kInt, 1u << 30);  // cleared before it was sent
         bus.stall_us(100);
       }, "turn-on sent (interrupt status bit 30) still pending at the end of the boot", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ModelBus bus(WithPanel());
    c.steps(bus);
    bus.machine().boot_ended();
    const Notes &notes = bus.machine().notes();
    if (*c.refused == 0) {
      EXPECT_EQ(notes.count(NoteSeverity::Refused, "dsi A"), 0u);
    } else {
      EXPECT_EQ(notes.count(NoteSeverity::Refused, "dsi A", c.refused), 1u);
    }
    EXPECT_EQ(dsi_models(bus.machine()).panel(0)->commands().size(), c.panel_commands);
  }
}

TEST(DsiHostModel, LongPacketsTakeTheirWordsAndFullFifosSaySo) {
  ModelBus bus(WithPanel());
  DsiModels &d = dsi_models(bus.machine());
  SetPad(bus, 52, true);
  SetPad(bus, 53, true);
  // 16 LP headers fill the LP header FIFO while the port is not ready; a
  // 17th is dropped and flagged.
  for (int i = 0; i < 16; ++i) bus.write(kA + kLpHeader, 0x000005);
  EXPECT_NE(bus.read(kA + kStatus) & kLpHeaderFull, 0u);
  bus.write(kA + kLpHeader, 0x000005);
  EXPECT_NE(bus.read(kA + kInt) & (1u << 20), 0u);
  bus.write(kA + kInt, 1u << 20);
  EXPECT_EQ(bus.read(kA + kInt), 0u);
  bus.write(kA + kReady, 1);
  bus.stall_us(1000);
  EXPECT_EQ(d.panel(0)->commands().size(), 16u);

  // A DCS long write of 5 bytes: two data words, then the header.
  bus.write(kA + kLpData, 0x9483FFB9);
  EXPECT_EQ(bus.read(kA + kStatus) & kLpDataEmpty, 0u);
  bus.write(kA + kLpData, 0x00000055);
  bus.write(kA + kLpHeader, 0x000539);
  bus.stall_us(100);
  const DsiPanel::Command &c = d.panel(0)->commands().back();
  EXPECT_EQ(c.data, (std::vector<uint8_t>{0xB9, 0xFF, 0x83, 0x94, 0x55}));
  EXPECT_TRUE(c.checksum_ok);
  EXPECT_EQ(c.dcs, 0xB9);
  EXPECT_EQ(c.outcome, "taken");
  EXPECT_NE(bus.read(kA + kStatus) & kLpDataEmpty, 0u);
}

TEST(DsiHostModel, HighSpeedNeedsThePllAndTheLanesAwake) {
  ModelBus bus(WithPanel());
  DsiModels &d = dsi_models(bus.machine());
  bus.write(kA + kReady, 1);
  bus.write(kA + kHsHeader, 0x002905);
  bus.stall_us(100);
  EXPECT_EQ(d.panel(0)->commands().size(), 0u);  // no bit clock
  // DSI PLL: M 80 (its code is 213), K 4 (bit 19), output to port A:
  // 25 MHz x 80 / 4 = 500 MHz, 500 Mbit/s per lane.
  bus.sb_write(0x14, 0x4C, 0x20000 | 213);  // M code of 80
  bus.sb_write(0x14, 0x48, 0x80000000u | (1u << 19) | 0x100);
  bus.stall_us(300);
  EXPECT_DOUBLE_EQ(d.bit_rate_kbps(0), 500000.0);
  EXPECT_EQ(d.bit_rate_kbps(1), 0.0);  // no port C output
  // The waiting packet leaves once the host sees the clock (the driver's
  // FIFO poll, here a status read): 4 bytes on one lane at 500 Mbit/s, 64 ns,
  // plus 1 us of HS entry and exit.
  bus.read(kA + kStatus);
  bus.stall_us(2);
  EXPECT_EQ(d.panel(0)->commands().size(), 1u);
  EXPECT_TRUE(d.panel(0)->commands()[0].high_speed);

  // Lanes in the ultra-low-power state: nothing leaves; a wake-up takes 1 ms.
  bus.write(kA + kReady, 5);
  bus.write(kA + kHsHeader, 0x002905);
  bus.stall_us(500);
  EXPECT_EQ(d.panel(0)->commands().size(), 1u);
  bus.write(kA + kReady, 3);
  bus.stall_us(900);
  EXPECT_EQ(d.panel(0)->commands().size(), 1u);
  bus.stall_us(200);
  bus.write(kA + kReady, 1);
  bus.stall_us(10);
  EXPECT_EQ(d.panel(0)->commands().size(), 2u);
  // Port A's low-power status follows its control bit and the lanes.
  EXPECT_EQ(bus.read(0x1E1190) & (1u << 17), 0u);
  bus.write(0x1E1190, 1u << 16);
  EXPECT_NE(bus.read(0x1E1190) & (1u << 17), 0u);
  bus.write(kA + kReady, 5);
  EXPECT_EQ(bus.read(0x1E1190) & (1u << 17), 0u);
}

TEST(DsiPanelModel, DcsRulesOfARealPanel) {
  ModelBus bus(WithPanel());
  DsiModels &d = dsi_models(bus.machine());
  bus.write(kA + kReady, 1);
  SetPad(bus, 52, true);
  // Reset still held: lost.
  bus.write(kA + kLpHeader, 0x001105);
  bus.stall_us(50);
  EXPECT_EQ(d.panel(0)->commands().back().outcome, "lost: panel held in reset (GPIO 53 low)");
  SetPad(bus, 53, true);
  bus.write(kA + kLpHeader, 0x001105);  // exit_sleep_mode
  bus.stall_us(1000);
  bus.write(kA + kLpHeader, 0x002905);  // set_display_on 1 ms later: too early
  bus.stall_us(50);
  EXPECT_EQ(d.panel(0)->commands().back().outcome, "lost: 1.0 ms after exit_sleep_mode (needs 5 ms)");
  EXPECT_EQ(*d.verdict(0), "no signal: display_on lost: 1.0 ms after exit_sleep_mode (needs 5 ms)");
  // A packet on another virtual channel is not for this panel.
  bus.stall_us(5000);
  bus.write(kA + kLpHeader, 0x002945);
  bus.stall_us(50);
  EXPECT_EQ(d.panel(0)->commands().back().outcome, "ignored: virtual channel 1");
  // A header whose ECC the host computed is right; this one is taken.
  bus.write(kA + kLpHeader, 0x002905);
  bus.stall_us(50);
  EXPECT_EQ(d.panel(0)->commands().back().outcome, "taken");
  EXPECT_TRUE(d.panel(0)->display_on());
  // Nothing streams yet.
  EXPECT_EQ(*d.verdict(0), "no signal: DSI port A in command mode");
  // Power cycled: the panel starts afresh.
  SetPad(bus, 52, false);
  bus.stall_us(10);
  EXPECT_EQ(*d.verdict(0), "no signal: panel not powered (GPIO 52 low)");
  SetPad(bus, 52, true);
  EXPECT_EQ(*d.verdict(0), "no signal: exit_sleep_mode never received");
}

TEST(DsiPanelModel, NeverReceivedCommandsAndTheBitRateVerdict) {
  DsiPanelDescription p = Panel();
  DsiPanel panel(p);
  DsiPanel::Supply on;
  on.powered = true;
  on.ready_since = 1;
  auto packet = [](uint64_t t, uint8_t command) {
    DsiHost::WirePacket w;
    w.t_ns = t;
    w.bytes = {0x05, command, 0x00, dsi::HeaderEcc(0x05, command, 0x00)};
    return w;
  };
  panel.receive(packet(10, 0x11), on);
  std::vector<DsiPanel::PortView> views(1);
  EXPECT_EQ(panel.verdict(on, views), "no signal: display_on never received");
  panel.receive(packet(10'000'000, 0x29), on);

  // A link that runs at 480 Mbit/s per lane on 4 lanes: 1920 Mbit/s against
  // 68900 kHz x 24 = 1653.6 Mbit/s carries it; on 4 lanes of a panel with
  // twice the pixel clock it does not.
  DsiPanel::PortView &v = views[0];
  v.host.ready = true;
  v.host.video_mode = true;
  v.host.video_on = true;
  v.host.enabled = true;
  v.host.lanes_used = 4;
  v.host.pixel_format = 4;
  v.host.h_active = 800;
  v.host.v_active = 1280;
  v.host.vsync = 4, v.host.vbp = 15, v.host.vfp = 6;
  v.pipe_running = true;
  v.bit_rate_kbps = 480000;
  // Line: 880 pixels / 68900 kHz = 12.77 us; at 480 Mbit/s a byte clock is
  // 1/60 us: 766 byte clocks, split as the panel's 16 sync, 24 back porch,
  // 40 front porch pixels (0.232, 0.348, 0.581 us: 14, 21, 35 byte clocks).
  v.host.hsync = 14, v.host.hbp = 21, v.host.hfp = 35, v.host.hact = 696;
  v.host.dphy_counts = kDphyAt480;
  EXPECT_EQ(panel.verdict(on, views), "shows image");
  v.host.hact = 600;
  EXPECT_EQ(panel.verdict(on, views), "no signal: line period 11.17 us on DSI port A, the panel needs 12.77 us");
  v.host.hact = 696;

  DsiPanelDescription fast = p;
  fast.timing.pixel_clock_khz = 137800;
  DsiPanel fast_panel(fast);
  fast_panel.receive(packet(10, 0x11), on);
  fast_panel.receive(packet(10'000'000, 0x29), on);
  EXPECT_EQ(fast_panel.verdict(on, views), "no signal: 480 Mbit/s per lane cannot carry 800x1280 at 24 bpp");
  v.host.pixel_format = 1;
  EXPECT_EQ(panel.verdict(on, views), "no signal: pixel format 1 (16 bpp) on DSI port A, the panel takes 24 bpp");
  v.host.pixel_format = 4;
  v.host.lanes_used = 2;
  EXPECT_EQ(panel.verdict(on, views), "no signal: 2 lanes on DSI port A, the panel takes 4");
  v.host.lanes_used = 4;
  v.host.h_active = 1024;
  EXPECT_EQ(panel.verdict(on, views), "no signal: 1024x1280 on DSI port A, the panel takes 800x1280");
  v.host.h_active = 800;
  v.bit_rate_kbps = 0;
  EXPECT_EQ(panel.verdict(on, views), "no signal: the DSI PLL does not run locked to DSI port A");
}

// A panel lit on port A as NeverReceivedCommandsAndTheBitRateVerdict lights
// it (480 Mbit/s, 4 lanes, 24 bpp), for the cases below to change.
struct LitPanel {
  DsiPanel panel;
  DsiPanel::Supply on;
  std::vector<DsiPanel::PortView> views;
  explicit LitPanel(const DsiPanelDescription &d, bool high_speed_commands = false) : panel(d), views(1) {
    on.powered = true;
    on.ready_since = 1;
    auto packet = [&](uint64_t t, uint8_t command) {
      DsiHost::WirePacket w;
      w.t_ns = t;
      w.high_speed = high_speed_commands;
      w.bytes = {0x05, command, 0x00, dsi::HeaderEcc(0x05, command, 0x00)};
      return w;
    };
    panel.receive(packet(20'000'000, 0x11), on);
    panel.receive(packet(30'000'000, 0x29), on);
    DsiPanel::PortView &v = views[0];
    v.host.ready = v.host.video_mode = v.host.video_on = v.host.enabled = true;
    v.host.lanes_used = 4;
    v.host.pixel_format = 4;
    v.host.h_active = 800;
    v.host.v_active = 1280;
    v.host.vsync = 4, v.host.vbp = 15, v.host.vfp = 6;
    v.host.hsync = 14, v.host.hbp = 21, v.host.hfp = 35, v.host.hact = 696;
    v.host.dphy_counts = kDphyAt480;
    v.pipe_running = true;
    v.bit_rate_kbps = 480000;
  }
  std::string verdict() { return panel.verdict(on, views); }
};

// The sync, back porch and front porch each as the panel's timing has them
// (within one byte clock), not only their sum.
TEST(DsiPanelModel, HorizontalSplitAgainstThePanelsTiming) {
  struct Case {
    const char *name;
    uint32_t hsync, hbp, hfp;
    const char *verdict;
  } cases[] = {
      {"AsThePanelTakesIt", 14, 21, 35, "shows image"},
      {"OneByteClockOff", 13, 22, 35, "shows image"},
      // Front and back porch swapped: the same line, the picture shifted.
      {"PorchesSwapped", 14, 35, 21,
       "no signal: horizontal back porch of 0.583 us (35 byte clocks) on DSI port A, the panel takes 0.348 us (24 "
       "pixels)"},
      {"SyncFoldedIntoTheBackPorch", 1, 34, 35,
       "no signal: horizontal sync of 0.017 us (1 byte clocks) on DSI port A, the panel takes 0.232 us (16 pixels)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LitPanel lit(Panel());
    DsiHost::Port &h = lit.views[0].host;
    h.hsync = c.hsync, h.hbp = c.hbp, h.hfp = c.hfp;
    EXPECT_EQ(lit.verdict(), c.verdict);
  }
}

// The D-PHY counts (units of 2 UI, 4.17 ns at 480 Mbit/s) against the MIPI
// D-PHY minimums; each case breaks one time.
TEST(DsiPanelModel, DphyCountsMeetTheDphyTimes) {
  constexpr auto Word = [](uint32_t zero, uint32_t trail, uint32_t clock_zero, uint32_t prepare) {
    return zero << 24 | trail << 16 | clock_zero << 8 | prepare;
  };
  struct Case {
    const char *name;
    uint32_t word;
    double rate_kbps;
    const char *problem;  // "" : met
  } cases[] = {
      {"Met", kDphyAt480, 480000, ""},
      {"HsPrepareShort", Word(24, 17, 60, 11), 480000,
       "D-PHY HS-prepare of 45.8 ns at 480.0 Mbit/s, the D-PHY takes 48.3 ns to 97.5 ns"},
      {"HsPrepareLong", Word(24, 17, 60, 24), 480000,
       "D-PHY HS-prepare of 100.0 ns at 480.0 Mbit/s, the D-PHY takes 48.3 ns to 97.5 ns"},
      {"HsZeroShort", Word(20, 17, 60, 16), 480000,
       "D-PHY HS-prepare + HS-zero of 150.0 ns at 480.0 Mbit/s, the D-PHY needs 165.8 ns"},
      {"ClockZeroShort", Word(24, 17, 50, 16), 480000,
       "D-PHY CLK-prepare + CLK-zero of 275.0 ns at 480.0 Mbit/s, the D-PHY needs 300.0 ns"},
      {"TrailShort", Word(24, 15, 60, 16), 480000,
       "D-PHY HS-trail of 62.5 ns at 480.0 Mbit/s, the D-PHY needs 68.3 ns"},
      // The same counts at twice the rate are half the times.
      {"CountsForAnotherRate", kDphyAt480, 960000,
       "D-PHY HS-prepare of 33.3 ns at 960.0 Mbit/s, the D-PHY takes 44.2 ns to 91.2 ns"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JudgeDsiDphyCounts(c.word, c.rate_kbps), c.problem);
  }
  LitPanel lit(Panel());
  lit.views[0].host.dphy_counts = Word(24, 15, 60, 16);
  EXPECT_EQ(lit.verdict(), "no signal: D-PHY HS-trail of 62.5 ns at 480.0 Mbit/s, the D-PHY needs 68.3 ns on DSI port A");
}

// What the panel's entry says of it: commands it takes only in low-power
// mode, its power-on order, a dual link's pixel overlap.
TEST(DsiPanelModel, PanelEntryNeeds) {
  DsiPanelDescription lp = Panel();
  lp.low_power_commands = {0x11};
  EXPECT_EQ(LitPanel(lp).verdict(), "shows image");
  LitPanel hs(lp, true);
  EXPECT_EQ(hs.panel.commands().front().outcome, "refused: taken only in low-power mode, sent in high-speed mode");
  EXPECT_EQ(hs.verdict(), "no signal: exit_sleep_mode refused: taken only in low-power mode, sent in high-speed mode");

  // exit_sleep_mode at 20 ms after supply and reset release (ready_since 1).
  DsiPanelDescription slow = Panel();
  slow.reset_to_command_us = 25'000;
  EXPECT_EQ(LitPanel(slow).verdict(), "no signal: exit_sleep_mode lost: 20.0 ms after power and reset release (needs 25.0 ms)");
  slow.reset_to_command_us = 15'000;
  EXPECT_EQ(LitPanel(slow).verdict(), "shows image");

  DsiPanelDescription order = Panel();
  order.power_to_reset_us = 10'000;
  LitPanel early(order);
  early.on.powered_since = 1'000'000;
  early.on.released_since = 5'000'000;
  EXPECT_EQ(early.verdict(), "no signal: reset released 4.0 ms after the supply came on, the panel needs 10.0 ms");
  early.on.released_since = 11'000'000;
  EXPECT_EQ(early.verdict(), "shows image");

  // set_display_on 10 ms after exit_sleep_mode (at 20 and 30 ms): past the
  // DCS wait of 5 ms, but the panel module needs 120 ms before it.
  DsiPanelDescription module = Panel();
  module.sleep_out_to_display_on_us = 120'000;
  LitPanel hurried(module);
  EXPECT_EQ(hurried.panel.commands().back().outcome,
            "lost: 10.0 ms after exit_sleep_mode (set_display_on needs 120.0 ms)");
  EXPECT_EQ(hurried.verdict(),
            "no signal: display_on lost: 10.0 ms after exit_sleep_mode (set_display_on needs 120.0 ms)");
  module.sleep_out_to_display_on_us = 10'000;
  EXPECT_EQ(LitPanel(module).verdict(), "shows image");

  // set_display_on at 30 ms; the panel wants the backlight 20 ms after it.
  DsiPanelDescription light = Panel();
  light.backlight_after_display_on_us = 20'000;
  LitPanel lit(light);
  lit.on.backlight_on_since = 40'000'000;
  EXPECT_EQ(lit.verdict(), "shows image; backlight on 10.0 ms after set_display_on, the panel needs it 20.0 ms after");
  lit.on.backlight_on_since = 25'000'000;
  EXPECT_EQ(lit.verdict(), "shows image; backlight on 5.0 ms before set_display_on, the panel needs it 20.0 ms after");
  lit.on.backlight_on_since = 50'000'000;
  EXPECT_EQ(lit.verdict(), "shows image");
}

// A dual link: each port carries half the width plus the panel's overlap,
// and the bandwidth is judged at the PLL's real bit rate: 0.43 % below the
// nominal one still carries the line the panel follows.
TEST(DsiPanelModel, DualLinkOverlapAndTheRealBitRate) {
  DsiPanelDescription d = Panel();
  d.dual_link = true;
  d.timing.pixel_clock_khz = 137800;
  d.timing.h_active = 1600, d.timing.h_blank = 160, d.timing.h_sync_offset = 80, d.timing.h_sync_width = 32;
  d.pixel_overlap = 4;
  LitPanel lit(d);
  lit.views.resize(2);
  lit.views[1] = lit.views[0];
  lit.views[1].port = 1;
  // Per port: 804 pixels active, 68.9 MHz: 480 Mbit/s nominal; 478 real.
  for (DsiPanel::PortView &v : lit.views) {
    v.host.h_active = 804;
    v.host.hact = 700;
    v.bit_rate_kbps = 478000;
  }
  EXPECT_EQ(lit.verdict(), "shows image");
  for (DsiPanel::PortView &v : lit.views) v.host.h_active = 800;
  EXPECT_EQ(lit.verdict(), "no signal: 800x1280 on DSI port A, the panel takes 804x1280");
}

TEST(DsiPanelModel, BrokenHeadersAndChecksumsAreRefused) {
  DsiPanel panel(Panel());
  DsiPanel::Supply on;
  on.powered = true;
  DsiHost::WirePacket w;
  w.bytes = {0x05, 0x11, 0x00, 0x37};
  panel.receive(w, on);
  EXPECT_EQ(panel.commands().back().outcome, "refused: header ECC does not match");
  // A DCS long write of 2 bytes with a wrong checksum.
  w.bytes = {0x39, 0x02, 0x00, dsi::HeaderEcc(0x39, 0x02, 0x00), 0x51, 0xFF, 0x00, 0x00};
  panel.receive(w, on);
  EXPECT_EQ(panel.commands().back().outcome, "refused: payload checksum does not match");
  const uint16_t crc = dsi::PayloadChecksum(w.bytes.data() + 4, 2);
  w.bytes[6] = static_cast<uint8_t>(crc);
  w.bytes[7] = static_cast<uint8_t>(crc >> 8);
  panel.receive(w, on);
  EXPECT_EQ(panel.commands().back().outcome, "taken");
  EXPECT_EQ(panel.commands().back().parameters, std::vector<uint8_t>{0xFF});
}

}  // namespace
}  // namespace fl::sim::test
