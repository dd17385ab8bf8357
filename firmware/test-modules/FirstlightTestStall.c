/*
 * FirstlightTestStall: a stall service for a platform whose PEI core has
 * none. Stall waits on the ACPI power-management timer (3.579545 MHz) of the
 * chipset's LPC bridge (PCI 00:1F.0, its I/O base in register 0x40), at
 * least the time asked: 4 ticks a microsecond, read as a 24-bit counter.
 */
#include "FirstlightDisplay.h"
#include "PlatformPei.h"
#include "TestPei.h"

#define LPC_PM_BASE_REG 0x40u
#define LPC_ADDRESS (0x80000000u | (31u << 11))
#define PM_TIMER_OFFSET 8u
#define PM_TIMER_MASK 0x00FFFFFFu
#define TICKS_PER_MICROSECOND 4u
/* A chunk of the wait that the 24-bit counter cannot wrap twice in. */
#define CHUNK_MICROSECONDS 1000000u

static EFI_GUID mStallGuid = TEST_STALL_PPI_GUID;

static UINT16 PmTimerPort(void) {
  UINT32 Saved = InPort32(0xCF8);
  OutPort32(0xCF8, LPC_ADDRESS | LPC_PM_BASE_REG);
  UINT32 Base = InPort32(0xCFC) & 0xFF80u;
  OutPort32(0xCF8, Saved);
  return (UINT16)(Base + PM_TIMER_OFFSET);
}

static EFI_STATUS EFIAPI Stall(CONST PLATFORM_PEI_SERVICES **PeiServices, CONST TEST_STALL_PPI *This,
                               UINTN Microseconds) {
  (void)PeiServices;
  (void)This;
  UINT16 Port = PmTimerPort();
  if (Port == PM_TIMER_OFFSET) {
    return EFI_DEVICE_ERROR; /* the timer's I/O base is not set up */
  }
  while (Microseconds != 0) {
    UINT32 Chunk = Microseconds > CHUNK_MICROSECONDS ? CHUNK_MICROSECONDS : (UINT32)Microseconds;
    Microseconds -= Chunk;
    UINT32 Ticks = Chunk * TICKS_PER_MICROSECOND;
    UINT32 Start = InPort32(Port) & PM_TIMER_MASK;
    /* A read of the timer takes longer than a quarter of a tick: the bound
     * is never what ends a wait of a timer that counts. */
    for (UINT32 Reads = 0; Reads <= Ticks * 4u; Reads++) {
      if (((InPort32(Port) - Start) & PM_TIMER_MASK) >= Ticks) {
        break;
      }
    }
  }
  return EFI_SUCCESS;
}

static TEST_STALL_PPI mStall = {1, Stall};
static EFI_PEI_PPI_DESCRIPTOR mStallDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                  &mStallGuid, &mStall};

EFI_STATUS EFIAPI FirstlightTestStallEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST PLATFORM_PEI_SERVICES **PeiServices) {
  (void)FileHandle;
  return (*PeiServices)->InstallPpi(PeiServices, &mStallDescriptor);
}
