// A scripted DisplayPort receiver behind one AUX channel; see
// DpScriptedReceiver.h.
#include "driver/dp/DpScriptedReceiver.h"

namespace fl::test {

namespace {
constexpr uint32_t kFirstControl = 0x1E4110;
constexpr uint32_t kSendBusy = 1u << 31;
constexpr uint32_t kDone = 1u << 30;
constexpr uint32_t kErrors = (1u << 28) | (1u << 25);
constexpr uint32_t kSizeShift = 20;
constexpr uint32_t kSizeField = 0x1Fu << kSizeShift;

constexpr uint8_t kNativeAck = 0x00, kNativeNack = 0x10, kI2cNack = 0x40;
constexpr uint8_t kEdidAddress = 0x50;
}  // namespace

// The control register follows from the channel: 0x20 gives 0x1E4110 + (2 - 1) x 0x100 = 0x1E4210.
// The channel must be at least 0x10, or the unsigned subtraction wraps.
DpScriptedReceiver::DpScriptedReceiver(sim::Machine &machine, uint8_t channel)
    : machine_(machine), display_(machine.display()), control_(kFirstControl + (channel / 0x10u - 1u) * 0x100u) {
  // Both devices cover the same register window, so the controller's mapping goes before this one
  // takes its place. The destructor swaps them back, so the machine must outlive this object.
  machine_.bus().unmap_mmio(&display_);
  machine_.bus().map_mmio(machine_.config().bar0, sim::DisplayController::kRegisterWindowSize, this,
                          "display registers, scripted AUX channel");
}

DpScriptedReceiver::~DpScriptedReceiver() {
  machine_.bus().unmap_mmio(this);
  machine_.bus().map_mmio(machine_.config().bar0, sim::DisplayController::kRegisterWindowSize, &display_,
                          "display registers");
}

std::vector<std::vector<uint8_t>> DpScriptedReceiver::Writes(uint16_t address) const {
  std::vector<std::vector<uint8_t>> writes;
  for (const Access &a : log_) {
    if (a.write && a.address == address) writes.push_back(a.data);
  }
  return writes;
}

size_t DpScriptedReceiver::Reads(uint16_t address, uint32_t length) const {
  size_t count = 0;
  for (const Access &a : log_) {
    // A NACKed read is logged without data, so it counts for length 0 but not for a given length.
    if (!a.write && a.address == address && (length == 0 || a.data.size() == length)) count++;
  }
  return count;
}

uint32_t DpScriptedReceiver::read32(uint64_t offset) {
  if (!Mine(offset)) return display_.read32(offset);
  if (offset == control_) return control_value_;
  // Offsets control_ + 4 to control_ + 0x14 select words 0 to 4.
  return data_[(offset - control_ - 4) / 4];
}

uint64_t DpScriptedReceiver::read_stable_until(uint64_t offset) {
  return Mine(offset) ? 0 : display_.read_stable_until(offset);
}

void *DpScriptedReceiver::host_pointer(uint64_t offset, uint64_t length) {
  return display_.host_pointer(offset, length);
}

void DpScriptedReceiver::write32(uint64_t offset, uint32_t value) {
  if (!Mine(offset)) {
    display_.write32(offset, value);
    return;
  }
  if (offset != control_) {
    data_[(offset - control_ - 4) / 4] = value;
    return;
  }
  // Done and the error flags are write-1-to-clear; busy is never seen.
  uint32_t flags = control_value_ & (kDone | kErrors) & ~(value & (kDone | kErrors));
  control_value_ = (value & ~(kSendBusy | kDone | kErrors)) | flags;
  // Without the busy bit the write only updates the control value; no transfer runs.
  if ((value & kSendBusy) == 0) return;

  const uint32_t size = (value & kSizeField) >> kSizeShift;
  std::vector<uint8_t> request;
  // Bytes are packed from the top of each word: byte 5 sits in bits 23..16 of data_[1]. Five words
  // hold at most 20 bytes.
  for (uint32_t i = 0; i < size && i < 20; i++) request.push_back(static_cast<uint8_t>(data_[i / 4] >> (24 - 8 * (i % 4))));
  std::vector<uint8_t> reply = Answer(request);
  // The reply is ORed in below, so request bytes left here would corrupt it.
  for (uint32_t w = 0; w < 5; w++) data_[w] = 0;
  for (size_t i = 0; i < reply.size() && i < 20; i++) data_[i / 4] |= uint32_t{reply[i]} << (24 - 8 * (i % 4));
  // The size counts the status byte: a 16-byte read reports 17. A NACK also sets done, with size
  // 1.
  control_value_ = (control_value_ & ~kSizeField) | (static_cast<uint32_t>(reply.size()) << kSizeShift) | kDone;
}

std::vector<uint8_t> DpScriptedReceiver::Answer(const std::vector<uint8_t> &request) {
  if (request.size() < 3) return {kNativeNack};
  const uint8_t command = request[0] >> 4;
  // Request 90 02 02 05 is a native read (command 9) of 5 + 1 = 6 bytes at 0x202.
  const uint32_t address = (uint32_t{request[0] & 0x0Fu} << 16) | (uint32_t{request[1]} << 8) | request[2];
  const bool address_only = request.size() == 3;
  const uint32_t length = address_only ? 0 : uint32_t{request[3]} + 1;
  const bool read = (command & 0x1) != 0;

  if ((command & 0x8) != 0) {  // native
    // This check on the 20-bit address makes the narrowing below lossless. 16 bytes at 0x7F0 just
    // fit.
    if (address_only || address + length > kDpcdSize) return {kNativeNack};
    const uint16_t at = static_cast<uint16_t>(address);
    if (read) {
      // Only the starting address is matched; a read that begins lower and runs across it
      // succeeds.
      if (nack_reads.count(at) != 0) {
        log_.push_back({false, at, {}});
        return {kNativeNack};
      }
      // The hook runs before the copy, so status bytes it computes are in this same reply.
      if (on_read) on_read(at, length);
      std::vector<uint8_t> reply = {kNativeAck};
      reply.insert(reply.end(), dpcd + address, dpcd + address + length);
      log_.push_back({false, at, std::vector<uint8_t>(reply.begin() + 1, reply.end())});
      return reply;
    }
    std::vector<uint8_t> data(request.begin() + 4, request.end());
    for (size_t i = 0; i < data.size(); i++) dpcd[address + i] = data[i];
    log_.push_back({true, at, data});
    if (on_write) on_write(at, data);
    return {kNativeAck};
  }

  // I2C over AUX: only the EDID memory answers.
  if (edid.empty() || (address & 0x7F) != kEdidAddress) return {kI2cNack};
  if (address_only) return {kNativeAck};
  if (!read) {
    // Only the first data byte counts.
    edid_offset_ = request.size() > 4 ? request[4] : 0;
    return {kNativeAck};
  }
  std::vector<uint8_t> reply = {kNativeAck};
  // The offset carries over between requests, so one offset write serves several consecutive
  // reads. Past the end the reply is padded with 0xFF.
  for (uint32_t i = 0; i < length; i++, edid_offset_++) {
    reply.push_back(edid_offset_ < edid.size() ? edid[edid_offset_] : 0xFF);
  }
  return reply;
}

}  // namespace fl::test
