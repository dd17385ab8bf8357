// The HDMI side of the three digital ports: the port register's bits as a
// TMDS transmitter uses them, and the video infoframe buffers of the three
// pipes.
//
// Port registers (BAR0 offsets 0x1E1140, 0x1E1160, 0x1E116C for ports 1, 2,
// 3; plain registers of the register file, read here): bit 31 enable; bits
// 25:24 pipe select (0 A, 1 B, 2 C, 3 none); bit 11 hot-plug sense enable;
// bit 9 HDMI mode (data islands: infoframes); bits 4, 3 sync polarity.
// Infoframe registers of pipe A, B, C (control 0x1E0200, 0x1E1170,
// 0x1E11F0; data 0x1E0208, 0x1E1174, 0x1E11F4):
//   control: bit 31 infoframe transmission on; bits 30:29 the port (1..3)
//            the infoframes go out on; bit 21 AVI infoframe enabled; bits
//            20:19 buffer select (0 = AVI); bit 16 send every frame; bits
//            3:0 the word index of the next data access (auto-incremented,
//            wraps at 16); other bits kept.
//   data:    each access reads or writes the selected buffer's word at the
//            index and moves the index on; a word carries four buffer bytes,
//            the first in bits 7..0.
// How unclear points were read: the buffer select and the index are set by
// every control write (the usual way to rewind them is to write them 0);
// the four buffers hold 16 words each; buffers 1..3 are kept but no
// infoframe type is sent from them.
// Reset values: all 0.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/machine/Notes.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class HdmiPorts : public RegisterModel {
 public:
  static constexpr uint32_t kPortRegister[3] = {0x1E1140, 0x1E1160, 0x1E116C};
  static constexpr uint32_t kPortEnable = 1u << 31;
  static constexpr RegisterField kPipeSelect{24, 2};
  static constexpr uint32_t kHdmiMode = 1u << 9;
  static constexpr uint32_t kInfoControl[3] = {0x1E0200, 0x1E1170, 0x1E11F0};
  static constexpr uint32_t kInfoData[3] = {0x1E0208, 0x1E1174, 0x1E11F4};
  static constexpr uint32_t kInfoEnable = 1u << 31;
  static constexpr RegisterField kInfoPort{29, 2};
  static constexpr uint32_t kAviEnable = 1u << 21;
  static constexpr RegisterField kBuffer{19, 2};
  static constexpr uint32_t kEveryFrame = 1u << 16;
  static constexpr RegisterField kIndex{0, 4};
  static constexpr unsigned kWords = 16;

  HdmiPorts(Machine &machine, Notes &log);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  struct Port {
    uint32_t value = 0;
    bool enabled = false;
    unsigned pipe_select = 0;  // 3 = none
    bool hdmi_mode = false;
  };
  Port port(unsigned port) const;  // 1..3
  // The AVI infoframe buffer of a pipe as sent on `port`, when the pipe's
  // infoframes are on, go to that port and the AVI infoframe is enabled.
  std::optional<std::vector<uint8_t>> avi_sent(unsigned pipe, unsigned port) const;
  // The port (1..3) a pipe's AVI infoframe goes out on; 0 when its
  // infoframes are off or the AVI infoframe is not enabled.
  unsigned avi_port(unsigned pipe) const;
  uint32_t info_control(unsigned pipe) const;
  std::vector<uint8_t> buffer_bytes(unsigned pipe, unsigned buffer) const;

 private:
  struct Info {
    uint32_t control = 0;
    unsigned index = 0;
    uint32_t words[4][kWords] = {};
  };
  Machine &machine_;
  Notes &log_;
  Info info_[3];
};

}  // namespace fl::sim
