// An I2C bus at the level of its conditions and bytes: START (or repeated
// START) with a 7-bit address and direction, data bytes with their
// acknowledge, STOP. Targets are attached by 7-bit address; nobody at an
// address means no acknowledge. A STOP reaches every target (it is a bus
// condition), which the EDID memory's segment pointer needs.
//
// Targets on the display buses:
//   EdidMemory        EDID at 0x50 (8-bit 0xA0) with its word offset, and the
//                     E-DDC segment pointer at 0x30 (8-bit 0x60) when the EDID
//                     is longer than 256 bytes.
//   DualModeAdaptor   the DisplayPort dual-mode adaptor's register space at
//                     0x40 (8-bit 0x80), its identification in bytes 0..15.
//
// How unclear points were read:
//   - Bytes past the end of the sink's EDID read 0xFF (no data there), and
//     the word offset wraps inside its 256-byte segment, as in the EEPROMs
//     that hold EDIDs.
//   - The segment pointer goes back to 0 at every STOP (E-DDC). A sink whose
//     EDID fits in 256 bytes has no segment pointer: 0x30 does not
//     acknowledge. The segment pointer is write-only: a read start at 0x30
//     is not acknowledged.
//   - Writes past the word offset are acknowledged and dropped (EDID memory
//     is read-only to a source); the adaptor takes writes at offsets 0x20
//     and above, keeps bytes 0x00..0x1F as they are.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace fl::sim {

class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  // A START or repeated START addressed to this target; false: no acknowledge.
  virtual bool start(bool read) = 0;
  // A byte written to the target; false: no acknowledge.
  virtual bool write(uint8_t byte) = 0;
  // A byte read from the target (the master acknowledges it).
  virtual uint8_t read() = 0;
  // A STOP on the bus (every target sees it).
  virtual void stop() = 0;
};

class I2cBus {
 public:
  void attach(uint8_t address, I2cTarget *target);
  void detach(I2cTarget *target);
  // A START to a 7-bit address; false when nobody acknowledges.
  bool start(uint8_t address, bool read);
  // A byte to the addressed target; false when there is none or it refuses.
  bool write(uint8_t byte);
  // A byte from the addressed target; 0xFF (the released line) when none.
  uint8_t read();
  void stop();
  bool addressed() const { return current_ != nullptr; }

 private:
  std::map<uint8_t, I2cTarget *> targets_;
  I2cTarget *current_ = nullptr;
};

class EdidMemory {
 public:
  static constexpr uint8_t kAddress = 0x50;
  static constexpr uint8_t kSegmentAddress = 0x30;

  explicit EdidMemory(std::vector<uint8_t> bytes);
  void attach(I2cBus &bus);
  void detach(I2cBus &bus);
  const std::vector<uint8_t> &bytes() const { return bytes_; }
  // Byte `offset` of segment `segment` as a read would give it.
  uint8_t at(unsigned segment, unsigned offset) const;
  bool has_segment_pointer() const { return bytes_.size() > 256; }
  uint8_t word_offset() const { return offset_; }
  uint8_t segment() const { return segment_; }

 private:
  class Memory : public I2cTarget {
   public:
    explicit Memory(EdidMemory &owner) : owner_(owner) {}
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

   private:
    EdidMemory &owner_;
  };
  class Segment : public I2cTarget {
   public:
    explicit Segment(EdidMemory &owner) : owner_(owner) {}
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override { return 0xFF; }
    void stop() override;

   private:
    EdidMemory &owner_;
  };
  std::vector<uint8_t> bytes_;
  uint8_t offset_ = 0;
  uint8_t segment_ = 0;
  bool expect_offset_ = false;
  bool expect_segment_ = false;
  Memory memory_{*this};
  Segment segment_target_{*this};
};

class DualModeAdaptor : public I2cTarget {
 public:
  static constexpr uint8_t kAddress = 0x40;
  // "DP-HDMI ADAPTOR" and the end-of-text byte 0x04.
  static constexpr uint8_t kIdentification[16] = {'D', 'P', '-', 'H', 'D', 'M', 'I', ' ',
                                                  'A', 'D', 'A', 'P', 'T', 'O', 'R', 0x04};
  static constexpr uint8_t kAdaptorIdOffset = 0x10;  // 0xA0: type 2 adaptor
  static constexpr uint8_t kMaxTmdsClockOffset = 0x1D;  // units of 2.5 MHz

  DualModeAdaptor();
  bool start(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read() override;
  void stop() override {}
  uint8_t at(uint8_t offset) const { return registers_[offset]; }

 private:
  uint8_t registers_[256] = {};
  uint8_t offset_ = 0;
  bool expect_offset_ = false;
};

}  // namespace fl::sim
