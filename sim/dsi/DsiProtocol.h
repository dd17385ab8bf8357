// What the MIPI DSI link carries, from the standards (DSI 1.x, DCS 1.x):
// packet header ECC, long-packet checksum, data types and DCS commands.
//
// Header: DI (virtual channel in bits 7..6, data type in 5..0), two bytes
// (the data of a short packet, the word count of a long packet, low byte
// first) and an ECC byte: a Hamming code over those 24 bits (parity bits
// P0..P5, bits 7..6 zero). Long packets carry their payload and a 16-bit
// checksum, CRC-16 with the polynomial x^16 + x^12 + x^5 + 1 taken least
// significant bit first, initial value 0xFFFF, sent low byte first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fl::sim::dsi {

uint8_t HeaderEcc(uint8_t di, uint8_t byte1, uint8_t byte2);
uint16_t PayloadChecksum(const uint8_t *bytes, size_t count);

// Data types (processor to peripheral) this system knows by name.
inline constexpr uint8_t kShutDownPeripheral = 0x22;
inline constexpr uint8_t kTurnOnPeripheral = 0x32;
inline constexpr uint8_t kGenericShortWrite0 = 0x03;
inline constexpr uint8_t kGenericShortWrite1 = 0x13;
inline constexpr uint8_t kGenericShortWrite2 = 0x23;
inline constexpr uint8_t kDcsShortWrite0 = 0x05;
inline constexpr uint8_t kDcsShortWrite1 = 0x15;
inline constexpr uint8_t kSetMaxReturnPacketSize = 0x37;
inline constexpr uint8_t kNullPacket = 0x09;
inline constexpr uint8_t kBlankingPacket = 0x19;
inline constexpr uint8_t kGenericLongWrite = 0x29;
inline constexpr uint8_t kDcsLongWrite = 0x39;

// Long packets have data types whose low nibble is 9 or 0xD (and the
// pixel-stream types 0x0E, 0x1E, 0x2E, 0x3E); the others are short.
bool IsLongPacket(uint8_t data_type);
// "DCS short write", "generic long write", ...; "data type 0x2A" otherwise.
std::string DataTypeName(uint8_t data_type);

// DCS commands.
inline constexpr uint8_t kDcsNop = 0x00;
inline constexpr uint8_t kDcsSoftReset = 0x01;
inline constexpr uint8_t kDcsEnterSleepMode = 0x10;
inline constexpr uint8_t kDcsExitSleepMode = 0x11;
inline constexpr uint8_t kDcsSetDisplayOff = 0x28;
inline constexpr uint8_t kDcsSetDisplayOn = 0x29;
// The command's DCS name ("exit_sleep_mode", "set_display_on", ...) or
// "dcs 0xNN".
std::string DcsName(uint8_t command);
// A DCS command from its name, with or without the "set_" of the display
// commands ("display_on"), or nullopt.
std::optional<uint8_t> DcsFromName(const std::string &name);
// The short name verdicts use: the DCS name without a leading "set_".
std::string DcsShortName(uint8_t command);

}  // namespace fl::sim::dsi
