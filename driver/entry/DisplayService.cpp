// The module's entry point and the display service it publishes.
//
// The entry point remembers the PEI services table, finds the stall service
// and installs DISPLAY_INIT_PPI. DisplayInit checks for the supported
// controller and then runs the subsystems in their fixed order: video table,
// controller bring-up, display devices, detection, output sets, mode
// selection, lighting of the first output set (both devices of a pair when
// the controller can drive them together, else the first alone). DisplayGetMode hands out the
// frame-buffer record that DisplayInit published.
//
// DisplayInit answers EFI_SUCCESS only when a display of the chosen output
// set was lit. A mode whose frame buffer does not fit in the memory the
// aperture maps is refused by mode selection (EFI_UNSUPPORTED). When no
// display was lit (every enable failed: a PLL that does not lock, a sideband
// unit that never answers, a pixel clock the PLL cannot make), it answers the
// failing enable's status and takes the mode record out of service, so that
// DisplayGetMode answers EFI_NOT_READY and the caller can fall back to
// another console.
//
// A platform without the stall service: the module does not wait for it
// (its dependency expression asks only for permanent memory), the entry
// point installs the service all the same, and DisplayInit looks for the
// stall service again each time it has none: one installed after the module
// ran is found then. While there is none, DisplayInit answers EFI_NOT_READY
// before it touches anything, because every wait of the driver, including
// every poll of the hardware, goes through the stall service.
#include "entry/DisplayService.h"

#include "entry/Bringup.h"
#include "mode/FrameBuffer.h"
#include "mode/ModeSelect.h"
#include "mode/Activation.h"
#include "platform/Platform.h"
#include "Profile.h"
#include "output/Detection.h"
#include "output/OutputSets.h"
#include "table/DisplayDevices.h"
#include "table/VideoTable.h"

// The supported controller: PCI bus 0, device 2, function 0.
#define DISPLAY_VENDOR_ID 0x7A5Cu

static const UINT16 mSupportedDeviceIds[] = {0x3C50, 0x3C51, 0x3C52, 0x3C53};

static const EFI_GUID mStallPpiGuid = EFI_PEI_STALL_PPI_GUID;
static const EFI_GUID mDisplayInitPpiGuid = DISPLAY_INIT_PPI_GUID;

static const DISPLAY_INIT_PPI mDisplayInitPpi = {DisplayInit, DisplayGetMode};

// Never changes after load; the PEI core keeps a pointer to it.
static const EFI_PEI_PPI_DESCRIPTOR mDisplayInitPpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&mDisplayInitPpiGuid),
    const_cast<DISPLAY_INIT_PPI *>(&mDisplayInitPpi),
};

// A failed look-up leaves no stale or half-written pointer behind: the
// stall service is either the one found or absent.
static VOID FindStallService(VOID) {
  VOID *Stall = NULL;
  EFI_STATUS Status = (*mPeiServices)->LocatePpi(mPeiServices, &mStallPpiGuid, 0, NULL, &Stall);
  mStallPpi = EFI_ERROR(Status) ? NULL : (const EFI_PEI_STALL_PPI *)Stall;
}

extern "C" EFI_STATUS EFIAPI DisplayModuleEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                const EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  mPeiServices = PeiServices;

  FindStallService();

  EFI_STATUS Status = (*PeiServices)->InstallPpi(PeiServices, &mDisplayInitPpiDescriptor);
  if (EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  return Status;
}

static BOOLEAN IsSupportedDeviceId(UINT16 DeviceId) {
  for (UINTN Index = 0; Index < ARRAY_COUNT(mSupportedDeviceIds); Index++) {
    if (mSupportedDeviceIds[Index] == DeviceId) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS EFIAPI DisplayInit(VIDEO_TABLE *Table) {
  if (Table == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (mPeiServices == NULL) {
    return EFI_NOT_READY;
  }
  if (mStallPpi == NULL) {
    FindStallService();
    if (mStallPpi == NULL) {
      return EFI_NOT_READY;
    }
  }

  PROFILE_MARK(PROFILE_STEP_CONTROLLER_CHECK);
  // Both ids are read before either is tested.
  UINT16 VendorId = PciRead16(DISPLAY_PCI_ADDRESS(PCI_VENDOR_ID_REG));
  UINT16 DeviceId = PciRead16(DISPLAY_PCI_ADDRESS(PCI_DEVICE_ID_REG));
  if (VendorId != DISPLAY_VENDOR_ID) {
    return EFI_UNSUPPORTED;
  }
  if (!IsSupportedDeviceId(DeviceId)) {
    return EFI_UNSUPPORTED;
  }

  PROFILE_MARK(PROFILE_STEP_TABLE);
  EFI_STATUS Status = LoadVideoTable(Table);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  PROFILE_MARK(PROFILE_STEP_BRING_UP);
  Status = InitializeController();
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Failures of these three show only as an empty output-set list.
  PROFILE_MARK(PROFILE_STEP_DEVICE_RECORDS);
  BuildDisplayDevices();
  PROFILE_MARK(PROFILE_STEP_DETECTION);
  DetectDisplayDevices();
  PROFILE_MARK(PROFILE_STEP_OUTPUT_SETS);
  BuildOutputSets();

  if (IsListEmpty(&mOutputSetList)) {
    return EFI_UNSUPPORTED;
  }
  // Only the first output set (the one built first) is lit.
  OUTPUT_SET *Set = CONTAINING_RECORD(mOutputSetList.ForwardLink, OUTPUT_SET, Link);
  DISPLAY_CONFIG *Config = Set->Config;
  if (Config == NULL) {
    return EFI_UNSUPPORTED;
  }

  // A set of two devices lights both on the one frame buffer when the
  // controller can drive the pair; otherwise the first device alone, as a
  // set of one, with the status that gives.
  PROFILE_MARK(PROFILE_STEP_MODE_SELECTION);
  Status = SelectMode(Config);
  if (Config->Devices[1] != NULL && (EFI_ERROR(Status) || EFI_ERROR(CheckOutputPair(Config)))) {
    Config->Devices[1] = NULL;
    Status = SelectMode(Config);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Publishes the mode record and lights the set.
  PROFILE_MARK(PROFILE_STEP_ACTIVATION);
  Status = SetOutputSetMode(Config);
  if (EFI_ERROR(Status)) {
    mModeRecord = NULL;
    return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DisplayGetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode) {
  // Info must point to the caller's own information structure.
  if (Mode == NULL || Mode->Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Record = mModeRecord;
  if (Record == NULL || Record->Info == NULL) {
    return EFI_NOT_READY;
  }

  Mode->MaxMode = Record->MaxMode;
  Mode->Mode = Record->Mode;
  Mode->SizeOfInfo = Record->SizeOfInfo;
  Mode->FrameBufferBase = Record->FrameBufferBase;
  Mode->FrameBufferSize = Record->FrameBufferSize;

  // PixelInformation is left as the caller had it.
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = Mode->Info;
  Info->Version = Record->Info->Version;
  Info->HorizontalResolution = Record->Info->HorizontalResolution;
  Info->VerticalResolution = Record->Info->VerticalResolution;
  Info->PixelFormat = Record->Info->PixelFormat;
  Info->PixelsPerScanLine = Record->Info->PixelsPerScanLine;
  return EFI_SUCCESS;
}
