// What tests that run outside tools need: a file's bytes, a shell
// command's output and status, and whether a tool is on the path.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fl::test {

inline std::vector<uint8_t> FileBytes(const std::filesystem::path &path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Runs a shell command; its standard output and error, together.
inline std::string Shell(const std::string &command, int *status) {
  std::string text;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return text;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), n);
  *status = pclose(pipe);
  return text;
}

inline bool OnPath(const char *tool) {
  int status = 0;
  Shell(std::string("command -v ") + tool, &status);
  return status == 0;
}

}  // namespace fl::test
