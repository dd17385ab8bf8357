// The table decoder's parts: the walk and the summary (TableDump.cpp), and
// one file per block area as the blocks are laid out: devices (blocks 1, 2
// and 253, DecodeDevices.cpp), panels (blocks 27, 40, 42, 43 and 51,
// DecodePanels.cpp) and DSI (blocks 52 and 53, DecodeDsi.cpp). Only the
// decoder's own files include this header; the rest of the platform calls
// DumpVideoTable (TableDump.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/table/TableDump.h"
#include "sim/table/TableLayout.h"

namespace fl::sim::table_decoder {

namespace tf = table_format;

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The name of a block id the driver indexes; "" for others.
std::string BlockName(uint8_t id);

// Bytes as "0A 1B ...", the first `limit` of them.
std::string BytesText(const uint8_t *bytes, size_t count, size_t limit = 32);

// Bytes of one block's payload that lie inside the table.
struct Payload {
  const uint8_t *bytes = nullptr;
  uint32_t size = 0;
  uint32_t table_offset = 0;  // of payload byte 0
  bool has(uint32_t offset, uint32_t width) const { return bytes && offset + uint64_t(width) <= size; }
  std::optional<uint8_t> u8(uint32_t o) const {
    if (!has(o, 1)) return std::nullopt;
    return bytes[o];
  }
  std::optional<uint16_t> u16(uint32_t o) const {
    if (!has(o, 2)) return std::nullopt;
    return static_cast<uint16_t>(bytes[o] | (bytes[o + 1] << 8));
  }
  std::optional<uint32_t> u32(uint32_t o) const {
    if (!has(o, 4)) return std::nullopt;
    return uint32_t(bytes[o]) | (uint32_t(bytes[o + 1]) << 8) | (uint32_t(bytes[o + 2]) << 16) |
           (uint32_t(bytes[o + 3]) << 24);
  }
};

struct BlockRef {
  uint8_t id = 0;
  uint32_t offset = 0;          // of the id byte
  uint16_t size_field = 0;      // the u16 as stored
  uint32_t length = 0;          // payload length the walk steps over
  uint32_t inside = 0;          // payload bytes inside the table
  bool long_sequences = false;  // block 53, version 3 or more
  bool replaced = false;
  uint32_t replaced_by = 0;
};

class TableDecoder {
 public:
  explicit TableDecoder(const std::vector<uint8_t> &table) : t_(table) {}

  TableDumpResult Run();

 private:
  // ------------------------------------------------------------------------
  // Output and findings.
  void Line(int indent, const std::string &text) { out_ << std::string(2 * indent, ' ') << text << '\n'; }

  // The one reporting function: a sentence filed under a block (or the
  // header, or the walk), naming where in the table it happened.
  void Report(const std::string &where, uint32_t offset, const std::string &sentence);

  static std::string Where(uint8_t id) {
    std::string name = BlockName(id);
    return "Block " + std::to_string(id) + (name.empty() || id == tf::kBlock12 ? "" : " (" + name + ")");
  }

  std::string Gate(unsigned threshold, const std::string &value) const {
    if (version_ >= threshold) return value;
    return value + Format(" (read from version %u; this table is version %u: ignored)", threshold, version_);
  }

  // The header and the block walk.
  void Header();

  void Walk();

  Payload Get(uint8_t id) const {
    auto it = last_.find(id);
    if (it == last_.end()) return {};
    const BlockRef &b = blocks_[it->second];
    return {t_.data() + b.offset + 3, b.inside, b.offset + 3};
  }
  const BlockRef *Ref(uint8_t id) const {
    auto it = last_.find(id);
    return it == last_.end() ? nullptr : &blocks_[it->second];
  }

  void SelectPanel();

  std::string PanelLabel(unsigned pt) const {
    return pt == panel_ ? Format("Panel %u (selected by block 40)", pt) : Format("Panel %u", pt);
  }

  // Panel order: the selected one first, then the others.
  std::vector<unsigned> PanelOrder(unsigned count) const {
    std::vector<unsigned> order;
    if (panel_ < count) order.push_back(panel_);
    for (unsigned pt = 0; pt < count; ++pt)
      if (pt != panel_) order.push_back(pt);
    return order;
  }

  // A finding when the selected panel's field lies beyond its block.
  bool NeedSelected(uint8_t id, const Payload &p, uint32_t offset, uint32_t width, const std::string &what);

  void DecodeBlock(const BlockRef &b);

  // Block 1, block 2, block 253 (DecodeDevices.cpp).
  void General(const Payload &p);

  static std::string HandleMeaning(uint16_t handle);

  struct TypeRow {
    uint16_t code;
    const char *meaning;
    std::vector<const char *> kinds;
  };
  static const std::vector<TypeRow> &TypeRows();

  static unsigned PortIdOf(uint8_t port, const std::string &kind);

  void ChildDevices(const Payload &p);

  static std::string MaskName(uint8_t mask);

  void Combinations(const Payload &p);

  // Blocks 27, 40, 42, 43, 51 (DecodePanels.cpp).
  void EdpPanels(const Payload &p);

  void PanelType(const Payload &p);

  void Timing(int indent, const uint8_t *d);

  void PanelTimings(const Payload &p);

  void Backlight(const Payload &p);

  void BootResolution(const Payload &p);

  // Blocks 52 and 53 (DecodeDsi.cpp).
  void DsiConfig(int indent, const uint8_t *c, unsigned pt, uint32_t table_offset);

  void DsiPanels(const Payload &p);

  bool HasDsiPanel() const;

  // Elements of one sequence (version below 3: up to a 0 type byte; from 3:
  // inside the sequence's size). Returns the offset after the sequence, or
  // nullopt when it could not be followed to its end.
  std::optional<uint32_t> Elements(const Payload &p, uint32_t start, uint32_t end, bool v3, int indent);

  void Sequences(const BlockRef &b, const Payload &p);

  void SequenceList(const Payload &p, uint32_t start, uint32_t end, bool v3, uint8_t version);

  // What a format error in the panel entry being decoded means.
  std::string ParseFails() const {
    return selected_entry_ ? "the parse fails" : "the driver does not parse this entry (not the selected panel's)";
  }

  // The summary (TableDump.cpp).
  // What the driver builds from block 2, and whether the blocks a panel
  // needs are there.
  void Devices();

  void PanelBlocks(unsigned entry, bool dsi);

  void Findings();

  const std::vector<uint8_t> &t_;
  std::ostringstream out_;
  std::vector<std::string> findings_;
  std::vector<std::pair<std::string, std::vector<std::string>>> by_place_;  // in order of first finding
  uint32_t end_ = 0;
  uint16_t version_ = 0;
  std::vector<BlockRef> blocks_;
  std::map<uint8_t, size_t> last_;
  unsigned panel_ = 0;
  bool panel_from_table_ = false;
  bool selected_entry_ = false;
  unsigned entry_panel_ = 0;   // the panel index of the entry being decoded
  uint8_t sequence_id_ = 0;    // the sequence being decoded
  std::vector<TableWait> waits_;
};

}  // namespace fl::sim::table_decoder
