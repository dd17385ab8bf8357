// The machine: physical bus, PCI configuration space (the 0xCF8/0xCFC
// mechanism and the memory-mapped window), budgets and hang reports.
//
// The configuration mechanism follows the PCI local bus convention: a 32-bit
// write to port 0xCF8 latches the address (bit 31 enable, bits 23-16 bus,
// 15-11 device, 10-8 function, 7-2 register; reserved bits 30-24 and 1-0
// read as 0), a 32-bit read returns it, and byte or word accesses to ports
// 0xCF8-0xCFB are ordinary port I/O that the address port never sees. The
// data ports 0xCFC-0xCFF carry the byte lanes of the latched register: an
// access at 0xCFC + k reaches register offset + k. With the enable bit clear,
// or no function at the address, reads answer all ones and writes are
// dropped. The window at 0xE0000000 reaches the full 4 KiB of every function
// at bus << 20 | device << 15 | function << 12 | offset.
#include "sim/machine/Machine.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstring>

#include <mutex>
#include <optional>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "sim/machine/DisplayController.h"
#include "sim/machine/PlatformModels.h"
#include "sim/machine/StreamingCopy.h"

namespace fl::sim {

namespace {

std::string HexText(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

uint32_t AllOnes(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : ((1u << (width * 8)) - 1); }

constexpr uint64_t kPciWindowBase = 0xE0000000;
constexpr uint64_t kPciWindowSize = 256ull << 20;
constexpr uint16_t kPciAddressPort = 0xCF8;
constexpr uint16_t kPciDataPort = 0xCFC;
constexpr uint32_t kPciEnable = 0x80000000u;
constexpr uint32_t kPciAddressKept = 0x80FFFFFCu;
constexpr size_t kMaxDistinctNotes = 1024;

}  // namespace

// ---------------------------------------------------------------------------
uint16_t MmioDevice::read16(uint64_t offset) {
  uint32_t dword = read32(offset & ~3ull);
  return static_cast<uint16_t>(dword >> ((offset & 2) * 8));
}

void MmioDevice::write16(uint64_t offset, uint16_t value) {
  uint64_t aligned = offset & ~3ull;
  unsigned shift = static_cast<unsigned>((offset & 2) * 8);
  uint32_t dword = read32(aligned);
  dword = (dword & ~(0xFFFFu << shift)) | (static_cast<uint32_t>(value) << shift);
  write32(aligned, dword);
}

void *MmioDevice::host_pointer(uint64_t, uint64_t) { return nullptr; }
uint64_t MmioDevice::read_stable_until(uint64_t) { return 0; }
std::string MmioDevice::register_name(uint64_t) { return {}; }

// ---------------------------------------------------------------------------
PciFunction::PciFunction() {
  std::memset(bytes_, 0, sizeof bytes_);
  std::memset(writable_, 0, sizeof writable_);
}

uint32_t PciFunction::config_read(uint16_t offset, unsigned width) {
  uint32_t value = 0;
  for (unsigned i = 0; i < width && i < 4; ++i) {
    unsigned at = offset + i;
    uint32_t byte = at < sizeof bytes_ ? bytes_[at] : 0xFF;
    value |= byte << (8 * i);
  }
  return value;
}

void PciFunction::config_write(uint16_t offset, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width && i < 4; ++i) {
    unsigned at = offset + i;
    if (at >= sizeof bytes_) break;
    uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    bytes_[at] = static_cast<uint8_t>((bytes_[at] & ~writable_[at]) | (byte & writable_[at]));
  }
}

void PciFunction::set8(uint16_t offset, uint8_t value) {
  if (offset < sizeof bytes_) bytes_[offset] = value;
}
void PciFunction::set16(uint16_t offset, uint16_t value) {
  for (unsigned i = 0; i < 2; ++i) set8(static_cast<uint16_t>(offset + i), static_cast<uint8_t>(value >> (8 * i)));
}
void PciFunction::set32(uint16_t offset, uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) set8(static_cast<uint16_t>(offset + i), static_cast<uint8_t>(value >> (8 * i)));
}
void PciFunction::set_writable(uint16_t offset, unsigned width, uint32_t mask) {
  for (unsigned i = 0; i < width && i < 4; ++i) {
    unsigned at = offset + i;
    if (at < sizeof writable_) writable_[at] = static_cast<uint8_t>(mask >> (8 * i));
  }
}

