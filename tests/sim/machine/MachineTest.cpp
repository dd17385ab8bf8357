// Trace lines, access costs, budgets and hang reports, the interrupt flag and
// the seam's machine binding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/Seam.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"

namespace fl::sim {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Exercises what the emulated machine does around an access: a bus access is charged to a virtual
// clock, counted and, if a sink is attached, traced, and the run ends in a HangError once a time
// or access budget is passed. Firmware-side calls such as MmioRead32 carry no machine argument, so
// they need a live MachineScope, whereas calls on bus() name their machine directly. The tests
// that touch registers rely on the default configuration placing BAR0 at the address below.
constexpr uint64_t kBar0 = 0xD0000000;

TEST(Trace, LineFormat) {
  std::vector<std::string> lines;
  Trace trace;
  trace.attach_memory(&lines);
  struct Case {
    double t_us;
    TraceBus bus;
    char op;
    uint64_t address, value;
    const char *line;
  };
  // Times are rounded to one decimal: 0.05 prints as 0.1 because its binary value lies slightly
  // above the tie, while 1.25 is an exact tie and goes to the even digit, 1.2. Addresses and
  // values are lower-case hex without padding, up to the full 64 bits.
  const Case cases[] = {
      {12.34, TraceBus::Mmio, 'w', 0xd0186014, 0x20000000, "12.3 mmio w 0xd0186014 0x20000000"},
      {0, TraceBus::Io, 'r', 0xcf8, 0, "0.0 io r 0xcf8 0x0"},
      {0.05, TraceBus::Pci, 'r', 0x10002, 0x3c50, "0.1 pci r 0x10002 0x3c50"},
      {1e6, TraceBus::Sb, 'w', 0x14, 0xFFFFFFFF, "1000000.0 sb w 0x14 0xffffffff"},
      {1.25, TraceBus::Phy, 'r', 0x8222, 1, "1.2 phy r 0x8222 0x1"},
      {2, TraceBus::Aux, 'w', 0x100, 0x0a, "2.0 aux w 0x100 0xa"},
      {3, TraceBus::Ddc, 'r', 0x50, 0xff, "3.0 ddc r 0x50 0xff"},
      {4, TraceBus::I2c, 'w', 0x6e, 0x51, "4.0 i2c w 0x6e 0x51"},
      {5, TraceBus::Dsi, 'w', 0x29, 0xFFFFFFFFFFFFFFFFull, "5.0 dsi w 0x29 0xffffffffffffffff"},
  };
  for (const Case &c : cases) trace.record(c.t_us, c.bus, c.op, c.address, c.value);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].line);

  // A file sink gets the same lines, one per line.
  std::FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // Attaching a file leaves the memory sink in place, so the next record goes to both. The single
  // detach below then drops both.
  trace.attach_file(file);
  trace.record(1, TraceBus::Mmio, 'r', 0x10, 0x20);
  trace.detach();
  trace.record(2, TraceBus::Mmio, 'r', 0x10, 0x20);  // no sink: dropped
  // The stream was last written to, so it has to be repositioned before it may be read.
  std::rewind(file);
  char text[128] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  EXPECT_EQ(std::string(text, n), "1.0 mmio r 0x10 0x20\n");
  EXPECT_EQ(lines.size(), std::size(cases) + 1);  // the memory sink got the line too
}

