// The emulated IA32 processor and its wiring to the machine; see
// EmulatedCpu.h.
//
// Memory. Plain memory the loader sets up (image, stack, services, table)
// is mapped at creation. Every other address is resolved on first touch:
// where the bus offers host memory for the page (its RAM, or a device's
// plain memory such as the graphics aperture through the translation
// table) that memory is mapped, as large a contiguous run as the bus gives;
// in the graphics aperture where the translation table maps no RAM, the
// page is reached through the aperture's translation at each access (as
// memory: the host seam's pointer into the aperture costs no bus access
// either); where a bus device answers, the page is mapped with callbacks
// that send every access to the bus (16- and 32-bit, as the host seam's
// calls), together with the pages around it where a bus device answers (up
// to a register window: the engine looks every access's mapping up among
// all of them, so fewer are faster); elsewhere the access is a fault. Device memory mapped this way is
// dropped again whenever the display controller's translation table is
// written, so the next access follows the new translation. Host memory
// mapped on first touch is data (see EmulatedCpu.h, "Stores").
#include "sim/image/cpu/EmulatedCpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

#include "sim/machine/DisplayController.h"
#include "sim/machine/Hex.h"

namespace fl::sim {

namespace {

constexpr uint32_t kInterruptFlag = 0x200;
constexpr uint32_t kEflagsReserved = 0x2;
constexpr uint64_t kCr0ProtectionEnable = 1u << 0, kCr0MonitorCoprocessor = 1u << 1, kCr0Emulation = 1u << 2,
                   kCr0TaskSwitched = 1u << 3, kCr0ExtensionType = 1u << 4, kCr0NumericError = 1u << 5;
constexpr uint64_t kCr4OsFxsr = 1u << 9, kCr4OsXmmExcept = 1u << 10;
constexpr uint16_t kCodeSelector = 0x08, kDataSelector = 0x10;
constexpr uint64_t kMaxLazyRun = 64ull << 20;
constexpr uint64_t kMaxRegisterRun = 16ull << 20;
constexpr uint16_t kPciPortFirst = 0xCF8, kPciPortLast = 0xCFF;
constexpr unsigned kRecentAccesses = 8;
constexpr uint32_t kNoPort = 0x10000;  // observe_interrupts from a register access
// A loop that touches neither the bus nor a service never ends in virtual
// time; it is stopped after this many blocks of code (under a second of host
// time; a whole boot runs at most some hundred thousand between accesses,
// clearing the frame buffer).
constexpr uint64_t kMaxQuietBlocks = 200'000'000;
// Within the services page: the GDT and the address calls return to.
constexpr uint32_t kGdtOffset = 0xF00;
constexpr uint32_t kReturnOffset = 0xFF0;
constexpr uint8_t kRet = 0xC3, kHlt = 0xF4;

const char *ExceptionName(uint32_t vector) {
  static const char *const kNames[] = {"divide error", "debug", "NMI", "breakpoint", "overflow", "bound range",
                                       "invalid opcode", "device not available", "double fault", "coprocessor segment",
                                       "invalid TSS", "segment not present", "stack fault", "general protection",
                                       "page fault", "reserved", "x87 floating-point", "alignment check",
                                       "machine check", "SIMD floating-point"};
  return vector < sizeof kNames / sizeof kNames[0] ? kNames[vector] : "software interrupt";
}

}  // namespace

struct EmulatedCpu::Impl {
  struct MmioPage {
    Impl *impl;
    uint64_t base;
  };
  struct Region {
    uint64_t base, size;
    bool device_memory;  // plain memory of a device, dropped when the translation changes
    uint8_t *host = nullptr;  // host memory, or none (pages of callbacks)
    bool data = false;        // read-only for the engine, stored through the store hook
  };
  struct Access {
    uint64_t t_ns;
    TraceBus bus;
    char op;
    uint64_t address, value;
  };

  // Code mappings stay mapped between boots (see EmulatedCpu.h, "One
  // engine"): the engine's own copy of the image, the machine's memory it
  // was copied from in this boot (null: unclaimed in this boot).
  struct CodeMapping {
    uint64_t base, size;
    uint8_t *copy;
    uint8_t *from = nullptr;
  };

