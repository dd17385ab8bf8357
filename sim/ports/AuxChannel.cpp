// AUX channels; see AuxChannel.h.
#include "sim/ports/AuxChannel.h"

#include <algorithm>
#include <string>

namespace fl::sim {

namespace {
// Each transfer is worked out in full when the send bit is written: the sink is asked at once, and
// the reply, end flags and finish time are put aside. Registers show the outcome only when a later
// access calls update() and the clock has reached the finish time. Reads, writes and state queries
// therefore all call update() before they look at a channel.
const char *Unit(unsigned c) {
  static const char *names[3] = {"aux 0x10", "aux 0x20", "aux 0x30"};
  return names[c];
}
}  // namespace

AuxChannels::AuxChannels(Machine &machine, Notes &log, std::function<DpSink *(unsigned)> sink)
    : machine_(machine), log_(log), sink_(std::move(sink)) {}

int AuxChannels::channel_of(uint32_t offset, uint32_t *reg) const {
  for (unsigned c = 0; c < 3; ++c) {
    if (offset >= kControl[c] && offset < kControl[c] + 4 * (1 + kDataCount)) {
      *reg = offset - kControl[c];
      return static_cast<int>(c);
    }
  }
  return -1;
}

void AuxChannels::update(unsigned c) {
  Channel &ch = channels_[c];
  if (!ch.started) {
    // Clear at start, unless the sink's fault switch says firmware before
    // left both error flags set.
    ch.started = true;
    DpSink *sink = sink_(c);
    if (sink != nullptr && sink->faults().stale_error_flags) ch.control |= kTimeoutError | kReceiveError;
  }
  if (!ch.busy || ch.stuck || machine_.clock().now_ns() < ch.done_ns) return;
  ch.busy = false;
  ch.control |= ch.end_flags;
  if (ch.reply_lost) {
    // Nothing was received: the size field reads 0, the data registers
    // keep what they held.
    ch.control &= ~kSize.mask();
  } else if (ch.has_reply) {
    for (uint32_t &word : ch.data) word = 0;
    for (size_t i = 0; i < ch.reply.size() && i < 4 * kDataCount; ++i) {
      ch.data[i / 4] |= uint32_t{ch.reply[i]} << (24 - 8 * (i % 4));
    }
    ch.control = kSize.with(ch.control, static_cast<uint32_t>(std::min<size_t>(ch.reply.size(), 4 * kDataCount)));
  }
}

void AuxChannels::start(unsigned c) {
  Channel &ch = channels_[c];
  const uint64_t now = machine_.clock().now_ns();
  const uint32_t size = kSize.get(ch.control);
  const uint32_t divider = kDivider.get(ch.control);
  ch.busy = true;
  ch.stuck = false;
  ch.has_reply = false;
  ch.reply_lost = false;
  ch.reply.clear();
  ++ch.transfers;
  ch.last_request.clear();

  if (size == 0 || size > 4 * kDataCount) {
    log_.note(NoteSeverity::Refused, Unit(c),
              "transfer started with message size " + std::to_string(size) + " (1 to 20 allowed)", now);
    ch.done_ns = now;
    ch.end_flags = kDone | kReceiveError;
    return;
  }
  for (uint32_t i = 0; i < size; ++i) ch.last_request.push_back(static_cast<uint8_t>(ch.data[i / 4] >> (24 - 8 * (i % 4))));

  DpSink *sink = sink_(c);
  if (sink != nullptr && sink->faults().busy_stuck) ch.stuck = true;
  const uint64_t bit_ns = uint64_t{divider} * 10;
  const uint64_t request_ns = (divider == 0 ? 10 : bit_ns) * (16 + 8 * uint64_t{size} + 4);
  const uint64_t timeout_ns = kTimeoutUs[kTimeout.get(ch.control)] * 1000;
  const bool decodable = divider >= kMinDivider && divider <= kMaxDivider;
  if (!decodable) {
    log_.note(NoteSeverity::Refused, Unit(c),
              "bit-clock divider " + std::to_string(divider) +
                  " gives a bit time the sink cannot decode (divider 80 to 120 expected)",
              now);
  }
  AuxReply reply;
  if (sink != nullptr && decodable) reply = sink->transact(ch.last_request.data(), ch.last_request.size());
  // The sink's empty-transfer fault: its reply reaches the receiver garbled
  // and is framed as empty (counts down per answered transfer).
  const bool lost = reply.answered && sink->faults().empty_transfers > 0;
  if (lost) --sink->faults().empty_transfers;

  const uint8_t command = size >= 1 ? ch.last_request[0] >> 4 : 0;
  uint64_t address = (uint64_t{c == 0 ? 0x10u : c == 1 ? 0x20u : 0x30u} << 24) | (uint64_t{command} << 20);
  if (size >= 3) {
    address |= (uint64_t{ch.last_request[0] & 0x0Fu} << 16) | (uint64_t{ch.last_request[1]} << 8) | ch.last_request[2];
  }
  if (machine_.trace().enabled()) {
    const uint64_t value = reply.answered ? (uint64_t{reply.code} | (uint64_t{reply.data.size()} << 8) |
                                             (lost ? kTraceReplyLost : 0))
                                          : kTraceNoReply;
    machine_.bus().trace_after(TraceBus::Aux, (command & 1) ? 'r' : 'w', address, value);
  }

  if (!reply.answered) {
    ch.done_ns = now + request_ns + timeout_ns;
    machine_.need_until(ch.done_ns);
    ch.end_flags = kDone | kTimeoutError;
    return;
  }
  // The reply takes its whole length on the wire, whatever the receiver
  // keeps of it.
  const uint64_t wire_bytes = 1 + uint64_t{reply.data.size()};
  const uint64_t reply_ns = bit_ns * (16 + 8 * wire_bytes + 4);
  ch.done_ns = now + request_ns + kTurnaroundNs + reply_ns;
  machine_.need_until(ch.done_ns);
  ch.end_flags = kDone;
  if (lost) {
    ch.reply_lost = true;
    return;
  }
  ch.has_reply = true;
  ch.reply.push_back(reply.code);
  ch.reply.insert(ch.reply.end(), reply.data.begin(), reply.data.end());
  if (ch.reply.size() > 4 * kDataCount) {
    log_.note(NoteSeverity::Unmodelled, Unit(c),
              "reply of " + std::to_string(ch.reply.size()) + " bytes cut to the 20 the data registers hold", now);
    ch.reply.resize(4 * kDataCount);
  }
}

uint32_t AuxChannels::read(uint32_t offset) {
  uint32_t reg = 0;
  const int c = channel_of(offset, &reg);
  if (c < 0) return 0;
  update(static_cast<unsigned>(c));
  const Channel &ch = channels_[c];
  // Busy is kept apart from the stored control word and merged in on reads, so the bit drops by
  // itself when the transfer ends.
  if (reg == 0) return ch.control | (ch.busy ? kSendBusy : 0);
  if (reg % 4 != 0) return 0;
  return ch.data[reg / 4 - 1];
}

void AuxChannels::write(uint32_t offset, uint32_t value) {
  uint32_t reg = 0;
  const int c = channel_of(offset, &reg);
  if (c < 0) return;
  machine_.display().poke(offset, value);
  // A transfer that is already due must finish first, or this write would be dropped as if the
  // channel were still busy.
  update(static_cast<unsigned>(c));
  Channel &ch = channels_[c];
  const uint64_t now = machine_.clock().now_ns();
  if (reg != 0) {
    if (ch.busy) {
      log_.note(NoteSeverity::Refused, Unit(c), "data register written while a transfer runs (dropped)", now);
      return;
    }
    ch.data[reg / 4 - 1] = value;
    return;
  }
  // Write 1 to clear: done and both error flags.
  const uint32_t w1c = kDone | kTimeoutError | kReceiveError;
  const uint32_t cleared = ch.control & ~(value & w1c);
  if (ch.busy) {
    // While busy only the flags can be cleared; a send is dropped.
    if (value & kSendBusy) log_.note(NoteSeverity::Refused, Unit(c), "send while a transfer runs (dropped)", now);
    ch.control = cleared;
    return;
  }
  // Flags survive unless written as 1; the other bits come from the new value. They are stored
  // before start(), which takes size, timeout and divider from this same write.
  ch.control = (cleared & w1c) | (value & ~(w1c | kSendBusy));
  if (value & kSendBusy) start(static_cast<unsigned>(c));
}

AuxChannels::State AuxChannels::state(unsigned c) {
  State s;
  if (c >= 3) return s;
  update(c);
  const Channel &ch = channels_[c];
  s.control = ch.control | (ch.busy ? kSendBusy : 0);
  for (unsigned i = 0; i < kDataCount; ++i) s.data[i] = ch.data[i];
  s.busy = ch.busy;
  s.transfers = ch.transfers;
  s.last_request = ch.last_request;
  return s;
}

}  // namespace fl::sim
