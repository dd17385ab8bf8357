// The legacy VGA display of the controller: the miscellaneous output
// register, the sequencer, and the controller's VGA control register.
//
// I/O ports: 0x3C2 miscellaneous output (write; a read gives input status 0,
// which reads 0 here), 0x3CC miscellaneous output (read back), 0x3C4
// sequencer index, 0x3C5 sequencer data. Wider accesses are split into byte
// accesses at consecutive ports as the legacy bus does (a 16-bit write to
// 0x3C4 sets the index and writes the data); ports of the range that are not
// modelled read 0xFF and ignore writes.
// Sequencer registers 0..4 (reset, clocking mode, map mask, character map
// select, memory mode); register 1 bit 5 = screen off. Indices above 4
// (the index register keeps bits 2..0) read 0 and ignore writes (noted).
// BAR0 register 0x1F1400 VGA control: bit 31 set = VGA display disabled;
// other bits kept. Setting bit 31 while the sequencer's screen is still on is
// noted (the screen should be blanked first).
// What is not modelled: the VGA frame buffer, CRTC, attribute and graphics
// controllers, and scanout of VGA modes.
// Reset values: the text mode the platform starts in: miscellaneous output
// 0x67, sequencer 0x03, 0x00, 0x03, 0x00, 0x02; index 0; 0x1F1400 = 0 (VGA
// display enabled).
#pragma once

#include <cstdint>

#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/machine/Notes.h"

namespace fl::sim {

class Vga : public IoDevice, public RegisterModel {
 public:
  static constexpr uint16_t kMiscOutputWrite = 0x3C2;
  static constexpr uint16_t kSequencerIndex = 0x3C4;
  static constexpr uint16_t kSequencerData = 0x3C5;
  static constexpr uint16_t kMiscOutputRead = 0x3CC;
  static constexpr uint32_t kVgaControl = 0x1F1400;
  static constexpr uint32_t kVgaDisable = 1u << 31;
  static constexpr uint8_t kClockingMode = 1;
  static constexpr uint8_t kScreenOff = 1u << 5;
  static constexpr unsigned kSequencerRegisters = 5;

  Vga(Machine &machine, Notes &log);

  uint32_t in(uint16_t port, unsigned width) override;
  void out(uint16_t port, unsigned width, uint32_t value) override;
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  struct State {
    bool enabled = true;  // 0x1F1400 bit 31 clear
    bool screen_off = false;
    uint8_t misc_output = 0;
    uint8_t sequencer_index = 0;
    uint8_t sequencer[kSequencerRegisters] = {};
    uint32_t control = 0;
  };
  State state() const;

 private:
  uint8_t in8(uint16_t port);
  void out8(uint16_t port, uint8_t value);

  Machine &machine_;
  Notes &log_;
  uint8_t misc_ = 0x67;
  uint8_t index_ = 0;
  uint8_t sequencer_[kSequencerRegisters] = {0x03, 0x00, 0x03, 0x00, 0x02};
  uint32_t control_ = 0;
};

}  // namespace fl::sim
