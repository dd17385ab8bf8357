// Pipes and their timing generators; the register map and how it was read
// are described in Pipes.h.
#include "sim/display/Pipes.h"
#include "sim/machine/Hex.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace fl::sim {

// Simulates display timing without a running clock: accesses to the claimed registers and state
// queries call update(), which counts the vertical blanks passed since the last call and then
// samples clock and timing again. raster() turns registers and pixel clock into a frame length and
// blank offset, from which vblanks_until() counts blanks since anchor_ns. Elapsed time must be
// counted before the anchor or raster changes, and the private helpers need a pipe below 3.
Pipes::Pipes(Machine &machine, Notes &log, const Faults &faults) : machine_(machine), log_(log), faults_(faults) {}

void Pipes::set_clock_source(unsigned pipe, ClockSource source) {
  if (pipe < 3) pipes_[pipe].clock = std::move(source);
}

int Pipes::pipe_of(uint32_t offset, const uint32_t (&table)[3]) const {
  for (int p = 0; p < 3; ++p) {
    if (table[p] == offset) return p;
  }
  return -1;
}

uint32_t Pipes::reg(unsigned pipe, uint32_t offset) const {
  return machine_.display().peek(kTranscoder[pipe] + offset);
}

PipeTiming Pipes::timing(unsigned pipe) const {
  PipeTiming t;
  if (pipe > 2) return t;
  auto low = [](uint32_t v) { return kLowField.get(v) + 1; };
  auto high = [](uint32_t v) { return kHighField.get(v) + 1; };
  const uint32_t ht = reg(pipe, kHTotal), hb = reg(pipe, kHBlank), hs = reg(pipe, kHSync);
  const uint32_t vt = reg(pipe, kVTotal), vb = reg(pipe, kVBlank), vs = reg(pipe, kVSync);
  t.h_active = low(ht);
  t.h_total = high(ht);
  t.h_blank_start = low(hb);
  t.h_blank_end = high(hb);
  t.h_sync_start = low(hs);
  t.h_sync_end = high(hs);
  t.v_active = low(vt);
  t.v_total = high(vt);
  t.v_blank_start = low(vb);
  t.v_blank_end = high(vb);
  t.v_sync_start = low(vs);
  t.v_sync_end = high(vs);
  const uint32_t size = reg(pipe, kSourceSize);
  t.source_width = high(size);
  t.source_height = low(size);
  const uint32_t config = pipes_[pipe].config;
  t.interlace_field = kInterlace.get(config);
  t.interlaced = t.interlace_field == 1;
  switch (kBpc.get(config)) {
    case 0: t.bits_per_colour = 8; break;
    case 1: t.bits_per_colour = 10; break;
    case 2: t.bits_per_colour = 6; break;
    default: t.bits_per_colour = 0; break;
  }
  t.dithering = (config & kDither) != 0;
  t.dither_type = kDitherType.get(config);
  const uint32_t data_m = reg(pipe, kDataM);
  t.data_m = kDataMValue.get(data_m);
  t.transfer_unit = kTransferUnit.get(data_m) + 1;
  t.data_n = reg(pipe, kDataN);
  t.link_m = reg(pipe, kLinkM);
  t.link_n = reg(pipe, kLinkN);
  return t;
}

Pipes::Raster Pipes::raster(unsigned pipe) const {
  Raster r;
  const Pipe &p = pipes_[pipe];
  r.pixel_clock_khz = p.clock ? p.clock() : 0.0;
  const PipeTiming t = timing(pipe);
  if (!(r.pixel_clock_khz > 0) || t.h_active > t.h_total || t.v_active > t.v_total) return r;
  const double lines = t.interlaced ? t.v_total / 2.0 : t.v_total;
  const double active_lines = t.interlaced ? t.v_active / 2.0 : t.v_active;
  const double pixel_ns = 1e6 / r.pixel_clock_khz;
  // 2200 x 1125 pixels at 148500 kHz give about 16.67 ms; with 1080 active lines the blank comes
  // 16.0 ms into the frame.
  r.period_ns = t.h_total * lines * pixel_ns;
  r.vblank_offset_ns = t.h_total * active_lines * pixel_ns;
  // The period must not be near zero, because vblanks_until() divides by it.
  r.valid = r.period_ns >= 1.0;
  return r;
}

std::optional<uint64_t> Pipes::next_vblank_ns(unsigned pipe) {
  if (pipe > 2) return std::nullopt;
  update(pipe);
  const Pipe &p = pipes_[pipe];
  if (!p.running || !p.raster.valid) return std::nullopt;
  const uint64_t n = vblanks_until(p, machine_.clock().now_ns());
  return p.anchor_ns + static_cast<uint64_t>(std::llround(p.raster.vblank_offset_ns + n * p.raster.period_ns));
}

