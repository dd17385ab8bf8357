// The physical bus; see PhysicalBus.h. Large RAM ranges are mapped in 2 MiB
// pages and kept for the next machine of the same size, which zeroes only
// the pages used.
#include "sim/machine/PhysicalBus.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "sim/machine/Hex.h"
#include "sim/machine/Machine.h"
#include "sim/machine/StreamingCopy.h"

namespace fl::sim {

namespace {

// Routes memory and port accesses to RAM or a device and answers all ones where nothing is mapped.
// An access notes its start time, ends any stable-read guarantee, is charged to the machine,
// reaches its target and is then traced, followed by the lines the target queued meanwhile.
// Charging comes before the target is touched, so an access that breaks a budget throws without
// effect on it. RAM carries a shared written flag, which decides whether its host memory must be
// zeroed before another machine gets it; whatever lets RAM change has to set that flag.
uint32_t AllOnes(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : ((1u << (width * 8)) - 1); }

}  // namespace

// The default for devices that only model 32-bit registers: offset 6 reads the dword at 4 and
// shifts it right by 16, giving its upper half.
uint16_t MmioDevice::read16(uint64_t offset) {
  uint32_t dword = read32(offset & ~3ull);
  return static_cast<uint16_t>(dword >> ((offset & 2) * 8));
}

// Merges the half into the dword just read, so the device sees a 32-bit read and then a 32-bit
// write. Writing 0xABCD at offset 6 over 0x11112222 stores 0xABCD2222 at 4. A device for which
// that extra read or the rewritten neighbour matters has to override this, as the PCI window does.
void MmioDevice::write16(uint64_t offset, uint16_t value) {
  uint64_t aligned = offset & ~3ull;
  unsigned shift = static_cast<unsigned>((offset & 2) * 8);
  uint32_t dword = read32(aligned);
  dword = (dword & ~(0xFFFFu << shift)) | (static_cast<uint32_t>(value) << shift);
  write32(aligned, dword);
}

void *MmioDevice::host_pointer(uint64_t, uint64_t) { return nullptr; }
// Zero means no guarantee, so by default each read goes to the device.
uint64_t MmioDevice::read_stable_until(uint64_t) { return 0; }
std::string MmioDevice::register_name(uint64_t) { return {}; }

void PhysicalBus::check_free(uint64_t base, uint64_t size, const std::string &name) const {
  if (size == 0) throw std::invalid_argument("bus: range '" + name + "' has size 0");
  // This must come before the overlap test, whose sums would otherwise wrap.
  if (base + size < base) throw std::invalid_argument("bus: range '" + name + "' wraps around the address space");
  // Ranges are half open, so one that starts exactly where another ends is accepted.
  auto overlaps = [&](uint64_t b, uint64_t s) { return base < b + s && b < base + size; };
  for (const auto &r : mmio_) {
    if (overlaps(r.base, r.size))
      throw std::invalid_argument("bus: range '" + name + "' at " + Hex(base) + " overlaps '" + r.name + "' at " +
                                  Hex(r.base));
  }
  for (const auto &r : ram_) {
    if (overlaps(r.base, r.size))
      throw std::invalid_argument("bus: range '" + name + "' at " + Hex(base) + " overlaps RAM '" + r.name +
                                  "' at " + Hex(r.base));
  }
}

void PhysicalBus::map_mmio(uint64_t base, uint64_t size, MmioDevice *device, std::string name) {
  check_free(base, size, name);
  mmio_.push_back(MmioRange{base, size, device, std::move(name)});
}

// Removes each range the device has. This can leave last_mmio_ on another range or past the end,
// which find_mmio allows for by checking the index and the address again.
void PhysicalBus::unmap_mmio(MmioDevice *device) {
  mmio_.erase(std::remove_if(mmio_.begin(), mmio_.end(), [&](const MmioRange &r) { return r.device == device; }),
              mmio_.end());
}

void PhysicalBus::map_io(uint16_t first_port, uint16_t count, IoDevice *device, std::string name,
                         unsigned only_width) {
  // The sum is taken in 32 bits, so a single port at 0xffff reaches 0x10000 and still passes.
  if (count == 0 || first_port + static_cast<uint32_t>(count) > 0x10000)
    throw std::invalid_argument("bus: port range '" + name + "' is empty or passes port 0xffff");
  for (const auto &r : io_) {
    bool overlaps = first_port < r.first + r.count && r.first < first_port + static_cast<uint32_t>(count);
    // Only two any-width ranges conflict. A range for one width may lie over another, as the
    // dword-only PCI address port can, because find_io decides by width.
    if (overlaps && r.only_width == 0 && only_width == 0)
      throw std::invalid_argument("bus: port range '" + name + "' at " + Hex(first_port) + " overlaps '" +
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
// The deleter in LargeRam hands the whole record back: munmap needs raw and mapped, while start
// and size describe the aligned part that serves as RAM.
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
    // Never deleted, so a RAM range released during static destruction still finds the store and
    // its mutex.
    static RamBlocks *blocks = new RamBlocks;  // lives to the end of the process
    return *blocks;
  }
  // Only an exact size matches. The block leaves the list under the lock and belongs to the
  // caller, who has to zero it if it is not clean; that slow work then runs outside the lock.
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
    // With two blocks already kept, this one is unmapped, after the lock has been released.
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
  // Rounded up, because mincore reports one byte for each page, a partial last page included.
  const size_t pages = (block.size + page - 1) / page;
  std::vector<unsigned char> resident(pages);
  if (mincore(block.start, block.size, resident.data()) != 0) {
    ZeroStreaming(block.start, block.size);
  } else {
    for (size_t i = 0; i < pages;) {
      // Only the lowest bit tells residency; the other bits of the byte are reserved.
      if ((resident[i] & 1) == 0) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < pages && (resident[j] & 1) != 0) ++j;
      // Neighbouring resident pages are zeroed as one run. The minimum stops at the end of the
      // block: with 4 KiB pages and a size of 0x201800, the last run would otherwise end at
      // 0x202000.
      ZeroStreaming(block.start + i * page, std::min(block.size, j * page) - i * page);
      i = j;
    }
  }
  FinishStreamingCopies();
}

// Reuses a kept block or maps a new one, and returns null if the mapping fails, so that
// AllocateRam can fall back to calloc. The shared flag is read only when the memory is released,
// and so covers all writes recorded until then.
std::shared_ptr<uint8_t> LargeRam(size_t size, const std::shared_ptr<bool> &written) {
  std::optional<RamBlock> block = RamBlocks::instance().take(size);
  if (block) {
    if (!block->clean) ZeroUsedPages(*block);
  } else {
    const size_t mapped = size + kLargePage;
    void *raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    // Rounds up to the next 2 MiB boundary: raw 0x10001000 gives 0x10200000. This skips less than
    // one large page, which the extra page in the mapping covers.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + kLargePage - 1) & ~(kLargePage - 1);
#if defined(MADV_HUGEPAGE)
    // Only a hint, so its result is ignored; the memory works with small pages too.
    madvise(reinterpret_cast<void *>(start), size, MADV_HUGEPAGE);
#endif
    // The clean member keeps its default of true, which holds because new anonymous mappings read
    // as zero.
    block = RamBlock{raw, mapped, reinterpret_cast<uint8_t *>(start), size};
  }
  const RamBlock kept = *block;
  return std::shared_ptr<uint8_t>(kept.start, [kept, written](uint8_t *) {
    RamBlock back = kept;
    // Set afresh for each use: a block that was dirty has been zeroed on the way in, so only the
    // writes of this machine count.
    back.clean = !*written;
    RamBlocks::instance().give_back(back);
  });
}
#endif

std::shared_ptr<uint8_t> AllocateRam(uint64_t size, const std::shared_ptr<bool> &written) {
#if defined(__linux__)
  // The upper bound keeps the sum of size and one large page in LargeRam from overflowing. Smaller
  // ranges, and a failed mapping, go to calloc, which zeroes as well.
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

// The range is checked before any memory is taken. The flag is shared between the range and the
// deleter of its memory, so the deleter can still read it when the range is gone.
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
  // Tries the range found last, since polling keeps hitting the same device. An address below the
  // base wraps to a huge unsigned difference, so one comparison tests both ends.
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
    // Among any-width ranges the first one mapped wins, but the loop goes on, as an exact width
    // may still follow.
    if (r.only_width == 0 && any == nullptr) any = r.device;
  }
  return any;
}