  EmulatedCpu *cpu;
  Machine *machine;
  const bool exact;
  uc_engine *uc = nullptr;
  uc_context *initial = nullptr;  // the processor as the engine was opened
  std::vector<CodeMapping> code;
  uc_hook services_hook = 0;
  bool services_hooked = false;
  // The last call ended as the code returned (no fault, hang or engine
  // error): the engine may serve the next boot.
  bool reusable = true;
  std::vector<Service> services;
  std::vector<Region> regions;
  std::vector<Region> kept_unmapped;
  std::deque<MmioPage> mmio_pages;
  std::exception_ptr pending;
  bool stopping = false;
  // A fault found in a memory callback, where the instruction pointer is not
  // yet exact: the text is completed with it once the engine has stopped.
  std::string deferred;
  // Blocks of code run since the last bus access or service call.
  uint64_t quiet_blocks = 0;
  // The data mapping the last store went to (an index into regions), and
  // [code_lo, code_hi): addresses with no data mapping, known from the last
  // block of code that was checked (empty when data mappings were added).
  size_t last_store = 0;
  uint64_t code_lo = 0, code_hi = 0;
  // A fault found while the instruction pointer may be its block's first.
  bool inexact_fault = false;
  Access recent[kRecentAccesses]{};
  unsigned recent_next = 0, recent_count = 0;
  // Interrupt-flag bookkeeping around PCI configuration accesses.
  bool config_open = false, flag_before_config = true, flag_outside = true;

  Impl(EmulatedCpu &c, Machine &m, bool exact_accesses) : cpu(&c), machine(&m), exact(exact_accesses) {}
  ~Impl() {
    for (CodeMapping &c : code) std::free(c.copy);
    if (initial != nullptr) uc_context_free(initial);
    if (uc != nullptr) uc_close(uc);
  }

  // Code mappings of an earlier boot that this one has not claimed go
  // before anything else is mapped over them, and before code runs.
  void drop_unclaimed_code(uint64_t base, uint64_t size) {
    for (auto it = code.begin(); it != code.end();) {
      if (it->from == nullptr && it->base < base + size && base < it->base + it->size) {
        uc_ctl_remove_cache(uc, it->base, it->base + it->size);
        uc_mem_unmap(uc, it->base, it->size);
        std::free(it->copy);
        it = code.erase(it);
      } else {
        ++it;
      }
    }
  }

  // An image's pages at base: the engine's copy of them, kept from the last
  // boot when it had them at the same place; pages whose bytes changed
  // since (the image's data, or another image) lose their translations.
  void map_code(uint64_t base, uint64_t size, uint8_t *host) {
    CodeMapping *kept = nullptr;
    for (CodeMapping &c : code)
      if (c.base == base && c.size == size && c.from == nullptr) kept = &c;
    if (kept == nullptr) {
      drop_unclaimed_code(base, size);
      auto *copy = static_cast<uint8_t *>(std::aligned_alloc(kPage, size));
      if (copy == nullptr) throw std::bad_alloc();
      std::memcpy(copy, host, size);
      if (const uc_err err = uc_mem_map_ptr(uc, base, size, UC_PROT_ALL, copy); err != UC_ERR_OK) {
        std::free(copy);
        check(err, "mapping code");
      }
      code.push_back(CodeMapping{base, size, copy});
      kept = &code.back();
    } else {
      for (uint64_t at = 0; at < size; at += kPage) {
        if (std::memcmp(kept->copy + at, host + at, kPage) == 0) continue;
        std::memcpy(kept->copy + at, host + at, kPage);
        check(uc_ctl_remove_cache(uc, base + at, base + at + kPage), "dropping translations");
      }
    }
    kept->from = host;
    regions.push_back(Region{base, size, false, kept->copy, false});
  }

  // Takes the engine for a new boot: the processor as opened, no mapping
  // but the kept code.
  void attach(EmulatedCpu &c, Machine &m) {
    cpu = &c;
    machine = &m;
    check(uc_context_restore(uc, initial), "resetting the processor");
  }

  // Ends a boot: the machine's memory gets what the code left in the
  // images' pages; every other mapping goes (with its translations, so
  // that code run from data memory in this boot is not found in the next).
  // False: the engine cannot serve another boot.
  bool detach() {
    bool ok = reusable;
    for (CodeMapping &c : code) {
      if (c.from != nullptr) std::memcpy(c.from, c.copy, c.size);
      c.from = nullptr;
    }
    for (const Region &r : regions) {
      bool is_code = false;
      for (const CodeMapping &c : code) is_code = is_code || c.base == r.base;
      if (is_code) continue;
      uc_ctl_remove_cache(uc, r.base, r.base + r.size);
      ok = uc_mem_unmap(uc, r.base, r.size) == UC_ERR_OK && ok;
    }
    if (services_hooked) ok = uc_hook_del(uc, services_hook) == UC_ERR_OK && ok;
    services_hooked = false;
    regions.clear();
    kept_unmapped.clear();
    mmio_pages.clear();
    services.clear();
    pending = nullptr;
    stopping = false;
    deferred.clear();
    quiet_blocks = 0;
    last_store = 0;
    code_lo = code_hi = 0;
    inexact_fault = false;
    recent_next = recent_count = 0;
    config_open = false;
    flag_before_config = flag_outside = true;
    return ok;
  }

  void check(uc_err err, const char *what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("emulated cpu: ") + what + ": " + uc_strerror(err));
  }

  uint32_t reg(int id) {
    uint32_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
  }

