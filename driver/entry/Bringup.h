// Controller bring-up.
#pragma once

#include "DisplayTypes.h"

extern UINT32 mApertureBase;
extern UINT8 mRevisionId;
// Bytes of graphics memory the translation table maps behind the start of
// the aperture (0 until it is set up): the most a frame buffer may take.
extern UINT32 mMappedGraphicsMemory;

// PCI configuration registers of the display controller (offsets).
#define PCI_COMMAND_OFFSET 0x04u
#define PCI_COMMAND_MEMORY_SPACE 0x0002u
#define PCI_REVISION_ID_OFFSET 0x08u
#define PCI_BAR0_OFFSET 0x10u
#define PCI_BAR2_OFFSET 0x18u
#define PCI_BAR_ADDRESS_MASK 0xFFFFFFF0u
#define PCI_GRAPHICS_CONTROL_OFFSET 0x50u
#define PCI_RESERVED_MEMORY_BASE_OFFSET 0x5Cu

// Graphics translation table: 64-bit entries at BAR0 + 0x800000, one per
// 4 KiB aperture page.
#define TRANSLATION_TABLE_OFFSET 0x800000u
#define TRANSLATION_ENTRY_VALID 0x1u
#define TRANSLATION_PAGE_SIZE 4096u

// Panel power control registers of the two sequencers; bits 31..16 take the
// write-unlock key that makes the panel power registers writable.
#define PANEL_POWER_CONTROL_0_REG 0x1E1204u
#define PANEL_POWER_CONTROL_1_REG 0x1E1304u
#define PANEL_POWER_UNLOCK_KEY 0xABCDu

// EFI_NOT_READY with memory decoding off or BAR0 0 / all ones;
// EFI_INVALID_PARAMETER for a reserved-memory size code outside the table
// or reserved memory that would run past 4 GiB (nothing written in these
// cases); EFI_TIMEOUT when a PHY group does not power down (everything else
// done).
EFI_STATUS InitializeController(VOID);
// Maps the aperture onto the reserved graphics memory. Needs mMmioBase
// (EFI_NOT_READY without it).
EFI_STATUS SetupTranslationTable(VOID);
