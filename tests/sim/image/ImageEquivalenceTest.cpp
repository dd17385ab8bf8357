// The shipped image and the library are the same driver: each case is run
// by the command twice, once with the library linked into it and once with
// --image (the IA32 PE32 image on the emulated processor), and the two
// reports must agree in every field (statuses, mode, outputs and verdicts,
// pictures, bus access count, virtual time per step, hang), as must the
// exit status and the error text. Only the report's "image" and "fault"
// fields belong to image runs alone. Cases: the built-in board, the example
// boards, hostile tables (wrong sum, lying block sizes, tables cut short),
// fault switches, a hang, and a sample of the real monitors' EDIDs; and, on
// the machine directly, failures of the PEI core.
#include <gtest/gtest.h>

#include <cmath>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sim/board/Board.h"
#include "tools/command/Command.h"
#include "sim/table/VideoTableBuilder.h"
#include "sim/image/ImageRun.h"
#include "sim/image/PeImage.h"
#include "sim/machine/Machine.h"
#include "sim/boot/Boot.h"
#include "sim/boot/PeiCore.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct CommandRun {
  int status;
  std::string err;
  json report;
};

CommandRun Firstlight(std::vector<std::string> args) {
  args.insert(args.begin(), "firstlight");
  std::ostringstream out, err;
  CommandRun r{RunFirstlight(args, out, err), err.str(), json()};
  try {
    r.report = json::parse(out.str());
  } catch (const json::parse_error &) {
    r.report = out.str();
  }
  return r;
}

// The keys whose values differ, with both values.
std::string Differences(const json &library, const json &image) {
  std::string text;
  for (auto it = library.begin(); it != library.end(); ++it) {
    if (!image.contains(it.key()) || image[it.key()] != it.value())
      text += "\n  " + it.key() + ":\n    library " + it.value().dump() + "\n    image   " +
              (image.contains(it.key()) ? image[it.key()].dump() : "(missing)");
  }
  for (auto it = image.begin(); it != image.end(); ++it)
    if (!library.contains(it.key())) text += "\n  " + it.key() + " only in the image's report";
  return text;
}

// The bytes an exhausted pool had handed out differ of necessity: the IA32
// image's records hold 32-bit pointers, the 64-bit library's 64-bit ones.
// The count of allocations, and everything else, must agree.
void PoolBytesAside(json &value) {
  static const std::regex kPoolBytes("(PEI pool exhausted after [0-9]+ allocations?) \\([0-9]+ bytes\\)");
  if (value.is_string()) {
    value = std::regex_replace(value.get<std::string>(), kPoolBytes, "$1");
  } else if (value.is_structured()) {
    for (auto &item : value) PoolBytesAside(item);
  }
}

// The image carries no profile marks: its profile has the three calls
// (entry point, DisplayInit, DisplayGetMode). The library's steps inside
// DisplayInit are summed into one so that both say the same; the pool's
// byte count is set aside as above.
void ProfileAside(json &report) {
  if (report.contains("pool") && report["pool"].is_object()) report["pool"].erase("bytes");
  if (!report.contains("profile") || !report["profile"].is_array()) return;
  json calls = json::array();
  for (const json &step : report["profile"]) {
    const std::string name = step["step"] == "entry point" || step["step"] == "DisplayGetMode"
                                 ? step["step"].get<std::string>()
                                 : "DisplayInit";
    if (calls.empty() || calls.back()["step"] != name) {
      calls.push_back({{"step", name}, {"time_us", 0.0}, {"accesses", 0}, {"stalls", 0}, {"stalled_us", 0.0}});
    }
    json &c = calls.back();
    c["time_us"] = std::round((c["time_us"].get<double>() + step["time_us"].get<double>()) * 1000.0) / 1000.0;
    c["accesses"] = c["accesses"].get<uint64_t>() + step["accesses"].get<uint64_t>();
    c["stalls"] = c["stalls"].get<uint64_t>() + step["stalls"].get<uint64_t>();
    c["stalled_us"] = std::round((c["stalled_us"].get<double>() + step["stalled_us"].get<double>()) * 1000.0) / 1000.0;
  }
  // A call that took no time and made no access says nothing (the library
  // leaves DisplayInit's own step out then).
  json said = json::array();
  for (const json &c : calls) {
    if (c["time_us"].get<double>() != 0 || c["accesses"].get<uint64_t>() != 0) said.push_back(c);
  }
  report["profile"] = said;
}

