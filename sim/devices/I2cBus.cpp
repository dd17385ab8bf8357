// I2C bus, EDID memory and dual-mode adaptor; see I2cBus.h.
#include "sim/devices/I2cBus.h"

#include <algorithm>

namespace fl::sim {

// Data bytes go to the one target that the last acknowledged START selected, while a STOP goes to
// every attached target. The EDID memory answers through two small targets that share its state:
// one sets the 256-byte segment, the other takes a word offset and reads from that segment. A
// source writes the segment, then the offset, then restarts for reading, with no STOP between,
// because a STOP puts the segment back to 0. The dual-mode adaptor takes its offset the same way,
// over its own registers.
void I2cBus::attach(uint8_t address, I2cTarget *target) { targets_[address & 0x7F] = target; }

void I2cBus::detach(I2cTarget *target) {
  for (auto it = targets_.begin(); it != targets_.end();) {
    it = it->second == target ? targets_.erase(it) : std::next(it);
  }
  // Without this, the next byte would go through a pointer to a target that has left the bus.
  if (current_ == target) current_ = nullptr;
}

bool I2cBus::start(uint8_t address, bool read) {
  auto it = targets_.find(address & 0x7F);
  // Cleared before the lookup, so after a refused START writes fail and reads give 0xFF instead of
  // reaching the previous target.
  current_ = nullptr;
  if (it == targets_.end() || !it->second->start(read)) return false;
  current_ = it->second;
  return true;
}

bool I2cBus::write(uint8_t byte) { return current_ != nullptr && current_->write(byte); }

uint8_t I2cBus::read() { return current_ != nullptr ? current_->read() : 0xFF; }

void I2cBus::stop() {
  for (auto &entry : targets_) entry.second->stop();
  current_ = nullptr;
}

// --- EDID memory ------------------------------------------------------------

EdidMemory::EdidMemory(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

void EdidMemory::attach(I2cBus &bus) {
  bus.attach(kAddress, &memory_);
  if (has_segment_pointer()) bus.attach(kSegmentAddress, &segment_target_);
}

void EdidMemory::detach(I2cBus &bus) {
  bus.detach(&memory_);
  bus.detach(&segment_target_);
}

uint8_t EdidMemory::at(unsigned segment, unsigned offset) const {
  // Segment 1, offset 0x10 is byte 272; in a 256-byte EDID that lies past the end and reads 0xFF.
  const size_t index = static_cast<size_t>(segment) * 256 + (offset & 0xFF);
  return index < bytes_.size() ? bytes_[index] : 0xFF;
}

bool EdidMemory::Memory::start(bool read) {
  // A read start keeps the offset, so reading begins where the last offset write or read left it.
  owner_.expect_offset_ = !read;
  return true;
}

bool EdidMemory::Memory::write(uint8_t byte) {
  if (owner_.expect_offset_) {
    owner_.offset_ = byte;
    owner_.expect_offset_ = false;
  }
  return true;  // further bytes: acknowledged, not stored
}

uint8_t EdidMemory::Memory::read() {
  const uint8_t value = owner_.at(owner_.segment_, owner_.offset_);
  owner_.offset_ = static_cast<uint8_t>(owner_.offset_ + 1);  // wraps inside the segment
  return value;
}

void EdidMemory::Memory::stop() {
  owner_.expect_offset_ = false;
  owner_.segment_ = 0;
}

bool EdidMemory::Segment::start(bool read) {
  if (read) return false;  // write-only
  owner_.expect_segment_ = true;
  return true;
}

bool EdidMemory::Segment::write(uint8_t byte) {
  if (!owner_.expect_segment_) return false;  // one byte only
  owner_.segment_ = byte;
  owner_.expect_segment_ = false;
  return true;
}

void EdidMemory::Segment::stop() {
  owner_.expect_segment_ = false;
  owner_.segment_ = 0;
}

// --- Dual-mode adaptor --------------------------------------------------------

DualModeAdaptor::DualModeAdaptor() {
  std::copy(std::begin(kIdentification), std::end(kIdentification), registers_);
  registers_[kAdaptorIdOffset] = 0xA0;
  registers_[kMaxTmdsClockOffset] = 120;  // 300 MHz
}

bool DualModeAdaptor::start(bool read) {
  expect_offset_ = !read;
  return true;
}

bool DualModeAdaptor::write(uint8_t byte) {
  if (expect_offset_) {
    offset_ = byte;
    expect_offset_ = false;
    return true;
  }
  // The offset advances even when the byte is dropped: a burst from 0x1E loses two bytes and
  // stores the third at 0x20.
  if (offset_ >= 0x20) registers_[offset_] = byte;
  offset_ = static_cast<uint8_t>(offset_ + 1);
  return true;
}

uint8_t DualModeAdaptor::read() {
  const uint8_t value = registers_[offset_];
  offset_ = static_cast<uint8_t>(offset_ + 1);
  return value;
}

}  // namespace fl::sim
