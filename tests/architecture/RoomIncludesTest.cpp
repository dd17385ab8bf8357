// The rooms of docs/architecture.md hold: every source file of driver/, sim/
// and tools/ lies in a room of the layout table, and includes only its own
// room and the rooms that row names in its last column. A new include that
// reaches into another room fails here until the table says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fl::test {
namespace {

namespace fs = std::filesystem;

struct Rooms {
  std::map<std::string, std::string> may_include;  // room -> the table's last column
  std::vector<std::string> longest_first;

  // The room a path (relative to the source folder) lies in, or "".
  std::string Of(const std::string &path) const {
    for (const std::string &room : longest_first) {
      if (path == room || path.rfind(room + "/", 0) == 0) return room;
    }
    return "";
  }

  bool Allows(const std::string &room, const std::string &target) const {
    const std::string &column = may_include.at(room);
    if (column.find("`" + target + "`") != std::string::npos) return true;
    const bool every_sim = column.find("every `sim/` room") != std::string::npos;
    if (every_sim && target.rfind("sim/", 0) == 0) {
      return !(target == "sim/image" && column.find("but `sim/image`") != std::string::npos);
    }
    return false;
  }
};

Rooms ReadTable(const fs::path &source) {
  Rooms rooms;
  std::ifstream in(source / "docs/architecture.md");
  const std::regex row(R"(^\| `([a-z_/]+)` \| (.*) \| (.*) \|$)");
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, row)) rooms.may_include[m[1]] = m[3];
  }
  for (const auto &[room, column] : rooms.may_include) rooms.longest_first.push_back(room);
  std::sort(rooms.longest_first.begin(), rooms.longest_first.end(),
            [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
  return rooms;
}

TEST(RoomIncludes, EverySourceIncludesOnlyTheRoomsItsRowNames) {
  const fs::path source(FL_SOURCE_DIR);
  const Rooms rooms = ReadTable(source);
  ASSERT_GT(rooms.may_include.size(), 20u) << "the layout table of docs/architecture.md was not found";
  const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<std::string> faults;
  size_t files = 0;
  for (const char *top : {"driver", "sim", "tools"}) {
    for (const auto &entry : fs::recursive_directory_iterator(source / top)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      ++files;
      const std::string path = fs::relative(entry.path(), source).generic_string();
      const std::string room = rooms.Of(path);
      if (room.empty()) {
        faults.push_back(path + ": in no room of the layout table");
        continue;
      }
      std::ifstream in(entry.path());
      std::string line;
      std::smatch m;
      for (int number = 1; std::getline(in, line); ++number) {
        if (!std::regex_search(line, m, include)) continue;
        const std::string name = m[1];
        // Driver headers are found through driver/ and driver/include.
        std::string target;
        for (const fs::path &candidate : {source / name, source / "driver" / name, source / "driver/include" / name,
                                          entry.path().parent_path() / name}) {
          if (fs::exists(candidate)) {
            target = rooms.Of(fs::relative(fs::weakly_canonical(candidate), source).generic_string());
            break;
          }
        }
        if (target.empty() || target == room || rooms.Allows(room, target)) continue;
        faults.push_back(path + ":" + std::to_string(number) + ": includes \"" + name + "\" of " + target +
                         ", which the row of " + room + " does not name");
      }
    }
  }
  EXPECT_GT(files, 100u);
  std::string text;
  for (const std::string &f : faults) text += "\n  " + f;
  EXPECT_TRUE(faults.empty()) << faults.size() << " includes outside the rooms' rows:" << text;
}

}  // namespace
}  // namespace fl::test
