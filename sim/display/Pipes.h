// The three pipes (A, B, C) with their transcoders: timing generators that
// run on a pixel clock, the active bit, and the vertical-blank event.
//
// Registers per pipe (BAR0 offsets, A / B / C):
//   transcoder block T      0x1E0000 / 0x1E1000 / 0x1E3000 (plain registers,
//                           read by the model):
//     T+0x00 horizontal total (total - 1) << 16 | (active - 1)
//     T+0x04 horizontal blank (end - 1) << 16 | (start - 1)
//     T+0x08 horizontal sync  (end - 1) << 16 | (start - 1)
//     T+0x0C/0x10/0x14 the same for vertical (lines of a frame)
//     T+0x1C pipe source size (width - 1) << 16 | (height - 1)
//     T+0x30 data M (bits 23..0), transfer unit size - 1 in bits 30..25
//     T+0x34 data N, T+0x40 link M, T+0x44 link N
//   pipe configuration      0x1F0008 / 0x1F1008 / 0x1F4008: bit 31 enable;
//                           bit 30 active (read-only); bits 23..21 interlace
//                           (000 progressive, 001 interlaced); bits 7..5 bits
//                           per colour (000 = 8, 001 = 10, 010 = 6); bit 4
//                           dithering; bits 3..2 dithering type.
//   pipe status             0x1F0024 / 0x1F1024 / 0x1F4024: bit 2 vertical-
//                           blank event, cleared by writing 1; other bits kept.
// The timing generator runs while the pipe is enabled, has a pixel clock and
// a raster whose active sizes do not exceed its totals. It starts when it is
// first seen able to run (the enable write, normally) and keeps its phase;
// a frame lasts h total x v total pixels (a field of half the lines when
// interlaced, with an event per field), and the vertical-blank event is
// raised at the end of each frame's active lines. The active bit sets
// kActiveLatencyNs after the generator started with the pipe enabled; after
// a disable the generator runs to the next vertical blank and then stops,
// and the active bit clears then (at once when it was not running).
// Pixel clock: by default the port clock of the clock channel with the
// pipe's index, scaled by link M / link N when both are programmed (a
// DisplayPort stream); set_clock_source gives a pipe another source.
// The model samples clock and timing at each access: a change of either
// moves the frame phase to that moment.
// Fault switch no_vblank: the event bit is never raised (frames still run;
// plane updates still happen at the frame boundary).
// Reset values: all 0; the generator stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "sim/machine/DisplayController.h"
#include "sim/sideband/Faults.h"
#include "sim/machine/Machine.h"
#include "sim/machine/Notes.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

struct PipeTiming {
  uint32_t h_active = 0, h_total = 0, h_blank_start = 0, h_blank_end = 0, h_sync_start = 0,
           h_sync_end = 0;
  uint32_t v_active = 0, v_total = 0, v_blank_start = 0, v_blank_end = 0, v_sync_start = 0,
           v_sync_end = 0;
  uint32_t source_width = 0, source_height = 0;
  bool interlaced = false;
  uint32_t interlace_field = 0;  // bits 23..21 as programmed
  uint32_t bits_per_colour = 0;  // 8, 10, 6; 0 for a reserved code
  bool dithering = false;
  uint32_t dither_type = 0;
  uint32_t data_m = 0, data_n = 0, transfer_unit = 0, link_m = 0, link_n = 0;
};

class Pipes : public RegisterModel {
 public:
  static constexpr uint32_t kTranscoder[3] = {0x1E0000, 0x1E1000, 0x1E3000};
  static constexpr uint32_t kConfig[3] = {0x1F0008, 0x1F1008, 0x1F4008};
  static constexpr uint32_t kStatus[3] = {0x1F0024, 0x1F1024, 0x1F4024};
  static constexpr uint32_t kHTotal = 0x00, kHBlank = 0x04, kHSync = 0x08;
  static constexpr uint32_t kVTotal = 0x0C, kVBlank = 0x10, kVSync = 0x14;
  static constexpr uint32_t kSourceSize = 0x1C;
  static constexpr uint32_t kDataM = 0x30, kDataN = 0x34, kLinkM = 0x40, kLinkN = 0x44;
  static constexpr RegisterField kDataMValue{0, 24}, kTransferUnit{25, 6};
  static constexpr RegisterField kLowField{0, 16}, kHighField{16, 16};
  static constexpr uint32_t kEnable = 1u << 31;
  static constexpr uint32_t kActive = 1u << 30;
  static constexpr RegisterField kInterlace{21, 3};
  static constexpr RegisterField kBpc{5, 3};
  static constexpr uint32_t kDither = 1u << 4;
  static constexpr RegisterField kDitherType{2, 2};
  static constexpr uint32_t kVblankEvent = 1u << 2;
  static constexpr uint64_t kActiveLatencyNs = 20'000;

  Pipes(Machine &machine, Notes &log, const Faults &faults);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  // Pixel clock of a pipe in kHz (0 = no clock).
  using ClockSource = std::function<double()>;
  void set_clock_source(unsigned pipe, ClockSource source);
  // The source in force, so that a later model can fall back to it.
  ClockSource clock_source(unsigned pipe) const { return pipes_[pipe].clock; }

  struct State {
    bool enabled = false;
    bool active = false;
    bool running = false;
    bool vblank_event = false;
    uint64_t frames = 0;  // vertical blanks since the machine started
    std::optional<uint64_t> last_vblank_ns;
    double pixel_clock_khz = 0;
    double frame_ns = 0;  // per event (field when interlaced); 0 when not running
    uint64_t running_since_ns = 0;  // start of the timing generator (while running)
    uint64_t last_stop_ns = 0;  // when the generator last stopped (0: never)
    PipeTiming timing;
  };
  State state(unsigned pipe);
  PipeTiming timing(unsigned pipe) const;
  // Brings the generator up to now (planes call this before they look at
  // last_vblank_ns).
  void update(unsigned pipe);
  bool running(unsigned pipe) { update(pipe); return pipes_[pipe].running; }
  std::optional<uint64_t> last_vblank_ns(unsigned pipe) { update(pipe); return pipes_[pipe].last_vblank; }
  // The first vertical blank after now (nothing while the generator stands).
  std::optional<uint64_t> next_vblank_ns(unsigned pipe);

 private:
  struct Raster {
    bool valid = false;
    double period_ns = 0;
    double vblank_offset_ns = 0;
    double pixel_clock_khz = 0;
  };
  struct Pipe {
    uint32_t config = 0;
    uint32_t status = 0;
    bool running = false;
    uint64_t started_ns = 0;    // generator start (kept over phase moves)
    uint64_t anchor_ns = 0;     // frame phase origin
    Raster raster;
    uint64_t last_update_ns = 0;
    uint64_t frames = 0;
    std::optional<uint64_t> last_vblank;
    bool event = false;
    std::optional<uint64_t> stop_at;
    uint64_t stopped_ns = 0;
    uint64_t enabled_ns = 0;
    ClockSource clock;
  };
  Raster raster(unsigned pipe) const;
  uint64_t vblanks_until(const Pipe &p, uint64_t t) const;
  void count_until(Pipe &p, uint64_t t);
  int pipe_of(uint32_t offset, const uint32_t (&table)[3]) const;
  uint32_t reg(unsigned pipe, uint32_t offset) const;

  Machine &machine_;
  Notes &log_;
  const Faults &faults_;
  Pipe pipes_[3];
};

}  // namespace fl::sim
