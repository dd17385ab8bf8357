/*
 * PlatformPei.h: the PEI declarations the platform module uses, written from
 * the public PI standard (PEI services, PPI descriptors, firmware files and
 * sections, HOBs, the graphics HOBs). Only what the module needs is
 * declared, but the services table is declared whole and in the standard's
 * order, so that a real PEI core's table is read right.
 *
 * Needs the base types of FirstlightDisplay.h (or of the platform's own
 * headers) first.
 */
#ifndef FIRSTLIGHT_PLATFORM_PEI_H_
#define FIRSTLIGHT_PLATFORM_PEI_H_

typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} PLATFORM_TABLE_HEADER;

typedef VOID *EFI_PEI_FV_HANDLE;
typedef VOID *EFI_PEI_FILE_HANDLE;
typedef UINT8 EFI_FV_FILETYPE;
typedef UINT8 EFI_SECTION_TYPE;

#define EFI_FV_FILETYPE_RAW 0x01
#define EFI_FV_FILETYPE_FREEFORM 0x02
#define EFI_SECTION_RAW 0x19

#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010u
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000u

typedef struct {
  UINTN Flags;
  EFI_GUID *Guid;
  VOID *Ppi;
} EFI_PEI_PPI_DESCRIPTOR;

typedef struct PLATFORM_PEI_SERVICES PLATFORM_PEI_SERVICES;

typedef EFI_STATUS(EFIAPI *PEI_INSTALL_PPI)(CONST PLATFORM_PEI_SERVICES **PeiServices,
                                            CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *PEI_LOCATE_PPI)(CONST PLATFORM_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid,
                                           UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
typedef EFI_STATUS(EFIAPI *PEI_GET_HOB_LIST)(CONST PLATFORM_PEI_SERVICES **PeiServices, VOID **HobList);
typedef EFI_STATUS(EFIAPI *PEI_CREATE_HOB)(CONST PLATFORM_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                                           VOID **Hob);
typedef EFI_STATUS(EFIAPI *PEI_FFS_FIND_NEXT_VOLUME)(CONST PLATFORM_PEI_SERVICES **PeiServices, UINTN Instance,
                                                     EFI_PEI_FV_HANDLE *VolumeHandle);
typedef EFI_STATUS(EFIAPI *PEI_FFS_FIND_NEXT_FILE)(CONST PLATFORM_PEI_SERVICES **PeiServices,
                                                   EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE VolumeHandle,
                                                   EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *PEI_FFS_FIND_SECTION_DATA)(CONST PLATFORM_PEI_SERVICES **PeiServices,
                                                      EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE FileHandle,
                                                      VOID **SectionData);
/* Takes no services pointer. */
typedef EFI_STATUS(EFIAPI *PEI_FFS_FIND_BY_NAME)(CONST EFI_GUID *FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                                 EFI_PEI_FILE_HANDLE *FileHandle);
/* Services the module never calls: declared only to keep the table's layout. */
typedef EFI_STATUS(EFIAPI *PEI_UNUSED_SERVICE)(VOID);

struct PLATFORM_PEI_SERVICES {
  PLATFORM_TABLE_HEADER Hdr;
  PEI_INSTALL_PPI InstallPpi;
  PEI_UNUSED_SERVICE ReInstallPpi;
  PEI_LOCATE_PPI LocatePpi;
  PEI_UNUSED_SERVICE NotifyPpi;
  PEI_UNUSED_SERVICE GetBootMode;
  PEI_UNUSED_SERVICE SetBootMode;
  PEI_GET_HOB_LIST GetHobList;
  PEI_CREATE_HOB CreateHob;
  PEI_FFS_FIND_NEXT_VOLUME FfsFindNextVolume;
  PEI_FFS_FIND_NEXT_FILE FfsFindNextFile;
  PEI_FFS_FIND_SECTION_DATA FfsFindSectionData;
  PEI_UNUSED_SERVICE InstallPeiMemory;
  PEI_UNUSED_SERVICE AllocatePages;
  PEI_UNUSED_SERVICE AllocatePool;
  PEI_UNUSED_SERVICE CopyMem;
  PEI_UNUSED_SERVICE SetMem;
  PEI_UNUSED_SERVICE ReportStatusCode;
  PEI_UNUSED_SERVICE ResetSystem;
  VOID *CpuIo;
  VOID *PciCfg;
  PEI_FFS_FIND_BY_NAME FfsFindFileByName;
  PEI_UNUSED_SERVICE FfsGetFileInfo;
  PEI_UNUSED_SERVICE FfsGetVolumeInfo;
  PEI_UNUSED_SERVICE RegisterForShadow;
  PEI_UNUSED_SERVICE FindSectionData3;
  PEI_UNUSED_SERVICE FfsGetFileInfo2;
  PEI_UNUSED_SERVICE ResetSystem2;
  PEI_UNUSED_SERVICE FreePages;
};

/* ------------------------------------------------------------------------
 * HOBs.
 */
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

typedef struct {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

/* A GUID extension HOB: the header, the GUID, then the data. */
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;

/* 39F62CCE-6825-4669-BB56-541ABA753A07 */
#define EFI_PEI_GRAPHICS_INFO_HOB_GUID \
  { 0x39F62CCE, 0x6825, 0x4669, { 0xBB, 0x56, 0x54, 0x1A, 0xBA, 0x75, 0x3A, 0x07 } }

/* E5CB2AC9-D35D-4430-936E-1DE332478DE7 */
#define EFI_PEI_GRAPHICS_DEVICE_INFO_HOB_GUID \
  { 0xE5CB2AC9, 0xD35D, 0x4430, { 0x93, 0x6E, 0x1D, 0xE3, 0x32, 0x47, 0x8D, 0xE7 } }

typedef struct {
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINT32 FrameBufferSize;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION GraphicsMode;
} EFI_PEI_GRAPHICS_INFO_HOB;

/* A field of all ones (0xFFFF, 0xFF) means "not given". */
typedef struct {
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 SubsystemVendorId;
  UINT16 SubsystemId;
  UINT8 RevisionId;
  UINT8 BarIndex;
} EFI_PEI_GRAPHICS_DEVICE_INFO_HOB;

#if defined(__i386__) || defined(_M_IX86)
_Static_assert(sizeof(PLATFORM_PEI_SERVICES) == 136, "IA32 PEI services table");
_Static_assert(offsetof(PLATFORM_PEI_SERVICES, GetHobList) == 48, "GetHobList");
_Static_assert(offsetof(PLATFORM_PEI_SERVICES, FfsFindNextVolume) == 56, "FfsFindNextVolume");
_Static_assert(offsetof(PLATFORM_PEI_SERVICES, FfsFindSectionData) == 64, "FfsFindSectionData");
_Static_assert(offsetof(PLATFORM_PEI_SERVICES, FfsFindFileByName) == 104, "FfsFindFileByName");
_Static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB header");
_Static_assert(sizeof(EFI_PEI_GRAPHICS_INFO_HOB) == 48, "graphics information HOB");
_Static_assert(offsetof(EFI_PEI_GRAPHICS_INFO_HOB, GraphicsMode) == 12, "graphics mode in the HOB");
_Static_assert(sizeof(EFI_PEI_GRAPHICS_DEVICE_INFO_HOB) == 10, "graphics device HOB");
#endif

#endif /* FIRSTLIGHT_PLATFORM_PEI_H_ */
