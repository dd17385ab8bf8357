// EDIDs (VESA E-EDID): the header test, reading a device's base block over
// the AUX channel or the DDC bus with its checks (each sink's EDID memory is
// read once per DisplayInit, whichever record of its connector asks), the
// first extension block when mode selection needs it, the pixel depth a
// block announces, and the block made up for a built-in panel from the
// timing and identity bytes of the video table.
#pragma once

#include "DisplayTypes.h"

#define EDID_BLOCK_SIZE 128u
#define EDID_HEADER_SIZE 8u

// Offsets inside a base block.
#define EDID_OFFSET_IDENTITY 8u         // 10 bytes: manufacturer .. year
#define EDID_OFFSET_VERSION 18u
#define EDID_OFFSET_REVISION 19u
#define EDID_OFFSET_VIDEO_INPUT 20u
#define EDID_OFFSET_FIRST_DESCRIPTOR 54u
#define EDID_OFFSET_EXTENSION_COUNT 126u
#define EDID_OFFSET_CHECKSUM 127u

#define EDID_DESCRIPTOR_SIZE 18u
// The EDID memory reachable without a segment pointer: base block and first
// extension.
#define EDID_MEMORY_SIZE 256u
#define EDID_IDENTITY_SIZE 10u

// Video input byte.
#define EDID_VIDEO_INPUT_DIGITAL 0x80u
#define EDID_COLOR_DEPTH_SHIFT 4u
#define EDID_COLOR_DEPTH_MASK 0x07u

// Target address byte of the EDID memory on the DDC bus (I2C address 0x50).
#define EDID_DDC_ADDRESS 0xA0u

extern const UINT8 EDID_HEADER[EDID_HEADER_SIZE];

// EFI_SUCCESS when the first 8 bytes at Bytes are the fixed EDID header,
// else EFI_DEVICE_ERROR (also for a null pointer).
EFI_STATUS CheckEdidHeader(const UINT8 *Bytes);

// Sum of Length bytes modulo 256.
UINT8 SumEdidBytes(const UINT8 *Bytes, UINT32 Length);

// EFI_SUCCESS when the 128 bytes at Block have the EDID header and sum to 0
// modulo 256, else EFI_DEVICE_ERROR.
EFI_STATUS CheckEdidBlock(const UINT8 *Block);

// Reads the device's base block (DDC for HDMI/DVI, AUX for DisplayPort and
// eDP), checks it and stores a pool copy in *Edid and its size in *EdidSize.
// EFI_DEVICE_ERROR when the read fails (outputs untouched) or the block fails
// its checks (*Edid null, *EdidSize 0); EFI_OUT_OF_RESOURCES when the pool is
// exhausted (*Edid null). A device with no EDID source (no port or panel
// data, or a kind without an AUX channel or DDC pins) gives EFI_DEVICE_ERROR
// without touching the hardware. Sets the device's EdidValid.
EFI_STATUS GetDeviceEdid(DISPLAY_DEVICE *Device, UINT8 **Edid, UINT32 *EdidSize);

// Forgets what was read of every sink's EDID memory: called at the start of
// each detection pass, so that every DisplayInit reads its sinks anew.
VOID ForgetEdidReads(VOID);

// Reads Length bytes at Offset (both within the first 256) of the EDID
// memory of the device's sink, over the device's DDC pin pair or AUX
// channel. Bytes this DisplayInit has read from the same bus before are
// copied without a transfer; a read that failed before fails again with its
// status. EFI_INVALID_PARAMETER for a range outside the 256 bytes,
// EFI_DEVICE_ERROR for a device without an EDID source, else the status of
// the read.
EFI_STATUS ReadEdidMemory(const DISPLAY_DEVICE *Device, UINT32 Offset, UINT32 Length, UINT8 *Buffer);

// Gives a device whose valid base block announces extensions its first
// extension block: read from the sink, its checksum checked, and the two
// blocks attached as one 256-byte EDID. EFI_SUCCESS (also when the device
// holds it already), EFI_NOT_FOUND when the base block announces none,
// EFI_DEVICE_ERROR when it cannot be read or fails its checksum,
// EFI_OUT_OF_RESOURCES; on any failure the device keeps its base block.
EFI_STATUS ReadEdidExtension(DISPLAY_DEVICE *Device);

// Extension blocks past the first sit in later 256-byte segments, behind
// the E-DDC segment pointer: block B in segment B / 2.
#define EDID_BLOCKS_PER_SEGMENT 2u
#define EDID_FIRST_SEGMENTED_BLOCK 2u
#define EDID_MAX_BLOCK 255u

// Reads EDID block Block (2 up to the base block's extension count) of the
// device's sink into Buffer (128 bytes) through the segment pointer, over
// its DDC pin pair or AUX channel, and checks its checksum. Not kept: each
// call reads anew. EFI_INVALID_PARAMETER for a block the base block does
// not announce (or a device without a valid base block), EFI_DEVICE_ERROR
// for a read that fails or a block whose checksum is wrong.
EFI_STATUS ReadEdidBlock(const DISPLAY_DEVICE *Device, UINT32 Block, UINT8 *Buffer);

// Pixel depth of the device: 18, 24 or 30 from an EDID 1.4 digital block
// (24 for 18 and 30 on HDMI and DVI), the panel's own value, 24, or 0 for a
// reserved depth code.
UINT32 GetEdidBitsPerPixel(const DISPLAY_DEVICE *Device);

// Builds a 128-byte base block for a built-in panel from its 10 identity
// bytes and its 18-byte detailed timing, and attaches it to the device.
// EFI_INVALID_PARAMETER for null arguments or a timing whose horizontal or
// vertical total is 0; EFI_OUT_OF_RESOURCES when the pool is exhausted. On
// failure the device is left unchanged.
EFI_STATUS SynthesizePanelEdid(DISPLAY_DEVICE *Device, const UINT8 *Identity, INT32 BitsPerPixel,
                               const UINT8 *Timing);

// The EDID step of a built-in panel's detection (eDP, DSI): reads the
// panel's EDID when its table data says so, else makes one up. EFI_SUCCESS,
// or EFI_NOT_FOUND (Connected := 0) when the panel's EDID could not be read.
// A device without PANEL_INFO gives EFI_NOT_FOUND; a null device
// EFI_INVALID_PARAMETER.
EFI_STATUS AcquirePanelEdid(DISPLAY_DEVICE *Device);
