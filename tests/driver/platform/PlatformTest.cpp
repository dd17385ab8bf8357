// The platform access layer against the virtual machine: pool and stall
// through the PEI core model, PCI reads through the machine's 0xCF8/0xCFC
// ports and interrupt flag, display registers through the bus, and the
// memory helpers and the division helper against the C library and the
// compiler.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/TraceRecorder.h"
#include "entry/DisplayService.h"
#include "platform/Platform.h"
#include "sim/boot/Boot.h"
#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"

namespace fl::test {
namespace {

using sim::Machine;
using sim::VirtualPlatform;
using sim::PlatformConfig;
using sim::MachineScope;

// A PCI function that notes the processor's interrupt flag at each
// configuration read.
class InterruptProbe : public sim::PciFunction {
 public:
  Machine *machine = nullptr;
  std::vector<bool> interrupts_at_read;
  uint32_t config_read(uint16_t offset, unsigned width) override {
    interrupts_at_read.push_back(machine->interrupts_enabled);
    return PciFunction::config_read(offset, width);
  }
};

class PlatformTest : public ::testing::Test {
 protected:
  PlatformTest() : machine(PlatformConfig{}), scope(machine) {
    sim::RestoreModuleState();
    EXPECT_EQ(DisplayModuleEntry(nullptr, machine.pei().services()), EFI_SUCCESS);
  }
  void Record() {
    trace.Clear();
    trace.Start();
  }
  const std::vector<TraceAccess> &Accesses() const { return trace.Accesses(); }