// The floor: a stall counts as needed while some part said it was not
// ready, and only then; needs said after the fact (a panel's history)
// count the same; a step's window cuts both.
TEST(Floor, StallTimeCountsWhileAPartIsNotReady) {
  VirtualPlatform m{PlatformConfig{}};
  const uint64_t t0 = m.clock().now_ns();
  m.need_until(t0 + 30'000);  // ready 30 us from now
  m.stall(10);                // 0-10: needed
  m.need_until(t0 + 20'000);  // inside the first: adds nothing
  m.stall(40);                // 10-50: 20 us needed
  m.stall(10);                // 50-60: nothing
  m.late_need(t0 + 55'000, t0 + 200'000);
  m.stall(100);               // 60-160: needed only by a source's need
  m.add_need_source([&m, t0]() { m.late_need(t0 + 60'000, t0 + 100'000); });
  EXPECT_EQ(m.needed_stall_ns(t0, t0 + 1'000'000), 30'000u + 40'000u)
      << "a late need said outside a source is forgotten at the next floor";
  struct Window {
    uint64_t from, to, needed;
  } windows[] = {{0, 5'000, 5'000}, {25'000, 70'000, 5'000 + 10'000}, {100'000, 160'000, 0}, {160'000, 900'000, 0}};
  for (const Window &w : windows) {
    EXPECT_EQ(m.needed_stall_ns(t0 + w.from, t0 + w.to), w.needed) << w.from << " to " << w.to;
  }
  EXPECT_EQ(m.stalled_ns(), 160'000u);
}

TEST(Bus, AccessesCostTimeAreTracedAndCounted) {
  PlatformConfig c;
  c.cost.mmio_ns = 100;
  c.cost.io_ns = 500;
  VirtualPlatform m(c);
  std::vector<std::string> lines;
  m.trace().attach_memory(&lines);
  m.bus().mmio_write32(kBar0 + 0x3000, 0x5);
  m.bus().mmio_read32(kBar0 + 0x3000);
  m.bus().io_out(0x3C2, 1, 0x67);
  m.bus().mmio_read16(kBar0 + 0x3000);
  m.trace().detach();
  m.bus().mmio_read32(kBar0 + 0x3000);  // untraced, still charged

  // A line carries the time at which its access starts, before its own cost is added. The port
  // write therefore shows 0.2 after two accesses of 100 ns, and the read after it shows 0.7.
  EXPECT_EQ(lines, (std::vector<std::string>{"0.0 mmio w 0xd0003000 0x5", "0.1 mmio r 0xd0003000 0x5",
                                             "0.2 io w 0x3c2 0x67", "0.7 mmio r 0xd0003000 0x5"}));
  // The fifth access leaves no trace line but still adds its 100 ns, for 900 ns in all.
  EXPECT_EQ(m.clock().now_ns(), 100u + 100 + 500 + 100 + 100);
  EXPECT_EQ(m.access_count(), 5u);
}

TEST(Bus, UnmappedAccessesAnswerAllOnesAndAreNoted) {
  VirtualPlatform m{PlatformConfig{}};
  EXPECT_EQ(m.bus().mmio_read32(0x100000), 0xFFFFFFFFu);
  m.bus().mmio_write32(0x100000, 1);
  EXPECT_EQ(m.bus().io_in(0x80, 1), 0xFFu);
  EXPECT_EQ(m.bus().io_in(0x80, 2), 0xFFFFu);
  EXPECT_EQ(m.note_count("bus: mmio read of unmapped address 0x100000"), 1u);
  EXPECT_EQ(m.note_count("bus: mmio write to unmapped address 0x100000"), 1u);
  // The one-byte and two-byte reads share a note, since its text names the port and not the width.
  EXPECT_EQ(m.note_count("bus: read of unclaimed port 0x80"), 2u);
  // A note seen again is counted, not repeated.
  for (int i = 0; i < 100; ++i) m.bus().mmio_read32(0x100000);
  // One read at the start and a hundred in the loop.
  EXPECT_EQ(m.note_count("bus: mmio read of unmapped address 0x100000"), 101u);
  size_t kept = m.notes().size();
  m.bus().mmio_read32(0x100000);
  EXPECT_EQ(m.notes().size(), kept);
}

TEST(Bus, OverlappingRangesAreRefusedAtSetUp) {
  VirtualPlatform m{PlatformConfig{}};
  // Only its address matters: the mappings it is offered to are refused, so neither method is
  // reached.
  struct Null : MmioDevice {
    uint32_t read32(uint64_t) override { return 0; }
    void write32(uint64_t, uint32_t) override {}
  } device;
  EXPECT_THROW(m.bus().map_mmio(kBar0 + 0x1000, 0x1000, &device, "inside BAR0"), std::invalid_argument);
  m.bus().map_ram(0x100000, 0x2000, "low memory");
  // The first range ends at 0x101FFF, so the two share just the page at 0x101000.
  EXPECT_THROW(m.bus().map_ram(0x101000, 0x2000, "across low memory"), std::invalid_argument);
  // The range starts in free space and only its second page, at 0xF0000000, collides; checking the
  // start address alone would miss it.
  EXPECT_THROW(m.bus().map_mmio(0xEFFFF000, 0x2000, &device, "into the pci window"), std::invalid_argument);
  EXPECT_THROW(m.bus().map_ram(0x200000, 0, "empty"), std::invalid_argument);
}

// RAM is zero for every machine, also when a later machine is given the
// host memory an earlier one used (large ranges are kept and reused, and
// zeroed again only when written), whichever way the earlier one wrote it;
// two machines alive at once never share it.
TEST(Bus, RamIsZeroForEveryMachineAndNeverShared) {
  constexpr uint64_t kBase = 0x10000000;
  struct Writer {
    const char *how;
    std::function<void(Machine &, uint64_t at)> write;
  };
  // Each writer reaches RAM by a different path, because a path that failed to mark the memory as
  // written would leave 0xA5 behind for the next machine. The 32-bit accesses round the offset
  // down to a multiple of 4, so size - 1 becomes size - 4 and stays inside the range.
  const Writer writers[] = {
      {"through ram_pointer", [](Machine &m, uint64_t at) { *m.bus().ram_pointer(kBase + at, 1) = 0xA5; }},
      {"through host_pointer",
       [](Machine &m, uint64_t at) { *static_cast<uint8_t *>(m.bus().host_pointer(kBase + at, 1)) = 0xA5; }},
      {"by 32-bit mmio writes",
       [](Machine &m, uint64_t at) { m.bus().mmio_write32(kBase + (at & ~uint64_t{3}), 0xA5A5A5A5u); }},
      {"by reads only (nothing to clear)", [](Machine &m, uint64_t at) {
         (void)m.bus().mmio_read32(kBase + (at & ~uint64_t{3}));
         (void)m.bus().ram_bytes(kBase + at, 1);
       }},
  };
  auto all_zero = [](const uint8_t *p, uint64_t n) { return std::all_of(p, p + n, [](uint8_t b) { return b == 0; }); };
  for (const uint64_t size : {uint64_t{0x2000}, uint64_t{6} << 20, uint64_t{32} << 20}) {
    // The offsets cover both ends of the range, both sides of the first page boundary and an
    // unaligned byte past the middle, so clearing only part of the written memory would be
    // noticed.
    const uint64_t offsets[] = {0, 1, 4095, 4096, size / 2 + 3, size - 1};
    for (const Writer &w : writers) {
      SCOPED_TRACE(testing::Message() << size << " bytes, written " << w.how);
      // Both machines are destroyed at the end of a round, so from the second round on a new
      // machine may be handed memory that was dirtied before.
      for (int round = 0; round < 3; ++round) {
        PlatformConfig c;
        VirtualPlatform first(c);
        first.bus().add_ram(kBase, size, "memory");
        EXPECT_TRUE(all_zero(first.bus().ram_bytes(kBase, size), size)) << "round " << round;
        for (uint64_t at : offsets) w.write(first, at);
        // Created while the first machine is alive and its memory already written, so sharing
        // would show up as non-zero bytes.
        VirtualPlatform second(c);
        uint8_t *b = second.bus().map_ram(kBase, size, "memory");
        EXPECT_TRUE(all_zero(b, size)) << "round " << round;
        // 0x5A differs from both values the first machine can hold here, 0xA5 or zero. The write
        // also dirties this memory through the pointer map_ram returned.
        b[0] = 0x5A;
        EXPECT_NE(first.bus().ram_bytes(kBase, 1)[0], 0x5A) << "the second machine's memory is its own";
      }
    }
  }
}

TEST(Budget, APollingLoopPastTheTimeBudgetIsAHangNamingTheAddress) {
  PlatformConfig c;
  c.budget.max_virtual_ns = 10'000'000;  // 10 ms
  VirtualPlatform m(c);
  MachineScope scope(m);
  const EFI_PEI_SERVICES **s = m.pei().services();
  const EFI_GUID stall_guid = EFI_PEI_STALL_PPI_GUID;
  auto *stall = static_cast<EFI_PEI_STALL_PPI *>(m.pei().locate(stall_guid));
  ASSERT_NE(stall, nullptr);

  std::string message;
  try {
    MmioWrite32(kBar0 + 0x3000, 1);
    // The HangError is the way out of this loop. Each pass stalls 10 us, so the 10 ms budget lasts
    // for at most about a thousand polls, and the stalls in between do not break the run of reads.
    for (;;) {  // waits for a bit that never comes
      if (MmioRead32(kBar0 + 0x5100) & 0x80000000u) break;
      stall->Stall(s, stall, 10);
    }
  } catch (const HangError &e) {
    message = e.what();
  }
  EXPECT_THAT(message, StartsWith("hang: virtual-time budget of 0.01 s passed; polling mmio 0xd0005100 ("));
  EXPECT_THAT(message, HasSubstr(" reads in a row)"));
  EXPECT_GT(m.clock().now_ns(), c.budget.max_virtual_ns);
  // The overshoot must stay below 20 us, the length of two stalls: the hang is raised on the pass
  // that crosses the budget, not some passes later.
  EXPECT_LT(m.clock().now_ns(), c.budget.max_virtual_ns + 20'000);
}

TEST(Budget, AccessBudgetNamesTheMostReadAddressAmongRecentAccesses) {
  PlatformConfig c;
  c.budget.max_accesses = 10'000;
  VirtualPlatform m(c);
  std::string message;
  try {
    // Reads of two addresses alternate with a write, so there is no long run on one register. The
    // report has to count recent reads instead, where 0x5000 has two of every three.
    for (;;) {  // two reads of the status, one of the data, one write
      m.bus().mmio_read32(kBar0 + 0x5000);
      m.bus().mmio_read32(kBar0 + 0x5004);
      m.bus().mmio_read32(kBar0 + 0x5000);
      m.bus().mmio_write32(kBar0 + 0x5008, 0);
    }
  } catch (const HangError &e) {
    message = e.what();
  }
  EXPECT_THAT(message, StartsWith("hang: access budget of 10000 accesses passed; polling mmio 0xd0005000 ("));
  EXPECT_THAT(message, HasSubstr("reads in the last"));
  // The access that crosses the limit is itself counted: 2500 passes of four make 10,000, and the
  // first read of the next pass throws.
  EXPECT_EQ(m.access_count(), 10'001u);
}

TEST(Budget, AStallOfAnyLengthStopsJustPastTheBudget) {
  PlatformConfig c;
  c.budget.max_virtual_ns = 1'000'000;
  VirtualPlatform m(c);
  // The largest 64-bit length must neither wrap the clock nor carry it far ahead; it ends at
  // 1,000,001 ns, one past the budget.
  EXPECT_THROW(m.stall(~static_cast<uint64_t>(0)), HangError);
  EXPECT_EQ(m.clock().now_ns(), c.budget.max_virtual_ns + 1);
  try {
    // Even a stall of zero length throws again, because the clock is still past the budget. No bus
    // access was made, so the report has no address to name.
    m.stall(0);
    FAIL() << "a machine past its budget stays hung";
  } catch (const HangError &e) {
    EXPECT_THAT(std::string(e.what()), HasSubstr("no register was being read"));
  }
}

TEST(Seam, InterruptFlagFollowsSaveAndRestore) {
  VirtualPlatform m{PlatformConfig{}};
  MachineScope scope(m);
  ASSERT_TRUE(m.interrupts_enabled);
  // The call returns the state before it disabled interrupts: TRUE here, FALSE for the nested
  // call. Restoring that saved value, rather than simply enabling, keeps the outer section intact
  // when the inner one ends.
  BOOLEAN outer = SaveAndDisableInterrupts();
  EXPECT_TRUE(outer);
  EXPECT_FALSE(m.interrupts_enabled);
  BOOLEAN inner = SaveAndDisableInterrupts();
  EXPECT_FALSE(inner);
  RestoreInterrupts(inner);
  EXPECT_FALSE(m.interrupts_enabled);  // still inside the outer section
  RestoreInterrupts(outer);
  EXPECT_TRUE(m.interrupts_enabled);
}

TEST(Seam, ReachesTheCurrentMachineOnly) {
  VirtualPlatform a{PlatformConfig{}};
  VirtualPlatform b{PlatformConfig{}};
  // No scope is open yet, so the call has no machine to reach and throws; it is not charged to
  // either machine.
  EXPECT_THROW(MmioRead32(kBar0), std::logic_error);
  {
    MachineScope outer(a);
    MmioWrite32(kBar0 + 0x3000, 1);
    {
      MachineScope inner(b);
      MmioWrite32(kBar0 + 0x3000, 2);
      IoWrite8(0x3C2, 0x67);
    }
    // Leaving the inner scope makes the first machine current again, and its register still holds
    // 1 although the same address was set to 2 on the other.
    EXPECT_EQ(MmioRead32(kBar0 + 0x3000), 1u);
    EXPECT_EQ(MmioRead16(kBar0 + 0x3000), 1u);
  }
  EXPECT_EQ(Machine::current(), nullptr);
  EXPECT_EQ(b.bus().mmio_read32(kBar0 + 0x3000), 2u);
  // One write and two reads went to this machine; the two writes in the inner scope count for the
  // other one.
  EXPECT_EQ(a.access_count(), 3u);
}

}  // namespace
}  // namespace fl::sim
