// The DSI host driver against the host model: port selection, packets
// through the FIFOs, the bounded FIFO waits, the lanes' low-power state and
// the port control bits.
#include <gtest/gtest.h>

#include <vector>

#include "DsiRig.h"
#include "dsi/DsiController.h"
#include "entry/Bringup.h"
#include "sim/dsi/DsiModels.h"

namespace fl::test {
namespace {

DSI_PACKET Packet(uint8_t type, const std::vector<uint8_t> &payload, uint32_t port, bool hs = false, uint8_t vc = 0) {
  DSI_PACKET p{};
  p.DataType = type;
  p.VirtualChannel = vc;
  p.HighSpeed = hs ? 1 : 0;
  p.PayloadLength = static_cast<UINT16>(payload.size());
  p.PortId = port;
  p.Payload = payload.data();
  return p;
}

TEST(DsiPort, SelectionRefusesOtherPortsAndKeepsTheOldOne) {
  PipelineRig rig;
  ASSERT_EQ(SelectDsiPort(DSI_PORT_C), EFI_SUCCESS);
  EXPECT_EQ(mDsiPortBase, 0xB800u);
  for (uint32_t port : {0u, 22u, 24u, 21u + 0x100u}) {
    EXPECT_EQ(SelectDsiPort(port), EFI_INVALID_PARAMETER) << port;
    EXPECT_EQ(mDsiPortBase, 0xB800u);
  }
  ASSERT_EQ(SelectDsiPort(DSI_PORT_A), EFI_SUCCESS);
  EXPECT_EQ(mDsiPortBase, 0xB000u);
}

struct PacketCase {
  const char *name;
  uint8_t type;
  std::vector<uint8_t> payload;
  bool hs;
  uint8_t vc;
  EFI_STATUS status;
  std::vector<uint32_t> data;  // words written to the data FIFO
  std::vector<uint32_t> header;
};

TEST(DsiPacket, HeaderAndPayloadWordsFollowTheDataType) {
  std::vector<uint8_t> b240(240), b241(241);
  for (size_t i = 0; i < b241.size(); ++i) b241[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < b240.size(); ++i) b240[i] = static_cast<uint8_t>(i);
  std::vector<uint32_t> words240;
  for (unsigned w = 0; w < 60; ++w) {
    words240.push_back(uint32_t(4 * w) | uint32_t(4 * w + 1) << 8 | uint32_t(4 * w + 2) << 16 | uint32_t(4 * w + 3) << 24);
  }
  const PacketCase cases[] = {
      // DCS short write: only the first byte; second data byte 0.
      {"0x05 with two bytes", 0x05, {0x11, 0x77}, false, 0, EFI_SUCCESS, {}, {0x001105}},
      {"0x13 generic, one byte", 0x13, {0xB0}, false, 0, EFI_SUCCESS, {}, {0x00B013}},
      // One parameter: both bytes; virtual channel 2 in bits 7..6.
      {"0x15 on channel 2", 0x15, {0x36, 0x08}, false, 2, EFI_SUCCESS, {}, {0x083695}},
      {"0x23 with one byte", 0x23, {0x51}, false, 0, EFI_SUCCESS, {}, {0x005123}},
      {"0x05 with three bytes", 0x05, {1, 2, 3}, false, 0, EFI_INVALID_PARAMETER, {}, {}},
      {"unknown type 0x03", 0x03, {1}, false, 0, EFI_INVALID_PARAMETER, {}, {}},
      {"no payload", 0x05, {}, false, 0, EFI_INVALID_PARAMETER, {}, {}},
      // 5 bytes: two words, the fifth byte alone in bits 7..0; word count 5.
      {"0x39 with 5 bytes", 0x39, {0xB9, 0xFF, 0x83, 0x94, 0x55}, false, 0, EFI_SUCCESS, {0x9483FFB9, 0x55}, {0x000539}},
      {"0x29 with 240 bytes", 0x29, b240, false, 0, EFI_SUCCESS, words240, {0x00F029}},
      {"0x29 with 241 bytes", 0x29, b241, false, 0, EFI_INVALID_PARAMETER, {}, {}},
  };
  for (const PacketCase &c : cases) {
    SCOPED_TRACE(c.name);
    PipelineRig rig;
    SelectDsiPort(DSI_PORT_A);
    DSI_PACKET p = Packet(c.type, c.payload, DSI_PORT_A, c.hs, c.vc);
    EXPECT_EQ(DsiSendPacket(&p), c.status);
    EXPECT_EQ(rig.Writes(kDsiA + kLpData), c.data);
    EXPECT_EQ(rig.Writes(kDsiA + kLpHeader), c.header);
    EXPECT_EQ(rig.Writes(kDsiA + kHsData).size() + rig.Writes(kDsiA + kHsHeader).size(), 0u);
  }
}

TEST(DsiPacket, HighSpeedUsesItsOwnFifosAndAFullOneTimesOut) {
  PipelineRig rig;
  SelectDsiPort(DSI_PORT_A);
  // The port is not ready: nothing leaves, so 16 high-speed headers fill
  // the HS header FIFO (status bit 16) and leave the LP one empty.
  const std::vector<uint8_t> on = {0x29};
  for (int i = 0; i < 16; ++i) {
    DSI_PACKET p = Packet(0x05, on, DSI_PORT_A, true);
    ASSERT_EQ(DsiSendPacket(&p), EFI_SUCCESS) << i;
  }
  EXPECT_EQ(rig.Writes(kDsiA + kHsHeader).size(), 16u);
  EXPECT_NE(rig.Read(kDsiA + kFifoStatus) & (1u << 16), 0u);
  EXPECT_NE(rig.Read(kDsiA + kFifoStatus) & (1u << 26), 0u);

  const uint64_t before = rig.stalled_us();
  DSI_PACKET full = Packet(0x05, on, DSI_PORT_A, true);
  EXPECT_EQ(DsiSendPacket(&full), EFI_TIMEOUT);
  // 20001 checks 100 us apart, then the status; the header is not written.
  EXPECT_EQ(rig.stalled_us() - before, 20001u * 100u);
  EXPECT_EQ(rig.Writes(kDsiA + kHsHeader).size(), 16u);

  // A high-speed long write waits on the HS data FIFO (bit 0) first: the
  // data word still goes, then the header wait times out.
  const std::vector<uint8_t> five = {1, 2, 3, 4, 5};
  DSI_PACKET hs_long = Packet(0x39, five, DSI_PORT_A, true);
  EXPECT_EQ(DsiSendPacket(&hs_long), EFI_TIMEOUT);
  EXPECT_EQ(rig.Writes(kDsiA + kHsData).size(), 2u);

  // The low-power path is unaffected.
  DSI_PACKET lp = Packet(0x05, on, DSI_PORT_A, false);
  EXPECT_EQ(DsiSendPacket(&lp), EFI_SUCCESS);
  EXPECT_EQ(rig.Writes(kDsiA + kLpHeader).size(), 1u);
  EXPECT_EQ(mDsiPortBase, 0xB000u);
}

TEST(DsiPacket, DualLinkPacketForPortCGoesThereAndTheSelectionComesBack) {
  PipelineRig rig;
  const std::vector<uint8_t> payload = {0x2A, 0x00, 0x10};
  for (uint32_t selected : {DSI_PORT_A, DSI_PORT_C}) {
    rig.ClearTrace();
    SelectDsiPort(selected);
    DSI_PACKET p = Packet(0x39, payload, DSI_PORT_C);
    EXPECT_EQ(DsiSendPacket(&p), EFI_SUCCESS);
    EXPECT_EQ(rig.Writes(kDsiC + kLpData), std::vector<uint32_t>{0x10002A});
    EXPECT_EQ(rig.Writes(kDsiC + kLpHeader), std::vector<uint32_t>{0x000339});
    EXPECT_EQ(rig.Writes(kDsiA + kLpHeader).size(), 0u);
    EXPECT_EQ(GetSelectedDsiPort(), selected);
  }
  // An invalid packet port leaves the selection and the FIFOs alone.
  rig.ClearTrace();
  SelectDsiPort(DSI_PORT_C);
  DSI_PACKET bad = Packet(0x39, payload, 22);
  EXPECT_EQ(DsiSendPacket(&bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetSelectedDsiPort(), DSI_PORT_C);
  EXPECT_EQ(rig.AccessesIn(kDsiA, kDsiC + 0x1FC), 0u);
}

// DSI_CONFIG times: prepare (0x5E, 0x68), trail (0x61, 0x6E), clock-lane
// prepare-plus-zero u16 at 0x62, data-lane prepare-plus-zero u16 at 0x69.
struct DphyCase {
  const char *name;
  uint32_t format, lanes, clock;  // R = clock x bits / lanes
  uint8_t prepare, trail;
  uint16_t clock_zero, data_zero;
  uint32_t word32, word36, word3a, word3e;
};

TEST(DsiDphy, CountsFollowTheBitRateWithTheirLimits) {
  const DphyCase cases[] = {
      // R = 62500 x 24 / 3 = 500000. c(t) = ceil(t x 500000 / 2000000) = ceil(t / 4).
      // Prepare 70: ceil(17.5) = 18. Exit zero c(350 - 70) = 70 -> 63; clock zero
      // c(1270 - 70) = 300 -> 255; trail c(160) = 40 -> 31.
      // 0x32 = ceil(500000 x 50 / 8000000) = 4; T = ceil(25) = 25; E (3 lanes) = 4;
      // 0x3E = ceil((2 x (63 + 50 + 18) + 10) / 8) + 4 = 34 + 4 = 38;
      // 0x3A = (ceil(2 x (255 + 50 + 18) / 8) + 4) << 16 | (ceil((2 x (25 + 31) + 8) / 8) + 4) = 85 << 16 | 19.
      {"limits", 4, 3, 62500, 70, 160, 1270, 350, 4, 63u << 24 | 31u << 16 | 255u << 8 | 18u, 85u << 16 | 19u, 38},
      // Prepare 70 longer than the data-lane time 50: the difference counts as
      // 0, and the minimum rule gives ceil(500000 x 55 / 1000000) = 28.
      // Clock zero c(100 - 70) = ceil(7.5) = 8; trail c(60) = 15.
      // 0x3E = ceil((2 x (28 + 50 + 18) + 10) / 8) + 4 = 26 + 4 = 30;
      // 0x3A = (ceil(2 x (8 + 50 + 18) / 8) + 4) << 16 | (ceil((2 x (25 + 15) + 8) / 8) + 4) = 23 << 16 | 15.
      {"negative difference", 4, 3, 62500, 70, 60, 100, 50, 4, 28u << 24 | 15u << 16 | 8u << 8 | 18u, 23u << 16 | 15u, 30},
      // R = 16385 x 16 / 4 = 65540; 65535 x 65540 does not fit 32 bits (it
      // would wrap to 196604 and give 1): the clock zero count meets its limit.
      // Prepare c(0) = 0; exit zero c(0) = 0, min floor(3.6) = 3 -> ceil(3.6047) = 4;
      // trail 0. 0x32 = ceil(3276000 / 8000000) = 1; T = ceil(3.277) = 4; E (4 lanes) 3.
      // 0x3E = ceil((2 x (4 + 8 + 0) + 10) / 8) + 3 = 5 + 3 = 8;
      // 0x3A = (ceil(2 x (255 + 8) / 8) + 3) << 16 | (ceil((2 x 4 + 8) / 8) + 3) = 69 << 16 | 5.
      {"no 32-bit wrap", 1, 4, 16385, 0, 0, 65535, 0, 1, 4u << 24 | 255u << 8, 69u << 16 | 5u, 8},
  };
  for (const DphyCase &c : cases) {
    SCOPED_TRACE(c.name);
    PipelineRig rig;
    TestDevice d = DsiDevice(DSI_PORT_A, {.format = c.format, .link_flags = uint16_t((c.lanes - 1) << 2)});
    d.dsi_config[0x5E] = c.prepare;
    d.dsi_config[0x68] = c.prepare / 2;
    d.dsi_config[0x61] = c.trail / 2;
    d.dsi_config[0x6E] = c.trail;
    PutLe(d.dsi_config + 0x62, c.clock_zero, 2);
    PutLe(d.dsi_config + 0x69, c.data_zero, 2);
    d.panel.DsiClock = c.clock;
    ASSERT_EQ(ComputeDsiDphyParameters(&d.panel), EFI_SUCCESS);
    EXPECT_EQ(ReadLe32(d.dsi_config + 0x32), c.word32);
    EXPECT_EQ(ReadLe32(d.dsi_config + 0x36), c.word36);
    EXPECT_EQ(ReadLe32(d.dsi_config + 0x3A), c.word3a);
    EXPECT_EQ(ReadLe32(d.dsi_config + 0x3E), c.word3e);
  }
}

TEST(DsiDphy, PrepareCountOfTheBitRateExample) {
  // R = 500000 kbit/s, prepare 70 ns: ceil(35000000 / 2000000) = 18.
  PipelineRig rig;
  TestDevice d = DsiDevice(DSI_PORT_A, {.format = 4, .link_flags = 2u << 2});
  d.dsi_config[0x68] = 70;
  d.panel.DsiClock = 62500;
  ASSERT_EQ(ComputeDsiDphyParameters(&d.panel), EFI_SUCCESS);
  EXPECT_EQ(d.dsi_config[0x36], 18u);
}

TEST(DsiController, PixelFormatsWithoutBitsProgramNothing) {
  for (uint32_t format : {0u, 5u}) {
    SCOPED_TRACE(format);
    PipelineRig rig;
    SelectDsiPort(DSI_PORT_A);
    TestDevice computed = DsiDevice(DSI_PORT_A, {.format = format});
    EXPECT_EQ(ProgramDsiController(&computed.device), EFI_DEVICE_ERROR);
    EXPECT_EQ(rig.AccessesIn(kDsiA, kDsiA + 0x1FC), 0u);

    // With the D-PHY words given, the controller is programmed from them;
    // the video timing still needs the pixel bits.
    TestDevice given = DsiDevice(DSI_PORT_A, {.format = format, .dphy_flags = 1});
    PutLe(given.dsi_config + 0x36, 0x12345678, 4);
    EXPECT_EQ(ProgramDsiController(&given.device), EFI_SUCCESS);
    EXPECT_EQ(rig.Writes(kDsiA + 0x80), std::vector<uint32_t>{0x12345678});
    rig.ClearTrace();
    DISPLAY_TIMING timing{};
    timing.HActive = 800;
    timing.VActive = 1280;
    EXPECT_EQ(ProgramDsiVideoTiming(&given.device, &timing, 100), EFI_DEVICE_ERROR);
    EXPECT_EQ(rig.AccessesIn(kDsiA, kDsiA + 0x1FC), 0u);
  }
}

TEST(DsiController, VideoTimingInByteClocksAndLines) {
  PipelineRig rig;
  SelectDsiPort(DSI_PORT_C);
  TestDevice d = DsiDevice(DSI_PORT_C, {.format = 4, .link_flags = 3u << 2});
  DISPLAY_TIMING t{};
  t.HActive = 800, t.HBlank = 80, t.HSyncOffset = 40, t.HSyncWidth = 16;
  t.VActive = 1280, t.VBlank = 25, t.VSyncOffset = 6, t.VSyncWidth = 4;
  // Ratio 121: n x 24 x 121 / (4 x 800), rounded up. Active 800 -> 726;
  // front porch 40 -> ceil(36.3) = 37; back porch 80 - 16 - 40 = 24 ->
  // ceil(21.78) = 22; sync 16 -> ceil(14.52) = 15.
  ASSERT_EQ(ProgramDsiVideoTiming(&d.device, &t, 121), EFI_SUCCESS);
  EXPECT_EQ(rig.Writes(kDsiC + 0x20), std::vector<uint32_t>{1280u << 16 | 800u});
  EXPECT_EQ(rig.Writes(kDsiC + 0x34), std::vector<uint32_t>{726});
  EXPECT_EQ(rig.Writes(kDsiC + 0x30), std::vector<uint32_t>{37});
  EXPECT_EQ(rig.Writes(kDsiC + 0x2C), std::vector<uint32_t>{22});
  EXPECT_EQ(rig.Writes(kDsiC + 0x28), std::vector<uint32_t>{15});
  EXPECT_EQ(rig.Writes(kDsiC + 0x38), std::vector<uint32_t>{4});
  EXPECT_EQ(rig.Writes(kDsiC + 0x3C), std::vector<uint32_t>{15});
  EXPECT_EQ(rig.Writes(kDsiC + 0x40), std::vector<uint32_t>{6});

  // Dual link, mode 1 with an overlap of 3 on revision 0x10: half the
  // width plus the overlap, half the horizontal blank, offset and sync.
  rig.ClearTrace();
  TestDevice dual = DsiDevice(DSI_PORT_A, {.format = 4, .link_flags = uint16_t(3u << 4 | 3u << 2 | 1u)});
  ASSERT_EQ(ProgramDsiVideoTiming(&dual.device, &t, 100), EFI_SUCCESS);
  // HA = 400 + 3 = 403 -> ceil(403 x 24 / 32) = 303; HSO 20 -> 15; HSW 8 -> 6;
  // HB 40 - 8 - 20 = 12 -> 9.
  EXPECT_EQ(rig.Writes(kDsiC + 0x20), std::vector<uint32_t>{1280u << 16 | 403u});
  EXPECT_EQ(rig.Writes(kDsiC + 0x34), std::vector<uint32_t>{303});
  EXPECT_EQ(rig.Writes(kDsiC + 0x30), std::vector<uint32_t>{15});
  EXPECT_EQ(rig.Writes(kDsiC + 0x28), std::vector<uint32_t>{6});
  EXPECT_EQ(rig.Writes(kDsiC + 0x2C), std::vector<uint32_t>{9});
}

TEST(DsiLowPower, PortCAloneDoesNotPollTheHostStatus) {
  PipelineRig rig;
  TestDevice d = DsiDevice(DSI_PORT_C);
  SelectDsiPort(DSI_PORT_C);
  EXPECT_EQ(DsiExitLowPowerState(&d.device), EFI_SUCCESS);
  EXPECT_EQ(rig.stalled_us(), 3u * 2500u);
  EXPECT_EQ(rig.Reads(kPortControlA), 1u);  // the read-modify-write of bit 16
  EXPECT_EQ(rig.Writes(kDsiC + 0x00), (std::vector<uint32_t>{5, 3, 1}));
}

TEST(DsiLowPower, PortAFollowsTheLanesInAndOut) {
  PipelineRig rig;
  TestDevice d = DsiDevice(DSI_PORT_A);
  SelectDsiPort(DSI_PORT_A);
  ASSERT_EQ(DsiExitLowPowerState(&d.device), EFI_SUCCESS);
  EXPECT_NE(rig.Read(kPortControlA) & (1u << 17), 0u);  // control set, lanes awake
  ASSERT_EQ(DsiEnterLowPowerState(&d.device), EFI_SUCCESS);
  EXPECT_EQ(rig.Read(kPortControlA) & (3u << 16), 0u);
  EXPECT_EQ(rig.Read(kDsiA + 0x00), 0u);
}

TEST(DsiTurnOn, WithoutTheDsiPllTheRequestNeverLeavesAndTheWaitEnds) {
  PipelineRig rig;
  TestDevice d = DsiDevice(DSI_PORT_A);
  SelectDsiPort(DSI_PORT_A);
  rig.Write(kDsiA + 0x00, 1);  // ready, but no bit clock for high speed
  EXPECT_EQ(SendDsiTurnOn(&d.device), EFI_TIMEOUT);
  EXPECT_EQ(rig.Writes(kDsiA + 0x48), std::vector<uint32_t>{0x42});
  EXPECT_EQ(rig.stalled_us(), 20001u * 100u);
}

struct PortControlCase {
  const char *name;
  uint32_t port_id;
  uint16_t link_flags;
  uint32_t format;
  uint8_t revision;
  uint32_t control_a, control_c, overlap;
};

TEST(DsiPortControl, EnableAndDepthBits) {
  const PortControlCase cases[] = {
      {"port A", DSI_PORT_A, 0x000C, 4, 0x10, 1u << 31, 0, 0},
      {"port C", DSI_PORT_C, 0x000C, 1, 0x10, 0, 1u << 31 | 1u << 25, 0},
      // Below revision 0x0C port C's enable also sets 0xF0E0 in port A's register.
      {"port C, revision 0x0B", DSI_PORT_C, 0x000C, 4, 0x0B, 0xF0E0, 1u << 31, 0},
      {"port A, revision 0x0B", DSI_PORT_A, 0x000C, 4, 0x0B, 1u << 31 | 0x682C0000, 0, 0},
      // Dual link mode 1 from port A with overlap bits 5..4 = 2: (1 - 1) << 26 | 1;
      // the overlap into bits 31..30 of 0x1F040C; both depth bits for format 3.
      {"dual mode 1", DSI_PORT_A, 0x002D, 3, 0x10, 1u << 31 | 1u << 25 | 1u, 1u << 31 | 1u << 25, 2u << 30},
      // Mode 3 from port C: (3 - 1) << 26 | 2; no overlap outside mode 1.
      {"dual mode 3 from C", DSI_PORT_C, 0x002F, 4, 0x10, 1u << 31 | 2u << 26 | 2u, 1u << 31, 0},
  };
  for (const PortControlCase &c : cases) {
    SCOPED_TRACE(c.name);
    PipelineRig rig;
    mRevisionId = c.revision;
    TestDevice d = DsiDevice(c.port_id, {.format = c.format, .link_flags = c.link_flags});
    SelectDsiPort(c.port_id);
    ConfigureDsiPortDepth(&d.device);
    EnableDsiPort(&d.device);
    EXPECT_EQ(rig.Read(kPortControlA) & ~(3u << 16), c.control_a);
    EXPECT_EQ(rig.Read(kPortControlC), c.control_c);
    EXPECT_EQ(rig.Read(0x1F040C), c.overlap);
    DisableDsiPort(&d.device);
    EXPECT_EQ((rig.Read(kPortControlA) | rig.Read(kPortControlC)) & (1u << 31), 0u);
  }
}

}  // namespace
}  // namespace fl::test