class ImageEquivalence : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ImageModeBuilt()) GTEST_SKIP() << "this build has no image mode (FL_IMAGE_MODE=OFF or no libunicorn-dev)";
    image_ = FL_FIRMWARE_IMAGE;
    if (image_.empty() || !fs::exists(image_))
      GTEST_SKIP() << "no firmware image in this build (it is built by the default preset, FL_BUILD_FIRMWARE=ON)";
    dir_ = fs::temp_directory_path() / ("fl-image-equivalence-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string Write(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return (dir_ / name).string();
  }
  std::string WriteText(const std::string &name, const std::string &text) {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }

  void ExpectSame(const std::string &name, std::vector<std::string> args) {
    SCOPED_TRACE(name);
    args.insert(args.begin(), {"run", "--json"});
    const CommandRun library = Firstlight(args);
    args.insert(args.end(), {"--image", image_});
    const CommandRun image = Firstlight(args);
    EXPECT_EQ(library.status, image.status) << image.err;
    EXPECT_EQ(library.err, image.err);
    if (!library.report.is_object()) {  // refused before any boot: the same words
      EXPECT_EQ(library.report, image.report);
      ++compared_;
      return;
    }
    ASSERT_TRUE(image.report.is_object()) << image.err;
    EXPECT_TRUE(image.report["fault"].is_null()) << image.report["fault"];
    json stripped = image.report;
    stripped.erase("image");
    stripped.erase("fault");
    json expected = library.report;
    PoolBytesAside(expected);
    PoolBytesAside(stripped);
    ProfileAside(expected);
    ProfileAside(stripped);
    EXPECT_EQ(expected, stripped) << Differences(expected, stripped);
    ++compared_;
  }

  std::string image_;
  fs::path dir_;
  unsigned compared_ = 0;
};

TEST_F(ImageEquivalence, BoardsTablesFaultsAndMonitorsGiveTheSameReport) {
  ExpectSame("built-in board", {});
  ExpectSame("no display", {"--sink", "none"});
  for (const auto &entry : fs::directory_iterator(fs::path(FL_SOURCE_DIR) / "boards")) {
    if (entry.path().extension() == ".json") ExpectSame(entry.path().filename().string(), {entry.path().string()});
  }

  // Hostile tables on the boards whose tables have the most to read.
  for (const char *name : {"laptop-edp-dp.json", "tablet-dsi.json"}) {
    const std::string board = (fs::path(FL_SOURCE_DIR) / "boards" / name).string();
    const std::vector<uint8_t> table = LoadBoardFile(board).table;
    for (size_t length = 70; length < table.size(); length += 61) {
      std::vector<uint8_t> cut(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(length));
      cut[24] = static_cast<uint8_t>(length);
      cut[25] = static_cast<uint8_t>(length >> 8);
      ExpectSame(std::string(name) + " cut at " + std::to_string(length),
                 {board, "--table", Write("cut.bin", cut)});
    }
  }
  ExpectSame("signature sum 273", {"--table", Write("sum.bin", VideoTableBuilder().signature_sum(273).build())});
  ExpectSame("no blocks", {"--table", Write("empty.bin", VideoTableBuilder().build())});
  ExpectSame("block size past the table's end",
             {"--table", Write("lying.bin", VideoTableBuilder().block_with_size(2, 0xFFF0, {1, 2, 3}).build())});

  // Fault switches and a hang. (A pool limit in bytes is not among them:
  // the records are smaller in the IA32 image than in the 64-bit library,
  // so the two run out at different allocations.)
  ExpectSame("table shorter than its header", {"--table", Write("short.bin", std::vector<uint8_t>(26, 0))});
  const char *const boards[] = {
      R"({"table": {"version": 191}, "faults": {"power_gate_stuck": true}})",
      R"({"faults": {"pll_never_locks": true}})",
      R"({"faults": {"pool_fail_at_allocation": 3}})",
      R"({"budget": {"accesses": 20000}})",
      R"({"budget": {"virtual_time_us": 30000}})",
  };
  unsigned n = 0;
  for (const char *text : boards) {
    // Board files name their tables and sinks; these take the built-in board's.
    json board = json::parse(text);
    json base = json::parse(R"({"table": {"version": 191, "child_devices": [
        {"handle": "0x0040", "type": "hdmi", "port": 2, "ddc_pin": 2, "aux_channel": "0x20"}]}})");
    base.update(board);
    ExpectSame(text, {WriteText("board" + std::to_string(n++) + ".json", base.dump()),
                      "--sink", "2:hdmi:" + (fs::path(FL_SOURCE_DIR) / "boards/edid/hdmi-monitor-1080p.txt").string()});
  }

  // Real monitors: every eighth EDID of the sample in the tree.
  std::vector<fs::path> edids;
  for (const auto &entry : fs::directory_iterator(fs::path(FL_SOURCE_DIR) / "tests/data/edid/corpus"))
    if (entry.path().extension() == ".txt") edids.push_back(entry.path());
  std::sort(edids.begin(), edids.end());
  for (size_t i = 0; i < edids.size(); i += 8)
    ExpectSame(edids[i].filename().string(), {"--sink", "2:hdmi:" + edids[i].string()});
  EXPECT_GE(compared_, 20u);
}

