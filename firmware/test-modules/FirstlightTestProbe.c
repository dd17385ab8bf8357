/*
 * FirstlightTestProbe: checks, inside a real firmware, what the display
 * module and the platform module did, and says it on the debug console
 * (port 0x402), one line each, then gives its verdict through the exit
 * device (port 0xF4: 0x10 passed, 0x01 failed; a machine without the device
 * ignores the write and boots on). Dispatched after the platform module
 * (its dependency expression waits for the platform module's result):
 *
 *   - the stall PPI: there or not (what DisplayInit must answer follows);
 *   - DISPLAY_INIT_PPI: installed by the display module's entry point;
 *   - DisplayGetMode: EFI_NOT_READY (nothing lit), and EFI_INVALID_PARAMETER
 *     for a null record;
 *   - DisplayInit(NULL): EFI_INVALID_PARAMETER;
 *   - DisplayInit(the platform's table): with the stall PPI EFI_UNSUPPORTED
 *     (no supported controller at 00:02.0), 0xCF8 as it was before and
 *     interrupts as they were; without it EFI_NOT_READY;
 *   - the platform module's result: the service found, the table found, its
 *     DisplayInit answering what the probe's does, no mode asked, no HOB;
 *   - the HOB list: no graphics information HOB, no graphics device HOB.
 */
#include "FirstlightDisplay.h"
#include "PlatformPei.h"
#include "FirstlightPlatform.h"
#include "TestPei.h"

#define EXIT_PASSED 0x10
#define EXIT_FAILED 0x01
#define MAX_HOBS 4096u
#define CF8_PATTERN (0x80000000u | (31u << 11) | 0x08u) /* LPC bridge, revision: harmless */

static EFI_GUID mStallGuid = TEST_STALL_PPI_GUID;
static EFI_GUID mDisplayGuid = DISPLAY_INIT_PPI_GUID;
static EFI_GUID mResultGuid = FIRSTLIGHT_PLATFORM_RESULT_PPI_GUID;
static CONST EFI_GUID mGraphicsInfoHobGuid = {0x39F62CCE, 0x6825, 0x4669, {0xBB, 0x56, 0x54, 0x1A, 0xBA, 0x75, 0x3A, 0x07}};
static CONST EFI_GUID mGraphicsDeviceHobGuid = {0xE5CB2AC9, 0xD35D, 0x4430, {0x93, 0x6E, 0x1D, 0xE3, 0x32, 0x47, 0x8D, 0xE7}};

static BOOLEAN mPassed = TRUE;

static void Say(CONST CHAR8 *Text) {
  for (UINTN Index = 0; Index < 256 && Text[Index] != 0; Index++) {
    OutPort8(DEBUG_CONSOLE_PORT, (UINT8)Text[Index]);
  }
}

static void SayHex(UINT32 Value) {
  static CONST CHAR8 Digits[] = "0123456789ABCDEF";
  CHAR8 Text[11];
  Text[0] = '0';
  Text[1] = 'x';
  for (UINTN Index = 0; Index < 8; Index++) {
    Text[2 + Index] = Digits[(Value >> (28 - 4 * Index)) & 0xF];
  }
  Text[10] = 0;
  Say(Text);
}

static CONST CHAR8 *StatusName(EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) return "EFI_SUCCESS";
  if (Status == EFI_INVALID_PARAMETER) return "EFI_INVALID_PARAMETER";
  if (Status == EFI_UNSUPPORTED) return "EFI_UNSUPPORTED";
  if (Status == EFI_NOT_READY) return "EFI_NOT_READY";
  if (Status == EFI_DEVICE_ERROR) return "EFI_DEVICE_ERROR";
  if (Status == EFI_OUT_OF_RESOURCES) return "EFI_OUT_OF_RESOURCES";
  if (Status == EFI_VOLUME_CORRUPTED) return "EFI_VOLUME_CORRUPTED";
  if (Status == EFI_NOT_FOUND) return "EFI_NOT_FOUND";
  if (Status == EFI_TIMEOUT) return "EFI_TIMEOUT";
  if (Status == EFI_NOT_STARTED) return "EFI_NOT_STARTED";
  return "another status";
}

/* "probe: WHAT: STATUS" and whether it is the one expected. */
static void Check(CONST CHAR8 *What, EFI_STATUS Status, EFI_STATUS Expected) {
  Say("probe: ");
  Say(What);
  Say(": ");
  Say(StatusName(Status));
  if (Status != Expected) {
    Say(" (");
    SayHex((UINT32)Status);
    Say("), expected ");
    Say(StatusName(Expected));
    mPassed = FALSE;
  }
  Say("\n");
}

static void Fact(CONST CHAR8 *What, BOOLEAN Holds, BOOLEAN Expected) {
  Say("probe: ");
  Say(What);
  Say(Holds ? ": yes" : ": no");
  if (Holds != Expected) {
    Say(Expected ? ", expected yes" : ", expected no");
    mPassed = FALSE;
  }
  Say("\n");
}

