// The HOB list of an image boot, in emulated memory as the PI standard lays
// it out (volume 3): the handoff information table first, the HOBs modules
// create behind it, an end-of-list HOB last. CreateHob hands out the next
// piece of the list's free memory, its length rounded up to 8 bytes, with
// its header written; GetHobList answers the list's start. What modules
// built is read back for the report.
#pragma once

#include <cstdint>
#include <vector>

#include "Uefi.h"
#include "sim/boot/Boot.h"

namespace fl::sim {

class GuestHobList {
 public:
  // The list's memory: `size` bytes at `address`, reached at `host`.
  GuestHobList(uint32_t address, uint8_t *host, uint32_t size);

  uint32_t list() const { return address_; }
  EFI_STATUS create(uint16_t type, uint16_t length, uint32_t *hob);
  // The HOBs after the handoff table, up to the end of the list.
  std::vector<BootHob> read() const;

 private:
  uint32_t address_;
  uint8_t *host_;
  uint32_t size_;
};

}  // namespace fl::sim