// Called by a target during an access, before the line of that access exists. Queuing puts a PCI
// configuration line after the port or window access that caused it. Lines beyond the size of the
// array are dropped.
void PhysicalBus::trace_after(TraceBus bus, char op, uint64_t address, uint64_t value) {
  if (after_count_ < sizeof after_ / sizeof after_[0]) after_[after_count_++] = Line{bus, op, address, value};
}

// The queued lines get the start time of the outer access.
void PhysicalBus::flush_after(double t_us) {
  for (unsigned i = 0; i < after_count_; ++i)
    machine_.trace().record(t_us, after_[i].bus, after_[i].op, after_[i].address, after_[i].value);
  after_count_ = 0;
}

// One MMIO access of 16 or 32 bits: alignment, RAM or device, cost, trace.
template <class T>
T PhysicalBus::mmio_read(uint64_t address) {
  constexpr unsigned kBits = sizeof(T) * 8;
  // Taken before the charge, so the trace shows when the access began.
  const uint64_t t_ns = machine_.clock().now_ns();
  // Any access ends the guarantee; only a 32-bit device read further down can set a new one.
  stable_until_ns_ = 0;
  if ((address & (sizeof(T) - 1)) != 0) {
    machine_.note(
        NoteSeverity::Refused, "bus",
        "unaligned " + std::to_string(kBits) + "-bit mmio read at " + Hex(address) + " (done at the aligned address)");
    // A 32-bit read at 0x1006 is done, charged and traced at 0x1004.
    address &= ~static_cast<uint64_t>(sizeof(T) - 1);
  }
  T value = static_cast<T>(~T{0});
  if (RamRange *ram = find_ram(address)) {
    machine_.charge_access(TraceBus::Mmio, 'r', address, machine_.config().cost.ram_ns);
    // A read that would run past the end of the RAM range keeps the all-ones value.
    if (address + sizeof(T) - ram->base <= ram->size) std::memcpy(&value, ram->memory.get() + (address - ram->base), sizeof(T));
  } else {
    machine_.charge_access(TraceBus::Mmio, 'r', address, machine_.config().cost.mmio_ns);
    if (MmioRange *r = find_mmio(address)) {
      if constexpr (sizeof(T) == 4) {
        value = r->device->read32(address - r->base);
        // Asked after the read, so the answer reflects any change the read made. While the
        // guarantee holds, mmio_read32 returns the stored value without calling the device.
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
      machine_.note(NoteSeverity::Unmodelled, "bus", "mmio read of unmapped address " + Hex(address));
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
    machine_.note(
        NoteSeverity::Refused, "bus",
        "unaligned " + std::to_string(kBits) + "-bit mmio write at " + Hex(address) + " (done at the aligned address)");
    address &= ~static_cast<uint64_t>(sizeof(T) - 1);
  }
  if (RamRange *ram = find_ram(address)) {
    machine_.charge_access(TraceBus::Mmio, 'w', address, machine_.config().cost.ram_ns);
    // A write that would cross the end of the range is charged but stores nothing, and so leaves
    // the written flag alone.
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
      machine_.note(NoteSeverity::Unmodelled, "bus", "mmio write to unmapped address " + Hex(address));
    }
  }
  if (machine_.trace().enabled()) {
    machine_.trace().record(t_ns / 1000.0, TraceBus::Mmio, 'w', address, value);
    flush_after(t_ns / 1000.0);
  }
}

void PhysicalBus::mmio_write32(uint64_t address, uint32_t value) { mmio_write<uint32_t>(address, value); }
// The inline mmio_read32 in Machine.h calls this template, whose body is only here; without the
// instantiation other units would not link.
template uint32_t PhysicalBus::mmio_read<uint32_t>(uint64_t address);
uint16_t PhysicalBus::mmio_read16(uint64_t address) { return mmio_read<uint16_t>(address); }
void PhysicalBus::mmio_write16(uint64_t address, uint16_t value) { mmio_write<uint16_t>(address, value); }

uint32_t PhysicalBus::io_in(uint16_t port, unsigned width) {
  const uint64_t t_ns = machine_.clock().now_ns();
  stable_until_ns_ = 0;
  // Checked before the charge, so a bad width costs no time and is not counted.
  if (width != 1 && width != 2 && width != 4) throw std::invalid_argument("bus: port access of width " + std::to_string(width));
  machine_.charge_access(TraceBus::Io, 'r', port, machine_.config().cost.io_ns);
  uint32_t value = AllOnes(width);
  if (IoDevice *device = find_io(port, width)) {
    // The mask drops bits above the width, whatever the device returns.
    value = device->in(port, width) & AllOnes(width);
  } else {
    machine_.note(NoteSeverity::Unmodelled, "bus", "read of unclaimed port " + Hex(port));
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
  // Done first, so device and trace see the same value: 0x1234 written with width 1 is 0x34.
  value &= AllOnes(width);
  machine_.charge_access(TraceBus::Io, 'w', port, machine_.config().cost.io_ns);
  if (IoDevice *device = find_io(port, width)) {
    device->out(port, width, value);
  } else {
    machine_.note(NoteSeverity::Unmodelled, "bus", "write to unclaimed port " + Hex(port));
  }
  if (machine_.trace().enabled()) {
    machine_.trace().record(t_ns / 1000.0, TraceBus::Io, 'w', port, value);
    flush_after(t_ns / 1000.0);
  }
}

// Looks at RAM without cost, trace or the written flag, so reading through it leaves a block
// clean.
const uint8_t *PhysicalBus::ram_bytes(uint64_t address, uint64_t length) {
  RamRange *ram = find_ram(address);
  if (ram == nullptr) return nullptr;
  uint64_t offset = address - ram->base;
  // Comparing with the room left avoids a sum of offset and length that could overflow.
  if (length > ram->size - offset) return nullptr;
  return ram->memory.get() + offset;
}

// Marks the range written when the pointer is handed out, because the bus cannot see later stores
// through it.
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
  // Length 0 is let through, since subtracting 1 would make nearly any address look wrapped.
  if (length != 0 && address + length - 1 < address) return nullptr;  // wraps
  // An address in RAM is settled here: if the length passes the end of that range the result is
  // null, even when another range follows directly.
  if (find_ram(address) != nullptr) return ram_pointer(address, length);
  MmioRange *r = find_mmio(address);
  if (r == nullptr) return nullptr;
  uint64_t offset = address - r->base;
  if (length > r->size - offset) return nullptr;
  return r->device->host_pointer(offset, length);
}

}  // namespace fl::sim
