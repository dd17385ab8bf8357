// The virtual machine the driver runs on: one virtual clock, a physical bus
// (MMIO by address range, port I/O by port, RAM), PCI configuration space,
// a PEI core model, the processor's interrupt flag, a trace of every access
// and the budgets that turn a hung boot into a report.
//
// Models never import driver code or constants; they keep their own register
// maps. Time comes only from the virtual clock: every bus access advances it
// by a small cost, the stall service by the requested time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/devices/SinkDescription.h"
#include "sim/dsi/DsiPanelDescription.h"
#include "sim/lpss/LpssConfig.h"
#include "sim/machine/Faults.h"
#include "sim/machine/PeiCore.h"
#include "sim/machine/Trace.h"

namespace fl::sim {

// ---------------------------------------------------------------------------
// Virtual time in nanoseconds.
class VirtualClock {
 public:
  uint64_t now_ns() const { return now_ns_; }
  double now_us() const { return now_ns_ / 1000.0; }
  void advance_ns(uint64_t ns) { now_ns_ += ns; }
  void advance_us(double us) { now_ns_ += static_cast<uint64_t>(us * 1000.0 + 0.5); }

 private:
  uint64_t now_ns_ = 0;
};

// A boot that passed its virtual-time or access budget.
class HangError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Budget {
  uint64_t max_virtual_ns = 60ull * 1000 * 1000 * 1000;  // 60 s of virtual time
  uint64_t max_accesses = 20'000'000;                    // bus accesses
};

// Cost of one access in virtual time.
struct AccessCost {
  uint64_t mmio_ns = 100;
  uint64_t io_ns = 500;
  uint64_t ram_ns = 0;
};

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// PCI configuration space of one function: 4 KiB of bytes with a per-byte
// writable mask; reads and writes of any width at any offset inside.
class PciFunction {
 public:
  PciFunction();
  virtual ~PciFunction() = default;
  virtual uint32_t config_read(uint16_t offset, unsigned width);
  virtual void config_write(uint16_t offset, unsigned width, uint32_t value);
  // Set-up helpers (no trace, no time).
  void set8(uint16_t offset, uint8_t value);
  void set16(uint16_t offset, uint16_t value);
  void set32(uint16_t offset, uint32_t value);
  void set_writable(uint16_t offset, unsigned width, uint32_t mask);

 protected:
  uint8_t bytes_[4096];
  uint8_t writable_[4096];
};

// ---------------------------------------------------------------------------
class Machine;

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

// Something a model or the bus noticed that a read does not show (a write to
// a read-only register, an access nobody answers). Kept once per text, with
// the time first seen and how often, so a polling loop cannot grow the list.
struct MachineNote {
  std::string what;
  uint64_t first_ns = 0;
  uint64_t count = 0;
};

// The machine's description, filled from a board.
struct MachineConfig {
  // Display controller at PCI 0:2.0.
  uint16_t vendor_id = 0x7A5C;
  uint16_t device_id = 0x3C50;
  uint8_t revision_id = 0x10;
  uint16_t command = 0x0007;         // memory space enable is bit 1
  uint32_t bar0 = 0xD0000000;        // register window, 16 MiB (translation table at +8 MiB)
  uint32_t bar2 = 0xC0000000;        // graphics aperture, 256 MiB
  uint16_t graphics_control = 0x00;  // bits 7-3: reserved-memory size code
  uint32_t reserved_memory_base = 0x7C000000;  // bits 31-20
  uint32_t reserved_memory_mib = 0;  // RAM placed at the reserved base (0 = from the size code)
  uint32_t clock_fuse = 0;           // clock unit fuse register (later issues)
  // PEI core.
  uint64_t pool_capacity = 4u << 20;
  Budget budget;
  AccessCost cost;
  // Fault switches of the device models.
  Faults faults;
  // Displays attached to the digital ports at creation (sim/display/Sinks.h).
  std::vector<SinkDescription> sinks;
  // DSI panels on the DSI host's ports at creation (sim/dsi/DsiModels.h).
  std::vector<DsiPanelDescription> dsi_panels;
  // The low-power I2C and PWM controllers, the PMIC and their faults.
  LpssConfig lpss;
};

class DisplayController;

class Machine {
 public:
  explicit Machine(const MachineConfig &config);
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  const MachineConfig &config() const { return config_; }
  VirtualClock &clock() { return clock_; }
  Trace &trace() { return trace_; }
  PhysicalBus &bus() { return bus_; }
  PeiCore &pei() { return *pei_; }
  DisplayController &display() { return *display_; }

  // PCI configuration space (0xCF8/0xCFC and the window at 0xE0000000).
  void add_pci_function(unsigned bus, unsigned device, unsigned function, PciFunction *f);
  PciFunction *pci_function(unsigned bus, unsigned device, unsigned function);
  uint32_t pci_address_port() const;  // current value of 0xCF8

