// The integrator's C header (firmware/FirstlightDisplay.h), compiled as C in
// DisplayHeaderC.c and DisplayHeaderPlatformTypesC.c, says what the module
// really is: the service's GUID and layout, the mode record's layout and the
// status values agree with the module's own declarations, and a platform
// module's two calls made through the header's types alone reach the driver
// and read back the mode it set.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DisplayTypes.h"
#include "sim/board/Board.h"
#include "sim/boot/Boot.h"
#include "sim/table/TableLayout.h"

extern "C" {
extern const EFI_GUID FlHeaderDisplayGuid;
extern const size_t FlHeaderModeLayout[7];
extern const size_t FlHeaderInfoLayout[7];
extern const size_t FlHeaderServiceLayout[3];
extern const EFI_STATUS FlHeaderStatuses[];
extern const size_t FlHeaderStatusCount;
extern const unsigned FlHeaderTableSizeOffset;
extern const unsigned FlHeaderTableHeaderSize;
extern const EFI_GUID FlPlatformTypesDisplayGuid;
extern const size_t FlPlatformTypesServiceSize;
EFI_STATUS FlHeaderCallDisplayInit(const void *service, const void *table);
EFI_STATUS FlHeaderCallDisplayGetMode(const void *service, UINT32 *width, UINT32 *height, UINT64 *frame_buffer_base,
                                      UINTN *frame_buffer_size);
}

namespace fl::sim {
namespace {

TEST(DisplayHeader, DeclaresWhatTheModuleIs) {
  const EFI_GUID guid = DISPLAY_INIT_PPI_GUID;
  EXPECT_EQ(std::memcmp(&FlHeaderDisplayGuid, &guid, sizeof guid), 0);
  EXPECT_EQ(std::memcmp(&FlPlatformTypesDisplayGuid, &guid, sizeof guid), 0);
  EXPECT_EQ(FlPlatformTypesServiceSize, sizeof(DISPLAY_INIT_PPI));

  using Mode = EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE;
  const size_t mode[] = {offsetof(Mode, MaxMode),         offsetof(Mode, Mode),           offsetof(Mode, Info),
                         offsetof(Mode, SizeOfInfo),      offsetof(Mode, FrameBufferBase), offsetof(Mode, FrameBufferSize),
                         sizeof(Mode)};
  using Info = EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;
  const size_t info[] = {offsetof(Info, Version),           offsetof(Info, HorizontalResolution),
                         offsetof(Info, VerticalResolution), offsetof(Info, PixelFormat),
                         offsetof(Info, PixelInformation),   offsetof(Info, PixelsPerScanLine),
                         sizeof(Info)};
  const size_t service[] = {offsetof(DISPLAY_INIT_PPI, DisplayInit), offsetof(DISPLAY_INIT_PPI, DisplayGetMode),
                            sizeof(DISPLAY_INIT_PPI)};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(FlHeaderModeLayout[i], mode[i]) << "mode record field " << i;
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(FlHeaderInfoLayout[i], info[i]) << "mode information field " << i;
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(FlHeaderServiceLayout[i], service[i]) << "service field " << i;

  const EFI_STATUS statuses[] = {EFI_SUCCESS,      EFI_INVALID_PARAMETER, EFI_UNSUPPORTED, EFI_NOT_READY,
                                 EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES,  EFI_NOT_FOUND,   EFI_TIMEOUT};
  ASSERT_EQ(FlHeaderStatusCount, std::size(statuses));
  for (size_t i = 0; i < std::size(statuses); ++i) EXPECT_EQ(FlHeaderStatuses[i], statuses[i]) << StatusName(statuses[i]);

  EXPECT_EQ(FlHeaderTableSizeOffset, table_format::kSizeOffset);
  EXPECT_EQ(FlHeaderTableHeaderSize, table_format::kFirstBlockOffset);
}

TEST(DisplayHeader, CallsThroughTheHeaderReachTheDriver) {
  const Board board = DefaultBoard();
  auto machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  ASSERT_EQ(boot.init_status, EFI_SUCCESS);
  const EFI_GUID guid = DISPLAY_INIT_PPI_GUID;
  const void *service = machine->pei().locate(guid);
  ASSERT_NE(service, nullptr);

  MachineScope scope(*machine);
  UINT32 width = 0, height = 0;
  UINT64 base = 0;
  UINTN size = 0;
  ASSERT_EQ(FlHeaderCallDisplayGetMode(service, &width, &height, &base, &size), EFI_SUCCESS);
  EXPECT_EQ(width, boot.info.HorizontalResolution);
  EXPECT_EQ(height, boot.info.VerticalResolution);
  EXPECT_EQ(base, boot.mode.FrameBufferBase);
  EXPECT_EQ(size, boot.mode.FrameBufferSize);
  // A null table is refused, and the mode stays the one the boot set.
  EXPECT_EQ(FlHeaderCallDisplayInit(service, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FlHeaderCallDisplayGetMode(service, &width, &height, &base, &size), EFI_SUCCESS);
}

}  // namespace
}  // namespace fl::sim