  // Added PCI functions outlive the machine that points to them.
  InterruptProbe probe;
  sim::PciFunction far;
  VirtualPlatform machine;
  MachineScope scope;
  TraceRecorder trace{machine};
};

// ---------------------------------------------------------------------------
// Memory helpers.

// Every relative position of two ranges inside one buffer (overlapping both
// ways, touching, apart), every alignment of the source, and lengths around
// the 16-byte block size: the result must be memmove's.
TEST(MemoryHelpers, CopyBufferMatchesMemmoveForEveryOverlapAndAlignment) {
  constexpr size_t kSize = 1024;
  constexpr size_t kBase = 256;
  const size_t lengths[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 100, 127, 128, 129, 255, 256, 300};
  std::vector<uint8_t> initial(kSize);
  for (size_t i = 0; i < kSize; i++) initial[i] = static_cast<uint8_t>(i * 7 + 3);

  alignas(16) static uint8_t actual[kSize];
  alignas(16) static uint8_t expected[kSize];
  for (size_t align = 0; align < 16; align++) {
    for (int delta = -40; delta <= 40; delta++) {
      for (size_t length : lengths) {
        const size_t from = kBase + align;
        const size_t to = static_cast<size_t>(static_cast<long>(from) + delta);
        std::memcpy(actual, initial.data(), kSize);
        std::memcpy(expected, initial.data(), kSize);
        std::memmove(expected + to, expected + from, length);
        void *result = CopyBuffer(actual + to, actual + from, length);
        ASSERT_EQ(result, actual + to);
        if (std::memcmp(actual, expected, kSize) != 0) {
          size_t first = 0;
          while (actual[first] == expected[first]) first++;
          FAIL() << "source offset " << from << ", destination offset " << to << ", length " << length
                 << ": first wrong byte at " << first << " (" << int(actual[first]) << ", expected "
                 << int(expected[first]) << ")";
        }
      }
    }
  }
}

TEST(MemoryHelpers, CopyBufferBetweenSeparateBuffersAtEveryAlignmentPair) {
  std::vector<uint8_t> source(600), destination(600), expected(600);
  for (size_t i = 0; i < source.size(); i++) source[i] = static_cast<uint8_t>(i ^ 0x5A);
  for (size_t from = 0; from < 16; from++) {
    for (size_t to = 0; to < 16; to++) {
      for (size_t length : {1u, 16u, 47u, 64u, 511u}) {
        std::fill(destination.begin(), destination.end(), 0xEE);
        expected = destination;
        std::memcpy(expected.data() + to, source.data() + from, length);
        CopyBuffer(destination.data() + to, source.data() + from, length);
        ASSERT_EQ(destination, expected) << "from " << from << " to " << to << " length " << length;
      }
    }
  }
}

// Fills at every start alignment and lengths around the block size: every
// byte inside gets the value, no byte outside is touched.
TEST(MemoryHelpers, ZeroAndFillCoverExactlyTheRangeAtOddAlignments) {
  constexpr size_t kSize = 512;
  constexpr size_t kGuard = 32;
  const size_t lengths[] = {0, 1, 3, 15, 16, 17, 32, 33, 64, 65, 100, 255, 256, 257, 400};
  alignas(16) static uint8_t buffer[kSize];
  for (size_t align = 0; align < 17; align++) {
    for (size_t length : lengths) {
      for (int value : {-1, 0x00, 0xA5, 0xFF}) {  // -1: ZeroBuffer
        std::memset(buffer, 0x3C, kSize);
        uint8_t *start = buffer + kGuard + align;
        void *result = value < 0 ? ZeroBuffer(start, length) : FillBuffer(start, length, static_cast<UINT8>(value));
        ASSERT_EQ(result, start);
        const uint8_t want = value < 0 ? 0 : static_cast<uint8_t>(value);
        for (size_t i = 0; i < kSize; i++) {
          const bool inside = buffer + i >= start && buffer + i < start + length;
          ASSERT_EQ(buffer[i], inside ? want : 0x3C)
              << (value < 0 ? "ZeroBuffer" : "FillBuffer") << " at alignment " << align << ", length " << length
              << ", value " << value << ": byte " << i;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Pool.

TEST_F(PlatformTest, AllocateCopyBufferCopiesTheSource) {
  const uint8_t source[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  const uint64_t before = machine.pei().allocation_count();
  auto *copy = static_cast<uint8_t *>(AllocateCopyBuffer(sizeof source, source));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source);
  EXPECT_EQ(std::memcmp(copy, source, sizeof source), 0);
  EXPECT_EQ(machine.pei().allocation_count(), before + 1);
}

// The PEI core model fills new pool memory with 0xAF: a buffer left as the
// pool handed it out still holds that.
constexpr uint8_t kPoolFill = 0xAF;

TEST_F(PlatformTest, AllocateCopyBufferWithNullSourceLeavesTheBufferAsThePoolGaveIt) {
  const uint64_t before = machine.pei().allocation_count();
  auto *bytes = static_cast<uint8_t *>(AllocateCopyBuffer(64, nullptr));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(machine.pei().allocation_count(), before + 1);
  for (size_t i = 0; i < 64; i++) ASSERT_EQ(bytes[i], kPoolFill) << "byte " << i;
}

TEST_F(PlatformTest, AllocateZeroBufferClearsWhatThePoolHandsOut) {
  auto *raw = static_cast<uint8_t *>(AllocateBuffer(8));
  ASSERT_NE(raw, nullptr);
  ASSERT_EQ(raw[0], kPoolFill) << "the pool model no longer fills new memory: this test shows nothing";
  auto *bytes = static_cast<uint8_t *>(AllocateZeroBuffer(1000));
  ASSERT_NE(bytes, nullptr);
  for (size_t i = 0; i < 1000; i++) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

// When the pool has no room, every allocator answers null, and the copying
// one reads nothing: its source here is a page that faults on any read.
TEST_F(PlatformTest, PoolFailureGivesNullAndTheCopyReadsNothing) {
  void *unreadable = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unreadable, MAP_FAILED);

  machine.pei().fail_allocation_at(1);
  EXPECT_EQ(AllocateBuffer(16), nullptr);
  EXPECT_EQ(AllocateZeroBuffer(16), nullptr);
  EXPECT_EQ(AllocateCopyBuffer(4096, unreadable), nullptr);

  munmap(unreadable, 4096);
}

TEST_F(PlatformTest, PoolExhaustedByBytesGivesNull) {
  machine.pei().fail_after_bytes(100);
  EXPECT_NE(AllocateBuffer(60), nullptr);
  EXPECT_EQ(AllocateBuffer(60), nullptr);
}

// ---------------------------------------------------------------------------
// Stall.

TEST_F(PlatformTest, DelayGoesThroughTheStallServiceForTheTimeAsked) {
  const uint64_t calls = machine.pei().stall_calls();
  const uint64_t start = machine.clock().now_ns();
  DelayMicroseconds(250);
  EXPECT_EQ(machine.pei().stall_calls(), calls + 1);
  EXPECT_EQ(machine.clock().now_ns() - start, 250'000u);
}

// ---------------------------------------------------------------------------
// PCI configuration reads.

// The sequence on the ports for the controller's device id, with an earlier
// address left in 0xCF8 by someone else and interrupts off before the call.
TEST_F(PlatformTest, PciRead16WritesTheAddressReadsTheUpperWordAndRestoresThePort) {
  constexpr uint32_t kEarlier = 0x80FA5C08;
  machine.bus().io_out(0xCF8, 4, kEarlier);
  machine.interrupts_enabled = false;
  Record();

  EXPECT_EQ(PciRead16(0x10002), machine.config().device_id);

  const std::vector<TraceAccess> expected = {
      {"io", 'r', 0xCF8, kEarlier},
      {"io", 'w', 0xCF8, 0x80001000},
      {"io", 'r', 0xCFE, machine.config().device_id},
      {"io", 'w', 0xCF8, kEarlier},
  };
  EXPECT_EQ(OnBus(Accesses(), "io"), expected);
  EXPECT_EQ(machine.pci_address_port(), kEarlier);
  EXPECT_FALSE(machine.interrupts_enabled);
}

// Interrupts are off while the configuration cycle runs and come back as
// they were, for every width.
TEST_F(PlatformTest, PciReadsRunWithInterruptsOffAndRestoreTheFlag) {
  probe.machine = &machine;
  probe.set32(0x40, 0x11223344);
  machine.add_pci_function(0, 3, 0, &probe);
  for (bool enabled : {true, false}) {
    for (unsigned width : {8u, 16u, 32u}) {
      SCOPED_TRACE("interrupts " + std::string(enabled ? "on" : "off") + ", width " + std::to_string(width));
      probe.interrupts_at_read.clear();
      machine.interrupts_enabled = enabled;
      const uint32_t address = (3u << 15) | 0x40;
      uint32_t value = width == 8 ? PciRead8(address) : width == 16 ? PciRead16(address) : PciRead32(address);
      EXPECT_EQ(value, width == 8 ? 0x44u : width == 16 ? 0x3344u : 0x11223344u);
      ASSERT_EQ(probe.interrupts_at_read.size(), 1u);
      EXPECT_FALSE(probe.interrupts_at_read[0]);
      EXPECT_EQ(machine.interrupts_enabled, enabled);
    }
  }
}

// Bus, device, function and register placed into the address port, and the
// byte lane of the data port chosen by the low address bits.
TEST_F(PlatformTest, PciReadsAddressTheRightFunctionRegisterAndByteLane) {
  for (unsigned i = 0; i < 256; i++) far.set8(static_cast<uint16_t>(i), static_cast<uint8_t>(0x80 + i));
  machine.add_pci_function(5, 31, 7, &far);
  const uint32_t function = (5u << 20) | (31u << 15) | (7u << 12);
  struct Case {
    uint32_t offset;
    unsigned width;
    uint32_t address_port;
    uint16_t data_port;
    uint32_t value;
  };
  const Case cases[] = {
      {0x00, 32, 0x8005FF00, 0xCFC, 0x83828180}, {0xFC, 32, 0x8005FFFC, 0xCFC, 0x7F7E7D7C},
      {0x42, 16, 0x8005FF40, 0xCFE, 0xC3C2},     {0x40, 16, 0x8005FF40, 0xCFC, 0xC1C0},
      {0x10, 8, 0x8005FF10, 0xCFC, 0x90},        {0x11, 8, 0x8005FF10, 0xCFD, 0x91},
      {0x12, 8, 0x8005FF10, 0xCFE, 0x92},        {0x13, 8, 0x8005FF10, 0xCFF, 0x93},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + ", width " + std::to_string(c.width));
    Record();
    const uint32_t address = function | c.offset;
    uint32_t value = c.width == 8 ? PciRead8(address) : c.width == 16 ? PciRead16(address) : PciRead32(address);
    EXPECT_EQ(value, c.value);
    std::vector<TraceAccess> io = OnBus(Accesses(), "io");
    ASSERT_EQ(io.size(), 4u);
    EXPECT_EQ(io[1], (TraceAccess{"io", 'w', 0xCF8, c.address_port}));
    EXPECT_EQ(io[2].op, 'r');
    EXPECT_EQ(io[2].address, c.data_port);
  }
}

// ---------------------------------------------------------------------------
// Display registers.

TEST_F(PlatformTest, DisplayRegUpdateTouchesOnlyTheRegisterAtItsBar0Offset) {
  mMmioBase = machine.config().bar0;
  const uint64_t reg = machine.config().bar0 + 0x1E1204;
  Record();

  DisplayRegUpdate(0x1E1204, 0xFFFF0000, 0x1);

  std::vector<TraceAccess> accesses = Accesses();
  std::vector<TraceAccess> mmio = OnBus(accesses, "mmio");
  ASSERT_EQ(mmio.size(), 2u) << "one read and one write, nothing else";
  EXPECT_EQ(mmio[0].op, 'r');
  EXPECT_EQ(mmio[0].address, reg);
  EXPECT_EQ(mmio[1].op, 'w');
  EXPECT_EQ(mmio[1].address, reg);
  EXPECT_EQ(mmio[1].value, (mmio[0].value & 0xFFFF0000) | 0x1);
  EXPECT_TRUE(OnBus(accesses, "io").empty());
}

TEST_F(PlatformTest, DisplayRegUpdateKeepsTheMaskedBitsOfTheOldValue) {
  mMmioBase = machine.config().bar0;
  // A register no model owns keeps what is written to it.
  machine.display().poke(0x1FFF00, 0xA5A5F00F);
  DisplayRegUpdate(0x1FFF00, 0x0000FF0F, 0x00300000);
  EXPECT_EQ(machine.display().peek(0x1FFF00), 0x0030F00Fu);
  EXPECT_EQ(DisplayRegRead(0x1FFF00), 0x0030F00Fu);
}

// The two bounded waits: WaitForDisplayReg stalls before every read,
// PollDisplayReg reads first and stalls only between reads (none at an
// interval of 0).
TEST_F(PlatformTest, BoundedWaitsReadUntilTheFieldMatches) {
  using Wait = EFI_STATUS (*)(UINT32, UINT32, UINT32, UINT32, UINT32);
  struct Case {
    const char *what;
    Wait wait;
    uint32_t held;  // what the register holds (no model changes it)
    uint32_t mask, value, interval_us, count;
    EFI_STATUS expected;
    size_t reads, stalls;
  };
  const Case cases[] = {
      {"stall first: matches at the first read", WaitForDisplayReg, 0x00000100, 0x00000100, 0x00000100, 10, 5,
       EFI_SUCCESS, 1, 1},
      {"stall first: waiting for a bit to clear", WaitForDisplayReg, 0x00000000, 0x00008000, 0, 10, 5, EFI_SUCCESS,
       1, 1},
      {"stall first: never matches, every round read", WaitForDisplayReg, 0x80000001, 0x00000001, 0, 10, 5,
       EFI_TIMEOUT, 5, 5},
      {"stall first: no rounds, no access", WaitForDisplayReg, 0x00000000, 0x1, 0, 10, 0, EFI_TIMEOUT, 0, 0},
      {"read first: matches at the first read, no stall", PollDisplayReg, 0x00000100, 0x00000100, 0x00000100, 10, 5,
       EFI_SUCCESS, 1, 0},
      {"read first: never matches, 4 stalls between 5 reads", PollDisplayReg, 0x80000001, 0x00000001, 0, 10, 5,
       EFI_TIMEOUT, 5, 4},
      {"read first: interval 0, reads back to back", PollDisplayReg, 0x00000001, 0x00000001, 0, 0, 3, EFI_TIMEOUT, 3,
       0},
      {"read first: no reads, no access", PollDisplayReg, 0x00000000, 0x1, 0, 10, 0, EFI_TIMEOUT, 0, 0},
  };
  mMmioBase = machine.config().bar0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    machine.display().poke(0x1FFF08, c.held);
    Record();
    const uint64_t stalls = machine.pei().stall_calls();
    const uint64_t start_ns = machine.clock().now_ns();
    EXPECT_EQ(c.wait(0x1FFF08, c.mask, c.value, c.interval_us, c.count), c.expected);
    EXPECT_EQ(OnBus(Accesses(), "mmio").size(), c.reads);
    EXPECT_EQ(machine.pei().stall_calls() - stalls, c.stalls);
    EXPECT_GE(machine.clock().now_ns() - start_ns, 1'000u * c.interval_us * c.stalls) << "the interval per stall";
  }
}

TEST_F(PlatformTest, DisplayRegReadAndWriteUseTheBar0Offset) {
  mMmioBase = machine.config().bar0;
  Record();
  DisplayRegWrite(0x1FFF04, 0xCAFE0001);
  EXPECT_EQ(DisplayRegRead(0x1FFF04), 0xCAFE0001u);
  const std::vector<TraceAccess> expected = {
      {"mmio", 'w', machine.config().bar0 + 0x1FFF04, 0xCAFE0001},
      {"mmio", 'r', machine.config().bar0 + 0x1FFF04, 0xCAFE0001},
  };
  EXPECT_EQ(OnBus(Accesses(), "mmio"), expected);
}

// ---------------------------------------------------------------------------
// 64-bit division.

TEST(DivU64x64Remainder, MatchesTheCompilersDivision) {
  const uint64_t max = ~0ull;
  struct Case {
    uint64_t dividend, divisor;
  };
  std::vector<Case> cases = {
      {0, 1}, {1, 1}, {max, 1}, {max, max}, {max - 1, max}, {max, max - 1}, {1ull << 63, 3},
      {(1ull << 63) + 1, 1ull << 63}, {0xFFFFFFFF, 0x100000000}, {0x100000000, 0xFFFFFFFF},
      {0x123456789ABCDEF0, 0x10}, {0x123456789ABCDEF0, 0xFEDCBA98}, {999, 1000}, {1000, 999},
      {148500000ull * 1000, 27000}, {5400000ull << 20, 19200}, {max, 0x80000001}, {max, 7},
  };
  // Dividends and divisors of every bit length against each other.
  std::mt19937_64 random(12345);
  for (int i = 0; i < 20000; i++) {
    uint64_t dividend = random() >> (random() % 64);
    uint64_t divisor = random() >> (random() % 64);
    if (divisor == 0) divisor = 1;
    cases.push_back({dividend, divisor});
  }
  for (const Case &c : cases) {
    UINT64 remainder = 0xDEAD;
    ASSERT_EQ(DivU64x64Remainder(c.dividend, c.divisor, &remainder), c.dividend / c.divisor)
        << c.dividend << " / " << c.divisor;
    ASSERT_EQ(remainder, c.dividend % c.divisor) << c.dividend << " % " << c.divisor;
    ASSERT_EQ(DivU64x64Remainder(c.dividend, c.divisor, nullptr), c.dividend / c.divisor);
  }
}

TEST(DivU64x64Remainder, DivisionByZeroGivesZeroInsteadOfTrapping) {
  for (uint64_t dividend : {0ull, 1ull, 0xFFFFFFFFull, ~0ull}) {
    UINT64 remainder = 0xDEAD;
    EXPECT_EQ(DivU64x64Remainder(dividend, 0, &remainder), 0u);
    EXPECT_EQ(remainder, 0u);
    EXPECT_EQ(DivU64x64Remainder(dividend, 0, nullptr), 0u);
  }
}

}  // namespace
}  // namespace fl::test
