// The boot-time profile: the steps the driver's marks name, in the order of
// DisplayInit, that add up to the boot's own totals, on the built-in board
// and every example board, and in the report (JSON and text).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "sim/board/Board.h"
#include "tools/report/RunReport.h"
#include "sim/boot/Boot.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

std::vector<std::string> Names(const BootResult &boot) {
  std::vector<std::string> names;
  for (const ProfileStep &s : boot.profile) names.push_back(s.device.empty() ? s.step : s.step + " " + s.device);
  return names;
}

struct ProfileCase {
  const char *board;  // empty: the built-in one
  // The steps up to the output sets; what follows depends on what lights:
  // mode selection, activation, an enable per lit device, DisplayGetMode.
  std::vector<std::string> steps;
};

class BootProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(BootProfileTest, StepsInOrderAddUpToTheBoot) {
  const ProfileCase &c = GetParam();
  const Board board = *c.board ? LoadBoardFile(std::string(FL_SOURCE_DIR) + "/boards/" + c.board) : DefaultBoard();
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  ASSERT_FALSE(boot.hang) << *boot.hang;
  std::vector<std::string> names = Names(boot);
  ASSERT_GE(names.size(), c.steps.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + c.steps.size()), c.steps);
  std::vector<std::string> tail(names.begin() + c.steps.size(), names.end());
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail.back(), "DisplayGetMode");
  if (tail.size() > 1) {
    EXPECT_EQ(tail[0], "mode selection");
    ASSERT_GE(tail.size(), 3u);
    EXPECT_EQ(tail[1], "activation");
    // Every enable, then the backlight of each lit panel, each after its
    // device's enable.
    size_t i = 2;
    std::vector<std::string> enabled;
    for (; i + 1 < tail.size() && tail[i].rfind("enable ", 0) == 0; ++i) enabled.push_back(tail[i].substr(7));
    EXPECT_FALSE(enabled.empty());
    for (; i + 1 < tail.size(); ++i) {
      ASSERT_EQ(tail[i].rfind("backlight ", 0), 0u) << tail[i];
      EXPECT_NE(std::find(enabled.begin(), enabled.end(), tail[i].substr(10)), enabled.end()) << tail[i];
    }
  }
  uint64_t ns = 0, accesses = 0, stalled = 0;
  for (const ProfileStep &s : boot.profile) ns += s.time_ns, accesses += s.accesses, stalled += s.stalled_ns;
  EXPECT_NEAR(ns / 1000.0, boot.boot_time_us, 0.001);
  EXPECT_EQ(accesses, boot.accesses);
  EXPECT_NEAR(stalled / 1000.0, boot.stalled_us, 0.001);
  // The floor lies between the bus time and the step's time: a step can
  // need no less than its accesses took and no more than it took.
  for (const ProfileStep &s : boot.profile) {
    ASSERT_TRUE(s.floor_ns) << s.step << " " << s.device;
    EXPECT_GE(*s.floor_ns, s.bus_ns()) << s.step << " " << s.device;
    EXPECT_LE(*s.floor_ns, s.time_ns) << s.step << " " << s.device;
  }
}

const std::vector<std::string> kUpToDetection = {"entry point", "controller check", "table",
                                                 "bring-up",    "device records",   "detection"};
