// Decodes a binary video configuration table into readable text: the header,
// the block walk as the driver does it, and every block and field the driver
// reads, with the block-area version thresholds applied. What is malformed is
// reported as a finding (filed by block, naming the byte offset in the table
// and the actual and expected values) and decoding goes on past it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fl::sim {

// A wait element of a panel sequence (block 53).
struct TableWait {
  unsigned panel_index = 0;  // of the panel entry that holds it
  unsigned sequence = 0;     // the sequence id
  std::string role;          // what the sequence is for: "initialisation", ...
  uint32_t offset = 0;       // of the element in the table
  uint32_t microseconds = 0;
  bool parsed = false;       // in the panel entry the driver parses (the selected panel's first)
};

struct TableDumpResult {
  std::string text;                   // the decoded table, findings at the end
  std::vector<std::string> findings;  // one sentence each, "<where>: <what>"
  std::vector<TableWait> waits;       // every wait element of the panel sequences, in table order
};

TableDumpResult DumpVideoTable(const std::vector<uint8_t> &table);

}  // namespace fl::sim
