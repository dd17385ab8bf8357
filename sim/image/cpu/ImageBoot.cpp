// An image boot; see ImageBoot.h.
//
// Emulated memory: the loader's RAM on the machine's bus at
// kModuleMemoryBase, used as
//   +0x0000  the PEI services area (services pointer, table, stall PPI)
//   +0x1000  the services' entries, the GDT, the return address of calls
//   +0x2000  the records handed to DisplayGetMode
//   +0x3000  unmapped guard page
//   +0x4000  the stack, 256 KiB, with an unmapped guard page above it
//   0x150000 the HOB list, 64 KiB
//   0x200000 the image (relocated), each further image at the next 64 KiB
//            boundary behind it, followed by unmapped space
//   ...      the video table (a boot of one image), ending at the end of
//            the loader's RAM, so that a read past its last byte faults
// and the PEI core's pool at kPoolAddress, the board's firmware volume at
// kVolumeAddress. Every address in the loader's RAM that is not one of
// these stays unmapped.
#include "sim/image/cpu/ImageBoot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sim/image/cpu/EmulatedCpu.h"
#include "sim/image/cpu/GuestPeiServices.h"
#include "sim/image/pack/FirmwareFile.h"
#include "sim/image/pack/ModuleInf.h"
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

// 132D72C9-888E-46EF-816B-A10E02A61C41: the platform module's result.
const EFI_GUID kPlatformResultPpiGuid = {0x132D72C9, 0x888E, 0x46EF, {0x81, 0x6B, 0xA1, 0x0E, 0x02, 0xA6, 0x1C, 0x41}};
// Its IA32 layout: Revision, then ServiceStatus, TableStatus, InitStatus,
// GetModeStatus, HobStatus (32-bit statuses), Table, TableSize.
constexpr uint32_t kPlatformResultSize = 32;
constexpr uint32_t kPlatformResultRevision = 1;
constexpr EFI_STATUS kNotStarted = EFI_ENCODE_ERROR(19);
constexpr uint32_t kImageAlignment = 0x10000;

uint32_t RoundUp(uint32_t value, uint32_t to = kPage) { return (value + to - 1) & ~(to - 1); }

// Where an image boot's pieces lie in the loader's RAM.
struct ModuleMemory {
  uint8_t *ram = nullptr;  // kModuleMemoryBase on the bus
  std::vector<uint32_t> load;  // each image's address
  std::vector<uint32_t> span;  // and its pages
  uint32_t images_end = 0;
  uint32_t table_address = 0;
  uint32_t table_span = 0;
  uint8_t *at(uint32_t address) const { return ram + (address - kModuleMemoryBase); }
};

// Maps the loader's RAM on the machine's bus (kept for later boots on the
// same machine), zeroes what a boot uses, lays out the images one behind
// the other and copies the table (when the runner hands one over) to the
// end of the RAM.
ModuleMemory PlaceImagesAndTable(Machine &machine, const std::vector<uint8_t> &table,
                                 const std::vector<const PeImage *> &images) {
  ModuleMemory memory;
  uint32_t next = kImageLoadAddress;
  for (size_t i = 0; i < images.size(); ++i) {
    const uint32_t span = RoundUp(images[i]->size_of_image);
    if (span > kImageMaxSize || next - kImageLoadAddress > kImageMaxSize - span)
      throw ImageError(images[i]->name + ": SizeOfImage " + Hex(images[i]->size_of_image, HexCase::kUpper) +
                       (i == 0 ? std::string(" is") : std::string(" with the images before it is")) +
                       " larger than the " + Hex(kImageMaxSize, HexCase::kUpper) + " bytes the loader places images in");
    memory.load.push_back(next);
    memory.span.push_back(span);
    memory.images_end = next + span;
    next = RoundUp(next + span, kImageAlignment);
  }
  memory.table_span = RoundUp(static_cast<uint32_t>(std::min<size_t>(table.size(), kModuleMemoryEnd)));
  memory.table_address = kModuleMemoryEnd - static_cast<uint32_t>(table.size());
  if (table.size() > kModuleMemoryEnd - (memory.images_end + kPage))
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
  for (size_t i = 0; i < images.size(); ++i) LayOutPeImage(*images[i], memory.load[i], memory.at(memory.load[i]));
  if (!table.empty()) std::memcpy(memory.at(memory.table_address), table.data(), table.size());
  return memory;
}

// Page-aligned host memory that the emulated processor maps.
struct PageBuffer {
  explicit PageBuffer(size_t size) : size(size), bytes(static_cast<uint8_t *>(std::aligned_alloc(kPage, size))) {
    if (bytes == nullptr) throw std::bad_alloc();
    std::memset(bytes, 0xFF, size);
  }
  ~PageBuffer() { std::free(bytes); }
  PageBuffer(const PageBuffer &) = delete;
  PageBuffer &operator=(const PageBuffer &) = delete;
  size_t size;
  uint8_t *bytes;
};

