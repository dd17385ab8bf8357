// The decoder's DSI blocks: the DSI panel configuration (block 52) and the
// DSI panel command sequences (block 53).
#include "sim/table/TableDecoder.h"

#include <algorithm>

#include "sim/machine/Hex.h"

namespace fl::sim::table_decoder {

namespace {

// Gives a text for a DSI data type byte. The mask keeps the low six bits, because the top two bits
// of a DSI data identifier carry the virtual channel: 0xB9 & 0x3F is 0x39, a DCS long write.
std::string DsiDataTypeName(uint8_t type) {
  switch (type & 0x3F) {
    case 0x03: return "generic short write, no parameter";
    case 0x13: return "generic short write, 1 parameter";
    case 0x23: return "generic short write, 2 parameters";
    case 0x04: return "generic read, no parameter";
    case 0x14: return "generic read, 1 parameter";
    case 0x24: return "generic read, 2 parameters";
    case 0x05: return "DCS short write, no parameter";
    case 0x15: return "DCS short write, 1 parameter";
    case 0x06: return "DCS read";
    case 0x37: return "set maximum return packet size";
    case 0x29: return "generic long write";
    case 0x39: return "DCS long write";
    default: return "data type not named by the DSI standard for host commands";
  }
}

constexpr uint32_t kLongWaitUs = 1000000;

// Microseconds as seconds, without trailing zeros: "3600", "4294.967295".
std::string Seconds(uint32_t us) {
  std::string text = Format("%u.%06u", us / 1000000, us % 1000000);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// Ids 10 and 11 get past SequenceList only in the long format, whose limit is 11 instead of 9.
// SequenceList ends on id 0 and rejects ids above the limit before it asks for a role.
std::string SequenceRole(uint8_t id) {
  switch (id) {
    case 1: return "before link start";
    case 2: return "initialisation";
    case 3: return "display on";
    case 4: return "display off";
    case 5: return "after link stop";
    case 6: return "backlight on";
    case 7: return "backlight off";
    case 8:
    case 9: return "recorded, never run";
    case 10: return "panel power on";
    case 11: return "panel power off";
    default: return "no such sequence";
  }
}

}  // namespace

// Prints one configuration record, with c at its first byte and table_offset as the place of that
// byte in the table. Nothing here checks a length, and reads go up to offset 0x6E, so the caller
// must first make sure the whole record lies in the block, as DsiPanels does.
void TableDecoder::DsiConfig(int indent, const uint8_t *c, unsigned pt, uint32_t table_offset) {
  // Words are put together byte by byte, low byte first. Several sit at odd offsets, such as the
  // rate at 0x0B, so a direct 16 or 32 bit load would not be aligned.
  auto u16 = [&](unsigned o) { return static_cast<uint32_t>(c[o] | (c[o + 1] << 8)); };
  auto u32 = [&](unsigned o) { return u16(o) | (u16(o + 2) << 16); };
  uint32_t mode = u32(0x02), link = u16(0x06);
  // Bits 10 to 13 hold the format code: a mode word of 0x00001000 gives 4, which is 24 bits. Codes
  // outside 1..4 must not reach kFormats, as the table ends at 4.
  unsigned format = (mode >> 10) & 0xF;
  static const char *kFormats[] = {"none", "16 bits (5-6-5)", "18 bits packed", "18 bits loosely packed", "24 bits"};
  Line(indent, Format("Panel identifier (0x00): %u%s", u16(0), u16(0) == 0 ? " (described by block 53)" : ""));
  Line(indent, Format("Mode flags (0x02): %s: transfer mode %u%s, backlight by %s, pixel format %u (%s), bit 16 %u",
                      Hex(mode, HexCase::kUpper, 8).c_str(), (mode >> 6) & 3, ((mode >> 6) & 3) == 3 ? " (burst)" : "",
                      (mode >> 9) & 1 ? "PWM" : "power management IC", format,
                      format >= 1 && format <= 4 ? kFormats[format] : "unknown", (mode >> 16) & 1));
  // A bad format is reported for the selected panel alone; other records are just printed. The
  // offset + 2 points at the mode word inside the record.
  if (pt == panel_ && !(format >= 1 && format <= 4)) {
    Report(Where(tf::kBlockDsiPanels), table_offset + 2,
           Format("DSI panel %u has pixel format %u; expected 1..4: its bits per "
                  "pixel stay 0 and the DSI link cannot be set up",
                  pt, format));
  }
  // The lane field stores the count minus one: link flags 0x000C have 3 in bits 2 and 3, which
  // prints as 4 lanes.
  Line(indent, Format("Link flags (0x06): %s: dual link mode %u, %u lane(s), pixel overlap %u, bit 7 %u",
                      Hex(link, HexCase::kUpper, 4).c_str(), link & 3, ((link >> 2) & 3) + 1, (link >> 4) & 7,
                      (link >> 7) & 1));
  Line(indent, Format("Burst target bit rate (0x0B): %u kbit/s per lane", u32(0x0B)));
  Line(indent, Format("Host flags (0x17): %s; D-PHY flags (0x18): %s (%s)", Hex(c[0x17], HexCase::kUpper, 2).c_str(),
                      Hex(u16(0x18), HexCase::kUpper, 4).c_str(),
                      (u16(0x18) & 1) ? "D-PHY words given" : "D-PHY words computed"));
  Line(indent, Format("Configuration values: 0x1A %s, 0x1E %s, 0x22 %s, 0x26 %s, 0x2A %s",
                      Hex(u32(0x1A), HexCase::kUpper, 8).c_str(), Hex(u32(0x1E), HexCase::kUpper, 8).c_str(),
                      Hex(u32(0x22), HexCase::kUpper, 8).c_str(), Hex(u16(0x26), HexCase::kUpper, 4).c_str(),
                      Hex(u16(0x2A), HexCase::kUpper, 4).c_str()));
  Line(indent, Format("D-PHY words: byte clocks (0x32) %s, counts (0x36) %s, clock lane (0x3A) %s, data lane "
                      "(0x3E) %s",
                      Hex(u32(0x32), HexCase::kUpper, 8).c_str(), Hex(u32(0x36), HexCase::kUpper, 8).c_str(),
                      Hex(u32(0x3A), HexCase::kUpper, 8).c_str(), Hex(u32(0x3E), HexCase::kUpper, 8).c_str()));
  Line(indent, Format("D-PHY times (ns): prepare %u / %u, trail %u / %u, clock prepare+zero %u, data prepare+zero %u",
                      c[0x5E], c[0x68], c[0x61], c[0x6E], u16(0x62), u16(0x69)));
}

// Walks the per-panel arrays of block 53's companion, block 52: configuration records first, then
// delays at 732 (10 bytes each), backlight delays at 792 (4 bytes each) and bus numbers at 816 (1
// byte each). With six panels the arrays meet exactly: 732 + 6 * 10 = 792 and 792 + 6 * 4 = 816.
// Each array is tested by itself, so a short block still prints what it holds.
void TableDecoder::DsiPanels(const Payload &p) {
  if (version_ < tf::kDsiPanelsVersion) {
    Line(1, Format("(read from version %u; this table is version %u: ignored)", tf::kDsiPanelsVersion, version_));
  }
  // The record is required only if the index is in range, the table version has the block in use
  // and a DSI child device exists. Tables without a DSI panel may lack it without a report.
  if (panel_ < tf::kDsiPanelCount && version_ >= tf::kDsiPanelsVersion && HasDsiPanel()) {
    NeedSelected(tf::kBlockDsiPanels, p, tf::kDsiConfigSize * panel_, tf::kDsiConfigSize,
                 "the DSI configuration record");
  }
  if (panel_ >= tf::kDsiPanelCount && HasDsiPanel()) {
    Report(Where(tf::kBlockDsiPanels), p.table_offset,
           Format("panel index %u is beyond the 6 DSI configuration records "
                  "(0..5): the driver gives the DSI panel no data and detection "
                  "refuses it",
                  panel_));
  }
  for (unsigned pt : PanelOrder(tf::kDsiPanelCount)) {
    uint32_t base = tf::kDsiConfigSize * pt;
    bool has_config = p.has(base, tf::kDsiConfigSize);
    // has_config comes first so that the scan never runs over bytes outside the block.
    bool any =
        has_config && std::any_of(p.bytes + base, p.bytes + base + tf::kDsiConfigSize, [](uint8_t v) { return v; });
    // The selected panel is printed even if its record is zero or absent. For the others only the
    // configuration record counts: one with a zero record is skipped even when its delays are set.
    if (pt != panel_ && !any) continue;
    Line(1, PanelLabel(pt));
    if (has_config) {
      DsiConfig(2, p.bytes + base, pt, p.table_offset + base);
    } else {
      Line(2, "Configuration record: beyond the block");
    }
    // This one test covers the five u16 reads below, which are dereferenced without a further
    // check. For panel 2 the delays take bytes 752 to 761.
    if (p.has(732 + 10 * pt, 10)) {
      std::string delays;
      for (unsigned i = 0; i < 5; ++i) delays += Format(i ? ", %u" : "%u", *p.u16(732 + 10 * pt + 2 * i));
      Line(2, Gate(tf::kDsiPanelDelaysVersion, "Panel delays (100 us units): " + delays));
    } else {
      Line(2, "Panel delays: beyond the block (defaults 500, 500, 500, 500, 5000)");
    }
    if (p.has(792 + 4 * pt, 4)) {
      Line(2, Gate(tf::kPwmDelaysVersion,
                   Format("Backlight delays (100 us units): %u, %u", *p.u16(792 + 4 * pt), *p.u16(794 + 4 * pt))));
    }
    if (auto bus = p.u8(816 + pt)) Line(2, Gate(tf::kPmicBusVersion, Format("PMIC I2C bus: %u", *bus)));
  }
}

// Looks through the fixed number of child device slots for one of DSI type. A slot whose type
// cannot be read is passed over, so a short block counts as having no DSI panel unless an earlier
// slot matches.
bool TableDecoder::HasDsiPanel() const {
  Payload c = Get(tf::kBlockChildDevices);
  for (unsigned i = 0; i < tf::kChildDeviceCount; ++i) {
    if (auto type = c.u16(tf::kChildDeviceFirst + i * tf::kChildDeviceSize + tf::kChildType);
        type && *type == tf::kTypeDsi)
      return true;
  }
  return false;
}

std::optional<uint32_t> TableDecoder::Elements(const Payload &p, uint32_t start, uint32_t end, bool v3, int indent) {
  uint32_t o = start;
  for (unsigned guard = 0; guard < 100000; ++guard) {
    if (o >= end) {
      Report(Where(tf::kBlockDsiSequences), p.table_offset + o,
             v3 ? "the sequence's elements end without a 0 type byte inside its "
                  "size; running it reads past the sequence"
                : "the sequence runs past its panel entry without a 0 type byte; " + ParseFails());
      return std::nullopt;
    }
    uint8_t type = p.bytes[o];
    if (type == 0) {
      Line(indent, Format("end (offset %u)", p.table_offset + o));
      return o + 1;
    }
    uint32_t hdr = v3 ? 2 : 1;  // type (and size byte)
    auto need = [&](uint32_t n) { return o + uint64_t(n) <= end; };
    auto at = [&](uint32_t k) { return p.bytes[o + hdr + k]; };
    auto at16 = [&](uint32_t k) { return static_cast<uint32_t>(at(k) | (at(k + 1) << 8)); };
    auto at32 = [&](uint32_t k) { return at16(k) | (at16(k + 2) << 16); };
    uint32_t size = 0;
    std::string text;
    bool known = true;
    if (!need(hdr)) {
      size = hdr;
    } else if (type == 1 && need(hdr + 4)) {
      uint32_t len = at16(2);
      size = hdr + 4 + len;
      if (need(size)) {
        uint8_t flags = at(0);
        text = Format("send packet: %s, virtual channel %u, port %s, data type %s (%s), %u payload byte(s)%s%s",
                      (flags & 1) ? "high speed" : "low power", (flags >> 1) & 3, ((flags >> 3) & 3) ? "C" : "A",
                      Hex(at(1), HexCase::kUpper, 2).c_str(), DsiDataTypeName(at(1)).c_str(), len, len ? ": " : "",
                      BytesText(p.bytes + o + hdr + 4, len).c_str());
      }
    } else if (type == 1) {
      size = hdr + 4;
    } else if (type == 2) {
      size = hdr + 4;
      if (need(size)) {
        const uint32_t us = at32(0);
        text = Format("wait %u us", us);
        waits_.push_back({entry_panel_, sequence_id_, SequenceRole(sequence_id_), p.table_offset + o, us, selected_entry_});
        // A panel's own delays are milliseconds; a wait of seconds holds
        // the whole boot that long.
        if (us > kLongWaitUs) {
          Report(Where(tf::kBlockDsiSequences), p.table_offset + o,
                 Format("sequence %u (%s) of panel index %u waits %s s (%u us), longer than a second: the boot stalls "
                        "that long%s",
                        sequence_id_, SequenceRole(sequence_id_).c_str(), entry_panel_, Seconds(us).c_str(), us,
                        selected_entry_ ? "" : " (if this entry were the one parsed)"));
        }
      }
    } else if (type == 3) {
      size = hdr + (v3 ? 3 : 2);
      if (need(size)) {
        uint8_t number = v3 ? at(1) : at(0), value = v3 ? at(2) : at(1);
        text = Format("GPIO %u := %u%s", number, value,
                      value > 1 ? " (only the pad's configuration register 1 "
                                  "is written)"
                                : "");
      }
    } else if (type == 4 && need(hdr + 7)) {
      uint32_t len = at(6);
      size = hdr + 7 + len;
      if (need(size)) {
        uint8_t selector = at(1);
        text = Format("I2C write: %s, address %s, register %s, %u byte(s): %s",
                      selector == 0xFF ? "over the DDC bus controller" : Format("bus %u", at(2)).c_str(),
                      Hex(at16(3), HexCase::kUpper, 2).c_str(), Hex(at(5), HexCase::kUpper, 2).c_str(), len,
                      BytesText(p.bytes + o + hdr + 7, len).c_str());
        if (len == 0) {
          Report(Where(tf::kBlockDsiSequences), p.table_offset + o,
                 "an I2C write element has payload length 0; running it fails "
                 "with EFI_INVALID_PARAMETER");
        }
      }
    } else if (type == 4) {
      size = hdr + 7;
    } else if (v3 && type == 5 && need(hdr + 6)) {
      size = hdr + 6 + at(5);
      if (need(size)) text = Format("stepped-over element, %u byte(s)", at(5));
    } else if (v3 && type == 5) {
      size = hdr + 6;
    } else if (v3 && type == 6) {
      size = hdr + 15;
      if (need(size)) {
        text = Format("PMIC register update: address %s, register %s, value %s, mask %s",
                      Hex(at16(1), HexCase::kUpper, 2).c_str(), Hex(at32(3), HexCase::kUpper, 8).c_str(),
                      Hex(at32(7), HexCase::kUpper, 8).c_str(), Hex(at32(11), HexCase::kUpper, 8).c_str());
      }
    } else {
      known = false;
    }
    if (!known) {
      if (v3) {
        uint32_t skip = need(2) ? 2 + p.bytes[o + 1] : 0;
        Report(Where(tf::kBlockDsiSequences), p.table_offset + o,
               Format("element type %u is unknown; the parse accepts it, running "
                      "the sequence fails there with EFI_INVALID_PARAMETER",
                      type));
        Line(indent, Format("offset %u: unknown element type %u", p.table_offset + o, type));
        if (!skip || o + uint64_t(skip) > end) return std::nullopt;
        o += skip;
        continue;
      }
      Report(Where(tf::kBlockDsiSequences), p.table_offset + o,
             Format("element type %u is unknown below version 3; expected 1..4: "
                    "%s",
                    type, ParseFails().c_str()));
      return std::nullopt;
    }
    if (!need(size)) {
      Report(Where(tf::kBlockDsiSequences), p.table_offset + o,
             Format("element type %u needs %u bytes, only %u remain in the %s", type, size, end - o,
                    v3 ? "sequence" : "panel entry"));
      return std::nullopt;
    }
    if (v3 && p.bytes[o + 1] != size - 2) {
      Report(Where(tf::kBlockDsiSequences), p.table_offset + o + 1,
             Format("element type %u gives its size as %u, its layout takes "
                    "%u; the interpreter follows the layout",
                    type, p.bytes[o + 1], size - 2));
    }
    Line(indent, Format("offset %u: %s", p.table_offset + o, text.c_str()));
    o += size;
  }
  return std::nullopt;
}

void TableDecoder::Sequences(const BlockRef &b, const Payload &p) {
  auto version = p.u8(0);
  if (!version) {
    Report(Where(tf::kBlockDsiSequences), p.table_offset,
           "the block is empty; the version byte is missing: the parse fails");
    return;
  }
  bool v3 = *version >= tf::kLongSequencesVersion;
  Line(1, Format("Version: %u", *version));
  uint32_t area_start = v3 ? 5 : 1, area_end = p.size;
  if (v3) {
    auto area = p.u32(1);
    if (!area) return;  // reported by the walk
    Line(1, Format("Panel entry area: %u bytes (u32 at payload offset 1)", *area));
    if (*area == 0) {
      Report(Where(tf::kBlockDsiSequences), p.table_offset + 1, "the panel entry area size is 0: the parse fails");
    }
    area_end = static_cast<uint32_t>(std::min<uint64_t>(p.size, uint64_t(*area) + 5));
  }
  (void)b;
  bool matched = false;
  uint32_t o = area_start;
  uint32_t hdr = v3 ? 5 : 3;
  while (o < area_end) {
    if (area_end - o < hdr) {
      Report(Where(tf::kBlockDsiSequences), p.table_offset + o,
             Format("%u byte(s) remain in the entry area, too few for a panel "
                    "entry header (%u)",
                    area_end - o, hdr));
      break;
    }
    uint8_t index = p.bytes[o];
    uint32_t length = v3 ? *p.u32(o + 1) : *p.u16(o + 1);
    uint32_t data = o + hdr;
    bool selected = index == panel_;
    entry_panel_ = index;
    Line(1, Format("Panel entry for panel index %u%s at offset %u, %u data bytes", index,
                   selected ? " (selected by block 40)" : "", p.table_offset + o, length));
    if (uint64_t(data) + length > area_end) {
      Report(Where(tf::kBlockDsiSequences), p.table_offset + o,
             Format("the panel entry for index %u says %u data bytes, only %u "
                    "remain in the entry area%s",
                    index, length, area_end - data, selected ? ": the parse fails" : ""));
      if (selected) matched = true;
      break;
    }
    // The driver parses only the first entry of the selected panel.
    selected_entry_ = selected && !matched;
    if (selected) matched = true;
    SequenceList(p, data, data + length, v3, *version);
    o = data + length;
  }
  if (!matched) {
    Report(Where(tf::kBlockDsiSequences), p.table_offset,
           Format("no panel entry for panel index %u: the parse fails and no sequence "
                  "runs",
                  panel_));
  }
}

void TableDecoder::SequenceList(const Payload &p, uint32_t start, uint32_t end, bool v3, uint8_t version) {
  uint32_t o = start;
  unsigned last = v3 ? 11 : 9;
  for (unsigned guard = 0; guard < 100000; ++guard) {
    if (o >= end) {
      Report(Where(tf::kBlockDsiSequences), p.table_offset + o,
             "the panel's sequences end without a 0 sequence id: " + ParseFails());
      return;
    }
    uint8_t id = p.bytes[o];
    if (id == 0) return;
    sequence_id_ = id;
    if (id > last) {
      Report(Where(tf::kBlockDsiSequences), p.table_offset + o,
             Format("sequence id %u is beyond %u for version %u: %s", id, last, version, ParseFails().c_str()));
      return;
    }
    if (v3) {
      if (end - o < 5) {
        Report(Where(tf::kBlockDsiSequences), p.table_offset + o,
               "the sequence header (id, u32 size) runs past the panel entry");
        return;
      }
      uint32_t size = *p.u32(o + 1);
      Line(2, Format("Sequence %u (%s) at offset %u, %u element bytes", id, SequenceRole(id).c_str(),
                     p.table_offset + o, size));
      if (uint64_t(o) + 5 + size > end) {
        Report(Where(tf::kBlockDsiSequences), p.table_offset + o,
               Format("sequence %u says %u element bytes, only %u remain in the "
                      "panel entry: %s",
                      id, size, end - o - 5, ParseFails().c_str()));
        return;
      }
      Elements(p, o + 5, o + 5 + size, true, 3);
      o += 5 + size;
    } else {
      Line(2, Format("Sequence %u (%s) at offset %u", id, SequenceRole(id).c_str(), p.table_offset + o));
      auto next = Elements(p, o + 1, end, false, 3);
      if (!next) return;
      o = *next;
    }
  }
}

}  // namespace fl::sim::table_decoder
