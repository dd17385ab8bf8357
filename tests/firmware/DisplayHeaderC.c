/* The module's C header as a platform module includes it, compiled as C (see
 * DisplayHeaderTest.cpp): its own types, the service and the mode record,
 * with what the C side sees exported for the test to compare with the
 * module's own declarations, and calls through the header's types. */
#include "FirstlightDisplay.h"

_Static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID");
_Static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36, "SizeOfInfo is 36");
_Static_assert(sizeof(DISPLAY_INIT_PPI) == 2 * sizeof(void *), "two function pointers");
#if defined(__i386__)
_Static_assert(sizeof(EFI_STATUS) == 4, "IA32 status");
_Static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 16, "IA32 mode record");
_Static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 32, "IA32 mode record");
#endif

const EFI_GUID FlHeaderDisplayGuid = DISPLAY_INIT_PPI_GUID;

const size_t FlHeaderModeLayout[] = {
    offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, MaxMode),         offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Mode),
    offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info),            offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, SizeOfInfo),
    offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase), offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferSize),
    sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE)};

const size_t FlHeaderInfoLayout[] = {offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, Version),
                                     offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, HorizontalResolution),
                                     offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, VerticalResolution),
                                     offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelFormat),
                                     offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelInformation),
                                     offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine),
                                     sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)};

const size_t FlHeaderServiceLayout[] = {offsetof(DISPLAY_INIT_PPI, DisplayInit), offsetof(DISPLAY_INIT_PPI, DisplayGetMode),
                                        sizeof(DISPLAY_INIT_PPI)};

/* In the order of the test's list. */
const EFI_STATUS FlHeaderStatuses[] = {EFI_SUCCESS,      EFI_INVALID_PARAMETER, EFI_UNSUPPORTED,
                                       EFI_NOT_READY,    EFI_DEVICE_ERROR,      EFI_OUT_OF_RESOURCES,
                                       EFI_NOT_FOUND,    EFI_TIMEOUT};
const size_t FlHeaderStatusCount = sizeof FlHeaderStatuses / sizeof FlHeaderStatuses[0];

const unsigned FlHeaderTableSizeOffset = VIDEO_TABLE_SIZE_OFFSET;
const unsigned FlHeaderTableHeaderSize = VIDEO_TABLE_HEADER_SIZE;

/* A platform module's two calls, through the header's types alone. */
EFI_STATUS FlHeaderCallDisplayInit(const void *Service, const void *Table) {
  const DISPLAY_INIT_PPI *Display = (const DISPLAY_INIT_PPI *)Service;
  return Display->DisplayInit((VIDEO_TABLE *)(uintptr_t)Table);
}

EFI_STATUS FlHeaderCallDisplayGetMode(const void *Service, UINT32 *Width, UINT32 *Height, UINT64 *FrameBufferBase,
                                      UINTN *FrameBufferSize) {
  const DISPLAY_INIT_PPI *Display = (const DISPLAY_INIT_PPI *)Service;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info = {0};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode = {0};
  Mode.Info = &Info;
  EFI_STATUS Status = Display->DisplayGetMode(&Mode);
  if (!EFI_ERROR(Status)) {
    *Width = Info.HorizontalResolution;
    *Height = Info.VerticalResolution;
    *FrameBufferBase = Mode.FrameBufferBase;
    *FrameBufferSize = Mode.FrameBufferSize;
  }
  return Status;
}
