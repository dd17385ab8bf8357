// An IA32 processor emulated by the Unicorn library, wired to a machine:
// flat 32-bit protected mode at privilege level 0 with SSE enabled, its
// memory the machine's (RAM and memory that devices offer as plain memory,
// such as the graphics aperture, mapped as it is first touched), its other
// memory accesses and its port instructions going to the machine's bus (same
// cost, count, budget and trace as the host seam's calls), and its
// interrupt flag mirrored into the machine at every port access and service
// call.
//
// Stores. The engine sends every store to plain memory through its check
// for code written over, which is most of its time when a boot clears a
// frame buffer. Memory mapped as data is therefore mapped read-only for the
// engine, with a store hook that writes the bytes into the host memory
// itself; memory mapped as code keeps the engine's ordinary stores. A data
// mapping that code runs from becomes an ordinary one when its first block
// runs, so code written there and run again runs as written.
//
// One engine. Opening the engine and translating an image's code is a
// good part of a short boot, so the engine of a boot whose calls all
// returned serves the next boot on the same thread (one engine with exact
// accesses and one without are kept). It keeps the images' pages mapped,
// from its own copy of them: a boot that maps code at the same place
// copies the image in, and the pages that changed since the last boot
// (the image's data, or a different image) lose their translations; code
// mappings the boot does not claim go before its code runs, as does every
// other mapping of the boot before. The processor starts each boot in the
// state the engine was opened in, and the machine's memory gets back what
// the code left in the images' pages.
//
// Faults of the code it runs end the call with an ImageFault whose text
// names the kind, the address and the last bus accesses: an invalid
// instruction, a fetch or access where nothing is mapped, a stack overflow
// (an access below the stack, or the stack pointer there), a call through a
// null pointer, a processor exception, an endless loop that touches neither
// the bus nor a service, a bus access of a width the bus does not carry, and
// a PCI configuration access with interrupts enabled or after
// which the interrupt flag was not restored.
//
// Exact accesses. An access fault names the instruction that made it only
// when the engine keeps the instruction pointer exact at every memory access,
// which takes every load and store off its fast path (about a fifth of a
// boot's time). Without it, such a fault (an access outside any mapped
// range, through a null pointer, below the stack, or a register access of a
// width the bus does not carry) names the block of code it happened in, and
// the ImageFault says so (inexact()): a deterministic boot then runs again
// with exact accesses to name the instruction.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"

struct uc_struct;

namespace fl::sim {

class ImageFault : public std::runtime_error {
 public:
  explicit ImageFault(const std::string &what, bool inexact = false) : std::runtime_error(what), inexact_(inexact) {}
  // The text names the block of code the fault happened in, not the
  // instruction (a processor without exact accesses).
  bool inexact() const { return inexact_; }

 private:
  bool inexact_;
};

class EmulatedCpu {
 public:
  // Names addresses for messages, e.g. "FirstlightDisplay.efi+0x1A2C".
  using Describer = std::function<std::string(uint32_t address)>;
  // A service the emulated code calls: the handler gets the arguments' base
  // (the stack address of the first 32-bit argument) and returns EAX.
  using Service = std::function<uint32_t(uint32_t arguments)>;

  EmulatedCpu(Machine &machine, bool exact_accesses);
  ~EmulatedCpu();
  EmulatedCpu(const EmulatedCpu &) = delete;
  EmulatedCpu &operator=(const EmulatedCpu &) = delete;

  // Host memory of the machine at a guest address (page aligned, whole
  // pages): data, stored through the store hook, or code (a loaded image),
  // with the engine's own stores and their check for code written over.
  enum class Contents { kData, kCode };
  void map_memory(uint32_t address, uint32_t size, uint8_t *host, Contents contents = Contents::kData);
  // Addresses in [address, address + size) are never mapped on first touch:
  // only what map_memory maps there is memory.
  void keep_unmapped(uint32_t address, uint32_t size);
  // The stack: [bottom, top); the page below it stays unmapped.
  void set_stack(uint32_t bottom, uint32_t top) {
    stack_bottom_ = bottom;
    stack_top_ = top;
  }
  // Service entry points: a page of one-byte returns; calling entry i runs
  // services[i] and returns its value in EAX.
  void set_services(uint32_t page, std::vector<Service> services);
  uint32_t service_address(unsigned index) const { return services_page_ + index * kServiceStride; }
  void set_describer(Describer describer) { describer_ = std::move(describer); }

  // Calls the cdecl function at `function` with 32-bit arguments on a fresh
  // stack and returns EAX. Throws ImageFault for a fault of the code, and
  // passes on HangError from the bus or the stall service.
  uint32_t call(uint32_t function, const std::vector<uint32_t> &arguments);

  // Guest memory: throw ImageFault naming `what` when not mapped.
  void read(uint32_t address, void *data, size_t length, const char *what);
  void write(uint32_t address, const void *data, size_t length, const char *what);
  uint32_t read32(uint32_t address, const char *what) {
    uint32_t v;
    read(address, &v, 4, what);
    return v;
  }
  void write32(uint32_t address, uint32_t value, const char *what) { write(address, &value, 4, what); }

  static constexpr uint32_t kPage = 0x1000;
  static constexpr uint32_t kServiceStride = 16;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  uint32_t stack_bottom_ = 0, stack_top_ = 0;
  uint32_t services_page_ = 0;
  Describer describer_;
  friend struct Impl;
};

}  // namespace fl::sim
