// The DDC bus controller: an I2C master on the DDC pin pairs of the ports,
// moving a cycle of up to 511 bytes through a four-byte data register at
// 100 kHz in virtual time.
//
// Registers (BAR0 offsets):
//   0x185100 pin pair select: bits 2..0 pin pair (0 none); other bits
//            reserved (a write setting them is noted).
//   0x185104 command: bit 31 software clear (while set the controller is
//            held in reset: the cycle is dropped, the no-acknowledge and
//            ready bits clear, the bus is released with a STOP); bit 30
//            software ready (writing it starts a cycle); bit 27 stop (end
//            the cycle with a STOP), bit 26 index (send the index byte after
//            the address), bit 25 wait; bits 24..16 byte count; bits 15..8
//            index byte; bits 7..0 target address byte (bit 0 = 1: read).
//   0x185108 status: bit 15 in use (set when a cycle starts; write 1 to
//            release), bit 11 hardware ready, bit 10 no acknowledge, bit 9
//            bus active. Other bits read 0; a write of them is noted.
//   0x18510C data: four bytes per access, the first byte in bits 7..0.
// A cycle: START, the address byte (the write form when an index follows),
// the index byte, for a read a repeated START and the address byte again,
// then the data bytes, then a STOP when the stop bit is set. At 100 kHz a
// START or STOP takes one bit time (10 us), a byte with its acknowledge 9.
// Reads: hardware ready sets once four bytes (or the last ones) are in the
// data register, and the bus is held (clock stretched) until the register
// is read; the read clears ready. Writes: the first four bytes are written
// to the data register before the command; hardware ready sets whenever the
// register has been sent out, and the bus is held until the next write to
// it while bytes remain; ready also sets at the end of the cycle.
// A target that does not acknowledge its address, the index or a written
// byte ends the cycle: no acknowledge and hardware ready set, the bus stays
// active (held) until a software clear. No acknowledge is cleared only by a
// software clear (or the start of the next cycle).
// Pin pairs 1..3 have a bus each; 4..7 and 0 have none (every START unacknowledged).
// Trace: one `ddc` line per cycle, when it ends: op r or w by the address
// byte; address = pin pair << 16 | address byte << 8 | index byte; value =
// data bytes moved | 0x10000 when the cycle ended without acknowledge.
// How unclear points were read: the wait bit (bit 25) is taken as the flow
// control the model always applies (the bus is held while the data register
// waits for the processor); a cycle without the stop bit leaves the bus
// active at its end; the in-use bit is a flag the controller sets and
// software releases, it does not lock anything.
// Reset values: all 0.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/devices/I2cBus.h"
#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/machine/Notes.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class DdcController : public RegisterModel {
 public:
  static constexpr uint32_t kPinSelect = 0x185100;
  static constexpr uint32_t kCommand = 0x185104;
  static constexpr uint32_t kStatus = 0x185108;
  static constexpr uint32_t kData = 0x18510C;
  static constexpr RegisterField kPin{0, 3};
  static constexpr uint32_t kSoftwareClear = 1u << 31;
  static constexpr uint32_t kSoftwareReady = 1u << 30;
  static constexpr uint32_t kStopBit = 1u << 27;
  static constexpr uint32_t kIndexBit = 1u << 26;
  static constexpr uint32_t kWaitBit = 1u << 25;
  static constexpr RegisterField kCount{16, 9}, kIndex{8, 8};
  static constexpr uint32_t kInUse = 1u << 15;
  static constexpr uint32_t kHardwareReady = 1u << 11;
  static constexpr uint32_t kNoAck = 1u << 10;
  static constexpr uint32_t kBusActive = 1u << 9;
  static constexpr uint64_t kBitNs = 10'000;  // 100 kHz
  static constexpr unsigned kBuses = 4;       // pin pairs 0..3 (0: none)

  DdcController(Machine &machine, Notes &log);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  // The status register holds still until the cycle's next step or the end
  // of a STOP in flight, while a cycle waits for the data register, and
  // when nothing runs.
  uint64_t read_stable_until(uint32_t offset) override;

  // The bus of pin pair 1..3 (null for others).
  I2cBus *bus(unsigned pin) { return pin >= 1 && pin < kBuses ? &buses_[pin] : nullptr; }
  // Called before every access and query (lets the owner apply sink changes).
  void set_before_access(std::function<void()> hook) { before_ = std::move(hook); }

  struct State {
    uint32_t pin = 0;
    uint32_t command = 0;
    uint32_t status = 0;
    bool cycle_running = false;
    uint32_t bytes_moved = 0;
    uint64_t cycles = 0;
  };
  State state();

  // The cycles addressed to one target (8-bit address byte, read and write
  // forms counted together) on one pin pair since the machine was made, and how many of
  // them ended without acknowledge.
  struct Tally {
    uint64_t cycles = 0;
    uint64_t unanswered = 0;
  };
  Tally tally(unsigned pin, uint8_t address) const;

 private:
  enum class Step { Idle, Start, Address, Index, RepeatedStart, ReadAddress, Data, Stop };
  void update();
  void advance(uint64_t at_ns);
  void finish(uint64_t at_ns, bool nack);
  void begin_cycle(uint32_t command, uint64_t now);
  I2cBus *selected_bus();
  uint32_t status() const;

  Machine &machine_;
  Notes &log_;
  std::function<void()> before_;
  I2cBus buses_[kBuses];
  uint32_t pin_ = 0;
  uint32_t command_ = 0;
  bool in_use_ = false, ready_ = false, no_ack_ = false, bus_active_ = false;
  uint64_t bus_release_ns_ = 0;  // bus active clears then (a STOP in flight)
  bool release_pending_ = false;
  // The cycle.
  Step step_ = Step::Idle;
  bool stalled_ = false;
  uint64_t step_end_ns_ = 0;
  bool read_ = false;
  uint8_t address_ = 0, index_ = 0;
  bool use_index_ = false, stop_ = false;
  uint32_t count_ = 0, moved_ = 0;
  uint8_t buffer_[4] = {};
  unsigned buffered_ = 0;   // read: bytes waiting in the data register; write: bytes to send
  unsigned buffer_pos_ = 0;  // write: next byte to send
  unsigned cycle_pin_ = 0;
  uint64_t cycles_ = 0;
  Tally tallies_[8][128] = {};  // by pin pair and 7-bit address
};

}  // namespace fl::sim