// ---------------------------------------------------------------------------
// The PCI host bridge's configuration mechanisms.
struct Machine::PciHost {
  // Ports 0xCF8 (32-bit accesses only) and 0xCFC-0xCFF.
  struct Ports : IoDevice {
    PciHost &host;
    explicit Ports(PciHost &h) : host(h) {}
    uint32_t in(uint16_t port, unsigned width) override { return host.port_in(port, width); }
    void out(uint16_t port, unsigned width, uint32_t value) override { host.port_out(port, width, value); }
  };
  // The memory-mapped window.
  struct Window : MmioDevice {
    PciHost &host;
    explicit Window(PciHost &h) : host(h) {}
    uint32_t read32(uint64_t offset) override { return host.window_read(offset, 4); }
    void write32(uint64_t offset, uint32_t value) override { host.window_write(offset, 4, value); }
    uint16_t read16(uint64_t offset) override { return static_cast<uint16_t>(host.window_read(offset, 2)); }
    void write16(uint64_t offset, uint16_t value) override { host.window_write(offset, 2, value); }
  };

  Machine &machine;
  uint32_t address = 0;
  std::map<uint32_t, PciFunction *> functions;  // key bus << 8 | device << 3 | function
  Ports ports{*this};
  Window window{*this};

  explicit PciHost(Machine &m) : machine(m) {}

  static uint32_t key(unsigned bus, unsigned device, unsigned function) {
    return (bus << 8) | (device << 3) | function;
  }
  PciFunction *find(uint32_t k) {
    auto it = functions.find(k);
    return it == functions.end() ? nullptr : it->second;
  }
  // Design form of a configuration address: bus << 20 | dev << 15 | fn << 12 | offset.
  static uint64_t trace_address(uint32_t k, unsigned offset) {
    return (static_cast<uint64_t>(k) << 12) | offset;
  }

  uint32_t config_read(uint32_t k, unsigned offset, unsigned width) {
    PciFunction *f = find(k);
    uint32_t value = f != nullptr ? f->config_read(static_cast<uint16_t>(offset), width) : AllOnes(width);
    if (machine.trace().enabled()) machine.bus().trace_after(TraceBus::Pci, 'r', trace_address(k, offset), value);
    return value;
  }
  void config_write(uint32_t k, unsigned offset, unsigned width, uint32_t value) {
    value &= AllOnes(width);
    if (machine.trace().enabled()) machine.bus().trace_after(TraceBus::Pci, 'w', trace_address(k, offset), value);
    PciFunction *f = find(k);
    if (f != nullptr) {
      f->config_write(static_cast<uint16_t>(offset), width, value);
    } else {
      machine.note("pci: write to absent function " + HexText(trace_address(k, 0)));
    }
  }

  uint32_t port_in(uint16_t port, unsigned width) {
    if (port == kPciAddressPort) return address;
    if (port < kPciDataPort) return AllOnes(width);  // not reached: 0xCF8 answers dword accesses only
    unsigned lane = port - kPciDataPort;
    unsigned n = std::min(width, 4u - lane);  // bytes beyond 0xCFF are not ours
    uint32_t value = AllOnes(width);
    if ((address & kPciEnable) != 0) {
      uint32_t data = config_read(address >> 8 & 0xFFFF, (address & 0xFC) + lane, n);
      value = (value & ~AllOnes(n)) | data;
    }
    return value;
  }
  void port_out(uint16_t port, unsigned width, uint32_t value) {
    if (port == kPciAddressPort) {
      address = value & kPciAddressKept;
      return;
    }
    if (port < kPciDataPort) return;
    unsigned lane = port - kPciDataPort;
    unsigned n = std::min(width, 4u - lane);
    if ((address & kPciEnable) == 0) return;  // no configuration cycle
    config_write(address >> 8 & 0xFFFF, (address & 0xFC) + lane, n, value);
  }

