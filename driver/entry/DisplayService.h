// Module entry and the display service.
#pragma once

#include "DisplayTypes.h"

// The module's entry point: remembers the PEI services, finds the stall
// service and installs DISPLAY_INIT_PPI.
// @retval EFI_SUCCESS       the service is installed (with or without the
//                           stall service: DisplayInit looks for it again and
//                           refuses while there is none).
// @retval EFI_DEVICE_ERROR  the PEI core refused to install it.
extern "C" EFI_STATUS EFIAPI DisplayModuleEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

// Brings up the controller from the video table and lights the first output
// set (both devices of a pair the controller can drive together).
// @retval EFI_SUCCESS            a display of the set was lit.
// @retval EFI_INVALID_PARAMETER  a null table.
// @retval EFI_NOT_READY          no stall service (yet).
// @retval EFI_UNSUPPORTED        not the supported controller, no output set,
//                                or no mode the set can run.
// @retval other                  the table's, bring-up's, mode selection's or
//                                the failing enable's status (the mode record
//                                then out of service).
EFI_STATUS EFIAPI DisplayInit(VIDEO_TABLE *Table);

// Copies the published frame-buffer record into Mode and Mode->Info.
// @retval EFI_SUCCESS            copied.
// @retval EFI_INVALID_PARAMETER  a null Mode or Mode->Info.
// @retval EFI_NOT_READY          no record is published.
EFI_STATUS EFIAPI DisplayGetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode);
