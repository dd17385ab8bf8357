// A lit monitor judges what a faulty driver would leave behind: the built-in
// board is booted, then one register of the lit pipe is set the way a
// hand-made driver fault would set it, and both the monitor's verdict and
// the picture it shows must change as a real monitor's would.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/board/Board.h"
#include "sim/ports/Sinks.h"
#include "sim/boot/Boot.h"
#include "sim/scanout/Scanout.h"

namespace fl::sim {
namespace {

// Pipe B, which the built-in board lights (BAR0 offsets).
constexpr uint32_t kHSync = 0x1E1008, kVSync = 0x1E1014, kPipeConfig = 0x1F1008;
constexpr unsigned kPipeB = 1;

struct FaultCase {
  const char *name;
  uint32_t offset;
  uint32_t add, set;  // new value = (old + add) | set
  const char *verdict_part;
  int dx, dy;  // the picture moves by (source pixel x + dx shown at x)
  bool six_bits;
  bool dithered;
};

class MonitorJudges : public ::testing::TestWithParam<FaultCase> {};

// Six bits of each component, after a 2 x 2 ordered dither when it is on.
std::array<uint8_t, 3> SixBits(std::array<uint8_t, 3> c, unsigned x, unsigned y, bool dithered) {
  static constexpr unsigned kThreshold[4] = {0, 2, 3, 1};
  const unsigned t = dithered ? kThreshold[(y & 1) * 2 + (x & 1)] : 0;
  for (uint8_t &v : c) {
    const unsigned level = std::min(255u, v + t) >> 2;
    v = static_cast<uint8_t>(level << 2 | level >> 4);
  }
  return c;
}

TEST_P(MonitorJudges, VerdictAndPictureChange) {
  const FaultCase &c = GetParam();
  Board board = DefaultBoard();
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  ASSERT_FALSE(boot.hang) << *boot.hang;
  TmdsSink *monitor = sinks(*machine).tmds(2);
  ASSERT_NE(monitor, nullptr);
  ASSERT_EQ(monitor->verdict(), "shows image");
  // Something to see: a gradient in every line, different in every line.
  uint8_t *fb = machine->display().reserved_memory();
  for (unsigned y = 0; y < 1080; ++y) {
    for (unsigned x = 0; x < 1920; ++x) {
      uint8_t *p = fb + (uint64_t{y} * 1920 + x) * 4;
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = static_cast<uint8_t>(x + y);
    }
  }
  const std::optional<ScanoutImage> before = ScanoutPipe(*machine, kPipeB);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->findings.empty());

  {
    MachineScope scope(*machine);
    const uint64_t address = machine->config().bar0 + c.offset;
    machine->bus().mmio_write32(address, (machine->bus().mmio_read32(address) + c.add) | c.set);
    machine->stall(100);
  }
  const std::string verdict = sinks(*machine).tmds(2)->verdict();
  EXPECT_EQ(verdict.rfind("wrong picture: ", 0), 0u) << verdict;
  EXPECT_NE(verdict.find(c.verdict_part), std::string::npos) << verdict;

  const std::optional<ScanoutImage> after = ScanoutPipe(*machine, kPipeB);
  ASSERT_TRUE(after);
  // A shifted picture is a finding of the picture too; the depth is the
  // monitor's to judge.
  EXPECT_EQ(after->findings.empty(), c.dx == 0 && c.dy == 0);
  for (unsigned y = 0; y < 1080; y += 7) {
    for (unsigned x = 0; x < 1920; x += 5) {
      const int sx = static_cast<int>(x) + c.dx, sy = static_cast<int>(y) + c.dy;
      std::array<uint8_t, 3> want = {0, 0, 0};
      if (sx >= 0 && sx < 1920 && sy >= 0 && sy < 1080) want = before->pixel(sx, sy);
      if (c.six_bits) want = SixBits(want, x, y, c.dithered);
      ASSERT_EQ(after->pixel(x, y), want) << "at " << x << ", " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    DefaultBoard, MonitorJudges,
    ::testing::Values(
        // Start and end of the horizontal sync one pixel later: the monitor
        // samples one pixel further into each line.
        FaultCase{"HorizontalSyncOnePixelLate", kHSync, 0x00010001, 0, "shifted 1 pixel left", 1, 0, false, false},
        // The vertical sync ends two lines early (two lines shorter).
        FaultCase{"VerticalSyncTwoLinesShort", kVSync, 0xFFFE0000, 0, "shifted 2 lines down", 0, -2, false, false},
        // 6 bits per colour (bits 7..5 = 010) with dithering (bit 4), and
        // without.
        FaultCase{"SixBitsPerColourDithered", kPipeConfig, 0, 0x50, "6 bpc, dithered", 0, 0, true, true},
        FaultCase{"SixBitsPerColourBanded", kPipeConfig, 0, 0x40, "6 bpc, banded", 0, 0, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fl::sim
