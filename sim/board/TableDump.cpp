// Decoder of binary video configuration tables; see TableDump.h.
//
// The walk is the driver's: blocks from offset 70 up to the size field (or
// the end of the bytes given, when the size field claims more), block 53 of
// version 3 or more stepped over by its u32 length, a later block with the
// same id replacing an earlier one. Blocks are then decoded in table order.
// Each per-panel array shows the panel that block 40 selects first and in
// full; other panels are shown when they hold anything. Every finding goes
// through Report(), which files it under the block it concerns.
#include "sim/board/TableDump.h"

#include "sim/machine/Hex.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

namespace fl::sim {
namespace {

// Decodes a binary configuration table into indented text and a list of findings, all through one
// Dumper made for that table. Header and Walk establish the usable end, the version and the list
// of blocks, and SelectPanel picks the panel; the block decoders depend on all of these, so the
// order in Run() is fixed. Decoders read most fields through Payload, whose accessors return
// nothing for bytes outside the block. Findings are collected along the way and printed at the
// end, grouped by the place they concern.
constexpr uint32_t kSignatureSum = 272;
constexpr uint32_t kSizeOffset = 24;
constexpr uint32_t kVersionOffset = 64;
constexpr uint32_t kFirstBlock = 70;
// Per-panel arrays in blocks 27, 42 and 43 have 16 entries, but block 52 has only 6 records. A
// panel index of 6 to 15 is therefore in range for the former and has no DSI data.
constexpr unsigned kPanels = 16;
constexpr unsigned kDsiPanels = 6;
constexpr uint32_t kChildFirst = 5;
constexpr uint32_t kChildSize = 37;
// 5 + 4 x 37 = 153 bytes. ChildDevices reports a shorter block, and Devices lists no records for
// it.
constexpr uint32_t kChildPayload = kChildFirst + 4 * kChildSize;
constexpr uint32_t kDsiConfigSize = 122;

// The attribute makes the compiler check arguments against the format string. In this position it
// is accepted on a declaration but not on a definition, hence the separate declaration.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts the result at 511 characters, so text of open length has to be joined as strings
// or shortened first, as BytesText does for payload bytes.
std::string Format(const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

// Doubles as the list of blocks the driver indexes: IsIndexed() is true for just the ids named
// here. Giving an id a name therefore also makes a later block with that id replace an earlier one
// in Walk(). The name of block 12 only serves that purpose, and headings leave it out.
std::string BlockName(uint8_t id) {
  switch (id) {
    case 1: return "general options";
    case 2: return "child devices";
    case 12: return "block 12";
    case 27: return "embedded DisplayPort panels";
    case 40: return "panel type";
    case 42: return "panel timings";
    case 43: return "backlight";
    case 51: return "boot resolution";
    case 52: return "DSI panel configuration";
    case 53: return "DSI panel sequences";
    case 253: return "output-set combinations";
    default: return "";
  }
}

bool IsIndexed(uint8_t id) { return !BlockName(id).empty(); }

// Bytes of one block's payload that lie inside the table.
struct Payload {
  // Points into the table and owns nothing, so it must not outlive the table. It is null, with
  // size 0, for a block that is absent.
  const uint8_t *bytes = nullptr;
  uint32_t size = 0;
  uint32_t table_offset = 0;  // of payload byte 0
  // The sum is taken in 64 bits, because offset 0xFFFFFFFF plus width 1 would wrap to 0 in 32 bits
  // and pass. A null pointer fails as well, so readers of an absent block return nullopt.
  bool has(uint32_t offset, uint32_t width) const { return bytes && offset + uint64_t(width) <= size; }
  std::optional<uint8_t> u8(uint32_t o) const {
    if (!has(o, 1)) return std::nullopt;
    return bytes[o];
  }
  std::optional<uint16_t> u16(uint32_t o) const {
    if (!has(o, 2)) return std::nullopt;
    // Low byte first: the bytes 34 12 give 0x1234.
    return static_cast<uint16_t>(bytes[o] | (bytes[o + 1] << 8));
  }
  std::optional<uint32_t> u32(uint32_t o) const {
    if (!has(o, 4)) return std::nullopt;
    // Each byte is widened to unsigned before its shift; as a plain int, the top byte shifted by
    // 24 could run into the sign bit.
    return uint32_t(bytes[o]) | (uint32_t(bytes[o + 1]) << 8) | (uint32_t(bytes[o + 2]) << 16) |
           (uint32_t(bytes[o + 3]) << 24);
  }
};

// One block as Walk() found it. size_field keeps the stored u16 even where it does not count,
// while length and inside hold the payload size actually used, cut to the table end for a block
// that runs past it.
struct BlockRef {
  uint8_t id = 0;
  uint32_t offset = 0;        // of the id byte
  uint16_t size_field = 0;    // the u16 as stored
  uint32_t length = 0;        // payload length the walk steps over
  uint32_t inside = 0;        // payload bytes inside the table
  bool long_sequences = false;  // block 53, version 3 or more
  bool replaced = false;
  // Offset of the id byte of the later copy; it means something only while replaced is true.
  uint32_t replaced_by = 0;
};

// Three letters of 5 bits each, highest first, with 1 for A and 26 for Z: 0x0443 splits into 1, 2,
// 3 and gives ABC. The values 0 and 27 to 31 have no letter and show as a question mark.
std::string Letters(uint16_t id) {
  std::string s;
  for (int shift : {10, 5, 0}) {
    unsigned letter = (id >> shift) & 0x1F;
    s += (letter >= 1 && letter <= 26) ? char('A' + letter - 1) : '?';
  }
  return s;
}

// Only the low six bits give the packet type; in a DSI packet header the top two carry the virtual
// channel, so they are masked off.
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

// Ids 10 and 11 are reached only from version 3 on, because SequenceList() stops at an id above 9
// in older versions.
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

// Shows at most limit bytes and then the full count: 40 bytes print as the first 32 followed by
// "... (40 bytes)".
std::string BytesText(const uint8_t *bytes, size_t count, size_t limit = 32) {
  std::string s;
  for (size_t i = 0; i < count && i < limit; ++i) s += Format(i ? " %02X" : "%02X", bytes[i]);
  if (count > limit) s += Format(" ... (%zu bytes)", count);
  return s;
}

// Keeps all state of one decode. It serves for a single Run(), since output, findings and blocks
// are only ever added to.
class Dumper {
 public:
  explicit Dumper(const std::vector<uint8_t> &table) : t_(table) {}

  // Walk() needs end_ from Header(), SelectPanel() needs the block index from Walk(), and the
  // decoders need the version and the panel. A replaced block appears in the list of Walk() but is
  // not decoded, as the driver does not read it. Findings() comes last because it prints what the
  // other steps reported.
  TableDumpResult Run() {
    Header();
    Walk();
    SelectPanel();
    for (const BlockRef &b : blocks_) {
      if (b.replaced) continue;
      DecodeBlock(b);
    }
    Devices();
    Findings();
    return {out_.str(), findings_};
  }

 private:
  // ------------------------------------------------------------------------
  // Output and findings.
  void Line(int indent, const std::string &text) { out_ << std::string(2 * indent, ' ') << text << '\n'; }

  // The one reporting function: a sentence filed under a block (or the
  // header, or the walk), naming where in the table it happened.
  void Report(const std::string &where, uint32_t offset, const std::string &sentence) {
    // The full sentence goes to findings_ for the caller of DumpVideoTable(); a shorter form is
    // filed under its place for the printed list.
    std::string finding = where + Format(", table offset %u (0x%X): ", offset, offset) + sentence;
    findings_.push_back(finding);
    // A linear search over a vector keeps the places in the order of their first finding, where a
    // map would sort them by text.
    auto place = std::find_if(by_place_.begin(), by_place_.end(), [&](const auto &p) { return p.first == where; });
    if (place == by_place_.end()) {
      by_place_.push_back({where, {}});
      place = by_place_.end() - 1;
    }
    // Drops the place and the two characters ", " after it: "Header, table offset 24 ..." is filed
    // under Header as "table offset 24 ...".
    place->second.push_back(finding.substr(where.size() + 2));
  }

  // The result is also the key by which Report() groups, so findings on one block should be filed
  // through this function: "Block 1 (general options)", but plain "Block 12" and "Block 200".
  static std::string Where(uint8_t id) {
    std::string name = BlockName(id);
    return "Block " + std::to_string(id) + (name.empty() || id == 12 ? "" : " (" + name + ")");
  }

  // The value is shown in any case. In a table older than the field it gets a note: Gate(181, ...)
  // with version 180 says that the value is ignored.
  std::string Gate(unsigned threshold, const std::string &value) const {
    if (version_ >= threshold) return value;
    return value + Format(" (read from version %u; this table is version %u: ignored)", threshold, version_);
  }

  // ------------------------------------------------------------------------
  void Header() {
    // Sets end_ and version_ for the steps after it. Both early returns leave end_ at 0, and
    // Walk() then finds no blocks.
    Line(0, Format("Video table: %zu bytes given", t_.size()));
    Line(0, "Header");
    if (t_.size() < 4) {
      Report("Header", 0, Format("only %zu bytes given; the signature alone needs 4", t_.size()));
      Line(1, "Signature: missing");
      end_ = 0;
      return;
    }
    unsigned sum = t_[0] + t_[1] + t_[2] + t_[3];
    std::string text;
    for (int i = 0; i < 4; ++i) text += (t_[i] >= 0x20 && t_[i] < 0x7F) ? char(t_[i]) : '.';
    Line(1, Format("Signature (offset 0): %02X %02X %02X %02X (\"%s\"), byte sum %u", t_[0], t_[1], t_[2], t_[3],
                   text.c_str(), sum));
    // A wrong sum is only reported. Decoding goes on, so the rest of a table the driver refuses
    // can still be inspected.
    if (sum != kSignatureSum) {
      Report("Header", 0, Format("the signature bytes sum to %u, expected 272; the driver refuses the table "
                                 "(EFI_DEVICE_ERROR)", sum));
    }
    if (t_.size() < kSizeOffset + 2) {
      Report("Header", kSizeOffset, Format("the table ends after %zu bytes, before its size field at 24..25",
                                           t_.size()));
      end_ = 0;
      return;
    }
    uint32_t size = t_[kSizeOffset] | (t_[kSizeOffset + 1] << 8);
    Line(1, Format("Table size (offset 24): %u bytes", size));
    // The usable end is the smaller of the claimed and the given size: a size field of 600 with
    // 400 bytes given stops the decode at 400. Later bounds checks compare with end_, not with the
    // vector.
    end_ = std::min<uint32_t>(size, static_cast<uint32_t>(t_.size()));
    if (size > t_.size()) {
      Report("Header", kSizeOffset, Format("the size field says %u bytes but only %zu are given; this decode "
                                           "stops at byte %zu, the driver would read on past it",
                                           size, t_.size(), t_.size()));
    } else if (size < t_.size()) {
      Report("Header", kSizeOffset, Format("the size field says %u bytes but %zu are given; the driver never "
                                           "reads the last %zu", size, t_.size(), t_.size() - size));
    }
    // A size of exactly 70 is not reported: such a table ends where the first block would begin,
    // and Walk() prints "(none)".
    if (size < kFirstBlock) {
      Report("Header", kSizeOffset, Format("the size field (%u) ends the table before the first block at "
                                           "offset 70: the table has no blocks", size));
    }
    // Measured against end_, so version bytes beyond the claimed size are not used. The version
    // then stays 0, and each field that passes through Gate() is marked as ignored.
    if (end_ >= kVersionOffset + 2) {
      version_ = t_[kVersionOffset] | (t_[kVersionOffset + 1] << 8);
      Line(1, Format("Block-area version (offset 64): %u", version_));
    } else {
      Line(1, "Block-area version (offset 64): outside the table (taken as 0)");
    }
  }

  // ------------------------------------------------------------------------
  void Walk() {
    // Works in two passes: the first finds the blocks, the second prints them. A block can be
    // marked as replaced only after a later copy has turned up, so its line cannot be printed at
    // once.
    Line(0, "Blocks");
    uint32_t cursor = kFirstBlock;
    if (end_ <= kFirstBlock) {
      Line(1, "(none)");
      return;
    }
    while (cursor < end_) {
      // The loop condition keeps cursor below end_, so this unsigned difference cannot wrap.
      if (end_ - cursor < 3) {
        Report("Block walk", cursor, Format("%u byte(s) remain before the table end at %u, too few for a block "
                                            "header (3); the walk ends here", end_ - cursor, end_));
        break;
      }
      BlockRef b;
      b.id = t_[cursor];
      b.offset = cursor;
      b.size_field = static_cast<uint16_t>(t_[cursor + 1] | (t_[cursor + 2] << 8));
      // Payload bytes left after the header; the test above has made sure that the 3 header bytes
      // are there.
      uint32_t available = end_ - (cursor + 3);
      uint64_t length = b.size_field;
      bool fits = true;
      // The version byte is looked at only when at least one payload byte lies inside the table.
      // From version 3 the u32 behind it decides the length, and the u16 of the header is kept
      // just for display.
      if (b.id == 53 && available >= 1 && t_[cursor + 3] >= 3) {
        b.long_sequences = true;
        if (available < 5) {
          Report(Where(53), cursor, Format("version %u needs a u32 length at payload offset 1, but only %u "
                                           "payload byte(s) lie inside the table", t_[cursor + 3], available));
          fits = false;
        } else {
          uint32_t area = t_[cursor + 4] | (t_[cursor + 5] << 8) | (t_[cursor + 6] << 16) |
                          (uint32_t(t_[cursor + 7]) << 24);
          // The u32 does not count the version byte or itself: 200 makes a payload of 205.
          // Widening first matters, since a u32 close to its maximum plus 5 would wrap to a small
          // length that seems to fit.
          length = uint64_t(area) + 5;
          if (length > available) {
            Report(Where(53), cursor, Format("the u32 length %u (payload %llu bytes) runs past the table end at "
                                             "%u: only %u payload bytes lie inside; the driver indexes those, "
                                             "the walk ends here and the sequence parse fails",
                                             area, static_cast<unsigned long long>(length), end_, available));
            fits = false;
          }
        }
      } else if (length > available) {
        Report(Where(b.id), cursor, Format("the size field says %u payload bytes, only %u lie inside the table "
                                           "(it ends at %u); the driver indexes those and the walk ends here",
                                           b.size_field, available, end_));
        fits = false;
      }
      // A block that does not fit keeps the bytes up to the table end, so it can still be decoded
      // in part.
      b.length = fits ? static_cast<uint32_t>(length) : available;
      b.inside = fits ? static_cast<uint32_t>(length) : available;
      // Only indexed ids replace one another; two blocks with the same unnamed id are both kept
      // and both decoded. last_ stores positions rather than pointers because blocks_ may move its
      // elements as it grows.
      if (IsIndexed(b.id)) {
        auto previous = last_.find(b.id);
        if (previous != last_.end()) {
          blocks_[previous->second].replaced = true;
          blocks_[previous->second].replaced_by = cursor;
        }
        last_[b.id] = blocks_.size();
      }
      blocks_.push_back(b);
      // With a length that runs past the end there is no position for a next block, so the cut
      // block is the last one.
      if (!fits) break;
      // The 3 header bytes move the cursor on even when the payload is empty, so the loop comes to
      // an end.
      cursor += 3 + b.length;
    }
    for (const BlockRef &b : blocks_) {
      std::string name = BlockName(b.id);
      std::string line = Format("offset %u: block %u, %u payload bytes", b.offset, b.id, b.inside);
      line += name.empty() ? " (not read by the driver)" : " (" + name + ")";
      if (b.id == 12) line += ", indexed but not read";
      if (b.long_sequences) {
        line += Format(", stepped over by its u32 length (u16 size field %u ignored)", b.size_field);
      }
      if (b.replaced) line += Format(", replaced by the block %u at offset %u (not read)", b.id, b.replaced_by);
      Line(1, line);
    }
  }

  // Finds the last copy of an indexed block, the one that counts. For an absent block the empty
  // Payload lets callers read fields without a test of their own, as each read gives nullopt.
  Payload Get(uint8_t id) const {
    auto it = last_.find(id);
    if (it == last_.end()) return {};
    const BlockRef &b = blocks_[it->second];
    return {t_.data() + b.offset + 3, b.inside, b.offset + 3};
  }
  // Serves as a test for presence: a block with an empty payload still gives a pointer, whereas
  // its Get() would show size 0. The pointer holds only once Walk() has stopped adding to blocks_.
  const BlockRef *Ref(uint8_t id) const {
    auto it = last_.find(id);
    return it == last_.end() ? nullptr : &blocks_[it->second];
  }

  void SelectPanel() {
    // With block 40 absent or empty, panel 0 stays selected.
    Payload p = Get(40);
    if (auto pt = p.u8(0)) {
      // The byte is taken as it is, up to 255. PanelType() reports an index of 16 or more, and the
      // decoders compare panel_ with their own entry count before using it as an index.
      panel_ = *pt;
      panel_from_table_ = true;
    }
  }

  std::string PanelLabel(unsigned pt) const {
    return pt == panel_ ? Format("Panel %u (selected by block 40)", pt) : Format("Panel %u", pt);
  }

  // Panel order: the selected one first, then the others.
  std::vector<unsigned> PanelOrder(unsigned count) const {
    // With panel 2 selected and a count of 6 the order is 2, 0, 1, 3, 4, 5. A selected index at or
    // beyond the count is left out, and the others come in plain order.
    std::vector<unsigned> order;
    if (panel_ < count) order.push_back(panel_);
    for (unsigned pt = 0; pt < count; ++pt)
      if (pt != panel_) order.push_back(pt);
    return order;
  }

  // A finding when the selected panel's field lies beyond its block.
  bool NeedSelected(uint8_t id, const Payload &p, uint32_t offset, uint32_t width, const std::string &what) {
    // Meant for the selected panel only, whose missing data the driver would notice. A 4-byte
    // field at 216 that does not fit is reported as bytes 216..219, at the offset of the payload
    // start, since the field itself lies outside the block.
    if (p.has(offset, width)) return true;
    Report(Where(id), p.table_offset, Format("the block holds %u payload bytes; %s of panel %u needs bytes "
                                             "%u..%u; the driver leaves it unset",
                                             p.size, what.c_str(), panel_, offset, offset + width - 1));
    return false;
  }

  // ------------------------------------------------------------------------
  void DecodeBlock(const BlockRef &b) {
    // Built from the BlockRef and not through Get(), because blocks without a name are not in the
    // index and still get their bytes shown.
    Payload p{t_.data() + b.offset + 3, b.inside, b.offset + 3};
    std::string name = BlockName(b.id);
    Line(0, Format("Block %u%s at offset %u, %u payload bytes", b.id,
                   name.empty() || b.id == 12 ? "" : (": " + name).c_str(), b.offset, b.inside));
    switch (b.id) {
      case 1: General(p); break;
      case 2: ChildDevices(p); break;
      case 27: EdpPanels(p); break;
      case 40: PanelType(p); break;
      case 42: PanelTimings(p); break;
      case 43: Backlight(p); break;
      case 51: BootResolution(p); break;
      case 52: DsiPanels(p); break;
      case 53: Sequences(b, p); break;
      case 253: Combinations(p); break;
      default:
        Line(1, b.id == 12 ? "Indexed; no field of it is read." : "Not read by the driver.");
        if (p.size) Line(1, "Bytes: " + BytesText(p.bytes, p.size, 16));
        break;
    }
  }

  void General(const Payload &p) {
    // Each byte is tested on its own, so a block of 3 bytes shows the rotation flag and reports
    // just the missing byte 4.
    if (auto b2 = p.u8(2)) {
      Line(1, Gate(181, Format("Panel picture rotated by 180 degrees (byte 2 bit 2): %s", (*b2 & 4) ? "yes" : "no")));
    } else {
      Report(Where(1), p.table_offset, Format("the block holds %u payload bytes; the rotation flag needs byte 2; "
                                              "the driver takes no rotation", p.size));
    }
    if (auto b4 = p.u8(4)) {
      Line(1, Format("DisplayPort down-spread allowed (byte 4 bit 3): %s", (*b4 & 0x08) ? "yes" : "no"));
      Line(1, Format("Down-spread also with a branch device (byte 4 bit 5): %s", (*b4 & 0x20) ? "yes" : "no"));
    } else {
      Report(Where(1), p.table_offset, Format("the block holds %u payload bytes; the down-spread flags need "
                                              "byte 4; every port gets none", p.size));
    }
  }

  // The mask bits named here are those the entries of block 253 use; see MaskName().
  static std::string HandleMeaning(uint16_t handle) {
    switch (handle) {
      case 0x0004: return "external connector, class index 0, mask bit 0x04";
      case 0x0040: return "external connector, class index 1, mask bit 0x40";
      case 0x0020: return "external connector, class index 2, mask bit 0x20";
      case 0x0008: return "built-in panel, mask bit 0x08";
      case 0x0000: return "none";
      default: return "not a known handle: class index 0";
    }
  }

  // One known device type. kinds lists the records a single entry creates, in order, and its first
  // element also serves for the port check in ChildDevices().
  struct TypeRow {
    uint16_t code;
    const char *meaning;
    std::vector<const char *> kinds;
  };
  // Both ChildDevices() and Devices() read this list, so a type added here shows up in both. It is
  // built on first use and lives on, which keeps pointers to its rows valid.
  static const std::vector<TypeRow> &TypeRows() {
    static const std::vector<TypeRow> rows = {
        {0x1806, "built-in eDP panel", {"eDP"}},
        {0x1400, "built-in DSI panel", {"DSI"}},
        {0x68C6, "DisplayPort connector", {"DP"}},
        {0x68D2, "DVI connector", {"DVI"}},
        {0x60D2, "HDMI connector", {"HDMI", "DVI"}},
        {0x68D6, "DisplayPort connector with DVI", {"DP", "DVI"}},
        {0x60D6, "dual-mode connector (DisplayPort, HDMI, DVI)", {"DP", "HDMI", "DVI"}},
    };
    return rows;
  }

  // Port bytes 1 to 3 and 7 to 9 both stand for positions 0 to 2. The PortId is that position plus
  // a base for the kind: 7 for eDP and DP, 11 for HDMI, 14 for DVI. Port byte 8 thus gives DP 8,
  // HDMI 12 and DVI 15. DSI returns its port byte unchanged, and other kinds give 0 for a port
  // byte outside both ranges.
  static unsigned PortIdOf(uint8_t port, const std::string &kind) {
    unsigned n = (port == 1 || port == 7) ? 0 : (port == 2 || port == 8) ? 1 : (port == 3 || port == 9) ? 2 : 99;
    if (kind == "DSI") return port;
    if (n == 99) return 0;
    if (kind == "eDP" || kind == "DP") return 7 + n;
    if (kind == "HDMI") return 11 + n;
    return 14 + n;
  }

  void ChildDevices(const Payload &p) {
    // A short block is reported once, but the entries that fit are still shown below, even though
    // the driver builds nothing from them.
    if (p.size < kChildPayload) {
      Report(Where(2), p.table_offset, Format("the block holds %u payload bytes; the four child-device entries "
                                              "need %u (5 + 4 x 37): the driver treats the list as absent and "
                                              "builds no device", p.size, kChildPayload));
    }
    for (unsigned i = 0; i < 4; ++i) {
      uint32_t base = kChildFirst + i * kChildSize;
      // One test covers all 37 bytes of the entry, so the fixed offsets read below, up to 33, need
      // none of their own.
      if (!p.has(base, kChildSize)) {
        Line(1, Format("Entry %u (payload offset %u): beyond the block", i, base));
        continue;
      }
      const uint8_t *e = p.bytes + base;
      uint16_t handle = e[0] | (e[1] << 8);
      uint16_t type = e[2] | (e[3] << 8);
      uint8_t port = e[16];
      // Both type and handle must be 0. An entry with a handle but type 0 is printed in full,
      // without a finding about its type.
      if (type == 0 && handle == 0) {
        Line(1, Format("Entry %u (payload offset %u): empty", i, base));
        continue;
      }
      Line(1, Format("Entry %u (payload offset %u)", i, base));
      Line(2, Format("Device handle: %s (%s)", Hex(handle, HexCase::kUpper, 4).c_str(), HandleMeaning(handle).c_str()));
      const TypeRow *row = nullptr;
      for (const auto &r : TypeRows())
        if (r.code == type) row = &r;
      Line(2, Format("Device type: %s (%s)", Hex(type, HexCase::kUpper, 4).c_str(),
                     row ? row->meaning : (type & 0x1000) ? "unknown built-in type: creates nothing"
                                                          : "unknown type: creates nothing"));
      Line(2, Format("Port byte (offset 16): %u", port));
      if (row) {
        std::string records;
        for (const char *kind : row->kinds) {
          if (!records.empty()) records += ", ";
          records += Format("%s on PortId %u", kind, PortIdOf(port, kind));
        }
        Line(2, "Records: " + records);
        // Bit 0x1000 is set in the two built-in types, 0x1806 and 0x1400, and clear in the
        // connector types of the list.
        bool panel = (type & 0x1000) != 0;
        if (!panel && handle != 0x0004 && handle != 0x0040 && handle != 0x0020) {
          Report(Where(2), p.table_offset + base, Format("entry %u is an external connector with handle %s; "
                                                         "expected 0x0004, 0x0040 or 0x0020 (taken as class "
                                                         "index 0)", i, Hex(handle, HexCase::kUpper, 4).c_str()));
        }
        if (panel && handle != 0x0008) {
          Report(Where(2), p.table_offset + base, Format("entry %u is a built-in panel with handle %s; expected "
                                                         "0x0008", i, Hex(handle, HexCase::kUpper, 4).c_str()));
        }
        // DSI is checked apart from the rest because PortIdOf() hands its port byte through, so
        // the test for PortId 0 would say nothing about it.
        if (type == 0x1400) {
          if (port != 21 && port != 23) {
            Report(Where(2), p.table_offset + base + 16, Format("entry %u is a DSI panel on port byte %u; a DSI "
                                                                "port is 21 (A) or 23 (C)", i, port));
          }
        } else if (PortIdOf(port, row->kinds[0]) == 0) {
          Report(Where(2), p.table_offset + base + 16, Format("entry %u has port byte %u; expected 1..3 or 7..9: "
                                                              "its records get PortId 0 and are never detected",
                                                              i, port));
        } else if (type == 0x1806 && PortIdOf(port, "eDP") == 9) {
          // PortId 9 is base 7 plus position 2, which port byte 3 and port byte 9 both give.
          Report(Where(2), p.table_offset + base + 16, Format("entry %u is an eDP panel on port 3 (port byte %u); "
                                                              "a built-in eDP panel is detected only on ports 1 "
                                                              "and 2", i, port));
        }
      } else if (type != 0) {
        Report(Where(2), p.table_offset + base + 2, Format("entry %u has device type %s, none of the known "
                                                           "codes; it creates no record", i, Hex(type, HexCase::kUpper, 4).c_str()));
      }
      // Bit 6 is the override, bits 3 to 5 the swing and bits 0 to 2 the pre-emphasis: 0x53 means
      // override yes, swing 2, pre-emphasis 3.
      Line(2, Format("Drive levels (offset 5): %s: override %s, swing %u, pre-emphasis %u", Hex(e[5], HexCase::kUpper, 2).c_str(),
                     (e[5] & 0x40) ? "yes" : "no", (e[5] >> 3) & 7, e[5] & 7));
      Line(2, Format("HDMI drive select (offset 7): %u", e[7]));
      Line(2, Format("DDC pin pair (offset 19): %u", e[19]));
      Line(2, Format("AUX channel (offset 25): %s", Hex(e[25], HexCase::kUpper, 2).c_str()));
      Line(2, Format("Train the link at detection (offset 33): %s (%u)", e[33] ? "yes" : "no", e[33]));
    }
  }

  void EdpPanels(const Payload &p) {
    // These words are shared by the 16 panels, each panel owning a slice: 2 bits of the depth
    // word, 4 bits of the two drive words taken together, 1 bit of the polling and fast-training
    // words. Power sequences (10 bytes each), link words at 164 and PWM delays at 216 are arrays
    // with an entry per panel.
    auto depth = p.u32(160);
    auto polling = p.u16(202);
    auto drive_lo = p.u32(204), drive_hi = p.u32(208);
    auto fast = p.u16(212);
    // The later fields are demanded only of a version that has them, so an older and shorter block
    // does not draw findings for them.
    if (panel_ < kPanels) {
      NeedSelected(27, p, 10 * panel_, 10, "the power sequence");
      NeedSelected(27, p, 160, 4, "the colour depth word");
      NeedSelected(27, p, 204, 8, "the drive-settings word");
      if (version_ >= 168) NeedSelected(27, p, 202, 2, "the power-up polling word");
      if (version_ >= 182) NeedSelected(27, p, 212, 2, "the fast-link-training word");
      if (version_ >= 186) NeedSelected(27, p, 216 + 4 * panel_, 4, "the PWM delays");
    }
    for (unsigned pt : PanelOrder(kPanels)) {
      auto d = [&](uint32_t o) { return p.u16(10 * pt + o); };
      // Looks only at the arrays with an entry per panel, not at the shared words, which say
      // nothing about whether this panel is in use. Missing bytes count as 0, so a panel beyond
      // the block is skipped unless it is selected.
      bool any = false;
      for (uint32_t o = 0; o < 10; ++o)
        if (p.u8(10 * pt + o).value_or(0)) any = true;
      for (uint32_t o = 0; o < 4; ++o)
        if (p.u8(216 + 4 * pt + o).value_or(0)) any = true;
      if (p.u16(164 + 2 * pt).value_or(0)) any = true;
      if (pt != panel_ && !any) continue;
      Line(1, PanelLabel(pt));
      // When the last word lies inside the block, so do the three between, which is why they are
      // read without a test.
      if (d(0) && d(8)) {
        // Power-cycle is turned from 100 us units into steps of 100 ms, with one added: 5000 gives
        // 5000 / 1000 + 1 = 6.
        Line(2, Format("Power sequence (100 us units): power-up %u, backlight-on %u, backlight-off %u, "
                       "power-down %u, power-cycle %u (sequencer value %u x 100 ms)",
                       *d(0), *d(2), *d(4), *d(6), *d(8), *d(8) / 1000 + 1));
      } else {
        Line(2, "Power sequence: beyond the block");
      }
      if (depth) {
        // Two bits per panel, so panel 3 owns bits 6 and 7. The result is 0 to 3, which matches
        // the four texts.
        unsigned code = (*depth >> (2 * pt)) & 3;
        static const char *kDepth[] = {"18 bits per pixel", "24 bits per pixel", "30 bits per pixel",
                                       "not given (left 0)"};
        Line(2, Format("Colour depth: code %u (%s)", code, kDepth[code]));
      }
      if (polling) {
        Line(2, Gate(168, Format("Power-up polling over AUX: %s", ((*polling >> pt) & 1) ? "yes" : "no")));
      }
      if (drive_lo && drive_hi) {
        // 16 panels at 4 bits each need 64 bits; panel 10, for example, sits in bits 40 to 43, in
        // the upper word.
        uint64_t all = *drive_lo | (uint64_t(*drive_hi) << 32);
        unsigned sel = (all >> (4 * pt)) & 0xF;
        Line(2, Format("Drive-settings table: %u (%s)", sel, sel == 0 ? "eDP tables" : "DisplayPort tables"));
      }
      // Also false when the word lies beyond the block, so the link parameters below then carry
      // the note about fast link training.
      bool fast_on = fast && ((*fast >> pt) & 1);
      if (fast) Line(2, Gate(182, Format("Fast link training: %s", fast_on ? "yes" : "no")));
      if (auto link = p.u16(164 + 2 * pt)) {
        // Four fields of 4 bits, lowest first: 0x2131 means rate code 1 (2.7 Gbit/s), lane code 3
        // (4 lanes), pre-emphasis 1 and swing 2.
        unsigned rate = *link & 0xF, lanes = (*link >> 4) & 0xF;
        std::string rate_text = rate == 0 ? "1.62 Gbit/s" : rate == 1 ? "2.7 Gbit/s" : "no rate (left 0)";
        std::string lane_text = lanes == 0 ? "1 lane" : lanes == 1 ? "2 lanes" : lanes == 3 ? "4 lanes"
                                                                                          : "no lane count (left 0)";
        std::string text = Format("Link parameters: %s: rate code %u (%s), lane code %u (%s), pre-emphasis %u, "
                                  "swing %u", Hex(*link, HexCase::kUpper, 4).c_str(), rate, rate_text.c_str(), lanes,
                                  lane_text.c_str(), (*link >> 8) & 0xF, (*link >> 12) & 0xF);
        if (!(version_ >= 182 && fast_on)) text += " (used only with fast link training)";
        Line(2, text);
        // Unknown codes matter only where the word is used, so the finding is limited to the
        // selected panel with fast training on and version 182 or later.
        if (pt == panel_ && version_ >= 182 && fast_on && (rate > 1 || (lanes != 0 && lanes != 1 && lanes != 3))) {
          Report(Where(27), p.table_offset + 164 + 2 * pt,
                 Format("panel %u trains fast with link parameters %s: rate code %u (expected 0 or 1) and lane "
                        "code %u (expected 0, 1 or 3); an unknown code leaves the rate or lane count 0",
                        pt, Hex(*link, HexCase::kUpper, 4).c_str(), rate, lanes));
        }
      }
      if (auto on = p.u16(216 + 4 * pt); on && p.u16(218 + 4 * pt)) {
        Line(2, Gate(186, Format("PWM delays (100 us units): on %u, off %u", *on, *p.u16(218 + 4 * pt))));
      }
    }
  }

  void PanelType(const Payload &p) {
    if (auto pt = p.u8(0)) {
      Line(1, Format("Panel index (byte 0): %u", *pt));
      // The index is still kept as panel_, so block 53 can be searched for an entry with this very
      // number.
      if (*pt >= kPanels) {
        Report(Where(40), p.table_offset, Format("panel index %u is beyond the 16 entries of the per-panel "
                                                 "arrays (0..15): the driver gives the panel no data and "
                                                 "detection refuses it", *pt));
      }
    } else {
      Report(Where(40), p.table_offset, "the block is empty; the panel index needs byte 0 (panel 0 is used)");
    }
    if (auto f = p.u8(2)) {
      Line(1, Format("Panel EDID (byte 2 bit 6): %s", (*f & 0x40) ? "read from the panel" : "made up from the table"));
    } else {
      Report(Where(40), p.table_offset, Format("the block holds %u payload bytes; the EDID flag needs byte 2",
                                               p.size));
    }
    if (auto ds = p.u16(8)) {
      // The index is compared with 16 before the shift because it can be as high as 255, and
      // shifting by the width of an int or more is undefined.
      Line(1, Format("eDP down-spread allowed (u16 at 8): %s; panel %u: %s", Hex(*ds, HexCase::kUpper, 4).c_str(), panel_,
                     panel_ < 16 && ((*ds >> panel_) & 1) ? "yes" : "no"));
    } else {
      Report(Where(40), p.table_offset, Format("the block holds %u payload bytes; the down-spread bits need "
                                               "bytes 8..9", p.size));
    }
  }

  // Reads an 18-byte detailed timing descriptor laid out as in an EDID. The caller must supply all
  // 18 bytes, as nothing is checked here.
  void Timing(int indent, const uint8_t *d) {
    // The clock is stored in units of 10 kHz, low byte first: 02 3A is 0x3A02 = 14850, so 148500
    // kHz.
    unsigned clock = (d[0] | (d[1] << 8)) * 10;
    // Each 12-bit value has its low 8 bits in a byte of its own and its top 4 in a shared byte,
    // active in the upper half and blank in the lower. d[2] = 0x80 with d[4] = 0x70 gives an
    // active width of 0x780 = 1920.
    unsigned ha = d[2] | ((d[4] >> 4) << 8), hb = d[3] | ((d[4] & 0xF) << 8);
    unsigned va = d[5] | ((d[7] >> 4) << 8), vb = d[6] | ((d[7] & 0xF) << 8);
    // d[11] supplies the top two bits of all four sync values. The horizontal ones have 10 bits,
    // the vertical ones 6, with their low halves sharing d[10].
    unsigned hso = d[8] | (((d[11] >> 6) & 3) << 8), hsw = d[9] | (((d[11] >> 4) & 3) << 8);
    unsigned vso = (d[10] >> 4) | (((d[11] >> 2) & 3) << 4), vsw = (d[10] & 0xF) | ((d[11] & 3) << 4);
    std::string sync;
    // Bits 1 and 2 give the polarities only for digital separate sync, which needs bits 3 and 4
    // both set. For other kinds of sync no polarity is printed.
    if ((d[17] & 0x18) == 0x18) {
      sync = Format(", hsync %s, vsync %s", (d[17] & 2) ? "+" : "-", (d[17] & 4) ? "+" : "-");
    }
    // Totals are active plus blank; the refresh stays 0 if either total is 0. A clock of 148500
    // with 2200 x 1125 gives 60.00 Hz.
    double refresh = (ha + hb) && (va + vb) ? clock * 1000.0 / ((ha + hb) * double(va + vb)) : 0;
    Line(indent, Format("Timing: %u x %u%s, %.3f MHz, %.2f Hz", ha, va, (d[17] & 0x80) ? "i" : "", clock / 1000.0,
                        refresh));
    Line(indent + 1, Format("horizontal: blank %u, sync offset %u, width %u; vertical: blank %u, sync offset %u, "
                            "width %u%s", hb, hso, hsw, vb, vso, vsw, sync.c_str()));
  }

  // Each panel has 66 bytes, of which the last 28 are decoded: 18 of timing at 38 and 10 of
  // identity at 56. For panel 2 the entry starts at 132, the timing at 170 and the identity at
  // 188.
  void PanelTimings(const Payload &p) {
    if (panel_ < kPanels) NeedSelected(42, p, 66 * panel_ + 38, 28, "the timing and identity");
    for (unsigned pt : PanelOrder(kPanels)) {
      uint32_t base = 66 * pt;
      // An entry that does not fit is passed over in silence here; for the selected panel
      // NeedSelected() has already reported it.
      if (!p.has(base + 38, 28)) continue;
      const uint8_t *e = p.bytes + base;
      bool any = std::any_of(e + 38, e + 66, [](uint8_t v) { return v != 0; });
      if (pt != panel_ && !any) continue;
      Line(1, PanelLabel(pt));
      Timing(2, e + 38);
      const uint8_t *id = e + 56;
      // The maker code is stored high byte first, unlike the product and serial numbers after it.
      uint16_t maker = static_cast<uint16_t>((id[0] << 8) | id[1]);
      Line(2, Format("Identity: maker %s, product %s, serial %s, week %u, year %u", Letters(maker).c_str(),
                     Hex(id[2] | (id[3] << 8), HexCase::kUpper, 4).c_str(),
                     Hex(id[4] | (id[5] << 8) | (id[6] << 16) | (uint32_t(id[7]) << 24), HexCase::kUpper, 8).c_str(), id[8],
                     1990u + id[9]));
      // The first two timing bytes are the pixel clock. A zero there shows that the selected panel
      // has no usable timing, while for other panels it is not worth a finding.
      if (pt == panel_ && (e[38] | e[39]) == 0) {
        Report(Where(42), p.table_offset + base + 38, Format("the timing of panel %u has pixel clock 0; expected "
                                                             "a detailed timing descriptor", pt));
      }
    }
  }

  void Backlight(const Payload &p) {
    // Three arrays follow one another: 6-byte records from byte 1, brightness bytes from 1 + 16 x
    // 6 = 97, and PWM source bytes from 97 + 16 = 113. The last is demanded only from version 191.
    if (panel_ < kPanels) {
      NeedSelected(43, p, 1 + 6 * panel_, 3, "the backlight flags and PWM frequency");
      NeedSelected(43, p, 97 + panel_, 1, "the brightness");
      if (version_ >= 191) NeedSelected(43, p, 113 + panel_, 1, "the PWM source");
    }
    for (unsigned pt : PanelOrder(kPanels)) {
      auto flags = p.u8(1 + 6 * pt);
      auto freq = p.u16(2 + 6 * pt);
      auto bright = p.u8(97 + pt);
      auto source = p.u8(113 + pt);
      // A field beyond the block counts as 0, so a short block does not make unselected panels
      // appear.
      bool any = flags.value_or(0) || freq.value_or(0) || bright.value_or(0) || source.value_or(0);
      if (pt != panel_ && !any) continue;
      Line(1, PanelLabel(pt));
      if (flags) {
        unsigned type = *flags & 3;
        Line(2, Format("Backlight type: %u (%s), polarity: %s", type, type == 2 ? "PWM" : "not PWM-driven",
                       (*flags & 4) ? "inverted" : "normal"));
      }
      if (freq) Line(2, Format("PWM frequency: %u Hz", *freq));
      if (bright) Line(2, Format("Brightness: %u of 255", *bright));
      if (source) {
        // The low half is the source and the high half the controller: 0x12 means source 2,
        // controller 1.
        Line(2, Gate(191, Format("PWM source: %u, controller %u", *source & 0xF, *source >> 4)));
      }
    }
  }

  void BootResolution(const Payload &p) {
    auto enabled = p.u8(0);
    auto w = p.u32(1), h = p.u32(5);
    // All three fields are required together; a block that ends inside the height shows no
    // resolution at all.
    if (!enabled || !w || !h) {
      Report(Where(51), p.table_offset, Format("the block holds %u payload bytes; the boot resolution needs 9 "
                                               "(enable byte, u32 width, u32 height)", p.size));
      return;
    }
    // Only an enable byte of exactly 1 counts; other values, including nonzero ones, print as "not
    // enabled".
    Line(1, Gate(172, Format("Boot resolution: %s, %u x %u", *enabled == 1 ? "enabled" : "not enabled", *w, *h)));
  }

  // The record must be complete, 122 bytes, because the readers below index it without a bounds
  // check. table_offset is where the record starts in the table and is used for findings.
  void DsiConfig(int indent, const uint8_t *c, unsigned pt, uint32_t table_offset) {
    auto u16 = [&](unsigned o) { return static_cast<uint32_t>(c[o] | (c[o + 1] << 8)); };
    // Put together from single bytes, so odd offsets such as 0x0B work without regard to
    // alignment.
    auto u32 = [&](unsigned o) { return u16(o) | (u16(o + 2) << 16); };
    uint32_t mode = u32(0x02), link = u16(0x06);
    // Bits 10 to 13 are the pixel format. A mode word of 0x10C0 gives format 4 (24 bits), transfer
    // mode 3 (burst) and, with bit 9 clear, backlight by the power management IC.
    unsigned format = (mode >> 10) & 0xF;
    // The 4-bit format field reaches 15 but the list ends at 4, so the range is tested before it
    // is indexed. Format 0 prints as unknown too.
    static const char *kFormats[] = {"none", "16 bits (5-6-5)", "18 bits packed", "18 bits loosely packed",
                                     "24 bits"};
    Line(indent, Format("Panel identifier (0x00): %u%s", u16(0), u16(0) == 0 ? " (described by block 53)" : ""));
    Line(indent, Format("Mode flags (0x02): %s: transfer mode %u%s, backlight by %s, pixel format %u (%s), bit 16 %u",
                        Hex(mode, HexCase::kUpper, 8).c_str(), (mode >> 6) & 3, ((mode >> 6) & 3) == 3 ? " (burst)" : "",
                        (mode >> 9) & 1 ? "PWM" : "power management IC", format,
                        format >= 1 && format <= 4 ? kFormats[format] : "unknown", (mode >> 16) & 1));
    if (pt == panel_ && !(format >= 1 && format <= 4)) {
      Report(Where(52), table_offset + 2, Format("DSI panel %u has pixel format %u; expected 1..4: its bits per "
                                                 "pixel stay 0 and the DSI link cannot be set up", pt, format));
    }
    // The lane field holds the count less one, so 3 means 4 lanes.
    Line(indent, Format("Link flags (0x06): %s: dual link mode %u, %u lane(s), pixel overlap %u, bit 7 %u",
                        Hex(link, HexCase::kUpper, 4).c_str(), link & 3, ((link >> 2) & 3) + 1, (link >> 4) & 7, (link >> 7) & 1));
    Line(indent, Format("Burst target bit rate (0x0B): %u kbit/s per lane", u32(0x0B)));
    Line(indent, Format("Host flags (0x17): %s; D-PHY flags (0x18): %s (%s)", Hex(c[0x17], HexCase::kUpper, 2).c_str(),
                        Hex(u16(0x18), HexCase::kUpper, 4).c_str(), (u16(0x18) & 1) ? "D-PHY words given" : "D-PHY words computed"));
    Line(indent, Format("Configuration values: 0x1A %s, 0x1E %s, 0x22 %s, 0x26 %s, 0x2A %s", Hex(u32(0x1A), HexCase::kUpper, 8).c_str(),
                        Hex(u32(0x1E), HexCase::kUpper, 8).c_str(), Hex(u32(0x22), HexCase::kUpper, 8).c_str(), Hex(u16(0x26), HexCase::kUpper, 4).c_str(),
                        Hex(u16(0x2A), HexCase::kUpper, 4).c_str()));
    Line(indent, Format("D-PHY words: byte clocks (0x32) %s, counts (0x36) %s, clock lane (0x3A) %s, data lane "
                        "(0x3E) %s", Hex(u32(0x32), HexCase::kUpper, 8).c_str(), Hex(u32(0x36), HexCase::kUpper, 8).c_str(), Hex(u32(0x3A), HexCase::kUpper, 8).c_str(),
                        Hex(u32(0x3E), HexCase::kUpper, 8).c_str()));
    Line(indent, Format("D-PHY times (ns): prepare %u / %u, trail %u / %u, clock prepare+zero %u, data prepare+zero %u",
                        c[0x5E], c[0x68], c[0x61], c[0x6E], u16(0x62), u16(0x69)));
  }

  void DsiPanels(const Payload &p) {
    // The note is printed and decoding goes on, so the records of an older table can still be
    // read.
    if (version_ < 175) {
      Line(1, Format("(read from version 175; this table is version %u: ignored)", version_));
    }
    // A short block is worth a finding only when block 2 names a DSI panel and the version is one
    // that reads this block.
    if (panel_ < kDsiPanels && version_ >= 175 && HasDsiPanel()) {
      NeedSelected(52, p, kDsiConfigSize * panel_, kDsiConfigSize, "the DSI configuration record");
    }
    if (panel_ >= kDsiPanels && HasDsiPanel()) {
      Report(Where(52), p.table_offset, Format("panel index %u is beyond the 6 DSI configuration records "
                                               "(0..5): the driver gives the DSI panel no data and detection "
                                               "refuses it", panel_));
    }
    for (unsigned pt : PanelOrder(kDsiPanels)) {
      // The records fill 6 x 122 = 732 bytes. The panel delays follow at 732 (6 x 10 bytes), the
      // backlight delays at 792 (6 x 4 bytes) and the I2C bus bytes at 816, which explains the
      // fixed offsets below.
      uint32_t base = kDsiConfigSize * pt;
      bool has_config = p.has(base, kDsiConfigSize);
      // Looks only at the configuration record: an unselected panel that has nothing but delays is
      // not shown.
      bool any = has_config && std::any_of(p.bytes + base, p.bytes + base + kDsiConfigSize, [](uint8_t v) { return v; });
      if (pt != panel_ && !any) continue;
      Line(1, PanelLabel(pt));
      if (has_config) {
        DsiConfig(2, p.bytes + base, pt, p.table_offset + base);
      } else {
        Line(2, "Configuration record: beyond the block");
      }
      if (p.has(732 + 10 * pt, 10)) {
        std::string delays;
        // The test for all 10 bytes above guarantees that each of the five optionals holds a
        // value.
        for (unsigned i = 0; i < 5; ++i) delays += Format(i ? ", %u" : "%u", *p.u16(732 + 10 * pt + 2 * i));
        Line(2, Gate(177, "Panel delays (100 us units): " + delays));
      } else {
        Line(2, "Panel delays: beyond the block (defaults 500, 500, 500, 500, 5000)");
      }
      if (p.has(792 + 4 * pt, 4)) {
        Line(2, Gate(186, Format("Backlight delays (100 us units): %u, %u", *p.u16(792 + 4 * pt),
                                 *p.u16(794 + 4 * pt))));
      }
      if (auto bus = p.u8(816 + pt)) Line(2, Gate(190, Format("PMIC I2C bus: %u", *bus)));
    }
  }

  // Goes to block 2 directly and does not depend on Devices(), which runs later. A type field
  // beyond the block reads as nullopt and so counts as no DSI panel.
  bool HasDsiPanel() const {
    Payload c = Get(2);
    for (unsigned i = 0; i < 4; ++i) {
      if (auto type = c.u16(kChildFirst + i * kChildSize + 2); type && *type == 0x1400) return true;
    }
    return false;
  }

  // Elements of one sequence (version below 3: up to a 0 type byte; from 3:
  // inside the sequence's size). Returns the offset after the sequence, or
  // nullopt when it could not be followed to its end.
  std::optional<uint32_t> Elements(const Payload &p, uint32_t start, uint32_t end, bool v3, int indent) {
    // Offsets are relative to the payload. The caller has made sure that end lies inside it, and
    // the byte reads below rely on that once o is known to be below end.
    uint32_t o = start;
    // Each pass that goes on moves o forward, so the end test stops the loop; guard is a second
    // bound, and reaching it returns nullopt as well.
    for (unsigned guard = 0; guard < 100000; ++guard) {
      if (o >= end) {
        Report(Where(53), p.table_offset + o, v3 ? "the sequence's elements end without a 0 type byte inside its "
                                                   "size; running it reads past the sequence"
                                                 : "the sequence runs past its panel entry without a 0 type byte; " +
                                                       ParseFails());
        return std::nullopt;
      }
      uint8_t type = p.bytes[o];
      if (type == 0) {
        Line(indent, Format("end (offset %u)", p.table_offset + o));
        return o + 1;
      }
      uint32_t hdr = v3 ? 2 : 1;  // type (and size byte)
      auto need = [&](uint32_t n) { return o + uint64_t(n) <= end; };
      // at(0) is the first byte after the element header, so the two header sizes share most field
      // offsets. These readers do not check bounds, hence the need() test ahead of their use.
      auto at = [&](uint32_t k) { return p.bytes[o + hdr + k]; };
      auto at16 = [&](uint32_t k) { return static_cast<uint32_t>(at(k) | (at(k + 1) << 8)); };
      auto at32 = [&](uint32_t k) { return at16(k) | (at16(k + 2) << 16); };
      uint32_t size = 0;
      std::string text;
      bool known = true;
      // When even the fixed part of an element is cut off, its branch just sets size to the least
      // that would be needed. The common need(size) test after the chain then reports the
      // shortage.
      if (!need(hdr)) {
        size = hdr;
      } else if (type == 1 && need(hdr + 4)) {
        // Flags, data type and a u16 length come before the payload. A packet with 3 payload bytes
        // takes 2 + 4 + 3 = 9 bytes from version 3 and 8 below it.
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
        if (need(size)) text = Format("wait %u us", at32(0));
      } else if (type == 3) {
        // From version 3 one more byte precedes the GPIO number, so number and value move from
        // positions 0 and 1 to 1 and 2.
        size = hdr + (v3 ? 3 : 2);
        if (need(size)) {
          uint8_t number = v3 ? at(1) : at(0), value = v3 ? at(2) : at(1);
          text = Format("GPIO %u := %u%s", number, value, value > 1 ? " (only the pad's configuration register 1 "
                                                                     "is written)" : "");
        }
      } else if (type == 4 && need(hdr + 7)) {
        // Seven fixed bytes end with the length, so writing 2 bytes takes 2 + 7 + 2 = 11 bytes
        // from version 3.
        uint32_t len = at(6);
        size = hdr + 7 + len;
        if (need(size)) {
          uint8_t selector = at(1);
          text = Format("I2C write: %s, address %s, register %s, %u byte(s): %s",
                        selector == 0xFF ? "over the DDC bus controller" : Format("bus %u", at(2)).c_str(),
                        Hex(at16(3), HexCase::kUpper, 2).c_str(), Hex(at(5), HexCase::kUpper, 2).c_str(), len,
                        BytesText(p.bytes + o + hdr + 7, len).c_str());
          // The element is well formed and parses; the fault shows only when the sequence runs, so
          // the decode carries on after the finding.
          if (len == 0) {
            Report(Where(53), p.table_offset + o, "an I2C write element has payload length 0; running it fails "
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
          text = Format("PMIC register update: address %s, register %s, value %s, mask %s", Hex(at16(1), HexCase::kUpper, 2).c_str(),
                        Hex(at32(3), HexCase::kUpper, 8).c_str(), Hex(at32(7), HexCase::kUpper, 8).c_str(), Hex(at32(11), HexCase::kUpper, 8).c_str());
        }
      } else {
        known = false;
      }
      if (!known) {
        if (v3) {
          // From version 3 each element stores its size, so an unknown one can be stepped over: a
          // size byte of 4 means 2 + 4 = 6 bytes. Older elements store none, and the decode has to
          // stop there.
          uint32_t skip = need(2) ? 2 + p.bytes[o + 1] : 0;
          Report(Where(53), p.table_offset + o, Format("element type %u is unknown; the parse accepts it, running "
                                                       "the sequence fails there with EFI_INVALID_PARAMETER", type));
          Line(indent, Format("offset %u: unknown element type %u", p.table_offset + o, type));
          if (!skip || o + uint64_t(skip) > end) return std::nullopt;
          o += skip;
          continue;
        }
        Report(Where(53), p.table_offset + o, Format("element type %u is unknown below version 3; expected 1..4: "
                                                     "%s", type, ParseFails().c_str()));
        return std::nullopt;
      }
      if (!need(size)) {
        Report(Where(53), p.table_offset + o, Format("element type %u needs %u bytes, only %u remain in the %s",
                                                     type, size, end - o, v3 ? "sequence" : "panel entry"));
        return std::nullopt;
      }
      // The size byte does not count the type byte or itself, hence size - 2. On a mismatch o
      // still advances by the layout size, as the interpreter does.
      if (v3 && p.bytes[o + 1] != size - 2) {
        Report(Where(53), p.table_offset + o + 1, Format("element type %u gives its size as %u, its layout takes "
                                                         "%u; the interpreter follows the layout", type,
                                                         p.bytes[o + 1], size - 2));
      }
      Line(indent, Format("offset %u: %s", p.table_offset + o, text.c_str()));
      o += size;
    }
    return std::nullopt;
  }

  void Sequences(const BlockRef &b, const Payload &p) {
    // The version byte decides the layout. Below 3, panel entries start at offset 1 and have a
    // header of index and u16 length; from 3 on, they start at offset 5, after the area size, and
    // their length is a u32.
    auto version = p.u8(0);
    if (!version) {
      Report(Where(53), p.table_offset, "the block is empty; the version byte is missing: the parse fails");
      return;
    }
    bool v3 = *version >= 3;
    Line(1, Format("Version: %u", *version));
    uint32_t area_start = v3 ? 5 : 1, area_end = p.size;
    if (v3) {
      auto area = p.u32(1);
      if (!area) return;  // reported by the walk
      Line(1, Format("Panel entry area: %u bytes (u32 at payload offset 1)", *area));
      if (*area == 0) {
        Report(Where(53), p.table_offset + 1, "the panel entry area size is 0: the parse fails");
      }
      // The area ends where its u32 says or where the payload does, whichever comes first, since
      // Walk() may have cut the block at the table end.
      area_end = static_cast<uint32_t>(std::min<uint64_t>(p.size, uint64_t(*area) + 5));
    }
    (void)b;
    bool matched = false;
    uint32_t o = area_start;
    uint32_t hdr = v3 ? 5 : 3;
    while (o < area_end) {
      if (area_end - o < hdr) {
        Report(Where(53), p.table_offset + o, Format("%u byte(s) remain in the entry area, too few for a panel "
                                                     "entry header (%u)", area_end - o, hdr));
        break;
      }
      uint8_t index = p.bytes[o];
      // The header was just found to lie inside the area, so both optionals hold a value here.
      uint32_t length = v3 ? *p.u32(o + 1) : *p.u16(o + 1);
      uint32_t data = o + hdr;
      bool selected = index == panel_;
      Line(1, Format("Panel entry for panel index %u%s at offset %u, %u data bytes", index,
                     selected ? " (selected by block 40)" : "", p.table_offset + o, length));
      // Compared in 64 bits, as a u32 length near its maximum would wrap. An overlong entry of the
      // selected panel still counts as matched, so that the finding about a missing entry is not
      // added to this one.
      if (uint64_t(data) + length > area_end) {
        Report(Where(53), p.table_offset + o, Format("the panel entry for index %u says %u data bytes, only %u "
                                                     "remain in the entry area%s", index, length, area_end - data,
                                                     selected ? ": the parse fails" : ""));
        if (selected) matched = true;
        break;
      }
      // The driver parses only the first entry of the selected panel.
      selected_entry_ = selected && !matched;
      if (selected) matched = true;
      // Entries of other panels are decoded as well; findings in them are worded by ParseFails()
      // to say that the driver does not parse them.
      SequenceList(p, data, data + length, v3, *version);
      o = data + length;
    }
    if (!matched) {
      Report(Where(53), p.table_offset, Format("no panel entry for panel index %u: the parse fails and no sequence "
                                               "runs", panel_));
    }
  }

  void SequenceList(const Payload &p, uint32_t start, uint32_t end, bool v3, uint8_t version) {
    // An entry is a run of sequences closed by an id of 0. Ids go up to 9, or up to 11 from
    // version 3.
    uint32_t o = start;
    unsigned last = v3 ? 11 : 9;
    for (unsigned guard = 0; guard < 100000; ++guard) {
      if (o >= end) {
        Report(Where(53), p.table_offset + o, "the panel's sequences end without a 0 sequence id: " + ParseFails());
        return;
      }
      uint8_t id = p.bytes[o];
      if (id == 0) return;
      if (id > last) {
        Report(Where(53), p.table_offset + o, Format("sequence id %u is beyond %u for version %u: %s",
                                                     id, last, version, ParseFails().c_str()));
        return;
      }
      if (v3) {
        if (end - o < 5) {
          Report(Where(53), p.table_offset + o, "the sequence header (id, u32 size) runs past the panel entry");
          return;
        }
        uint32_t size = *p.u32(o + 1);
        Line(2, Format("Sequence %u (%s) at offset %u, %u element bytes", id, SequenceRole(id).c_str(),
                       p.table_offset + o, size));
        // The header is 5 bytes, an id and a u32, and the sum is taken in 64 bits so that a huge
        // size cannot wrap and pass.
        if (uint64_t(o) + 5 + size > end) {
          Report(Where(53), p.table_offset + o, Format("sequence %u says %u element bytes, only %u remain in the "
                                                       "panel entry: %s", id, size, end - o - 5,
                                                       ParseFails().c_str()));
          return;
        }
        // The result is not needed: the stored size gives the next sequence even when the elements
        // of this one could not be followed.
        Elements(p, o + 5, o + 5 + size, true, 3);
        o += 5 + size;
      } else {
        Line(2, Format("Sequence %u (%s) at offset %u", id, SequenceRole(id).c_str(), p.table_offset + o));
        auto next = Elements(p, o + 1, end, false, 3);
        // Below version 3 a sequence has no stored size, so where the next one starts is known
        // only if the elements were followed to their 0 byte.
        if (!next) return;
        o = *next;
      }
    }
  }

  // What a format error in the panel entry being decoded means.
  std::string ParseFails() const {
    // Relies on selected_entry_, which Sequences() sets before each SequenceList() call.
    return selected_entry_ ? "the parse fails" : "the driver does not parse this entry (not the selected panel's)";
  }

  static std::string MaskName(uint8_t mask) {
    // Joins the names of all set bits: 0x0C gives "built-in panel + external 0". 0x6C is the sum
    // of the four known bits, so 0x84 gives "external 0" and reports 0x80 as unknown.
    if (mask == 0) return "none";
    std::string s;
    auto add = [&](uint8_t bit, const char *name) {
      if (mask & bit) s += (s.empty() ? "" : " + ") + std::string(name);
    };
    add(0x08, "built-in panel");
    add(0x04, "external 0");
    add(0x40, "external 1");
    add(0x20, "external 2");
    if (mask & ~0x6C) s += (s.empty() ? "" : " + ") + Format("unknown bits %s", Hex(mask & ~0x6C, HexCase::kUpper, 2).c_str());
    return s;
  }

  void Combinations(const Payload &p) {
    // The count sits right behind 16 entries of 3 bytes. If it can be read, the block has at least
    // 50 bytes, so the direct reads in the loop stay inside: the last entry uses bytes 46 and 47.
    auto count = p.u16(48);
    if (!count) {
      Report(Where(253), p.table_offset, Format("the block holds %u payload bytes; the entry count is the u16 at "
                                                "48..49: the driver takes 0 entries (one output set per detected "
                                                "device)", p.size));
      return;
    }
    Line(1, Format("Entries (u16 at 48): %u", *count));
    unsigned used = *count;
    // Without this cap, entry 16 would be read from the count itself and whatever follows it.
    if (*count > 16) {
      Report(Where(253), p.table_offset + 48, Format("the count is %u; at most 16 entries fit before the count: "
                                                     "the driver reads 16", *count));
      used = 16;
    }
    for (unsigned i = 0; i < used; ++i) {
      uint8_t a = p.bytes[3 * i + 1], b = p.bytes[3 * i + 2];
      Line(1, Format("Entry %u: %s (%s), %s (%s)", i, Hex(a, HexCase::kUpper, 2).c_str(), MaskName(a).c_str(), Hex(b, HexCase::kUpper, 2).c_str(),
                     MaskName(b).c_str()));
      uint32_t at = p.table_offset + 3 * i + 1;
      // A pair of two zeros is an unused entry and draws no finding. In the next test, a & (a - 1)
      // clears the lowest set bit, so it is nonzero only with several bits set: 0x0C & 0x0B is
      // 0x08, but 0x08 & 0x07 is 0. The last test is left with single bits only.
      if (a == 0 && b != 0) {
        Report(Where(253), at, Format("entry %u names no first device (0x00) and %s second; the driver skips it",
                                      i, Hex(b, HexCase::kUpper, 2).c_str()));
      } else if (a != 0 && (a & (a - 1)) != 0) {
        Report(Where(253), at, Format("entry %u names several devices in its first byte (%s); expected one mask "
                                      "bit: the driver skips it", i, Hex(a, HexCase::kUpper, 2).c_str()));
      } else if (a != 0 && (a & 0x6C) == 0) {
        Report(Where(253), at, Format("entry %u names %s, no device's mask bit (0x04, 0x08, 0x20, 0x40): it never "
                                      "qualifies", i, Hex(a, HexCase::kUpper, 2).c_str()));
      }
    }
  }

  // What the driver builds from block 2, and whether the blocks a panel
  // needs are there.
  void Devices() {
    // Unless all four entries are present the driver builds no device, and nothing is listed. The
    // same test allows the entries to be indexed directly afterwards.
    Payload c = Get(2);
    if (c.size < kChildPayload) return;
    Line(0, "Device records the driver builds");
    unsigned n = 0;
    for (unsigned i = 0; i < 4; ++i) {
      const uint8_t *e = c.bytes + kChildFirst + i * kChildSize;
      uint16_t type = e[2] | (e[3] << 8);
      for (const auto &row : TypeRows()) {
        if (row.code != type) continue;
        // One entry may give several records, and n numbers them across entries. Type 0x60D2 on
        // port byte 1 gives HDMI on PortId 11 and DVI on PortId 14.
        for (const char *kind : row.kinds) {
          Line(1, Format("%u: %s on PortId %u, from entry %u", n++, kind, PortIdOf(e[16], kind), i));
        }
        if (type == 0x1806) PanelBlocks(i, false);
        if (type == 0x1400) PanelBlocks(i, true);
      }
    }
    if (n == 0) Line(1, "(none)");
  }

  void PanelBlocks(unsigned entry, bool dsi) {
    // Both kinds of panel need 40, 42 and 43; the fourth block depends on the kind, 52 for DSI and
    // 27 for eDP.
    std::vector<uint8_t> needed = {40, 42, 43};
    needed.push_back(dsi ? 52 : 27);
    for (uint8_t id : needed) {
      if (Ref(id)) continue;
      // An absent block has no offset of its own, so the finding names the start of the block
      // area.
      Report(Where(id), kFirstBlock, Format("the table has no block %u, which the %s panel of entry %u reads; the "
                                            "fields taken from it stay unset", id, dsi ? "DSI" : "eDP", entry));
    }
  }

  // Goes through by_place_, so findings reported at different stages about one block stand
  // together. Run() has to call this after the last step that can report.
  void Findings() {
    if (findings_.empty()) {
      Line(0, "No findings.");
      return;
    }
    Line(0, Format("Findings (%zu)", findings_.size()));
    for (const auto &[where, list] : by_place_) {
      Line(1, where);
      for (const auto &f : list) Line(2, f);
    }
  }

  // Held by reference, so the table must outlive the Dumper.
  const std::vector<uint8_t> &t_;
  std::ostringstream out_;
  // Full sentences in the order they were reported, returned to the caller; by_place_ holds the
  // same findings without their place.
  std::vector<std::string> findings_;
  std::vector<std::pair<std::string, std::vector<std::string>>> by_place_;  // in order of first finding
  // First byte offset not to be read, never beyond the bytes given; 0 when the header is too
  // short.
  uint32_t end_ = 0;
  uint16_t version_ = 0;
  std::vector<BlockRef> blocks_;
  // Block id to position in blocks_, for the latest copy of each indexed id.
  std::map<uint8_t, size_t> last_;
  unsigned panel_ = 0;
  bool panel_from_table_ = false;
  // True only while the first entry of the selected panel in block 53 is being decoded or was the
  // last one decoded.
  bool selected_entry_ = false;
};

}  // namespace

// A new Dumper for each call means that nothing carries over from one table to the next.
TableDumpResult DumpVideoTable(const std::vector<uint8_t> &table) { return Dumper(table).Run(); }

}  // namespace fl::sim
