// PCI configuration space through ports 0xCF8/0xCFC and through the
// memory-mapped window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"

namespace fl::sim {
namespace {

// A configuration access through ports takes two steps: a dword written to 0xCF8 latches the
// address, then an access to 0xCFC-0xCFF moves the data, the port within those four picking the
// byte lane. The window at kWindow needs no latch, because the address itself carries bus, device,
// function and offset.
constexpr uint16_t kAddressPort = 0xCF8;
constexpr uint16_t kDataPort = 0xCFC;
constexpr uint64_t kWindow = 0xE0000000;

// The tests expect exactly these values back, so a change here must be repeated in their tables:
// the device id sits above the vendor id, which makes the first dword 0x3C507A5C.
PlatformConfig TestConfig() {
  PlatformConfig c;
  c.vendor_id = 0x7A5C;
  c.device_id = 0x3C50;
  c.revision_id = 0x10;
  c.command = 0x0007;
  c.bar0 = 0xD0000000;
  c.bar2 = 0xC0000000;
  c.graphics_control = 2 << 3;  // 64 MiB
  c.reserved_memory_base = 0x7C000000;
  return c;
}

// A function somewhere else in the space, with a recognisable pattern.
class PatternFunction : public PciFunction {
 public:
  // Every byte of the 4096 is filled, and neighbouring bytes differ by 7, so a read from the wrong
  // lane shows up. Offset 0x41 holds 65 * 7 + 1 = 456, cut to 0xC8.
  PatternFunction() {
    for (uint16_t i = 0; i < 4096; ++i) set8(i, static_cast<uint8_t>(i * 7 + 1));
  }
};

// Latches the address first and then reads. The port may be kDataPort plus a lane, and the address
// stays latched after the call.
uint32_t Config(Machine &m, uint32_t address, uint16_t port, unsigned width) {
  m.bus().io_out(kAddressPort, 4, address);
  return m.bus().io_in(port, width);
}

TEST(PciPorts, ReadsGoWhereTheAddressPortAndByteLanesSay) {
  VirtualPlatform m(TestConfig());
  PatternFunction far;
  m.add_pci_function(1, 31, 7, &far);
  // Bit 31 enables the cycle, the bus starts at bit 16, the device at bit 11 and the function at
  // bit 8, which gives 0x8001FF00 for 1:31.7.
  const uint32_t kFar = 0x80000000u | 1u << 16 | 31u << 11 | 7u << 8;

  struct Case {
    const char *name;
    uint32_t address;
    uint16_t port;
    unsigned width;
    uint32_t expected;
  };
  // 0x80001000 is device 2, function 0, the display controller. A dword read at 0xCFE covers two
  // lanes of data and two ports past 0xCFF, so only its low half is real: 0xFFFF3C50. Reads that
  // nobody answers give all ones, cut to the width of the access.
  const Case cases[] = {
      {"ids as one dword", 0x80001000, kDataPort, 4, 0x3C507A5C},
      {"vendor id as a word", 0x80001000, kDataPort, 2, 0x7A5C},
      {"device id in the upper lanes", 0x80001000, kDataPort + 2, 2, 0x3C50},
      {"one byte lane", 0x80001000, kDataPort + 3, 1, 0x3C},
      {"revision id", 0x80001008, kDataPort, 1, 0x10},
      {"class code in lanes 1-3", 0x80001008, kDataPort, 4, 0x03000010},
      {"BAR0", 0x80001010, kDataPort, 4, 0xD0000000},
      {"BAR2", 0x80001018, kDataPort, 4, 0xC0000000},
      {"graphics control", 0x80001050, kDataPort, 2, 2 << 3},
      {"reserved-memory base", 0x8000105C, kDataPort, 4, 0x7C000000},
      {"address bits 1-0 do not pick a lane", 0x80001002, kDataPort, 2, 0x7A5C},
      {"lanes past 0xCFF are not configuration data", 0x80001000, kDataPort + 2, 4, 0xFFFF3C50},
      {"enable bit clear", 0x00001000, kDataPort, 4, 0xFFFFFFFF},
      {"enable bit clear, byte", 0x00001000, kDataPort + 1, 1, 0xFF},
      {"no function at 0:9.0", 0x80004800, kDataPort, 4, 0xFFFFFFFF},
      {"no function at 0:2.1", 0x80001100, kDataPort, 2, 0xFFFF},
      {"function on another bus", kFar | 0x40, kDataPort, 4, PatternFunction().config_read(0x40, 4)},
      {"function on another bus, one lane", kFar | 0x40, kDataPort + 1, 1, static_cast<uint8_t>(0x41 * 7 + 1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Config(m, c.address, c.port, c.width), c.expected);
  }
}

TEST(PciPorts, AddressPortIsKeptAsHardwareDoes) {
  VirtualPlatform m(TestConfig());
  PhysicalBus &bus = m.bus();

  bus.io_out(kAddressPort, 4, 0x80001010);
  EXPECT_EQ(bus.io_in(kAddressPort, 4), 0x80001010u);
  EXPECT_EQ(m.pci_address_port(), 0x80001010u);

  // Reserved bits 30-24 and 1-0 read as 0.
  bus.io_out(kAddressPort, 4, 0xFFFFFFFF);
  EXPECT_EQ(bus.io_in(kAddressPort, 4), 0x80FFFFFCu);

  // Byte and word accesses to 0xCF8-0xCFB are ordinary port I/O: the latched
  // address stays and nobody answers them.
  bus.io_out(kAddressPort, 4, 0x80001000);
  bus.io_out(kAddressPort, 1, 0x00);
  bus.io_out(kAddressPort, 2, 0x1234);
  EXPECT_EQ(bus.io_in(kAddressPort, 1), 0xFFu);
  EXPECT_EQ(bus.io_in(kAddressPort, 2), 0xFFFFu);
  EXPECT_EQ(m.pci_address_port(), 0x80001000u);
  // Had the word write reached the latch, this read would have gone to offset 0x234 instead of the
  // vendor id.
  EXPECT_EQ(bus.io_in(kDataPort, 2), 0x7A5Cu);

  // A device on the same port gets the byte and word accesses, never the
  // dword ones.
  struct Port : IoDevice {
    // Reads and writes share this list, so it shows the order of the accesses as well as their
    // widths.
    std::vector<unsigned> widths;
    uint32_t in(uint16_t, unsigned width) override {
      widths.push_back(width);
      return 0x42;
    }
    void out(uint16_t, unsigned width, uint32_t) override { widths.push_back(width); }
  } port;
  bus.map_io(kAddressPort, 1, &port, "byte port at 0xcf8");
  EXPECT_EQ(bus.io_in(kAddressPort, 1), 0x42u);
  bus.io_out(kAddressPort, 2, 0);
  bus.io_out(kAddressPort, 4, 0x80001008);
  EXPECT_EQ(bus.io_in(kAddressPort, 4), 0x80001008u);
  // The byte read and the word write arrive, in that order. The two dword accesses between and
  // after them leave no trace here, because the address latch takes them.
  EXPECT_EQ(port.widths, (std::vector<unsigned>{1, 2}));
}

TEST(PciPorts, WritesKeepReadOnlyBitsAndNeedTheEnableBit) {
  VirtualPlatform m(TestConfig());
  PhysicalBus &bus = m.bus();
  // Checks through this reference read the function directly, so they depend neither on the
  // latched address nor on the enable bit.
  PciFunction &f = m.display().pci();

  // Ids are read-only.
  bus.io_out(kAddressPort, 4, 0x80001000);
  bus.io_out(kDataPort, 4, 0x12345678);
  EXPECT_EQ(f.config_read(0, 4), 0x3C507A5Cu);

  // BAR sizing: only the size-aligned address bits take the ones.
  bus.io_out(kAddressPort, 4, 0x80001010);
  bus.io_out(kDataPort, 4, 0xFFFFFFFF);
  // The lowest bit that took a one is bit 24, so BAR0 decodes 16 MiB.
  EXPECT_EQ(bus.io_in(kDataPort, 4), 0xFF000000u);
  bus.io_out(kDataPort, 4, 0xD0000000);

  // A byte write reaches exactly its lane: command bit 2 (bus master) cleared
  // through lane 0 leaves lane 1 and the status register alone.
  bus.io_out(kAddressPort, 4, 0x80001004);
  bus.io_out(kDataPort, 1, 0x03);
  // The command started as 0x0007, and writing 0x03 to lane 0 alone gives 0x0003 with the upper
  // three bytes still 0.
  EXPECT_EQ(f.config_read(0x04, 4), 0x00000003u);

  // With the enable bit clear nothing is written.
  bus.io_out(kAddressPort, 4, 0x00001004);
  bus.io_out(kDataPort, 4, 0x00000000);
  // The zero dword would have cleared the command had it got through.
  EXPECT_EQ(f.config_read(0x04, 2), 0x0003u);

  // Graphics control and the reserved base are locked.
  bus.io_out(kAddressPort, 4, 0x80001050);
  bus.io_out(kDataPort, 2, 0x00F8);
  EXPECT_EQ(f.config_read(0x50, 2), 2u << 3);
  // Any note with this prefix counts, so the earlier write to the read-only ids may add to it too.
  EXPECT_GT(m.note_count("display pci: write"), 0u);
}

TEST(PciWindow, ReachesEveryFunctionByBusDeviceFunctionAndOffset) {
  VirtualPlatform m(TestConfig());
  PatternFunction far;
  m.add_pci_function(1, 31, 7, &far);
  // In the window the bus starts at bit 20, the device at bit 15 and the function at bit 12, which
  // leaves 12 bits of offset, against 8 in the port address. Here that gives 0xE01FF000.
  const uint64_t kFar = kWindow + (1ull << 20) + (31ull << 15) + (7ull << 12);
  PhysicalBus &bus = m.bus();

  struct Case {
    const char *name;
    uint64_t address;
    unsigned width;
    uint32_t expected;
  };
  const Case cases[] = {
      {"display ids", kWindow + (2 << 15), 4, 0x3C507A5C},
      {"display device id as a word", kWindow + (2 << 15) + 2, 2, 0x3C50},
      {"display graphics control", kWindow + (2 << 15) + 0x50, 2, 2 << 3},
      {"absent function", kWindow + (9 << 15), 4, 0xFFFFFFFF},
      {"absent function, word", kWindow + (2 << 15) + (1 << 12), 2, 0xFFFF},
      {"extended offset of another bus", kFar + 0x344, 4, PatternFunction().config_read(0x344, 4)},
      {"last dword of a function", kFar + 0xFFC, 4, PatternFunction().config_read(0xFFC, 4)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A width other than 4 is read as 16 bits and widened with zeros, so an absent function gives
    // 0xFFFF there, not 0xFFFFFFFF.
    uint32_t value = c.width == 4 ? bus.mmio_read32(c.address) : bus.mmio_read16(c.address);
    EXPECT_EQ(value, c.expected);
  }

  // Writes through the window keep the masks as well.
  bus.mmio_write32(kWindow + (2 << 15) + 0x18, 0xFFFFFFFF);
  // BAR2 keeps only bits 31-28, a size of 256 MiB.
  EXPECT_EQ(m.display().pci().config_read(0x18, 4), 0xF0000000u);
  bus.mmio_write32(kWindow + (9 << 15), 0);  // absent: dropped, noted
  EXPECT_GT(m.note_count("pci: write to absent function"), 0u);
}

TEST(PciTrace, ConfigAccessThroughPortsShowsIoLinesAndADecodedPciLine) {
  VirtualPlatform m(TestConfig());
  std::vector<std::string> lines;
  m.trace().attach_memory(&lines);
  m.bus().io_out(kAddressPort, 4, 0x80001000);
  m.bus().io_in(kDataPort + 2, 2);
  m.bus().io_out(kAddressPort, 4, 0x00001000);
  m.bus().io_in(kDataPort, 4);  // disabled: no configuration cycle
  m.bus().mmio_read32(kWindow + (9 << 15) + 0x44);

  // Five accesses give seven lines: the two address writes and the disabled read give one each,
  // while the enabled port read and the window read each add a pci line with the same time stamp
  // as the access that caused it.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "0.0 io w 0xcf8 0x80001000");
  EXPECT_EQ(lines[1], "0.5 io r 0xcfe 0x3c50");
  // The pci line packs its address like the window does, without the base: device 2 << 15 plus
  // offset 2 is 0x10002.
  EXPECT_EQ(lines[2], "0.5 pci r 0x10002 0x3c50");
  EXPECT_EQ(lines[3], "1.0 io w 0xcf8 0x1000");
  EXPECT_EQ(lines[4], "1.5 io r 0xcfc 0xffffffff");
  EXPECT_EQ(lines[5], "2.0 mmio r 0xe0048044 0xffffffff");
  EXPECT_EQ(lines[6], "2.0 pci r 0x48044 0xffffffff");
}

TEST(PciFunctions, AddingTwiceOrOutOfRangeIsRefused) {
  VirtualPlatform m(TestConfig());
  PatternFunction f;
  EXPECT_THROW(m.add_pci_function(0, 2, 0, &f), std::invalid_argument);  // the display controller is there
  EXPECT_THROW(m.add_pci_function(0, 32, 0, &f), std::invalid_argument);
  EXPECT_THROW(m.add_pci_function(0, 0, 8, &f), std::invalid_argument);
  // The refused call left the display controller in its slot.
  EXPECT_EQ(m.pci_function(0, 2, 0), &m.display().pci());
  EXPECT_EQ(m.pci_function(0, 9, 0), nullptr);
}

}  // namespace
}  // namespace fl::sim
