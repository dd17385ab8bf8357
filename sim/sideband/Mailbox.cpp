// The sideband mailbox; its registers, message format and the reading of
// unclear points are described in Mailbox.h.
#include "sim/sideband/Mailbox.h"

#include "sim/machine/Hex.h"

namespace fl::sim {

namespace {
bool IsRead(uint8_t opcode) {
  return opcode == static_cast<uint8_t>(SidebandOpcode::PhyRead) ||
         opcode == static_cast<uint8_t>(SidebandOpcode::RegisterRead);
}
bool IsPhy(uint8_t opcode) {
  return opcode == static_cast<uint8_t>(SidebandOpcode::PhyRead) ||
         opcode == static_cast<uint8_t>(SidebandOpcode::PhyWrite);
}
bool IsKnown(uint8_t opcode) {
  return IsPhy(opcode) || opcode == static_cast<uint8_t>(SidebandOpcode::RegisterRead) ||
         opcode == static_cast<uint8_t>(SidebandOpcode::RegisterWrite);
}
}  // namespace

SidebandMailbox::SidebandMailbox(Machine &machine, Notes &log, const Faults &faults)
    : machine_(machine), log_(log), faults_(faults) {}

// The map holds plain pointers and does not own the units, so each must outlive its use here.
// Attaching to a port again replaces the earlier unit.
void SidebandMailbox::attach(uint8_t port, SidebandUnit *unit) { units_[port] = unit; }

SidebandUnit *SidebandMailbox::unit(uint8_t port) const {
  auto it = units_.find(port);
  return it == units_.end() ? nullptr : it->second;
}

void SidebandMailbox::settle() {
  // Nothing completes a message by itself; it waits for a call that settles. While the stuck fault
  // is set the message stays pending, and it completes at the first settle after the fault is
  // cleared.
  if (!in_flight_ || faults_.mailbox_stuck_busy) return;
  if (machine_.clock().now_ns() < pending_.done_ns) return;
  // Cleared before complete() runs, so a nested settle() from a unit returns at once instead of
  // completing the same message twice.
  in_flight_ = false;
  complete(pending_);
}

bool SidebandMailbox::busy() {
  settle();
  return in_flight_ || faults_.mailbox_stuck_busy;
}

uint32_t SidebandMailbox::read(uint32_t offset) {
  settle();
  switch (offset) {
    case kDoorbell:
      return (doorbell_ & ~kBusyBit) | (busy() ? kBusyBit : 0);
    case kData:
      return data_;
    case kAddress:
      return address_;
    default:
      log_.note(NoteSeverity::Unmodelled, "mailbox", "read of unknown register " + Hex(offset),
                machine_.clock().now_ns());
      return 0;
  }
}

void SidebandMailbox::write(uint32_t offset, uint32_t value) {
  settle();
  const uint64_t now = machine_.clock().now_ns();
  switch (offset) {
    case kDoorbell:
      // busy() is also true under the stuck fault with nothing in flight, so every doorbell is
      // then dropped and doorbell_ keeps the earlier request.
      if (busy()) {
        log_.note(NoteSeverity::Refused, "mailbox", "doorbell written while a message was in flight; message dropped",
                  now);
        return;
      }
      doorbell_ = value;
      start(value);
      return;
    case kData:
      if (busy())
        log_.note(NoteSeverity::Refused, "mailbox", "data register written while a message was in flight", now);
      // The write lands even while busy, but a read message still in flight overwrites it with its
      // result on completion.
      data_ = value;
      return;
    case kAddress:
      if (busy())
        log_.note(NoteSeverity::Refused, "mailbox", "address register written while a message was in flight", now);
      address_ = value;
      return;
    default:
      log_.note(NoteSeverity::Unmodelled, "mailbox", "write to unknown register " + Hex(offset), now);
      return;
  }
}

void SidebandMailbox::start(uint32_t request) {
  const uint64_t now = machine_.clock().now_ns();
  Message m;
  m.start_ns = now;
  m.request = request;
  m.opcode = static_cast<uint8_t>(kOpcode.get(request));
  m.port = static_cast<uint8_t>(kPort.get(request));
  m.enables = static_cast<uint8_t>(kEnables.get(request));
  m.address = address_;
  m.data = data_;
  m.done_ns = now + (IsPhy(m.opcode) ? kPhyMessageNs : kRegisterMessageNs);
  machine_.need_until(m.done_ns);
  if (request & kReservedBits) {
    log_.note(NoteSeverity::Refused, "mailbox", "request word " + Hex(request) + " has reserved bits set", now);
  }
  pending_ = m;
  in_flight_ = true;
}

void SidebandMailbox::complete(Message &m) {
  const uint64_t t = m.done_ns;
  ++completed_;
  SidebandUnit *target = unit(m.port);
  const bool read = IsRead(m.opcode);
  if (!IsKnown(m.opcode)) {
    log_.note(NoteSeverity::Unmodelled, "mailbox", "unknown opcode " + Hex(m.opcode) + " to port " + Hex(m.port), t);
    last_ = m;
    return;
  }
  if (target == nullptr || target->answers_phy_opcodes() != IsPhy(m.opcode)) {
    if (target == nullptr) {
      log_.note(NoteSeverity::Unmodelled, "mailbox", "message to port " + Hex(m.port) + " with no unit", t);
    } else {
      log_.note(NoteSeverity::Unmodelled, "mailbox", "opcode " + Hex(m.opcode) + " not answered by " + target->name(),
                t);
    }
    if (read) {
      data_ = kNoReply;
      m.data = data_;
    }
    last_ = m;
    return;
  }
  if (read) {
    data_ = target->read(m.address, m.enables, t) & ByteEnableMask(m.enables);
    m.data = data_;
  } else {
    target->write(m.address, m.data, m.enables, t);
  }
  last_ = m;

  Trace &trace = machine_.trace();
  if (!trace.enabled()) return;
  const uint64_t port = static_cast<uint64_t>(m.port) << 24;
  const double t_us = t / 1000.0;
  if (!IsPhy(m.opcode)) {
    trace.record(t_us, TraceBus::Sb, read ? 'r' : 'w', port | (kTraceAddress.get(m.address)), m.data);
    return;
  }
  uint32_t address = kTraceAddress.get(m.address);
  uint64_t value = m.data & ByteEnableMask(m.enables);
  if (!read) {
    for (unsigned lane = 0; lane < 4; ++lane) {
      if (m.enables == (1u << lane)) {
        address = (address & ~3u) + lane;
        value = (m.data >> (8 * lane)) & 0xFF;
      }
    }
  }
  trace.record(t_us, TraceBus::Phy, read ? 'r' : 'w', port | address, value);
}

}  // namespace fl::sim
