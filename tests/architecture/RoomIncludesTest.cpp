// The rooms of docs/architecture.md hold: every source file of driver/, sim/
// and tools/ lies in a room of the layout table, and includes only its own
// room and the rooms that row names in its last column. A new include that
// reaches into another room fails here until the table says so. The driver's
// rows form a stack: no room reaches itself through the rooms its column
// names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <istream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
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

Rooms ReadTable(std::istream &in) {
  Rooms rooms;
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

Rooms ReadTable(const fs::path &source) {
  std::ifstream in(source / "docs/architecture.md");
  return ReadTable(in);
}

// The rooms under Prefix that a row's column names (each `room` in it that
// is a row of the table).
std::vector<std::string> NamedRooms(const Rooms &rooms, const std::string &room, const std::string &prefix) {
  std::vector<std::string> named;
  const std::string &column = rooms.may_include.at(room);
  const std::regex quoted("`([a-z_/]+)`");
  for (auto it = std::sregex_iterator(column.begin(), column.end(), quoted); it != std::sregex_iterator(); ++it) {
    const std::string target = (*it)[1];
    if (target != room && target.rfind(prefix, 0) == 0 && rooms.may_include.count(target) != 0) {
      named.push_back(target);
    }
  }
  return named;
}

// A cycle among the rows under Prefix, following what each row's column
// names ("a -> b -> a"), or "" when they form a stack.
std::string FindCycle(const Rooms &rooms, const std::string &prefix) {
  std::map<std::string, int> state;  // 1 on the current path, 2 done
  std::vector<std::string> path;
  std::string cycle;
  std::function<bool(const std::string &)> visit = [&](const std::string &room) {
    state[room] = 1;
    path.push_back(room);
    for (const std::string &next : NamedRooms(rooms, room, prefix)) {
      if (state[next] == 1) {
        auto start = std::find(path.begin(), path.end(), next);
        for (auto it = start; it != path.end(); ++it) cycle += *it + " -> ";
        cycle += next;
        return true;
      }
      if (state[next] == 0 && visit(next)) return true;
    }
    path.pop_back();
    state[room] = 2;
    return false;
  };
  for (const auto &[room, column] : rooms.may_include) {
    if (room.rfind(prefix, 0) == 0 && state[room] == 0 && visit(room)) return cycle;
  }
  return "";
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

TEST(RoomIncludes, DriverRowsFormAStack) {
  const Rooms rooms = ReadTable(fs::path(FL_SOURCE_DIR));
  ASSERT_GT(rooms.may_include.count("driver/entry"), 0u);
  EXPECT_EQ(FindCycle(rooms, "driver/"), "") << "the driver rows' columns name each other in a circle";
}

// The checks on a small table: a column that names a room which names it
// back is a cycle, however long the way round; an include the row does not
// name is refused.
TEST(RoomIncludes, FixtureTablesShowACycleAndARefusedInclude) {
  std::istringstream stack(
      "| `driver/a` | bottom | nothing |\n"
      "| `driver/b` | middle | `driver/a` |\n"
      "| `driver/c` | top | `driver/a`, `driver/b` |\n");
  const Rooms good = ReadTable(stack);
  EXPECT_EQ(FindCycle(good, "driver/"), "");
  EXPECT_TRUE(good.Allows("driver/c", "driver/b"));
  EXPECT_FALSE(good.Allows("driver/b", "driver/c")) << "an include upwards is refused";
  EXPECT_FALSE(good.Allows("driver/a", "driver/b"));

  std::istringstream circle(
      "| `driver/a` | bottom | `driver/c` (a helper that lives too high) |\n"
      "| `driver/b` | middle | `driver/a` |\n"
      "| `driver/c` | top | `driver/b` |\n"
      "| `sim/x` | elsewhere | `sim/y` |\n"
      "| `sim/y` | elsewhere | `sim/x` |\n");
  const Rooms bad = ReadTable(circle);
  EXPECT_EQ(FindCycle(bad, "driver/"), "driver/a -> driver/c -> driver/b -> driver/a");
  EXPECT_EQ(FindCycle(bad, "sim/"), "sim/x -> sim/y -> sim/x");

  std::istringstream pair("| `driver/a` | one | `driver/b` |\n| `driver/b` | two | `driver/a` |\n");
  EXPECT_EQ(FindCycle(ReadTable(pair), "driver/"), "driver/a -> driver/b -> driver/a");
}

}  // namespace
}  // namespace fl::test
