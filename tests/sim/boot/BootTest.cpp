// The boot runner and the module's load state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/platform/VirtualPlatform.h"
#include "sim/boot/Boot.h"

extern "C" {
// Runs the driver's entry, init and get-mode calls through RunBoot on a virtual platform and
// checks the statuses, times and access counts in the result. The driver's globals live in one
// linker section, bounded by the two symbols here, and RestoreModuleState puts that section back
// to its loaded contents. The symbols are weak, so the program links even without the section;
// their addresses are then null, which the first test checks before using them.
extern char __start_flstate[] __attribute__((weak));
extern char __stop_flstate[] __attribute__((weak));
}

namespace fl::sim {
namespace {

using ::testing::StartsWith;

// A table with a valid header and no blocks.
std::vector<uint8_t> EmptyTable() {
  // The table ends at offset 70, where a first block would start. Byte 24 holds that length and
  // byte 64 the version.
  std::vector<uint8_t> t(70, 0);
  t[0] = 'V';
  t[1] = 'T';
  t[2] = 'B';
  // The four signature bytes must sum to 272: 86 + 84 + 66 = 236, which leaves 36.
  t[3] = 272 - 'V' - 'T' - 'B';
  t[24] = 70;
  t[64] = 200;
  return t;
}

PlatformConfig Board() {
  PlatformConfig c;
  c.graphics_control = 2 << 3;
  return c;
}

TEST(ModuleState, RestoreBringsBackTheLoadState) {
  char *start = __start_flstate;
  char *stop = __stop_flstate;
  ASSERT_NE(start, nullptr) << "the driver keeps its globals in the flstate section";
  ASSERT_LT(start, stop);
  // Tests run earlier in the same process may have changed the globals, so the reference copy is
  // taken only after a restore.
  RestoreModuleState();
  std::vector<char> loaded(start, stop);
  std::memset(start, 0x5A, stop - start);
  RestoreModuleState();
  EXPECT_TRUE(std::equal(loaded.begin(), loaded.end(), start));
}

TEST(RunBoot, RunsEntryInitAndGetModeAndAccountsForTime) {
  VirtualPlatform m(Board());
  BootResult r = RunBoot(m, EmptyTable());
  ASSERT_FALSE(r.hang.has_value()) << *r.hang;
  EXPECT_EQ(r.entry_status, EFI_SUCCESS);
  EXPECT_TRUE(r.service_found);
  EXPECT_GT(r.accesses, 0u);
  EXPECT_EQ(r.accesses, m.access_count());
  EXPECT_DOUBLE_EQ(r.boot_time_us, m.clock().now_us());
  // The get-mode call can take time too, hence not an equality.
  EXPECT_LE(r.entry_time_us + r.init_time_us, r.boot_time_us);
  EXPECT_DOUBLE_EQ(r.stalled_us, m.stalled_ns() / 1000.0);
  EXPECT_EQ(Machine::current(), nullptr);
  if (r.mode_valid) {
    // The module does not write PixelInformation: the caller's pattern stays.
    EXPECT_EQ(r.info.PixelInformation.RedMask, 0xA5A5A5A5u);
    EXPECT_TRUE(r.info_pointer_kept);
  } else {
    EXPECT_EQ(r.get_mode_status, EFI_NOT_READY) << StatusName(r.get_mode_status);
  }
}

TEST(RunBoot, BootsOnFreshMachinesAreIdentical) {
  // Declared outside the scopes because the traces write into them while the machines live.
  std::vector<std::string> first, second;
  BootResult a, b;
  {
    VirtualPlatform m(Board());
    m.trace().attach_memory(&first);
    a = RunBoot(m, EmptyTable());
  }
  {
    VirtualPlatform m(Board());
    m.trace().attach_memory(&second);
    b = RunBoot(m, EmptyTable());
  }
  EXPECT_EQ(a.init_status, b.init_status);
  EXPECT_EQ(a.get_mode_status, b.get_mode_status);
  EXPECT_EQ(first, second);
  // Two empty traces would be equal as well and prove nothing.
  EXPECT_FALSE(first.empty());
}

TEST(RunBoot, ABudgetPassedIsReportedAsAHang) {
  PlatformConfig c = Board();
  c.budget.max_accesses = 3;
  VirtualPlatform m(c);
  BootResult r = RunBoot(m, EmptyTable());
  ASSERT_TRUE(r.hang.has_value());
  EXPECT_THAT(*r.hang, StartsWith("hang: access budget of 3 accesses passed"));
  // The access that passes the budget is counted too: 3 allowed plus the one that stops the boot.
  EXPECT_EQ(r.accesses, 4u);
  EXPECT_FALSE(r.mode_valid);
}

TEST(RunBoot, WithoutTheServiceNothingElseIsCalled) {
  VirtualPlatform m(Board());
  m.pei().fail_install_with(EFI_OUT_OF_RESOURCES);
  BootResult r = RunBoot(m, EmptyTable());
  EXPECT_FALSE(r.service_found);
  // The entry point reports its own error, not the status the install returned.
  EXPECT_EQ(r.entry_status, EFI_DEVICE_ERROR);
  EXPECT_EQ(r.accesses, 0u);
  EXPECT_EQ(r.get_mode_status, EFI_NOT_READY);
}

TEST(StatusName, NamesAndHex) {
  EXPECT_EQ(StatusName(EFI_SUCCESS), "EFI_SUCCESS");
  EXPECT_EQ(StatusName(EFI_TIMEOUT), "EFI_TIMEOUT");
  EXPECT_EQ(StatusName(EFI_NOT_FOUND), "EFI_NOT_FOUND");
  // Error statuses have the top bit set, so a plain 5 is not EFI_BUFFER_TOO_SMALL and falls back
  // to hex.
  EXPECT_EQ(StatusName(static_cast<EFI_STATUS>(5)), "0x5");
}

}  // namespace
}  // namespace fl::sim
