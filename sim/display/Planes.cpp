// Primary planes with double-buffered registers; see Planes.h.
#include "sim/display/Planes.h"

namespace fl::sim {

// Holds plane settings back until a vertical blank without any callback from the pipe: surface
// writes and state queries call settle(), which compares the pipe's last blank with the latch
// time. A pending plane therefore has latched_ns set, and read() gives the last surface written,
// which may not be in force yet.
Planes::Planes(Machine &machine, Pipes &pipes) : machine_(machine), pipes_(pipes) {}

int Planes::plane_of(uint32_t offset) const {
  for (int p = 0; p < 3; ++p) {
    if (kBase[p] + kSurface == offset) return p;
  }
  return -1;
}

void Planes::settle(unsigned plane) {
  Plane &p = planes_[plane];
  if (!p.pending) return;
  const bool running = pipes_.running(plane);
  const auto vblank = pipes_.last_vblank_ns(plane);
  // Tested before running, since the pipe may have passed a blank and then stopped. A blank at
  // exactly the latch time does not count.
  if (vblank && *vblank > *p.latched_ns) {
    p.in_force = p.latched;
    p.in_force_since = *vblank;
    p.pending = false;
  } else if (!running) {
    p.in_force = p.latched;
    p.in_force_since = machine_.clock().now_ns();
    p.pending = false;
  }
}

Planes::State Planes::state(unsigned plane) {
  State s;
  if (plane > 2) return s;
  settle(plane);
  const Plane &p = planes_[plane];
  s.in_force = p.in_force;
  s.pending = p.pending;
  s.latched = p.latched;
  s.latched_ns = p.latched_ns;
  s.in_force_since_ns = p.in_force_since;
  s.latches = p.latches;
  return s;
}

uint32_t Planes::read(uint32_t offset) {
  const int plane = plane_of(offset);
  return plane >= 0 ? planes_[plane].surface : 0;
}

void Planes::write(uint32_t offset, uint32_t value) {
  const int plane = plane_of(offset);
  if (plane < 0) return;
  settle(plane);
  Plane &p = planes_[plane];
  const uint64_t now = machine_.clock().now_ns();
  DisplayController &display = machine_.display();
  p.surface = value;
  display.poke(offset, value);
  p.latched.control = display.peek(kBase[plane] + kControl);
  p.latched.offset = display.peek(kBase[plane] + kOffset);
  p.latched.stride = display.peek(kBase[plane] + kStride);
  p.latched.surface = value;
  p.latched_ns = now;
  p.pending = true;
  ++p.latches;
  // The generator's state at the moment of the latch decides: when it is
  // not running, the values are in force at once.
  settle(plane);
  // Until the next vertical blank the new values are not shown.
  if (p.pending) {
    if (auto vblank = pipes_.next_vblank_ns(plane)) machine_.need_until(*vblank);
  }
}

}  // namespace fl::sim