  uint32_t window_read(uint64_t offset, unsigned width) {
    return config_read(static_cast<uint32_t>(offset >> 12), static_cast<unsigned>(offset & 0xFFF), width);
  }
  void window_write(uint64_t offset, unsigned width, uint32_t value) {
    config_write(static_cast<uint32_t>(offset >> 12), static_cast<unsigned>(offset & 0xFFF), width, value);
  }
};

// ---------------------------------------------------------------------------
void PhysicalBus::check_free(uint64_t base, uint64_t size, const std::string &name) const {
  if (size == 0) throw std::invalid_argument("bus: range '" + name + "' has size 0");
  if (base + size < base) throw std::invalid_argument("bus: range '" + name + "' wraps around the address space");
  auto overlaps = [&](uint64_t b, uint64_t s) { return base < b + s && b < base + size; };
  for (const auto &r : mmio_) {
    if (overlaps(r.base, r.size))
      throw std::invalid_argument("bus: range '" + name + "' at " + HexText(base) + " overlaps '" + r.name + "' at " +
                                  HexText(r.base));
  }
  for (const auto &r : ram_) {
    if (overlaps(r.base, r.size))
      throw std::invalid_argument("bus: range '" + name + "' at " + HexText(base) + " overlaps RAM '" + r.name +
                                  "' at " + HexText(r.base));
  }
}

void PhysicalBus::map_mmio(uint64_t base, uint64_t size, MmioDevice *device, std::string name) {
  check_free(base, size, name);
  mmio_.push_back(MmioRange{base, size, device, std::move(name)});
}

void PhysicalBus::unmap_mmio(MmioDevice *device) {
  mmio_.erase(std::remove_if(mmio_.begin(), mmio_.end(), [&](const MmioRange &r) { return r.device == device; }),
              mmio_.end());
}

void PhysicalBus::map_io(uint16_t first_port, uint16_t count, IoDevice *device, std::string name,
                         unsigned only_width) {
  if (count == 0 || first_port + static_cast<uint32_t>(count) > 0x10000)
    throw std::invalid_argument("bus: port range '" + name + "' is empty or passes port 0xffff");
  for (const auto &r : io_) {
    bool overlaps = first_port < r.first + r.count && r.first < first_port + static_cast<uint32_t>(count);
    if (overlaps && r.only_width == 0 && only_width == 0)
      throw std::invalid_argument("bus: port range '" + name + "' at " + HexText(first_port) + " overlaps '" +
                                  r.name + "'");
  }
  io_.push_back(IoRange{first_port, count, device, std::move(name), only_width});
}

namespace {

// Host memory behind a RAM range: zero at creation, untouched until first
// used. Ranges of a few MiB or more are mapped in 2 MiB pages where the host
// allows it, so a frame buffer is a handful of page faults instead of
// thousands. When a machine goes, such a block is kept for the next machine
// that wants one of the same size (a test or benchmark makes hundreds): if
// its machine wrote it, the pages it used are zeroed again with streaming
// stores, faster than the host's fault-time clearing of new pages; one never
// written is passed on as it is. Untouched pages stay untouched.
constexpr uint64_t kLargePage = 2ull << 20;

#if defined(__linux__)
struct RamBlock {
  void *raw = nullptr;  // the mapping, one large page longer than the block
  size_t mapped = 0;
  uint8_t *start = nullptr;  // large-page aligned
  size_t size = 0;
  bool clean = true;  // all zero: its last machine never wrote it
};

class RamBlocks {
 public:
  static RamBlocks &instance() {
    static RamBlocks *blocks = new RamBlocks;  // lives to the end of the process
    return *blocks;
  }
  std::optional<RamBlock> take(size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].size != size) continue;
      RamBlock block = kept_[i];
      kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
      return block;
    }
    return std::nullopt;
  }
  void give_back(const RamBlock &block) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (kept_.size() < kMaxKept) {
        kept_.push_back(block);
        return;
      }
    }
    munmap(block.raw, block.mapped);
  }

 private:
  static constexpr size_t kMaxKept = 2;
  std::mutex mutex_;
  std::vector<RamBlock> kept_;
};

