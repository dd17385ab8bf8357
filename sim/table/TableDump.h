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

struct TableDumpResult {
  std::string text;                   // the decoded table, findings at the end
  std::vector<std::string> findings;  // one sentence each, "<where>: <what>"
};

TableDumpResult DumpVideoTable(const std::vector<uint8_t> &table);

}  // namespace fl::sim
