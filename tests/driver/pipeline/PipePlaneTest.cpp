// Transcoder timing, pipe configuration, panel fitter, planes, legacy VGA and
// the DisplayPort M/N values, on the pipe or plane that mPipeline selects.
#include <gtest/gtest.h>

#include "PipelineRig.h"
#include "phy/PhyGroupPower.h"
#include "phy/PhyLanes.h"
#include "phy/PortPll.h"
#include "pipeline/PipePlane.h"
#include "pipeline/PipelineSelection.h"

namespace fl::test {
namespace {

// The three blocks are not evenly spaced: pipe 2 sits 0x2000 above pipe 1 here and 0x3000 above it
// in the tables below, while pipes 0 and 1 are 0x1000 apart. Addresses are therefore looked up by
// pipe number and never computed from a stride.
constexpr uint32_t kTranscoder[3] = {0x1E0000, 0x1E1000, 0x1E3000};
constexpr uint32_t kPipeConfig[3] = {0x1F0008, 0x1F1008, 0x1F4008};
constexpr uint32_t kPipeStatus[3] = {0x1F0024, 0x1F1024, 0x1F4024};
constexpr uint32_t kPlane[3] = {0x1F0180, 0x1F1180, 0x1F4180};
// One register serves all three pipes; the value written to it names the pipe, so it needs no
// table.
constexpr uint32_t kFitter = 0x1E1230;

// Gives plane, pipe and clock channel the same number. The PHY port fields stay as they were, so a
// test that reaches the PHY has to set them itself, as StartPipe does.
void SelectPipe(uint32_t pipe) {
  mPipeline.PipeIndex = pipe;
  mPipeline.PlaneIndex = pipe;
  mPipeline.ClockChannel = pipe;
}

// A raster of 1920 + 280 = 2200 by 1080 + 45 = 1125 with the clock in kHz: 148500000 / (2200 *
// 1125) = 60 frames a second. Sync offsets count from the end of the active area, and offset plus
// width must fit in the blanking (88 + 44 of 280).
DISPLAY_TIMING Timing1080p() {
  DISPLAY_TIMING t{};
  t.PixelClock = 148500;
  t.HActive = 1920, t.HBlank = 280, t.HSyncOffset = 88, t.HSyncWidth = 44;
  t.VActive = 1080, t.VBlank = 45, t.VSyncOffset = 4, t.VSyncWidth = 5;
  t.HSyncPolarity = SYNC_POLARITY_POSITIVE, t.VSyncPolarity = SYNC_POLARITY_POSITIVE;
  return t;
}

// The horizontal values are those of 1080p, but the vertical ones count the lines of a single
// field: 540 + 22 = 562, half of the 1124 lines expected in the register.
DISPLAY_TIMING Timing1080i() {
  DISPLAY_TIMING t = Timing1080p();
  t.PixelClock = 74250;
  t.VActive = 540, t.VBlank = 22, t.VSyncOffset = 2, t.VSyncWidth = 5;
  t.Interlaced = 0x80;
  return t;
}

// Four bytes per pixel enter the start offset that RotatePlane180 works out, so changing them here
// changes the number expected in the rotation test.
MODE_REQUEST Request(uint32_t width, uint32_t height) {
  MODE_REQUEST r{};
  r.Width = width;
  r.Height = height;
  r.RefreshRate = 60;
  r.BytesPerPixel = 4;
  return r;
}

// Each raster register packs two values, each less one: the end or total in the upper half, the
// start or active size in the lower. Every case runs on all three pipes with a fresh rig, so no
// register content carries over from one pipe to the next.
TEST(PipeTimings, ProgressiveAndInterlacedRasters) {
  struct Case {
    const char *name;
    DISPLAY_TIMING timing;
    uint32_t total_h, sync_h, total_v, sync_v, interlace;
  } cases[] = {
      // 1920 + 280 - 1 = 0x897, 1920 - 1 = 0x77F; sync 1920 + 88 + 44 - 1 =
      // 0x803, 1920 + 88 - 1 = 0x7D7; vertical 1125 - 1 = 0x464, 1080 - 1 =
      // 0x437; sync 1080 + 4 + 5 - 1 = 0x440, 1083 = 0x43B.
      {"1080p", Timing1080p(), 0x0897077F, 0x080307D7, 0x04640437, 0x0440043B, 0},
      // Field values doubled (540 -> 1080, 22 -> 44, 2 -> 4), the sync width
      // kept: total 1124 - 1 = 0x463; sync 1080 + 4 + 5 - 1 = 0x440.
      {"1080i", Timing1080i(), 0x0897077F, 0x080307D7, 0x04630437, 0x0440043B, 1},
  };
  for (const Case &c : cases) {
    for (uint32_t pipe = 0; pipe < 3; pipe++) {
      SCOPED_TRACE(testing::Message() << c.name << " pipe " << pipe);
      PipelineRig rig;
      SelectPipe(pipe);
      // Bits 23..21 all start as ones. The expected 0 and 1 can then only come from replacing the
      // whole field; merely setting bits would leave 7 in it.
      rig.Write(kPipeConfig[pipe], 0x00E00000);  // interlace field set before
      MODE_REQUEST request = Request(1920, 1080);
      ProgramPipeTimings(&c.timing, &request);
      uint32_t t = kTranscoder[pipe];
      // Comparing the whole list demands exactly one write per register. The horizontal value is
      // expected at both +0x00 and +0x04, and the vertical one at both +0x0C and +0x10.
      EXPECT_EQ(rig.Writes(t + 0x00), std::vector<uint32_t>{c.total_h});
      EXPECT_EQ(rig.Writes(t + 0x04), std::vector<uint32_t>{c.total_h});
      EXPECT_EQ(rig.Writes(t + 0x08), std::vector<uint32_t>{c.sync_h});
      EXPECT_EQ(rig.Writes(t + 0x0C), std::vector<uint32_t>{c.total_v});
      EXPECT_EQ(rig.Writes(t + 0x10), std::vector<uint32_t>{c.total_v});
      EXPECT_EQ(rig.Writes(t + 0x14), std::vector<uint32_t>{c.sync_v});
      // Here the width comes first: 1920 - 1 = 0x77F in the upper half, 1080 - 1 = 0x437 in the
      // lower. The interlaced case expects the same value, because the size comes from the
      // request, which covers the full frame and not a field.
      EXPECT_EQ(rig.Writes(t + 0x1C), std::vector<uint32_t>{0x077F0437});
      EXPECT_EQ((rig.Read(kPipeConfig[pipe]) >> 21) & 0x7, c.interlace);
      // Nothing on the other pipes.
      for (uint32_t other = 0; other < 3; other++) {
        if (other != pipe) {
          // The range runs up to +0x44, so it takes in the M/N registers as well as the timing
          // ones.
          EXPECT_EQ(rig.AccessesIn(kTranscoder[other], kTranscoder[other] + 0x44), 0u);
        }
      }
    }
  }
}

TEST(PipeTimings, RegistersAreWrittenInOrder) {
  PipelineRig rig;
  SelectPipe(1);
  DISPLAY_TIMING t = Timing1080p();
  MODE_REQUEST request = Request(1920, 1080);
  ProgramPipeTimings(&t, &request);
  std::vector<uint64_t> written;
  for (const TraceAccess &a : rig.Accesses()) {
    // Reads are left out, so the read-modify-write of the pipe configuration shows up as its write
    // alone.
    if (a.bus == "mmio" && a.op == 'w') written.push_back(a.address - rig.bar0());
  }
  // The list is complete as well as ordered: +0x18 is skipped, the pipe configuration comes last,
  // and any extra MMIO write would fail the test.
  EXPECT_EQ(written, (std::vector<uint64_t>{0x1E1000, 0x1E1004, 0x1E1008, 0x1E100C, 0x1E1010, 0x1E1014,
                                            0x1E101C, 0x1F1008}));
}

TEST(PipeTimings, SourceSize) {
  PipelineRig rig;
  SelectPipe(2);
  // 1024 - 1 = 0x3FF goes in the upper half, 768 - 1 = 0x2FF in the lower.
  SetPipeSourceSize(1024, 768);
  EXPECT_EQ(rig.Writes(0x1E301C), std::vector<uint32_t>{0x03FF02FF});
}

// With PIPE_NONE there is no register block to address, so each operation must give up before its
// first access. Those whose status is checked answer EFI_DEVICE_ERROR, and the count at the end
// includes reads, so even a read before the check on the pipe would fail.
TEST(PipeTimings, NoPipeSelectedTouchesNothing) {
  PipelineRig rig;
  SelectPipe(PIPE_NONE);
  DISPLAY_TIMING t = Timing1080p();
  MODE_REQUEST request = Request(1920, 1080);
  TestDevice device = TestDevice::External(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1);
  ConfigurePipe(&t, &request, &device.device);
  EnablePipe();
  DisablePipe();
  EnablePanelFitter();
  LatchPlane();
  RotatePlane180(&request);
  ProgramDataLinkMN(148500, 270000, 4, 24, 0);
  EXPECT_EQ(EnablePlane(), EFI_DEVICE_ERROR);
  EXPECT_EQ(WaitForVblank(), EFI_DEVICE_ERROR);
  EXPECT_EQ(rig.Bar0Accesses(), 0u);
}

TEST(PanelFitter, SelectsThePipe) {
  // Bit 31 enables the fitter and the pipe number sits from bit 29 up: pipe 2 gives 0x80000000 +
  // (2 << 29) = 0xC0000000.
  const uint32_t expected[3] = {0x80000000, 0xA0000000, 0xC0000000};
  for (uint32_t pipe = 0; pipe < 3; pipe++) {
    SCOPED_TRACE(pipe);
    PipelineRig rig;
    SelectPipe(pipe);
    EnablePanelFitter();
    EXPECT_EQ(rig.Writes(kFitter), std::vector<uint32_t>{expected[pipe]});
  }
}

TEST(PanelFitter, GoesOffOnlyWhenItScalesTheSelectedPipe) {
  struct Case {
    const char *name;
    uint32_t fitter;  // before
    uint32_t pipe;
    bool written;
  };
  const Case cases[] = {
      {"scaling pipe B, pipe A disabled", 0xA0000000, PIPE_A, false},
      {"scaling pipe A, pipe B disabled", 0x80000000, PIPE_B, false},
      {"scaling pipe B, pipe B disabled", 0xA0000000, PIPE_B, true},
      {"off, pipe A disabled", 0x00000000, PIPE_A, true},
      {"no pipe selected", 0xA0000000, PIPE_NONE, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PipelineRig rig;
    rig.Write(kFitter, c.fitter);
    SelectPipe(c.pipe);
    DisablePanelFitter();
    EXPECT_EQ(rig.Writes(kFitter), c.written ? std::vector<uint32_t>{0} : std::vector<uint32_t>{});
    EXPECT_EQ(rig.Read(kFitter), c.written ? 0u : c.fitter);
  }
}

// Only 18 bits per pixel turns dithering on. A depth of 0 (unknown) and one without an encoding of
// its own, 36, both end up with the same field value as 24.
TEST(ConfigurePipe, DepthDitheringAndFitter) {
  struct Case {
    uint32_t depth;
    uint32_t bpc;     // bits 7..5
    bool dithering;   // bit 4 set, bits 3..2 cleared
  } cases[] = {{18, 0x2, true}, {30, 0x1, false}, {24, 0x0, false}, {0, 0x0, false}, {36, 0x0, false}};
  for (bool panel : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << (panel ? "panel " : "port ") << c.depth);
      PipelineRig rig;
      SelectPipe(0);
      // 0xEC sets bits 7..5 and 3..2 and leaves bit 4 clear. The depth field must therefore be
      // cleared before it is filled, and an 18-bit case must turn 0x0C into 0x10, while the others
      // keep 0x0C.
      rig.Write(kPipeConfig[0], 0x000000EC);  // depth field and dithering type set before
      TestDevice device = panel ? TestDevice::Panel(OUTPUT_KIND_EDP, PORT_ID_DP_1)
                                : TestDevice::External(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1);
      // The record that does not belong to this kind of device gets 99, which no row uses, so a
      // depth taken from the wrong record does not go unnoticed. Setting the depth this late works
      // because PanelInfo points into this same object.
      device.panel.BitsPerPixel = panel ? c.depth : 99;
      device.port.BitsPerPixel = panel ? 99 : c.depth;
      DISPLAY_TIMING t = Timing1080p();
      MODE_REQUEST request = Request(1920, 1080);
      ConfigurePipe(&t, &request, &device.device);
      uint32_t config = rig.Read(kPipeConfig[0]);
      EXPECT_EQ((config >> 5) & 0x7, c.bpc);
      if (c.dithering) {
        EXPECT_EQ(config & 0x1C, 0x10u);
      } else {
        EXPECT_EQ(config & 0x1C, 0x0Cu);  // untouched
      }
      EXPECT_TRUE(rig.Writes(kFitter).empty());  // sizes match
    }
  }
}

// The request is smaller than the 1920x1080 timing, so the picture has to be scaled up. The source
// size must then follow the request (0x3FF, 0x2FF) and not the timing.
TEST(ConfigurePipe, SmallerFrameBufferEnablesTheFitter) {
  PipelineRig rig;
  SelectPipe(1);
  TestDevice device = TestDevice::External(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1);
  DISPLAY_TIMING t = Timing1080p();
  MODE_REQUEST request = Request(1024, 768);
  ConfigurePipe(&t, &request, &device.device);
  EXPECT_EQ(rig.Writes(kFitter), std::vector<uint32_t>{0xA0000000});
  EXPECT_EQ(rig.Writes(0x1E101C), std::vector<uint32_t>{0x03FF02FF});
}

// Polarity 2 sets a bit and 1 clears it: bit 3 for horizontal, bit 4 for vertical. From 0x1F, h 1
// and v 2 give 0x17. A 0 means not given, and one such value is enough to leave the register
// alone. Otherwise two writes are counted, even where the second changes nothing, as with h 2 and
// v 1 from 0.
TEST(SyncPolarity, WrittenOnlyWhenBothAreGiven) {
  constexpr uint32_t kPort = 0x1E1140;  // a port control register
  struct Case {
    uint32_t h, v;
    uint32_t before, after;
    size_t writes;
  } cases[] = {
      {2, 2, 0x00000100, 0x00000118, 2},
      {1, 2, 0x0000001F, 0x00000017, 2},
      {2, 1, 0x00000000, 0x00000008, 2},
      {1, 1, 0x00000018, 0x00000000, 2},
      {2, 0, 0x00000000, 0x00000000, 0},
      {0, 2, 0x00000008, 0x00000008, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "h " << c.h << " v " << c.v);
    PipelineRig rig;
    rig.Write(kPort, c.before);
    rig.ClearTrace();
    DISPLAY_TIMING t = Timing1080p();
    t.HSyncPolarity = c.h;
    t.VSyncPolarity = c.v;
    SetSyncPolarity(&t, kPort);
    EXPECT_EQ(rig.Writes(kPort).size(), c.writes);
    EXPECT_EQ(rig.Read(kPort), c.after);
  }
}

// Each M is a fraction of a fixed N. For the first row, link M / 2^19 = 148500 / 270000 = 0.55,
// and data M / 2^23 = 148500 * 24 / (8 * 4 * 270000) = 0.4125. The top byte 0x7E is the same in
// all rows and is not part of M.
TEST(DataLinkMN, RatiosOfPixelToLinkClock) {
  struct Case {
    uint32_t pixel, symbol, lanes, bpp;
    uint8_t downspread;
    uint32_t data_m, link_m;
  } cases[] = {
      // P = 1485000, L = 2700000: link M = 1485000 * 2^19 / 2700000 =
      // 288358.4 -> 0x46666; data M = (1485000 * 24 * 2^23 / (4 * 2700000))
      // >> 3 = 27682406 >> 3 = 3460300 = 0x34CCCC.
      {148500, 270000, 4, 24, 0, 0x7E34CCCC, 0x00046666},
      // Down-spread: P = 1485000 * 10025 / 10000 = 1488712; link M =
      // 289079.2 -> 0x46937; data M = 27752441 >> 3 = 0x34EE96.
      {148500, 270000, 4, 24, 1, 0x7E34EE96, 0x00046937},
      // P = 650000, L = 1620000: link M = 210362.07 -> 0x335BA; data M =
      // 650000 * 24 * 2^23 / 3240000 = 40389594.07 -> >> 3 = 5048699 = 0x4D097B.
      {65000, 162000, 2, 24, 0, 0x7E4D097B, 0x000335BA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.pixel << " over " << c.symbol << (c.downspread ? " down-spread" : ""));
    PipelineRig rig;
    SelectPipe(2);
    ProgramDataLinkMN(c.pixel, c.symbol, c.lanes, c.bpp, c.downspread);
    std::vector<std::pair<uint64_t, uint64_t>> written;
    for (const TraceAccess &a : rig.Accesses()) {
      if (a.bus == "mmio" && a.op == 'w') written.emplace_back(a.address - rig.bar0(), a.value);
    }
    // Pairs of address and value fix the order too: data M, data N, link M, link N, with no other
    // MMIO write between or after them.
    EXPECT_EQ(written, (std::vector<std::pair<uint64_t, uint64_t>>{
                           {0x1E3030, c.data_m}, {0x1E3034, 0x800000}, {0x1E3040, c.link_m}, {0x1E3044, 0x80000}}));
  }
}

// Both values are divisors, so they must be checked before the division. Zero lanes would spoil
// only the data ratio, yet the link pair is not written either.
TEST(DataLinkMN, NoLanesOrNoLinkClockWritesNothing) {
  PipelineRig rig;
  SelectPipe(0);
  ProgramDataLinkMN(148500, 0, 4, 24, 0);
  ProgramDataLinkMN(148500, 270000, 0, 24, 1);
  EXPECT_EQ(rig.Bar0Accesses(), 0u);
}

TEST(Planes, RotationStartsAtTheLastPixel) {
  // (768 - 1) * 5504 + (1366 - 1) * 4 = 4221568 + 5460 = 4227028.
  for (uint32_t plane : {0u, 2u}) {
    SCOPED_TRACE(plane);
    PipelineRig rig;
    SelectPipe(plane);
    // The stride is read back from the plane's register: 5504 is more than 1366 * 4 = 5464, so an
    // offset computed from the width alone would miss the padding at the end of each line.
    rig.Write(kPlane[plane] + 0x08, 5504);
    rig.Write(kPlane[plane], 0x98000000);
    MODE_REQUEST request = Request(1366, 768);
    RotatePlane180(&request);
    // Rotation adds bit 15 and must keep the enable and format bits that were there.
    EXPECT_EQ(rig.Read(kPlane[plane]), 0x98008000u);
    EXPECT_EQ(rig.Writes(kPlane[plane] + 0x04), std::vector<uint32_t>{4227028});
  }
}

// The value does not change; the write itself is what makes the plane take over its new settings.
// An address of 0 would make a lost read look right, hence the non-zero one.
TEST(Planes, LatchWritesTheSurfaceAddressBack) {
  PipelineRig rig;
  SelectPipe(1);
  rig.Write(0x1F119C, 0x00100000);
  rig.ClearTrace();
  LatchPlane();
  EXPECT_EQ(rig.Reads(0x1F119C), 1u);
  EXPECT_EQ(rig.Writes(0x1F119C), std::vector<uint32_t>{0x00100000});
}

// A pipe running 1080p60: its clock channel's PLL on a port (channel 2 only
// serves port 3), the timing programmed, the pipe enabled and seen active.
void StartPipe(PipelineRig &rig, uint32_t pipe) {
  const uint32_t port_ids[3] = {PORT_ID_HDMI_1, PORT_ID_HDMI_2, PORT_ID_HDMI_3};
  // Ports count from 1, pipes from 0.
  const uint8_t port = uint8_t(pipe + 1);
  TestDevice device = TestDevice::External(OUTPUT_KIND_HDMI, port_ids[pipe]);
  SelectPipe(pipe);
  mPipeline.PhyAccessPort = mPipeline.PhyLanePort = port;
  ASSERT_EQ(UpdatePhyGroupUse(port, PHY_GROUP_ACQUIRE), EFI_SUCCESS);
  PowerUpLanes(port, 4);
  ASSERT_EQ(ProgramPortPll(&device.device, 148500, 4), EFI_SUCCESS);
  DISPLAY_TIMING t = Timing1080p();
  MODE_REQUEST request = Request(1920, 1080);
  ConfigurePipe(&t, &request, &device.device);
  EnablePipe();
  // Waits at most 100 * 1000 us = 100 ms of virtual time; the model only advances when time
  // passes.
  for (int i = 0; i < 100 && !rig.models().pipe(pipe).active; i++) rig.Wait(1000);
  ASSERT_TRUE(rig.models().pipe(pipe).active);
}

TEST(Planes, EnableAndDisableWaitForTheVerticalBlank) {
  PipelineRig rig;
  StartPipe(rig, 1);
  ASSERT_NE(rig.Read(kPipeConfig[1]) & 0x40000000u, 0u) << "pipe active";
  // 1920 * 4 = 7680 bytes per line. The value has no effect yet: it must show up in the plane's
  // in-force state only after EnablePlane has latched it and a vertical blank has passed.
  rig.Write(0x1F1188, 7680);
  rig.ClearTrace();
  uint64_t before = rig.stalled_us();

  EXPECT_EQ(EnablePlane(), EFI_SUCCESS);
  EXPECT_NE(rig.Read(kPlane[1]) & 0x80000000u, 0u);
  EXPECT_EQ(rig.Writes(0x1F119C).size(), 1u);  // latched
  sim::Planes::State plane = rig.models().plane(1);
  EXPECT_FALSE(plane.pending) << "in force after the vertical blank";
  EXPECT_TRUE(plane.in_force.enabled());
  EXPECT_EQ(plane.in_force.stride, 7680u);
  // One frame of 1080p60 is about 16.7 ms: the event comes within it.
  EXPECT_LE(rig.stalled_us() - before, 17000u);

  rig.ClearTrace();
  // The status is not looked at here; that the wait took place shows in the model, which has
  // nothing pending and the plane off straight after the call.
  DisablePlane();
  EXPECT_EQ(rig.Read(kPlane[1]) & 0x80000000u, 0u);
  EXPECT_EQ(rig.Writes(0x1F119C).size(), 1u);
  EXPECT_NE(rig.Read(0x1F1400) & 0x80000000u, 0u);  // VGA display off
  EXPECT_FALSE(rig.models().plane(1).pending);
  EXPECT_FALSE(rig.models().plane(1).in_force.enabled());
}

TEST(Planes, NoVerticalBlankTimesOut) {
  sim::PlatformConfig config;
  config.faults.no_vblank = true;
  PipelineRig rig(config);
  // The fault holds back only the vertical blank event, so the pipe still starts and becomes
  // active.
  StartPipe(rig, 0);
  uint64_t before = rig.stalled_us();
  EXPECT_EQ(WaitForVblank(), EFI_DEVICE_ERROR);
  // 100 us, then 20000 waits of 100 us: about 2 s.
  EXPECT_EQ(rig.stalled_us() - before, 100u + 20000u * 100u);
  // The pending event was cleared first (write 1 to clear).
  auto writes = rig.Writes(kPipeStatus[0]);
  // A single write over the whole wait also shows that the polling only reads.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_NE(writes[0] & 0x4u, 0u);
}

TEST(Pipes, EnableAndDisable) {
  PipelineRig rig;
  StartPipe(rig, 2);
  EXPECT_NE(rig.Read(kPipeConfig[2]) & 0x80000000u, 0u);
  DisablePipe();
  // Bit 31 is the request and bit 30 the state the hardware reports. No time is allowed to pass in
  // the test, so DisablePipe itself must have waited for bit 30 to drop.
  uint32_t config = rig.Read(kPipeConfig[2]);
  EXPECT_EQ(config & 0x80000000u, 0u);
  EXPECT_EQ(config & 0x40000000u, 0u) << "pipe stopped within the wait";
}

TEST(Vga, DisableTurnsTheScreenOffThenTheDisplay) {
  PipelineRig rig;
  DisableVga();
  // The sequencer's clocking mode gets the screen-off bit, then the
  // display's VGA control its disable bit.
  const uint64_t vga_control = rig.bar0() + 0x1F1400;
  std::vector<TraceAccess> order;
  for (const TraceAccess &a : rig.Accesses()) {
    // Both buses go into one list, since the order between the port accesses and the register is
    // what matters here.
    if (a.bus == "io" || (a.bus == "mmio" && a.address == vga_control)) order.push_back(a);
  }
  const TraceMatch expected[] = {
      {.bus = "io", .op = 'w', .address = 0x3C4, .value = 0x01},  // clocking mode index
      {.bus = "io", .op = 'r', .address = 0x3C5},
      {.bus = "io", .op = 'w', .address = 0x3C5},
      {.bus = "mmio", .op = 'r', .address = vga_control},
      {.bus = "mmio", .op = 'w', .address = vga_control},
  };
  ASSERT_EQ(order.size(), std::size(expected));
  for (size_t i = 0; i < order.size(); i++) {
    EXPECT_TRUE(expected[i].Matches(order[i])) << order[i] << ", not " << expected[i];
  }
  // The expected rows give no value for this write, so the screen-off bit, 0x20, is checked
  // separately.
  EXPECT_NE(order[2].value & 0x20, 0u) << "screen off";
  EXPECT_NE(rig.Read(0x1F1400) & 0x80000000u, 0u);
  // No starting value is subtracted: the rig's own set-up does not stall, so the total is the
  // pause inside DisableVga.
  EXPECT_EQ(rig.stalled_us(), 100u);
  EXPECT_FALSE(rig.models().vga_state().enabled);
  EXPECT_TRUE(rig.models().vga_state().screen_off);
}

}  // namespace
}  // namespace fl::test