// Zeroes the pages of a kept block that were used (resident). A block
// whose residency cannot be read is zeroed whole.
void ZeroUsedPages(const RamBlock &block) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t pages = (block.size + page - 1) / page;
  std::vector<unsigned char> resident(pages);
  if (mincore(block.start, block.size, resident.data()) != 0) {
    ZeroStreaming(block.start, block.size);
  } else {
    for (size_t i = 0; i < pages;) {
      if ((resident[i] & 1) == 0) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < pages && (resident[j] & 1) != 0) ++j;
      ZeroStreaming(block.start + i * page, std::min(block.size, j * page) - i * page);
      i = j;
    }
  }
  FinishStreamingCopies();
}

std::shared_ptr<uint8_t> LargeRam(size_t size, const std::shared_ptr<bool> &written) {
  std::optional<RamBlock> block = RamBlocks::instance().take(size);
  if (block) {
    if (!block->clean) ZeroUsedPages(*block);
  } else {
    const size_t mapped = size + kLargePage;
    void *raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + kLargePage - 1) & ~(kLargePage - 1);
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void *>(start), size, MADV_HUGEPAGE);
#endif
    block = RamBlock{raw, mapped, reinterpret_cast<uint8_t *>(start), size};
  }
  const RamBlock kept = *block;
  return std::shared_ptr<uint8_t>(kept.start, [kept, written](uint8_t *) {
    RamBlock back = kept;
    back.clean = !*written;
    RamBlocks::instance().give_back(back);
  });
}
#endif

std::shared_ptr<uint8_t> AllocateRam(uint64_t size, const std::shared_ptr<bool> &written) {
#if defined(__linux__)
  if (size >= kLargePage && size <= SIZE_MAX - kLargePage) {
    if (std::shared_ptr<uint8_t> memory = LargeRam(static_cast<size_t>(size), written)) return memory;
  }
#else
  (void)written;
#endif
  void *memory = std::calloc(1, static_cast<size_t>(size));
  if (memory == nullptr) throw std::bad_alloc();
  return std::shared_ptr<uint8_t>(static_cast<uint8_t *>(memory), std::free);
}

}  // namespace

void PhysicalBus::add_ram(uint64_t base, uint64_t size, std::string name) {
  check_free(base, size, name);
  if (size > SIZE_MAX) throw std::bad_alloc();
  auto written = std::make_shared<bool>(false);
  ram_.push_back(RamRange{base, size, AllocateRam(size, written), std::move(name), written});
}

uint8_t *PhysicalBus::map_ram(uint64_t base, uint64_t size, std::string name) {
  add_ram(base, size, std::move(name));
  *ram_.back().written = true;  // the caller may write through what it gets
  return ram_.back().memory.get();
}

PhysicalBus::MmioRange *PhysicalBus::find_mmio(uint64_t address) {
  if (last_mmio_ < mmio_.size() && address - mmio_[last_mmio_].base < mmio_[last_mmio_].size) return &mmio_[last_mmio_];
  for (size_t i = 0; i < mmio_.size(); ++i) {
    if (address - mmio_[i].base < mmio_[i].size) {
      last_mmio_ = i;
      return &mmio_[i];
    }
  }
  return nullptr;
}

PhysicalBus::RamRange *PhysicalBus::find_ram(uint64_t address) {
  for (auto &r : ram_) {
    if (address - r.base < r.size) return &r;
  }
  return nullptr;
}

IoDevice *PhysicalBus::find_io(uint16_t port, unsigned width) {
  // A range of one width takes its accesses before any-width ranges there.
  IoDevice *any = nullptr;
  for (const IoRange &r : io_) {
    if (port - r.first >= r.count) continue;
    if (r.only_width == width) return r.device;
    if (r.only_width == 0 && any == nullptr) any = r.device;
  }
  return any;
}

void PhysicalBus::trace_after(TraceBus bus, char op, uint64_t address, uint64_t value) {
  if (after_count_ < sizeof after_ / sizeof after_[0]) after_[after_count_++] = Line{bus, op, address, value};
}

