// The machine: PCI configuration space (the 0xCF8/0xCFC mechanism and the
// memory-mapped window), the stall service, budgets, hang reports and notes.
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
#include <cstdint>
#include <cstring>

#include <optional>
#include <vector>

#include "sim/machine/DisplayController.h"
#include "sim/machine/Hex.h"

namespace fl::sim {

namespace {

uint32_t AllOnes(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : ((1u << (width * 8)) - 1); }

constexpr uint64_t kPciWindowBase = 0xE0000000;
constexpr uint64_t kPciWindowSize = 256ull << 20;
constexpr uint16_t kPciAddressPort = 0xCF8;
constexpr uint16_t kPciDataPort = 0xCFC;
constexpr uint32_t kPciEnable = 0x80000000u;
constexpr uint32_t kPciAddressKept = 0x80FFFFFCu;

}  // namespace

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
      machine.note(NoteSeverity::Unmodelled, "pci", "write to absent function " + Hex(trace_address(k, 0)));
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
Machine::Machine(const MachineConfig &config)
    : config_(config), bus_(*this), recent_(new Recent[kRecent]) {
  pci_ = std::make_unique<PciHost>(*this);
  bus_.map_io(kPciAddressPort, 1, &pci_->ports, "pci address port", 4);
  bus_.map_io(kPciDataPort, 4, &pci_->ports, "pci data port");
  bus_.map_mmio(kPciWindowBase, kPciWindowSize, &pci_->window, "pci configuration window");
  pei_ = std::make_unique<PeiCore>(*this, config_.pool_capacity);
  display_ = std::make_unique<DisplayController>(*this, config_);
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
  const bool within = clock_.now_ns() <= limit;
  const uint64_t start = clock_.now_ns();
  clock_.advance_ns(ns);
  if (stall_spans_.size() < kMaxStallSpans) {
    stall_spans_.emplace_back(start, clock_.now_ns());
  } else {
    stall_spans_complete_ = false;
  }
  stalled_ns_ += ns;
  ++stalls_;
  if (within && clock_.now_ns() > limit) budget_stall_us_ = microseconds;
  check_budget();
}

void Machine::need(uint64_t from_ns, uint64_t until_ns) {
  if (until_ns <= from_ns) return;
  // A polling loop says the same need again and again: keep it once.
  if (!needs_.empty() && needs_.back().first == from_ns) {
    needs_.back().second = std::max(needs_.back().second, until_ns);
    return;
  }
  needs_.emplace_back(from_ns, until_ns);
}

std::optional<uint64_t> Machine::needed_stall_ns(uint64_t from_ns, uint64_t to_ns) {
  if (!stall_spans_complete_) return std::nullopt;
  late_needs_.clear();
  for (const auto &source : need_sources_) source();
  std::vector<std::pair<uint64_t, uint64_t>> merged = needs_;
  merged.insert(merged.end(), late_needs_.begin(), late_needs_.end());
  std::sort(merged.begin(), merged.end());
  size_t kept = 0;
  for (const auto &n : merged) {
    if (kept != 0 && n.first <= merged[kept - 1].second) {
      merged[kept - 1].second = std::max(merged[kept - 1].second, n.second);
    } else {
      merged[kept++] = n;
    }
  }
  merged.resize(kept);
  // Stall spans are in time order and do not overlap.
  uint64_t needed = 0;
  size_t n = 0;
  for (const auto &[s0, s1] : stall_spans_) {
    const uint64_t a = std::max(s0, from_ns), b = std::min(s1, to_ns);
    if (a >= b) continue;
    while (n < merged.size() && merged[n].second <= a) ++n;
    for (size_t m = n; m < merged.size() && merged[m].first < b; ++m) {
      const uint64_t lo = std::max(a, merged[m].first), hi = std::min(b, merged[m].second);
      if (hi > lo) needed += hi - lo;
    }
  }
  return needed;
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
    message += std::string("; polling ") + TraceBusName(bus) + " " + Hex(best->first.second);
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

}  // namespace fl::sim
