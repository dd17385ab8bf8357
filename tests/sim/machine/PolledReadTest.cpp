// Polling reads the bus answers itself: a device that guarantees a
// register's value until a virtual time is asked once, and every further
// read of it in between costs, counts and traces-off exactly as a read that
// reached the device. Anything else in between, or the guarantee running
// out, sends the next read to the device again. A whole boot comes out the
// same with the bus answering (no trace) and with every read reaching the
// models (a trace attached).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/board/Board.h"
#include "sim/ports/Sinks.h"
#include "sim/boot/Boot.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"

namespace fl::sim {
namespace {

using ::testing::HasSubstr;

constexpr uint64_t kBase = 0xF0000000;
constexpr uint64_t kStatus = 0x10, kOther = 0x14;

// A register at kStatus that reads `value` and promises it until `until_ns`;
// counts the reads of it that reach the device.
class PromisingDevice : public MmioDevice {
 public:
  uint32_t read32(uint64_t offset) override {
    if (offset != kStatus) return 0;
    ++reads;
    return value;
  }
  void write32(uint64_t, uint32_t) override {}
  uint64_t read_stable_until(uint64_t offset) override { return offset == kStatus ? until_ns : 0; }
  uint32_t value = 0x800;
  uint64_t until_ns = UINT64_MAX;
  unsigned reads = 0;
};

TEST(PolledRead, TheBusAnswersUntilTheDeviceSaysOrSomethingElseHappens) {
  struct Case {
    const char *what;
    uint64_t until_ns;
    std::function<void(Machine &)> between;  // after the first of ten reads
    unsigned device_reads;                   // of kStatus, all told
  };
  const Case cases[] = {
      {"nothing in between: asked once", UINT64_MAX, [](Machine &) {}, 1},
      {"a write to the device", UINT64_MAX, [](Machine &m) { m.bus().mmio_write32(kBase + kOther, 1); }, 2},
      {"a read of another register", UINT64_MAX, [](Machine &m) { m.bus().mmio_read32(kBase + kOther); }, 2},
      {"a port access", UINT64_MAX, [](Machine &m) { m.bus().io_in(0x80, 1); }, 2},
      {"a stall", UINT64_MAX, [](Machine &m) { m.stall(1); }, 2},
      {"a 16-bit read of it (reaches the device itself)", UINT64_MAX,
       [](Machine &m) { m.bus().mmio_read16(kBase + kStatus); }, 3},
      // Reads at 100, 200, 300 and 400 ns; the one at 500 ns is past the
      // promise and so is every later one (the device promises no more).
      {"a promise until 500 ns", 500, [](Machine &) {}, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PlatformConfig config;
    VirtualPlatform m(config);
    PromisingDevice device;
    device.until_ns = c.until_ns;
    m.bus().map_mmio(kBase, 0x1000, &device, "promising device");
    EXPECT_EQ(m.bus().mmio_read32(kBase + kStatus), 0x800u);
    const uint64_t accesses = m.access_count();
    const uint64_t before_ns = m.clock().now_ns();
    c.between(m);
    const uint64_t between_accesses = m.access_count() - accesses;
    const uint64_t between_ns = m.clock().now_ns() - before_ns;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m.bus().mmio_read32(kBase + kStatus), 0x800u);
    EXPECT_EQ(device.reads, c.device_reads);
    // Every read is charged as one that reached the device.
    EXPECT_EQ(m.access_count(), 10u + between_accesses);
    EXPECT_EQ(m.clock().now_ns(), 10 * config.cost.mmio_ns + between_ns);
  }
}

TEST(PolledRead, ATraceSeesEveryReadAndAHangNamesThePolledRegister) {
  PlatformConfig config;
  config.budget.max_accesses = 1000;
  VirtualPlatform m(config);
  PromisingDevice device;
  m.bus().map_mmio(kBase, 0x1000, &device, "promising device");

  std::vector<std::string> lines;
  m.trace().attach_memory(&lines);
  for (int i = 0; i < 5; ++i) m.bus().mmio_read32(kBase + kStatus);
  m.trace().detach();
  EXPECT_EQ(lines.size(), 5u);
  EXPECT_EQ(device.reads, 5u) << "with a trace attached every read reaches the device";

  std::string message;
  try {
    for (;;) m.bus().mmio_read32(kBase + kStatus);
  } catch (const HangError &e) {
    message = e.what();
  }
  EXPECT_THAT(message, HasSubstr("polling mmio 0xf0000010 (1001 reads in a row)"));
  EXPECT_EQ(m.access_count(), 1001u);
}

// The built-in board, with its monitor as it is, taken off, unable to answer
// on DDC (no EDID memory), or pulled out in the middle of its EDID read.
TEST(PolledRead, ABootIsTheSameWhetherTheBusOrTheModelsAnswerThePolling) {
  struct Case {
    const char *what;
    std::function<void(Board &)> board;
    std::function<void(Machine &)> machine;
  };
  const Case cases[] = {
      {"the monitor on port 2", [](Board &) {}, [](Machine &) {}},
      {"nothing attached", [](Board &b) { b.sinks.clear(); }, [](Machine &) {}},
      {"the monitor has no EDID memory (DDC unanswered)", [](Board &b) { b.sinks.at(0).edid.clear(); },
       [](Machine &) {}},
      {"the monitor pulled out at 20 ms", [](Board &) {},
       [](Machine &m) { sinks(m).detach(2, 20'000'000); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Board board = DefaultBoard();
    c.board(board);
    BootResult results[2];
    std::vector<std::string> lines;
    for (int traced = 0; traced < 2; ++traced) {
      std::unique_ptr<Machine> machine = MakeBoardMachine(board);
      c.machine(*machine);
      if (traced) machine->trace().attach_memory(&lines);
      results[traced] = RunBoot(*machine, board.table);
      machine->trace().detach();
    }
    const BootResult &fast = results[0], &full = results[1];
    EXPECT_FALSE(fast.hang.has_value());
    EXPECT_EQ(fast.init_status, full.init_status);
    EXPECT_EQ(fast.mode_valid, full.mode_valid);
    EXPECT_EQ(fast.info.HorizontalResolution, full.info.HorizontalResolution);
    EXPECT_EQ(fast.info.VerticalResolution, full.info.VerticalResolution);
    EXPECT_EQ(fast.accesses, full.accesses);
    EXPECT_DOUBLE_EQ(fast.boot_time_us, full.boot_time_us);
    EXPECT_DOUBLE_EQ(fast.stalled_us, full.stalled_us);
    EXPECT_GT(lines.size(), 0u);
  }
}

}  // namespace
}  // namespace fl::sim
