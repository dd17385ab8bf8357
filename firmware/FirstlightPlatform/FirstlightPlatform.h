/*
 * FirstlightPlatform.h: what the platform module FirstlightPlatform looks for
 * and what it leaves behind, for whoever checks on it (a test module, a
 * debugger). C; needs the types of FirstlightDisplay.h first.
 *
 * The module finds the video configuration table as the raw section of a
 * firmware file named FIRSTLIGHT_VIDEO_TABLE_FILE_GUID in any firmware volume
 * the PEI core knows, calls DisplayInit with it in place and, when a display
 * lit, builds the graphics information HOB and the graphics device HOB. It
 * then installs FIRSTLIGHT_PLATFORM_RESULT_PPI, whatever happened, saying
 * what each step answered.
 */
#ifndef FIRSTLIGHT_PLATFORM_H_
#define FIRSTLIGHT_PLATFORM_H_

/*
 * The table's firmware file. A build setting (CMake: FL_PLATFORM_TABLE_GUID)
 * replaces the default 9E969F6C-95B1-4BDD-AE4C-7D852F30B856; `firstlight
 * image ffs --raw TABLE.bin --guid GUID` packs a table under any GUID.
 */
#ifndef FIRSTLIGHT_VIDEO_TABLE_FILE_GUID
#define FIRSTLIGHT_VIDEO_TABLE_FILE_GUID \
  { 0x9E969F6C, 0x95B1, 0x4BDD, { 0xAE, 0x4C, 0x7D, 0x85, 0x2F, 0x30, 0xB8, 0x56 } }
#endif

/* 132D72C9-888E-46EF-816B-A10E02A61C41 */
#define FIRSTLIGHT_PLATFORM_RESULT_PPI_GUID \
  { 0x132D72C9, 0x888E, 0x46EF, { 0x81, 0x6B, 0xA1, 0x0E, 0x02, 0xA6, 0x1C, 0x41 } }

#define FIRSTLIGHT_PLATFORM_RESULT_REVISION 1

/*
 * Each status is EFI_NOT_STARTED when the step was not reached.
 *
 *   ServiceStatus  locating DISPLAY_INIT_PPI (EFI_NOT_FOUND: the display
 *                  module is not installed).
 *   TableStatus    finding the table: EFI_SUCCESS; EFI_NOT_FOUND (no volume
 *                  holds the file, or the file has no raw section);
 *                  EFI_VOLUME_CORRUPTED (the section is shorter than the
 *                  table's header or than the size the header gives).
 *   InitStatus     what DisplayInit answered (see FirstlightDisplay.h).
 *   GetModeStatus  what DisplayGetMode answered after a successful
 *                  DisplayInit.
 *   HobStatus      building the two HOBs: EFI_SUCCESS, or CreateHob's error.
 *   Table          where the table was found (NULL when not), TableSize the
 *                  bytes of its raw section.
 *
 * The module's entry point returns the first error of these, or EFI_SUCCESS.
 */
typedef struct {
  UINT32 Revision;
  EFI_STATUS ServiceStatus;
  EFI_STATUS TableStatus;
  EFI_STATUS InitStatus;
  EFI_STATUS GetModeStatus;
  EFI_STATUS HobStatus;
  CONST VOID *Table;
  UINT32 TableSize;
} FIRSTLIGHT_PLATFORM_RESULT_PPI;

#endif /* FIRSTLIGHT_PLATFORM_H_ */
