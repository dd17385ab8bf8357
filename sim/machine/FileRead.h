// Reading a whole file that comes from outside (a board, a table, an EDID,
// an image, an .inf): only a regular file is read, and never more than a
// limit, so that a device (/dev/zero), a named pipe or a directory given by
// mistake is refused by name at once instead of read until memory runs out
// or waited on for ever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fl::sim {

// What is wrong, starting with the file's name: "PATH: a directory, not a
// file", "PATH: a named pipe (FIFO), not a file", "PATH: cannot open (No
// such file or directory)", "PATH: longer than 65535 bytes, the most a
// video table may hold".
class FileReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "a directory", "a character device", "a named pipe (FIFO)", ... for
// what is at Path when it is not a regular file (symbolic links followed);
// "" for a regular file or nothing at all.
std::string NonRegularFileKind(const std::filesystem::path &path);

// The file's bytes; What names the kind of file for the limit's message
// ("a video table"). Throws FileReadError.
std::vector<uint8_t> ReadRegularFile(const std::filesystem::path &path, size_t max_bytes, const char *what);

}  // namespace fl::sim
