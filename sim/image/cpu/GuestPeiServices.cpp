// The PEI services in emulated memory; see GuestPeiServices.h.
//
// IA32 layouts (PI volume 1, with 32-bit pointers and UINTN): the services
// table is the 24-byte table header and 28 pointers (InstallPpi at 24,
// LocatePpi at 32, AllocatePool at 76, CpuIo and PciCfg at 96 and 100,
// which stay null as the host core's do); a PPI descriptor is Flags, Guid
// pointer, PPI pointer (12 bytes); the stall PPI is Resolution and Stall.
// GetHobList (slot 6), CreateHob (7), FfsFindNextVolume (8),
// FfsFindNextFile (9), FfsFindSectionData (10) and FfsFindFileByName (20,
// the one service without the services pointer) reach the HOB list and the
// volumes attached. Arguments narrower than 32 bits (a HOB's type and
// length, a file or section type) arrive in a 32-bit stack slot each.
#include "sim/image/cpu/GuestPeiServices.h"

#include <cstring>

#include "sim/machine/Machine.h"

namespace fl::sim {

namespace {

// Emulated-processor entries of the services.
enum Entry : unsigned {
  kInstallPpi,
  kLocatePpi,
  kAllocatePool,
  kStall,
  kUnsupported,
  kGetHobList,
  kCreateHob,
  kFfsFindNextVolume,
  kFfsFindNextFile,
  kFfsFindSectionData,
  kFfsFindFileByName,
  kEntryCount
};

// Offsets in the services area.
constexpr uint32_t kTableOffset = 0x10;
// Offsets here are bytes from the start of the 0x100-byte area and must not overlap. The table
// starts at 0x10 and takes 24 + 28 * 4 = 136 bytes, so it ends at 0x98, just below this PPI.
constexpr uint32_t kStallPpiOffset = 0xA0;
constexpr uint32_t kStallGuidOffset = 0xB0;
constexpr uint32_t kStallDescriptorOffset = 0xC0;

// Table layout: header, then 28 slots of 4 bytes.
constexpr uint32_t kTableHeaderSize = 24;
constexpr unsigned kTableSlots = 28;
constexpr unsigned kSlotInstallPpi = 0, kSlotLocatePpi = 2, kSlotGetHobList = 6, kSlotCreateHob = 7,
                   kSlotFfsFindNextVolume = 8, kSlotFfsFindNextFile = 9, kSlotFfsFindSectionData = 10,
                   kSlotAllocatePool = 13, kSlotCpuIo = 18, kSlotPciCfg = 19, kSlotFfsFindFileByName = 20;
constexpr uint64_t kServicesSignature = 0x5652455320494550ull;  // "PEI SERV"
constexpr uint32_t kServicesRevision = (1u << 16) | 70;
constexpr uint32_t kDescriptorSize = 12;
constexpr unsigned kMaxListLength = 64;  // the core refuses longer lists; it reads no further

const EFI_GUID kStallGuid = EFI_PEI_STALL_PPI_GUID;

}  // namespace

// Moves the error mark from the top bit of the host's wider status to bit 31, where 32-bit code
// tests it, and keeps the low 31 bits. EFI_UNSUPPORTED, code 3, becomes 0x80000003; success stays
// 0.
uint32_t GuestStatus(EFI_STATUS status) {
  return EFI_ERROR(status) ? 0x80000000u | static_cast<uint32_t>(status & 0x7FFFFFFF) : static_cast<uint32_t>(status);
}

// The inverse of GuestStatus: bit 31 selects the host's error encoding, so 0x80000003 becomes
// EFI_UNSUPPORTED again.
EFI_STATUS HostStatus(uint32_t status) {
  return (status & 0x80000000u) != 0 ? EFI_ENCODE_ERROR(status & 0x7FFFFFFFu) : static_cast<EFI_STATUS>(status);
}

GuestPeiServices::GuestPeiServices(Machine &machine, EmulatedCpu &cpu, uint32_t area, uint32_t pool_address)
    : machine_(machine), cpu_(cpu), area_(area), pool_address_(pool_address),
      host_services_(machine.pei().services()),
      host_stall_(machine.pei().stall_ppi()) {}

std::vector<EmulatedCpu::Service> GuestPeiServices::services() {
  std::vector<EmulatedCpu::Service> s(kEntryCount);
  s[kInstallPpi] = [this](uint32_t a) { return install(a); };
  s[kLocatePpi] = [this](uint32_t a) { return locate_service(a); };
  s[kAllocatePool] = [this](uint32_t a) { return allocate(a); };
  s[kStall] = [this](uint32_t a) { return stall(a); };
  s[kUnsupported] = [](uint32_t) { return GuestStatus(EFI_UNSUPPORTED); };
  s[kGetHobList] = [this](uint32_t a) { return get_hob_list(a); };
  s[kCreateHob] = [this](uint32_t a) { return create_hob(a); };
  s[kFfsFindNextVolume] = [this](uint32_t a) { return find_next_volume(a); };
  s[kFfsFindNextFile] = [this](uint32_t a) { return find_next_file(a); };
  s[kFfsFindSectionData] = [this](uint32_t a) { return find_section_data(a); };
  s[kFfsFindFileByName] = [this](uint32_t a) { return find_file_by_name(a); };
  return s;
}

void GuestPeiServices::write_tables() {
  uint8_t area[0x100] = {};
  auto put32 = [&](uint32_t at, uint32_t v) { std::memcpy(area + at, &v, 4); };
  put32(0, area_ + kTableOffset);  // *PeiServices: the table
  const uint32_t table = kTableOffset;
  std::memcpy(area + table, &kServicesSignature, 8);
  put32(table + 8, kServicesRevision);
  put32(table + 12, kTableHeaderSize + 4 * kTableSlots);
  for (unsigned slot = 0; slot < kTableSlots; ++slot) {
    uint32_t entry = cpu_.service_address(kUnsupported);
    if (slot == kSlotInstallPpi) entry = cpu_.service_address(kInstallPpi);
    if (slot == kSlotLocatePpi) entry = cpu_.service_address(kLocatePpi);
    if (slot == kSlotAllocatePool) entry = cpu_.service_address(kAllocatePool);
    if (hobs_ != nullptr && slot == kSlotGetHobList) entry = cpu_.service_address(kGetHobList);
    if (hobs_ != nullptr && slot == kSlotCreateHob) entry = cpu_.service_address(kCreateHob);
    if (volumes_ != nullptr) {
      if (slot == kSlotFfsFindNextVolume) entry = cpu_.service_address(kFfsFindNextVolume);
      if (slot == kSlotFfsFindNextFile) entry = cpu_.service_address(kFfsFindNextFile);
      if (slot == kSlotFfsFindSectionData) entry = cpu_.service_address(kFfsFindSectionData);
      if (slot == kSlotFfsFindFileByName) entry = cpu_.service_address(kFfsFindFileByName);
    }
    if (slot == kSlotCpuIo || slot == kSlotPciCfg) entry = 0;
    put32(table + kTableHeaderSize + 4 * slot, entry);
  }
  put32(kStallPpiOffset, 1);  // Resolution
  put32(kStallPpiOffset + 4, cpu_.service_address(kStall));
  std::memcpy(area + kStallGuidOffset, &kStallGuid, sizeof kStallGuid);
  put32(kStallDescriptorOffset, EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST);
  put32(kStallDescriptorOffset + 4, area_ + kStallGuidOffset);
  put32(kStallDescriptorOffset + 8, area_ + kStallPpiOffset);
  cpu_.write(area_, area, sizeof area, "the PEI services area");
}

// Mirrors the guest's descriptor list into host descriptors and lets the host core install those.
// Each host PPI pointer leads to a Proxy that remembers the guest addresses, which the locate
// methods later translate back.
uint32_t GuestPeiServices::install(uint32_t arguments) {
  const uint32_t services = cpu_.read32(arguments, "InstallPpi's arguments");
  const uint32_t list = cpu_.read32(arguments + 4, "InstallPpi's arguments");
  if (services != area_) return GuestStatus(EFI_INVALID_PARAMETER);
  if (list == 0) return GuestStatus((*host_services_)->InstallPpi(host_services_, nullptr));
  // The core keeps pointers to installed descriptors, so the list lives in a member rather than on
  // this call's stack.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> &host = lists_.emplace_back();
  host.reserve(kMaxListLength);
  for (unsigned i = 0; i < kMaxListLength; ++i) {
    const uint32_t at = list + i * kDescriptorSize;
    uint32_t d[3];
    cpu_.read(at, d, sizeof d, "a PPI descriptor given to InstallPpi");
    Proxy proxy{};
    // A null GUID is not read but passed on as null, leaving the core to judge it.
    if (d[1] != 0) cpu_.read(d[1], &proxy.guid, sizeof proxy.guid, "the GUID of a PPI descriptor");
    proxy.ppi = d[2];
    proxy.descriptor = at;
    Proxy &kept = proxies_.emplace_back(proxy);
    // The set records the address of the stored proxy, not of the local copy, since that address
    // is what the core hands back.
    proxy_addresses_.insert(&kept);
    EFI_PEI_PPI_DESCRIPTOR h{};
    h.Flags = d[0];
    h.Guid = d[1] != 0 ? &kept.guid : nullptr;
    h.Ppi = &kept;
    host.push_back(h);
    if ((d[0] & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) break;
  }
  return GuestStatus((*host_services_)->InstallPpi(host_services_, host.data()));
}

uint32_t GuestPeiServices::locate_service(uint32_t arguments) {
  uint32_t a[5];
  cpu_.read(arguments, a, sizeof a, "LocatePpi's arguments");
  const uint32_t services = a[0], guid_address = a[1], instance = a[2], descriptor_out = a[3], ppi_out = a[4];
  if (services != area_ || guid_address == 0 || ppi_out == 0) return GuestStatus(EFI_INVALID_PARAMETER);
  EFI_GUID guid;
  cpu_.read(guid_address, &guid, sizeof guid, "the GUID given to LocatePpi");
  VOID *ppi = nullptr;
  EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
  const EFI_STATUS status = (*host_services_)->LocatePpi(host_services_, &guid, instance, &descriptor, &ppi);
  if (EFI_ERROR(status)) return GuestStatus(status);
  uint32_t guest_ppi, guest_descriptor;
  // Membership is checked before the cast because the core can also return host PPIs that are not
  // Proxy objects.
  if (proxy_addresses_.count(ppi) != 0) {
    const auto *proxy = static_cast<const Proxy *>(ppi);
    guest_ppi = proxy->ppi;
    guest_descriptor = proxy->descriptor;
  } else if (ppi != nullptr && ppi == host_stall_) {
    guest_ppi = area_ + kStallPpiOffset;
    guest_descriptor = area_ + kStallDescriptorOffset;
  } else {
    return GuestStatus(EFI_NOT_FOUND);  // a PPI of the host side, which the module cannot reach
  }
  cpu_.write32(ppi_out, guest_ppi, "LocatePpi's PPI pointer");
  // The descriptor output is optional, unlike the PPI output, and neither is written on failure.
  if (descriptor_out != 0) cpu_.write32(descriptor_out, guest_descriptor, "LocatePpi's descriptor pointer");
  return GuestStatus(status);
}

uint32_t GuestPeiServices::allocate(uint32_t arguments) {
  uint32_t a[3];
  cpu_.read(arguments, a, sizeof a, "AllocatePool's arguments");
  if (a[0] != area_ || a[2] == 0) return GuestStatus(EFI_INVALID_PARAMETER);
  VOID *buffer = nullptr;
  const EFI_STATUS status = (*host_services_)->AllocatePool(host_services_, a[1], &buffer);
  if (EFI_ERROR(status)) return GuestStatus(status);
  // The pool is one block seen at two addresses, so only the offset carries over: a buffer 0x40
  // bytes into the host pool is returned as pool_address_ + 0x40.
  const uint64_t offset = static_cast<uint8_t *>(buffer) - machine_.pei().pool_memory();
  cpu_.write32(a[2], pool_address_ + static_cast<uint32_t>(offset), "AllocatePool's buffer pointer");
  return GuestStatus(status);
}

uint32_t GuestPeiServices::stall(uint32_t arguments) {
  uint32_t a[3];
  cpu_.read(arguments, a, sizeof a, "Stall's arguments");
  if (a[0] != area_ || host_stall_ == nullptr) return GuestStatus(EFI_INVALID_PARAMETER);
  // The guest's own PPI pointer, a[1], is ignored; the host PPI takes its place.
  return GuestStatus(host_stall_->Stall(host_services_, host_stall_, a[2]));
}

uint32_t GuestPeiServices::get_hob_list(uint32_t arguments) {
  uint32_t a[2];
  cpu_.read(arguments, a, sizeof a, "GetHobList's arguments");
  if (a[0] != area_ || a[1] == 0) return GuestStatus(EFI_INVALID_PARAMETER);
  cpu_.write32(a[1], hobs_->list(), "GetHobList's list pointer");
  return GuestStatus(EFI_SUCCESS);
}

uint32_t GuestPeiServices::create_hob(uint32_t arguments) {
  uint32_t a[4];
  cpu_.read(arguments, a, sizeof a, "CreateHob's arguments");
  if (a[0] != area_ || a[3] == 0) return GuestStatus(EFI_INVALID_PARAMETER);
  uint32_t hob = 0;
  const EFI_STATUS status = hobs_->create(static_cast<uint16_t>(a[1]), static_cast<uint16_t>(a[2]), &hob);
  if (EFI_ERROR(status)) {
    machine_.note(NoteSeverity::Refused, "pei",
                  "CreateHob of " + std::to_string(static_cast<uint16_t>(a[2])) + " bytes refused: " +
                      (status == EFI_OUT_OF_RESOURCES ? "the HOB list is full" : "shorter than a HOB header"));
    return GuestStatus(status);
  }
  cpu_.write32(a[3], hob, "CreateHob's HOB pointer");
  return GuestStatus(status);
}

uint32_t GuestPeiServices::find_next_volume(uint32_t arguments) {
  uint32_t a[3];
  cpu_.read(arguments, a, sizeof a, "FfsFindNextVolume's arguments");
  if (a[0] != area_ || a[2] == 0) return GuestStatus(EFI_INVALID_PARAMETER);
  uint32_t volume = 0;
  const EFI_STATUS status = volumes_->next_volume(a[1], &volume);
  if (!EFI_ERROR(status)) cpu_.write32(a[2], volume, "FfsFindNextVolume's volume handle");
  return GuestStatus(status);
}

uint32_t GuestPeiServices::find_next_file(uint32_t arguments) {
  uint32_t a[4];
  cpu_.read(arguments, a, sizeof a, "FfsFindNextFile's arguments");
  if (a[0] != area_ || a[3] == 0) return GuestStatus(EFI_INVALID_PARAMETER);
  uint32_t file = cpu_.read32(a[3], "FfsFindNextFile's file handle");
  const EFI_STATUS status = volumes_->next_file(static_cast<uint8_t>(a[1]), a[2], &file);
  cpu_.write32(a[3], file, "FfsFindNextFile's file handle");
  return GuestStatus(status);
}

uint32_t GuestPeiServices::find_section_data(uint32_t arguments) {
  uint32_t a[4];
  cpu_.read(arguments, a, sizeof a, "FfsFindSectionData's arguments");
  if (a[0] != area_ || a[3] == 0) return GuestStatus(EFI_INVALID_PARAMETER);
  uint32_t data = 0;
  const EFI_STATUS status = volumes_->section_data(static_cast<uint8_t>(a[1]), a[2], &data);
  if (!EFI_ERROR(status)) cpu_.write32(a[3], data, "FfsFindSectionData's data pointer");
  return GuestStatus(status);
}

uint32_t GuestPeiServices::find_file_by_name(uint32_t arguments) {
  uint32_t a[3];
  cpu_.read(arguments, a, sizeof a, "FfsFindFileByName's arguments");
  if (a[0] == 0 || a[1] == 0 || a[2] == 0) return GuestStatus(EFI_INVALID_PARAMETER);
  EFI_GUID name;
  cpu_.read(a[0], &name, sizeof name, "the file name given to FfsFindFileByName");
  uint32_t file = 0;
  const EFI_STATUS status = volumes_->file_by_name(name, a[1], &file);
  cpu_.write32(a[2], file, "FfsFindFileByName's file handle");
  return GuestStatus(status);
}

// Gives host callers the guest address of a PPI the module installed. Returns 0 when nothing
// matches and also for host PPIs, including stall, which locate_service does translate.
uint32_t GuestPeiServices::locate(const EFI_GUID &guid, UINTN instance) const {
  const void *ppi = machine_.pei().locate(guid, instance);
  if (ppi == nullptr || proxy_addresses_.count(ppi) == 0) return 0;
  return static_cast<const Proxy *>(ppi)->ppi;
}

}  // namespace fl::sim
