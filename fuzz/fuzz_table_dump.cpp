// Any bytes as a video table for the table dump: it must decode everything
// without reading past the bytes given, and end every line it starts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/table/TableDump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> table(data, data + size);
  fl::sim::TableDumpResult result = fl::sim::DumpVideoTable(table);
  if (result.text.empty() || result.text.back() != '\n') std::abort();
  return 0;
}
