// The module's entry point and the display service, run as the PEI core and a
// platform module would run them, with the hardware's view in the trace: what
// is refused, with which status, and that a refusal leaves the controller
// untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/TraceRecorder.h"
#include "entry/DisplayService.h"
#include "mode/FrameBuffer.h"
#include "platform/Platform.h"
#include "sim/table/VideoTableBuilder.h"
#include "sim/boot/Boot.h"
#include "sim/boot/PeiCore.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"

namespace fl::test {
namespace {

using sim::Machine;
using sim::VirtualPlatform;
using sim::PlatformConfig;
using sim::MachineScope;
using sim::StatusName;

constexpr EFI_GUID kDisplayInitPpiGuid = DISPLAY_INIT_PPI_GUID;

// A table the reader accepts, without any display device.
std::vector<uint8_t> EmptyTable() { return sim::VideoTableBuilder().build(); }

std::vector<uint8_t> TableWithSignatureSum(unsigned sum) {
  return sim::VideoTableBuilder().signature_sum(sum).build();
}

// Only the PCI configuration ports were used: no display register, no other
// port, nothing of the controller was touched.
void ExpectControllerUntouched(const std::vector<TraceAccess> &accesses) {
  for (const TraceAccess &a : accesses) {
    if (a.bus == "mmio") ADD_FAILURE() << "register access " << a;
    if (a.bus == "io" && (a.address < 0xCF8 || a.address > 0xCFF)) ADD_FAILURE() << "port access " << a;
    if (a.bus == "pci" && a.op == 'w') ADD_FAILURE() << "configuration write " << a;
  }
}

class DisplayServiceTest : public ::testing::Test {
 protected:
  explicit DisplayServiceTest(PlatformConfig config = PlatformConfig{}) : machine(config), scope(machine) {
    sim::RestoreModuleState();
    trace.Start();
  }

  const std::vector<TraceAccess> &Accesses() const { return trace.Accesses(); }

