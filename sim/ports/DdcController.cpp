// DDC bus controller; see DdcController.h.
#include "sim/ports/DdcController.h"
#include "sim/machine/Hex.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace fl::sim {

namespace {
// Runs I2C cycles in virtual time as a chain of timed steps. Nothing moves by itself: a register
// access first calls update(), which lets advance() play the steps whose end time has passed. A
// command write loads the cycle in begin_cycle(), advance() carries it over the bus, and finish()
// closes and counts it. A four-byte buffer joins software and bus; when it is full on a read or
// used up on a write, the cycle stalls until the data register is accessed.
constexpr const char *kUnit = "ddc";
}

DdcController::DdcController(Machine &machine, Notes &log) : machine_(machine), log_(log) {}

// Uses the pin pair latched when the cycle began, not pin_, so a new selection cannot move a
// running cycle, or the STOP of a software clear, to another bus.
I2cBus *DdcController::selected_bus() { return bus(cycle_pin_); }

uint32_t DdcController::status() const {
  return (in_use_ ? kInUse : 0) | (ready_ ? kHardwareReady : 0) | (no_ack_ ? kNoAck : 0) |
         (bus_active_ ? kBusActive : 0);
}

// Plays steps at their own end times, not at the current time, so late polling does not stretch a
// cycle. An indexed read of four bytes with a STOP takes 1 + 9 + 9 + 1 + 9 + 36 + 1 = 66 bit
// times: ready sets for 650 us and the cycle ends at 660 us, even if the first poll comes later.
void DdcController::update() {
  if (before_) before_();
  const uint64_t now = machine_.clock().now_ns();
  // Every step consumes a byte or a condition; a cycle has at most 511 data
  // bytes and six other steps, so this loop is bounded.
  for (unsigned guard = 0; guard < 1024 && step_ != Step::Idle && !stalled_ && step_end_ns_ <= now; ++guard) {
    advance(step_end_ns_);
  }
  if (release_pending_ && bus_release_ns_ <= now) {
    release_pending_ = false;
    bus_active_ = false;
  }
}

DdcController::Tally DdcController::tally(unsigned pin, uint8_t address) const {
  return pin < 8 ? tallies_[pin][address >> 1] : Tally{};
}

void DdcController::finish(uint64_t at_ns, bool nack) {
  (void)at_ns;
  // bus_active_ is left alone here, so a refused cycle keeps the bus held.
  if (nack) {
    no_ack_ = true;
    ready_ = true;
  }
  step_ = Step::Idle;
  stalled_ = false;
  ++cycles_;
  Tally &tally = tallies_[cycle_pin_ & 7][address_ >> 1];
  ++tally.cycles;
  if (nack) ++tally.unanswered;
  if (machine_.trace().enabled()) {
    // For pin pair 2, address byte 0xA1 and index 0 the trace address is 0x2A100. moved_ is at
    // most 511, so it cannot run into the 0x10000 flag.
    machine_.bus().trace_after(TraceBus::Ddc, read_ ? 'r' : 'w',
                               (uint64_t{cycle_pin_} << 16) | (uint64_t{address_} << 8) | index_,
                               uint64_t{moved_} | (nack ? 0x10000u : 0u));
  }
}

void DdcController::advance(uint64_t t) {
  I2cBus *b = selected_bus();
  auto to_stop = [&]() {
    if (stop_) {
      step_ = Step::Stop;
      step_end_ns_ = t + kBitNs;
    } else {
      finish(t, false);
    }
  };
  auto enter_data = [&]() {
    // A byte count of 0 sends just the address and the index, if used, and ends without touching
    // the buffer.
    if (count_ == 0) {
      ready_ = true;
      to_stop();
      return;
    }
    step_ = Step::Data;
    // With no bytes loaded before the command the bus is held; the data write that fills the
    // buffer sets the next step end.
    if (!read_ && buffered_ == 0) {
      ready_ = true;  // nothing to send yet
      stalled_ = true;
      return;
    }
    step_end_ns_ = t + 9 * kBitNs;
  };
  switch (step_) {
    case Step::Idle:
      return;
    case Step::Start:
      step_ = Step::Address;
      step_end_ns_ = t + 9 * kBitNs;
      return;
    case Step::Address:
      // With an index, the address goes out in write form first, and ReadAddress turns to reading
      // later. The null check covers the later steps too, since cycle_pin_ stays the same until
      // another cycle begins.
      if (b == nullptr || !b->start(static_cast<uint8_t>(address_ >> 1), read_ && !use_index_)) {
        finish(t, true);
        return;
      }
      if (use_index_) {
        step_ = Step::Index;
        step_end_ns_ = t + 9 * kBitNs;
      } else {
        enter_data();
      }
      return;
    case Step::Index:
      if (!b->write(index_)) {
        finish(t, true);
        return;
      }
      if (read_) {
        step_ = Step::RepeatedStart;
        step_end_ns_ = t + kBitNs;
      } else {
        enter_data();
      }
      return;
    case Step::RepeatedStart:
      step_ = Step::ReadAddress;
      step_end_ns_ = t + 9 * kBitNs;
      return;
    case Step::ReadAddress:
      if (!b->start(static_cast<uint8_t>(address_ >> 1), true)) {
        finish(t, true);
        return;
      }
      enter_data();
      return;
    case Step::Data:
      if (read_) {
        buffer_[buffered_++] = b->read();
        ++moved_;
        // The end of the cycle is tested before the full buffer: with a count of 8 the fourth byte
        // stalls, but the eighth goes on to the STOP without waiting for a read.
        if (moved_ == count_) {
          ready_ = true;
          to_stop();
        } else if (buffered_ == 4) {
          ready_ = true;
          stalled_ = true;
        } else {
          step_end_ns_ = t + 9 * kBitNs;
        }
      } else {
        if (!b->write(buffer_[buffer_pos_++])) {
          finish(t, true);
          return;
        }
        ++moved_;
        // With a count of 6 the fourth byte empties the buffer and stalls; of the next four bytes
        // loaded, two go out before the cycle ends.
        if (moved_ == count_) {
          ready_ = true;
          to_stop();
        } else if (buffer_pos_ >= buffered_) {
          buffered_ = 0;
          buffer_pos_ = 0;
          ready_ = true;
          stalled_ = true;
        } else {
          step_end_ns_ = t + 9 * kBitNs;
        }
      }
      return;
    case Step::Stop:
      b->stop();
      bus_active_ = false;
      finish(t, false);
      return;
  }
}

