// An image boot; see ImageBoot.h.
//
// Emulated memory: the loader's RAM on the machine's bus at
// kModuleMemoryBase, used as
//   +0x0000  the PEI services area (services pointer, table, stall PPI)
//   +0x1000  the services' entries, the GDT, the return address of calls
//   +0x2000  the records handed to DisplayGetMode
//   +0x3000  unmapped guard page
//   +0x4000  the stack, 256 KiB, with an unmapped guard page above it
//   0x200000 the image (relocated), followed by unmapped space
//   ...      the video table, ending at the end of the loader's RAM, so
//            that a read past its last byte faults
// and the PEI core's pool at kPoolAddress. Every address in the loader's
// RAM that is not one of these stays unmapped.
#include "sim/image/cpu/ImageBoot.h"

#include <cstdio>
#include <cstring>

#include "sim/image/cpu/EmulatedCpu.h"
#include "sim/image/cpu/GuestPeiServices.h"
#include "sim/boot/BootProfile.h"
#include "sim/machine/Machine.h"
#include "sim/machine/Hex.h"

namespace fl::sim {

namespace {

constexpr uint32_t kPage = EmulatedCpu::kPage;
constexpr uint32_t kServicesArea = kModuleMemoryBase;
constexpr uint32_t kServicesPage = kModuleMemoryBase + 0x1000;
constexpr uint32_t kRecordsPage = kModuleMemoryBase + 0x2000;
constexpr uint32_t kInfoRecord = kRecordsPage;
constexpr uint32_t kModeRecord = kRecordsPage + 0x40;
constexpr uint32_t kPixelInformationPattern = 0xA5A5A5A5u;

// 5B2E7A90-13C4-4D8F-9E61-A47C3B2D05F8: the service the image installs.
const EFI_GUID kDisplayInitPpiGuid = {0x5B2E7A90, 0x13C4, 0x4D8F, {0x9E, 0x61, 0xA4, 0x7C, 0x3B, 0x2D, 0x05, 0xF8}};

uint32_t RoundUp(uint32_t value) { return (value + kPage - 1) & ~(kPage - 1); }

// Where an image boot's pieces lie in the loader's RAM.
struct ModuleMemory {
  uint8_t *ram = nullptr;  // kModuleMemoryBase on the bus
  uint32_t image_span = 0;
  uint32_t table_address = 0;
  uint32_t table_span = 0;
  uint8_t *at(uint32_t address) const { return ram + (address - kModuleMemoryBase); }
};

// Maps the loader's RAM on the machine's bus (kept for later boots on the
// same machine), zeroes what a boot uses, lays out the image and copies
// the table to the end of the RAM.
ModuleMemory PlaceImageAndTable(Machine &machine, const std::vector<uint8_t> &table, const PeImage &image) {
  ModuleMemory memory;
  memory.image_span = RoundUp(image.size_of_image);
  if (memory.image_span > kImageMaxSize)
    throw ImageError(image.name + ": SizeOfImage " + Hex(image.size_of_image, HexCase::kUpper) + " is larger than the " +
                     Hex(kImageMaxSize, HexCase::kUpper) + " bytes the loader places images in");
  memory.table_span = RoundUp(static_cast<uint32_t>(std::min<size_t>(table.size(), kModuleMemoryEnd)));
  memory.table_address = kModuleMemoryEnd - static_cast<uint32_t>(table.size());
  if (table.size() > kModuleMemoryEnd - (kImageLoadAddress + memory.image_span + kPage))
    throw ImageError("the video table (" + std::to_string(table.size()) + " bytes) does not fit the loader's memory");

  PhysicalBus &bus = machine.bus();
  const uint32_t module_size = kModuleMemoryEnd - kModuleMemoryBase;
  memory.ram = bus.ram_pointer(kModuleMemoryBase, module_size);
  if (memory.ram == nullptr) {
    try {
      memory.ram = bus.map_ram(kModuleMemoryBase, module_size, "module memory");
    } catch (const std::invalid_argument &e) {
      throw ImageError(std::string("the machine has no room for the image loader's memory at 0x100000 to 0x800000: ") +
                       e.what());
    }
  }
  // What a boot uses starts zeroed (the rest stays unmapped).
  std::memset(memory.at(kServicesArea), 0, 3 * kPage);
  std::memset(memory.at(kStackBottom), 0, kStackTop - kStackBottom);
  if (memory.table_span != 0) std::memset(memory.at(kModuleMemoryEnd - memory.table_span), 0, memory.table_span);
  LayOutPeImage(image, kImageLoadAddress, memory.at(kImageLoadAddress));
  if (!table.empty()) std::memcpy(memory.at(memory.table_address), table.data(), table.size());
  return memory;
}

// What the processor may touch: the services area, the stack, the image,
// the table and the PEI core's pool; the rest of the loader's RAM faults.
void MapForProcessor(EmulatedCpu &cpu, Machine &machine, const ModuleMemory &memory) {
  cpu.keep_unmapped(kModuleMemoryBase, kModuleMemoryEnd - kModuleMemoryBase);
  cpu.map_memory(kServicesArea, 3 * kPage, memory.at(kServicesArea));
  cpu.map_memory(kStackBottom, kStackTop - kStackBottom, memory.at(kStackBottom));
  cpu.set_stack(kStackBottom, kStackTop);
  cpu.map_memory(kImageLoadAddress, memory.image_span, memory.at(kImageLoadAddress));
  if (memory.table_span != 0) {
    cpu.map_memory(kModuleMemoryEnd - memory.table_span, memory.table_span,
                   memory.at(kModuleMemoryEnd - memory.table_span));
  }
  PeiCore &pei = machine.pei();
  if (pei.pool_span() != 0) {
    if (pei.pool_span() > 0x40000000u)
      throw ImageError("the PEI pool of " + std::to_string(pei.pool_span()) + " bytes does not fit the emulated memory");
    for (uint64_t a = kPoolAddress; a < kPoolAddress + pei.pool_span(); a += 0x100000)
      if (machine.bus().decodes(a))
        throw ImageError("the machine's memory map has something at " + Hex(a, HexCase::kUpper) +
                         ", where the image loader puts the PEI pool");
    cpu.map_memory(kPoolAddress, static_cast<uint32_t>(pei.pool_span()), pei.pool_memory());
  }
}

// Names an emulated address for fault reports: a place in the image (file,
// offset, section), the stack, the PEI services or the table.
void DescribeAddresses(EmulatedCpu &cpu, const PeImage &image, const std::vector<uint8_t> &table,
                       uint32_t table_address) {
  cpu.set_describer([&image, table_address, &table](uint32_t address) -> std::string {
    if (address - kImageLoadAddress < image.size_of_image) {
      const uint32_t rva = address - kImageLoadAddress;
      const PeSection *s = image.section_at(rva);
      std::string name = image.name;
      const size_t slash = name.find_last_of('/');
      if (slash != std::string::npos) name = name.substr(slash + 1);
      return name + "+" + Hex(rva, HexCase::kUpper) + (s != nullptr ? " in " + s->name : std::string());
    }
    if (address - kStackBottom < kStackTop - kStackBottom) return "the stack";
    if (address - kServicesArea < 3 * kPage) return "the PEI services";
    if (!table.empty() && address - table_address < table.size()) return "the video table";
    return "";
  });
}

uint32_t Get32(const uint8_t *p, unsigned offset) {
  uint32_t v;
  std::memcpy(&v, p + offset, 4);
  return v;
}

// DisplayGetMode through the service's pointer, with the IA32 records: the
// mode information (36 bytes, PixelInformation at 16) and the mode
// (MaxMode, Mode, Info, SizeOfInfo, FrameBufferBase at 16, FrameBufferSize
// at 24; 32 bytes). The result's records are what the call left.
void CallDisplayGetMode(EmulatedCpu &cpu, uint32_t display_get_mode, BootResult &result) {
  uint8_t info[36] = {};
  for (unsigned i = 0; i < 4; ++i) std::memcpy(info + 16 + 4 * i, &kPixelInformationPattern, 4);
  uint8_t mode[32] = {};
  std::memcpy(mode + 8, &kInfoRecord, 4);
  cpu.write(kInfoRecord, info, sizeof info, "the mode information record");
  cpu.write(kModeRecord, mode, sizeof mode, "the mode record");
  result.get_mode_status = HostStatus(cpu.call(display_get_mode, {kModeRecord}));
  result.mode_valid = result.get_mode_status == EFI_SUCCESS;
  cpu.read(kInfoRecord, info, sizeof info, "the mode information record");
  cpu.read(kModeRecord, mode, sizeof mode, "the mode record");
  result.info_pointer_kept = Get32(mode, 8) == kInfoRecord;
  result.mode.MaxMode = Get32(mode, 0);
  result.mode.Mode = Get32(mode, 4);
  result.mode.Info = nullptr;
  result.mode.SizeOfInfo = Get32(mode, 12);
  std::memcpy(&result.mode.FrameBufferBase, mode + 16, 8);
  result.mode.FrameBufferSize = Get32(mode, 24);
  result.info.Version = Get32(info, 0);
  result.info.HorizontalResolution = Get32(info, 4);
  result.info.VerticalResolution = Get32(info, 8);
  result.info.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(Get32(info, 12));
  result.info.PixelInformation = {Get32(info, 16), Get32(info, 20), Get32(info, 24), Get32(info, 28)};
  result.info.PixelsPerScanLine = Get32(info, 32);
}

}  // namespace

BootResult RunImageBoot(Machine &machine, const std::vector<uint8_t> &table, const PeImage &image) {
  const ModuleMemory memory = PlaceImageAndTable(machine, table, image);
  EmulatedCpu cpu(machine);
  MapForProcessor(cpu, machine, memory);
  DescribeAddresses(cpu, image, table, memory.table_address);
  GuestPeiServices services(machine, cpu, kServicesArea, kPoolAddress);
  cpu.set_services(kServicesPage, services.services());
  services.write_tables();

  BootResult result;
  MachineScope scope(machine);
  PeiCore &pei = machine.pei();
  VirtualClock &clock = machine.clock();
  const uint64_t start_ns = clock.now_ns();
  const uint64_t start_stalled = machine.stalled_ns();
  const uint64_t start_accesses = machine.access_count();
  const uint64_t start_pool_bytes = pei.allocated_bytes();
  const uint64_t start_allocations = pei.allocation_count();
  uint64_t step_ns = start_ns;
  // The image carries no profile marks: its profile has the three calls.
  BootProfile profile(machine);

  // The three calls a PEI core and a platform module make; a fault ends
  // the one it happens in.
  const char *step = "entry point";
  try {
    profile.begin(step);
    result.entry_status =
        HostStatus(cpu.call(kImageLoadAddress + image.entry_rva, {0, services.services_pointer()}));
    result.entry_time_us = (clock.now_ns() - step_ns) / 1000.0;

    const uint32_t service = services.locate(kDisplayInitPpiGuid);
    result.service_found = service != 0;
    if (service != 0) {
      const uint32_t display_init = cpu.read32(service, "the display service's DisplayInit pointer");
      const uint32_t display_get_mode = cpu.read32(service + 4, "the display service's DisplayGetMode pointer");
      step_ns = clock.now_ns();
      step = "DisplayInit";
      profile.begin(step);
      result.init_status = HostStatus(cpu.call(display_init, {table.empty() ? 0u : memory.table_address}));
      result.init_time_us = (clock.now_ns() - step_ns) / 1000.0;
      machine.boot_ended();
      step = "DisplayGetMode";
      profile.begin(step);
      CallDisplayGetMode(cpu, display_get_mode, result);
    }
  } catch (const HangError &e) {
    result.hang = e.what();
    result.hang_stall_us = machine.budget_passed_in_stall_us();
  } catch (const ImageFault &e) {
    result.fault = e.what();
    result.fault_in = step;
  }
  profile.end();
  result.profile = profile.steps();
  result.pool_bytes = pei.allocated_bytes() - start_pool_bytes;
  result.pool_allocations = pei.allocation_count() - start_allocations;
  result.boot_time_us = (clock.now_ns() - start_ns) / 1000.0;
  result.stalled_us = (machine.stalled_ns() - start_stalled) / 1000.0;
  result.accesses = machine.access_count() - start_accesses;
  return result;
}

}  // namespace fl::sim
