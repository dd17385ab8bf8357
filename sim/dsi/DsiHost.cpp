// The DSI host; its registers, FIFOs, lanes and timing are described in
// DsiHost.h.
#include "sim/dsi/DsiHost.h"

#include <algorithm>
#include <string>

#include "sim/dsi/DsiProtocol.h"
#include "sim/machine/Hex.h"

namespace fl::sim {

namespace {
// Models the two DSI transmitters without events of their own: packet progress is worked out from
// the clock whenever a register is accessed or the state is queried. Data words gather in a FIFO
// until a header write claims them and forms a packet. advance() gives a packet an end time and,
// once an access finds that time passed, passes its bytes to the receiver. Lane state, the ready
// bit and the bit rate decide whether a packet may start, while plain settings live in the display
// controller's register store.
const char *PortName(unsigned port) { return port == 0 ? "dsi A" : "dsi C"; }
}  // namespace

DsiHost::DsiHost(Machine &machine, Notes &log, BitRate bit_rate, PipeRunning pipe_running)
    : machine_(machine), log_(log), bit_rate_(std::move(bit_rate)), pipe_running_(std::move(pipe_running)) {
  machine.on_boot_end([this] {
    update();
    for (unsigned port = 0; port < 2; ++port) {
      const PortRegs &p = ports_[port];
      const bool queued = std::any_of(p.queue.begin(), p.queue.end(), [](const Packet &q) { return q.turn_on; }) ||
                          (p.in_flight && p.in_flight->turn_on);
      if (queued) {
        log_.note(NoteSeverity::Refused, PortName(port), "turn-on request still queued at the end of the boot (never sent)",
                  machine_.clock().now_ns());
      }
      if (ports_[port].interrupts & kTurnOnSent) {
        log_.note(NoteSeverity::Refused, PortName(port),
                  "turn-on sent (interrupt status bit 30) still pending at the end of the boot: the turn-on request "
                  "was not waited for",
                  machine_.clock().now_ns());
      }
    }
  });
}

unsigned DsiHost::queued_low_power(const PortRegs &p) {
  unsigned n = 0;
  for (const Packet &packet : p.queue) n += !packet.high_speed && !packet.turn_on;
  if (p.in_flight && !p.in_flight->high_speed && !p.in_flight->turn_on) ++n;
  return n;
}

// Both ends of a block are inclusive; -1 covers the port control registers too, so read() and
// write() test those first.
int DsiHost::port_of(uint32_t offset) const {
  for (unsigned p = 0; p < 2; ++p) {
    if (offset >= kBlock[p] && offset <= kBlock[p] + kBlockLast) return static_cast<int>(p);
  }
  return -1;
}

uint32_t DsiHost::reg(unsigned port, uint32_t r) const { return machine_.display().peek(kBlock[port] + r); }

// The end of waking is derived from the time asked about and is not stored here, so p.lanes may
// still say Waking after the deadline. Code that needs the real state has to go through this
// method.
DsiHost::Lanes DsiHost::lane_state(const PortRegs &p, uint64_t t) const {
  if (p.lanes == Lanes::Waking && t >= p.wake_ns) return Lanes::Stop;
  return p.lanes;
}

bool DsiHost::can_send(unsigned port, bool high_speed, uint64_t t) {
  const PortRegs &p = ports_[port];
  if ((p.ready & kReady) == 0 || lane_state(p, t) != Lanes::Stop) return false;
  // High speed also needs a clock; this check keeps advance() from dividing by a zero bit rate.
  return !high_speed || bit_rate_(port) > 0;
}

// Words already claimed by a header, and the packet in flight, still take up room, so space is
// freed when a packet completes and not when it starts. Turn-on packets come from a command
// register and are left out.
unsigned DsiHost::occupancy(const PortRegs &p, bool header, bool high_speed) const {
  unsigned n = 0;
  auto count = [&](const Packet &packet) {
    if (packet.high_speed != high_speed || packet.turn_on) return;
    n += header ? 1u : static_cast<unsigned>(packet.words.size());
  };
  for (const Packet &packet : p.queue) count(packet);
  if (p.in_flight) count(*p.in_flight);
  if (!header) n += static_cast<unsigned>(p.data[high_speed ? 1 : 0].size());
  return n;
}

// A short packet is 4 bytes. A long one adds its payload and a 2-byte checksum, so a count of 5
// gives 11 bytes, taken from two data words.
std::vector<uint8_t> DsiHost::wire_bytes(unsigned port, const Packet &packet) {
  const uint8_t di = static_cast<uint8_t>(packet.header);
  const uint8_t b1 = static_cast<uint8_t>(packet.header >> 8), b2 = static_cast<uint8_t>(packet.header >> 16);
  std::vector<uint8_t> bytes = {di, b1, b2, dsi::HeaderEcc(di, b1, b2)};
  if (!dsi::IsLongPacket(di & 0x3F)) return bytes;
  const size_t count = b1 | size_t(b2) << 8;
  if (packet.words.size() * 4 < count) {
    log_.note(NoteSeverity::Refused, PortName(port),
              "long packet of " + std::to_string(count) + " bytes with " + std::to_string(packet.words.size() * 4) +
                  " in the data FIFO; the rest sent as 0",
              machine_.clock().now_ns());
  }
  std::vector<uint8_t> payload(count, 0);
  // Words are unpacked low byte first; bytes of the last word beyond the count are dropped.
  for (size_t i = 0; i < count && i / 4 < packet.words.size(); ++i) {
    payload[i] = static_cast<uint8_t>(packet.words[i / 4] >> (8 * (i % 4)));
  }
  // The checksum covers the zero filling as well, so a short-filled packet still carries a
  // matching checksum.
  const uint16_t crc = dsi::PayloadChecksum(payload.data(), payload.size());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  bytes.push_back(static_cast<uint8_t>(crc));
  bytes.push_back(static_cast<uint8_t>(crc >> 8));
  return bytes;
}

void DsiHost::advance(unsigned port, uint64_t now) {
  PortRegs &p = ports_[port];
  for (;;) {
    if (p.in_flight) {
      // An end time equal to now counts as finished.
      if (p.done_ns > now) return;
      Packet packet = std::move(*p.in_flight);
      p.in_flight.reset();
      p.last_done_ns = p.done_ns;
      ++p.sent;
      // Video is allowed once the turn-on packet has been sent, not when it was requested.
      if (packet.turn_on) {
        p.interrupts |= kTurnOnSent;
        p.video_on = true;
      }
      if (receiver_) {
        WirePacket wire;
        wire.port = port;
        // The receiver gets the moment the packet ended, which may lie well before the access that
        // discovered it.
        wire.t_ns = p.done_ns;
        wire.high_speed = packet.high_speed;
        wire.bytes = wire_bytes(port, packet);
        receiver_(wire);
      }
      continue;
    }
    if (p.queue.empty()) return;
    if (!can_send(port, p.queue.front().high_speed, now)) {
      p.blocked = true;
      return;
    }
    Packet packet = std::move(p.queue.front());
    p.queue.pop_front();
    // Starting from past times keeps the timing independent of how often software polls. If the
    // last packet ended at 1000 ns and this one was queued at 800, it starts at 1000 even when
    // noticed at 5000.
    uint64_t start = std::max(p.last_done_ns, packet.queued_ns);
    // A packet that had to wait leaves once the port was seen able to send.
    if (p.blocked) start = std::max(start, now);
    p.blocked = false;
    const uint64_t bytes = packet.turn_on ? 4 : wire_bytes(port, packet).size();
    uint64_t duration;
    if (packet.high_speed) {
      const Port state = this->port(port);
      const double rate = bit_rate_(port) * state.lanes_used;  // kbit/s over all lanes
      // Bits times 1e6 over kbit/s gives nanoseconds: 4 bytes on four lanes of 500000 kbit/s take
      // 16 ns plus the overhead.
      duration = kHsOverheadNs + static_cast<uint64_t>(bytes * 8 * 1e6 / rate);
    } else {
      duration = kLpOverheadNs + bytes * 8 * 1'000'000 / kEscapeKbps;
    }
    p.done_ns = start + duration;
    p.in_flight = std::move(packet);
  }
}

void DsiHost::update() {
  const uint64_t now = machine_.clock().now_ns();
  advance(0, now);
  advance(1, now);
}

uint32_t DsiHost::fifo_status(unsigned port) {
  const PortRegs &p = ports_[port];
  uint32_t s = 0;
  if (occupancy(p, false, true) >= kDataDepth) s |= kHsDataFull;
  if (occupancy(p, false, true) == 0) s |= kHsDataEmpty;
  if (occupancy(p, false, false) >= kDataDepth) s |= kLpDataFull;
  if (occupancy(p, false, false) == 0) s |= kLpDataEmpty;
  if (occupancy(p, true, true) >= kHeaderDepth) s |= kHsHeaderFull;
  if (occupancy(p, true, true) == 0) s |= kHsHeaderEmpty;
  if (occupancy(p, true, false) >= kHeaderDepth) s |= kLpHeaderFull;
  if (occupancy(p, true, false) == 0) s |= kLpHeaderEmpty;
  const Port state = this->port(port);
  // The bit clears only when a pixel format is set, the turn-on packet has gone out and the pipe
  // runs.
  if (!(state.video_mode && state.video_on && pipe_running_(port))) s |= kNoVideo;
  if (!p.in_flight && p.queue.empty()) s |= kTransmitterIdle;
  return s;
}

// Data must be written before its header, because the header takes what is in the FIFO at that
// moment; words arriving later stay for the next long packet of the same speed. This method just
// queues, and the caller runs advance() to start sending.
void DsiHost::push_word(unsigned port, bool header, bool high_speed, uint32_t value, uint64_t t) {
  PortRegs &p = ports_[port];
  // A full FIFO leaves its contents alone, drops the new word and latches the overflow bit for its
  // kind.
  if (occupancy(p, header, high_speed) >= (header ? kHeaderDepth : kDataDepth)) {
    p.interrupts |= header ? (high_speed ? kOverflowHsHeader : kOverflowLpHeader)
                           : (high_speed ? kOverflowHsData : kOverflowLpData);
    log_.note(NoteSeverity::Refused, PortName(port),
              std::string("write to the full ") + (high_speed ? "HS " : "LP ") + (header ? "header" : "data") +
                  " FIFO dropped",
              t);
    return;
  }
  if (!header) {
    p.data[high_speed ? 1 : 0].push_back(value);
    return;
  }
  Packet packet;
  packet.high_speed = high_speed;
  packet.header = value;
  packet.queued_ns = t;
  const uint8_t dt = value & 0x3F;
  if (dsi::IsLongPacket(dt)) {
    const size_t count = ((value >> 8) & 0xFFFF);
    // Rounds up to whole words: 5 bytes need 2, and 0 bytes need none.
    const size_t words = (count + 3) / 4;
    auto &data = p.data[high_speed ? 1 : 0];
    // Too few words do not block the packet; wire_bytes() fills the gap.
    for (size_t i = 0; i < words && !data.empty(); ++i) {
      packet.words.push_back(data.front());
      data.pop_front();
    }
  }
  p.queue.push_back(std::move(packet));
}

DsiHost::Port DsiHost::port(unsigned port) {
  update();
  Port s;
  const PortRegs &p = ports_[port];
  const uint64_t now = machine_.clock().now_ns();
  s.ready = (p.ready & kReady) != 0;
  s.lanes = lane_state(p, now);
  const uint32_t control = machine_.display().peek(kPortControl[port]);
  s.enabled = (control & kPortEnable) != 0;
  s.low_depth = (control & kLowDepth) != 0;
  const uint32_t function = reg(port, kFunction);
  s.pixel_format = kFormat.get(function);
  s.video_mode = s.pixel_format != 0;
  s.lanes_used = std::max(1u, kLanes.get(function));
  s.video_on = p.video_on;
  const uint32_t size = reg(port, kPictureSize);
  s.h_active = size & 0xFFFF;
  s.v_active = size >> 16;
  s.hsync = reg(port, kHSync);
  s.hbp = reg(port, kHBackPorch);
  s.hfp = reg(port, kHFrontPorch);
  s.hact = reg(port, kHActive);
  s.vsync = reg(port, kVSync);
  s.vbp = reg(port, kVBackPorch);
  s.vfp = reg(port, kVFrontPorch);
  s.packets_sent = p.sent;
  s.dphy_counts = reg(port, kDphyCounts);
  return s;
}

unsigned DsiHost::dual_mode() {
  const uint32_t control = machine_.display().peek(kPortControl[0]);
  if (kDualFrom.get(control) == 0) return 0;
  return kDualMode.get(control) + 1;
}

bool DsiHost::dual_link() { return dual_mode() != 0; }

bool DsiHost::lp_status() {
  const uint32_t control = machine_.display().peek(kPortControl[0]);
  return (control & kLpControl) != 0 && lane_state(ports_[0], machine_.clock().now_ns()) == Lanes::Stop;
}

uint32_t DsiHost::read(uint32_t offset) {
  update();
  const uint64_t now = machine_.clock().now_ns();
  if (offset == kPortControl[0]) {
    // The status bit is worked out on each read and replaces whatever the store holds in that
    // position.
    return (machine_.display().peek(offset) & ~kLpStatus) | (lp_status() ? kLpStatus : 0);
  }
  if (offset == kPortControl[1]) return machine_.display().peek(offset);
  const int port = port_of(offset);
  if (port < 0) return 0;
  const uint32_t r = offset - kBlock[port];
  PortRegs &p = ports_[port];
  switch (r) {
    case kDeviceReady:
      return p.ready;
    case kInterruptStatus:
      return p.interrupts;
    case kFifoStatus:
      return fifo_status(static_cast<unsigned>(port));
    case kLpData:
    case kHsData:
    case kLpHeader:
    case kHsHeader:
      log_.note(NoteSeverity::Refused, PortName(port), "read of write-only FIFO register " + Hex(r), now);
      return 0;
    default:
      return reg(static_cast<unsigned>(port), r);
  }
}

void DsiHost::write(uint32_t offset, uint32_t value) {
  update();
  const uint64_t now = machine_.clock().now_ns();
  if (offset == kPortControl[0] || offset == kPortControl[1]) {
    // Bit 17 of port A's register is status; the written value of it is dropped.
    machine_.display().poke(offset, value & ~(offset == kPortControl[0] ? kLpStatus : 0));
    return;
  }
  const int port = port_of(offset);
  if (port < 0) return;
  const unsigned pi = static_cast<unsigned>(port);
  const uint32_t r = offset - kBlock[pi];
  PortRegs &p = ports_[pi];
  switch (r) {
    case kDeviceReady: {
      const uint32_t request = kLaneRequest.get(value);
      const Lanes state = lane_state(p, now);
      if (request == 2) {
        p.lanes = Lanes::Ulps;
      } else if (request == 1) {
        if (state != Lanes::Stop) {
          p.lanes = Lanes::Waking;
          if (state == Lanes::Ulps) {
            p.wake_ns = now + kWakeUpNs;
            machine_.need_until(p.wake_ns);
          }
        }
      } else {
        if (state == Lanes::Ulps)
          log_.note(NoteSeverity::Refused, PortName(port),
                    "lanes left in the ultra-low-power state: no wake-up request", now);
        p.lanes = state;
      }
      if ((value & kReady) == 0) {
        p.video_on = false;
        // A port reset drops what its FIFOs hold (the packet on the lanes
        // finishes).
        const size_t queued = p.queue.size() + p.data[0].size() + p.data[1].size();
        if (queued != 0) {
          log_.note(NoteSeverity::Refused, PortName(port),
                    "device ready cleared with " + std::to_string(p.queue.size()) + " packet(s) and " +
                        std::to_string(p.data[0].size() + p.data[1].size()) +
                        " data word(s) still queued: the port reset drops them",
                    now);
        }
        p.queue.clear();
        p.data[0].clear();
        p.data[1].clear();
        p.blocked = false;
      }
      p.ready = value & (kReady | kLaneRequest.mask());
      machine_.display().poke(offset, p.ready);
      advance(pi, now);
      return;
    }
    case kInterruptStatus:
      p.interrupts &= ~value;  // write 1 to clear
      return;
    case kFunction:
      machine_.display().poke(offset, value);
      if (kFormat.get(value) == 0) p.video_on = false;
      return;
    case kVideoCommand:
      machine_.display().poke(offset, value);
      if (value == kTurnOnCommand && queued_low_power(p) != 0) {
        log_.note(NoteSeverity::Refused, PortName(port),
                  "turn-on request (video start) refused: " + std::to_string(queued_low_power(p)) +
                      " low-power packet(s) still queued",
                  now);
      } else if (value == kTurnOnCommand) {
        Packet packet;
        packet.high_speed = true;
        packet.header = dsi::kTurnOnPeripheral;
        packet.turn_on = true;
        packet.queued_ns = now;
        p.queue.push_back(std::move(packet));
        advance(pi, now);
      }
      return;
    case kLpData:
    case kHsData:
      push_word(pi, false, r == kHsData, value, now);
      return;
    case kLpHeader:
    case kHsHeader:
      push_word(pi, true, r == kHsHeader, value, now);
      advance(pi, now);
      return;
    case kFifoStatus:
      log_.note(NoteSeverity::Refused, PortName(port), "write to read-only FIFO status dropped", now);
      return;
    default:
      machine_.display().poke(offset, value);
      return;
  }
}

}  // namespace fl::sim