void PhysicalBus::flush_after(double t_us) {
  for (unsigned i = 0; i < after_count_; ++i)
    machine_.trace().record(t_us, after_[i].bus, after_[i].op, after_[i].address, after_[i].value);
  after_count_ = 0;
}

// One MMIO access of 16 or 32 bits: alignment, RAM or device, cost, trace.
template <class T>
T PhysicalBus::mmio_read(uint64_t address) {
  constexpr unsigned kBits = sizeof(T) * 8;
  const uint64_t t_ns = machine_.clock().now_ns();
  stable_until_ns_ = 0;
  if ((address & (sizeof(T) - 1)) != 0) {
    machine_.note("bus: unaligned " + std::to_string(kBits) + "-bit mmio read at " + HexText(address) +
                  " (done at the aligned address)");
    address &= ~static_cast<uint64_t>(sizeof(T) - 1);
  }
  T value = static_cast<T>(~T{0});
  if (RamRange *ram = find_ram(address)) {
    machine_.charge_access(TraceBus::Mmio, 'r', address, machine_.config().cost.ram_ns);
    if (address + sizeof(T) - ram->base <= ram->size) std::memcpy(&value, ram->memory.get() + (address - ram->base), sizeof(T));
  } else {
    machine_.charge_access(TraceBus::Mmio, 'r', address, machine_.config().cost.mmio_ns);
    if (MmioRange *r = find_mmio(address)) {
      if constexpr (sizeof(T) == 4) {
        value = r->device->read32(address - r->base);
        const uint64_t until = r->device->read_stable_until(address - r->base);
        if (until > machine_.clock().now_ns()) {
          stable_address_ = address;
          stable_value_ = value;
          stable_until_ns_ = until;
        }
      } else {
        value = r->device->read16(address - r->base);
      }
    } else {
      machine_.note("bus: mmio read of unmapped address " + HexText(address));
    }
  }
  if (machine_.trace().enabled()) {
    machine_.trace().record(t_ns / 1000.0, TraceBus::Mmio, 'r', address, value);
    flush_after(t_ns / 1000.0);
  }
  return value;
}

template <class T>
void PhysicalBus::mmio_write(uint64_t address, T value) {
  constexpr unsigned kBits = sizeof(T) * 8;
  const uint64_t t_ns = machine_.clock().now_ns();
  stable_until_ns_ = 0;
  if ((address & (sizeof(T) - 1)) != 0) {
    machine_.note("bus: unaligned " + std::to_string(kBits) + "-bit mmio write at " + HexText(address) +
                  " (done at the aligned address)");
    address &= ~static_cast<uint64_t>(sizeof(T) - 1);
  }
  if (RamRange *ram = find_ram(address)) {
    machine_.charge_access(TraceBus::Mmio, 'w', address, machine_.config().cost.ram_ns);
    if (address + sizeof(T) - ram->base <= ram->size) {
      std::memcpy(ram->memory.get() + (address - ram->base), &value, sizeof(T));
      *ram->written = true;
    }
  } else {
    machine_.charge_access(TraceBus::Mmio, 'w', address, machine_.config().cost.mmio_ns);
    if (MmioRange *r = find_mmio(address)) {
      if constexpr (sizeof(T) == 4) {
        r->device->write32(address - r->base, value);
      } else {
        r->device->write16(address - r->base, value);
      }
    } else {
      machine_.note("bus: mmio write to unmapped address " + HexText(address));
    }
  }
  if (machine_.trace().enabled()) {
    machine_.trace().record(t_ns / 1000.0, TraceBus::Mmio, 'w', address, value);
    flush_after(t_ns / 1000.0);
  }
}

void PhysicalBus::mmio_write32(uint64_t address, uint32_t value) { mmio_write<uint32_t>(address, value); }
template uint32_t PhysicalBus::mmio_read<uint32_t>(uint64_t address);
uint16_t PhysicalBus::mmio_read16(uint64_t address) { return mmio_read<uint16_t>(address); }
void PhysicalBus::mmio_write16(uint64_t address, uint16_t value) { mmio_write<uint16_t>(address, value); }

