// `firstlight run` on the tablet board: the DSI output with its link and
// backlight, and the DSI panel with its verdict and command log, in the text
// and the JSON report.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/command/Command.h"
#include "support/TempPath.h"

using namespace fl::command;  // the command and its report

namespace fl::sim {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Boots the tablet board in-process through RunFirstlight and checks what the JSON and text
// reports say about its DSI output and panel. Tablet gives the path of the board file, TabletJson
// parses it into a document a test can change, and RunBoardJson writes such a changed board to a
// temporary file, runs it and returns the parsed report. The last test uses small boards written
// out in place, each with one bad sink or panel key, and checks for the input error status and the
// message.
std::string Tablet() { return (std::filesystem::path(FL_SOURCE_DIR) / "boards" / "tablet-dsi.json").string(); }

TEST(DsiCommand, ReportsTheDsiOutputAndThePanel) {
  std::ostringstream out, err;
  // ASSERT stops the test here on failure, since the lines below parse and index a report that
  // would not be there. The error text is attached to show why the run failed.
  ASSERT_EQ(RunFirstlight({"firstlight", "run", Tablet(), "--json"}, out, err), kExitOk) << err.str();
  const json r = json::parse(out.str());
  ASSERT_EQ(r["outputs"].size(), 1u);
  const json &o = r["outputs"][0];
  EXPECT_EQ(o["kind"], "DSI");
  EXPECT_EQ(o["port"], "A");
  EXPECT_EQ(o["verdict"], "shows image");
  // The whole object is compared, so an extra or missing link key fails the test as well as a
  // wrong value.
  EXPECT_EQ(o["link"], json({{"lanes", 4}, {"bit_rate_mbps", 500.0}, {"burst", true}, {"dual_link", false}}));
  EXPECT_EQ(o["backlight"]["on"], true);
  EXPECT_EQ(o["picture"]["width"], 800);

  ASSERT_EQ(r["sinks"].size(), 1u);
  const json &s = r["sinks"][0];
  EXPECT_EQ(s["port"], "A");
  EXPECT_EQ(s["kind"], "dsi");
  EXPECT_EQ(s["verdict"], "shows image");
  // exit_sleep_mode (sequence 2), the turn-on request, set_display_on (sequence 3).
  std::vector<std::string> seen;
  // A command without a string under "dcs" is recorded by its type instead; that is how the
  // turn-on request gets into the list. Comparing the full vector then checks names, count and
  // order at once.
  for (const json &c : s["commands"]) {
    seen.push_back(c["dcs"].is_string() ? c["dcs"].get<std::string>() : c["type"].get<std::string>());
    EXPECT_EQ(c["outcome"], "taken");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"exit_sleep_mode", "turn on peripheral", "set_display_on"}));
  EXPECT_EQ(s["commands"][0]["mode"], "LP");
  EXPECT_EQ(s["commands"][0]["bytes"], "11 00");

  // The second run gets streams of its own, so the text report does not land behind the JSON one.
  std::ostringstream text, text_err;
  ASSERT_EQ(RunFirstlight({"firstlight", "run", Tablet()}, text, text_err), kExitOk);
  EXPECT_THAT(text.str(), HasSubstr("DSI on port A, pipe A: 800 x 1280"));
  EXPECT_THAT(text.str(), HasSubstr("link 4 lanes at 500.00 Mbit/s per lane, burst"));
  EXPECT_THAT(text.str(), HasSubstr("port A: dsi, no EDID, 3 commands received; shows image"));
}

// Reads in blocks until fread returns 0 and parses the text afresh on each call, so the changes
// one case makes to its document do not reach the next.
json TabletJson() {
  std::FILE *f = std::fopen(Tablet().c_str(), "r");
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return json::parse(text);
}

json RunBoardJson(const json &board) {
  const std::string path = fl::test::UniqueTempPath("fl-dsi-board.json");
  std::FILE *f = std::fopen(path.c_str(), "w");
  const std::string text = board.dump();
  std::fputs(text.c_str(), f);
  std::fclose(f);
  std::ostringstream out, err;
  EXPECT_EQ(RunFirstlight({"firstlight", "run", path, "--json"}, out, err), kExitOk) << err.str();
  return json::parse(out.str());
}

