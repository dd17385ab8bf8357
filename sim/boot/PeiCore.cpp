// The PEI core as a module sees it: the services table with InstallPpi,
// LocatePpi and AllocatePool, every other service answering EFI_UNSUPPORTED,
// a PPI database, a pool that is never freed, and the stall PPI.
//
// The services pointer handed out points into a block that also carries the
// owning core, so every service finds its core from the pointer it is given
// (as a real core finds its private data). A pointer that is not one of a
// live core's is refused with EFI_INVALID_PARAMETER without being followed.
//
// InstallPpi checks the whole list before installing any of it: every
// descriptor must carry the PPI flag and a GUID, and the list must end with
// the terminate flag within kMaxListLength descriptors; otherwise nothing is
// installed and the answer is EFI_INVALID_PARAMETER. The database keeps a
// copy of each GUID and PPI pointer, so a look-up never reads a descriptor
// that its owner has since released.
//
// Pool memory (whole pages) is handed out 8-byte aligned and filled with 0xAF, so that a
// module reading memory it never wrote sees a recognisable pattern.
#include "sim/boot/PeiCore.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "sim/machine/Machine.h"

namespace fl::sim {

namespace {

constexpr uint64_t kServicesSignature = 0x5652455320494550ull;  // "PEI SERV"
constexpr uint32_t kServicesRevision = (1u << 16) | 70;
constexpr uint32_t kBlockMagic = 0x50454943;  // identifies our services block
constexpr size_t kMaxListLength = 64;
constexpr size_t kMaxDatabase = 256;
constexpr uint8_t kPoolFill = 0xAF;
constexpr uint64_t kPoolPage = 4096;

uint64_t PoolSpan(uint64_t capacity) { return (capacity + kPoolPage - 1) & ~(kPoolPage - 1); }

const EFI_GUID kStallGuid = EFI_PEI_STALL_PPI_GUID;

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The services pointers of the live cores.
std::mutex g_live_mutex;
std::set<const void *> &LiveBlocks() {
  static std::set<const void *> live;
  return live;
}

}  // namespace

struct ServicesBlock {
  const EFI_PEI_SERVICES *pointer;  // what services() points to: must stay first
  uint32_t magic;
  PeiCore::Impl *owner;
};

struct PeiCore::Impl {
  struct Entry {
    EFI_GUID guid;
    void *ppi;
    EFI_PEI_PPI_DESCRIPTOR *descriptor;
  };

  Machine &machine;
  EFI_PEI_SERVICES table{};
  ServicesBlock block{};
  EFI_PEI_STALL_PPI stall{};
  EFI_GUID stall_guid = kStallGuid;
  EFI_PEI_PPI_DESCRIPTOR stall_descriptor{};
  std::vector<Entry> database;

  uint8_t *pool = nullptr;
  uint64_t capacity = 0;
  uint64_t used = 0;
  uint64_t allocations = 0;
  uint64_t bytes = 0;
  uint64_t refused = 0;         // allocations answered EFI_OUT_OF_RESOURCES
  uint64_t fail_at = 0;         // absolute allocation number that fails first (0: off)
  uint64_t fail_bytes = 0;      // absolute byte count that may not be passed (0: off)
  bool fail_bytes_on = false;
  EFI_STATUS install_failure = EFI_SUCCESS;
  uint64_t stalls = 0;
  bool stall_after_module = false;  // installed when the next module has run