// The board's firmware volume: its table as a platform's flash keeps it,
// the raw section of a freeform file, in a volume of the packer's making.
std::unique_ptr<PageBuffer> MakeBoardVolume(Machine &machine, const std::vector<uint8_t> &table,
                                            const ImageBootSetup &setup) {
  if (!setup.table_file || table.empty()) return nullptr;
  std::vector<uint8_t> fv;
  try {
    fv = BuildFirmwareVolume({BuildRawDataFile(table, *setup.table_file)}, {"the video table"});
  } catch (const PackError &e) {
    throw ImageError(std::string("the board's firmware volume cannot hold its table: ") + e.what());
  }
  auto volume = std::make_unique<PageBuffer>(RoundUp(static_cast<uint32_t>(fv.size())));
  std::memcpy(volume->bytes, fv.data(), fv.size());
  for (uint64_t a = kVolumeAddress; a < kVolumeAddress + volume->size; a += kPage)
    if (machine.bus().decodes(a))
      throw ImageError("the machine's memory map has something at " + Hex(a, HexCase::kUpper) +
                       ", where the board's firmware volume lies");
  return volume;
}

// What the processor may touch: the services area, the stack, the HOB
// list, the images, the table, the board's volume and the PEI core's pool;
// the rest of the loader's RAM faults.
void MapForProcessor(EmulatedCpu &cpu, Machine &machine, const ModuleMemory &memory, const PageBuffer *volume) {
  cpu.keep_unmapped(kModuleMemoryBase, kModuleMemoryEnd - kModuleMemoryBase);
  cpu.map_memory(kServicesArea, 3 * kPage, memory.at(kServicesArea));
  cpu.map_memory(kStackBottom, kStackTop - kStackBottom, memory.at(kStackBottom));
  cpu.set_stack(kStackBottom, kStackTop);
  cpu.map_memory(kHobListAddress, kHobListSize, memory.at(kHobListAddress));
  for (size_t i = 0; i < memory.load.size(); ++i)
    cpu.map_memory(memory.load[i], memory.span[i], memory.at(memory.load[i]), EmulatedCpu::Contents::kCode);
  if (memory.table_span != 0) {
    cpu.map_memory(kModuleMemoryEnd - memory.table_span, memory.table_span,
                   memory.at(kModuleMemoryEnd - memory.table_span));
  }
  if (volume != nullptr) cpu.map_memory(kVolumeAddress, static_cast<uint32_t>(volume->size), volume->bytes);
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

// Names an emulated address for fault reports: a place in an image (file,
// offset, section), the stack, the PEI services, the HOB list, the board's
// volume or the table.
void DescribeAddresses(EmulatedCpu &cpu, const std::vector<const PeImage *> &images, const ModuleMemory &memory,
                       const std::vector<uint8_t> &table, uint32_t volume_size) {
  cpu.set_describer([&images, &memory, &table, volume_size](uint32_t address) -> std::string {
    for (size_t i = 0; i < images.size(); ++i) {
      if (address - memory.load[i] >= images[i]->size_of_image) continue;
      const uint32_t rva = address - memory.load[i];
      const PeSection *s = images[i]->section_at(rva);
      std::string name = images[i]->name;
      const size_t slash = name.find_last_of('/');
      if (slash != std::string::npos) name = name.substr(slash + 1);
      return name + "+" + Hex(rva, HexCase::kUpper) + (s != nullptr ? " in " + s->name : std::string());
    }
    if (address - kStackBottom < kStackTop - kStackBottom) return "the stack";
    if (address - kServicesArea < 3 * kPage) return "the PEI services";
    if (address - kHobListAddress < kHobListSize) return "the HOB list";
    if (address - kVolumeAddress < volume_size) return "the board's firmware volume";
    if (!table.empty() && address - memory.table_address < table.size()) return "the video table";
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

// A platform module's entry point, then its result service (the newest
// one installed: this module's), read in its IA32 layout.
PlatformModuleRun RunPlatformModule(EmulatedCpu &cpu, GuestPeiServices &services, const PeImage &image,
                                    uint32_t load) {
  PlatformModuleRun run;
  run.image = image.name;
  run.entry_status = HostStatus(cpu.call(load + image.entry_rva, {0, services.services_pointer()}));
  uint32_t answer = 0;
  for (UINTN instance = 0; instance < 64; ++instance) {
    const uint32_t found = services.locate(kPlatformResultPpiGuid, instance);
    if (found == 0) break;
    answer = found;
  }
  if (answer == 0) return run;
  uint32_t r[kPlatformResultSize / 4];
  cpu.read(answer, r, sizeof r, "the platform module's result");
  run.result_found = r[0] == kPlatformResultRevision;
  if (!run.result_found) return run;
  run.service_status = HostStatus(r[1]);
  run.table_status = HostStatus(r[2]);
  run.init_status = HostStatus(r[3]);
  run.get_mode_status = HostStatus(r[4]);
  run.hob_status = HostStatus(r[5]);
  run.table_address = r[6];
  run.table_size = r[7];
  return run;
}

// One boot; `inexact` tells whether its fault names only a block of code.
BootResult BootImage(Machine &machine, const std::vector<uint8_t> &table, const ImageBootSetup &setup,
                     bool exact_accesses, bool *inexact) {
  *inexact = false;
  const std::vector<const PeImage *> &images = setup.images;
  if (images.empty()) throw ImageError("an image boot needs the display module's image");
  // One image: the boot runner hands it the table. With a platform module,
  // the table is where the platform keeps it, in the board's volume.
  const bool runner_calls = images.size() == 1;
  const std::vector<uint8_t> no_table;
  const std::vector<uint8_t> &placed = runner_calls ? table : no_table;
  const ModuleMemory memory = PlaceImagesAndTable(machine, placed, images);
  const std::unique_ptr<PageBuffer> volume = MakeBoardVolume(machine, table, setup);
  const uint32_t volume_size = volume ? static_cast<uint32_t>(volume->size) : 0;
  EmulatedCpu cpu(machine, exact_accesses);
  MapForProcessor(cpu, machine, memory, volume.get());
  DescribeAddresses(cpu, images, memory, placed, volume_size);
  GuestHobList hob_list(kHobListAddress, memory.at(kHobListAddress), kHobListSize);
  GuestVolumes volumes(machine);
  if (volume) volumes.add(kVolumeAddress, volume->bytes, volume_size);
  GuestPeiServices services(machine, cpu, kServicesArea, kPoolAddress);
  services.attach(&hob_list, &volumes);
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
  // The image carries no profile marks: its profile has the calls.
  BootProfile profile(machine);

  // The calls a PEI core and a platform module make; a fault ends the one
  // it happens in.
  const char *step = "entry point";
  try {
    profile.begin(step);
    result.entry_status =
        HostStatus(cpu.call(memory.load[0] + images[0]->entry_rva, {0, services.services_pointer()}));
    pei.module_dispatched();
    result.entry_time_us = (clock.now_ns() - step_ns) / 1000.0;

    const uint32_t service = services.locate(kDisplayInitPpiGuid);
    result.service_found = service != 0;
    if (!runner_calls) {
      // The platform modules, in order; what the last one says is the boot's.
      result.init_status = kNotStarted;
      for (size_t i = 1; i < images.size(); ++i) {
        step_ns = clock.now_ns();
        step = "platform module";
        profile.begin(step);
        result.platform = RunPlatformModule(cpu, services, *images[i], memory.load[i]);
        result.init_time_us = (clock.now_ns() - step_ns) / 1000.0;
        if (result.platform->result_found) result.init_status = result.platform->init_status;
      }
    }
    if (service != 0) {
      const uint32_t display_init = cpu.read32(service, "the display service's DisplayInit pointer");
      const uint32_t display_get_mode = cpu.read32(service + 4, "the display service's DisplayGetMode pointer");
      if (runner_calls) {
        step_ns = clock.now_ns();
        step = "DisplayInit";
        profile.begin(step);
        result.init_status = HostStatus(cpu.call(display_init, {placed.empty() ? 0u : memory.table_address}));
        result.init_time_us = (clock.now_ns() - step_ns) / 1000.0;
      }
      // After the runner's DisplayInit, or the platform modules' (run above).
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
    *inexact = e.inexact();
  }
  profile.end();
  result.hobs = hob_list.read();
  result.profile = profile.steps();
  AddProfileFloor(machine, result.profile);
  result.pool_bytes = pei.allocated_bytes() - start_pool_bytes;
  result.pool_allocations = pei.allocation_count() - start_allocations;
  result.boot_time_us = (clock.now_ns() - start_ns) / 1000.0;
  result.stalled_us = (machine.stalled_ns() - start_stalled) / 1000.0;
  result.accesses = machine.access_count() - start_accesses;
  return result;
}

}  // namespace

BootResult RunImageBoot(Machine &machine, const std::vector<uint8_t> &table, const PeImage &image) {
  ImageBootSetup setup;
  setup.images = {&image};
  return RunImageBoot(machine, table, setup);
}

BootResult RunImageBoot(Machine &machine, const std::vector<uint8_t> &table, const ImageBootSetup &setup) {
  const bool replay = static_cast<bool>(setup.fresh_machine);
  bool inexact = false;
  BootResult result = BootImage(machine, table, setup, !replay, &inexact);
  if (!inexact) return result;
  // The same boot again, each access exact, to name the instruction.
  std::string why;
  try {
    const std::unique_ptr<Machine> again_on = setup.fresh_machine();
    bool again_inexact = false;
    const BootResult again = BootImage(*again_on, table, setup, true, &again_inexact);
    if (again.fault && again.fault_in == result.fault_in) {
      result.fault = again.fault;
      return result;
    }
    why = again.fault ? "it faulted in " + again.fault_in + " instead" : std::string("it did not fault");
  } catch (const std::exception &e) {
    why = e.what();
  }
  *result.fault += " (booting again with exact accesses to name the instruction: " + why + ")";
  return result;
}

}  // namespace fl::sim