std::vector<std::string> With(std::vector<std::string> more) {
  std::vector<std::string> all = kUpToDetection;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BootProfileTest,
    ::testing::Values(ProfileCase{"", With({"detection HDMI port 2", "detection DVI port 2", "output sets"})},
                      ProfileCase{"laptop-edp-dp.json",
                                  With({"detection eDP port 1", "detection DP port 2", "detection HDMI port 2",
                                        "detection DVI port 2", "output sets"})},
                      ProfileCase{"tablet-dsi.json", With({"detection DSI port A", "output sets"})}),
    [](const auto &info) {
      std::string name = *info.param.board ? std::filesystem::path(info.param.board).stem().string() : "builtin";
      for (char &ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// The lit HDMI boot: the EDID reads over DDC are bus time of detection, the
// frame and the power-up waits are stalls of the enable; the report carries
// the same steps.
TEST(BootProfile, SaysWhereTheDefaultBoardWaits) {
  const Board board = DefaultBoard();
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  ASSERT_FALSE(boot.hang);
  auto step = [&](const std::string &name) -> const ProfileStep & {
    for (const ProfileStep &s : boot.profile) {
      if ((s.device.empty() ? s.step : s.step + " " + s.device) == name) return s;
    }
    throw std::runtime_error("no step " + name);
  };
  const ProfileStep &detect = step("detection HDMI port 2");
  EXPECT_GT(detect.bus_ns(), detect.stalled_ns);
  EXPECT_EQ(Names(boot).back(), "DisplayGetMode");
  const ProfileStep &enable = step("enable HDMI port 2");
  EXPECT_GT(enable.stalled_ns, enable.bus_ns());
  EXPECT_GT(enable.stalls, 0u);

  const nlohmann::ordered_json report = RunReportJson(board, boot);
  ASSERT_TRUE(report["profile"].is_array());
  ASSERT_EQ(report["profile"].size(), boot.profile.size());
  EXPECT_EQ(report["profile"][0]["step"], "entry point");
  EXPECT_TRUE(report["profile"][0]["device"].is_null());
  const std::string text = RunReportText(report);
  EXPECT_NE(text.find("\nprofile     step"), std::string::npos) << text;
  EXPECT_NE(text.find("enable HDMI port 2"), std::string::npos) << text;
  // And the pool the boot took.
  EXPECT_GT(boot.pool_bytes, 0u);
  EXPECT_EQ(report["pool"]["bytes"], boot.pool_bytes);
  EXPECT_NE(text.find("\npool        " + std::to_string(boot.pool_bytes) + " bytes in " +
                      std::to_string(boot.pool_allocations) + " allocations\n"),
            std::string::npos)
      << text;
}

// The floor counts what the parts said they needed: the eDP panel's
// power-up (90 ms on the laptop board) in its detection, and the backlight
// 40 ms after the video in its enable; waiting longer than a part needs
// shows as the gap between time and floor (a panel given a longer
// power-up delay by its table waits longer, needing no more).
TEST(BootProfile, FloorIsWhatThePartsNeeded) {
  auto boot = [](int power_up_delay) {
    std::ifstream in(std::string(FL_SOURCE_DIR) + "/boards/laptop-edp-dp.json");
    nlohmann::json j = nlohmann::json::parse(in);
    j["table"]["edp_panels"][0]["power_up_polling"] = false;
    j["table"]["edp_panels"][0]["power_up_delay"] = power_up_delay;
    const Board board = ParseBoard(j.dump(), "laptop-edp-dp.json", std::string(FL_SOURCE_DIR) + "/boards");
    std::unique_ptr<Machine> machine = MakeBoardMachine(board);
    BootResult r = RunBoot(*machine, board.table);
    EXPECT_FALSE(r.hang);
    return r;
  };
  auto step = [](const BootResult &r, const std::string &name) -> ProfileStep {
    for (const ProfileStep &s : r.profile) {
      if (s.step + " " + s.device == name) return s;
    }
    ADD_FAILURE() << "no step " << name;
    return {};
  };
  const BootResult near = boot(1000), far = boot(3000);  // 100 ms, 300 ms
  const ProfileStep a = step(near, "detection eDP port 1"), b = step(far, "detection eDP port 1");
  ASSERT_TRUE(a.floor_ns && b.floor_ns);
  EXPECT_GE(*a.floor_ns, 90'000'000u);
  EXPECT_NEAR(double(b.time_ns) - double(a.time_ns), 200e6, 1e6) << "the table's delay is waited";
  EXPECT_NEAR(double(*b.floor_ns), double(*a.floor_ns), 1e6) << "and the panel needs no more";
  // The panel's 40 ms of video before the backlight.
  const ProfileStep backlight = step(near, "backlight eDP port 1");
  ASSERT_TRUE(backlight.floor_ns);
  EXPECT_GE(*backlight.floor_ns, 40'000'000u);
}

// A boot that stops at the controller check has the steps up to there.
TEST(BootProfile, StopsWhereDisplayInitStops) {
  Board board = DefaultBoard();
  board.machine.vendor_id = 0x1234;
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  EXPECT_EQ(Names(boot), (std::vector<std::string>{"entry point", "controller check", "DisplayGetMode"}));
}

}  // namespace
}  // namespace fl::sim