  std::string describe(uint32_t address) const {
    std::string text = Hex(address, HexCase::kUpper, 8);
    if (cpu->describer_) {
      const std::string where = cpu->describer_(address);
      if (!where.empty()) text += " (" + where + ")";
    }
    return text;
  }

  std::string last_accesses() const {
    if (recent_count == 0) return "no bus access before it";
    std::string text = "last bus accesses (T_US BUS OP ADDRESS VALUE):";
    const unsigned n = std::min(recent_count, kRecentAccesses);
    for (unsigned i = 0; i < n; ++i) {
      const Access &a = recent[(recent_next + kRecentAccesses - n + i) % kRecentAccesses];
      char line[96];
      std::snprintf(line, sizeof line, " [%.3f %s %c 0x%" PRIx64 " 0x%" PRIx64 "]", a.t_ns / 1000.0, TraceBusName(a.bus),
                    a.op, a.address, a.value);
      text += line;
    }
    return text;
  }

  // Ends the run with a fault of the emulated code.
  void fault(const std::string &what) {
    if (stopping) return;
    stop(std::make_exception_ptr(ImageFault("image fault: " + what + "; " + last_accesses(), inexact_fault)));
  }
  // Where the instruction making a memory access is, as far as it is known.
  std::string accessing_instruction() {
    const uint32_t eip = reg(UC_X86_REG_EIP);
    if (exact) return describe(eip);
    inexact_fault = true;
    return "an instruction of the block of code at " + describe(eip);
  }
  // Stops through the engine's own access error, after which the
  // instruction pointer is the faulting instruction's.
  bool defer(const std::string &text) {
    if (stopping) return false;
    stopping = true;
    deferred = text;
    return false;
  }
  void stop(std::exception_ptr e) {
    if (stopping) return;
    stopping = true;
    pending = std::move(e);
    uc_emu_stop(uc);
  }

  void remember(TraceBus bus, char op, uint64_t address, uint64_t value, uint64_t t_ns) {
    quiet_blocks = 0;
    recent[recent_next] = Access{t_ns, bus, op, address, value};
    recent_next = (recent_next + 1) % kRecentAccesses;
    ++recent_count;
  }

  // The interrupt flag: mirrored into the machine at every bus access;
  // cleared during PCI configuration accesses and back as it was after them.
  void observe_interrupts(bool config_access, uint32_t port) {
    // Register accesses outside a configuration sequence only matter to
    // the check that ends one; reading the flags costs a trip into the
    // engine, so they skip it otherwise.
    if (!config_access && !config_open && port == kNoPort) return;
    const bool enabled = (reg(UC_X86_REG_EFLAGS) & kInterruptFlag) != 0;
    machine->interrupts_enabled = enabled;
    if (config_access) {
      if (enabled) {
        char text[96];
        std::snprintf(text, sizeof text, "PCI configuration port 0x%X accessed with interrupts enabled", port);
        fault(text);
      }
      if (!config_open) {
        config_open = true;
        flag_before_config = flag_outside;
      }
      return;
    }
    if (config_open) {
      config_open = false;
      if (enabled != flag_before_config)
        fault(std::string("the interrupt flag was not restored after a PCI configuration access (interrupts ") +
              (flag_before_config ? "were enabled before it and are still disabled" : "were disabled before it and are now enabled") +
              ", noticed at the next bus access or service call)");
    }
    flag_outside = enabled;
  }

  bool kept(uint64_t address) const {
    for (const Region &r : kept_unmapped)
      if (address - r.base < r.size) return true;
    return false;
  }
  // Bytes from base up to the next mapped or kept region (or limit).
  uint64_t room(uint64_t base, uint64_t limit) const {
    uint64_t end = base + limit;
    for (const auto *list : {&regions, &kept_unmapped})
      for (const Region &r : *list)
        if (r.base >= base && r.base < end) end = r.base;
    return end - base;
  }
  // Bytes below end down to the previous mapped or kept region (or limit).
  uint64_t room_below(uint64_t end, uint64_t limit) const {
    uint64_t start = end > limit ? end - limit : 0;
    for (const auto *list : {&regions, &kept_unmapped})
      for (const Region &r : *list)
        if (r.base + r.size <= end && r.base + r.size > start) start = r.base + r.size;
    return end - start;
  }

  void map_host(uint64_t base, uint64_t size, uint8_t *host, bool device_memory, bool data) {
    drop_unclaimed_code(base, size);
    check(uc_mem_map_ptr(uc, base, size, UC_PROT_ALL, host), "mapping memory");
    if (data) {
      if (const uc_err err = uc_mem_protect(uc, base, size, UC_PROT_READ | UC_PROT_EXEC); err != UC_ERR_OK) {
        uc_mem_unmap(uc, base, size);
        check(err, "mapping data memory");
      }
      code_lo = code_hi = 0;
    }
    regions.push_back(Region{base, size, device_memory, host, data});
  }