TEST(DsiCommand, DevicesSayWhatBecameOfThePanel) {
  // Without its sequence block the panel's enable stops at the first
  // sequence: its reset is never released.
  json board = TabletJson();
  board["table"].erase("panel_sequences");
  const json r = RunBoardJson(board);
  // RunBoardJson has already checked for kExitOk: a DisplayInit that returns an error is still a
  // completed run, and its failure shows only in the report.
  EXPECT_EQ(r["init_status"], "EFI_INVALID_PARAMETER");
  ASSERT_EQ(r["devices"].size(), 1u);
  // The reason joins two views: the status DisplayInit returned, and what the simulated panel
  // itself says about its signal.
  EXPECT_EQ(r["devices"][0]["reason"],
            "panel (dsi): not lit (DisplayInit: EFI_INVALID_PARAMETER); the panel says: no signal: panel held in "
            "reset (GPIO 52 low)");
  EXPECT_EQ(r["outputs"].size(), 0u);

  // A DSI output beside an HDMI connector that stays dark (its HDMI and DVI
  // records): every record is reported, the DSI output's port "A" among the
  // outputs the TMDS records are looked up in.
  json mixed = TabletJson();
  // This port is the number 2 while the DSI port is the string "A", so code that matches ports has
  // to cope with both types in one report.
  mixed["table"]["child_devices"].push_back(
      {{"handle", "0x0040"}, {"type", "hdmi"}, {"port", 2}, {"ddc_pin", 2}, {"aux_channel", "0x20"}});
  mixed["sinks"].push_back(
      {{"port", 2}, {"kind", "hdmi"},
       {"edid", (std::filesystem::path(FL_SOURCE_DIR) / "boards/edid/hdmi-monitor-1080p.txt").string()}});
  const json m = RunBoardJson(mixed);
  ASSERT_EQ(m["devices"].size(), 3u);
  EXPECT_EQ(m["devices"][0]["detected"], true);
  EXPECT_THAT(m["devices"][0]["reason"].get<std::string>(), HasSubstr("lit on DSI port A"));
  // The HDMI connector has a display attached but was not lit, so it counts among the devices and
  // not among the outputs.
  EXPECT_EQ(m["outputs"].size(), 1u);

  // The same beside a dual-mode DisplayPort connector and a built-in eDP
  // record: their reasons look for DP and eDP outputs among the DSI one.
  json dp = TabletJson();
  dp["table"]["child_devices"].push_back(
      {{"handle", "0x0040"}, {"type", "dp-hdmi-dvi"}, {"port", 2}, {"ddc_pin", 2}, {"aux_channel", "0x20"}});
  dp["table"]["child_devices"].push_back({{"handle", "0x0004"}, {"type", "edp"}, {"port", 1}, {"aux_channel", "0x10"}});
  const std::filesystem::path edid = std::filesystem::path(FL_SOURCE_DIR) / "boards/edid";
  dp["sinks"].push_back({{"port", 2}, {"kind", "dp"}, {"edid", (edid / "dp-monitor-1080p.txt").string()}});
  dp["sinks"].push_back({{"port", 1}, {"kind", "edp"}, {"edid", (edid / "edp-panel-1080p.txt").string()}});
  const json d = RunBoardJson(dp);
  // One device is the DSI panel, so the two added child devices account for the other four: a
  // child device can give more than one entry.
  EXPECT_EQ(d["devices"].size(), 5u);
  EXPECT_EQ(d["outputs"].size(), 1u);
}

TEST(DsiCommand, DsiPanelKeysAreChecked) {
  struct Case {
    const char *panel;
    const char *message;
  };
  const Case cases[] = {
      {R"({"power": "pmic"})", "/sinks/0/panel/timing: required key missing"},
      {R"({"timing": {"pixel_clock_khz": 1, "h_active": 8, "h_blank": 8, "v_active": 8, "v_blank": 8}, "power": "gpio 284"})",
       "/sinks/0/panel/power: expected \"pmic\" or \"gpio N\" with N 0-283; got \"gpio 284\""},
      {R"({"timing": {"pixel_clock_khz": 1, "h_active": 8, "h_blank": 8, "v_active": 8, "v_blank": 8}, "power": "pmic", "needs": ["display_of"]})",
       "/sinks/0/panel/needs/0: expected a DCS command name"},
      {R"({"timing": {"pixel_clock_khz": 1, "h_active": 8, "h_blank": 8, "v_active": 8, "v_blank": 4, "v_sync_width": 5}, "power": "pmic"})",
       "v_sync_offset + v_sync_width (5) exceeds v_blank (4)"},
  };
  const std::string timing = R"("timing": {"pixel_clock_khz": 1, "h_active": 8, "h_blank": 8, "v_active": 8, "v_blank": 8})";
  struct SinksCase {
    std::string sinks;
    const char *message;
  };
  const SinksCase sink_cases[] = {
      {R"([{"port": "A", "kind": "dsi", "panel": {)" + timing + R"(, "power": "pmic"}}, {"port": "A", "kind": "dsi", "panel": {)" +
           timing + R"(, "power": "pmic"}}])",
       "/sinks/1/port: DSI port A already has a panel"},
      {R"([{"port": "A", "kind": "dsi", "panel": {)" + timing + R"(, "power": "pmic", "dual_link": true}}, {"port": "C", "kind": "dsi", "panel": {)" +
           timing + R"(, "power": "pmic"}}])",
       "/sinks/1/port: DSI port C already has a panel"},
      {R"([{"port": "C", "kind": "dsi", "panel": {)" + timing + R"(, "power": "pmic", "dual_link": true}}])",
       "/sinks/0/panel/dual_link: a dual-link panel hangs on port A"},
      {R"([{"port": "B", "kind": "dsi", "panel": {)" + timing + R"(, "power": "pmic"}}])",
       "/sinks/0/port: expected one of A or C; got \"B\""},
  };
  std::vector<std::pair<std::string, const char *>> boards;
  for (const Case &c : cases) {
    boards.emplace_back(std::string(R"([{"port": "A", "kind": "dsi", "panel": )") + c.panel + "}]", c.message);
  }
  for (const SinksCase &c : sink_cases) boards.emplace_back(c.sinks, c.message);
  for (const auto &[sinks, message] : boards) {
    SCOPED_TRACE(sinks);
    const Case c{sinks.c_str(), message};
    const std::string board = std::string(R"({"table": {"version": 191}, "sinks": )") + sinks + "}";
    const std::string path = fl::test::UniqueTempPath("fl-dsi-keys.json");
    {
      std::FILE *f = std::fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(board.c_str(), f);
      std::fclose(f);
    }
    std::ostringstream out, err;
    EXPECT_EQ(RunFirstlight({"firstlight", "run", path}, out, err), kExitInputError);
    EXPECT_THAT(err.str(), HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace fl::sim
