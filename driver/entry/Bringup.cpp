// Controller bring-up: finds the register and aperture windows, maps the
// aperture onto the reserved graphics memory and puts the display engine in
// a known state (VGA off, panel power registers writable, core clock at its
// lowest allowed frequency, both PHY groups powered down). Two displays lit
// by an earlier call keep their core clock and PHY power.
#include "entry/Bringup.h"

#include "phy/PhyControl.h"
#include "phy/PhyGroupPower.h"
#include "phy/PortPll.h"
#include "platform/Sideband.h"
#include "pipeline/CoreClock.h"
#include "pipeline/PipePlane.h"
#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"
#include "platform/Seam.h"


#define PAGES_PER_MIB 256u

// Reserved-memory size in MiB per size code; codes 30 and 31 are not in the
// table.
static constexpr UINT16 mReservedMemorySizes[] = {
    0,   32,  64,  96,  128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448,
    480, 512, 8,   12,  16,  20,  24,  28,  36,  40,  44,  48,  52,  56,  60};

// Registers that only bring-up writes, and what it writes: the bits it sets
// in register 0x114 of sideband port 0xA9 and in the power management unit's
// register 0x139, the whole value of display register 0x1F0424, and the VGA
// miscellaneous output.
#define SIDEBAND_PORT_BRINGUP 0xA9u
#define SIDEBAND_BRINGUP_REG 0x114u
#define SIDEBAND_BRINGUP_SET 0x3u
#define PMU_BRINGUP_REG 0x139u
#define PMU_BRINGUP_SET 0x101u
#define DISPLAY_BRINGUP_REG 0x1F0424u
#define DISPLAY_BRINGUP_VALUE 0x12341122u
#define VGA_MISC_OUTPUT_PORT 0x3C2u
#define VGA_MISC_OUTPUT_VALUE 0x67u

EFI_STATUS SetupTranslationTable(VOID) {
  mMappedGraphicsMemory = 0;
  if (mMmioBase == 0) {
    return EFI_NOT_READY;
  }
  UINT32 Base = PciRead32(DISPLAY_PCI_ADDRESS(PCI_RESERVED_MEMORY_BASE_REG)) & PCI_RESERVED_MEMORY_BASE_ADDRESS_MASK;
  UINT32 Code = FIELD_GET(PCI_GRAPHICS_CONTROL, MEMORY_SIZE, PciRead16(DISPLAY_PCI_ADDRESS(PCI_GRAPHICS_CONTROL_REG)));
  if (Code >= ARRAY_COUNT(mReservedMemorySizes)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Pages = (UINT32)mReservedMemorySizes[Code] * PAGES_PER_MIB;
  // Every page must have a 32-bit physical address.
  if ((UINT64)Base + (UINT64)Pages * TRANSLATION_PAGE_SIZE > 0x100000000ull) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 Page = 0; Page < Pages; Page++) {
    UINT32 Entry = TRANSLATION_TABLE_OFFSET + Page * 8u;
    DisplayRegWrite(Entry, (Base + Page * TRANSLATION_PAGE_SIZE) | TRANSLATION_ENTRY_VALID);
    DisplayRegWrite(Entry + 4u, 0);
  }
  // At most 512 MiB: the byte count fits in 32 bits.
  mMappedGraphicsMemory = Pages * TRANSLATION_PAGE_SIZE;
  return EFI_SUCCESS;
}

static VOID UnlockPanelPower(UINT32 Register) {
  UINT32 Kept = DisplayRegRead(Register) & ~PANEL_POWER_CONTROL_UNLOCK_MASK;
  DisplayRegWrite(Register, FIELD_PUT(PANEL_POWER_CONTROL, UNLOCK, PANEL_POWER_UNLOCK_KEY) | Kept);
}

EFI_STATUS InitializeController(VOID) {
  UINT32 Command = PciRead32(DISPLAY_PCI_ADDRESS(PCI_COMMAND_REG));
  if ((Command & PCI_COMMAND_MEMORY_SPACE) == 0) {
    return EFI_NOT_READY;
  }
  UINT32 Bar0 = PciRead32(DISPLAY_PCI_ADDRESS(PCI_BAR0_REG)) & PCI_BAR_ADDRESS_MASK;
  if (Bar0 == 0 || Bar0 == PCI_BAR_ADDRESS_MASK) {
    return EFI_NOT_READY;
  }
  mMmioBase = Bar0;
  mApertureBase = PciRead32(DISPLAY_PCI_ADDRESS(PCI_BAR2_REG)) & PCI_BAR_ADDRESS_MASK;

  EFI_STATUS Status = SetupTranslationTable();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mRevisionId = PciRead8(DISPLAY_PCI_ADDRESS(PCI_REVISION_ID_REG));

  UINT32 PllSelect = FIELD_PUT(PORT_PLL_CONTROL, SELECT, PORT_PLL_CONTROL_SELECT_BRINGUP);
  DisplayRegOr(PORT_PLL_CONTROL_0_REG, PllSelect);
  DisplayRegOr(PORT_PLL_CONTROL_1_REG, PllSelect);
  SidebandModify(SIDEBAND_PORT_BRINGUP, SIDEBAND_BRINGUP_REG, SIDEBAND_BRINGUP_SET, SIDEBAND_BRINGUP_SET);
  IoWrite8(VGA_MISC_OUTPUT_PORT, VGA_MISC_OUTPUT_VALUE);
  DisableVga();
  UnlockPanelPower(PANEL_POWER_CONTROL_0_REG);
  UnlockPanelPower(PANEL_POWER_CONTROL_1_REG);
  DisplayRegWrite(DISPLAY_BRINGUP_REG, DISPLAY_BRINGUP_VALUE);

  // Two displays lit by an earlier call keep their clock and PHY power (and
  // the use counts that go with it); the activation of this call turns off
  // what is not to stay lit.
  EFI_STATUS Group0 = EFI_SUCCESS;
  EFI_STATUS Group1 = EFI_SUCCESS;
  if (!TwoDisplaysLit()) {
    InitializeCoreClock();

    UINT32 PhyControl = ReadPhyControl();
    DisplayRegWrite(PHY_CONTROL_REG, (PhyControl & ~PHY_CONTROL_BRINGUP_CLEAR) | PHY_CONTROL_BRINGUP_SET);

    Group0 = ResetPhyGroup(PHY_GROUP_0);
    Group1 = ResetPhyGroup(PHY_GROUP_1);
  }

  (VOID) PmuModify(PMU_BRINGUP_REG, PMU_BRINGUP_SET, PMU_BRINGUP_SET);

  // Either power-down status, EFI_SUCCESS when both succeeded.
  return EFI_ERROR(Group0) ? Group0 : Group1;
}
