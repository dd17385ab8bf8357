/*
 * FirstlightDisplay.h: the interface of the FirstlightDisplay PEI module, for
 * the platform module that calls it. C (C99 or later); nothing else needed.
 *
 * The module installs DISPLAY_INIT_PPI under DISPLAY_INIT_PPI_GUID. A
 * platform module locates it and calls, on the PEI core's thread:
 *
 *   DisplayInit (Table)   lights the displays the video configuration table
 *                         describes, with one linear 32-bit frame buffer;
 *   DisplayGetMode (Mode) copies that frame buffer's description out.
 *
 * Both are EFIAPI (cdecl on IA32) and take exactly the one pointer shown: no
 * interface pointer, no PEI services pointer.
 *
 * Types. By default this header declares the few standard UEFI types it
 * uses (the base types, EFI_STATUS and its values, EFI_GUID, the graphics
 * output mode records), with the layouts the UEFI standard gives them. A platform
 * module that already includes its own UEFI/PI headers defines
 * FIRSTLIGHT_DISPLAY_USE_PLATFORM_TYPES before including this one, which
 * then declares only its own names.
 */
#ifndef FIRSTLIGHT_DISPLAY_H_
#define FIRSTLIGHT_DISPLAY_H_

#ifndef FIRSTLIGHT_DISPLAY_USE_PLATFORM_TYPES

#include <stddef.h>
#include <stdint.h>

/* Calling convention: cdecl on IA32, the Microsoft convention on x86-64. */
#ifndef EFIAPI
#if defined(__x86_64__) || defined(_M_X64)
#define EFIAPI __attribute__((ms_abi))
#elif defined(__i386__) || defined(_M_IX86)
#define EFIAPI __attribute__((cdecl))
#else
#define EFIAPI
#endif
#endif

#ifndef IN
#define IN
#endif
#ifndef OUT
#define OUT
#endif
#ifndef OPTIONAL
#define OPTIONAL
#endif
#ifndef CONST
#define CONST const
#endif

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int32_t INT32;
typedef uintptr_t UINTN;
typedef intptr_t INTN;
typedef UINT8 BOOLEAN;
typedef char CHAR8;
typedef UINT16 CHAR16;
typedef void VOID;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

/* 64-bit fields are naturally aligned in UEFI, also on IA32. */
typedef UINT64 EFI_PHYSICAL_ADDRESS __attribute__((aligned(8)));

/* EFI_STATUS is a UINTN: 32 bits on IA32. Errors have the top bit set. */
typedef UINTN EFI_STATUS;
#define EFI_ERROR_BIT ((EFI_STATUS)1 << (sizeof(EFI_STATUS) * 8 - 1))
#define EFI_ENCODE_ERROR(Code) ((EFI_STATUS)(EFI_ERROR_BIT | (Code)))
#define EFI_ERROR(Status) (((EFI_STATUS)(Status) & EFI_ERROR_BIT) != 0)

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_INVALID_PARAMETER EFI_ENCODE_ERROR(2)
#define EFI_UNSUPPORTED EFI_ENCODE_ERROR(3)
#define EFI_BAD_BUFFER_SIZE EFI_ENCODE_ERROR(4)
#define EFI_NOT_READY EFI_ENCODE_ERROR(6)
#define EFI_DEVICE_ERROR EFI_ENCODE_ERROR(7)
#define EFI_OUT_OF_RESOURCES EFI_ENCODE_ERROR(9)
#define EFI_VOLUME_CORRUPTED EFI_ENCODE_ERROR(10)
#define EFI_NOT_FOUND EFI_ENCODE_ERROR(14)
#define EFI_TIMEOUT EFI_ENCODE_ERROR(18)
#define EFI_NOT_STARTED EFI_ENCODE_ERROR(19)

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;

/* Graphics output mode records (UEFI, graphics output protocol). */
typedef enum {
  PixelRedGreenBlueReserved8BitPerColor = 0,
  PixelBlueGreenRedReserved8BitPerColor = 1,
  PixelBitMask = 2,
  PixelBltOnly = 3,
  PixelFormatMax = 4
} EFI_GRAPHICS_PIXEL_FORMAT;

typedef struct {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
} EFI_PIXEL_BITMASK;

typedef struct {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;
  UINT32 PixelsPerScanLine;
} EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;

typedef struct {
  UINT32 MaxMode;
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
} EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE;

#endif /* FIRSTLIGHT_DISPLAY_USE_PLATFORM_TYPES */

/* ------------------------------------------------------------------------
 * The service.
 */

/* 5B2E7A90-13C4-4D8F-9E61-A47C3B2D05F8 */
#define DISPLAY_INIT_PPI_GUID \
  { 0x5B2E7A90, 0x13C4, 0x4D8F, { 0x9E, 0x61, 0xA4, 0x7C, 0x3B, 0x2D, 0x05, 0xF8 } }

