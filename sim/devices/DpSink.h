// The DisplayPort sink endpoint at the far end of an AUX channel: the
// receiver's DPCD and its I2C-over-AUX bridge to the sink's DDC targets (the
// EDID memory at 0x50 with its segment pointer at 0x30).
//
// Requests follow the DisplayPort AUX syntax: byte 0 bits 7:4 the command
// (bit 3 native, bit 2 MOT for I2C, bits 1:0 00 write, 01 read, 10 write-
// status-update), bits 3:0 address bits 19:16; bytes 1, 2 address bits 15:0;
// byte 3 length - 1 (absent in an address-only request); then the data of a
// write. Replies: byte 0 bits 5:4 the native reply, 7:6 the I2C reply (00
// ACK, 01 NACK, 10 DEFER), then the data of a read.
//
// DPCD: receiver capabilities 0x000..0x00F from DpCapabilities; link
// configuration 0x100..0x1FF and power 0x600..0x6FF writable; sink status
// 0x200..0x2FF read-only (SINK_COUNT 0x200 from DpCapabilities). The link
// layer (DpReceiver) takes the link configuration and SET_POWER and keeps
// the link status bytes 0x202..0x207, judged against what the port really
// sends (the link source a SinkModels gives the sink; without one, nothing
// is ever sent). Every other address reads 0. A write to a read-only
// address is acknowledged and dropped (noted). A native request for more
// than 16 bytes is NACKed.
//
// I2C-over-AUX: a request with MOT keeps the I2C transaction open; one
// without MOT ends it with a STOP after its bytes; an address-only request
// without MOT is a plain STOP. A START (repeated START) goes out when no
// transaction is open or the request changes address or direction. A target
// that does not acknowledge its address gives an I2C NACK and the bridge
// puts a STOP on the bus.
//
// Faults (AuxFaults): DEFER N times (native DEFER), NACK, short read
// replies of N bytes (an I2C short reply reads only those bytes from the
// target, so the next request continues behind them), long read replies of
// N bytes more than asked (the following DPCD bytes, 0 past the DPCD; an
// I2C long reply reads the extra bytes from the target as a bridge that
// sends them must, so the next request continues behind them too; at most
// kMaxExtraData extra bytes), no reply. The empty transfer is the AUX
// channel's fault (its receiver loses the reply), see AuxChannel.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/devices/EdidTimings.h"
#include "sim/devices/I2cBus.h"
#include "sim/devices/SinkDescription.h"
#include "sim/dp/DpLinkSignal.h"
#include "sim/devices/DpReceiver.h"
#include "sim/machine/Notes.h"

namespace fl::sim {

struct AuxReply {
  bool answered = false;  // false: the sink stays silent (time-out)
  uint8_t code = 0;       // reply byte 0
  std::vector<uint8_t> data;
};

class DpSink {
 public:
  static constexpr uint8_t kNativeAck = 0x00, kNativeNack = 0x10, kNativeDefer = 0x20;
  static constexpr uint8_t kI2cAck = 0x00, kI2cNack = 0x40, kI2cDefer = 0x80;
  static constexpr uint8_t kNativeReserved = 0x30, kI2cReserved = 0xC0;
  static constexpr uint32_t kDpcdSize = 0x800;
  static constexpr unsigned kMaxData = 16;
  static constexpr uint32_t kMaxExtraData = 16;

  // note: where the sink reports what a reply does not show (requests it
  // refuses; what it does not model).
  DpSink(const SinkDescription &description, std::function<void(NoteSeverity, const std::string &)> note);
  DpSink(const DpSink &) = delete;
  DpSink &operator=(const DpSink &) = delete;

  // One request (the bytes the source sent) and the sink's reply.
  AuxReply transact(const uint8_t *request, size_t size);

  AuxFaults &faults() { return faults_; }
  // Requests the sink answered (acknowledged, deferred or refused): the
  // source has talked to it.
  uint64_t answered_requests() const { return answered_; }

  // A sink whose receiver logic can be unpowered (a built-in panel): while
  // powered() says false every request goes unanswered. before() runs ahead
  // of every request the sink answers.
  void set_power_gate(std::function<bool()> powered, std::function<void()> before = {}) {
    powered_ = std::move(powered);
    before_ = std::move(before);
  }
  // The sink's own DPCD changes: a capability byte set up (no receiver
  // involved), and a link configuration byte the sink's link layer takes as
  // if it had been written while `as_seen` was on the wire.
  void poke_dpcd(uint32_t address, uint8_t value) {
    if (address < kDpcdSize) dpcd_[address] = value;
  }
  void sink_write(uint32_t address, uint8_t value, const DpLinkSignal &as_seen);
  // The link layer brought up to as_seen.now_ns on what was on the wire.
  void sink_update(const DpLinkSignal &as_seen) { receiver_.update(dpcd_, as_seen); }
  // What the port at the far end of the cable sends now.
  void set_link_source(std::function<DpLinkSignal()> source) { source_ = std::move(source); }
  DpLinkSignal signal() const { return source_ ? source_() : DpLinkSignal{}; }
  DpReceiver &receiver() { return receiver_; }
  // Brings the link layer up to what the port sends now (the port calls it
  // when what it sends changes).
  void refresh() { receiver_.update(dpcd_, signal()); }
  // The link and the picture as of now.
  DpReceiver::Link link();
  std::string verdict();
  bool shows_image() { return verdict() == "shows image"; }
  const EdidTimings &timings() const { return timings_; }
  bool has_edid() const { return !edid_bytes_.empty(); }
  uint8_t dpcd(uint32_t address) const { return address < kDpcdSize ? dpcd_[address] : 0; }
  const EdidMemory &edid() const { return edid_; }
  bool i2c_open() const { return i2c_open_; }

 private:
  AuxReply native(uint8_t command, uint32_t address, const uint8_t *data, size_t length, bool address_only,
                  uint32_t read_length);
  AuxReply i2c(uint8_t command, uint32_t address, const uint8_t *data, size_t length, bool address_only,
               uint32_t read_length);
  // The request as the sink answers it when no counted fault applies.
  AuxReply answer(uint8_t command, uint32_t address, const uint8_t *data, size_t length, bool address_only,
                  uint32_t read_length);
  void close_i2c();
  // Data bytes of an ACKed read reply to a request for `asked` bytes, after
  // the short and long reply faults.
  uint32_t read_reply_length(uint32_t asked) const;
  static bool Writable(uint32_t address);

  AuxFaults faults_;
  std::function<void(NoteSeverity, const std::string &)> note_;
  std::function<DpLinkSignal()> source_;
  uint64_t answered_ = 0;
  bool holding_back_ = false;  // the request now is one of AuxFaults::clean_requests
  std::function<bool()> powered_;
  std::function<void()> before_;
  DpReceiver receiver_;
  std::vector<uint8_t> edid_bytes_;
  EdidTimings timings_;
  uint8_t dpcd_[kDpcdSize] = {};
  I2cBus i2c_bus_;
  EdidMemory edid_;
  bool i2c_open_ = false;
  uint8_t i2c_address_ = 0;
  bool i2c_read_ = false;
};

}  // namespace fl::sim
