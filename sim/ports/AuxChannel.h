// The three AUX channels of the digital ports (channel 0x10 beside port 1,
// 0x20 port 2, 0x30 port 3), each a control register and five data
// registers, and the request/reply exchange with the DisplayPort sink behind
// it.
//
// Registers (BAR0 offsets; channel base B = 0x1E4110, 0x1E4210, 0x1E4310):
//   B+0x00 control:
//     bit 31 send / busy: writing 1 starts a transfer; reads 1 while busy
//     bit 30 done: set when a transfer ended; write 1 to clear
//     bit 28 time-out error: no reply within the time-out; write 1 to clear
//     bit 25 receive error: the request could not be sent or the reply was
//            not understood; write 1 to clear
//     bits 27:26 time-out select: 400, 600, 800, 1600 us
//     bits 24:20 message size: bytes to send (1..20) when starting; after a
//            transfer with a reply, the bytes received, reply code included
//     bits 19:16 precharge count; bits 10:0 bit-clock divider
//     other bits: kept as written
//   B+0x04..B+0x14 data 0..4: the message, packed big-endian (byte 0 in bits
//     31:24 of data 0); after a reply, the reply bytes in the same packing.
// A transfer sends the first `message size` bytes of the data registers to
// the sink. Its length in virtual time follows the AUX signalling at the bit
// clock the divider gives (a half-bit of divider x 5 ns, 0.5 us at 100):
// 16 bits of precharge and sync, 8 per byte, 4 of stop, each way, with a
// 20 us turnaround. The sink decodes bit times of 0.8 to 1.2 us only (the
// AUX signalling range); at another divider, or with no sink or a sink that
// does not answer, the transfer ends after the time-out with the time-out
// error. A message size of 0 or above 20 ends the transfer at once with the
// receive error.
// A reply longer than the 20 bytes the data registers hold keeps its first
// 20 bytes (noted); the transfer still lasts the whole reply.
// Writes to the data registers while a transfer runs are dropped and noted;
// so is a send while busy.
// Faults of the sink that show at the channel (AuxFaults): busy_stuck (busy
// never drops) and empty_transfers: the sink answers, but the receiver
// frames the reply as empty. The transfer ends when the reply would have,
// with done set, no error flag and a message size of 0; the data registers
// are not written by the receiver and still read what they held before (the
// request just sent). The sink acted on the request all the same.
// Trace: one `aux` line per transfer, at its start: op r for a read request
// (command bit 0), w otherwise; address = channel << 24 | command << 20 |
// request address (20 bits); value = reply code (bits 7:0) | reply data
// bytes the sink sent (bits 15:8) | 0x10000 when there was no reply |
// 0x20000 when the receiver lost the reply (empty transfer).
// How unclear points were read: the precharge count is not checked; which
// of the two error flags means what is this model's reading (28 time-out,
// 25 receive error); the reply replaces all five data registers (bytes past
// the reply read 0); a reply framed as empty replaces none of them.
// Reset values: all 0.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/devices/DpSink.h"
#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/machine/Notes.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class AuxChannels : public RegisterModel {
 public:
  static constexpr uint32_t kControl[3] = {0x1E4110, 0x1E4210, 0x1E4310};
  static constexpr uint32_t kChannelId[3] = {0x10, 0x20, 0x30};
  static constexpr uint32_t kData0 = 0x04;  // data i at control + 4 + 4 i
  static constexpr uint32_t kDataCount = 5;
  static constexpr uint32_t kSendBusy = 1u << 31;
  static constexpr uint32_t kDone = 1u << 30;
  static constexpr uint32_t kTimeoutError = 1u << 28;
  static constexpr uint32_t kReceiveError = 1u << 25;
  static constexpr RegisterField kTimeout{26, 2}, kSize{20, 5}, kPrecharge{16, 4}, kDivider{0, 11};
  static constexpr uint32_t kMinDivider = 80, kMaxDivider = 120;
  static constexpr uint64_t kTimeoutUs[4] = {400, 600, 800, 1600};
  static constexpr uint64_t kTurnaroundNs = 20'000;
  static constexpr uint64_t kTraceNoReply = 0x10000, kTraceReplyLost = 0x20000;

  // sink(channel index): the DisplayPort sink behind the channel, or null.
  AuxChannels(Machine &machine, Notes &log, std::function<DpSink *(unsigned)> sink);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  struct State {
    uint32_t control = 0;  // as a read shows it
    uint32_t data[kDataCount] = {};
    bool busy = false;
    uint64_t transfers = 0;
    std::vector<uint8_t> last_request;
  };
  State state(unsigned channel);

 private:
  struct Channel {
    uint32_t control = 0;  // stored bits, without busy
    uint32_t data[kDataCount] = {};
    bool busy = false;
    bool stuck = false;
    uint64_t done_ns = 0;
    uint32_t end_flags = 0;  // done and errors to set at done_ns
    bool has_reply = false;
    bool reply_lost = false;     // the reply was framed as empty
    std::vector<uint8_t> reply;  // code and data
    uint64_t transfers = 0;
    std::vector<uint8_t> last_request;
    bool started = false;  // the flags the machine starts with are set
  };
  void update(unsigned c);
  void start(unsigned c);
  int channel_of(uint32_t offset, uint32_t *reg) const;

  Machine &machine_;
  Notes &log_;
  std::function<DpSink *(unsigned)> sink_;
  Channel channels_[3];
};

}  // namespace fl::sim