/*
 * The video configuration table, as `firstlight table build` writes it: opaque
 * bytes to the platform, except for its header's size field. The module takes
 * no length: the buffer passed to DisplayInit must hold at least
 * VIDEO_TABLE_HEADER_SIZE bytes and at least the total size that the
 * little-endian UINT16 at VIDEO_TABLE_SIZE_OFFSET gives.
 *
 * The module reads the table in place and copies nothing of it. The table
 * must be readable and unchanged for the whole DisplayInit call; the module
 * does not read it after DisplayInit has returned (DisplayGetMode never does),
 * so flash that is remapped afterwards is no problem.
 */
typedef struct VIDEO_TABLE VIDEO_TABLE;
#define VIDEO_TABLE_SIZE_OFFSET 24
#define VIDEO_TABLE_HEADER_SIZE 70

/*
 * DisplayInit (Table)
 *
 * Checks for the supported display controller at PCI 00:02.0, accepts the
 * table, brings the controller up, detects the attached displays, and lights
 * an output set at its mode: the table's output sets are tried in table
 * order, each once, and a set of which nothing lit is turned off again
 * before the next is tried. On EFI_SUCCESS at least one display of the set
 * that lit was lit, and DisplayGetMode describes the frame buffer (cleared
 * to black). When no set lit, the status is the first set's (the failures
 * below that name "the set" are those of the first set).
 *
 *   EFI_SUCCESS            a display was lit.
 *   EFI_INVALID_PARAMETER  Table is NULL; or the controller's reserved-memory
 *                          size code (PCI 00:02.0 offset 0x50, bits 7-3) is 30
 *                          or 31; or the chosen mode cannot be carried by the
 *                          output (a DSI link's bit rate, for one).
 *   EFI_NOT_READY          there is no stall service (the module installs its
 *                          service anyway; nothing is touched); or memory
 *                          decoding of 00:02.0 is off (command register bit 1)
 *                          or its BAR0 reads as 0 or all ones.
 *   EFI_UNSUPPORTED        no supported controller at 00:02.0 (vendor 0x7A5C,
 *                          device 0x3C50 to 0x3C53): nothing but its two ids
 *                          was read; or the table describes no display that
 *                          was detected (no output set could be formed); or no
 *                          mode suits the displays of the set.
 *   EFI_DEVICE_ERROR       the table's first four bytes are not its signature
 *                          (the controller is not touched); or the frame
 *                          buffer of the chosen mode is larger than the
 *                          reserved graphics memory; or no display of the set
 *                          lit and no enable step said why.
 *   EFI_TIMEOUT            a display PHY group did not power down at bring-up,
 *                          or a step of lighting (a PLL lock, a link, a panel
 *                          power sequence) did not finish within its bound.
 *   EFI_OUT_OF_RESOURCES   the PEI pool ran out.
 *   other errors           the status of the enable step that failed when no
 *                          display of the set lit.
 *
 * What was programmed before a failing step stays programmed. A call that
 * fails once a mode was chosen (the frame buffer does not fit, nothing of the
 * set lit) withdraws the mode: DisplayGetMode answers EFI_NOT_READY. A call
 * that fails earlier leaves DisplayGetMode answering as before the call
 * (EFI_NOT_READY, or the mode of an earlier call that lit a display).
 *
 * A second call (with the same or another table) starts over: it reads the
 * table again, brings the controller up again, rebuilds every record and
 * detects the displays again, darkens what the first call lit and lights the
 * new choice; DisplayGetMode then answers for the second call. Pool memory of
 * the first call is not returned. DisplayInit must not be called while
 * another call of this service runs.
 */
typedef EFI_STATUS(EFIAPI *DISPLAY_INIT)(IN VIDEO_TABLE *Table);

/*
 * DisplayGetMode (Mode)
 *
 * Copies the frame-buffer description of the last successful DisplayInit into
 * the caller's Mode and into the caller's information record that Mode->Info
 * points to: MaxMode 1, Mode 0, SizeOfInfo 36, FrameBufferBase (the
 * controller's graphics aperture, BAR2), FrameBufferSize (PixelsPerScanLine x
 * VerticalResolution x 4), and Version, HorizontalResolution,
 * VerticalResolution, PixelFormat (PixelBlueGreenRedReserved8BitPerColor),
 * PixelsPerScanLine (the width rounded up to 16 pixels). Mode->Info itself and
 * the caller's PixelInformation bytes are left as they were. Touches no
 * hardware.
 *
 *   EFI_SUCCESS            Mode and *Mode->Info are filled.
 *   EFI_INVALID_PARAMETER  Mode or Mode->Info is NULL.
 *   EFI_NOT_READY          no DisplayInit has lit a display (none was called,
 *                          or the last one failed).
 */
typedef EFI_STATUS(EFIAPI *DISPLAY_GET_MODE)(IN OUT EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode);

/* The installed service: two function pointers, in this order. */
typedef struct {
  DISPLAY_INIT DisplayInit;
  DISPLAY_GET_MODE DisplayGetMode;
} DISPLAY_INIT_PPI;

#endif /* FIRSTLIGHT_DISPLAY_H_ */
