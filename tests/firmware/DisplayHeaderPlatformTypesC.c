/* The module's C header after a platform's own UEFI declarations (C99): with
 * FIRSTLIGHT_DISPLAY_USE_PLATFORM_TYPES it declares only its own names, so
 * that nothing is declared twice. The types here stand for the platform's. */
#include <stddef.h>
#include <stdint.h>

#define EFIAPI
#define IN
#define OUT
typedef uint32_t UINT32;
typedef uintptr_t UINTN;
typedef uint64_t EFI_PHYSICAL_ADDRESS;
typedef UINTN EFI_STATUS;
typedef struct {
  UINT32 Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} EFI_GUID;
typedef struct {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  UINT32 PixelFormat;
  UINT32 PixelInformation[4];
  UINT32 PixelsPerScanLine;
} EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;
typedef struct {
  UINT32 MaxMode;
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
} EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE;

#define FIRSTLIGHT_DISPLAY_USE_PLATFORM_TYPES
#include "FirstlightDisplay.h"
#include "FirstlightDisplay.h" /* included twice, as headers are */

const EFI_GUID FlPlatformTypesDisplayGuid = DISPLAY_INIT_PPI_GUID;
const size_t FlPlatformTypesServiceSize = sizeof(DISPLAY_INIT_PPI);
