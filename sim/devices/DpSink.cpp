// DisplayPort sink endpoint: DPCD and I2C-over-AUX; see DpSink.h.
#include "sim/devices/DpSink.h"

#include <algorithm>

#include "sim/machine/Hex.h"

namespace fl::sim {

namespace {
// Answers AUX requests from a DPCD byte array and an I2C bus, bending replies by the configured
// faults. transact() decodes the header, stays silent on malformed requests, spends pending defers
// and then passes the rest to native() or i2c(). The link layer is brought up to date around each
// link configuration write and before status reads, so its bytes follow the signal then on the
// wire. I2C requests share an open transaction, kept with its address and direction from one
// request to the next.
constexpr uint8_t kNativeBit = 0x8;
constexpr uint8_t kMotBit = 0x4;
constexpr uint8_t kReadBit = 0x1;
constexpr uint8_t kWriteStatusUpdate = 0x2;

constexpr uint32_t kRevision = 0x000, kMaxLinkRate = 0x001, kMaxLaneCount = 0x002, kMaxDownspread = 0x003;
constexpr uint32_t kNorp = 0x004, kDownstreamPortPresent = 0x005, kMainLinkCoding = 0x006;
constexpr uint32_t kReceivePort0Cap0 = 0x008;
constexpr uint32_t kSinkCount = 0x200;
constexpr uint32_t kSinkStatusFirst = 0x200, kSinkStatusLast = 0x2FF;
constexpr uint32_t kLinkConfigFirst = 0x100, kLinkConfigLast = 0x1FF;
constexpr uint32_t kSetPower = 0x600;
}  // namespace

DpSink::DpSink(const SinkDescription &description, std::function<void(NoteSeverity, const std::string &)> note)
    : faults_(description.aux),
      note_(std::move(note)),
      receiver_(description.dp, description.training),
      edid_bytes_(description.edid),
      timings_(ReadEdidTimings(description.edid)),
      edid_(description.edid) {
  dpcd_[kRevision] = description.dp.revision;
  dpcd_[kMaxLinkRate] = description.dp.max_link_rate;
  dpcd_[kMaxLaneCount] = description.dp.max_lane_count;
  dpcd_[kMaxDownspread] = description.dp.max_downspread;
  dpcd_[kNorp] = 0x01;
  dpcd_[kDownstreamPortPresent] = description.dp.downstream_port_present;
  dpcd_[kMainLinkCoding] = 0x01;  // 8b/10b
  dpcd_[kReceivePort0Cap0] = description.edid.empty() ? 0x00 : 0x02;  // local EDID present
  dpcd_[kSinkCount] = description.dp.sink_count;
  dpcd_[kSetPower] = 0x01;  // D0
  if (!description.edid.empty()) edid_.attach(i2c_bus_);
  if (faults_.extra_reply_bytes > kMaxExtraData) {
    note_(NoteSeverity::Unmodelled, "long replies of " + std::to_string(faults_.extra_reply_bytes) +
                                        " extra bytes carry " + std::to_string(kMaxExtraData) +
                                        " extra bytes (the most this sink sends)");
  }
}

// The short fault wins whenever it really shortens the reply; otherwise the capped extra bytes are
// added. With a short fault of 4, a request for 16 gives 4 bytes, while a request for 2 falls
// through to the long reply rule.
uint32_t DpSink::read_reply_length(uint32_t asked) const {
  if (faults_.short_reply_bytes != 0 && faults_.short_reply_bytes < asked) return faults_.short_reply_bytes;
  return asked + std::min(faults_.extra_reply_bytes, kMaxExtraData);
}

bool DpSink::Writable(uint32_t address) {
  return (address >= 0x100 && address <= 0x1FF) || (address >= 0x600 && address <= 0x6FF);
}

AuxReply DpSink::transact(const uint8_t *request, size_t size) {
  AuxReply reply;
  if (faults_.no_reply) return reply;
  if (powered_ && !powered_()) return reply;  // logic unpowered: silence
  if (before_) before_();
  if (size < 3) {
    note_(NoteSeverity::Refused, "request of " + std::to_string(size) + " bytes has no complete header; not answered");
    return reply;
  }
  const uint8_t command = request[0] >> 4;
  const uint32_t address = (uint32_t{request[0] & 0x0Fu} << 16) | (uint32_t{request[1]} << 8) | request[2];
  const bool address_only = size == 3;
  const bool is_read = (command & kReadBit) != 0;
  const uint32_t length = address_only ? 0 : uint32_t{request[3]} + 1;
  const uint8_t *data = size > 4 ? request + 4 : nullptr;
  const size_t data_size = size > 4 ? size - 4 : 0;
  if (!address_only && !is_read && data_size != length) {
    note_(NoteSeverity::Refused, "write request announces " + std::to_string(length) + " bytes and carries " +
                                     std::to_string(data_size) + "; not answered");
    return reply;
  }
  if (!address_only && is_read && data_size != 0) {
    note_(NoteSeverity::Refused, "read request carries " + std::to_string(data_size) + " data bytes; not answered");
    return reply;
  }
  reply.answered = true;
  ++answered_;
  holding_back_ = faults_.clean_requests > 0;
  if (holding_back_) {
    --faults_.clean_requests;
    return answer(command, address, data, data_size, address_only, is_read ? length : 0);
  }
  if (faults_.defer_count > 0) {
    --faults_.defer_count;
    reply.code = kNativeDefer;
    return reply;
  }
  const bool native_request = (command & kNativeBit) != 0;
  if (!native_request && faults_.i2c_native_nacks > 0) {
    --faults_.i2c_native_nacks;
    reply.code = kNativeNack;
    return reply;
  }
  if (!native_request && faults_.i2c_defers > 0) {
    --faults_.i2c_defers;
    reply.code = kI2cDefer;
    return reply;
  }
  if (faults_.reserved_replies > 0) {
    --faults_.reserved_replies;
    reply.code = native_request ? kNativeReserved : kI2cReserved;
    return reply;
  }
  if (native_request && !is_read && !address_only && data_size > 1 && faults_.partial_write_nacks > 0) {
    --faults_.partial_write_nacks;
    AuxReply first = native(command, address, data, 1, false, 0);
    if (first.code != kNativeAck) return first;
    reply.code = kNativeNack;
    reply.data.push_back(1);  // bytes written
    return reply;
  }
  if (is_read && !address_only && faults_.empty_read_acks > 0) {
    --faults_.empty_read_acks;
    reply.code = kNativeAck;  // and I2C ACK on I2C-over-AUX
    return reply;
  }
  if (native_request && !is_read && faults_.bare_write_nacks > 0) {
    --faults_.bare_write_nacks;
    reply.code = kNativeNack;
    return reply;
  }
  if (!native_request && !is_read && !address_only && faults_.i2c_write_counts > 0) {
    --faults_.i2c_write_counts;
    reply.code = kNativeAck | kI2cAck;
    reply.data.push_back(0);  // bytes written
    return reply;
  }
  return answer(command, address, data, data_size, address_only, is_read ? length : 0);
}

AuxReply DpSink::answer(uint8_t command, uint32_t address, const uint8_t *data, size_t length, bool address_only,
                        uint32_t read_length) {
  if ((command & kNativeBit) != 0) return native(command, address, data, length, address_only, read_length);
  return i2c(command, address, data, length, address_only, read_length);
}

AuxReply DpSink::native(uint8_t command, uint32_t address, const uint8_t *data, size_t length, bool address_only,
                        uint32_t read_length) {
  AuxReply reply;
  reply.answered = true;
  const bool refuse_all = faults_.nack && !holding_back_;
  if (refuse_all || address_only || (command & (kMotBit | kWriteStatusUpdate)) != 0 ||
      read_length > kMaxData || length > kMaxData) {
    if (!refuse_all)
      note_(NoteSeverity::Refused, "native request " + Hex(command) + " at " + Hex(address) + " refused (NACK)");
    reply.code = kNativeNack;
    if (!(command & kReadBit)) reply.data.push_back(0);  // bytes written
    return reply;
  }
  reply.code = kNativeAck;
  if (command & kReadBit) {
    const uint32_t n = read_reply_length(read_length);
    if (address <= kSinkStatusLast && address + n > kSinkStatusFirst) {
      const DpLinkSignal now = signal();
      receiver_.update(dpcd_, now);
      const std::string lane_set = receiver_.lane_set_fault(dpcd_, now);
      if (!lane_set.empty()) note_(NoteSeverity::Refused, lane_set);
    }
    for (uint32_t i = 0; i < n; ++i) reply.data.push_back(dpcd(address + i));
    return reply;
  }
  for (size_t i = 0; i < length; ++i) {
    const uint32_t a = address + static_cast<uint32_t>(i);
    if (a < kDpcdSize && Writable(a)) {
      const bool link_layer = (a >= kLinkConfigFirst && a <= kLinkConfigLast) || a == kSetPower;
      // The link layer first catches up on the configuration it had.
      if (link_layer) receiver_.update(dpcd_, signal());
      const uint8_t before = dpcd_[a];
      dpcd_[a] = data[i];
      if (link_layer) receiver_.written(a, before, dpcd_, signal());
    } else {
      note_(NoteSeverity::Refused, "write to read-only DPCD address " + Hex(a) + " dropped");
    }
  }
  return reply;
}

// Skips the Writable() check, so the sink can set bytes the source cannot, and does no catch-up
// update before storing; sink_update() offers that separately.
void DpSink::sink_write(uint32_t address, uint8_t value, const DpLinkSignal &as_seen) {
  if (address >= kDpcdSize) return;
  const uint8_t before = dpcd_[address];
  dpcd_[address] = value;
  receiver_.written(address, before, dpcd_, as_seen);
}

DpReceiver::Link DpSink::link() {
  receiver_.update(dpcd_, signal());
  return receiver_.link(dpcd_);
}

std::string DpSink::verdict() {
  // One sample serves both the update and the judgement, so the two cannot describe different
  // signals.
  const DpLinkSignal now = signal();
  receiver_.update(dpcd_, now);
  return receiver_.verdict(dpcd_, now, timings_, has_edid(), EdidMaxBitsPerColour(edid_bytes_));
}

void DpSink::close_i2c() {
  if (i2c_open_) i2c_bus_.stop();
  i2c_open_ = false;
}

AuxReply DpSink::i2c(uint8_t command, uint32_t address, const uint8_t *data, size_t length, bool address_only,
                     uint32_t read_length) {
  AuxReply reply;
  reply.answered = true;
  const bool mot = (command & kMotBit) != 0;
  const bool read = (command & kReadBit) != 0;
  const uint8_t target = static_cast<uint8_t>(address & 0x7F);
  if (command & kWriteStatusUpdate) {
    // Nothing is ever pending: the previous write went through at once.
    reply.code = 0;
    return reply;
  }
  if (address_only && !mot) {  // the stop
    close_i2c();
    reply.code = 0;
    return reply;
  }
  if (faults_.nack && !holding_back_) {
    close_i2c();
    reply.code = kI2cNack;
    if (!read) reply.data.push_back(0);
    return reply;
  }
  if (!i2c_open_ || i2c_address_ != target || i2c_read_ != read) {
    if (!i2c_bus_.start(target, read)) {
      i2c_bus_.stop();
      i2c_open_ = false;
      reply.code = kI2cNack;
      if (!read && !address_only) reply.data.push_back(0);
      return reply;
    }
    i2c_open_ = true;
    i2c_address_ = target;
    i2c_read_ = read;
  }
  reply.code = 0;
  if (read) {
    const uint32_t n = read_length == 0 ? 0 : read_reply_length(std::min<uint32_t>(read_length, kMaxData));
    for (uint32_t i = 0; i < n; ++i) reply.data.push_back(i2c_bus_.read());
  } else {
    for (size_t i = 0; i < length; ++i) {
      if (!i2c_bus_.write(data[i])) {
        reply.code = kI2cNack;
        reply.data.assign(1, static_cast<uint8_t>(i));
        close_i2c();
        return reply;
      }
    }
  }
  if (!mot) close_i2c();
  return reply;
}

}  // namespace fl::sim
