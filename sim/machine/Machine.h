// The virtual machine the driver runs on: one virtual clock (VirtualClock.h),
// a physical bus (PhysicalBus.h), PCI configuration space (PciFunction.h and
// the configuration mechanism), a PEI core model, the processor's interrupt
// flag, a trace of every access and the budgets that turn a hung boot into a
// report.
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
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "sim/boot/PeiCore.h"
#include "sim/machine/Notes.h"
#include "sim/machine/PciFunction.h"
#include "sim/machine/PhysicalBus.h"
#include "sim/machine/Trace.h"
#include "sim/machine/VirtualClock.h"

namespace fl::sim {

// The machine's description, filled from a board. What is attached to the
// machine and the device models' fault switches are the platform's
// (sim/platform/VirtualPlatform.h).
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
  uint32_t clock_fuse = 0;           // clock unit fuse register
  // Whether a range of the graphics aperture can be handed out as host
  // memory in one piece (the seam's MapPhysicalRange, the console drawing,
  // image mode's memory map). A platform that cannot map it answers every
  // such request with nothing: aperture accesses still go through the
  // translation table one at a time, and the driver leaves the frame
  // buffer uncleared (what the fuzz boards use to skip the clear).
  bool aperture_mappable = true;
  // PEI core.
  uint64_t pool_capacity = 4u << 20;
  Budget budget;
  AccessCost cost;
};

class DisplayController;

class Machine {
 public:
  // The bare machine: bus, PCI space, PEI core and the display controller's
  // register file; the platform (sim/platform) attaches the device models.
  explicit Machine(const MachineConfig &config);
  virtual ~Machine();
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
  // The stall (microseconds asked for) in which the virtual-time budget
  // passed, when it passed in one; 0 when it did not.
  uint64_t budget_passed_in_stall_us() const { return budget_stall_us_; }
  uint64_t access_count() const { return accesses_; }
  uint64_t stalled_ns() const { return stalled_ns_; }
  uint64_t stall_count() const { return stalls_; }

  // The boot's floor. A model that makes the driver wait says so: from now
  // until `until_ns` (virtual time) the part is not ready (a PLL locking, a
  // transfer on the wire, a panel powering up, a frame to its vertical
  // blank, a delay a panel needs). Stall time while some part is not ready
  // counts as needed; stall time while every part is ready is time a wait
  // could have saved. needed_stall_ns() <= stalled_ns().
  void need_until(uint64_t until_ns) { need(clock_.now_ns(), until_ns); }
  void need(uint64_t from_ns, uint64_t until_ns);
  // A need known only later (a panel judges its power sequence from its
  // history): a source, added by a model in its constructor, is called each
  // time the floor is taken and says them with late_need().
  void add_need_source(std::function<void()> source) { need_sources_.push_back(std::move(source)); }
  void late_need(uint64_t from_ns, uint64_t until_ns) {
    if (until_ns > from_ns) late_needs_.emplace_back(from_ns, until_ns);
  }
  // The stall time between from_ns and to_ns while some part was not
  // ready (the needs' union); nothing when the boot stalled too often to
  // keep every stall (more than kMaxStallSpans).
  std::optional<uint64_t> needed_stall_ns(uint64_t from_ns, uint64_t to_ns);
  static constexpr size_t kMaxStallSpans = 1u << 22;
  // Every stall so far, [start, end) in virtual ns, in time order (the
  // first kMaxStallSpans).
  const std::vector<std::pair<uint64_t, uint64_t>> &stall_spans() const { return stall_spans_; }

  // What the machine and its models noticed (Notes.h).
  void note(NoteSeverity severity, const std::string &unit, const std::string &what) {
    notes_.note(severity, unit, what);
  }
  Notes &notes() { return notes_; }
  const Notes &notes() const { return notes_; }
  // Total count of the notes whose "unit: what" starts with prefix.
  uint64_t note_count(const std::string &prefix = "") const { return notes_.count_text(prefix); }

  // What a model judges once the driver has returned from DisplayInit (the
  // state the firmware leaves its devices in: a PHY group powered with no
  // user, a semaphore still held). A boot runner calls boot_ended() after
  // each DisplayInit that returned (not after a hang); the checks note in
  // the store.
  void on_boot_end(std::function<void()> check) { boot_end_checks_.push_back(std::move(check)); }
  void boot_ended() {
    for (const auto &check : boot_end_checks_) check();
  }

  // Models live as long as the machine, which finds each by its type.
  template <class T, class... Args>
  T &make_model(Args &&...args) {
    auto model = std::make_shared<T>(std::forward<Args>(args)...);
    T &ref = *model;
    models_.push_back(model);
    model_index_[std::type_index(typeid(T))] = model.get();
    return ref;
  }
  // The model of type T made on this machine; null when there is none.
  template <class T>
  T *find_model() const {
    auto it = model_index_.find(std::type_index(typeid(T)));
    return it == model_index_.end() ? nullptr : static_cast<T *>(it->second);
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
  Notes notes_{clock_};
  Trace trace_;
  PhysicalBus bus_;
  std::unique_ptr<PeiCore> pei_;
  std::unique_ptr<DisplayController> display_;
  struct PciHost;
  std::unique_ptr<PciHost> pci_;
  // The index outlives the models (members go in reverse order).
  std::map<std::type_index, void *> model_index_;
  std::vector<std::function<void()>> boot_end_checks_;
  std::vector<std::shared_ptr<void>> models_;
  uint64_t accesses_ = 0;
  uint64_t stalled_ns_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> stall_spans_, needs_, late_needs_;
  bool stall_spans_complete_ = true;
  std::vector<std::function<void()>> need_sources_;
  uint64_t stalls_ = 0;
  uint64_t budget_stall_us_ = 0;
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