  VirtualPlatform machine;
  MachineScope scope;
  TraceRecorder trace{machine};
};

// ---------------------------------------------------------------------------
// Entry point.

TEST_F(DisplayServiceTest, EntryPointInstallsTheServiceAndTouchesNoHardware) {
  EXPECT_EQ(DisplayModuleEntry(nullptr, machine.pei().services()), EFI_SUCCESS);

  auto *ppi = static_cast<const DISPLAY_INIT_PPI *>(machine.pei().locate(kDisplayInitPpiGuid));
  ASSERT_NE(ppi, nullptr) << "DISPLAY_INIT_PPI is not in the PPI database";
  EXPECT_EQ(ppi->DisplayInit, &DisplayInit);
  EXPECT_EQ(ppi->DisplayGetMode, &DisplayGetMode);
  EXPECT_TRUE(Accesses().empty()) << "first access: " << Accesses().front();

  // The stall service was found: the driver's delays go through it.
  const uint64_t stalls = machine.pei().stall_calls();
  DelayMicroseconds(10);
  EXPECT_EQ(machine.pei().stall_calls(), stalls + 1);
}

TEST_F(DisplayServiceTest, InstallFailureOfAnyKindGivesDeviceError) {
  for (EFI_STATUS failure : {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER, EFI_UNSUPPORTED, EFI_NOT_FOUND}) {
    SCOPED_TRACE(StatusName(failure));
    sim::RestoreModuleState();
    machine.pei().fail_install_with(failure);
    EXPECT_EQ(DisplayModuleEntry(nullptr, machine.pei().services()), EFI_DEVICE_ERROR);
    EXPECT_EQ(machine.pei().locate(kDisplayInitPpiGuid), nullptr);
  }
}

// Without the stall service the service is still published, but DisplayInit
// refuses before any access to the hardware: every wait needs the stall.
TEST_F(DisplayServiceTest, MissingStallServiceRefusesDisplayInitBeforeAnyAccess) {
  machine.pei().remove_stall_ppi();
  sim::BootResult boot = sim::RunBoot(machine, EmptyTable());
  EXPECT_EQ(boot.entry_status, EFI_SUCCESS);
  EXPECT_TRUE(boot.service_found);
  EXPECT_EQ(boot.init_status, EFI_NOT_READY) << StatusName(boot.init_status);
  EXPECT_EQ(boot.get_mode_status, EFI_NOT_READY) << StatusName(boot.get_mode_status);
  std::vector<TraceAccess> accesses = Accesses();
  EXPECT_TRUE(OnBus(accesses, "io").empty());
  EXPECT_TRUE(OnBus(accesses, "mmio").empty());
}

// A stall service that appears after the module ran (its module dispatched
// later, or installed between two calls) is found by DisplayInit, which then
// goes on to the hardware.
TEST_F(DisplayServiceTest, StallServiceInstalledLaterIsFoundByDisplayInit) {
  machine.pei().set_stall_service(sim::PeiCore::StallService::kAfterModule);
  sim::BootResult late = sim::RunBoot(machine, EmptyTable());
  EXPECT_EQ(late.entry_status, EFI_SUCCESS);
  EXPECT_EQ(late.init_status, EFI_UNSUPPORTED) << StatusName(late.init_status);  // no device: after bring-up
  EXPECT_GT(machine.pei().stall_calls(), 0u);
  EXPECT_FALSE(OnBus(Accesses(), "mmio").empty());

  sim::RestoreModuleState();
  machine.pei().set_stall_service(sim::PeiCore::StallService::kAbsent);
  ASSERT_EQ(DisplayModuleEntry(nullptr, machine.pei().services()), EFI_SUCCESS);
  const std::vector<uint8_t> table = EmptyTable();
  VIDEO_TABLE *t = reinterpret_cast<VIDEO_TABLE *>(const_cast<uint8_t *>(table.data()));
  const size_t before = Accesses().size();
  EXPECT_EQ(DisplayInit(t), EFI_NOT_READY);
  EXPECT_EQ(Accesses().size(), before);
  machine.pei().install_stall_ppi();
  EXPECT_EQ(DisplayInit(t), EFI_UNSUPPORTED);
  EXPECT_GT(Accesses().size(), before);
}

// ---------------------------------------------------------------------------
// DisplayInit refusals.

TEST_F(DisplayServiceTest, NullTableIsRefusedBeforeAnyAccess) {
  ASSERT_EQ(DisplayModuleEntry(nullptr, machine.pei().services()), EFI_SUCCESS);
  EXPECT_EQ(DisplayInit(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Accesses().empty()) << "first access: " << Accesses().front();
}

// The controller's identity decides before the table is read: with a table
// whose signature is wrong, an accepted controller gets EFI_DEVICE_ERROR
// (the table was looked at) and a refused one EFI_UNSUPPORTED (it was not).
struct IdentityCase {
  uint16_t vendor;
  uint16_t device;
  bool accepted;
};

class ControllerIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(ControllerIdentityTest, OnlyTheSupportedControllerGetsToTheTable) {
  const IdentityCase c = GetParam();
  PlatformConfig config;
  config.vendor_id = c.vendor;
  config.device_id = c.device;
  VirtualPlatform machine(config);
  MachineScope scope(machine);
  TraceRecorder trace(machine);
  trace.Start();

  sim::BootResult boot = sim::RunBoot(machine, TableWithSignatureSum(271));
  const std::vector<TraceAccess> accesses = trace.Accesses();

  EXPECT_EQ(boot.init_status, c.accepted ? EFI_DEVICE_ERROR : EFI_UNSUPPORTED) << StatusName(boot.init_status);
  EXPECT_EQ(boot.get_mode_status, EFI_NOT_READY);
  ExpectControllerUntouched(accesses);
  // Both ids are read before either is tested.
  bool vendor_read = false, device_read = false;
  for (const TraceAccess &a : OnBus(accesses, "io")) {
    vendor_read |= a.op == 'r' && a.address == 0xCFC;
    device_read |= a.op == 'r' && a.address == 0xCFE;
  }
  EXPECT_TRUE(vendor_read);
  EXPECT_TRUE(device_read);
}

INSTANTIATE_TEST_SUITE_P(
    DisplayInit, ControllerIdentityTest,
    ::testing::Values(IdentityCase{0x7A5C, 0x3C50, true}, IdentityCase{0x7A5C, 0x3C51, true},
                      IdentityCase{0x7A5C, 0x3C52, true}, IdentityCase{0x7A5C, 0x3C53, true},
                      IdentityCase{0x7A5C, 0x3C4F, false}, IdentityCase{0x7A5C, 0x3C54, false},
                      IdentityCase{0x7A5C, 0x0000, false}, IdentityCase{0x7A5C, 0xFFFF, false},
                      IdentityCase{0x7A5C, 0x503C, false}, IdentityCase{0x7A5D, 0x3C50, false},
                      IdentityCase{0x5C7A, 0x3C50, false}, IdentityCase{0xFFFF, 0xFFFF, false}),
    [](const ::testing::TestParamInfo<IdentityCase> &info) {
      char name[32];
      std::snprintf(name, sizeof name, "vendor%04X_device%04X", info.param.vendor, info.param.device);
      return std::string(name);
    });

TEST_F(DisplayServiceTest, WrongTableSignatureSumGivesDeviceErrorAndLeavesTheControllerAlone) {
  for (unsigned sum : {271u, 273u, 0u, 16u, 1020u}) {
    SCOPED_TRACE("signature sum " + std::to_string(sum));
    trace.Clear();
    sim::BootResult boot = sim::RunBoot(machine, TableWithSignatureSum(sum));
    EXPECT_EQ(boot.init_status, EFI_DEVICE_ERROR) << StatusName(boot.init_status);
    ExpectControllerUntouched(Accesses());
  }
}

TEST_F(DisplayServiceTest, TableWithoutDisplaysGivesUnsupportedAfterBringUp) {
  sim::BootResult boot = sim::RunBoot(machine, EmptyTable());
  EXPECT_EQ(boot.init_status, EFI_UNSUPPORTED) << StatusName(boot.init_status);
  EXPECT_EQ(boot.get_mode_status, EFI_NOT_READY);
  // Bring-up ran: the controller's registers were written.
  bool register_written = false;
  for (const TraceAccess &a : OnBus(Accesses(), "mmio")) register_written |= a.op == 'w';
  EXPECT_TRUE(register_written);
}

// ---------------------------------------------------------------------------
// DisplayGetMode.

// The caller's structures, filled with a pattern that shows any write.
struct CallerMode {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
  CallerMode() {
    std::memset(&mode, 0xCD, sizeof mode);
    std::memset(&info, 0xCD, sizeof info);
    mode.Info = &info;
  }
  bool Untouched() const {
    CallerMode fresh;
    return std::memcmp(&info, &fresh.info, sizeof info) == 0 &&
           mode.MaxMode == fresh.mode.MaxMode && mode.Mode == fresh.mode.Mode && mode.Info == &info &&
           mode.SizeOfInfo == fresh.mode.SizeOfInfo && mode.FrameBufferBase == fresh.mode.FrameBufferBase &&
           mode.FrameBufferSize == fresh.mode.FrameBufferSize;
  }
};

TEST_F(DisplayServiceTest, GetModeRefusesNullArgumentsEvenBeforeInit) {
  EXPECT_EQ(DisplayGetMode(nullptr), EFI_INVALID_PARAMETER);
  CallerMode caller;
  caller.mode.Info = nullptr;
  EXPECT_EQ(DisplayGetMode(&caller.mode), EFI_INVALID_PARAMETER);
}

TEST_F(DisplayServiceTest, GetModeIsNotReadyBeforeAndAfterFailedInits) {
  ASSERT_EQ(DisplayModuleEntry(nullptr, machine.pei().services()), EFI_SUCCESS);
  CallerMode caller;
  EXPECT_EQ(DisplayGetMode(&caller.mode), EFI_NOT_READY);
  EXPECT_TRUE(caller.Untouched());

  std::vector<uint8_t> bad = TableWithSignatureSum(273);
  std::vector<uint8_t> empty = EmptyTable();
  EXPECT_NE(DisplayInit(reinterpret_cast<VIDEO_TABLE *>(bad.data())), EFI_SUCCESS);
  EXPECT_NE(DisplayInit(reinterpret_cast<VIDEO_TABLE *>(empty.data())), EFI_SUCCESS);
  EXPECT_EQ(DisplayGetMode(&caller.mode), EFI_NOT_READY);
  EXPECT_TRUE(caller.Untouched());
}

// A published record is copied field by field into the caller's structures;
// the caller's Info pointer and PixelInformation bytes stay as they were. A
// later DisplayInit that fails leaves the record in place.
TEST_F(DisplayServiceTest, GetModeCopiesThePublishedRecordAndLeavesPixelInformation) {
  ASSERT_EQ(DisplayModuleEntry(nullptr, machine.pei().services()), EFI_SUCCESS);
  // Module lifetime: the record stays where the module points after the test.
  static EFI_GRAPHICS_OUTPUT_MODE_INFORMATION published_info;
  published_info = {};
  published_info.Version = 0;
  published_info.HorizontalResolution = 1920;
  published_info.VerticalResolution = 1080;
  published_info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  published_info.PixelInformation = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  published_info.PixelsPerScanLine = 1920;
  static EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE published;
  published = {};
  published.MaxMode = 1;
  published.Mode = 0;
  published.Info = &published_info;
  published.SizeOfInfo = sizeof published_info;
  published.FrameBufferBase = 0x1C0000000ull;  // the 64-bit field is copied whole
  published.FrameBufferSize = 1920 * 1080 * 4;
  mModeRecord = &published;

  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round == 0 ? "after publication" : "after a failed DisplayInit");
    CallerMode caller;
    const EFI_PIXEL_BITMASK pixel_information = caller.info.PixelInformation;
    ASSERT_EQ(DisplayGetMode(&caller.mode), EFI_SUCCESS);
    EXPECT_EQ(caller.mode.MaxMode, 1u);
    EXPECT_EQ(caller.mode.Mode, 0u);
    EXPECT_EQ(caller.mode.Info, &caller.info);
    EXPECT_EQ(caller.mode.SizeOfInfo, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
    EXPECT_EQ(caller.mode.FrameBufferBase, 0x1C0000000ull);
    EXPECT_EQ(caller.mode.FrameBufferSize, 1920u * 1080 * 4);
    EXPECT_EQ(caller.info.Version, 0u);
    EXPECT_EQ(caller.info.HorizontalResolution, 1920u);
    EXPECT_EQ(caller.info.VerticalResolution, 1080u);
    EXPECT_EQ(caller.info.PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
    EXPECT_EQ(caller.info.PixelsPerScanLine, 1920u);
    EXPECT_EQ(std::memcmp(&caller.info.PixelInformation, &pixel_information, sizeof pixel_information), 0);

    std::vector<uint8_t> bad = TableWithSignatureSum(271);
    EXPECT_EQ(DisplayInit(reinterpret_cast<VIDEO_TABLE *>(bad.data())), EFI_DEVICE_ERROR);
  }
}

}  // namespace
}  // namespace fl::test
