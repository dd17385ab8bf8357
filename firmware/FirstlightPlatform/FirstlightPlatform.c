/*
 * FirstlightPlatform: the platform's side of the display module, as a PEI
 * module of its own. Dispatched once DISPLAY_INIT_PPI and permanent memory
 * are there, it
 *
 *   1. locates DISPLAY_INIT_PPI;
 *   2. finds the video configuration table: the raw section of the firmware
 *      file FIRSTLIGHT_VIDEO_TABLE_FILE_GUID, in the first firmware volume
 *      that holds it (FfsFindNextVolume, FfsFindFileByName,
 *      FfsFindSectionData), checked to hold the whole table;
 *   3. calls DisplayInit with the table where it lies (it is read in place);
 *   4. on success reads the mode with DisplayGetMode and hands the frame
 *      buffer on to the DXE phase in the two graphics HOBs: the graphics
 *      information HOB (frame buffer base and size, mode information) and
 *      the graphics device HOB (the ids of PCI 00:02.0, the index of the BAR
 *      that holds the frame buffer);
 *   5. installs FIRSTLIGHT_PLATFORM_RESULT_PPI with every step's status.
 *
 * Freestanding C: no library, its own memory helpers, every loop bounded.
 */
#include "FirstlightDisplay.h"
#include "PlatformPei.h"
#include "FirstlightPlatform.h"

/* The display controller's PCI function 00:02.0 and the BAR of its aperture,
 * where DisplayGetMode's frame buffer lies. */
#define DISPLAY_PCI_DEVICE 2
#define DISPLAY_FRAME_BUFFER_BAR 2
#define PCI_ADDRESS_PORT 0xCF8
#define PCI_DATA_PORT 0xCFC
#define EFLAGS_INTERRUPT 0x200u

/* A PEI core knows few volumes; the search stops here whatever it answers. */
#define MAX_VOLUMES 64

#define SECTION_HEADER_SIZE 4
#define SECTION_SIZE_LARGE 0xFFFFFFu

static EFI_GUID mDisplayInitPpiGuid = DISPLAY_INIT_PPI_GUID;
static EFI_GUID mTableFileGuid = FIRSTLIGHT_VIDEO_TABLE_FILE_GUID;
static EFI_GUID mResultPpiGuid = FIRSTLIGHT_PLATFORM_RESULT_PPI_GUID;
static CONST EFI_GUID mGraphicsInfoHobGuid = EFI_PEI_GRAPHICS_INFO_HOB_GUID;
static CONST EFI_GUID mGraphicsDeviceHobGuid = EFI_PEI_GRAPHICS_DEVICE_INFO_HOB_GUID;

static FIRSTLIGHT_PLATFORM_RESULT_PPI mResult;
static EFI_PEI_PPI_DESCRIPTOR mResultDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &mResultPpiGuid, &mResult};

/* The compiler may call these for structure copies and fills. */
void *memcpy(void *Destination, const void *Source, size_t Length);
void *memset(void *Buffer, int Value, size_t Length);

