// The sideband mailbox in the display controller's register space, and the
// message bus behind it.
//
// Registers (BAR0 offsets):
//   0x182100 doorbell: writing the request word starts a message; reads give
//            the last request word with bit 0 set while the message is in
//            flight.
//   0x182104 data: the word a write message carries, or the word a read
//            message returned.
//   0x182108 address: the register number (register units) or byte address
//            (PHY groups) inside the destination unit.
// Request word: bits 23..16 opcode (0x00 PHY read, 0x01 PHY write, 0x06
// register read, 0x07 register write), 15..8 destination port, 7..4 byte
// enables (bit 4 = byte 0), 31..24 and 3..0 zero.
//
// What is modelled: one message at a time; the busy time of a message
// (kRegisterMessageNs for register messages, kPhyMessageNs for PHY messages);
// address and data are taken when the doorbell is written; the unit sees the
// message at its completion time, and a read's result reaches the data
// register then; byte enables select the bytes written, and the bytes of a
// read that are not enabled read 0.
// What is not: bus contention, queueing (there is one mailbox), a reply
// status (the bus has none).
// How unclear points were read:
// - A doorbell written while a message is in flight drops the new message
//   (noted); the one in flight completes as it would have.
// - A message to a port without a unit, or with an opcode its unit does not
//   answer (a register opcode to a PHY group, a PHY opcode to a register
//   unit), gets no reply: a read gives all ones in the data register. Both
//   are noted, as are unknown opcodes (no effect) and request words with
//   reserved bits set (carried out with the fields decoded).
// - Address and data registers keep what is written; writing them while a
//   message is in flight does not change that message (noted).
// Reset values: all three registers 0, no message in flight.
//
// Trace: when a message completes, one line: `sb` for register messages with
// address port << 24 | register; `phy` for PHY messages with address
// port << 24 | byte address: a write of a single byte gives that byte's
// address and value, other messages the dword address and the enabled bytes.
#pragma once

#include <cstdint>
#include <map>

#include "sim/machine/DisplayController.h"
#include "sim/sideband/Faults.h"
#include "sim/machine/Machine.h"
#include "sim/machine/Notes.h"
#include "sim/sideband/SidebandUnit.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class SidebandMailbox : public RegisterModel {
 public:
  static constexpr uint32_t kDoorbell = 0x182100;
  static constexpr uint32_t kData = 0x182104;
  static constexpr uint32_t kAddress = 0x182108;
  static constexpr uint32_t kBusyBit = 0x1;
  static constexpr uint32_t kReservedBits = 0xFF00000F;
  static constexpr RegisterField kOpcode{16, 8}, kPort{8, 8}, kEnables{4, 4};
  static constexpr RegisterField kTraceAddress{0, 24};  // below the port in a trace address
  static constexpr uint32_t kNoReply = 0xFFFFFFFF;
  static constexpr uint64_t kRegisterMessageNs = 2000;
  static constexpr uint64_t kPhyMessageNs = 1000;

  SidebandMailbox(Machine &machine, Notes &log, const Faults &faults);

  void attach(uint8_t port, SidebandUnit *unit);
  SidebandUnit *unit(uint8_t port) const;

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  // Completes the message in flight when its time has come. Models whose
  // registers depend on a unit's state call this before they look at it.
  void settle();

  // Queries.
  bool busy();
  struct Message {
    uint64_t start_ns = 0;
    uint64_t done_ns = 0;
    uint32_t request = 0;
    uint8_t opcode = 0;
    uint8_t port = 0;
    uint8_t enables = 0;
    uint32_t address = 0;
    uint32_t data = 0;  // carried (writes) or returned (reads)
  };
  uint64_t completed() const { return completed_; }
  // The last completed message (all zero before the first one).
  const Message &last() { settle(); return last_; }

 private:
  void start(uint32_t request);
  void complete(Message &message);

  Machine &machine_;
  Notes &log_;
  const Faults &faults_;
  std::map<uint8_t, SidebandUnit *> units_;
  uint32_t doorbell_ = 0;
  uint32_t data_ = 0;
  uint32_t address_ = 0;
  bool in_flight_ = false;
  Message pending_;
  Message last_;
  uint64_t completed_ = 0;
};

}  // namespace fl::sim
