// Bounded reads of regular files; see FileRead.h.
#include "sim/machine/FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fl::sim {

namespace {

std::string KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string NotAFile(const std::filesystem::path &path, const std::string &kind) {
  return path.string() + ": " + kind + ", not a file";
}

}  // namespace

std::string NonRegularFileKind(const std::filesystem::path &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return KindOfMode(st.st_mode);
}

std::vector<uint8_t> ReadRegularFile(const std::filesystem::path &path, size_t max_bytes, const char *what) {
  // Opened without waiting (a named pipe with no writer would block the
  // open itself), then refused unless it is a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    const std::string kind = NonRegularFileKind(path);
    if (!kind.empty()) throw FileReadError(NotAFile(path, kind));
    std::error_code ec;
    if (error == ENOENT && std::filesystem::is_symlink(path, ec)) {
      throw FileReadError(path.string() + ": a symbolic link to nothing (" +
                          std::filesystem::read_symlink(path, ec).string() + " does not exist)");
    }
    throw FileReadError(path.string() + ": cannot open (" + std::strerror(error) + ")");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::string kind = KindOfMode(st.st_mode);
    ::close(fd);
    throw FileReadError(NotAFile(path, kind.empty() ? "not a regular file" : kind));
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), max_bytes + 1ull)));
  uint8_t buffer[65536];
  // Reads stop one byte past the limit: a longer file is refused without
  // being read to its end.
  while (bytes.size() <= max_bytes) {
    const size_t want = std::min(sizeof buffer, max_bytes + 1 - bytes.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw FileReadError(path.string() + ": read error (" + std::strerror(error) + ")");
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  if (bytes.size() > max_bytes) {
    throw FileReadError(path.string() + ": longer than " + std::to_string(max_bytes) + " bytes, the most " + what +
                        " may hold");
  }
  return bytes;
}

}  // namespace fl::sim