  Region *data_region(uint64_t address) {
    if (last_store < regions.size()) {
      Region &r = regions[last_store];
      if (r.data && address - r.base < r.size) return &r;
    }
    for (size_t i = 0; i < regions.size(); ++i) {
      if (regions[i].data && address - regions[i].base < regions[i].size) {
        last_store = i;
        return &regions[i];
      }
    }
    return nullptr;
  }

  // Code is about to run at [address, address + size): a data mapping
  // there becomes ordinary memory, whose stores the engine checks for code
  // written over.
  void code_runs(uint64_t address, uint64_t size) {
    const uint64_t end = address + std::max<uint64_t>(size, 1);
    if (address >= code_lo && end <= code_hi) return;
    uint64_t lo = 0, hi = ~0ull;
    for (Region &r : regions) {
      if (!r.data) continue;
      if (r.base < end && address < r.base + r.size) {
        check(uc_mem_protect(uc, r.base, r.size, UC_PROT_ALL), "making data memory code");
        r.data = false;
      } else if (r.base + r.size <= address) {
        lo = std::max(lo, r.base + r.size);
      } else {
        hi = std::min(hi, r.base);
      }
    }
    code_lo = lo;
    code_hi = hi;
  }

  // Resolves an address touched for the first time; false: nothing is there.
  bool map_lazily(uint64_t address, bool fetch) {
    const uint64_t page = address & ~static_cast<uint64_t>(kPage - 1);
    if (page > 0xFFFFFFFFull || kept(page)) return false;
    PhysicalBus &bus = machine->bus();
    auto *host = static_cast<uint8_t *>(bus.host_pointer(page, kPage));
    if (host != nullptr) {
      const bool ram = bus.ram_bytes(page, kPage) != nullptr;
      uint64_t size = kPage;
      const uint64_t limit = room(page, std::min<uint64_t>(kMaxLazyRun, 0x100000000ull - page));
      while (size * 2 <= limit && bus.host_pointer(page, size * 2) == host) size *= 2;
      map_host(page, size, host, !ram, true);
      return true;
    }
    if (fetch) return false;
    if (page - aperture_base() < DisplayController::kApertureSize) {
      // Aperture pages the translation table does not map to RAM: reached
      // through the aperture's own translation, as memory (no bus cost,
      // as the host seam's pointer into the aperture has none).
      mmio_pages.push_back(MmioPage{this, page});
      MmioPage *p = &mmio_pages.back();
      drop_unclaimed_code(page, kPage);
      check(uc_mmio_map(uc, page, kPage, &ApertureRead, p, &ApertureWrite, p), "mapping an aperture page");
      regions.push_back(Region{page, kPage, false});
      return true;
    }
    if (!bus.decodes(page)) return false;
    const uint64_t aperture = aperture_base();
    auto registers = [&](uint64_t p) {
      return bus.decodes(p) && bus.host_pointer(p, kPage) == nullptr &&
             p - aperture >= DisplayController::kApertureSize;
    };
    const uint64_t above = room(page, std::min<uint64_t>(kMaxRegisterRun, 0x100000000ull - page));
    const uint64_t below = room_below(page, kMaxRegisterRun);
    uint64_t base = page, end = page + kPage;
    while (end - page < above && end - base < kMaxRegisterRun && registers(end)) end += kPage;
    while (page - base < below && end - base < kMaxRegisterRun && registers(base - kPage)) base -= kPage;
    mmio_pages.push_back(MmioPage{this, base});
    MmioPage *p = &mmio_pages.back();
    drop_unclaimed_code(base, end - base);
    check(uc_mmio_map(uc, base, end - base, &MmioRead, p, &MmioWrite, p), "mapping register pages");
    regions.push_back(Region{base, end - base, false});
    return true;
  }

