// The PEI services as an emulated IA32 module sees them: the services table,
// the stall PPI and its descriptor laid out in emulated memory in their IA32
// form, each function pointer leading to an entry of the emulated processor
// that calls the machine's PEI core model. The core keeps the one PPI
// database, the pool (reached at its own emulated address) with its failure
// switches, and the stall that advances virtual time; this layer only
// carries arguments and results across (pointers, 32-bit statuses).
//
// A PPI the module installs is entered in the core's database as a proxy
// that remembers its emulated address, so that LocatePpi, from the module
// or from the boot runner, answers with what the module installed.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "Uefi.h"
#include "sim/image/cpu/EmulatedCpu.h"
#include "sim/image/cpu/GuestHobs.h"
#include "sim/image/cpu/GuestVolumes.h"

namespace fl::sim {

class GuestPeiServices {
 public:
  // area: one page of emulated memory for the table and the stall PPI;
  // pool_address: where the core's pool memory is mapped.
  GuestPeiServices(Machine &machine, EmulatedCpu &cpu, uint32_t area, uint32_t pool_address);

  // The HOB list and the firmware volumes behind GetHobList, CreateHob and
  // the firmware-volume services (before services(); without them those
  // answer EFI_UNSUPPORTED, as the services the core does not have).
  void attach(GuestHobList *hobs, const GuestVolumes *volumes) {
    hobs_ = hobs;
    volumes_ = volumes;
  }
  // The services, in the order of entry numbers that write_tables uses.
  std::vector<EmulatedCpu::Service> services();
  // Writes the table and the stall PPI (after the cpu's services are set).
  void write_tables();
  // What the entry point is given: the address of the table pointer.
  uint32_t services_pointer() const { return area_; }
  // The emulated address of a PPI the module installed (0: none).
  uint32_t locate(const EFI_GUID &guid, UINTN instance = 0) const;

 private:
  struct Proxy {
    EFI_GUID guid;
    uint32_t ppi;
    uint32_t descriptor;
  };
  uint32_t install(uint32_t arguments);
  uint32_t locate_service(uint32_t arguments);
  uint32_t allocate(uint32_t arguments);
  uint32_t stall(uint32_t arguments);
  uint32_t get_hob_list(uint32_t arguments);
  uint32_t create_hob(uint32_t arguments);
  uint32_t find_next_volume(uint32_t arguments);
  uint32_t find_next_file(uint32_t arguments);
  uint32_t find_section_data(uint32_t arguments);
  uint32_t find_file_by_name(uint32_t arguments);

  Machine &machine_;
  EmulatedCpu &cpu_;
  uint32_t area_;
  uint32_t pool_address_;
  const EFI_PEI_SERVICES **host_services_;
  const EFI_PEI_STALL_PPI *host_stall_;  // the core's own, installed or not
  GuestHobList *hobs_ = nullptr;
  const GuestVolumes *volumes_ = nullptr;
  std::deque<Proxy> proxies_;
  std::set<const void *> proxy_addresses_;
  std::deque<std::vector<EFI_PEI_PPI_DESCRIPTOR>> lists_;  // the core keeps pointers into them
};

// 32-bit statuses of the image and the host's EFI_STATUS.
uint32_t GuestStatus(EFI_STATUS status);
EFI_STATUS HostStatus(uint32_t status);

}  // namespace fl::sim
