// `firstlight run --timeline FILE.svg --vcd FILE` on the board with two
// displays: the SVG, read with an XML parser, has a labelled row for the
// steps, the stalls, both ports' hot-plug, the panel's link states, the
// panel's supply and backlight and both pipes' video and vertical blanks;
// the VCD has the same signals and reads in the waveform viewer's own
// converter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#if FL_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

#include "tools/command/Command.h"

using namespace fl::command;

namespace fl::sim {
namespace {

namespace fs = std::filesystem;

class TimelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("fl-timeline-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ostringstream out, err;
    status = RunFirstlight({"firstlight", "run", std::string(FL_SOURCE_DIR) + "/boards/laptop-edp-hdmi.json",
                            "--timeline", (dir / "boot.svg").string(), "--vcd", (dir / "boot.vcd").string()},
                           out, err);
    error = err.str();
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
  int status = -1;
  std::string error;
};

TEST_F(TimelineTest, SvgHasEveryRowLabelled) {
  ASSERT_EQ(status, kExitOk) << error;
#if !FL_HAVE_PUGIXML
  GTEST_SKIP() << "no XML parser library for this build (Debian's libpugixml-dev is 64-bit only)";
#else
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_file((dir / "boot.svg").c_str());
  ASSERT_TRUE(parsed) << parsed.description() << " at byte " << parsed.offset;
  const pugi::xml_node svg = doc.child("svg");
  ASSERT_TRUE(svg);
  EXPECT_STREQ(svg.attribute("xmlns").value(), "http://www.w3.org/2000/svg");
  std::map<std::string, pugi::xml_node> rows;
  for (pugi::xml_node g : svg.children("g")) rows[g.attribute("data-name").value()] = g;
  for (const char *name : {"step", "stall", "hot-plug port 1", "hot-plug port 2", "DP link port 1",
                           "panel power B supply (port 1)", "panel power B backlight (port 1)", "display PWM B",
                           "pipe A running", "pipe A vertical blank", "pipe B running", "pipe B vertical blank"}) {
    ASSERT_TRUE(rows.count(name)) << name;
    EXPECT_STREQ(rows[name].child("text").child_value(), name) << "each row carries its label";
  }
  // Every step bar says what it is; the steps include both enables.
  std::string steps;
  for (pugi::xml_node rect : rows["step"].children("rect")) steps += std::string(rect.child("title").child_value()) + "\n";
  EXPECT_THAT(steps, ::testing::HasSubstr("enable eDP port 1: "));
  EXPECT_THAT(steps, ::testing::HasSubstr("enable HDMI port 2: "));
  // Each pipe shows frames: some vertical blanks after its video started.
  for (const char *name : {"pipe A vertical blank", "pipe B vertical blank"}) {
    EXPECT_GE(std::distance(rows[name].children("line").begin(), rows[name].children("line").end()), 1) << name;
  }
  // The backlight comes on after pipe B's video (the panel's pipe).
  auto x_of = [](pugi::xml_node row) { return row.child("rect").attribute("x").as_double(); };
  EXPECT_GT(x_of(rows["panel power B backlight (port 1)"]), x_of(rows["pipe B running"]));
  // The panel's link goes through both training patterns and the idle
  // pattern, in this order, to the video, which lasts to the end; the video
  // starts after the panel's hot-plug was seen high in the enable.
  std::vector<std::string> states;
  for (pugi::xml_node rect : rows["DP link port 1"].children("rect")) {
    const std::string title = rect.child("title").child_value();
    states.push_back(title.substr(0, title.find(':')));
  }
  const std::vector<std::string> enable_states = {"training 1", "training 2", "idle", "video"};
  ASSERT_GE(states.size(), enable_states.size());
  EXPECT_EQ(std::vector<std::string>(states.end() - 4, states.end()), enable_states);
  auto last_x = [](pugi::xml_node row) {
    double x = 0;
    for (pugi::xml_node rect : row.children("rect")) x = rect.attribute("x").as_double();
    return x;
  };
  EXPECT_GT(last_x(rows["DP link port 1"]), last_x(rows["hot-plug port 1"]));
  // The HDMI monitor's hot-plug is high from its detection to the end.
  EXPECT_LT(x_of(rows["hot-plug port 2"]), x_of(rows["pipe A running"]));
  // Every bar lies inside the drawing.
  const double width = svg.attribute("width").as_double();
  for (auto &[name, row] : rows) {
    for (pugi::xml_node rect : row.children("rect")) {
      EXPECT_GE(rect.attribute("x").as_double(), 0) << name;
      EXPECT_LE(rect.attribute("x").as_double() + rect.attribute("width").as_double(), width + 0.01) << name;
    }
  }
#endif
}

TEST_F(TimelineTest, VcdReadsInTheWaveformTools) {
  ASSERT_EQ(status, kExitOk) << error;
  std::ifstream in(dir / "boot.vcd");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_THAT(text.str(), ::testing::HasSubstr("$enddefinitions $end"));
  EXPECT_THAT(text.str(), ::testing::HasSubstr(" pipe_B_vertical_blank $end"));
  EXPECT_THAT(text.str(), ::testing::HasSubstr(" hot-plug_port_1 $end"));
  EXPECT_THAT(text.str(), ::testing::HasSubstr(" DP_link_port_1 $end"));
  EXPECT_THAT(text.str(), ::testing::HasSubstr("straining_1 "));
  EXPECT_THAT(text.str(), ::testing::HasSubstr("svideo "));
  if (std::system("command -v vcd2fst >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "vcd2fst (Debian package gtkwave) is not installed";
  }
  const std::string command = "vcd2fst " + (dir / "boot.vcd").string() + " " + (dir / "boot.fst").string() + " > " +
                              (dir / "vcd2fst.log").string() + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream log(dir / "vcd2fst.log");
  std::stringstream said;
  said << log.rdbuf();
  EXPECT_EQ(said.str(), "") << "vcd2fst complained";
  EXPECT_GT(fs::file_size(dir / "boot.fst"), 0u);
}

}  // namespace
}  // namespace fl::sim
