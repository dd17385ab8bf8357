// An IA32 processor emulated by the Unicorn library, wired to a machine:
// flat 32-bit protected mode at privilege level 0 with SSE enabled, its
// memory the machine's (RAM and memory that devices offer as plain memory,
// such as the graphics aperture, mapped as it is first touched), its other
// memory accesses and its port instructions going to the machine's bus (same
// cost, count, budget and trace as the host seam's calls), and its
// interrupt flag mirrored into the machine at every port access and service
// call.
//
// Faults of the code it runs end the call with an ImageFault whose text
// names the kind, the address and the last bus accesses: an invalid
// instruction, a fetch or access where nothing is mapped, a stack overflow
// (an access below the stack, or the stack pointer there), a call through a
// null pointer, a processor exception, an endless loop that touches neither
// the bus nor a service, a bus access of a width the bus does not carry, and
// a PCI configuration access with interrupts enabled or after
// which the interrupt flag was not restored.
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
  using std::runtime_error::runtime_error;
};

class EmulatedCpu {
 public:
  // Names addresses for messages, e.g. "FirstlightDisplay.efi+0x1A2C".
  using Describer = std::function<std::string(uint32_t address)>;
  // A service the emulated code calls: the handler gets the arguments' base
  // (the stack address of the first 32-bit argument) and returns EAX.
  using Service = std::function<uint32_t(uint32_t arguments)>;

  explicit EmulatedCpu(Machine &machine);
  ~EmulatedCpu();
  EmulatedCpu(const EmulatedCpu &) = delete;
  EmulatedCpu &operator=(const EmulatedCpu &) = delete;

  // Host memory of the machine at a guest address (page aligned, whole pages).
  void map_memory(uint32_t address, uint32_t size, uint8_t *host);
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
