// Runs the driver on a machine as a PEI core and a platform module would:
// restores the module's load state, calls the entry point, locates the
// display service by its GUID, calls DisplayInit with the table and then
// DisplayGetMode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DisplayTypes.h"
#include "sim/boot/BootProfile.h"
#include "sim/machine/Machine.h"

namespace fl::sim {

// A HOB a module built, as the boot read it back from the HOB list.
struct BootHob {
  uint16_t type = 0;
  uint16_t length = 0;  // header included
  uint32_t address = 0;
  std::optional<EFI_GUID> name;  // GUID extension HOBs
  std::vector<uint8_t> data;     // behind the header (and the GUID)
  bool damaged = false;          // its length does not fit the list: the read stopped here
};

// What a platform module did in an image boot: its entry point's status
// and, when it installed its result service, each step's status.
struct PlatformModuleRun {
  std::string image;
  EFI_STATUS entry_status = EFI_SUCCESS;
  bool result_found = false;
  EFI_STATUS service_status = 0, table_status = 0, init_status = 0, get_mode_status = 0, hob_status = 0;
  uint32_t table_address = 0;
  uint32_t table_size = 0;
};

struct BootResult {
  EFI_STATUS entry_status = EFI_SUCCESS;
  bool service_found = false;
  EFI_STATUS init_status = EFI_SUCCESS;
  EFI_STATUS get_mode_status = EFI_NOT_READY;
  bool mode_valid = false;  // DisplayGetMode answered EFI_SUCCESS
  // The mode record as DisplayGetMode left it; its Info pointer is cleared
  // (it pointed at the call's own record, copied into info).
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  bool info_pointer_kept = false;  // DisplayGetMode left the caller's Info pointer as it was
  double entry_time_us = 0;
  double init_time_us = 0;
  double boot_time_us = 0;   // virtual time from the entry point to the end of DisplayGetMode
  double stalled_us = 0;     // part of it spent in the stall service
  uint64_t accesses = 0;
  // PEI pool handed out during the boot.
  uint64_t pool_bytes = 0;
  uint64_t pool_allocations = 0;
  // Step by step: "entry point", the steps of DisplayInit, "DisplayGetMode"
  // (up to where it stopped when the boot hung).
  std::vector<ProfileStep> profile;
  std::optional<std::string> hang;  // set when the boot passed a budget
  // The stall the virtual-time budget passed in (the microseconds the driver
  // asked for), when it passed in one; 0 when not.
  uint64_t hang_stall_us = 0;
  // Image boots only: the image faulted (an invalid instruction, an access
  // where nothing is mapped, a stack overflow, a call through a null
  // pointer...); the text names the address and the last bus accesses.
  std::optional<std::string> fault;
  // The call the fault ended: "entry point", "platform module",
  // "DisplayInit" or "DisplayGetMode".
  std::string fault_in;
  // Image boots with a platform module (a second image): what it did, and
  // the HOBs built (the handoff table and the end of the list left out).
  std::optional<PlatformModuleRun> platform;
  std::vector<BootHob> hobs;
};

// The table is copied into machine memory for the duration of the call.
BootResult RunBoot(Machine &machine, const std::vector<uint8_t> &table);

// A platform module that calls DisplayInit once more (and DisplayGetMode)
// on the module as the last RunBoot on this machine left it: no restore of
// the load state, no entry point. The service is located again.
BootResult RunDisplayInitAgain(Machine &machine, const std::vector<uint8_t> &table);

// The module's load state: snapshotted once, restored before each boot.
void RestoreModuleState();

// "EFI_SUCCESS", "EFI_UNSUPPORTED", ... or "0x...." for other values.
std::string StatusName(EFI_STATUS status);

}  // namespace fl::sim
