// One low-power I2C controller; see I2cController.h.
#include "sim/lowpower/I2cController.h"
#include "sim/machine/Hex.h"

#include <stdexcept>

namespace fl::sim {

namespace {
// Models the controller lazily: no event fires when a byte finishes; instead advance() replays the
// transmit queue up to the current virtual time on register accesses and in state(). Data writes
// fill that queue, advance() puts one command at a time on the wire through address_phase() and
// the target's read or write, and the outcome waits in the flight_ fields until done_ns_. A
// missing acknowledge ends in abort(), which blocks the queue until software clears it.
// Configuration writes take a separate path: remap() decides where the registers answer.
constexpr uint16_t kPciCommand = 0x04, kPciBar0 = 0x10, kPciBar1 = 0x14;
constexpr uint32_t kPciMemorySpace = 0x2;
constexpr uint32_t kBarWritable = 0xFFFFF000u;
}  // namespace

I2cController::I2cController(Machine &machine, Notes &log, unsigned bus, uint32_t transmit_depth,
                             uint32_t receive_depth, bool fixed_clocks)
    : machine_(machine),
      log_(log),
      bus_number_(bus),
      transmit_depth_(transmit_depth),
      receive_depth_(receive_depth),
      fixed_clocks_(fixed_clocks),
      name_("i2c " + std::to_string(bus)) {
  // The parameters register reports each depth minus 1 in eight bits, so 256 (0xFF) is the largest
  // that fits and 0 would wrap.
  if (transmit_depth < 1 || transmit_depth > 256 || receive_depth < 1 || receive_depth > 256) {
    throw std::invalid_argument("i2c controller: FIFO depths are 1 to 256");
  }
  set16(0x00, kVendor);
  set16(0x02, static_cast<uint16_t>(kDeviceBase + bus));
  set8(0x0B, 0x0C);  // serial bus controller
  set_writable(kPciCommand, 2, 0x0006);
  set_writable(kPciBar0, 4, kBarWritable);
  set_writable(kPciBar1, 4, kBarWritable);
}

// The bus was handed a pointer to this object, so a mapped window must be withdrawn before the
// object goes.
I2cController::~I2cController() {
  if (mapped_) machine_.bus().unmap_mmio(this);
}

// Bus 6, for example, gets BAR0 0xFE970000 and BAR1 0xFE978000. Clock and resets are set so that
// can_run() holds, but the enable bit is left for the driver.
void I2cController::configure_as_firmware_left_it() {
  const uint32_t bar0 = kDefaultBar0 + bus_number_ * kBarStride;
  set32(kPciBar0, bar0);
  set32(kPciBar1, bar0 + kBar1Offset);
  set16(kPciCommand, 0x0006);
  private_resets_ = 3;
  private_clock_ = 0x80020003u;
  // The values above did not pass through config_write(), so the window is mapped here, once BAR0
  // and the command word are both in place.
  remap();
}

void I2cController::config_write(uint16_t offset, unsigned width, uint32_t value) {
  PciFunction::config_write(offset, width, value);
  // Overlap test, so partial and wide accesses count too: a 2-byte write at 0x12 changes the upper
  // half of BAR0 and must move the window.
  auto touches = [&](uint16_t first, unsigned size) { return offset < first + size && first < offset + width; };
  if (touches(kPciCommand, 2) || touches(kPciBar0, 4)) remap();
}

// Drops the old window before trying the new one. mapped_ becomes true only after map_mmio()
// succeeds, so a refused address leaves the controller undecoded, with a note, and nothing to
// unmap later. A base of 0 counts as unassigned.
void I2cController::remap() {
  PhysicalBus &bus = machine_.bus();
  if (mapped_) bus.unmap_mmio(this);
  mapped_ = false;
  const uint32_t command = config_read(kPciCommand, 2);
  const uint32_t base = config_read(kPciBar0, 4) & kBarWritable;
  if ((command & kPciMemorySpace) == 0 || base == 0) return;
  try {
    bus.map_mmio(base, kBarSize, this, name_);
    mapped_ = true;
  } catch (const std::invalid_argument &e) {
    note(NoteSeverity::Refused, std::string("BAR0 not decoded: ") + e.what());
  }
}

void I2cController::note(NoteSeverity severity, const std::string &what) {
  log_.note(severity, name_, what, machine_.clock().now_ns());
}

bool I2cController::can_run() const {
  return (private_resets_ & 3) == 3 && (private_clock_ & 1) != 0;
}

// For kEnableLatencyNs after the enable bit changes, the status from before the change is still
// reported; after that it follows the bit, clock and resets.
bool I2cController::enabled_now() const {
  if (machine_.clock().now_ns() < enable_changed_ns_ + kEnableLatencyNs) return status_before_change_;
  return enable_ && can_run();
}

uint64_t I2cController::byte_time_ns() const {
  uint64_t period_ns = kFixedSclPeriodNs;
  if (!fixed_clocks_) {
    const uint32_t control = regs_[kControl / 4];
    const uint32_t speed = kControlSpeed.get(control);
    const uint32_t high = regs_[(speed == 1 ? kStandardHigh : kFastHigh) / 4] & 0xFFFF;
    const uint32_t low = regs_[(speed == 1 ? kStandardLow : kFastLow) / 4] & 0xFFFF;
    if (speed == 0 || high == 0 || low == 0) return 0;
    period_ns = (uint64_t{high} + low) * 1'000'000'000ull / kInputClockHz;
    if (period_ns < kMinSclPeriodNs) return 0;
  }
  return period_ns * kByteBits;
}

void I2cController::trace(char op, uint8_t value, bool acknowledged) {
  if (!machine_.trace().enabled()) return;
  // The address comes from the target register, so address bytes and data bytes of a transfer
  // carry the same one: bus 6 with target 0x6E is recorded as 0x6006E.
  const uint32_t target = regs_[kTarget / 4] & 0x3FF;
  machine_.trace().record(machine_.clock().now_us(), TraceBus::I2c, op, (uint64_t{bus_number_} << 16) | target,
                          value | (acknowledged ? 0 : 0x100));
}

// START (or repeated START) and the address bytes. False: not acknowledged,
// with flight_abort_ set.
bool I2cController::address_phase(bool read) {
  // The hook runs before the address goes out, so it also sees a START that no target
  // acknowledges.
  if (on_start_) on_start_(bus_number_);
  const uint32_t target = regs_[kTarget / 4];
  const bool ten_bit = (regs_[kControl / 4] & kControl10Bit) != 0 || (target & kTarget10Bit) != 0;
  if (ten_bit != ((regs_[kControl / 4] & kControl10Bit) != 0)) {
    note(NoteSeverity::Refused, "10-bit addressing set in only one of control and target registers");
  }
  // A null target10_ routes the data bytes to the 7-bit bus, so a target left from an earlier
  // transfer must be forgotten first.
  target10_ = nullptr;
  if (!ten_bit) {
    const uint8_t address = static_cast<uint8_t>(target & 0x7F);
    const bool ack = bus_.start(address, read);
    trace(read ? 'r' : 'w', static_cast<uint8_t>(address << 1 | (read ? 1 : 0)), ack);
    if (!ack) flight_abort_ = kAbort7BitNack;
    return ack;
  }
  const uint16_t address = static_cast<uint16_t>(target & 0x3FF);
  bus_.stop();  // nobody of the 7-bit targets is addressed by 11110xx
  bool first = false;
  // The first byte carries only address bits 9..8, so one attached target sharing them is enough
  // for an acknowledge. Address 0x2A5 goes out as 0xF4, then 0xA5.
  for (const auto &entry : targets10_) first = first || (entry.first >> 8) == (address >> 8);
  trace('w', static_cast<uint8_t>(0xF0 | ((address >> 7) & 0x6)), first);
  if (!first) {
    flight_abort_ = kAbort10BitFirstNack;
    return false;
  }
  auto it = targets10_.find(address);
  const bool second = it != targets10_.end() && it->second->start(false);
  trace('w', static_cast<uint8_t>(address & 0xFF), second);
  if (!second) {
    flight_abort_ = kAbort10BitSecondNack;
    return false;
  }
  target10_ = it->second;
  // The full address is sent in write direction first; a read then needs a second START to turn
  // the same target round.
  if (read && !target10_->start(true)) {
    flight_abort_ = kAbort10BitFirstNack;
    target10_ = nullptr;
    return false;
  }
  return true;
}

void I2cController::end_transfer() {
  if (target10_ != nullptr) target10_->stop();
  target10_ = nullptr;
  bus_.stop();
  // This also reaches a 10-bit target that accepted the write START but refused the read one,
  // which target10_ no longer points to.
  for (auto &entry : targets10_) entry.second->stop();
  // Stop-detected is raised only if a transfer was open, so calling this on an idle bus leaves no
  // interrupt behind.
  if (open_) raw_ |= kRawStop;
  open_ = false;
}

// Sources accumulate until cleared. The raw abort bit set here is what makes advance() and data
// writes refuse further commands.
void I2cController::abort(uint32_t source) {
  abort_source_ |= source;
  raw_ |= kRawAbort;
  ++aborts_;
  transmit_.clear();
  end_transfer();
}

// Brings the master up to the current virtual time.
void I2cController::advance() {
  const uint64_t now = machine_.clock().now_ns();
  while (true) {
    if (in_flight_) {
      if (now < done_ns_) return;
      in_flight_ = false;
      if (flight_abort_ != 0) {
        abort(flight_abort_);
        flight_abort_ = 0;
      } else if (flight_read_) {
        if (receive_.size() >= receive_depth_) {
          raw_ |= kRawOverrun;
        } else {
          receive_.push_back(flight_byte_);
        }
      }
      continue;
    }
    if (transmit_.empty() || (raw_ & kRawAbort) != 0 || !enabled_now()) return;
    const uint64_t byte_ns = byte_time_ns();
    if (byte_ns == 0) return;  // the bus does not clock
    const uint64_t start = std::max(next_ns_, transmit_.front().t_ns);
    if (start > now) return;
    const uint32_t command = transmit_.front().command;
    transmit_.pop_front();
    const bool read = (command & kCommandRead) != 0;
    const bool restarts = (regs_[kControl / 4] & kControlRestart) != 0;
    uint64_t duration = byte_ns;
    flight_read_ = read;
    flight_abort_ = 0;
    bool acknowledged = true;
    const bool new_start = !open_ || open_read_ != read || (command & kCommandRestart) != 0;
    if (new_start) {
      if (open_ && !restarts) end_transfer();
      const bool ten_bit = (regs_[kTarget / 4] & kTarget10Bit) != 0 || (regs_[kControl / 4] & kControl10Bit) != 0;
      duration += byte_ns * (ten_bit ? (read ? 3 : 2) : 1);
      open_ = true;
      open_read_ = read;
      acknowledged = address_phase(read);
    }
    if (acknowledged) {
      if (read) {
        flight_byte_ = target10_ != nullptr ? target10_->read() : bus_.read();
        trace('r', flight_byte_, true);
      } else {
        const uint8_t byte = static_cast<uint8_t>(command & 0xFF);
        const bool ack = target10_ != nullptr ? target10_->write(byte) : bus_.write(byte);
        trace('w', byte, ack);
        if (!ack) flight_abort_ = kAbortDataNack;
      }
      ++bytes_moved_;
    }
    in_flight_ = true;
    done_ns_ = start + duration;
    next_ns_ = done_ns_;
    // A driver that waits while the byte is on the bus waits for the bus
    // (the boot's floor).
    machine_.need(start, done_ns_);
    if ((command & kCommandStop) != 0 && flight_abort_ == 0) {
      // The STOP goes out with the byte; the results land at done_ns_.
      end_transfer();
    }
  }
}

uint32_t I2cController::status() {
  uint32_t s = 0;
  if (status_stuck) return 0;
  const bool busy = open_ || in_flight_ || !transmit_.empty();
  if (busy) s |= kStatusActivity | kStatusBusy;
  if (transmit_.size() < transmit_depth_) s |= kStatusTransmitNotFull;
  if (transmit_.empty()) s |= kStatusTransmitEmpty;
  if (!receive_.empty()) s |= kStatusReceiveNotEmpty;
  if (receive_.size() >= receive_depth_) s |= kStatusReceiveFull;
  return s;
}

I2cController::State I2cController::state() {
  advance();
  State st;
  st.enabled = enabled_now();
  st.out_of_reset = can_run();
  st.transmit_level = static_cast<uint32_t>(transmit_.size());
  st.receive_level = static_cast<uint32_t>(receive_.size());
  st.abort_source = abort_source_;
  st.transfer_open = open_;
  st.bytes_moved = bytes_moved_;
  st.aborts = aborts_;
  return st;
}

// Catching up first makes each register show the state at the current time. Some reads have side
// effects: the data register pops a byte, and the clear registers return 1 if something was
// pending.
uint32_t I2cController::read32(uint64_t offset) {
  advance();
  switch (offset) {
    case kDataCommand: {
      if (receive_.empty()) {
        note(NoteSeverity::Refused, "read of an empty receive FIFO");
        return 0;
      }
      const uint8_t byte = receive_.front();
      receive_.pop_front();
      return byte;
    }
    case kRawStatus: {
      uint32_t raw = raw_;
      const uint32_t threshold = regs_[kTransmitThreshold / 4] & 0xFF;
      // The command on the wire has already left the FIFO, so in_flight_ is checked too; an empty
      // queue alone does not mean the last byte is out.
      if (transmit_.size() <= threshold && !in_flight_) raw |= kRawTransmitEmpty;
      return raw;
    }
    case kClearAll: {
      const bool any = (raw_ & (kRawAbort | kRawOverrun | kRawStop)) != 0;
      if (raw_ & kRawAbort) abort_source_ = 0;
      raw_ &= ~(kRawAbort | kRawOverrun | kRawStop);
      return any ? 1 : 0;
    }
    case kClearAbort: {
      const bool any = (raw_ & kRawAbort) != 0;
      raw_ &= ~kRawAbort;
      abort_source_ = 0;
      return any ? 1 : 0;
    }
    case kEnable:
      return enable_ ? 1 : 0;
    case kEnableStatus:
      return enabled_now() ? 1 : 0;
    case kStatus:
      return status();
    case kTransmitLevel:
      return static_cast<uint32_t>(transmit_.size());
    case kReceiveLevel:
      return static_cast<uint32_t>(receive_.size());
    case kAbortSource:
      return abort_source_;
    case kParameters:
      // Depths of 64 and 64 with fixed clocks read as 0x3F3F10.
      return (fixed_clocks_ ? 0x10u : 0u) | ((receive_depth_ - 1) << 8) | ((transmit_depth_ - 1) << 16);
    // These two offsets lie beyond the 0x100 bytes regs_ covers, so they have fields of their own.
    case kPrivateClock:
      return private_clock_;
    case kPrivateResets:
      return private_resets_;
    case kControl:
    case kTarget:
    case kStandardHigh:
    case kStandardLow:
    case kFastHigh:
    case kFastLow:
    case kInterruptMask:
    case kReceiveThreshold:
    case kTransmitThreshold:
    case kSdaHold:
    case kSpike:
      return regs_[offset / 4];
    default:
      note(NoteSeverity::Unmodelled, "read of unknown register " + Hex(offset));
      return 0;
  }
}

void I2cController::write32(uint64_t offset, uint32_t value) {
  advance();
  const uint64_t now = machine_.clock().now_ns();
  const bool enabled = enable_ || enabled_now();
  switch (offset) {
    case kDataCommand:
      if (!enabled_now()) {
        note(NoteSeverity::Refused, "command written while the controller is disabled (dropped)");
        return;
      }
      if (raw_ & kRawAbort) {
        note(NoteSeverity::Refused, "command written before the abort was cleared (dropped)");
        return;
      }
      if (transmit_.size() >= transmit_depth_) {
        note(NoteSeverity::Refused, "command written to a full transmit FIFO (dropped)");
        return;
      }
      transmit_.push_back(Queued{value & 0x7FF, now});
      advance();
      return;
    case kControl:
    case kTarget:
      if (enabled) {
        note(NoteSeverity::Refused, "write to " + Hex(offset) + " while the controller is enabled (dropped)");
        return;
      }
      regs_[offset / 4] = value & (offset == kControl ? 0x7Fu : 0x13FFu);
      return;
    case kStandardHigh:
    case kStandardLow:
    case kFastHigh:
    case kFastLow:
      if (fixed_clocks_) {
        note(NoteSeverity::Refused, "write to fixed clock count " + Hex(offset) + " (dropped)");
        return;
      }
      if (enabled) {
        note(NoteSeverity::Refused, "write to " + Hex(offset) + " while the controller is enabled (dropped)");
        return;
      }
      regs_[offset / 4] = value & 0xFFFF;
      return;
    case kInterruptMask:
    case kReceiveThreshold:
    case kTransmitThreshold:
    case kSdaHold:
    case kSpike:
      regs_[offset / 4] = value;
      return;
    case kEnable: {
      const bool on = (value & 1) != 0;
      if (on != enable_) {
        status_before_change_ = enabled_now();
        enable_ = on;
        enable_changed_ns_ = now;
        machine_.need_until(now + kEnableLatencyNs);
        if (!on) {
          // Disabling ends what runs: the current byte is cut, the FIFOs go.
          in_flight_ = false;
          flight_abort_ = 0;
          transmit_.clear();
          receive_.clear();
          end_transfer();
        }
      }
      return;
    }
    case kPrivateClock:
      private_clock_ = value;
      return;
    case kPrivateResets:
      private_resets_ = value;
      return;
    default:
      note(NoteSeverity::Refused, "write to read-only or unknown register " + Hex(offset) + " dropped");
      return;
  }
}

}  // namespace fl::sim