static BOOLEAN SameGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) {
  CONST UINT8 *X = (CONST UINT8 *)A;
  CONST UINT8 *Y = (CONST UINT8 *)B;
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (X[Index] != Y[Index]) return FALSE;
  }
  return TRUE;
}

static UINT32 Flags(void) {
  UINT32 Value;
  __asm__ volatile("pushfl\n\tpopl %0" : "=r"(Value));
  return Value;
}

/* Counts the GUID-extension HOBs of a name, walking at most MAX_HOBS. */
static UINTN CountHobs(CONST PLATFORM_PEI_SERVICES **PeiServices, CONST EFI_GUID *Name) {
  VOID *List = NULL;
  if (EFI_ERROR((*PeiServices)->GetHobList(PeiServices, &List)) || List == NULL) return 0;
  UINTN Count = 0;
  CONST UINT8 *At = (CONST UINT8 *)List;
  for (UINTN Index = 0; Index < MAX_HOBS; Index++) {
    CONST EFI_HOB_GENERIC_HEADER *Hob = (CONST EFI_HOB_GENERIC_HEADER *)At;
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) break;
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Hob->HobLength >= sizeof(EFI_HOB_GENERIC_HEADER) + 16 &&
        SameGuid((CONST EFI_GUID *)(At + sizeof(EFI_HOB_GENERIC_HEADER)), Name)) {
      Count++;
    }
    At += Hob->HobLength;
  }
  return Count;
}

EFI_STATUS EFIAPI FirstlightTestProbeEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST PLATFORM_PEI_SERVICES **PeiServices) {
  (void)FileHandle;
  Say("probe: start\n");
  VOID *Stall = NULL;
  BOOLEAN HasStall = !EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &mStallGuid, 0, NULL, &Stall));
  Say(HasStall ? "probe: stall PPI: installed\n" : "probe: stall PPI: none\n");
  EFI_STATUS Expected = HasStall ? EFI_UNSUPPORTED : EFI_NOT_READY;

  VOID *Found = NULL;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &mDisplayGuid, 0, NULL, &Found);
  Check("display service", Status, EFI_SUCCESS);
  VOID *ResultFound = NULL;
  EFI_STATUS ResultStatus = (*PeiServices)->LocatePpi(PeiServices, &mResultGuid, 0, NULL, &ResultFound);
  Check("platform module's result", ResultStatus, EFI_SUCCESS);
  CONST FIRSTLIGHT_PLATFORM_RESULT_PPI *Result = (CONST FIRSTLIGHT_PLATFORM_RESULT_PPI *)ResultFound;

  if (!EFI_ERROR(Status) && Found != NULL) {
    CONST DISPLAY_INIT_PPI *Display = (CONST DISPLAY_INIT_PPI *)Found;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info;
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
    Mode.Info = &Info;
    Check("DisplayGetMode", Display->DisplayGetMode(&Mode), EFI_NOT_READY);
    Check("DisplayGetMode(NULL)", Display->DisplayGetMode(NULL), EFI_INVALID_PARAMETER);
    Check("DisplayInit(NULL)", Display->DisplayInit(NULL), EFI_INVALID_PARAMETER);
    if (Result != NULL && Result->Table != NULL) {
      OutPort32(0xCF8, CF8_PATTERN);
      UINT32 FlagsBefore = Flags();
      Check("DisplayInit(table)", Display->DisplayInit((VIDEO_TABLE *)Result->Table), Expected);
      Fact("0xCF8 kept", InPort32(0xCF8) == CF8_PATTERN, TRUE);
      Fact("interrupt flag kept", ((Flags() ^ FlagsBefore) & 0x200u) == 0, TRUE);
    } else {
      Say("probe: DisplayInit(table): no table to pass\n");
      mPassed = FALSE;
    }
  }

  if (Result != NULL) {
    Fact("platform module's result revision 1", Result->Revision == FIRSTLIGHT_PLATFORM_RESULT_REVISION, TRUE);
    Check("platform module: service", Result->ServiceStatus, EFI_SUCCESS);
    Check("platform module: table", Result->TableStatus, EFI_SUCCESS);
    Check("platform module: DisplayInit", Result->InitStatus, Expected);
    Check("platform module: DisplayGetMode", Result->GetModeStatus, EFI_NOT_STARTED);
    Check("platform module: HOBs", Result->HobStatus, EFI_NOT_STARTED);
  }
  Fact("graphics information HOB", CountHobs(PeiServices, &mGraphicsInfoHobGuid) != 0, FALSE);
  Fact("graphics device HOB", CountHobs(PeiServices, &mGraphicsDeviceHobGuid) != 0, FALSE);

  Say(mPassed ? "probe: verdict: passed\n" : "probe: verdict: failed\n");
  OutPort8(EXIT_PORT, mPassed ? EXIT_PASSED : EXIT_FAILED);
  return EFI_SUCCESS;
}
