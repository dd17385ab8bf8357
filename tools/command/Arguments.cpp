// Checks of the command's arguments; see Arguments.h.
#include "tools/command/Arguments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "sim/board/Board.h"
#include "sim/board/JsonCursor.h"
#include "sim/table/TableLayout.h"

namespace fl::command {

using namespace fl::sim;

std::string FileStart(const std::string &path, size_t count) {
  // Only a regular file is looked into: a named pipe would block the read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  std::string start(count, '\0');
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    do {
      n = ::read(fd, start.data(), count);
    } while (n < 0 && errno == EINTR);
  }
  ::close(fd);
  start.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return start;
}

bool LooksLikeJson(const std::string &start) {
  const size_t first = start.find_first_not_of(" \t\r\n");
  return first != std::string::npos && (start[first] == '{' || start[first] == '[');
}

bool LooksLikeSinkArgument(const std::string &text) {
  return text.size() >= 3 && text[0] >= '1' && text[0] <= '3' && text[1] == ':';
}

void CheckBoardArgument(const std::string &path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (LooksLikeSinkArgument(path)) {
      throw BoardError(CutToken(path) + ": no such board file; did you mean --sink " + CutToken(path) +
                       "? (each --sink takes one value: repeat --sink for more displays)");
    }
    return;  // the loader says it cannot open it
  }
  if (!std::filesystem::is_regular_file(path, ec)) return;
  const std::string start = FileStart(path, 64);
  if (start.empty() || LooksLikeJson(start)) return;
  unsigned sum = 0;
  for (size_t i = 0; i < 4 && i < start.size(); ++i) sum += static_cast<uint8_t>(start[i]);
  const bool binary = start.find('\0') != std::string::npos || sum == table_format::kSignatureSum;
  if (binary) {
    throw BoardError(path + ": a binary file, not a board (JSON); a video table is run with `firstlight run --table " +
                     path + "`");
  }
}

}  // namespace fl::command
