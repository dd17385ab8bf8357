// The report's summary of a video table; see TableSummary.h.
#include "sim/table/TableSummary.h"

#include <algorithm>

#include "sim/table/TableDump.h"
#include "sim/table/TableLayout.h"

namespace fl::sim {

namespace tf = table_format;

namespace {

// Condenses a table into a few numbers, its block list and its child devices, walking the blocks
// on its own and then running the full decoder just for the number of findings. The two byte
// readers do no bounds checks, so each caller tests the range first. Sizes and cursors are 64-bit
// so that a large u32 length cannot wrap the walk.
uint16_t Le16(const std::vector<uint8_t> &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

TableSummary SummarizeTable(const std::vector<uint8_t> &t) {
  TableSummary s;
  s.bytes = t.size();
  for (size_t i = 0; i < std::min<size_t>(4, t.size()); ++i) s.signature_sum += t[i];
  if (t.size() >= tf::kSizeOffset + 2) s.size_field = Le16(t, tf::kSizeOffset);
  if (t.size() >= tf::kVersionOffset + 2) s.version = Le16(t, tf::kVersionOffset);
  if (s.size_field) {
    const uint64_t end = *s.size_field;
    const uint64_t limit = std::min<uint64_t>(end, t.size());
    // Every step moves the cursor on by at least the 3-byte block header.
    uint64_t cursor = tf::kFirstBlockOffset;
    while (cursor < end && cursor + tf::kBlockHeaderSize <= t.size()) {
      TableSummary::Block b;
      b.id = t[cursor];
      b.offset = static_cast<uint32_t>(cursor);
      b.size = Le16(t, cursor + 1);
      if (b.id == tf::kBlockDsiSequences && cursor + 8 <= t.size() && t[cursor + 3] >= tf::kLongSequencesVersion) {
        b.size = static_cast<uint64_t>(Le32(t, cursor + 4)) + 5;
      }
      b.truncated = cursor + tf::kBlockHeaderSize + b.size > limit;
      if (b.id == tf::kBlockChildDevices) {
        s.child_devices.clear();
        const uint64_t payload = cursor + tf::kBlockHeaderSize;
        const uint64_t payload_end = std::min(payload + b.size, limit);
        for (unsigned i = 0; i < tf::kChildDeviceCount; ++i) {
          const uint64_t e = payload + tf::kChildDeviceFirst + i * tf::kChildDeviceSize;
          if (e + tf::kChildDeviceSize > payload_end) break;
          TableSummary::Child c;
          c.entry = i;
          c.handle = Le16(t, e + tf::kChildHandle);
          c.type = Le16(t, e + tf::kChildType);
          c.port = t[e + tf::kChildPort];
          c.ddc_pin = t[e + tf::kChildDdcPin];
          c.aux_channel = t[e + tf::kChildAuxChannel];
          if (c.type != 0) s.child_devices.push_back(c);
        }
      }
      if (b.id == tf::kBlockCombinations) {
        s.combinations.clear();
        const uint64_t payload = cursor + tf::kBlockHeaderSize;
        const uint64_t payload_end = std::min(payload + b.size, limit);
        if (payload + tf::kCombinationCountOffset + 2 <= payload_end) {
          const unsigned count =
              std::min<unsigned>(Le16(t, payload + tf::kCombinationCountOffset), tf::kMaxCombinations);
          for (unsigned i = 0; i < count; ++i) {
            const uint64_t e = payload + 3u * i + 1u;
            if (e + 2 > payload_end) break;
            s.combinations.push_back({i, t[e], t[e + 1]});
          }
        }
      }
      s.blocks.push_back(b);
      cursor += tf::kBlockHeaderSize + b.size;
    }
  }
  s.findings = DumpVideoTable(t).findings.size();
  return s;
}

}  // namespace fl::sim
