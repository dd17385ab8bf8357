// Legacy VGA ports and the VGA control register; see Vga.h.
#include "sim/display/Vga.h"

#include "sim/machine/Hex.h"

namespace fl::sim {

// Serves the legacy I/O ports one byte at a time and a memory-mapped control register beside them.
// Wide port accesses go through the byte helpers in ascending order, and the index latched at one
// port decides which sequencer register the data port reaches, so the index has to be set first.
// The control register is judged against that same sequencer state when the display is being
// disabled, and state() hands out a decoded copy of everything.
Vga::Vga(Machine &machine, Notes &log) : machine_(machine), log_(log) {}

uint8_t Vga::in8(uint16_t port) {
  switch (port) {
    case kMiscOutputWrite:
      return 0;  // input status 0
    case kMiscOutputRead:
      return misc_;
    case kSequencerIndex:
      return index_;
    case kSequencerData:
      if (index_ < kSequencerRegisters) return sequencer_[index_];
      log_.note(NoteSeverity::Unmodelled, "vga", "read of sequencer register " + Hex(index_) + " that does not exist",
                machine_.clock().now_ns());
      return 0;
    default:
      return 0xFF;
  }
}

void Vga::out8(uint16_t port, uint8_t value) {
  switch (port) {
    case kMiscOutputWrite:
      misc_ = value;
      return;
    case kSequencerIndex:
      // Three bits still allow 5..7, which have no storage, so the data port checks the index
      // before touching the array.
      index_ = value & 0x7;
      return;
    case kSequencerData:
      if (index_ < kSequencerRegisters) {
        sequencer_[index_] = value;
      } else {
        log_.note(NoteSeverity::Unmodelled, "vga",
                  "write to sequencer register " + Hex(index_) + " that does not exist", machine_.clock().now_ns());
      }
      return;
    default:
      return;
  }
}

uint32_t Vga::in(uint16_t port, unsigned width) {
  uint32_t value = 0;
  for (unsigned i = 0; i < width && i < 4; ++i) {
    value |= static_cast<uint32_t>(in8(static_cast<uint16_t>(port + i))) << (8 * i);
  }
  return value;
}

void Vga::out(uint16_t port, unsigned width, uint32_t value) {
  // A 16-bit write of 0x2001 to 0x3C4 latches index 1 first, then stores 0x20, the screen-off bit,
  // there through 0x3C5.
  for (unsigned i = 0; i < width && i < 4; ++i) {
    out8(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
  }
}

uint32_t Vga::read(uint32_t offset) { return offset == kVgaControl ? control_ : 0; }

void Vga::write(uint32_t offset, uint32_t value) {
  if (offset != kVgaControl) return;
  // Compares with the old control_, so it must run before the assignment below; rewriting an
  // already set disable bit adds no note. The write takes effect either way.
  if ((value & kVgaDisable) && !(control_ & kVgaDisable) && !(sequencer_[kClockingMode] & kScreenOff)) {
    log_.note(NoteSeverity::Refused, "vga", "VGA display disabled while the sequencer screen was on",
              machine_.clock().now_ns());
  }
  control_ = value;
  machine_.display().poke(offset, value);
}

Vga::State Vga::state() const {
  State s;
  s.control = control_;
  s.enabled = (control_ & kVgaDisable) == 0;
  s.screen_off = (sequencer_[kClockingMode] & kScreenOff) != 0;
  s.misc_output = misc_;
  s.sequencer_index = index_;
  for (unsigned i = 0; i < kSequencerRegisters; ++i) s.sequencer[i] = sequencer_[i];
  return s;
}

}  // namespace fl::sim
