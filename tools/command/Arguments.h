// What the command checks of the files and values it is given before it
// uses them: the mix-ups that are easy to make, said with the command that
// was probably meant.
#pragma once

#include <cstddef>
#include <string>

namespace fl::command {

// The first Count bytes of a file (fewer when it is shorter; empty when it
// cannot be read), to tell what kind of file it probably is.
std::string FileStart(const std::string &path, size_t count);
// Text that starts (after blanks) like a JSON object or array.
bool LooksLikeJson(const std::string &start);
// A value that reads like a --sink value ("2:hdmi...").
bool LooksLikeSinkArgument(const std::string &text);
// Before loading a board file: a --sink value or a binary video table
// given as the board is refused (BoardError) with what was probably meant.
void CheckBoardArgument(const std::string &path);

}  // namespace fl::command