  void drop_device_memory() {
    for (auto it = regions.begin(); it != regions.end();) {
      if (it->device_memory) {
        uc_mem_unmap(uc, it->base, it->size);
        it = regions.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The graphics aperture's base while the controller decodes memory, else
  // an address no page has.
  uint64_t aperture_base() {
    PciFunction &pci = machine->display().pci();
    if ((pci.config_read(0x04, 2) & 0x2) == 0) return ~0ull;
    const uint64_t base = pci.config_read(0x18, 4) & ~(DisplayController::kApertureSize - 1);
    return base == 0 ? ~0ull : base;
  }

  bool is_translation_table(uint64_t address) {
    bool any = false;
    for (const Region &r : regions) any = any || r.device_memory;
    if (!any) return false;
    const uint64_t bar0 = machine->display().pci().config_read(0x10, 4) & ~0xFull;
    return address - (bar0 + DisplayController::kTranslationTableOffset) <
           DisplayController::kRegisterWindowSize - DisplayController::kTranslationTableOffset;
  }

  // --- callbacks (no exception may leave them) ---------------------------------
  static uint64_t MmioRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
    auto *page = static_cast<MmioPage *>(user);
    Impl &s = *page->impl;
    if (s.stopping) return 0;
    const uint64_t address = page->base + offset;
    try {
      s.observe_interrupts(false, kNoPort);
      if (s.stopping) return 0;
      const uint64_t t = s.machine->clock().now_ns();
      uint64_t value;
      if (size == 4) {
        value = s.machine->bus().mmio_read32(address);
      } else if (size == 2) {
        value = s.machine->bus().mmio_read16(address);
      } else {
        s.fault(std::to_string(size * 8) + "-bit read of register address " + Hex(address, HexCase::kUpper, 8) +
                " (the bus carries 16- and 32-bit accesses) by " + s.accessing_instruction());
        return 0;
      }
      s.remember(TraceBus::Mmio, 'r', address, value, t);
      return value;
    } catch (...) {
      s.stop(std::current_exception());
      return 0;
    }
  }

  static void MmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
    auto *page = static_cast<MmioPage *>(user);
    Impl &s = *page->impl;
    if (s.stopping) return;
    const uint64_t address = page->base + offset;
    try {
      s.observe_interrupts(false, kNoPort);
      if (s.stopping) return;
      const uint64_t t = s.machine->clock().now_ns();
      if (size == 4) {
        s.machine->bus().mmio_write32(address, static_cast<uint32_t>(value));
      } else if (size == 2) {
        s.machine->bus().mmio_write16(address, static_cast<uint16_t>(value));
      } else {
        s.fault(std::to_string(size * 8) + "-bit write of register address " + Hex(address, HexCase::kUpper, 8) +
                " (the bus carries 16- and 32-bit accesses) by " + s.accessing_instruction());
        return;
      }
      s.remember(TraceBus::Mmio, 'w', address, value, t);
      if (s.is_translation_table(address)) s.drop_device_memory();
    } catch (...) {
      s.stop(std::current_exception());
    }
  }

  static uint64_t ApertureRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
    auto *page = static_cast<MmioPage *>(user);
    Impl &s = *page->impl;
    MmioDevice &aperture = s.machine->display().aperture();
    const uint64_t at = page->base + offset - s.aperture_base();
    uint64_t value = 0;
    for (unsigned done = 0; done < size; done += 4) {
      const uint64_t a = at + done;
      const uint32_t dword = aperture.read32(a & ~3ull);
      value |= static_cast<uint64_t>(size < 4 ? dword >> ((a & 3) * 8) : dword) << (done * 8);
    }
    return size >= 8 ? value : value & ((1ull << (size * 8)) - 1);
  }