void *memcpy(void *Destination, const void *Source, size_t Length) {
  volatile UINT8 *To = (volatile UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  while (Length-- != 0) {
    *To++ = *From++;
  }
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  volatile UINT8 *To = (volatile UINT8 *)Buffer;
  while (Length-- != 0) {
    *To++ = (UINT8)Value;
  }
  return Buffer;
}

/* ------------------------------------------------------------------------
 * PCI configuration reads of 00:02.0 through 0xCF8/0xCFC, with interrupts
 * off and the address port put back, as any other user of the mechanism
 * expects.
 */
static UINT32 ReadFlags(void) {
  UINT32 Flags;
  __asm__ volatile("pushfl\n\tpopl %0" : "=r"(Flags));
  return Flags;
}

static UINT32 InPort32(UINT16 Port) {
  UINT32 Value;
  __asm__ volatile("inl %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

static void OutPort32(UINT16 Port, UINT32 Value) { __asm__ volatile("outl %0, %1" : : "a"(Value), "Nd"(Port)); }

static UINT32 ReadDisplayPci32(UINT32 Offset) {
  UINT32 Flags = ReadFlags();
  __asm__ volatile("cli");
  UINT32 Saved = InPort32(PCI_ADDRESS_PORT);
  OutPort32(PCI_ADDRESS_PORT, 0x80000000u | (DISPLAY_PCI_DEVICE << 11) | (Offset & 0xFCu));
  UINT32 Value = InPort32(PCI_DATA_PORT);
  OutPort32(PCI_ADDRESS_PORT, Saved);
  if ((Flags & EFLAGS_INTERRUPT) != 0) {
    __asm__ volatile("sti");
  }
  return Value;
}

/* ------------------------------------------------------------------------
 * The table.
 */
static UINT32 ReadLe24(CONST UINT8 *Bytes) { return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16); }

/*
 * The raw section's data and its length. FfsFindSectionData answers a
 * pointer to the data, right behind the section's 4-byte header; a table is
 * never large enough for the 8-byte header of sections of 16 MiB and more
 * (its size field has 16 bits), so a section of that form is refused.
 */
static EFI_STATUS CheckTableSection(CONST UINT8 *Data, CONST VOID **Table, UINT32 *TableSize) {
  CONST UINT8 *Header = Data - SECTION_HEADER_SIZE;
  UINT32 SectionSize = ReadLe24(Header);
  if (Header[3] != EFI_SECTION_RAW || SectionSize == SECTION_SIZE_LARGE || SectionSize < SECTION_HEADER_SIZE) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT32 Length = SectionSize - SECTION_HEADER_SIZE;
  if (Length < VIDEO_TABLE_HEADER_SIZE) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT32 Stated = (UINT32)Data[VIDEO_TABLE_SIZE_OFFSET] | ((UINT32)Data[VIDEO_TABLE_SIZE_OFFSET + 1] << 8);
  if (Stated > Length) {
    return EFI_VOLUME_CORRUPTED;
  }
  *Table = Data;
  *TableSize = Length;
  return EFI_SUCCESS;
}

static EFI_STATUS FindVideoTable(CONST PLATFORM_PEI_SERVICES **PeiServices, CONST VOID **Table, UINT32 *TableSize) {
  for (UINTN Instance = 0; Instance < MAX_VOLUMES; Instance++) {
    EFI_PEI_FV_HANDLE Volume = NULL;
    EFI_STATUS Status = (*PeiServices)->FfsFindNextVolume(PeiServices, Instance, &Volume);
    if (EFI_ERROR(Status) || Volume == NULL) {
      break;
    }
    EFI_PEI_FILE_HANDLE File = NULL;
    Status = (*PeiServices)->FfsFindFileByName(&mTableFileGuid, Volume, &File);
    if (EFI_ERROR(Status) || File == NULL) {
      continue;
    }
    VOID *Data = NULL;
    Status = (*PeiServices)->FfsFindSectionData(PeiServices, EFI_SECTION_RAW, File, &Data);
    if (EFI_ERROR(Status) || Data == NULL) {
      return EFI_NOT_FOUND;
    }
    return CheckTableSection((CONST UINT8 *)Data, Table, TableSize);
  }
  return EFI_NOT_FOUND;
}

/* ------------------------------------------------------------------------
 * The HOBs.
 */
static EFI_STATUS BuildGuidHob(CONST PLATFORM_PEI_SERVICES **PeiServices, CONST EFI_GUID *Name, CONST VOID *Data,
                               UINT16 DataSize) {
  VOID *Hob = NULL;
  EFI_STATUS Status = (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                                (UINT16)(sizeof(EFI_HOB_GUID_TYPE) + DataSize), &Hob);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Hob == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HOB_GUID_TYPE *GuidHob = (EFI_HOB_GUID_TYPE *)Hob;
  memcpy(&GuidHob->Name, Name, sizeof(EFI_GUID));
  memcpy(GuidHob + 1, Data, DataSize);
  return EFI_SUCCESS;
}

static EFI_STATUS BuildGraphicsHobs(CONST PLATFORM_PEI_SERVICES **PeiServices,
                                    CONST EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode) {
  EFI_PEI_GRAPHICS_INFO_HOB Info;
  memset(&Info, 0, sizeof Info);
  Info.FrameBufferBase = Mode->FrameBufferBase;
  Info.FrameBufferSize = (UINT32)Mode->FrameBufferSize;
  memcpy(&Info.GraphicsMode, Mode->Info, sizeof Info.GraphicsMode);
  EFI_STATUS Status = BuildGuidHob(PeiServices, &mGraphicsInfoHobGuid, &Info, (UINT16)sizeof Info);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINT32 Ids = ReadDisplayPci32(0x00);
  UINT32 Subsystem = ReadDisplayPci32(0x2C);
  UINT32 ClassRevision = ReadDisplayPci32(0x08);
  EFI_PEI_GRAPHICS_DEVICE_INFO_HOB Device;
  memset(&Device, 0, sizeof Device);
  Device.VendorId = (UINT16)Ids;
  Device.DeviceId = (UINT16)(Ids >> 16);
  Device.SubsystemVendorId = (UINT16)Subsystem;
  Device.SubsystemId = (UINT16)(Subsystem >> 16);
  Device.RevisionId = (UINT8)ClassRevision;
  Device.BarIndex = DISPLAY_FRAME_BUFFER_BAR;
  return BuildGuidHob(PeiServices, &mGraphicsDeviceHobGuid, &Device, (UINT16)sizeof Device);
}

/* ------------------------------------------------------------------------
 * Entry point.
 */
static EFI_STATUS Run(CONST PLATFORM_PEI_SERVICES **PeiServices) {
  VOID *Ppi = NULL;
  mResult.ServiceStatus = (*PeiServices)->LocatePpi(PeiServices, &mDisplayInitPpiGuid, 0, NULL, &Ppi);
  if (!EFI_ERROR(mResult.ServiceStatus) && Ppi == NULL) {
    mResult.ServiceStatus = EFI_NOT_FOUND;
  }
  if (EFI_ERROR(mResult.ServiceStatus)) {
    return mResult.ServiceStatus;
  }
  CONST DISPLAY_INIT_PPI *Display = (CONST DISPLAY_INIT_PPI *)Ppi;

  CONST VOID *Table = NULL;
  UINT32 TableSize = 0;
  mResult.TableStatus = FindVideoTable(PeiServices, &Table, &TableSize);
  if (EFI_ERROR(mResult.TableStatus)) {
    return mResult.TableStatus;
  }
  mResult.Table = Table;
  mResult.TableSize = TableSize;

  mResult.InitStatus = Display->DisplayInit((VIDEO_TABLE *)(UINTN)Table);
  if (EFI_ERROR(mResult.InitStatus)) {
    return mResult.InitStatus;
  }

  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  memset(&Info, 0, sizeof Info);
  memset(&Mode, 0, sizeof Mode);
  Mode.Info = &Info;
  mResult.GetModeStatus = Display->DisplayGetMode(&Mode);
  if (EFI_ERROR(mResult.GetModeStatus)) {
    return mResult.GetModeStatus;
  }

  mResult.HobStatus = BuildGraphicsHobs(PeiServices, &Mode);
  return mResult.HobStatus;
}

EFI_STATUS EFIAPI FirstlightPlatformEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST PLATFORM_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  mResult.Revision = FIRSTLIGHT_PLATFORM_RESULT_REVISION;
  mResult.ServiceStatus = EFI_NOT_STARTED;
  mResult.TableStatus = EFI_NOT_STARTED;
  mResult.InitStatus = EFI_NOT_STARTED;
  mResult.GetModeStatus = EFI_NOT_STARTED;
  mResult.HobStatus = EFI_NOT_STARTED;
  mResult.Table = NULL;
  mResult.TableSize = 0;

  EFI_STATUS Status = Run(PeiServices);
  EFI_STATUS Installed = (*PeiServices)->InstallPpi(PeiServices, &mResultDescriptor);
  if (!EFI_ERROR(Status) && EFI_ERROR(Installed)) {
    Status = Installed;
  }
  return Status;
}
