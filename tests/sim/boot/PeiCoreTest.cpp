// The PEI core model: PPI database, pool with its failure switches, stall.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"

namespace fl::sim {
namespace {

// Calls the modelled PEI services through the same function table a driver would use, and compares
// the results with the counters and switches of PeiCore. Each test makes its own VirtualPlatform,
// so pool use, installed PPIs and the clock start afresh. The services take the pointer returned
// by services() as their first argument and check it, which is why the tests hand that very
// pointer back on each ordinary call. GUIDs from MakeGuid differ only in their first field.
EFI_GUID MakeGuid(uint32_t n) { return EFI_GUID{n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}}; }

PlatformConfig SmallPool(uint64_t capacity) {
  PlatformConfig c;
  c.pool_capacity = capacity;
  return c;
}

EFI_STATUS Allocate(PeiCore &pei, UINTN size, void **out) {
  const EFI_PEI_SERVICES **s = pei.services();
  return (*s)->AllocatePool(s, size, out);
}

TEST(PeiPool, FailureSwitchesAndCapacity) {
  struct Case {
    const char *name;
    uint64_t capacity;
    uint64_t fail_at;     // 0: off
    uint64_t fail_bytes;  // 0: off
    std::vector<UINTN> sizes;
    std::vector<bool> succeeds;
  };
  // The two limits count differently. The byte switch counts requested sizes: 60 + 40 is exactly
  // 100, though 60 rounds up to 64. Capacity counts rounded sizes: 33 takes 40, and 24 more fills
  // 64. A refused request uses up nothing, so after 60 the 50 fails and 40 still fits. The largest
  // UINTN would wrap to 0 when rounded up to 8, and must be refused rather than taken for a tiny
  // request.
  const Case cases[] = {
      {"no switch", 1 << 20, 0, 0, {16, 16, 16}, {true, true, true}},
      {"fail at the third and after", 1 << 20, 3, 0, {8, 8, 8, 8}, {true, true, false, false}},
      {"fail at the first", 1 << 20, 1, 0, {8, 8}, {false, false}},
      {"after 100 bytes: exactly 100 fit", 1 << 20, 0, 100, {60, 40, 1}, {true, true, false}},
      {"after 100 bytes: a smaller one still fits", 1 << 20, 0, 100, {60, 50, 40}, {true, false, true}},
      {"capacity counts 8-byte rounding", 64, 0, 0, {33, 24, 8}, {true, true, false}},
      {"capacity: exactly full", 64, 0, 0, {32, 32, 1}, {true, true, false}},
      {"request larger than the pool", 64, 0, 0, {65, 64}, {false, true}},
      {"request that wraps when rounded", 64, 0, 0, {~static_cast<UINTN>(0), 8}, {false, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VirtualPlatform m(SmallPool(c.capacity));
    PeiCore &pei = m.pei();
    // Only the difference is compared, so allocations made while the platform was set up would not
    // matter.
    const uint64_t before = pei.allocation_count();
    if (c.fail_at != 0) pei.fail_allocation_at(c.fail_at);
    if (c.fail_bytes != 0) pei.fail_after_bytes(c.fail_bytes);
    uint64_t granted = 0;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      SCOPED_TRACE("allocation " + std::to_string(i + 1));
      // A non-null, misaligned start value: if the service reported success without storing a
      // pointer, the alignment check would fail.
      void *p = reinterpret_cast<void *>(0x1);
      EFI_STATUS status = Allocate(pei, c.sizes[i], &p);
      if (c.succeeds[i]) {
        ASSERT_EQ(status, EFI_SUCCESS);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        ++granted;
      } else {
        EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
      }
    }
    // Refused requests do not count as allocations.
    EXPECT_EQ(pei.allocation_count() - before, granted);
  }
}

TEST(PeiPool, BlocksAreDistinctAlignedAndNeverOverlap) {
  VirtualPlatform m(SmallPool(4096));
  PeiCore &pei = m.pei();
  std::vector<std::pair<uint8_t *, size_t>> blocks;
  // Size 0 succeeds as well and must still get an address of its own, so the check below treats it
  // as one byte long.
  for (size_t size : {1, 3, 0, 8, 13, 100}) {
    void *p = nullptr;
    ASSERT_EQ(Allocate(pei, size, &p), EFI_SUCCESS);
    auto *b = static_cast<uint8_t *>(p);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    // Stricter than not overlapping: each block must lie after the end of all earlier ones.
    for (const auto &[other, other_size] : blocks) EXPECT_TRUE(b >= other + std::max<size_t>(other_size, 1));
    blocks.emplace_back(b, size);
  }
  // The total is of requested bytes, 125, without the padding that alignment adds.
  EXPECT_EQ(pei.allocated_bytes(), 1u + 3 + 0 + 8 + 13 + 100);

  // Switches count from when they are set; 0 turns them off.
  pei.fail_allocation_at(1);
  void *p = nullptr;
  EXPECT_EQ(Allocate(pei, 8, &p), EFI_OUT_OF_RESOURCES);
  pei.fail_allocation_at(0);
  EXPECT_EQ(Allocate(pei, 8, &p), EFI_SUCCESS);
  // The 16 bytes are likewise counted from here, not from the bytes granted before.
  pei.fail_after_bytes(16);
  EXPECT_EQ(Allocate(pei, 16, &p), EFI_SUCCESS);
  EXPECT_EQ(Allocate(pei, 1, &p), EFI_OUT_OF_RESOURCES);
  pei.fail_after_bytes(0);
  EXPECT_EQ(Allocate(pei, 1, &p), EFI_SUCCESS);

  const EFI_PEI_SERVICES **s = pei.services();
  EXPECT_EQ((*s)->AllocatePool(s, 8, nullptr), EFI_INVALID_PARAMETER);
}

TEST(PeiPpi, InstallAndLocateByGuidAndInstance) {
  VirtualPlatform m{PlatformConfig{}};
  const EFI_PEI_SERVICES **s = m.pei().services();
  EFI_GUID a = MakeGuid(0xA), b = MakeGuid(0xB);
  int ppi1 = 0, ppi2 = 0, ppi3 = 0;
  // GUID a is installed twice, and instances are numbered in list order: instance 0 is the first
  // descriptor and instance 1 the third. The last entry carries the terminate flag, which is what
  // ends the list.
  EFI_PEI_PPI_DESCRIPTOR list[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &a, &ppi1},
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &b, &ppi2},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &a, &ppi3},
  };
  ASSERT_EQ((*s)->InstallPpi(s, list), EFI_SUCCESS);

  struct Case {
    EFI_GUID guid;
    UINTN instance;
    EFI_STATUS status;
    void *ppi;
    EFI_PEI_PPI_DESCRIPTOR *descriptor;
  };
  const Case cases[] = {
      {a, 0, EFI_SUCCESS, &ppi1, &list[0]},
      {a, 1, EFI_SUCCESS, &ppi3, &list[2]},
      {a, 2, EFI_NOT_FOUND, nullptr, nullptr},
      {b, 0, EFI_SUCCESS, &ppi2, &list[1]},
      {MakeGuid(0xC), 0, EFI_NOT_FOUND, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("guid " + std::to_string(c.guid.Data1) + " instance " + std::to_string(c.instance));
    void *ppi = nullptr;
    EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
    EXPECT_EQ((*s)->LocatePpi(s, &c.guid, c.instance, &descriptor, &ppi), c.status);
    EXPECT_EQ(ppi, c.ppi);
    EXPECT_EQ(descriptor, c.descriptor);
    // The direct lookup must agree with the service, including null for a miss.
    EXPECT_EQ(m.pei().locate(c.guid, c.instance), c.ppi);
  }
  // The descriptor out-pointer is optional.
  void *ppi = nullptr;
  EXPECT_EQ((*s)->LocatePpi(s, &b, 0, nullptr, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, &ppi2);
  EXPECT_EQ((*s)->LocatePpi(s, nullptr, 0, nullptr, &ppi), EFI_INVALID_PARAMETER);
  EXPECT_EQ((*s)->LocatePpi(s, &b, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST(PeiPpi, BadListsInstallNothing) {
  VirtualPlatform m{PlatformConfig{}};
  const EFI_PEI_SERVICES **s = m.pei().services();
  EFI_GUID a = MakeGuid(0xA), b = MakeGuid(0xB);
  int ppi = 0;

  // The second descriptor lacks the PPI flag: the first is not installed either.
  EFI_PEI_PPI_DESCRIPTOR no_flag[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &a, &ppi},
      {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &b, &ppi},
  };
  // The whole list is checked before anything is installed, so a bad second entry also keeps out
  // the valid first one.
  EXPECT_EQ((*s)->InstallPpi(s, no_flag), EFI_INVALID_PARAMETER);
  EXPECT_EQ(m.pei().locate(a), nullptr);

  EFI_PEI_PPI_DESCRIPTOR no_guid[] = {{EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, nullptr, &ppi}};
  EXPECT_EQ((*s)->InstallPpi(s, no_guid), EFI_INVALID_PARAMETER);

  // A list that never terminates is refused without reading past the bound.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> endless(1000, EFI_PEI_PPI_DESCRIPTOR{EFI_PEI_PPI_DESCRIPTOR_PPI, &a, &ppi});
  EXPECT_EQ((*s)->InstallPpi(s, endless.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(m.pei().locate(a), nullptr);

  EXPECT_EQ((*s)->InstallPpi(s, nullptr), EFI_INVALID_PARAMETER);

  // The switch answers its status and installs nothing.
  EFI_PEI_PPI_DESCRIPTOR good[] = {{EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &a, &ppi}};
  // The status stays in force until it is set to EFI_SUCCESS, which turns the switch off; the same
  // list then installs normally.
  m.pei().fail_install_with(EFI_OUT_OF_RESOURCES);
  EXPECT_EQ((*s)->InstallPpi(s, good), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(m.pei().locate(a), nullptr);
  m.pei().fail_install_with(EFI_SUCCESS);
  EXPECT_EQ((*s)->InstallPpi(s, good), EFI_SUCCESS);
  EXPECT_EQ(m.pei().locate(a), &ppi);
}

TEST(PeiServices, TableHeaderUnsupportedServicesAndForeignPointers) {
  VirtualPlatform m{PlatformConfig{}};
  const EFI_PEI_SERVICES **s = m.pei().services();
  EXPECT_EQ((*s)->Hdr.Signature, 0x5652455320494550ull);  // "PEI SERV"
  EXPECT_EQ((*s)->Hdr.HeaderSize, sizeof(EFI_PEI_SERVICES));
  EXPECT_EQ((*s)->GetBootMode(), EFI_UNSUPPORTED);
  EXPECT_EQ((*s)->FreePages(), EFI_UNSUPPORTED);
  EXPECT_EQ((*s)->ReInstallPpi(s, nullptr, nullptr), EFI_UNSUPPORTED);

  // A services pointer that is not the core's is refused, not followed.
  const EFI_PEI_SERVICES *table = *s;
  // The local variable leads to the genuine table, but its own address is not the one services()
  // returned. The core has to compare the pointer itself, since following it would find nothing
  // wrong.
  const EFI_PEI_SERVICES **foreign = &table;
  void *p = nullptr;
  EXPECT_EQ(table->AllocatePool(foreign, 8, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(table->AllocatePool(nullptr, 8, &p), EFI_INVALID_PARAMETER);
}

TEST(PeiStall, AdvancesTheClockByTheRequestedTime) {
  VirtualPlatform m{PlatformConfig{}};
  const EFI_PEI_SERVICES **s = m.pei().services();
  const EFI_GUID stall_guid = EFI_PEI_STALL_PPI_GUID;
  EFI_PEI_STALL_PPI *stall = nullptr;
  ASSERT_EQ((*s)->LocatePpi(s, &stall_guid, 0, nullptr, reinterpret_cast<void **>(&stall)), EFI_SUCCESS);
  ASSERT_NE(stall, nullptr);
  // A resolution of 1 means that the arguments to Stall are in microseconds.
  EXPECT_EQ(stall->Resolution, 1u);

  const uint64_t t0 = m.clock().now_ns();
  EXPECT_EQ(stall->Stall(s, stall, 100), EFI_SUCCESS);
  EXPECT_EQ(stall->Stall(s, stall, 0), EFI_SUCCESS);
  EXPECT_EQ(stall->Stall(s, stall, 2500), EFI_SUCCESS);
  // 100 + 0 + 2500 = 2600 us, times 1000 for nanoseconds. The stall of 0 adds no time but still
  // counts as one of the three calls.
  EXPECT_EQ(m.clock().now_ns() - t0, 2600u * 1000);
  EXPECT_EQ(m.stalled_ns(), 2600u * 1000);
  EXPECT_EQ(m.pei().stall_calls(), 3u);
  EXPECT_EQ(m.access_count(), 0u);  // a stall is no bus access

  // Removal takes effect on the next lookup; the pointer found earlier is not used again.
  m.pei().remove_stall_ppi();
  void *none = nullptr;
  EXPECT_EQ((*s)->LocatePpi(s, &stall_guid, 0, nullptr, &none), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace fl::sim