  static void ApertureWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
    auto *page = static_cast<MmioPage *>(user);
    Impl &s = *page->impl;
    MmioDevice &aperture = s.machine->display().aperture();
    const uint64_t at = page->base + offset - s.aperture_base();
    if (size < 4) {
      const unsigned shift = static_cast<unsigned>((at & 3) * 8);
      const uint32_t mask = static_cast<uint32_t>(((1ull << (size * 8)) - 1) << shift);
      const uint32_t dword = aperture.read32(at & ~3ull);
      aperture.write32(at & ~3ull, (dword & ~mask) | (static_cast<uint32_t>(value << shift) & mask));
      return;
    }
    for (unsigned done = 0; done < size; done += 4) aperture.write32(at + done, static_cast<uint32_t>(value >> (done * 8)));
  }

  static uint32_t PortIn(uc_engine *, uint32_t port, int size, void *user) {
    Impl &s = *static_cast<Impl *>(user);
    if (s.stopping) return 0;
    try {
      s.observe_interrupts(port >= kPciPortFirst && port <= kPciPortLast, port);
      if (s.stopping) return 0;
      const uint64_t t = s.machine->clock().now_ns();
      const uint32_t value = s.machine->bus().io_in(static_cast<uint16_t>(port), static_cast<unsigned>(size));
      s.remember(TraceBus::Io, 'r', port, value, t);
      return value;
    } catch (...) {
      s.stop(std::current_exception());
      return 0;
    }
  }

  static void PortOut(uc_engine *, uint32_t port, int size, uint32_t value, void *user) {
    Impl &s = *static_cast<Impl *>(user);
    if (s.stopping) return;
    try {
      s.observe_interrupts(port >= kPciPortFirst && port <= kPciPortLast, port);
      if (s.stopping) return;
      const uint64_t t = s.machine->clock().now_ns();
      s.machine->bus().io_out(static_cast<uint16_t>(port), static_cast<unsigned>(size), value);
      s.remember(TraceBus::Io, 'w', port, value, t);
    } catch (...) {
      s.stop(std::current_exception());
    }
  }

  static bool Unmapped(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *user) {
    Impl &s = *static_cast<Impl *>(user);
    if (s.stopping) return false;
    try {
      const uint32_t esp = s.reg(UC_X86_REG_ESP);
      const bool fetch = type == UC_MEM_FETCH_UNMAPPED;
      const uint32_t stack_bottom = s.cpu->stack_bottom_;
      if (fetch && address < kPage) {
        uint32_t from = 0;
        const bool known = uc_mem_read(s.uc, esp, &from, 4) == UC_ERR_OK;
        s.fault("call through a null pointer: execution reached " + Hex(address, HexCase::kUpper, 8) +
                (known ? ", called from " + s.describe(from - 1) : std::string()));
        return false;
      }
      if (!fetch && ((address < stack_bottom && address + kPage >= stack_bottom) ||
                     (esp < stack_bottom && esp + kPage * 16 >= stack_bottom)))
        return s.defer("stack overflow: " + std::string(type == UC_MEM_WRITE_UNMAPPED ? "write" : "read") + " at " +
                       Hex(address, HexCase::kUpper, 8) + " below the stack (" + Hex(stack_bottom, HexCase::kUpper, 8) +
                       " to " + Hex(s.cpu->stack_top_, HexCase::kUpper, 8) + "), by ");
      if (!fetch && address < kPage)
        return s.defer(std::string(type == UC_MEM_WRITE_UNMAPPED ? "write" : "read") + " through a null pointer at " +
                       Hex(address, HexCase::kUpper, 8) + ", by ");
      if (s.map_lazily(address, fetch)) return true;
      if (fetch) {
        s.fault("instruction fetch at " + Hex(address, HexCase::kUpper, 8) + ", outside any mapped range");
        return false;
      }
      return s.defer(std::string(type == UC_MEM_WRITE_UNMAPPED ? "write" : "read") + " of " + std::to_string(size) +
                     " bytes at " + Hex(address, HexCase::kUpper, 8) + ", outside any mapped range, by ");
    } catch (...) {
      s.stop(std::current_exception());
    }
    return false;
  }

  static void Block(uc_engine *, uint64_t address, uint32_t size, void *user) {
    Impl &s = *static_cast<Impl *>(user);
    try {
      s.code_runs(address, size);
    } catch (...) {
      s.stop(std::current_exception());
      return;
    }
    if (++s.quiet_blocks > kMaxQuietBlocks)
      s.fault("endless loop: " + std::to_string(kMaxQuietBlocks) +
              " blocks of code ran without a bus access or a service call, the last at " +
              s.describe(static_cast<uint32_t>(address)));
  }

  static void NeverCalled(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *) {}

  // A store to data memory (read-only for the engine, which then drops it):
  // its bytes go to the host memory here. A store across the end of a data
  // mapping is split by the engine; what lies outside the data mappings it
  // stores itself.
  static bool Store(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t value, void *user) {
    Impl &s = *static_cast<Impl *>(user);
    if (size < 1 || size > 8) return false;
    const auto *bytes = reinterpret_cast<const uint8_t *>(&value);
    Region *r = s.data_region(address);
    if (r != nullptr && address - r->base <= r->size - static_cast<uint64_t>(size)) {
      std::memcpy(r->host + (address - r->base), bytes, static_cast<size_t>(size));
      return true;
    }
    bool any = false;
    for (int i = 0; i < size; ++i) {
      if (Region *b = s.data_region(address + static_cast<uint64_t>(i))) {
        b->host[address + static_cast<uint64_t>(i) - b->base] = bytes[i];
        any = true;
      }
    }
    return any;
  }

  static bool InvalidInstruction(uc_engine *, void *user) {
    Impl &s = *static_cast<Impl *>(user);
    s.fault("invalid instruction at " + s.describe(s.reg(UC_X86_REG_EIP)));
    return false;
  }

  static void Interrupt(uc_engine *, uint32_t vector, void *user) {
    Impl &s = *static_cast<Impl *>(user);
    if (vector == 6) {
      s.fault("invalid instruction at " + s.describe(s.reg(UC_X86_REG_EIP)));
      return;
    }
    s.fault("processor exception " + std::to_string(vector) + " (" + ExceptionName(vector) + ") at " +
            s.describe(s.reg(UC_X86_REG_EIP)));
  }

  static void ServiceEntry(uc_engine *, uint64_t address, uint32_t, void *user) {
    Impl &s = *static_cast<Impl *>(user);
    if (s.stopping) return;
    const uint64_t index = (address - s.cpu->services_page_) / kServiceStride;
    if (index >= s.services.size()) return;
    try {
      s.observe_interrupts(false, 0);
      if (s.stopping) return;
      s.quiet_blocks = 0;
      const uint32_t arguments = s.reg(UC_X86_REG_ESP) + 4;
      const uint32_t result = s.services[index](arguments);
      if (s.stopping) return;
      uc_reg_write(s.uc, UC_X86_REG_EAX, &result);
    } catch (...) {
      s.stop(std::current_exception());
    }
  }
};

