// The physical bus: MMIO by address range, port I/O by port, and RAM, with
// the devices behind them. Every access is charged to the machine (virtual
// time, the access budget, the trace) before it is dispatched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/machine/Trace.h"

namespace fl::sim {

class Machine;

// Something behind an MMIO range. Offsets are relative to the range's base.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual uint32_t read32(uint64_t offset) = 0;
  virtual void write32(uint64_t offset, uint32_t value) = 0;
  // 16-bit accesses default to the containing dword.
  virtual uint16_t read16(uint64_t offset);
  virtual void write16(uint64_t offset, uint16_t value);
  // A host pointer for [offset, offset + length) when the range is plain
  // memory there (the graphics aperture, for instance); null otherwise.
  virtual void *host_pointer(uint64_t offset, uint64_t length);
  // Called right after a 32-bit read at offset: the virtual time (ns) before
  // which every further 32-bit read there returns the same value and changes
  // nothing, as long as no other access comes in between; 0 when the device
  // cannot say. The bus then answers such polling reads itself.
  virtual uint64_t read_stable_until(uint64_t offset);
  // The name of the register at offset ("DDC status"), for hang reports;
  // empty when the device does not name it.
  virtual std::string register_name(uint64_t offset);
};

// Something behind a range of I/O ports. Width is 1, 2 or 4 bytes.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint32_t in(uint16_t port, unsigned width) = 0;
  virtual void out(uint16_t port, unsigned width, uint32_t value) = 0;
};

// The physical bus. The seam calls the access functions; they charge virtual
// time, count against the budget, trace, then dispatch.
class PhysicalBus {
 public:
  explicit PhysicalBus(Machine &machine) : machine_(machine) {}
  void map_mmio(uint64_t base, uint64_t size, MmioDevice *device, std::string name);
  void unmap_mmio(MmioDevice *device);
  // only_width: the range answers only accesses of that width (0: any),
  // ahead of any-width ranges over the same ports; accesses of other widths
  // go to those.
  void map_io(uint16_t first_port, uint16_t count, IoDevice *device, std::string name,
              unsigned only_width = 0);
  // Plain RAM owned by the bus, zero at creation. map_ram returns its host
  // memory for writing; add_ram hands out nothing.
  uint8_t *map_ram(uint64_t base, uint64_t size, std::string name);
  void add_ram(uint64_t base, uint64_t size, std::string name);

  inline uint32_t mmio_read32(uint64_t address);
  void mmio_write32(uint64_t address, uint32_t value);
  uint16_t mmio_read16(uint64_t address);
  void mmio_write16(uint64_t address, uint16_t value);
  uint32_t io_in(uint16_t port, unsigned width);
  void io_out(uint16_t port, unsigned width, uint32_t value);
  void *host_pointer(uint64_t address, uint64_t length);
  // Host memory of [address, address + length) when it lies inside one RAM
  // range; null otherwise. ram_pointer is for writing (and host_pointer,
  // which may give it); ram_bytes for reading only. The bus keeps track of
  // whether a range was ever written or handed out for writing: one that
  // never was is still all zero, and its host memory needs no clearing when
  // a later machine takes it.
  uint8_t *ram_pointer(uint64_t address, uint64_t length);
  const uint8_t *ram_bytes(uint64_t address, uint64_t length);
  // Whether RAM or a device answers at address.
  bool decodes(uint64_t address) { return find_ram(address) != nullptr || find_mmio(address) != nullptr; }

  // A device adds a trace line that follows the line of the access it is
  // serving (the decoded pci line of a configuration access, for instance).
  void trace_after(TraceBus bus, char op, uint64_t address, uint64_t value);
  // Ends the answer the bus keeps for a register being polled (any access
  // or stall other than the next read of it ends it too).
  void forget_stable_read() { stable_until_ns_ = 0; }
  // The name the device behind an MMIO address gives the register there
  // (empty when none).
  std::string register_name(uint64_t address);

 private:
  struct MmioRange {
    uint64_t base, size;
    MmioDevice *device;
    std::string name;
  };
  struct IoRange {
    uint32_t first, count;
    IoDevice *device;
    std::string name;
    unsigned only_width;
  };
  struct RamRange {
    uint64_t base, size;
    std::shared_ptr<uint8_t> memory;
    std::string name;
    std::shared_ptr<bool> written;  // shared with the memory's release
  };
  struct Line {
    TraceBus bus;
    char op;
    uint64_t address, value;
  };
  MmioRange *find_mmio(uint64_t address);
  IoDevice *find_io(uint16_t port, unsigned width);
  RamRange *find_ram(uint64_t address);
  template <class T>
  T mmio_read(uint64_t address);
  template <class T>
  void mmio_write(uint64_t address, T value);
  void check_free(uint64_t base, uint64_t size, const std::string &name) const;
  void flush_after(double t_us);
  Machine &machine_;
  std::vector<MmioRange> mmio_;
  std::vector<IoRange> io_;
  std::vector<RamRange> ram_;
  Line after_[4];
  unsigned after_count_ = 0;
  size_t last_mmio_ = 0;  // index of the range that answered last
  // The register being polled: its address, the value it reads and the
  // virtual time until which its device guarantees that value.
  uint64_t stable_address_ = 0;
  uint32_t stable_value_ = 0;
  uint64_t stable_until_ns_ = 0;
};

}  // namespace fl::sim