uint32_t PhysicalBus::io_in(uint16_t port, unsigned width) {
  const uint64_t t_ns = machine_.clock().now_ns();
  stable_until_ns_ = 0;
  if (width != 1 && width != 2 && width != 4) throw std::invalid_argument("bus: port access of width " + std::to_string(width));
  machine_.charge_access(TraceBus::Io, 'r', port, machine_.config().cost.io_ns);
  uint32_t value = AllOnes(width);
  if (IoDevice *device = find_io(port, width)) {
    value = device->in(port, width) & AllOnes(width);
  } else {
    machine_.note("bus: read of unclaimed port " + HexText(port));
  }
  if (machine_.trace().enabled()) {
    machine_.trace().record(t_ns / 1000.0, TraceBus::Io, 'r', port, value);
    flush_after(t_ns / 1000.0);
  }
  return value;
}

void PhysicalBus::io_out(uint16_t port, unsigned width, uint32_t value) {
  const uint64_t t_ns = machine_.clock().now_ns();
  stable_until_ns_ = 0;
  if (width != 1 && width != 2 && width != 4) throw std::invalid_argument("bus: port access of width " + std::to_string(width));
  value &= AllOnes(width);
  machine_.charge_access(TraceBus::Io, 'w', port, machine_.config().cost.io_ns);
  if (IoDevice *device = find_io(port, width)) {
    device->out(port, width, value);
  } else {
    machine_.note("bus: write to unclaimed port " + HexText(port));
  }
  if (machine_.trace().enabled()) {
    machine_.trace().record(t_ns / 1000.0, TraceBus::Io, 'w', port, value);
    flush_after(t_ns / 1000.0);
  }
}

const uint8_t *PhysicalBus::ram_bytes(uint64_t address, uint64_t length) {
  RamRange *ram = find_ram(address);
  if (ram == nullptr) return nullptr;
  uint64_t offset = address - ram->base;
  if (length > ram->size - offset) return nullptr;
  return ram->memory.get() + offset;
}

uint8_t *PhysicalBus::ram_pointer(uint64_t address, uint64_t length) {
  const uint8_t *bytes = ram_bytes(address, length);
  if (bytes == nullptr) return nullptr;
  *find_ram(address)->written = true;
  return const_cast<uint8_t *>(bytes);  // the bus's own memory, handed out for writing
}

std::string PhysicalBus::register_name(uint64_t address) {
  MmioRange *r = find_mmio(address);
  return r == nullptr ? std::string() : r->device->register_name(address - r->base);
}

void *PhysicalBus::host_pointer(uint64_t address, uint64_t length) {
  if (length != 0 && address + length - 1 < address) return nullptr;  // wraps
  if (find_ram(address) != nullptr) return ram_pointer(address, length);
  MmioRange *r = find_mmio(address);
  if (r == nullptr) return nullptr;
  uint64_t offset = address - r->base;
  if (length > r->size - offset) return nullptr;
  return r->device->host_pointer(offset, length);
}

// ---------------------------------------------------------------------------
Machine::Machine(const MachineConfig &config)
    : config_(config), bus_(*this), recent_(new Recent[kRecent]) {
  pci_ = std::make_unique<PciHost>(*this);
  bus_.map_io(kPciAddressPort, 1, &pci_->ports, "pci address port", 4);
  bus_.map_io(kPciDataPort, 4, &pci_->ports, "pci data port");
  bus_.map_mmio(kPciWindowBase, kPciWindowSize, &pci_->window, "pci configuration window");
  pei_ = std::make_unique<PeiCore>(*this, config_.pool_capacity);
  display_ = std::make_unique<DisplayController>(*this, config_);
  InstallPlatformModels(*this);
}

Machine::~Machine() {
  if (current_ == this) current_ = nullptr;
}

void Machine::add_pci_function(unsigned bus, unsigned device, unsigned function, PciFunction *f) {
  if (bus > 255 || device > 31 || function > 7)
    throw std::invalid_argument("pci: no such function address " + std::to_string(bus) + ":" + std::to_string(device) +
                                "." + std::to_string(function));
  if (f == nullptr) throw std::invalid_argument("pci: null function");
  uint32_t k = PciHost::key(bus, device, function);
  if (!pci_->functions.emplace(k, f).second)
    throw std::invalid_argument("pci: function " + std::to_string(bus) + ":" + std::to_string(device) + "." +
                                std::to_string(function) + " is already present");
}

