// DSI header ECC, payload checksum, data types and DCS names; see
// DsiProtocol.h.
#include "sim/dsi/DsiProtocol.h"

#include "sim/machine/Hex.h"

namespace fl::sim::dsi {

namespace {
// Header bits each parity bit covers (DSI ECC, P0..P5).
constexpr uint32_t kParityMasks[6] = {
    (1u << 0) | (1u << 1) | (1u << 2) | (1u << 4) | (1u << 5) | (1u << 7) | (1u << 10) | (1u << 11) | (1u << 13) |
        (1u << 16) | (1u << 20) | (1u << 21) | (1u << 22) | (1u << 23),
    (1u << 0) | (1u << 1) | (1u << 3) | (1u << 4) | (1u << 6) | (1u << 8) | (1u << 10) | (1u << 12) | (1u << 14) |
        (1u << 17) | (1u << 20) | (1u << 21) | (1u << 22) | (1u << 23),
    (1u << 0) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 9) | (1u << 11) | (1u << 12) | (1u << 15) |
        (1u << 18) | (1u << 20) | (1u << 21) | (1u << 22),
    (1u << 1) | (1u << 2) | (1u << 3) | (1u << 7) | (1u << 8) | (1u << 9) | (1u << 13) | (1u << 14) | (1u << 15) |
        (1u << 19) | (1u << 20) | (1u << 21) | (1u << 23),
    (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8) | (1u << 9) | (1u << 16) | (1u << 17) | (1u << 18) |
        (1u << 19) | (1u << 20) | (1u << 22) | (1u << 23),
    (1u << 10) | (1u << 11) | (1u << 12) | (1u << 13) | (1u << 14) | (1u << 15) | (1u << 16) | (1u << 17) |
        (1u << 18) | (1u << 19) | (1u << 21) | (1u << 22) | (1u << 23),
};

// One table serves both directions: DcsName scans it by command, DcsFromName by name. Names keep
// their full "set_" prefix here, because the two functions that deal in short names add or strip
// it themselves.
struct DcsEntry {
  uint8_t command;
  const char *name;
};
// Commands and names are each unique, and no name equals another with "set_" in front, so the
// order of entries does not affect a lookup.
constexpr DcsEntry kDcs[] = {
    {0x00, "nop"},
    {0x01, "soft_reset"},
    {0x10, "enter_sleep_mode"},
    {0x11, "exit_sleep_mode"},
    {0x12, "enter_partial_mode"},
    {0x13, "enter_normal_mode"},
    {0x20, "exit_invert_mode"},
    {0x21, "enter_invert_mode"},
    {0x26, "set_gamma_curve"},
    {0x28, "set_display_off"},
    {0x29, "set_display_on"},
    {0x2A, "set_column_address"},
    {0x2B, "set_page_address"},
    {0x2C, "write_memory_start"},
    {0x34, "set_tear_off"},
    {0x35, "set_tear_on"},
    {0x36, "set_address_mode"},
    {0x38, "exit_idle_mode"},
    {0x39, "enter_idle_mode"},
    {0x3A, "set_pixel_format"},
    {0x51, "write_display_brightness"},
    {0x53, "write_control_display"},
    {0x55, "write_power_save"},
};

}  // namespace

uint8_t HeaderEcc(uint8_t di, uint8_t byte1, uint8_t byte2) {
  // DI goes lowest because bit n of d must be the header bit that kParityMasks calls n.
  // Exit_sleep_mode as a short write, 05 11 00, gives d = 0x001105 (bits 0, 2, 8 and 12); P1, P2,
  // P4 and P5 each cover an odd number of those, so the ECC is 0x36.
  const uint32_t d = di | uint32_t(byte1) << 8 | uint32_t(byte2) << 16;
  uint8_t ecc = 0;
  for (unsigned p = 0; p < 6; ++p) {
    if (__builtin_popcount(d & kParityMasks[p]) & 1) ecc |= uint8_t(1u << p);
  }
  return ecc;
}

// An empty payload reads no bytes and returns the initial 0xFFFF. A single 0x00 byte gives 0x0F87.
uint16_t PayloadChecksum(const uint8_t *bytes, size_t count) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    // 0x8408 is the polynomial with its bits mirrored, which suits shifting right: the bit that
    // falls out at the bottom decides whether it is applied.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
  }
  return crc;
}

bool IsLongPacket(uint8_t data_type) {
  // Masking also drops the virtual channel bits, so a whole DI byte gives the same answer as its
  // data type: 0x39 and 0x79 both leave 9.
  const uint8_t low = data_type & 0x0F;
  return low == 0x09 || low == 0x0D || low == 0x0E;
}

// Matches the bare data type: a DI byte with a nonzero virtual channel, such as 0x45, would fall
// through to the default text.
std::string DataTypeName(uint8_t data_type) {
  switch (data_type) {
    case kShutDownPeripheral: return "shut down peripheral";
    case kTurnOnPeripheral: return "turn on peripheral";
    case kGenericShortWrite0: return "generic short write, no parameter";
    case kGenericShortWrite1: return "generic short write, 1 parameter";
    case kGenericShortWrite2: return "generic short write, 2 parameters";
    case kDcsShortWrite0: return "DCS short write";
    case kDcsShortWrite1: return "DCS short write, 1 parameter";
    case kSetMaxReturnPacketSize: return "set maximum return packet size";
    case kNullPacket: return "null packet";
    case kBlankingPacket: return "blanking packet";
    case kGenericLongWrite: return "generic long write";
    case kDcsLongWrite: return "DCS long write";
    default:
      return "data type " + Hex(data_type, HexCase::kUpper, 2);
  }
}

std::string DcsName(uint8_t command) {
  for (const DcsEntry &e : kDcs) {
    if (e.command == command) return e.name;
  }
  return "dcs " + Hex(command, HexCase::kUpper, 2);
}

std::string DcsShortName(uint8_t command) {
  std::string name = DcsName(command);
  // rfind with position 0 tests only the start of the name, so "exit_sleep_mode" stays whole while
  // "set_display_on" becomes "display_on".
  if (name.rfind("set_", 0) == 0) name.erase(0, 4);
  return name;
}

std::optional<uint8_t> DcsFromName(const std::string &name) {
  for (const DcsEntry &e : kDcs) {
    // The comparison is exact and case-sensitive. The "dcs 0xNN" text DcsName makes up for an
    // unlisted command matches nothing here.
    if (name == e.name || "set_" + name == e.name) return e.command;
  }
  return std::nullopt;
}

}  // namespace fl::sim::dsi
