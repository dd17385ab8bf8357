// Decoder of binary video configuration tables; see TableDump.h.
//
// The walk is the driver's: blocks from offset 70 up to the size field (or
// the end of the bytes given, when the size field claims more), block 53 of
// version 3 or more stepped over by its u32 length, a later block with the
// same id replacing an earlier one. Blocks are then decoded in table order,
// each by the file of its area (TableDecoder.h). Each per-panel array shows
// the panel that block 40 selects first and in full; other panels are shown
// when they hold anything. Every finding goes through Report(), which files
// it under the block it concerns.
#include "sim/table/TableDecoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "sim/machine/Hex.h"

namespace fl::sim {
namespace table_decoder {

// Turns the bytes of a table into indented text and a list of findings. The header pass sets the
// table end and version that later passes rely on; the walk then records each block's position and
// clipped size, and keeps an id-to-index map in which the latest block wins. Panel selection reads
// that map, so it follows the walk and precedes the block decoders, which print relative to the
// selected panel. The device summary can still add findings, so the findings list is printed last.
// Output text, findings and walk results are shared as members, so one decoder object serves one
// table.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut by vsnprintf, so strings of open length, such as byte dumps
// and finding sentences, are joined with + outside the call.
std::string Format(const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

// The cases also define which ids the walk indexes, through IsIndexed. Adding a name here
// therefore makes a later block of that id replace an earlier one, and changes the place names
// that Where builds.
std::string BlockName(uint8_t id) {
  switch (id) {
    case tf::kBlockGeneral: return "general options";
    case tf::kBlockChildDevices: return "child devices";
    case tf::kBlock12: return "block 12";
    case tf::kBlockEdpPanels: return "embedded DisplayPort panels";
    case tf::kBlockPanelType: return "panel type";
    case tf::kBlockPanelTimings: return "panel timings";
    case tf::kBlockBacklight: return "backlight";
    case tf::kBlockBootResolution: return "boot resolution";
    case tf::kBlockDsiPanels: return "DSI panel configuration";
    case tf::kBlockDsiSequences: return "DSI panel sequences";
    case tf::kBlockCombinations: return "output-set combinations";
    default: return "";
  }
}

// The count printed after the dots is the total, not the remainder: 40 bytes with a limit of 16
// give 16 hex pairs and then "... (40 bytes)".
std::string BytesText(const uint8_t *bytes, size_t count, size_t limit) {
  std::string s;
  for (size_t i = 0; i < count && i < limit; ++i) s += Format(i ? " %02X" : "%02X", bytes[i]);
  if (count > limit) s += Format(" ... (%zu bytes)", count);
  return s;
}

namespace {

bool IsIndexed(uint8_t id) { return !BlockName(id).empty(); }

}  // namespace

TableDumpResult TableDecoder::Run() {
  Header();
  Walk();
  SelectPanel();
  for (const BlockRef &b : blocks_) {
    if (b.replaced) continue;
    DecodeBlock(b);
  }
  Devices();
  Findings();
  return {out_.str(), findings_, waits_};
}

// Each finding is stored twice: whole in findings_ for the caller, and under its place in
// by_place_ for the printed list. Places match by exact text, so callers build block names with
// Where to keep one block's findings together.
void TableDecoder::Report(const std::string &where, uint32_t offset, const std::string &sentence) {
  std::string finding = where + Format(", table offset %u (0x%X): ", offset, offset) + sentence;
  findings_.push_back(finding);
  auto place = std::find_if(by_place_.begin(), by_place_.end(), [&](const auto &p) { return p.first == where; });
  if (place == by_place_.end()) {
    by_place_.push_back({where, {}});
    // The push_back may have moved the storage, so the iterator is taken again.
    place = by_place_.end() - 1;
  }
  // Drops the place name and the ", " after it, since the printed list has the place as a heading:
  // for "Header" the first 8 characters go and the text starts at "table offset".
  place->second.push_back(finding.substr(where.size() + 2));
}

void TableDecoder::Header() {
  Line(0, Format("Video table: %zu bytes given", t_.size()));
  Line(0, "Header");
  if (t_.size() < 4) {
    Report("Header", 0, Format("only %zu bytes given; the signature alone needs 4", t_.size()));
    Line(1, "Signature: missing");
    // With the end at 0 the walk prints "(none)" and touches no bytes, so the run can go on after
    // an early return.
    end_ = 0;
    return;
  }
  unsigned sum = t_[0] + t_[1] + t_[2] + t_[3];
  std::string text;
  for (int i = 0; i < 4; ++i) text += (t_[i] >= 0x20 && t_[i] < 0x7F) ? char(t_[i]) : '.';
  Line(1, Format("Signature (offset 0): %02X %02X %02X %02X (\"%s\"), byte sum %u", t_[0], t_[1], t_[2], t_[3],
                 text.c_str(), sum));
  // A wrong sum is a finding and not a stop; the rest of the table is still decoded.
  if (sum != tf::kSignatureSum) {
    Report("Header", 0,
           Format("the signature bytes sum to %u, expected 272; the driver refuses the table "
                  "(EFI_DEVICE_ERROR)",
                  sum));
  }
  if (t_.size() < tf::kSizeOffset + 2) {
    Report("Header", tf::kSizeOffset,
           Format("the table ends after %zu bytes, before its size field at 24..25", t_.size()));
    end_ = 0;
    return;
  }
  uint32_t size = t_[tf::kSizeOffset] | (t_[tf::kSizeOffset + 1] << 8);
  Line(1, Format("Table size (offset 24): %u bytes", size));
  // The smaller of the claimed and the given size bounds every later read. The size field is a
  // u16, so the end is at most 65535 and 32-bit cursor sums cannot wrap.
  end_ = std::min<uint32_t>(size, static_cast<uint32_t>(t_.size()));
  if (size > t_.size()) {
    Report("Header", tf::kSizeOffset,
           Format("the size field says %u bytes but only %zu are given; this decode "
                  "stops at byte %zu, the driver would read on past it",
                  size, t_.size(), t_.size()));
  } else if (size < t_.size()) {
    Report("Header", tf::kSizeOffset,
           Format("the size field says %u bytes but %zu are given; the driver never "
                  "reads the last %zu",
                  size, t_.size(), t_.size() - size));
  }
  if (size < tf::kFirstBlockOffset) {
    Report("Header", tf::kSizeOffset,
           Format("the size field (%u) ends the table before the first block at "
                  "offset 70: the table has no blocks",
                  size));
  }
  // Tested against the table end, not the bytes given: a size field of 65 hides the version even
  // if more bytes follow. It then stays 0, below every version threshold.
  if (end_ >= tf::kVersionOffset + 2) {
    version_ = t_[tf::kVersionOffset] | (t_[tf::kVersionOffset + 1] << 8);
    Line(1, Format("Block-area version (offset 64): %u", version_));
  } else {
    Line(1, "Block-area version (offset 64): outside the table (taken as 0)");
  }
}

void TableDecoder::Walk() {
  Line(0, "Blocks");
  uint32_t cursor = tf::kFirstBlockOffset;
  if (end_ <= tf::kFirstBlockOffset) {
    Line(1, "(none)");
    return;
  }
  while (cursor < end_) {
    // The loop condition keeps this subtraction from wrapping. Once it passes, the three header
    // bytes are inside, so the available count below cannot wrap either.
    if (end_ - cursor < 3) {
      Report("Block walk", cursor,
             Format("%u byte(s) remain before the table end at %u, too few for a block "
                    "header (3); the walk ends here",
                    end_ - cursor, end_));
      break;
    }
    BlockRef b;
    b.id = t_[cursor];
    b.offset = cursor;
    b.size_field = static_cast<uint16_t>(t_[cursor + 1] | (t_[cursor + 2] << 8));
    uint32_t available = end_ - (cursor + 3);
    uint64_t length = b.size_field;
    bool fits = true;
    // The version byte is read only if at least one payload byte is inside. A block 53 without
    // one, or with a version below 3, is stepped over by its u16 size like any other block.
    if (b.id == tf::kBlockDsiSequences && available >= 1 && t_[cursor + 3] >= tf::kLongSequencesVersion) {
      b.long_sequences = true;
      if (available < 5) {
        Report(Where(tf::kBlockDsiSequences), cursor,
               Format("version %u needs a u32 length at payload offset 1, but only %u "
                      "payload byte(s) lie inside the table",
                      t_[cursor + 3], available));
        fits = false;
      } else {
        uint32_t area =
            t_[cursor + 4] | (t_[cursor + 5] << 8) | (t_[cursor + 6] << 16) | (uint32_t(t_[cursor + 7]) << 24);
        // The u32 counts what follows the version byte and the length itself, 1 + 4 bytes: a
        // length of 100 means a payload of 105 and a step of 108. The sum is 64-bit so that a
        // length near the u32 maximum cannot wrap and appear to fit.
        length = uint64_t(area) + 5;
        if (length > available) {
          Report(Where(tf::kBlockDsiSequences), cursor,
                 Format("the u32 length %u (payload %llu bytes) runs past the table end at "
                        "%u: only %u payload bytes lie inside; the driver indexes those, "
                        "the walk ends here and the sequence parse fails",
                        area, static_cast<unsigned long long>(length), end_, available));
          fits = false;
        }
      }
    } else if (length > available) {
      Report(Where(b.id), cursor,
             Format("the size field says %u payload bytes, only %u lie inside the table "
                    "(it ends at %u); the driver indexes those and the walk ends here",
                    b.size_field, available, end_));
      fits = false;
    }
    // A block that does not fit is cut to the bytes inside, yet still recorded, indexed and
    // decoded; decoders must therefore check each offset against the payload size.
    b.length = fits ? static_cast<uint32_t>(length) : available;
    b.inside = fits ? static_cast<uint32_t>(length) : available;
    if (IsIndexed(b.id)) {
      auto previous = last_.find(b.id);
      if (previous != last_.end()) {
        blocks_[previous->second].replaced = true;
        blocks_[previous->second].replaced_by = cursor;
      }
      // Must run before the push_back below, while the count still equals the new block's index.
      // Indices are stored because growth of the vector would invalidate pointers.
      last_[b.id] = blocks_.size();
    }
    blocks_.push_back(b);
    if (!fits) break;
    cursor += 3 + b.length;
  }
  // Listed in a second pass because whether a block is replaced is known only after the whole
  // walk.
  for (const BlockRef &b : blocks_) {
    std::string name = BlockName(b.id);
    std::string line = Format("offset %u: block %u, %u payload bytes", b.offset, b.id, b.inside);
    line += name.empty() ? " (not read by the driver)" : " (" + name + ")";
    if (b.id == tf::kBlock12) line += ", indexed but not read";
    if (b.long_sequences) {
      line += Format(", stepped over by its u32 length (u16 size field %u ignored)", b.size_field);
    }
    if (b.replaced) line += Format(", replaced by the block %u at offset %u (not read)", b.id, b.replaced_by);
    Line(1, line);
  }
}

// Runs before any block is decoded because block 40 may come after blocks that depend on the
// selection. If it is absent or empty, panel 0 stays selected and panel_from_table_ stays false.
// The byte is not range-checked here; PanelOrder leaves out a panel beyond the array's count.
void TableDecoder::SelectPanel() {
  Payload p = Get(tf::kBlockPanelType);
  if (auto pt = p.u8(0)) {
    panel_ = *pt;
    panel_from_table_ = true;
  }
}

// Offset and width are relative to the payload, so offset 10 with width 2 needs at least 12
// payload bytes and is reported as "10..11". The finding itself is placed at the payload's start
// in the table.
bool TableDecoder::NeedSelected(uint8_t id, const Payload &p, uint32_t offset, uint32_t width,
                                const std::string &what) {
  if (p.has(offset, width)) return true;
  Report(Where(id), p.table_offset,
         Format("the block holds %u payload bytes; %s of panel %u needs bytes "
                "%u..%u; the driver leaves it unset",
                p.size, what.c_str(), panel_, offset, offset + width - 1));
  return false;
}

void TableDecoder::DecodeBlock(const BlockRef &b) {
  // The payload starts after the 3-byte header and uses the clipped size, so no decoder is handed
  // bytes past the table end.
  Payload p{t_.data() + b.offset + 3, b.inside, b.offset + 3};
  std::string name = BlockName(b.id);
  Line(0, Format("Block %u%s at offset %u, %u payload bytes", b.id,
                 name.empty() || b.id == tf::kBlock12 ? "" : (": " + name).c_str(), b.offset, b.inside));
  switch (b.id) {
    case tf::kBlockGeneral: General(p); break;
    case tf::kBlockChildDevices: ChildDevices(p); break;
    case tf::kBlockEdpPanels: EdpPanels(p); break;
    case tf::kBlockPanelType: PanelType(p); break;
    case tf::kBlockPanelTimings: PanelTimings(p); break;
    case tf::kBlockBacklight: Backlight(p); break;
    case tf::kBlockBootResolution: BootResolution(p); break;
    case tf::kBlockDsiPanels: DsiPanels(p); break;
    case tf::kBlockDsiSequences: Sequences(b, p); break;
    case tf::kBlockCombinations: Combinations(p); break;
    default:
      Line(1, b.id == tf::kBlock12 ? "Indexed; no field of it is read." : "Not read by the driver.");
      if (p.size) Line(1, "Bytes: " + BytesText(p.bytes, p.size, 16));
      break;
  }
}

void TableDecoder::Devices() {
  Payload c = Get(tf::kBlockChildDevices);
  // All four entries must be present, 5 + 4 * 37 = 153 bytes, or no records are listed. This check
  // is what allows the unchecked reads below; entry 3 covers bytes 116 to 152.
  if (c.size < tf::kChildDevicesPayloadSize) return;
  Line(0, "Device records the driver builds");
  unsigned n = 0;
  for (unsigned i = 0; i < tf::kChildDeviceCount; ++i) {
    const uint8_t *e = c.bytes + tf::kChildDeviceFirst + i * tf::kChildDeviceSize;
    uint16_t type = e[tf::kChildType] | (e[tf::kChildType + 1] << 8);
    for (const auto &row : TypeRows()) {
      if (row.code != type) continue;
      // One type code can yield several records, so the running number n is not the entry index. A
      // code with no row yields none.
      for (const char *kind : row.kinds) {
        Line(1, Format("%u: %s on PortId %u, from entry %u", n++, kind, PortIdOf(e[tf::kChildPort], kind), i));
      }
      if (type == tf::kTypeEdp) PanelBlocks(i, false);
      if (type == tf::kTypeDsi) PanelBlocks(i, true);
    }
  }
  if (n == 0) Line(1, "(none)");
}

void TableDecoder::PanelBlocks(unsigned entry, bool dsi) {
  std::vector<uint8_t> needed = {tf::kBlockPanelType, tf::kBlockPanelTimings, tf::kBlockBacklight};
  needed.push_back(dsi ? tf::kBlockDsiPanels : tf::kBlockEdpPanels);
  for (uint8_t id : needed) {
    // Tests presence alone; a block that is there but too short is not reported here.
    if (Ref(id)) continue;
    // A missing block has no position of its own, so the finding points at the start of the block
    // area, offset 70.
    Report(Where(id), tf::kFirstBlockOffset,
           Format("the table has no block %u, which the %s panel of entry %u reads; the "
                  "fields taken from it stay unset",
                  id, dsi ? "DSI" : "eDP", entry));
  }
}

void TableDecoder::Findings() {
  if (findings_.empty()) {
    Line(0, "No findings.");
    return;
  }
  Line(0, Format("Findings (%zu)", findings_.size()));
  // Places appear in the order of their first finding, and findings within a place in the order
  // they were reported.
  for (const auto &[where, list] : by_place_) {
    Line(1, where);
    for (const auto &f : list) Line(2, f);
  }
}

}  // namespace table_decoder

// The decoder holds a reference to the table, which outlives this call; the result is returned by
// value and keeps no tie to it.
TableDumpResult DumpVideoTable(const std::vector<uint8_t> &table) { return table_decoder::TableDecoder(table).Run(); }

}  // namespace fl::sim