PciFunction *Machine::pci_function(unsigned bus, unsigned device, unsigned function) {
  if (bus > 255 || device > 31 || function > 7) return nullptr;
  return pci_->find(PciHost::key(bus, device, function));
}

uint32_t Machine::pci_address_port() const { return pci_->address; }

void Machine::stall(uint64_t microseconds) {
  bus_.forget_stable_read();
  const uint64_t limit = config_.budget.max_virtual_ns;
  uint64_t ns = microseconds > UINT64_MAX / 1000 ? UINT64_MAX : microseconds * 1000;
  // A stall past the budget moves the clock only to just past it.
  if (clock_.now_ns() <= limit && ns > limit - clock_.now_ns() + 1) ns = limit - clock_.now_ns() + 1;
  clock_.advance_ns(ns);
  stalled_ns_ += ns;
  ++stalls_;
  check_budget();
}

void Machine::budget_passed() {
  if (clock_.now_ns() > config_.budget.max_virtual_ns) {
    char text[64];
    std::snprintf(text, sizeof text, "virtual-time budget of %g s", config_.budget.max_virtual_ns / 1e9);
    hang(text);
  }
  if (accesses_ > config_.budget.max_accesses) {
    hang("access budget of " + std::to_string(config_.budget.max_accesses) + " accesses");
  }
  hang("a budget");  // not reached: called only when one of the two has passed
}

void Machine::hang(const std::string &which) {
  // The bus and address read most often among the recent accesses.
  close_run();
  const unsigned runs = static_cast<unsigned>(std::min<uint64_t>(recent_filled_, kRecent));
  std::map<std::pair<int, uint64_t>, uint64_t> reads;
  uint64_t n = 0;  // accesses the recent runs hold
  for (unsigned i = 0; i < runs; ++i) {
    const Recent &r = recent_[i];
    n += r.count;
    if (r.op == 'r') reads[{static_cast<int>(r.bus), r.address}] += r.count;
  }
  std::string message = "hang: " + which + " passed";
  if (reads.empty()) {
    message += "; no register was being read";
  } else {
    auto best = reads.begin();
    for (auto it = reads.begin(); it != reads.end(); ++it)
      if (it->second > best->second) best = it;
    TraceBus bus = static_cast<TraceBus>(best->first.first);
    message += std::string("; polling ") + TraceBusName(bus) + " " + HexText(best->first.second);
    // The register by its model's name, where the model names it.
    std::string name;
    if (bus == TraceBus::Mmio) {
      name = bus_.register_name(best->first.second);
    }
    message += " (" + (name.empty() ? std::string() : name + "; ");
    if (repeat_ != 0 && bus == last_bus_ && best->first.second == last_address_ && repeat_ >= best->second) {
      message += std::to_string(repeat_) + " reads in a row)";
    } else {
      message += std::to_string(best->second) + " reads in the last " + std::to_string(n) + " accesses)";
    }
  }
  throw HangError(message);
}

void Machine::note(const std::string &what) {
  auto it = note_index_.find(what);
  if (it != note_index_.end()) {
    ++notes_[it->second].count;
    return;
  }
  if (notes_.size() >= kMaxDistinctNotes) {
    static const std::string kMore = "more notes of other kinds (not kept one by one)";
    auto more = note_index_.find(kMore);
    if (more == note_index_.end()) {
      note_index_.emplace(kMore, notes_.size());
      notes_.push_back(MachineNote{kMore, clock_.now_ns(), 1});
    } else {
      ++notes_[more->second].count;
    }
    return;
  }
  note_index_.emplace(what, notes_.size());
  notes_.push_back(MachineNote{what, clock_.now_ns(), 1});
}

uint64_t Machine::note_count(const std::string &prefix) const {
  uint64_t total = 0;
  for (const auto &n : notes_)
    if (n.what.compare(0, prefix.size(), prefix) == 0) total += n.count;
  return total;
}


}  // namespace fl::sim
