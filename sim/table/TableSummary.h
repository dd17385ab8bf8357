// The report's summary of a video table: the block walk as the driver walks
// it (from offset 70 to the size field), bounded by the bytes that exist, the
// child-device entries of the last block 2, and how many findings the
// decoder has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace fl::sim {

struct TableSummary {
  struct Block {
    uint8_t id = 0;
    uint32_t offset = 0;   // of the id byte
    uint64_t size = 0;     // payload bytes as the walk steps over them
    bool truncated = false;  // the payload runs past the end of the table's bytes
  };
  struct Child {
    unsigned entry = 0;
    uint16_t handle = 0;
    uint16_t type = 0;
    uint8_t port = 0;
    uint8_t ddc_pin = 0;
    uint8_t aux_channel = 0;
  };
  size_t bytes = 0;
  unsigned signature_sum = 0;  // of the first four bytes (those present)
  std::optional<uint16_t> size_field;
  std::optional<uint16_t> version;
  std::vector<Block> blocks;
  std::vector<Child> child_devices;  // entries of the last block 2 with a type code
  // The output-set entries of the last block 253 (first and second mask
  // byte), as many as its count says, at most 16 and only those whose bytes
  // exist; empty without the block.
  struct Combination {
    unsigned entry = 0;
    uint8_t first = 0;
    uint8_t second = 0;
  };
  std::vector<Combination> combinations;
  size_t findings = 0;               // of the table decoder
};
TableSummary SummarizeTable(const std::vector<uint8_t> &table);

}  // namespace fl::sim