// Counts blanks from the anchor up to and including t: with a 16 ms period and a 15 ms offset, 14
// ms gives 0, 15 ms gives 1 and 40 ms gives 2.
uint64_t Pipes::vblanks_until(const Pipe &p, uint64_t t) const {
  const double since = static_cast<double>(t) - static_cast<double>(p.anchor_ns) - p.raster.vblank_offset_ns;
  if (since < 0) return 0;
  return static_cast<uint64_t>(std::floor(since / p.raster.period_ns)) + 1;
}

void Pipes::count_until(Pipe &p, uint64_t t) {
  if (!p.running) return;
  uint64_t end = t;
  if (p.stop_at && *p.stop_at < end) end = *p.stop_at;
  const uint64_t before = vblanks_until(p, std::min(p.last_update_ns, end));
  const uint64_t after = vblanks_until(p, end);
  if (after > before) {
    p.frames += after - before;
    p.last_vblank = p.anchor_ns + static_cast<uint64_t>(std::llround(
                                      p.raster.vblank_offset_ns + (after - 1) * p.raster.period_ns));
    if (!faults_.no_vblank) p.event = true;
  }
  if (p.stop_at && t >= *p.stop_at) {
    p.running = false;
    p.stopped_ns = *p.stop_at;
    p.stop_at.reset();
  }
}

void Pipes::update(unsigned pipe) {
  if (pipe > 2) return;
  Pipe &p = pipes_[pipe];
  const uint64_t t = machine_.clock().now_ns();
  count_until(p, t);
  const Raster r = raster(pipe);
  if (p.running) {
    if (!r.valid) {
      p.running = false;
      p.stopped_ns = t;
      p.stop_at.reset();
    } else if (std::fabs(r.period_ns - p.raster.period_ns) > 0.5 ||
               std::fabs(r.vblank_offset_ns - p.raster.vblank_offset_ns) > 0.5) {
      p.anchor_ns = t;
      p.raster = r;
    }
  }
  if (!p.running && (p.config & kEnable) && r.valid) {
    p.running = true;
    p.started_ns = p.anchor_ns = t;
    p.raster = r;
    p.stop_at.reset();
  }
  p.last_update_ns = t;
}

Pipes::State Pipes::state(unsigned pipe) {
  State s;
  if (pipe > 2) return s;
  update(pipe);
  const Pipe &p = pipes_[pipe];
  const uint64_t t = machine_.clock().now_ns();
  s.enabled = (p.config & kEnable) != 0;
  s.running = p.running;
  s.active = p.running && (!s.enabled || t >= p.started_ns + kActiveLatencyNs);
  s.vblank_event = p.event;
  s.running_since_ns = p.running ? p.started_ns : 0;
  s.last_stop_ns = p.stopped_ns;
  s.frames = p.frames;
  s.last_vblank_ns = p.last_vblank;
  s.pixel_clock_khz = p.clock ? p.clock() : 0.0;
  s.frame_ns = p.running ? p.raster.period_ns : 0.0;
  s.timing = timing(pipe);
  return s;
}

uint32_t Pipes::read(uint32_t offset) {
  int pipe = pipe_of(offset, kConfig);
  if (pipe >= 0) {
    const State s = state(pipe);
    return (pipes_[pipe].config & ~kActive) | (s.active ? kActive : 0);
  }
  pipe = pipe_of(offset, kStatus);
  if (pipe >= 0) {
    update(pipe);
    return (pipes_[pipe].status & ~kVblankEvent) | (pipes_[pipe].event ? kVblankEvent : 0);
  }
  return 0;
}

void Pipes::write(uint32_t offset, uint32_t value) {
  const uint64_t t = machine_.clock().now_ns();
  int pipe = pipe_of(offset, kConfig);
  if (pipe >= 0) {
    Pipe &p = pipes_[pipe];
    update(pipe);
    const bool was = (p.config & kEnable) != 0;
    const bool now = (value & kEnable) != 0;
    p.config = value & ~kActive;
    if (was && !now && p.running) {
      // With n blanks passed by t, the next is at anchor + offset + n x period: for 15 ms and 16
      // ms, a disable at 40 ms (n = 2) stops at 47 ms.
      p.stop_at = p.anchor_ns + static_cast<uint64_t>(std::llround(
                                    p.raster.vblank_offset_ns + vblanks_until(p, t) * p.raster.period_ns));
    }
    if (!was && now) {
      p.enabled_ns = t;
      // When the enable returns before the stop is reached, the generator runs on with its phase
      // and started_ns unchanged.
      p.stop_at.reset();
    }
    // The update() above still saw the old configuration; this one lets an enable start the
    // generator at the time of the write.
    update(pipe);
    machine_.display().poke(offset, p.config);
    return;
  }
  pipe = pipe_of(offset, kStatus);
  if (pipe >= 0) {
    Pipe &p = pipes_[pipe];
    // A blank that has already passed must raise the event before the clear, or the next read
    // would show it as new.
    update(pipe);
    if (value & kVblankEvent) p.event = false;
    p.status = value & ~kVblankEvent;
    machine_.display().poke(offset, p.status);
    return;
  }
  log_.note(NoteSeverity::Unmodelled, "pipes", "write to unclaimed offset " + Hex(offset), t);
}

}  // namespace fl::sim