// The PEI core's answers reach the image as they reach the library: an
// InstallPpi that fails (the entry point says EFI_DEVICE_ERROR), a platform
// without the stall PPI (the service is installed, DisplayInit answers
// EFI_NOT_READY before any access), one whose stall PPI comes from a module
// dispatched after the display module (found at DisplayInit: the board
// lights), a pool that is full from the start.
TEST_F(ImageEquivalence, PeiCoreFailuresGiveTheSameStatuses) {
  const PeImage image = ReadPeImageFile(image_);
  const Board board = DefaultBoard();
  struct Case {
    const char *name;
    void (*set)(Machine &);
    std::optional<EFI_STATUS> init;  // what DisplayInit must answer, where the case decides it
  };
  const Case cases[] = {
      {"InstallPpi fails", [](Machine &m) { m.pei().fail_install_with(EFI_OUT_OF_RESOURCES); }, std::nullopt},
      {"no stall PPI", [](Machine &m) { m.pei().set_stall_service(PeiCore::StallService::kAbsent); }, EFI_NOT_READY},
      {"stall PPI installed after the module",
       [](Machine &m) { m.pei().set_stall_service(PeiCore::StallService::kAfterModule); }, EFI_SUCCESS},
      {"pool fails at once", [](Machine &m) { m.pei().fail_allocation_at(1); }, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Machine> a = MakeBoardMachine(board), b = MakeBoardMachine(board);
    c.set(*a);
    c.set(*b);
    const BootResult library = RunBoot(*a, board.table);
    const BootResult emulated = RunBoot(*b, board.table, image);
    ASSERT_FALSE(emulated.fault) << *emulated.fault;
    EXPECT_EQ(StatusName(library.entry_status), StatusName(emulated.entry_status));
    EXPECT_EQ(library.service_found, emulated.service_found);
    EXPECT_EQ(StatusName(library.init_status), StatusName(emulated.init_status));
    EXPECT_EQ(StatusName(library.get_mode_status), StatusName(emulated.get_mode_status));
    EXPECT_EQ(library.accesses, emulated.accesses);
    EXPECT_EQ(library.boot_time_us, emulated.boot_time_us);
    EXPECT_EQ(a->pei().stall_calls(), b->pei().stall_calls());
    if (c.init) {
      EXPECT_TRUE(emulated.service_found);
      EXPECT_EQ(StatusName(emulated.init_status), StatusName(*c.init));
      if (*c.init == EFI_NOT_READY) {
        EXPECT_EQ(emulated.accesses, 0u);
      }
    }
  }
}

// The same bus accesses, one by one, at the same virtual times.
TEST_F(ImageEquivalence, TraceIsTheSameLineForLine) {
  const std::string library = (dir_ / "library.trace").string(), image = (dir_ / "image.trace").string();
  ASSERT_EQ(Firstlight({"run", "--trace", library}).status, kExitOk);
  ASSERT_EQ(Firstlight({"run", "--trace", image, "--image", image_}).status, kExitOk);
  std::ifstream a(library), b(image);
  std::string la, lb;
  size_t line = 0;
  while (true) {
    const bool more_a = static_cast<bool>(std::getline(a, la)), more_b = static_cast<bool>(std::getline(b, lb));
    ++line;
    ASSERT_EQ(more_a, more_b) << "one trace ends at line " << line;
    if (!more_a) break;
    ASSERT_EQ(la, lb) << "line " << line;
  }
  EXPECT_GT(line, 1000u);
}

}  // namespace
}  // namespace fl::sim
