// Module entry and the display service.
#pragma once

#include "DisplayTypes.h"

extern "C" EFI_STATUS EFIAPI DisplayModuleEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI DisplayInit(VIDEO_TABLE *Table);
EFI_STATUS EFIAPI DisplayGetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode);
