// One boot of the module on a machine, as a PEI core and a platform module
// would run it.
//
// The module's load state (every mutable global, in the "flstate" section)
// is snapshotted when the program starts, before any driver code can have
// run, and copied back before each boot.
#include "sim/boot/Boot.h"

#include <cinttypes>
#include <cstring>
#include <memory>

#include "entry/DisplayService.h"

extern "C" {
extern char __start_flstate[] __attribute__((weak));
extern char __stop_flstate[] __attribute__((weak));
}

namespace fl::sim {

namespace {

// The pattern RunBoot leaves in the caller's PixelInformation, which the
// module does not write.
constexpr UINT32 kPixelInformationPattern = 0xA5A5A5A5u;

struct ModuleSnapshot {
  std::vector<char> bytes;
  bool taken = false;

  void take() {
    if (taken) return;
    taken = true;
    const char *start = __start_flstate, *stop = __stop_flstate;
    if (start == nullptr || stop == nullptr || stop <= start) return;
    bytes.assign(start, stop);
  }
  void restore() {
    take();
    if (!bytes.empty()) std::memcpy(__start_flstate, bytes.data(), bytes.size());
  }
};

ModuleSnapshot &Snapshot() {
  static ModuleSnapshot snapshot;
  return snapshot;
}

// Taken at program start.
[[maybe_unused]] const bool kSnapshotAtStart = (Snapshot().take(), true);

}  // namespace

void RestoreModuleState() { Snapshot().restore(); }

namespace {

// A boot from the module's load state (entry point first), or one more
// DisplayInit on the module as the boot before left it.
BootResult Run(Machine &machine, const std::vector<uint8_t> &table, bool again) {
  BootResult result;
  if (!again) RestoreModuleState();
  MachineScope scope(machine);
  VirtualClock &clock = machine.clock();
  const uint64_t start_ns = clock.now_ns();
  const uint64_t start_stalled = machine.stalled_ns();
  const uint64_t start_accesses = machine.access_count();
  const uint64_t start_pool_bytes = machine.pei().allocated_bytes();
  const uint64_t start_allocations = machine.pei().allocation_count();
  uint64_t step_ns = start_ns;

  // The table lives in its own block of exactly its size for the call, so a
  // read past its end is caught by the host's memory checkers.
  std::unique_ptr<uint8_t[]> copy;
  if (!table.empty()) {
    copy = std::make_unique<uint8_t[]>(table.size());
    std::memcpy(copy.get(), table.data(), table.size());
  }

  BootProfile profile(machine);
  try {
    if (!again) {
      profile.begin("entry point");
      result.entry_status = DisplayModuleEntry(nullptr, machine.pei().services());
      machine.pei().module_dispatched();
      profile.end();
      result.entry_time_us = (clock.now_ns() - step_ns) / 1000.0;
    }

    const EFI_GUID guid = DISPLAY_INIT_PPI_GUID;
    auto *service = static_cast<const DISPLAY_INIT_PPI *>(machine.pei().locate(guid));
    result.service_found = service != nullptr;
    if (service != nullptr) {
      step_ns = clock.now_ns();
      profile.begin("DisplayInit");  // until the driver's first mark
      result.init_status = service->DisplayInit(reinterpret_cast<VIDEO_TABLE *>(copy.get()));
      profile.end();
      result.init_time_us = (clock.now_ns() - step_ns) / 1000.0;
      machine.boot_ended();

      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
      info.PixelInformation = {kPixelInformationPattern, kPixelInformationPattern, kPixelInformationPattern,
                               kPixelInformationPattern};
      EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
      mode.Info = &info;
      profile.begin("DisplayGetMode");
      result.get_mode_status = service->DisplayGetMode(&mode);
      profile.end();
      result.mode_valid = result.get_mode_status == EFI_SUCCESS;
      result.info_pointer_kept = mode.Info == &info;
      result.mode = mode;
      result.mode.Info = nullptr;  // pointed into this call's frame
      result.info = info;
    }
  } catch (const HangError &e) {
    result.hang = e.what();
    result.hang_stall_us = machine.budget_passed_in_stall_us();
  }
  profile.end();
  result.profile = profile.steps();
  // A DisplayInit that stops before its first mark (no stall service, say)
  // leaves its own step; an empty one says nothing.
  std::erase_if(result.profile, [](const ProfileStep &s) { return s.step == "DisplayInit" && s.time_ns == 0 && s.accesses == 0; });
  AddProfileFloor(machine, result.profile);
  result.boot_time_us = (clock.now_ns() - start_ns) / 1000.0;
  result.stalled_us = (machine.stalled_ns() - start_stalled) / 1000.0;
  result.accesses = machine.access_count() - start_accesses;
  result.pool_bytes = machine.pei().allocated_bytes() - start_pool_bytes;
  result.pool_allocations = machine.pei().allocation_count() - start_allocations;
  return result;
}

}  // namespace

BootResult RunBoot(Machine &machine, const std::vector<uint8_t> &table) { return Run(machine, table, false); }

BootResult RunDisplayInitAgain(Machine &machine, const std::vector<uint8_t> &table) {
  return Run(machine, table, true);
}

std::string StatusName(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS: return "EFI_SUCCESS";
    case EFI_INVALID_PARAMETER: return "EFI_INVALID_PARAMETER";
    case EFI_UNSUPPORTED: return "EFI_UNSUPPORTED";
    case EFI_NOT_READY: return "EFI_NOT_READY";
    case EFI_DEVICE_ERROR: return "EFI_DEVICE_ERROR";
    case EFI_OUT_OF_RESOURCES: return "EFI_OUT_OF_RESOURCES";
    case EFI_NOT_FOUND: return "EFI_NOT_FOUND";
    case EFI_TIMEOUT: return "EFI_TIMEOUT";
    case EFI_ENCODE_ERROR(10): return "EFI_VOLUME_CORRUPTED";
    case EFI_ENCODE_ERROR(19): return "EFI_NOT_STARTED";
    default: break;
  }
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIX64, static_cast<uint64_t>(status));
  return text;
}

}  // namespace fl::sim
