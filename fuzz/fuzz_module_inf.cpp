// Any bytes as a module's .inf for the packer's reader (ReadModuleInf: the
// [Defines] and [Depex] sections), then the name, the version string, the
// file GUID and the dependency expression compiled (CompileDepex), checked
// (CheckPeiDepex) and described; and the same bytes as a binary dependency
// expression for the check and the description.
//
// The reader takes a file: the input is written to one temporary file that
// every run rewrites. A refusal is a PackError with a message; nothing else
// may escape, and every expression the compiler makes must pass the check.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/image/pack/ModuleInf.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::string &InfPath() {
  static const std::string path = [] {
    char name[] = "/tmp/fuzz_module_inf.XXXXXX";
    const int fd = mkstemp(name);
    Check(fd >= 0);
    close(fd);
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace fl::sim;
  const std::vector<uint8_t> bytes(data, data + size);
  (void)CheckPeiDepex(bytes);
  (void)DescribeDepex(bytes);

  std::FILE *file = std::fopen(InfPath().c_str(), "wb");
  Check(file != nullptr);
  Check(std::fwrite(data, 1, size, file) == size);
  std::fclose(file);
  try {
    ModuleInf inf = ReadModuleInf(InfPath());
    // Each of the three on its own: one refused leaves the others to read.
    try {
      (void)inf.base_name();
    } catch (const PackError &) {
    }
    try {
      (void)inf.version_string();
    } catch (const PackError &) {
    }
    try {
      (void)inf.file_guid();
    } catch (const PackError &) {
    }
    if (inf.depex) {
      const std::vector<uint8_t> depex = CompileDepex(*inf.depex);
      Check(CheckPeiDepex(depex).empty());
      (void)DescribeDepex(depex);
    }
  } catch (const PackError &) {
  }
  return 0;
}