  // Processor interrupt flag.
  bool interrupts_enabled = true;

  // Called by the bus on every access: charges time, counts, checks the
  // budgets and throws HangError naming what was being polled.
  inline void charge_access(TraceBus bus, char op, uint64_t address, uint64_t cost_ns);
  // The same for a read of the address the last access read.
  void charge_repeated_read(uint64_t cost_ns) {
    clock_.advance_ns(cost_ns);
    ++accesses_;
    ++repeat_;
    check_budget();
  }
  // Called by the stall service.
  void stall(uint64_t microseconds);
  uint64_t access_count() const { return accesses_; }
  uint64_t stalled_ns() const { return stalled_ns_; }
  uint64_t stall_count() const { return stalls_; }

  // Notes of the bus, the PCI space, the PEI core and the register file.
  void note(const std::string &what);
  const std::vector<MachineNote> &notes() const { return notes_; }
  // Total count of the notes whose text starts with prefix.
  uint64_t note_count(const std::string &prefix = "") const;

  // Models live as long as the machine.
  template <class T, class... Args>
  T &make_model(Args &&...args) {
    auto model = std::make_shared<T>(std::forward<Args>(args)...);
    T &ref = *model;
    models_.push_back(std::move(model));
    return ref;
  }

  // The machine the simulated seam talks to.
  static Machine *current() { return current_; }
  static void set_current(Machine *machine) { current_ = machine; }

 private:
  void check_budget() {
    if (clock_.now_ns() > config_.budget.max_virtual_ns || accesses_ > config_.budget.max_accesses) budget_passed();
  }
  [[noreturn]] void budget_passed();
  // Writes the length of the run of reads that has just ended (or is being
  // reported) into its entry of the recent accesses.
  void close_run() {
    if (repeat_ > 1) recent_[(recent_next_ + kRecent - 1) % kRecent].count = repeat_;
  }
  [[noreturn]] void hang(const std::string &which);
  MachineConfig config_;
  VirtualClock clock_;
  Trace trace_;
  PhysicalBus bus_;
  std::unique_ptr<PeiCore> pei_;
  std::unique_ptr<DisplayController> display_;
  struct PciHost;
  std::unique_ptr<PciHost> pci_;
  std::vector<std::shared_ptr<void>> models_;
  uint64_t accesses_ = 0;
  uint64_t stalled_ns_ = 0;
  uint64_t stalls_ = 0;
  // Poll tracking for hang reports: the last address and how often in a row.
  TraceBus last_bus_ = TraceBus::Mmio;
  uint64_t last_address_ = 0;
  uint64_t repeat_ = 0;
  // The most recent accesses, for the hang report: one entry per access, or
  // per run of reads of one register.
  struct Recent {
    uint64_t address;
    uint64_t count;
    TraceBus bus;
    char op;
  };
  static constexpr unsigned kRecent = 4096;
  std::unique_ptr<Recent[]> recent_;
  unsigned recent_next_ = 0;
  uint64_t recent_filled_ = 0;
  std::vector<MachineNote> notes_;
  std::map<std::string, size_t> note_index_;
  static inline thread_local Machine *current_ = nullptr;
};

inline void Machine::charge_access(TraceBus bus, char op, uint64_t address, uint64_t cost_ns) {
  clock_.advance_ns(cost_ns);
  ++accesses_;
  if (op == 'r' && bus == last_bus_ && address == last_address_ && repeat_ != 0) {
    ++repeat_;  // the run of the register being polled goes on
    check_budget();
    return;
  }
  close_run();
  if (op == 'r') {
    last_bus_ = bus;
    last_address_ = address;
    repeat_ = 1;
  } else {
    repeat_ = 0;
  }
  recent_[recent_next_] = Recent{address, 1, bus, op};
  recent_next_ = (recent_next_ + 1) % kRecent;
  ++recent_filled_;
  check_budget();
}

// A register being polled whose device guarantees its value is answered
// here, at the cost, count and budget of any read, without asking the device
// again; everything else takes the whole path. (Any other access ends the
// guarantee, so the last access was a read of this register.)
inline uint32_t PhysicalBus::mmio_read32(uint64_t address) {
  if (stable_until_ns_ != 0 && address == stable_address_ && !machine_.trace().enabled()) {
    const uint64_t cost = machine_.config().cost.mmio_ns;
    if (machine_.clock().now_ns() + cost < stable_until_ns_) {
      machine_.charge_repeated_read(cost);
      return stable_value_;
    }
  }
  return mmio_read<uint32_t>(address);
}

// Sets Machine::current() for a scope.
class MachineScope {
 public:
  explicit MachineScope(Machine &machine) : previous_(Machine::current()) { Machine::set_current(&machine); }
  ~MachineScope() { Machine::set_current(previous_); }

 private:
  Machine *previous_;
};

}  // namespace fl::sim