namespace {

// Engines of boots that ended as their code returned, one of each kind
// (exact accesses or not) per thread, for the next boot.
struct EnginePool {
  std::unique_ptr<EmulatedCpu::Impl> kept[2];
};
thread_local EnginePool engine_pool;

}  // namespace

EmulatedCpu::EmulatedCpu(Machine &machine, bool exact_accesses) {
  std::unique_ptr<Impl> &kept = engine_pool.kept[exact_accesses ? 1 : 0];
  if (kept) {
    impl_ = std::move(kept);
    impl_->attach(*this, machine);
    return;
  }
  impl_ = std::make_unique<Impl>(*this, machine, exact_accesses);
  Impl &s = *impl_;
  s.check(uc_open(UC_ARCH_X86, UC_MODE_32, &s.uc), "opening the engine");
  s.check(uc_context_alloc(s.uc, &s.initial), "keeping the processor's state");
  s.check(uc_context_save(s.uc, s.initial), "keeping the processor's state");
  uc_hook h;
  s.check(uc_hook_add(s.uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(&Impl::Unmapped), &s, 1, 0),
          "adding the memory hook");
  s.check(uc_hook_add(s.uc, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void *>(&Impl::Store), &s, 1, 0),
          "adding the store hook");
  // Exact accesses: a memory hook makes the engine keep the instruction
  // pointer exact at every access (and take every access off its fast
  // path); its range is one no code reaches, so it never runs.
  if (exact_accesses)
    s.check(uc_hook_add(s.uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&Impl::NeverCalled),
                        &s, 0xFFFFFFF0ull, 0xFFFFFFFFull),
            "adding the access hook");
  s.check(uc_hook_add(s.uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(&Impl::Block), &s, 1, 0), "adding the block hook");
  s.check(uc_hook_add(s.uc, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void *>(&Impl::InvalidInstruction), &s, 1, 0),
          "adding the instruction hook");
  s.check(uc_hook_add(s.uc, &h, UC_HOOK_INTR, reinterpret_cast<void *>(&Impl::Interrupt), &s, 1, 0),
          "adding the interrupt hook");
  s.check(uc_hook_add(s.uc, &h, UC_HOOK_INSN, reinterpret_cast<void *>(&Impl::PortIn), &s, 1, 0, UC_X86_INS_IN),
          "adding the port hook");
  s.check(uc_hook_add(s.uc, &h, UC_HOOK_INSN, reinterpret_cast<void *>(&Impl::PortOut), &s, 1, 0, UC_X86_INS_OUT),
          "adding the port hook");
}

EmulatedCpu::~EmulatedCpu() {
  std::unique_ptr<Impl> &kept = engine_pool.kept[impl_->exact ? 1 : 0];
  if (impl_->detach() && !kept) kept = std::move(impl_);
}

void EmulatedCpu::map_memory(uint32_t address, uint32_t size, uint8_t *host, Contents contents) {
  if ((address | size) % kPage != 0 || size == 0) throw std::invalid_argument("emulated cpu: memory not in whole pages");
  if (contents == Contents::kCode) {
    impl_->map_code(address, size, host);
  } else {
    impl_->map_host(address, size, host, false, true);
  }
}

void EmulatedCpu::keep_unmapped(uint32_t address, uint32_t size) {
  impl_->kept_unmapped.push_back(Impl::Region{address, size, false});
}

void EmulatedCpu::set_services(uint32_t page, std::vector<Service> services) {
  Impl &s = *impl_;
  if (services.size() * kServiceStride > kGdtOffset) throw std::invalid_argument("emulated cpu: too many services");
  services_page_ = page;
  s.services = std::move(services);
  // One `ret` per service, the GDT of the flat segments, and a `hlt` where
  // calls from the host return to (emulation stops on reaching it).
  std::vector<uint8_t> bytes(kPage, 0);
  for (size_t i = 0; i < s.services.size(); ++i) bytes[i * kServiceStride] = kRet;
  const uint64_t gdt[3] = {0, 0x00CF9A000000FFFFull, 0x00CF92000000FFFFull};  // null, code, data: base 0, 4 GiB
  std::memcpy(&bytes[kGdtOffset], gdt, sizeof gdt);
  bytes[kReturnOffset] = kHlt;
  write(page, bytes.data(), bytes.size(), "the services page");
  if (s.services_hooked) s.check(uc_hook_del(s.uc, s.services_hook), "replacing the services hook");
  s.services_hooked = false;
  s.check(uc_hook_add(s.uc, &s.services_hook, UC_HOOK_CODE, reinterpret_cast<void *>(&Impl::ServiceEntry), &s, page,
                      page + s.services.size() * kServiceStride - 1),
          "adding the services hook");
  s.services_hooked = true;

  // Flat 32-bit protected mode, privilege level 0, SSE enabled.
  uc_x86_mmr gdtr{};
  gdtr.base = page + kGdtOffset;
  gdtr.limit = sizeof gdt - 1;
  s.check(uc_reg_write(s.uc, UC_X86_REG_GDTR, &gdtr), "loading the GDT");
  uint64_t cr0 = 0;
  uc_reg_read(s.uc, UC_X86_REG_CR0, &cr0);
  cr0 = (cr0 | kCr0ProtectionEnable | kCr0MonitorCoprocessor | kCr0ExtensionType | kCr0NumericError) &
        ~(kCr0Emulation | kCr0TaskSwitched);
  s.check(uc_reg_write(s.uc, UC_X86_REG_CR0, &cr0), "setting CR0");
  uint64_t cr4 = 0;
  uc_reg_read(s.uc, UC_X86_REG_CR4, &cr4);
  cr4 |= kCr4OsFxsr | kCr4OsXmmExcept;
  s.check(uc_reg_write(s.uc, UC_X86_REG_CR4, &cr4), "setting CR4");
  uint32_t selector = kCodeSelector;
  s.check(uc_reg_write(s.uc, UC_X86_REG_CS, &selector), "loading CS");
  selector = kDataSelector;
  for (int r : {UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS})
    s.check(uc_reg_write(s.uc, r, &selector), "loading a data segment");
}

