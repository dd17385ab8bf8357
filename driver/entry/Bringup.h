// Controller bring-up.
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

// PCI configuration registers of the display controller (offsets in its
// configuration space): the command register's memory space enable, the
// BARs' address, the graphics control register's code for the size of the
// memory reserved for graphics, and that memory's base.
#define PCI_VENDOR_ID_REG 0x00u
#define PCI_DEVICE_ID_REG 0x02u
#define PCI_COMMAND_REG 0x04u
#define PCI_REVISION_ID_REG 0x08u
#define PCI_BAR0_REG 0x10u
#define PCI_BAR2_REG 0x18u
#define PCI_GRAPHICS_CONTROL_REG 0x50u
#define PCI_RESERVED_MEMORY_BASE_REG 0x5Cu
REGISTER_BIT(PCI_COMMAND, MEMORY_SPACE, 1);
REGISTER_FIELD(PCI_BAR, ADDRESS, 4, 28);
REGISTER_FIELD(PCI_GRAPHICS_CONTROL, MEMORY_SIZE, 3, 5);
REGISTER_FIELD(PCI_RESERVED_MEMORY_BASE, ADDRESS, 20, 12);

// Graphics translation table: 64-bit entries at BAR0 + 0x800000, one per
// 4 KiB aperture page; the low half holds the page's address and the valid
// bit.
#define TRANSLATION_TABLE_OFFSET 0x800000u
REGISTER_BIT(TRANSLATION_ENTRY, VALID, 0);
#define TRANSLATION_PAGE_SIZE 4096u

// Panel power control registers of the two sequencers; their unlock field
// takes the write-unlock key that makes the panel power registers writable.
#define PANEL_POWER_CONTROL_0_REG 0x1E1204u
#define PANEL_POWER_CONTROL_1_REG 0x1E1304u
REGISTER_FIELD(PANEL_POWER_CONTROL, UNLOCK, 16, 16);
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
