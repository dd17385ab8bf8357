// Pipes and planes: timing decode, the vertical-blank cadence of a
// programmed raster, the active bit, plane latching at vertical blank, and
// the panel fitter.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim/platform/VirtualPlatform.h"
#include "sim/display/Pipes.h"
#include "tests/sim/display/PllSetup.h"

namespace fl::sim::test {
namespace {

// The third pipe's registers break the 0x1000 spacing of the first two (0x1E3000 follows 0x1E1000,
// 0x1F4008 follows 0x1F1008), so addresses come from tables and can't be computed from the pipe
// number.
constexpr uint32_t kTranscoder[3] = {0x1E0000, 0x1E1000, 0x1E3000};
constexpr uint32_t kConfig[3] = {0x1F0008, 0x1F1008, 0x1F4008};
constexpr uint32_t kStatus[3] = {0x1F0024, 0x1F1024, 0x1F4024};
constexpr uint32_t kPlane[3] = {0x1F0180, 0x1F1180, 0x1F4180};
// Shared by two kinds of register: bit 31 enables a pipe in its configuration word and a plane in
// its control word.
constexpr uint32_t kEnable = 1u << 31;
constexpr uint32_t kActive = 1u << 30;
constexpr uint32_t kVblank = 1u << 2;

// 1920 x 1080, total 2200 x 1125: the register words of this raster.
void Program1080p(ModelBus &bus, unsigned pipe) {
  const uint32_t t = kTranscoder[pipe];
  // Each word packs two values, both stored minus one. Here the low half 0x77F = 1919 means 1920
  // active pixels and the high half 0x897 = 2199 means a total of 2200.
  bus.write(t + 0x00, 0x0897077F);
  bus.write(t + 0x04, 0x0897077F);
  // For the syncs the low half is the start and the high half the end: 0x7D7 + 1 = 2008 and 0x803
  // + 1 = 2052, the first pixel after the pulse.
  bus.write(t + 0x08, 0x080307D7);
  bus.write(t + 0x0C, 0x04640437);
  bus.write(t + 0x10, 0x04640437);
  bus.write(t + 0x14, 0x0440043B);
  // The source size has its halves the other way round: width 0x77F + 1 = 1920 on top, height
  // 0x437 + 1 = 1080 below.
  bus.write(t + 0x1C, 0x077F0437);
}

// At 148.5 MHz a frame of 2200 x 1125 lasts 2475000 / 148500 kHz =
// 16.6667 ms; its 1080 active lines end 2200 x 1080 / 148500 = 16.0 ms in.
constexpr double kFrameNs = 2200.0 * 1125 * 1e6 / 148500;
// A frame starts with its active lines, so vertical blanks come at kActiveNs + k x kFrameNs after
// the enable, not at whole multiples of the frame time.
constexpr double kActiveNs = 2200.0 * 1080 * 1e6 / 148500;

// Needs neither a locked PLL nor an enabled pipe: the timing is decoded from the register words
// alone.
TEST(PipeModel, TimingRegistersDecode) {
  ModelBus bus;
  Program1080p(bus, 1);
  bus.write(kConfig[1], (2u << 5) | (1u << 4) | (1u << 2));  // 6 bpc, dithering type 1
  const PipeTiming t = bus.models().pipe(1).timing;
  EXPECT_EQ(t.h_active, 1920u);
  EXPECT_EQ(t.h_total, 2200u);
  EXPECT_EQ(t.h_blank_start, 1920u);
  EXPECT_EQ(t.h_blank_end, 2200u);
  EXPECT_EQ(t.h_sync_start, 2008u);  // 1920 + 88
  EXPECT_EQ(t.h_sync_end, 2052u);    // + 44
  EXPECT_EQ(t.v_active, 1080u);
  EXPECT_EQ(t.v_total, 1125u);
  EXPECT_EQ(t.v_sync_start, 1084u);  // 1080 + 4
  EXPECT_EQ(t.v_sync_end, 1089u);    // + 5
  EXPECT_EQ(t.source_width, 1920u);
  EXPECT_EQ(t.source_height, 1080u);
  EXPECT_FALSE(t.interlaced);
  EXPECT_EQ(t.bits_per_colour, 6u);
  EXPECT_TRUE(t.dithering);
  EXPECT_EQ(t.dither_type, 1u);

  // The codes don't rise with the depth they stand for. Codes 3 and 7 decode to 0, which means no
  // valid depth; 7 also sets all three bits of the field.
  struct Bpc { uint32_t code, bits; };
  for (Bpc b : {Bpc{0, 8}, Bpc{1, 10}, Bpc{2, 6}, Bpc{3, 0}, Bpc{7, 0}}) {
    bus.write(kConfig[1], b.code << 5);
    EXPECT_EQ(bus.models().pipe(1).timing.bits_per_colour, b.bits) << "code " << b.code;
  }
  // Only the source size changes, 0x3FF + 1 by 0x2FF + 1; the raster words still describe
  // 1920x1080.
  bus.write(kTranscoder[1] + 0x1C, 0x03FF02FF);
  EXPECT_EQ(bus.models().pipe(1).timing.source_width, 1024u);
  EXPECT_EQ(bus.models().pipe(1).timing.source_height, 768u);
}

TEST(PipeModel, VblankEventOncePerFrameOfTheProgrammedTiming) {
  for (unsigned pipe = 0; pipe < 3; ++pipe) {
    SCOPED_TRACE("pipe " + std::to_string(pipe));
    ModelBus bus;
    // The clock has to be locked before the enable, because a pipe without one produces no frames.
    LockPll(bus, pipe, k148500);
    Program1080p(bus, pipe);
    bus.write(kConfig[pipe], kEnable);
    const double t0 = static_cast<double>(bus.now_ns());
    EXPECT_NEAR(bus.models().pipe(pipe).frame_ns, kFrameNs, 1);

    // The checks sit 2 us before and 1 us after the expected edge, so they pin the event's time
    // and not just its presence.
    bus.stall_until_ns(static_cast<uint64_t>(t0 + kActiveNs - 2000));
    EXPECT_EQ(bus.read(kStatus[pipe]) & kVblank, 0u) << "before the first vertical blank";
    bus.stall_until_ns(static_cast<uint64_t>(t0 + kActiveNs + 1000));
    EXPECT_EQ(bus.read(kStatus[pipe]) & kVblank, kVblank);
    bus.write(kStatus[pipe], kVblank);  // write 1 to clear
    // The blank lasts 45 lines, 45 x 2200 / 148500 = 0.67 ms, and is still going on here. The bit
    // must stay clear all the same: it records the start of a blank, not being inside one.
    EXPECT_EQ(bus.read(kStatus[pipe]) & kVblank, 0u);
    bus.stall_until_ns(static_cast<uint64_t>(t0 + kActiveNs + kFrameNs - 2000));
    EXPECT_EQ(bus.read(kStatus[pipe]) & kVblank, 0u) << "a frame later, just before";
    bus.stall_until_ns(static_cast<uint64_t>(t0 + kActiveNs + kFrameNs + 1000));
    EXPECT_EQ(bus.read(kStatus[pipe]) & kVblank, kVblank);

    // One second from the start holds 60 vertical blanks (the 60th at
    // 16.0 + 59 x 16.6667 = 999.3 ms).
    bus.stall_until_ns(static_cast<uint64_t>(t0 + 1e9));
    // The status bit has been left set since the second blank, so the counter must run on without
    // it being cleared. A 61st blank would come only at 1016.0 ms.
    EXPECT_EQ(bus.models().pipe(pipe).frames, 60u);
  }
}

TEST(PipeModel, InterlacedRasterRaisesTheEventPerField) {
  ModelBus bus;
  LockPll(bus, 0, k74250);
  const uint32_t t = kTranscoder[0];
  bus.write(t + 0x00, 0x0897077F);
  bus.write(t + 0x0C, 0x04630437);  // 1124 lines, 1080 active (doubled field values)
  // Bit 21 selects interlacing. The vertical values stay those of the whole frame, and the model
  // halves them: 1124 / 2 = 562 lines a field, 540 of them active.
  bus.write(kConfig[0], kEnable | (1u << 21));
  const double t0 = static_cast<double>(bus.now_ns());
  // A field of 562 lines at 74.25 MHz: 2200 x 562 / 74250 = 16.6519 ms;
  // its 540 active lines end 16.0 ms in.
  const double field_ns = 2200.0 * 562 * 1e6 / 74250;
  // For an interlaced raster frame_ns is the length of one field, and the frames count below
  // likewise goes up once per field.
  EXPECT_NEAR(bus.models().pipe(0).frame_ns, field_ns, 1);
  EXPECT_TRUE(bus.models().pipe(0).timing.interlaced);
  bus.stall_until_ns(static_cast<uint64_t>(t0 + 1e9));
  // 16.0 + k x 16.6519 <= 1000 ms for k = 0..59.
  EXPECT_EQ(bus.models().pipe(0).frames, 60u);
}

TEST(PipeModel, ActiveBitFollowsEnableAfterALatencyAndClearsAtTheNextVblank) {
  ModelBus bus;
  LockPll(bus, 0, k148500);
  Program1080p(bus, 0);
  bus.write(kConfig[0], kEnable);
  const uint64_t enabled = bus.now_ns();
  EXPECT_EQ(bus.read(kConfig[0]), kEnable);  // not active yet
  bus.stall_until_ns(enabled + Pipes::kActiveLatencyNs);
  EXPECT_EQ(bus.read(kConfig[0]), kEnable | kActive);

  // Disabled 5 ms into the first frame: the pipe runs to that frame's
  // vertical blank at 16.0 ms and goes inactive there.
  bus.stall_until_ns(enabled + 5'000'000);
  bus.write(kConfig[0], 0);
  // The enable bit drops with the write but the active bit stays, so only the active bit tells
  // whether the pipe has really stopped.
  EXPECT_EQ(bus.read(kConfig[0]), kActive);
  bus.stall_until_ns(enabled + static_cast<uint64_t>(kActiveNs) - 2000);
  EXPECT_EQ(bus.read(kConfig[0]), kActive);
  bus.stall_until_ns(enabled + static_cast<uint64_t>(kActiveNs) + 1000);
  EXPECT_EQ(bus.read(kConfig[0]), 0u);
  EXPECT_EQ(bus.read(kStatus[0]) & kVblank, kVblank);  // that last vertical blank happened
  const uint64_t frames = bus.models().pipe(0).frames;
  // 100 ms would hold six more frames if the generator were still running.
  bus.stall_us(100000);
  EXPECT_EQ(bus.models().pipe(0).frames, frames);  // and no more
}

// No PLL is locked here. The enable bit still reads back as written, so it is no proof of a
// running pipe.
TEST(PipeModel, PipeWithoutAClockNeverRuns) {
  ModelBus bus;
  Program1080p(bus, 2);
  bus.write(kConfig[2], kEnable);
  bus.stall_us(100000);
  EXPECT_EQ(bus.read(kConfig[2]), kEnable);
  EXPECT_EQ(bus.read(kStatus[2]) & kVblank, 0u);
  EXPECT_EQ(bus.models().pipe(2).frames, 0u);
  // A disabled pipe whose generator never ran is inactive at once.
  bus.write(kConfig[2], 0);
  EXPECT_EQ(bus.read(kConfig[2]), 0u);
}

TEST(PipeModel, DisplayPortStreamRunsAtLinkMOverNOfThePortClock) {
  ModelBus bus;
  LockPll(bus, 0, k270000);
  Program1080p(bus, 0);
  // Link M / N for 148500 over a 270000 symbol clock: 0x46666 / 0x80000.
  bus.write(kTranscoder[0] + 0x40, 0x00046666);
  bus.write(kTranscoder[0] + 0x44, 0x00080000);
  // 270000 x 288358 / 524288 = 148499.6 kHz.
  EXPECT_NEAR(bus.models().pipe(0).pixel_clock_khz, 270000.0 * 0x46666 / 0x80000, 1e-6);
  // 0.55 x 0x80000 is 288358.4, and M drops the fraction, so the clock lands slightly under
  // 148500. Hence the 1 kHz tolerance, while the check above wants the exact quotient.
  EXPECT_NEAR(bus.models().pipe(0).pixel_clock_khz, 148500, 1);
}

TEST(PipeModel, NoVblankFaultKeepsTheEventClearButFramesRun) {
  PlatformConfig config;
  // The fault hides only the status bit; the active bit and the frame count go on, so a wait on
  // that bit would never end although the pipe runs.
  config.faults.no_vblank = true;
  ModelBus bus(config);
  LockPll(bus, 0, k148500);
  Program1080p(bus, 0);
  bus.write(kConfig[0], kEnable);
  bus.stall_us(100000);
  EXPECT_EQ(bus.read(kStatus[0]) & kVblank, 0u);
  EXPECT_EQ(bus.read(kConfig[0]), kEnable | kActive);
  EXPECT_EQ(bus.models().pipe(0).frames, 6u);  // 16.0 + 5 x 16.67 = 99.3 ms
}

// Plane registers: control +0, linear offset +4, stride +8, surface +0x1C.
TEST(PlaneModel, LatchedBySurfaceWriteAndInForceFromTheNextVblank) {
  ModelBus bus;
  LockPll(bus, 0, k148500);
  Program1080p(bus, 0);
  bus.write(kConfig[0], kEnable);
  const double t0 = static_cast<double>(bus.now_ns());
  // 2 ms in is well before the first blank at 16.0 ms, so all the writes below fall within one
  // frame.
  bus.stall_until_ns(static_cast<uint64_t>(t0 + 2e6));

  const uint32_t control = kEnable | (6u << 26);
  bus.write(kPlane[0] + 0x00, control);
  bus.write(kPlane[0] + 0x08, 7680);
  bus.write(kPlane[0] + 0x04, 0);
  EXPECT_FALSE(bus.models().plane(0).pending) << "not latched before the surface write";
  bus.write(kPlane[0] + 0x1C, 0);
  bus.write(kPlane[0] + 0x08, 4096);  // after the latch: waits for the next one
  // The state is held as a copy, so it has to be fetched again after time has passed or registers
  // have been written.
  Planes::State s = bus.models().plane(0);
  EXPECT_TRUE(s.pending);
  EXPECT_FALSE(s.in_force.enabled());
  EXPECT_EQ(s.latched.stride, 7680u);

  bus.stall_until_ns(static_cast<uint64_t>(t0 + kActiveNs + 1000));
  s = bus.models().plane(0);
  EXPECT_FALSE(s.pending);
  EXPECT_TRUE(s.in_force.enabled());
  EXPECT_EQ(s.in_force.format(), 6u);
  EXPECT_EQ(s.in_force.stride, 7680u);
  EXPECT_EQ(s.in_force.surface, 0u);
  ASSERT_TRUE(s.in_force_since_ns.has_value());
  // The time recorded is that of the blank itself, not of the later read that notices it.
  EXPECT_NEAR(static_cast<double>(*s.in_force_since_ns), t0 + kActiveNs, 1);

  // Two latches within one frame: the second one's values come into force.
  bus.write(kPlane[0] + 0x04, 0x1000);
  // The surface value is 0 as before: the write itself latches, not a change of value. This latch
  // also picks up the stride of 4096 left waiting above.
  bus.write(kPlane[0] + 0x1C, 0);
  bus.write(kPlane[0] + 0x00, control | (1u << 15));
  bus.write(kPlane[0] + 0x04, 4227028);
  bus.write(kPlane[0] + 0x1C, 0);
  bus.stall_until_ns(static_cast<uint64_t>(t0 + kActiveNs + kFrameNs + 1000));
  s = bus.models().plane(0);
  EXPECT_TRUE(s.in_force.rotated180());
  EXPECT_EQ(s.in_force.offset, 4227028u);
  EXPECT_EQ(s.in_force.stride, 4096u);
  // One latch in the first frame and two in the second: a latch replaced before it came into force
  // still counts.
  EXPECT_EQ(s.latches, 3u);
}

// With no vertical blank to wait for, the surface write puts the values in force directly and
// pending is never left set. Control and stride alone still do nothing.
TEST(PlaneModel, PlaneOfAStoppedPipeTakesItsValuesAtOnce) {
  ModelBus bus;
  bus.write(kPlane[2] + 0x00, kEnable);
  bus.write(kPlane[2] + 0x08, 5504);
  EXPECT_FALSE(bus.models().plane(2).in_force.enabled()) << "nothing before the latch";
  bus.write(kPlane[2] + 0x1C, 0x00100000);
  const Planes::State s = bus.models().plane(2);
  EXPECT_FALSE(s.pending);
  EXPECT_TRUE(s.in_force.enabled());
  EXPECT_EQ(s.in_force.stride, 5504u);
  EXPECT_EQ(s.in_force.surface, 0x00100000u);
  EXPECT_EQ(bus.read(kPlane[2] + 0x1C), 0x00100000u);
}

TEST(PlaneModel, NoVblankFaultStillLatchesAtTheFrameBoundary) {
  PlatformConfig config;
  config.faults.no_vblank = true;
  ModelBus bus(config);
  LockPll(bus, 0, k148500);
  Program1080p(bus, 0);
  bus.write(kConfig[0], kEnable);
  bus.write(kPlane[0], kEnable);
  bus.write(kPlane[0] + 0x1C, 0);
  EXPECT_TRUE(bus.models().plane(0).pending);
  // 17 ms passes the blank at 16.0 ms but not the next one at 32.7 ms, so a single frame boundary
  // must be enough.
  bus.stall_us(17000);
  EXPECT_FALSE(bus.models().plane(0).pending);
  EXPECT_TRUE(bus.models().plane(0).in_force.enabled());
}

TEST(PanelFitterModel, ControlDecodesEnableAndPipe) {
  struct Case { uint32_t control; bool enabled; unsigned pipe; };
  ModelBus bus;
  // Bit 31 enables and bits 30..29 select the pipe: 0xA0000000 has bit 29 set, giving 1, and
  // 0xC0000000 has bit 30, giving 2. The value 3 names none of the three pipes, yet is reported as
  // it stands.
  for (Case c : {Case{0x80000000, true, 0}, Case{0xA0000000, true, 1}, Case{0xC0000000, true, 2},
                 Case{0x00000000, false, 0}, Case{0xE0000000, true, 3}}) {
    bus.write(0x1E1230, c.control);
    const PlatformModels::Fitter f = bus.models().fitter();
    EXPECT_EQ(f.enabled, c.enabled) << std::hex << c.control;
    EXPECT_EQ(f.pipe, c.pipe) << std::hex << c.control;
  }
}

}  // namespace
}  // namespace fl::sim::test