uint32_t EmulatedCpu::call(uint32_t function, const std::vector<uint32_t> &arguments) {
  Impl &s = *impl_;
  const uint32_t return_address = services_page_ + kReturnOffset;
  // Arguments right to left, the first one 16-byte aligned, then the
  // return address.
  uint32_t esp = (stack_top_ - 4 * static_cast<uint32_t>(arguments.size())) & ~0xFu;
  for (size_t i = 0; i < arguments.size(); ++i) write32(esp + 4 * static_cast<uint32_t>(i), arguments[i], "the stack");
  esp -= 4;
  write32(esp, return_address, "the stack");
  const uint32_t zero = 0;
  for (int r : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI,
                UC_X86_REG_EBP})
    uc_reg_write(s.uc, r, &zero);
  uc_reg_write(s.uc, UC_X86_REG_ESP, &esp);
  const uint32_t eflags = kEflagsReserved | (s.machine->interrupts_enabled ? kInterruptFlag : 0);
  uc_reg_write(s.uc, UC_X86_REG_EFLAGS, &eflags);
  s.flag_outside = s.machine->interrupts_enabled;
  s.config_open = false;
  s.stopping = false;
  s.pending = nullptr;
  s.deferred.clear();
  s.inexact_fault = false;
  s.quiet_blocks = 0;

  s.drop_unclaimed_code(0, 1ull << 32);
  s.reusable = false;
  const uc_err err = uc_emu_start(s.uc, function, return_address, 0, 0);
  if (s.pending) {
    std::exception_ptr e = s.pending;
    s.pending = nullptr;
    std::rethrow_exception(e);
  }
  const uint32_t eip = s.reg(UC_X86_REG_EIP);
  if (!s.deferred.empty()) {
    const std::string text =
        s.deferred + s.accessing_instruction() + ", stack pointer " + Hex(s.reg(UC_X86_REG_ESP), HexCase::kUpper, 8);
    s.deferred.clear();
    s.stopping = false;
    s.fault(text);
    std::rethrow_exception(s.pending);
  }
  if (err != UC_ERR_OK) {
    s.fault(std::string(uc_strerror(err)) + " at " + s.describe(eip));
    std::rethrow_exception(s.pending);
  }
  if (eip != return_address) {
    s.fault("the processor stopped at " + s.describe(eip) + " instead of returning");
    std::rethrow_exception(s.pending);
  }
  s.observe_interrupts(false, 0);
  if (s.pending) std::rethrow_exception(s.pending);
  s.reusable = true;
  return s.reg(UC_X86_REG_EAX);
}

void EmulatedCpu::read(uint32_t address, void *data, size_t length, const char *what) {
  if (uc_mem_read(impl_->uc, address, data, length) != UC_ERR_OK)
    throw ImageFault("image fault: " + std::string(what) + " at " + Hex(address, HexCase::kUpper, 8) + " (" +
                     std::to_string(length) + " bytes) is not in memory; " + impl_->last_accesses());
}

void EmulatedCpu::write(uint32_t address, const void *data, size_t length, const char *what) {
  // Data memory directly (the engine's own write would make the mapping
  // writable and read-only again around it).
  if (Impl::Region *r = impl_->data_region(address); r != nullptr && length <= r->size - (address - r->base)) {
    std::memcpy(r->host + (address - r->base), data, length);
    return;
  }
  if (uc_mem_write(impl_->uc, address, data, length) != UC_ERR_OK)
    throw ImageFault("image fault: " + std::string(what) + " at " + Hex(address, HexCase::kUpper, 8) + " (" +
                     std::to_string(length) + " bytes) is not in memory; " + impl_->last_accesses());
}

}  // namespace fl::sim
