// A file name in the temporary folder that no other test program running
// at the same time uses: the process id goes in before the extension.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace fl::test {

inline std::string UniqueTempPath(const std::string &name) {
  const std::filesystem::path file(name);
  return (std::filesystem::temp_directory_path() /
          (file.stem().string() + "-" + std::to_string(::getpid()) + file.extension().string()))
      .string();
}

}  // namespace fl::test
