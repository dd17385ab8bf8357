// The layout of binary video configuration tables, declared once for the
// builder, the decoder and the report's table summary (the simulator's own
// declaration; it never includes driver headers). Little-endian throughout:
//   header   0: four signature bytes whose unsigned sum is 272
//           24: u16 total table size, counted from offset 0
//           64: u16 block-area version
//   blocks from offset 70: u8 id, u16 payload size, payload. Block 53 with a
//   payload version byte of 3 or more is stepped over by the u32 at payload
//   offset 1 plus 5 instead of its u16 size.
// Fields that exist only from a block-area version on are read from that
// version (the k*Version thresholds).
#pragma once

#include <cstdint>

namespace fl::sim::table_format {

// Header.
inline constexpr uint32_t kSignatureSum = 272;
inline constexpr uint32_t kSizeOffset = 24;
inline constexpr uint32_t kBlockAreaOffset = 48;
inline constexpr uint32_t kVersionOffset = 64;
inline constexpr uint32_t kFirstBlockOffset = 70;
inline constexpr uint32_t kBlockHeaderSize = 3;  // u8 id, u16 payload size
inline constexpr uint32_t kMaxTableSize = 0xFFFF;

// Block ids.
inline constexpr uint8_t kBlockGeneral = 1;
inline constexpr uint8_t kBlockChildDevices = 2;
inline constexpr uint8_t kBlock12 = 12;  // indexed, no field of it read
inline constexpr uint8_t kBlockEdpPanels = 27;
inline constexpr uint8_t kBlockPanelType = 40;
inline constexpr uint8_t kBlockPanelTimings = 42;
inline constexpr uint8_t kBlockBacklight = 43;
inline constexpr uint8_t kBlockBootResolution = 51;
inline constexpr uint8_t kBlockDsiPanels = 52;
inline constexpr uint8_t kBlockDsiSequences = 53;
inline constexpr uint8_t kBlockCombinations = 253;

// Block-area versions from which a field is read.
inline constexpr uint16_t kPowerUpPollingVersion = 168;  // block 27
inline constexpr uint16_t kBootResolutionVersion = 172;  // block 51
inline constexpr uint16_t kDsiPanelsVersion = 175;       // block 52
inline constexpr uint16_t kDsiPanelDelaysVersion = 177;  // block 52
inline constexpr uint16_t kRotationVersion = 181;        // block 1
inline constexpr uint16_t kFastTrainingVersion = 182;    // block 27
inline constexpr uint16_t kPwmDelaysVersion = 186;       // blocks 27 and 52
inline constexpr uint16_t kPmicBusVersion = 190;         // block 52
inline constexpr uint16_t kPwmSourceVersion = 191;       // block 43

// Per-panel arrays.
inline constexpr unsigned kPanelCount = 16;     // blocks 27, 40, 42, 43
inline constexpr unsigned kDsiPanelCount = 6;   // block 52

// Block 2: child devices.
inline constexpr unsigned kChildDeviceCount = 4;
inline constexpr uint32_t kChildDeviceFirst = 5;
inline constexpr uint32_t kChildDeviceSize = 37;
inline constexpr uint32_t kChildDevicesPayloadSize = kChildDeviceFirst + kChildDeviceCount * kChildDeviceSize;  // 153
// Offsets in one entry.
inline constexpr uint32_t kChildHandle = 0;       // u16
inline constexpr uint32_t kChildType = 2;         // u16
inline constexpr uint32_t kChildDrive = 5;        // bit 6 override, bits 5-3 swing, bits 2-0 pre-emphasis
inline constexpr uint32_t kChildHdmiDrive = 7;
inline constexpr uint32_t kChildPort = 16;
inline constexpr uint32_t kChildDdcPin = 19;
inline constexpr uint32_t kChildAuxChannel = 25;
inline constexpr uint32_t kChildProbeLink = 33;

// Device handles (each one bit of the output-set masks) and type codes.
inline constexpr uint16_t kHandleExternal0 = 0x0004;
inline constexpr uint16_t kHandleExternal1 = 0x0040;
inline constexpr uint16_t kHandleExternal2 = 0x0020;
inline constexpr uint16_t kHandlePanel = 0x0008;
inline constexpr uint8_t kHandleMaskBits = 0x6C;  // the four handles' bits
inline constexpr uint16_t kTypeBuiltIn = 0x1000;  // type bit of built-in panels
inline constexpr uint16_t kTypeEdp = 0x1806;
inline constexpr uint16_t kTypeDsi = 0x1400;
inline constexpr uint16_t kTypeDp = 0x68C6;
inline constexpr uint16_t kTypeDvi = 0x68D2;
inline constexpr uint16_t kTypeHdmi = 0x60D2;
inline constexpr uint16_t kTypeDpDvi = 0x68D6;
inline constexpr uint16_t kTypeDpHdmiDvi = 0x60D6;
// Port bytes of a DSI panel (port A, port C).
inline constexpr uint8_t kDsiPortA = 21;
inline constexpr uint8_t kDsiPortC = 23;

// Block 253: output-set combinations, entry i at 3 * i + 1 (first, second).
inline constexpr unsigned kMaxCombinations = 16;
inline constexpr uint32_t kCombinationCountOffset = 48;
inline constexpr uint32_t kCombinationsPayloadSize = 50;

// Block 53: from this payload version on, a u32 size follows the version
// byte and every panel entry, sequence and element carries its size.
inline constexpr uint8_t kLongSequencesVersion = 3;

// Payload sizes the builders produce (each holds every byte the driver
// reads from that block).
inline constexpr uint32_t kGeneralPayloadSize = 5;
inline constexpr uint32_t kEdpPanelsPayloadSize = 280;       // 216 + 4 * 16
inline constexpr uint32_t kPanelTypePayloadSize = 10;
inline constexpr uint32_t kPanelTimingEntrySize = 66;
inline constexpr uint32_t kPanelTimingsPayloadSize = 66 * 16;  // 1056
inline constexpr uint32_t kBacklightPayloadSize = 129;       // 113 + 16
inline constexpr uint32_t kBootResolutionPayloadSize = 9;
inline constexpr uint32_t kDsiConfigSize = 122;
inline constexpr uint32_t kDsiPanelsPayloadSize = 822;       // 816 + 6

}  // namespace fl::sim::table_format