void DdcController::begin_cycle(uint32_t command, uint64_t now) {
  if (step_ != Step::Idle)
    log_.note(NoteSeverity::Refused, kUnit, "cycle started while another runs (the running one is dropped)", now);
  if (pin_ == 0) log_.note(NoteSeverity::Refused, kUnit, "cycle started with no pin pair selected", now);
  read_ = (command & 1) != 0;
  address_ = static_cast<uint8_t>(command);
  index_ = static_cast<uint8_t>(kIndex.get(command));
  use_index_ = (command & kIndexBit) != 0;
  stop_ = (command & kStopBit) != 0;
  count_ = kCount.get(command);
  moved_ = 0;
  cycle_pin_ = pin_;
  in_use_ = true;
  no_ack_ = false;
  ready_ = false;
  stalled_ = false;
  if (read_) {
    buffered_ = 0;
  }
  buffer_pos_ = 0;
  bus_active_ = true;
  release_pending_ = false;
  step_ = Step::Start;
  step_end_ns_ = now + kBitNs;
}

uint32_t DdcController::read(uint32_t offset) {
  update();
  const uint64_t now = machine_.clock().now_ns();
  switch (offset) {
    case kPinSelect:
      return pin_;
    case kCommand:
      return command_;
    case kStatus:
      return status();
    case kData: {
      if (!read_ || buffered_ == 0 || (step_ == Step::Idle && !ready_)) {
        log_.note(NoteSeverity::Refused, kUnit, "data register read with no received byte waiting", now);
        return 0;
      }
      uint32_t value = 0;
      for (unsigned i = 0; i < buffered_; ++i) value |= uint32_t{buffer_[i]} << (8 * i);
      buffered_ = 0;
      ready_ = false;
      // The byte clock restarts from now, not from the old step end, as the bus was held in
      // between.
      if (stalled_) {
        stalled_ = false;
        step_end_ns_ = now + 9 * kBitNs;
      }
      return value;
    }
    default:
      return 0;
  }
}

// UINT64_MAX means no timed change is due, as when idle or stalled; 0 gives no promise for the
// other registers.
uint64_t DdcController::read_stable_until(uint32_t offset) {
  if (offset != kStatus) return 0;
  uint64_t until = UINT64_MAX;
  if (step_ != Step::Idle && !stalled_) until = step_end_ns_;
  if (release_pending_) until = std::min(until, bus_release_ns_);
  return until;
}

void DdcController::write(uint32_t offset, uint32_t value) {
  update();
  machine_.display().poke(offset, value);
  const uint64_t now = machine_.clock().now_ns();
  switch (offset) {
    case kPinSelect:
      if (value & ~kPin.mask())
        log_.note(NoteSeverity::Refused, kUnit, "pin pair select written with reserved bits " + Hex(value & ~kPin.mask()),
                  now);
      if (step_ != Step::Idle) log_.note(NoteSeverity::Refused, kUnit, "pin pair changed while a cycle runs", now);
      pin_ = kPin.get(value);
      return;
    case kCommand:
      command_ = value;
      if (value & kSoftwareClear) {
        if (step_ != Step::Idle) ++cycles_;
        step_ = Step::Idle;
        stalled_ = false;
        no_ack_ = false;
        ready_ = false;
        buffered_ = 0;
        buffer_pos_ = 0;
        if (bus_active_ && !release_pending_) {
          if (I2cBus *b = selected_bus()) b->stop();
          release_pending_ = true;
          bus_release_ns_ = now + kBitNs;
        }
        return;
      }
      if (value & kSoftwareReady) begin_cycle(value, now);
      return;
    case kStatus:
      if (value & kInUse) in_use_ = false;
      if (value & ~kInUse)
        log_.note(NoteSeverity::Refused, kUnit, "write of read-only status bits " + Hex(value & ~kInUse), now);
      return;
    case kData:
      if (step_ == Step::Idle || (!read_ && stalled_)) {
        for (unsigned i = 0; i < 4; ++i) buffer_[i] = static_cast<uint8_t>(value >> (8 * i));
        buffered_ = 4;
        buffer_pos_ = 0;
        if (step_ != Step::Idle) {
          ready_ = false;
          stalled_ = false;
          step_end_ns_ = now + 9 * kBitNs;
        }
        return;
      }
      log_.note(NoteSeverity::Refused, kUnit,
                "data register written while the controller was not waiting for bytes (dropped)", now);
      return;
    default:
      return;
  }
}

DdcController::State DdcController::state() {
  update();
  State s;
  s.pin = pin_;
  s.command = command_;
  s.status = status();
  s.cycle_running = step_ != Step::Idle;
  s.bytes_moved = moved_;
  s.cycles = cycles_;
  return s;
}

}  // namespace fl::sim
