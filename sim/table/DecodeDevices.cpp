// The decoder's device blocks: general options (block 1), the child-device
// entries (block 2) and the output-set combinations (block 253).
#include "sim/table/TableDecoder.h"

#include "sim/machine/Hex.h"

namespace fl::sim::table_decoder {

// Prints three table blocks as indented text lines and reports values that do not fit, each with
// the table offset it concerns. The block methods read the payload directly and turn codes into
// words through the helpers for handles, types, ports and masks. A problem in one field seldom
// ends the decoding: the lines that can still be read are printed beside the report.
void TableDecoder::General(const Payload &p) {
  if (auto b2 = p.u8(2)) {
    Line(1, Gate(tf::kRotationVersion,
                 Format("Panel picture rotated by 180 degrees (byte 2 bit 2): %s", (*b2 & 4) ? "yes" : "no")));
  } else {
    Report(Where(tf::kBlockGeneral), p.table_offset,
           Format("the block holds %u payload bytes; the rotation flag needs byte 2; "
                  "the driver takes no rotation",
                  p.size));
  }
  // Tested apart from byte 2, so a block that ends between the two still shows its rotation flag.
  if (auto b4 = p.u8(4)) {
    Line(1, Format("DisplayPort down-spread allowed (byte 4 bit 3): %s", (*b4 & 0x08) ? "yes" : "no"));
    Line(1, Format("Down-spread also with a branch device (byte 4 bit 5): %s", (*b4 & 0x20) ? "yes" : "no"));
  } else {
    Report(Where(tf::kBlockGeneral), p.table_offset,
           Format("the block holds %u payload bytes; the down-spread flags need "
                  "byte 4; every port gets none",
                  p.size));
  }
}

std::string TableDecoder::HandleMeaning(uint16_t handle) {
  switch (handle) {
    case tf::kHandleExternal0: return "external connector, class index 0, mask bit 0x04";
    case tf::kHandleExternal1: return "external connector, class index 1, mask bit 0x40";
    case tf::kHandleExternal2: return "external connector, class index 2, mask bit 0x20";
    case tf::kHandlePanel: return "built-in panel, mask bit 0x08";
    case 0x0000: return "none";
    default: return "not a known handle: class index 0";
  }
}

// The table is built once and never changed, so ChildDevices can keep a pointer to a row. The
// first kind in a row is the one its port check uses.
const std::vector<TableDecoder::TypeRow> &TableDecoder::TypeRows() {
  static const std::vector<TypeRow> rows = {
      {tf::kTypeEdp, "built-in eDP panel", {"eDP"}},
      {tf::kTypeDsi, "built-in DSI panel", {"DSI"}},
      {tf::kTypeDp, "DisplayPort connector", {"DP"}},
      {tf::kTypeDvi, "DVI connector", {"DVI"}},
      {tf::kTypeHdmi, "HDMI connector", {"HDMI", "DVI"}},
      {tf::kTypeDpDvi, "DisplayPort connector with DVI", {"DP", "DVI"}},
      {tf::kTypeDpHdmiDvi, "dual-mode connector (DisplayPort, HDMI, DVI)", {"DP", "HDMI", "DVI"}},
  };
  return rows;
}

// Maps a port byte and a record kind to a PortId. Port bytes 1..3 and 7..9 are two spellings of
// positions 0..2, and each kind adds its own base. Port byte 8 therefore gives 8 for DP, 12 for
// HDMI and 15 for DVI. A DSI port byte is returned as it is, before the range test would turn it
// into 0.
unsigned TableDecoder::PortIdOf(uint8_t port, const std::string &kind) {
  unsigned n = (port == 1 || port == 7) ? 0 : (port == 2 || port == 8) ? 1 : (port == 3 || port == 9) ? 2 : 99;
  if (kind == "DSI") return port;
  if (n == 99) return 0;
  if (kind == "eDP" || kind == "DP") return 7 + n;
  if (kind == "HDMI") return 11 + n;
  return 14 + n;
}

void TableDecoder::ChildDevices(const Payload &p) {
  // There is no return here: entries that fit are still printed. With 100 payload bytes, entries 0
  // and 1 end at 42 and 79 and are shown, while entry 2 would end at 116 and is listed as beyond
  // the block.
  if (p.size < tf::kChildDevicesPayloadSize) {
    Report(Where(tf::kBlockChildDevices), p.table_offset,
           Format("the block holds %u payload bytes; the four child-device entries "
                  "need %u (5 + 4 x 37): the driver treats the list as absent and "
                  "builds no device",
                  p.size, tf::kChildDevicesPayloadSize));
  }
  for (unsigned i = 0; i < tf::kChildDeviceCount; ++i) {
    uint32_t base = tf::kChildDeviceFirst + i * tf::kChildDeviceSize;
    if (!p.has(base, tf::kChildDeviceSize)) {
      Line(1, Format("Entry %u (payload offset %u): beyond the block", i, base));
      continue;
    }
    const uint8_t *e = p.bytes + base;
    // Both fields are stored low byte first; joining single bytes works at any alignment and host
    // byte order.
    uint16_t handle = e[tf::kChildHandle] | (e[tf::kChildHandle + 1] << 8);
    uint16_t type = e[tf::kChildType] | (e[tf::kChildType + 1] << 8);
    uint8_t port = e[tf::kChildPort];
    // Both must be 0 for an empty entry. With type 0 and a handle set, the entry is printed in
    // full but gets no report about its type.
    if (type == 0 && handle == 0) {
      Line(1, Format("Entry %u (payload offset %u): empty", i, base));
      continue;
    }
    Line(1, Format("Entry %u (payload offset %u)", i, base));
    Line(2, Format("Device handle: %s (%s)", Hex(handle, HexCase::kUpper, 4).c_str(), HandleMeaning(handle).c_str()));
    // Stays null for a code outside the table, which skips the record and port checks and leads to
    // the type report instead.
    const TypeRow *row = nullptr;
    for (const auto &r : TypeRows())
      if (r.code == type) row = &r;
    Line(2, Format("Device type: %s (%s)", Hex(type, HexCase::kUpper, 4).c_str(),
                   row                         ? row->meaning
                   : (type & tf::kTypeBuiltIn) ? "unknown built-in type: creates nothing"
                                               : "unknown type: creates nothing"));
    Line(2, Format("Port byte (offset 16): %u", port));
    if (row) {
      std::string records;
      // One connector can create several records: an HDMI type on port byte 1 prints "HDMI on
      // PortId 11, DVI on PortId 14".
      for (const char *kind : row->kinds) {
        if (!records.empty()) records += ", ";
        records += Format("%s on PortId %u", kind, PortIdOf(port, kind));
      }
      Line(2, "Records: " + records);
      // This bit decides which handles are expected: one of the three external ones, or the
      // panel's.
      bool panel = (type & tf::kTypeBuiltIn) != 0;
      if (!panel && handle != tf::kHandleExternal0 && handle != tf::kHandleExternal1 &&
          handle != tf::kHandleExternal2) {
        Report(Where(tf::kBlockChildDevices), p.table_offset + base,
               Format("entry %u is an external connector with handle %s; "
                      "expected 0x0004, 0x0040 or 0x0020 (taken as class "
                      "index 0)",
                      i, Hex(handle, HexCase::kUpper, 4).c_str()));
      }
      if (panel && handle != tf::kHandlePanel) {
        Report(Where(tf::kBlockChildDevices), p.table_offset + base,
               Format("entry %u is a built-in panel with handle %s; expected "
                      "0x0008",
                      i, Hex(handle, HexCase::kUpper, 4).c_str()));
      }
      // DSI is handled first because PortIdOf passes its port byte through, so the zero test below
      // could not catch a wrong one. The tests form one chain, so an entry gets at most one port
      // report.
      if (type == tf::kTypeDsi) {
        if (port != tf::kDsiPortA && port != tf::kDsiPortC) {
          Report(Where(tf::kBlockChildDevices), p.table_offset + base + tf::kChildPort,
                 Format("entry %u is a DSI panel on port byte %u; a DSI "
                        "port is 21 (A) or 23 (C)",
                        i, port));
        }
      } else if (PortIdOf(port, row->kinds[0]) == 0) {
        // Checking the first kind is enough: a port byte outside both ranges gives 0 for all kinds
        // but DSI.
        Report(Where(tf::kBlockChildDevices), p.table_offset + base + tf::kChildPort,
               Format("entry %u has port byte %u; expected 1..3 or 7..9: "
                      "its records get PortId 0 and are never detected",
                      i, port));
      } else if (type == tf::kTypeEdp && PortIdOf(port, "eDP") == 9) {
        // PortId 9 is 7 + 2, reached from port byte 3 as well as 9.
        Report(Where(tf::kBlockChildDevices), p.table_offset + base + tf::kChildPort,
               Format("entry %u is an eDP panel on port 3 (port byte %u); "
                      "a built-in eDP panel is detected only on ports 1 "
                      "and 2",
                      i, port));
      }
    } else if (type != 0) {
      Report(Where(tf::kBlockChildDevices), p.table_offset + base + tf::kChildType,
             Format("entry %u has device type %s, none of the known "
                    "codes; it creates no record",
                    i, Hex(type, HexCase::kUpper, 4).c_str()));
    }
    // From here on the fields are printed for unknown types too. A drive byte of 0x5A reads as
    // override yes (bit 6), swing 3 (bits 5..3) and pre-emphasis 2 (bits 2..0).
    Line(2, Format("Drive levels (offset 5): %s: override %s, swing %u, pre-emphasis %u",
                   Hex(e[tf::kChildDrive], HexCase::kUpper, 2).c_str(), (e[tf::kChildDrive] & 0x40) ? "yes" : "no",
                   (e[tf::kChildDrive] >> 3) & 7, e[tf::kChildDrive] & 7));
    Line(2, Format("HDMI drive select (offset 7): %u", e[tf::kChildHdmiDrive]));
    Line(2, Format("DDC pin pair (offset 19): %u", e[tf::kChildDdcPin]));
    Line(2, Format("AUX channel (offset 25): %s", Hex(e[tf::kChildAuxChannel], HexCase::kUpper, 2).c_str()));
    Line(2, Format("Train the link at detection (offset 33): %s (%u)", e[tf::kChildProbeLink] ? "yes" : "no",
                   e[tf::kChildProbeLink]));
  }
}

std::string TableDecoder::MaskName(uint8_t mask) {
  if (mask == 0) return "none";
  std::string s;
  // Puts " + " before each name but the first. The order is that of the calls, not of the bits:
  // 0x0C becomes "built-in panel + external 0".
  auto add = [&](uint8_t bit, const char *name) {
    if (mask & bit) s += (s.empty() ? "" : " + ") + std::string(name);
  };
  add(tf::kHandlePanel, "built-in panel");
  add(tf::kHandleExternal0, "external 0");
  add(tf::kHandleExternal1, "external 1");
  add(tf::kHandleExternal2, "external 2");
  // Bits without a name are gathered into one last item, so no set bit goes unmentioned.
  if (mask & ~tf::kHandleMaskBits)
    s += (s.empty() ? "" : " + ") +
         Format("unknown bits %s", Hex(mask & ~tf::kHandleMaskBits, HexCase::kUpper, 2).c_str());
  return s;
}

void TableDecoder::Combinations(const Payload &p) {
  // A readable count at 48..49 also proves that the 48 bytes before it are there, which the
  // unchecked indexing in the loop relies on.
  auto count = p.u16(tf::kCombinationCountOffset);
  if (!count) {
    Report(Where(tf::kBlockCombinations), p.table_offset,
           Format("the block holds %u payload bytes; the entry count is the u16 at "
                  "48..49: the driver takes 0 entries (one output set per detected "
                  "device)",
                  p.size));
    return;
  }
  Line(1, Format("Entries (u16 at 48): %u", *count));
  unsigned used = *count;
  if (*count > tf::kMaxCombinations) {
    Report(Where(tf::kBlockCombinations), p.table_offset + tf::kCombinationCountOffset,
           Format("the count is %u; at most 16 entries fit before the count: "
                  "the driver reads 16",
                  *count));
    // Without this limit the loop would run into the count itself: entry 16 would start at byte
    // 48. The last entry allowed, 15, ends at byte 47.
    used = tf::kMaxCombinations;
  }
  for (unsigned i = 0; i < used; ++i) {
    // An entry takes three bytes, of which the first is not read here; entry 2 uses bytes 7 and 8.
    uint8_t a = p.bytes[3 * i + 1], b = p.bytes[3 * i + 2];
    Line(1, Format("Entry %u: %s (%s), %s (%s)", i, Hex(a, HexCase::kUpper, 2).c_str(), MaskName(a).c_str(),
                   Hex(b, HexCase::kUpper, 2).c_str(), MaskName(b).c_str()));
    uint32_t at = p.table_offset + 3 * i + 1;
    // An entry with both bytes 0 matches none of these tests and is printed without a report.
    if (a == 0 && b != 0) {
      Report(Where(tf::kBlockCombinations), at,
             Format("entry %u names no first device (0x00) and %s second; the driver skips it", i,
                    Hex(b, HexCase::kUpper, 2).c_str()));
    } else if (a != 0 && (a & (a - 1)) != 0) {
      // a & (a - 1) clears the lowest set bit, so a remainder means two or more: 0x0C leaves 0x08,
      // while 0x40 leaves 0.
      Report(Where(tf::kBlockCombinations), at,
             Format("entry %u names several devices in its first byte (%s); expected one mask "
                    "bit: the driver skips it",
                    i, Hex(a, HexCase::kUpper, 2).c_str()));
    } else if (a != 0 && (a & tf::kHandleMaskBits) == 0) {
      // Only a single bit gets this far, so the mask test finds one that belongs to no device,
      // such as 0x10.
      Report(Where(tf::kBlockCombinations), at,
             Format("entry %u names %s, no device's mask bit (0x04, 0x08, 0x20, 0x40): it never "
                    "qualifies",
                    i, Hex(a, HexCase::kUpper, 2).c_str()));
    }
  }
}

}  // namespace fl::sim::table_decoder