  Impl(Machine &m, uint64_t pool_capacity) : machine(m), capacity(pool_capacity) {
    if (capacity != 0) {
      pool = static_cast<uint8_t *>(std::aligned_alloc(kPoolPage, PoolSpan(capacity)));
      if (pool == nullptr) throw std::bad_alloc();
    }
  }
  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(g_live_mutex);
      LiveBlocks().erase(&block.pointer);
    }
    std::free(pool);
  }

  static Impl *from(const EFI_PEI_SERVICES **services) {
    if (services == nullptr) return nullptr;
    {
      std::lock_guard<std::mutex> lock(g_live_mutex);
      if (LiveBlocks().count(services) == 0) return nullptr;
    }
    const ServicesBlock *b = reinterpret_cast<const ServicesBlock *>(services);
    if (b->magic != kBlockMagic) return nullptr;
    return b->owner;
  }

  static EFI_STATUS EFIAPI InstallPpi(const EFI_PEI_SERVICES **services, const EFI_PEI_PPI_DESCRIPTOR *list) {
    Impl *self = from(services);
    if (self == nullptr) return EFI_INVALID_PARAMETER;
    return self->install(list);
  }

  static EFI_STATUS EFIAPI ReInstallPpi(const EFI_PEI_SERVICES **, const EFI_PEI_PPI_DESCRIPTOR *,
                                        const EFI_PEI_PPI_DESCRIPTOR *) {
    return EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI LocatePpi(const EFI_PEI_SERVICES **services, const EFI_GUID *guid, UINTN instance,
                                     EFI_PEI_PPI_DESCRIPTOR **descriptor, VOID **ppi) {
    Impl *self = from(services);
    if (self == nullptr || guid == nullptr || ppi == nullptr) return EFI_INVALID_PARAMETER;
    const Entry *e = self->find(*guid, instance);
    if (e == nullptr) return EFI_NOT_FOUND;
    *ppi = e->ppi;
    if (descriptor != nullptr) *descriptor = e->descriptor;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI AllocatePool(const EFI_PEI_SERVICES **services, UINTN size, VOID **buffer) {
    Impl *self = from(services);
    if (self == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
    return self->allocate(size, buffer);
  }

  static EFI_STATUS EFIAPI Unsupported(VOID) { return EFI_UNSUPPORTED; }

  static EFI_STATUS EFIAPI Stall(const EFI_PEI_SERVICES **services, const EFI_PEI_STALL_PPI *, UINTN microseconds) {
    Impl *self = from(services);
    if (self == nullptr) return EFI_INVALID_PARAMETER;
    ++self->stalls;
    self->machine.stall(microseconds);
    return EFI_SUCCESS;
  }

  EFI_STATUS install(const EFI_PEI_PPI_DESCRIPTOR *list) {
    if (list == nullptr) return EFI_INVALID_PARAMETER;
    size_t count = 0;
    for (;;) {
      if (count == kMaxListLength) {
        machine.note(
            NoteSeverity::Refused, "pei",
            "InstallPpi list without a terminating descriptor within " + std::to_string(kMaxListLength) + " entries");
        return EFI_INVALID_PARAMETER;
      }
      const EFI_PEI_PPI_DESCRIPTOR &d = list[count];
      if ((d.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || d.Guid == nullptr) {
        machine.note(NoteSeverity::Refused, "pei",
                     "InstallPpi descriptor " + std::to_string(count) + " without the PPI flag or a GUID");
        return EFI_INVALID_PARAMETER;
      }
      ++count;
      if ((d.Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) break;
    }
    if (install_failure != EFI_SUCCESS) return install_failure;
    if (database.size() + count > kMaxDatabase) return EFI_OUT_OF_RESOURCES;
    for (size_t i = 0; i < count; ++i) {
      database.push_back(Entry{*list[i].Guid, list[i].Ppi, const_cast<EFI_PEI_PPI_DESCRIPTOR *>(&list[i])});
    }
    return EFI_SUCCESS;
  }

  const Entry *find(const EFI_GUID &guid, UINTN instance) const {
    UINTN seen = 0;
    for (const Entry &e : database) {
      if (!SameGuid(e.guid, guid)) continue;
      if (seen == instance) return &e;
      ++seen;
    }
    return nullptr;
  }

  EFI_STATUS allocate(UINTN size, VOID **buffer) {
    // Zero-size requests still get a distinct, aligned block.
    uint64_t rounded = size == 0 ? 8 : (static_cast<uint64_t>(size) + 7) & ~7ull;
    if (rounded < size) return EFI_OUT_OF_RESOURCES;  // wrapped
    const uint64_t number = allocations + 1;
    if ((fail_at != 0 && number >= fail_at) ||
        (fail_bytes_on && size > fail_bytes - std::min<uint64_t>(fail_bytes, bytes)) || rounded > capacity - used) {
      ++refused;
      return EFI_OUT_OF_RESOURCES;
    }
    uint8_t *p = pool + used;
    std::memset(p, kPoolFill, rounded);
    used += rounded;
    allocations = number;
    bytes += size;
    *buffer = p;
    return EFI_SUCCESS;
  }
};

PeiCore::PeiCore(Machine &machine, uint64_t pool_capacity) : impl_(std::make_unique<Impl>(machine, pool_capacity)) {
  Impl &m = *impl_;
  EFI_PEI_SERVICES &t = m.table;
  t.Hdr.Signature = kServicesSignature;
  t.Hdr.Revision = kServicesRevision;
  t.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  t.InstallPpi = &Impl::InstallPpi;
  t.ReInstallPpi = &Impl::ReInstallPpi;
  t.LocatePpi = &Impl::LocatePpi;
  t.AllocatePool = &Impl::AllocatePool;
  EFI_PEI_UNUSED_SERVICE *unused[] = {&t.NotifyPpi,         &t.GetBootMode,      &t.SetBootMode,
                                      &t.GetHobList,        &t.CreateHob,        &t.FfsFindNextVolume,
                                      &t.FfsFindNextFile,   &t.FfsFindSectionData, &t.InstallPeiMemory,
                                      &t.AllocatePages,     &t.CopyMem,          &t.SetMem,
                                      &t.ReportStatusCode,  &t.ResetSystem,      &t.FfsFindFileByName,
                                      &t.FfsGetFileInfo,    &t.FfsGetVolumeInfo, &t.RegisterForShadow,
                                      &t.FindSectionData3,  &t.FfsGetFileInfo2,  &t.ResetSystem2,
                                      &t.FreePages};
  for (EFI_PEI_UNUSED_SERVICE *slot : unused) *slot = &Impl::Unsupported;
  m.block.pointer = &m.table;
  m.block.magic = kBlockMagic;
  m.block.owner = &m;
  {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    LiveBlocks().insert(&m.block.pointer);
  }

  m.stall.Resolution = 1;
  m.stall.Stall = &Impl::Stall;
  m.stall_descriptor.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  m.stall_descriptor.Guid = &m.stall_guid;
  m.stall_descriptor.Ppi = &m.stall;
  m.install(&m.stall_descriptor);
}

PeiCore::~PeiCore() = default;

const EFI_PEI_SERVICES **PeiCore::services() { return &impl_->block.pointer; }

void PeiCore::remove_stall_ppi() {
  auto &db = impl_->database;
  for (auto it = db.begin(); it != db.end();) {
    if (it->ppi == &impl_->stall) {
      it = db.erase(it);
    } else {
      ++it;
    }
  }
}

void PeiCore::install_stall_ppi() {
  if (locate(kStallGuid) != &impl_->stall) impl_->install(&impl_->stall_descriptor);
}

void PeiCore::set_stall_service(StallService service) {
  impl_->stall_after_module = service == StallService::kAfterModule;
  if (service == StallService::kInstalled) {
    install_stall_ppi();
  } else {
    remove_stall_ppi();
  }
}

void PeiCore::module_dispatched() {
  if (!impl_->stall_after_module) return;
  impl_->stall_after_module = false;
  install_stall_ppi();
}

const EFI_PEI_STALL_PPI *PeiCore::stall_ppi() const { return &impl_->stall; }

void PeiCore::fail_allocation_at(uint64_t k) { impl_->fail_at = k == 0 ? 0 : impl_->allocations + k; }

void PeiCore::fail_after_bytes(uint64_t n) {
  impl_->fail_bytes_on = n != 0;
  impl_->fail_bytes = impl_->bytes + n;
}

uint64_t PeiCore::allocation_count() const { return impl_->allocations; }
uint64_t PeiCore::allocated_bytes() const { return impl_->bytes; }
uint64_t PeiCore::refused_allocations() const { return impl_->refused; }
void PeiCore::fail_install_with(EFI_STATUS status) { impl_->install_failure = status; }

void *PeiCore::locate(const EFI_GUID &guid, UINTN instance) const {
  const Impl::Entry *e = impl_->find(guid, instance);
  return e == nullptr ? nullptr : e->ppi;
}

uint64_t PeiCore::stall_calls() const { return impl_->stalls; }
uint8_t *PeiCore::pool_memory() { return impl_->pool; }
uint64_t PeiCore::pool_span() const { return impl_->pool == nullptr ? 0 : PoolSpan(impl_->capacity); }

}  // namespace fl::sim
