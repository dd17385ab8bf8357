// The display controller's register file, translation table and aperture.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Seam.h"
#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"

namespace fl::sim {
namespace {

// Checks the emulated display controller from both sides: registers, translation table and
// graphics aperture are driven through the machine's bus, while peek, poke and translation_entry
// reach the controller's state directly. An aperture access takes the table entry of its page and
// lands in reserved RAM, so the aperture tests fill entries with MapPage before they expect data
// to arrive. Config fixes where the windows and the reserved memory sit, and the address constants
// must agree with it. Each test builds its own machines, so no state passes between tests.
constexpr uint64_t kBar0 = 0xD0000000;
constexpr uint64_t kBar2 = 0xC0000000;
constexpr uint64_t kTable = kBar0 + 0x800000;
constexpr uint64_t kReserved = 0x7C000000;
constexpr uint64_t kPage = 4096;

// The size code sits from bit 3 of the graphics control word upwards: code 1 gives 0x08 and code
// 18 gives 0x90. The default of 1 reserves 32 MiB.
PlatformConfig Config(unsigned size_code = 1) {
  PlatformConfig c;
  c.bar0 = kBar0;
  c.bar2 = kBar2;
  c.graphics_control = static_cast<uint16_t>(size_code << 3);
  c.reserved_memory_base = kReserved;
  return c;
}

// An entry is eight bytes, written as two 32-bit halves, and bit 0 of the low half marks it valid.
// The physical address must be page-aligned, since its low bits share the word with that flag.
// Page 5, for example, has its halves at kTable + 0x28 and kTable + 0x2C.
void MapPage(Machine &m, uint32_t page, uint64_t physical) {
  m.bus().mmio_write32(kTable + page * 8, static_cast<uint32_t>(physical) | 1);
  m.bus().mmio_write32(kTable + page * 8 + 4, static_cast<uint32_t>(physical >> 32));
}

class Recorder : public RegisterModel {
 public:
  uint32_t read(uint32_t offset) override {
    reads.push_back(offset);
    // The answer carries the offset's low 16 bits under a fixed marker, so a value read over the
    // bus proves both that the model answered and which offset it was given.
    return 0xC0DE0000u | (offset & 0xFFFF);
  }
  void write(uint32_t offset, uint32_t value) override { writes.emplace_back(offset, value); }
  std::vector<uint32_t> reads;
  std::vector<std::pair<uint32_t, uint32_t>> writes;
};

TEST(RegisterFile, KeepsWhatIsWrittenUntilAModelClaimsTheRange) {
  VirtualPlatform m(Config());
  PhysicalBus &bus = m.bus();
  DisplayController &dc = m.display();
  Recorder model;
  // The last offset of a claim is inclusive, so the dword at 0x700FC belongs to the model and the
  // one at 0x70100 does not.
  dc.claim(0x70000, 0x700FF, &model);

  EXPECT_EQ(bus.mmio_read32(kBar0 + 0x3000), 0u);  // reset value
  bus.mmio_write32(kBar0 + 0x3000, 0x12341122);
  bus.mmio_write32(kBar0 + 0x3004, 0x20000000);
  EXPECT_EQ(bus.mmio_read32(kBar0 + 0x3000), 0x12341122u);
  EXPECT_EQ(dc.peek(0x3004), 0x20000000u);
  dc.poke(0x3008, 7);
  EXPECT_EQ(bus.mmio_read32(kBar0 + 0x3008), 7u);
  // A 16-bit read at offset 2 picks the upper half of the stored dword 0x12341122.
  EXPECT_EQ(bus.mmio_read16(kBar0 + 0x3002), 0x1234u);

  // Claimed offsets, from the first to the last, go to the model.
  bus.mmio_write32(kBar0 + 0x70000, 1);
  bus.mmio_write32(kBar0 + 0x700FC, 2);
  EXPECT_EQ(bus.mmio_read32(kBar0 + 0x70040), 0xC0DE0040u);
  bus.mmio_write32(kBar0 + 0x70100, 3);  // just past the claim
  ASSERT_EQ(model.writes.size(), 2u);
  EXPECT_EQ(model.writes[0], std::make_pair(0x70000u, 1u));
  EXPECT_EQ(model.writes[1], std::make_pair(0x700FCu, 2u));
  EXPECT_EQ(dc.peek(0x70100), 3u);
  EXPECT_EQ(dc.peek(0x70000), 0u);  // the file never saw the claimed write

  Recorder other;
  // 0x700F0 to 0x700FF already belong to the first model, and a partial overlap is enough for the
  // claim to be refused.
  EXPECT_THROW(dc.claim(0x700F0, 0x70200, &other), std::invalid_argument);
  EXPECT_THROW(dc.claim(0x7FFFF0, 0x800010, &other), std::invalid_argument);  // the translation table is not a register
  // First and last offset may be equal, which claims a single dword. The 3 stored there earlier
  // does not stand in the way of a later claim.
  dc.claim(0x70100, 0x70100, &other);
  bus.mmio_write32(kBar0 + 0x70100, 4);
  EXPECT_EQ(other.writes.size(), 1u);
}

TEST(TranslationTable, EntriesAreWrittenAsTwoHalves) {
  VirtualPlatform m(Config());
  PhysicalBus &bus = m.bus();
  bus.mmio_write32(kTable + 0, 0x7C000001);
  bus.mmio_write32(kTable + 4, 0);
  // Entry 5 gets its high half first, entry 0 its low half first: neither order may disturb the
  // half already written. Together the halves read 0x12 << 32 | 0x7C005001.
  bus.mmio_write32(kTable + 8 * 5 + 4, 0x12);
  bus.mmio_write32(kTable + 8 * 5, 0x7C005001);
  // The 256 MiB aperture has 65536 pages of 4 KiB, so index 70000 maps nothing in it, yet the
  // entry is still stored.
  bus.mmio_write32(kTable + 8 * 70000, 0xABC001);  // past the aperture's pages: kept as well
  EXPECT_EQ(m.display().translation_entry(0), 0x7C000001u);
  EXPECT_EQ(m.display().translation_entry(5), 0x127C005001u);
  EXPECT_EQ(m.display().translation_entry(70000), 0xABC001u);
  EXPECT_EQ(m.display().translation_entry(1), 0u);
  EXPECT_EQ(bus.mmio_read32(kTable + 8 * 5 + 4), 0x12u);
  EXPECT_EQ(bus.mmio_read32(kTable + 8 * 5), 0x7C005001u);
}

TEST(Aperture, HostPointerOnlyForRangesThatMapContiguouslyToRam) {
  VirtualPlatform m(Config(1));  // 32 MiB reserved
  DisplayController &dc = m.display();
  ASSERT_EQ(dc.reserved_memory_size(), 32u << 20);
  uint8_t *ram = dc.reserved_memory();
  ASSERT_NE(ram, nullptr);
  // Aperture pages 0 to 3 map to RAM pages 0 to 3 in order, the contiguous run that the multi-page
  // cases below depend on.
  for (uint32_t i = 0; i < 4; ++i) MapPage(m, i, kReserved + i * kPage);
  MapPage(m, 4, kReserved + 9 * kPage);                       // out of order
  MapPage(m, 6, kReserved + (32u << 20) - kPage);             // last page of the reserved memory
  MapPage(m, 7, kReserved + (32u << 20));                     // just past it
  MapPage(m, 8, 0x12345000);                                  // no RAM there
  // Page 5 stays invalid.

  struct Case {
    const char *name;
    uint64_t offset, length;
    uint8_t *expected;
  };
  // A null result means that no single host pointer can cover the range. Pages 6 and 7 show that
  // neighbouring physical addresses are not enough: the second lies past the end of RAM. The case
  // over pages 1-3 starts 8 bytes into page 1, so its 8192 bytes end 8 bytes into page 3.
  const Case cases[] = {
      {"first four pages", 0, 4 * kPage, ram},
      {"inside one page", 100, 200, ram + 100},
      {"crossing pages 1-3", kPage + 8, 2 * kPage, ram + kPage + 8},
      {"page 4 alone", 4 * kPage + 16, 64, ram + 9 * kPage + 16},
      {"pages 3-4 are not contiguous", 3 * kPage, 2 * kPage, nullptr},
      {"invalid page 5", 5 * kPage, 4, nullptr},
      {"last reserved page", 6 * kPage, kPage, ram + (32u << 20) - kPage},
      {"page past the RAM", 7 * kPage, 4, nullptr},
      {"pages 6-7 run off the RAM", 6 * kPage, 2 * kPage, nullptr},
      {"page without RAM", 8 * kPage, 4, nullptr},
      {"beyond the aperture", 256u << 20, 4, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(m.bus().host_pointer(kBar2 + c.offset, c.length), c.expected);
  }

  // The seam maps RAM and the aperture, nothing behind registers.
  MachineScope scope(m);
  EXPECT_EQ(MapPhysicalRange(kBar2, 4 * kPage), ram);
  EXPECT_EQ(MapPhysicalRange(kReserved + 64, 64), ram + 64);
  EXPECT_EQ(MapPhysicalRange(kBar0, 4), nullptr);
  EXPECT_EQ(MapPhysicalRange(0x1000, 4), nullptr);
  // Half of these eight bytes lie past the end of the reserved memory; a range that is only partly
  // RAM gets no pointer.
  EXPECT_EQ(MapPhysicalRange(kReserved + (32u << 20) - 4, 8), nullptr);
}

TEST(Aperture, AccessesGoThroughTheTablePageByPage) {
  VirtualPlatform m(Config(1));
  uint8_t *ram = m.display().reserved_memory();
  // The two pages go to RAM pages 3 and 1, so an access that skipped the table or took the wrong
  // entry would show up at a different RAM offset.
  MapPage(m, 0, kReserved + 3 * kPage);
  MapPage(m, 1, kReserved + 1 * kPage);
  PhysicalBus &bus = m.bus();

  bus.mmio_write32(kBar2 + 8, 0xAABBCCDD);
  bus.mmio_write32(kBar2 + kPage + 12, 0x11223344);
  bus.mmio_write16(kBar2 + kPage + 2, 0x5566);
  uint32_t v = 0;
  std::memcpy(&v, ram + 3 * kPage + 8, 4);
  EXPECT_EQ(v, 0xAABBCCDDu);
  std::memcpy(&v, ram + kPage + 12, 4);
  EXPECT_EQ(v, 0x11223344u);
  EXPECT_EQ(bus.mmio_read32(kBar2 + 8), 0xAABBCCDDu);
  EXPECT_EQ(bus.mmio_read16(kBar2 + kPage + 2), 0x5566u);

  // An invalid entry reads all ones and drops the write.
  bus.mmio_write32(kBar2 + 2 * kPage, 0x1234);
  EXPECT_EQ(bus.mmio_read32(kBar2 + 2 * kPage), 0xFFFFFFFFu);
  EXPECT_GT(m.note_count("aperture:"), 0u);
}

TEST(ReservedMemory, SizeCodesAndTheExplicitSize) {
  struct Case {
    unsigned code;
    int mib;
  };
  // The expected sizes follow three runs: 32 MiB per code up to 16, then 8 MiB at code 17 rising
  // by 4 per code (22 gives 28), then 36 MiB at code 23 rising by 4 (29 gives 60). Codes 30 and 31
  // have no size and give -1.
  const Case cases[] = {{0, 0},   {1, 32},  {2, 64},  {16, 512}, {17, 8},  {18, 12},
                        {22, 28}, {23, 36}, {24, 40}, {29, 60},  {30, -1}, {31, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    EXPECT_EQ(DisplayController::ReservedMemoryMiB(c.code), c.mib);
  }
  {
    VirtualPlatform m(Config(18));
    EXPECT_EQ(m.display().reserved_memory_size(), 12u << 20);
    // The last reserved byte is RAM and the byte after it is not, which pins the size exactly.
    EXPECT_NE(m.bus().ram_pointer(kReserved + (12u << 20) - 1, 1), nullptr);
    EXPECT_EQ(m.bus().ram_pointer(kReserved + (12u << 20), 1), nullptr);
  }
  {
    PlatformConfig c = Config(30);  // no size: nothing reserved, noted
    VirtualPlatform m(c);
    EXPECT_EQ(m.display().reserved_memory_size(), 0u);
    EXPECT_GT(m.note_count("display: reserved-memory size code 30"), 0u);
  }
  {
    PlatformConfig c = Config(1);
    // The explicit size wins over the size code, which alone would give 32 MiB.
    c.reserved_memory_mib = 6;
    c.reserved_memory_base = 0x7C0ABCDE;  // bits 19-0 are no part of the base
    VirtualPlatform m(c);
    EXPECT_EQ(m.display().reserved_memory_base(), 0x7C000000u);
    EXPECT_EQ(m.display().reserved_memory_size(), 6u << 20);
  }
}

TEST(Decoding, WindowsFollowTheCommandRegisterAndTheBars) {
  PlatformConfig c = Config();
  c.command = 0x0005;  // memory space off
  VirtualPlatform m(c);
  PhysicalBus &bus = m.bus();
  // poke reaches the register without the bus, so the value can be planted while the window is
  // closed. It then serves as a marker to follow the window by.
  m.display().poke(0x1000, 0x55);
  EXPECT_EQ(bus.mmio_read32(kBar0 + 0x1000), 0xFFFFFFFFu);

  PciFunction &f = m.display().pci();
  // Going from 0x0005 to 0x0007 sets bit 1, memory space enable, and the window opens without
  // anything else being set up again.
  f.config_write(0x04, 2, 0x0007);
  EXPECT_EQ(bus.mmio_read32(kBar0 + 0x1000), 0x55u);

  f.config_write(0x10, 4, 0xA0000000);  // move BAR0
  // The register contents stay with the controller when the window moves; only the address that
  // reaches them changes.
  EXPECT_EQ(bus.mmio_read32(0xA0001000), 0x55u);
  EXPECT_EQ(bus.mmio_read32(kBar0 + 0x1000), 0xFFFFFFFFu);

  // A BAR moved onto the reserved memory is not decoded (noted), and the RAM
  // stays RAM.
  f.config_write(0x10, 4, 0x7C000000);
  EXPECT_GT(m.note_count("display: display registers not decoded"), 0u);
  // The marker 0x55 would appear here if the registers had been decoded over the RAM; zero is the
  // untouched RAM.
  EXPECT_EQ(bus.mmio_read32(0x7C001000), 0u);
}

}  // namespace
}  // namespace fl::sim
