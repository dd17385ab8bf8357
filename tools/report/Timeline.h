// The boot on one time axis, for `firstlight run --timeline FILE.svg` and
// `--vcd FILE`: the profile's steps as bars, each stall of the driver, each
// port's hot-plug as its detection sensed it, what each DisplayPort link
// carried (training pattern 1 or 2, idle, video), each eDP panel power
// sequencer's supply and backlight, each PWM that ran, and each running
// pipe's vertical blanks, every row labelled. The SVG is for a browser; the
// VCD (IEEE 1364 value change dump, 1 ns time scale) has the same signals
// for a waveform viewer: the step and each link's state as strings ("-"
// while a link is off), the stalls, hot-plug lines, supplies and backlights
// as bits, each vertical blank as a 1 us pulse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/boot/Boot.h"
#include "sim/machine/Machine.h"

namespace fl::command {

struct TimelineBar {
  uint64_t from_ns = 0, to_ns = 0;
  std::string label;
};

// A row: bars (a step, a stall, a supply that is on) or ticks (vertical
// blanks).
struct TimelineRow {
  std::string name;
  std::vector<TimelineBar> bars;
  std::vector<uint64_t> ticks_ns;
  bool is_text = false;  // the steps: a string in the VCD, not a bit
};

struct Timeline {
  uint64_t start_ns = 0, end_ns = 0;
  std::vector<TimelineRow> rows;
};

// Taken after the boot, from its profile and the machine's models.
Timeline BuildTimeline(sim::Machine &machine, const sim::BootResult &boot);
std::string TimelineSvg(const Timeline &timeline);
std::string TimelineVcd(const Timeline &timeline);

}  // namespace fl::command
