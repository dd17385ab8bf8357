// A PEI core model: a real EFI_PEI_SERVICES table with InstallPpi, LocatePpi
// and AllocatePool, a PPI database, a pool with a capacity that is never
// freed (with a failure switch), and the stall PPI advancing the clock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Uefi.h"

namespace fl::sim {

class Machine;

class PeiCore {
 public:
  PeiCore(Machine &machine, uint64_t pool_capacity);
  ~PeiCore();

  // The pointer a PEI core hands to a module's entry point.
  const EFI_PEI_SERVICES **services();

  // Installs the stall PPI (done at construction; remove_stall_ppi() takes
  // it away for the test of a platform without one).
  void remove_stall_ppi();
  void install_stall_ppi();  // once more, when it is not installed
  // Whether the platform has a stall service: installed from the start (as
  // at construction), none at all, or one that a module dispatched after
  // the display module installs (the PPI appears once the next module's
  // entry point has returned: see module_dispatched).
  enum class StallService { kInstalled, kAbsent, kAfterModule };
  void set_stall_service(StallService service);
  // A boot runner calls this when a module's entry point has returned; the
  // core goes on to the next module.
  void module_dispatched();
  // The core's own stall PPI, installed or not.
  const EFI_PEI_STALL_PPI *stall_ppi() const;

  // Pool failure switch: fail the K-th allocation (1-based, counting from
  // now) and every one after it, or fail once N more bytes would be handed
  // out. 0 turns a switch off.
  void fail_allocation_at(uint64_t k);
  void fail_after_bytes(uint64_t n);
  uint64_t allocation_count() const;
  uint64_t allocated_bytes() const;
  // Allocations answered EFI_OUT_OF_RESOURCES (by a switch or a full pool).
  uint64_t refused_allocations() const;
  // InstallPpi answers this status instead of installing (EFI_SUCCESS: off).
  void fail_install_with(EFI_STATUS status);

  // PPI database look-up, as a platform module would do it.
  void *locate(const EFI_GUID &guid, UINTN instance = 0) const;
  uint64_t stall_calls() const;
  // The pool's memory (page aligned, capacity rounded up to whole pages),
  // for a processor that reaches it at an address of its own.
  uint8_t *pool_memory();
  uint64_t pool_span() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace fl::sim
