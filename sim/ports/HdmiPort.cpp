// HDMI port bits and infoframe buffers; see HdmiPort.h.
#include "sim/ports/HdmiPort.h"

namespace fl::sim {

// Keeps the infoframe control word, word index and buffers of each pipe, and answers which AVI
// infoframe leaves on which port. A control write picks the buffer and the index; data accesses
// then walk that buffer word by word, reads and writes sharing one index. The port bits are not
// stored here but taken from the display's register file when asked for.
HdmiPorts::HdmiPorts(Machine &machine, Notes &log) : machine_(machine), log_(log) {}

uint32_t HdmiPorts::read(uint32_t offset) {
  for (unsigned p = 0; p < 3; ++p) {
    Info &info = info_[p];
    if (offset == kInfoControl[p]) return (info.control & ~kIndex.mask()) | info.index;
    if (offset == kInfoData[p]) {
      const unsigned buffer = kBuffer.get(info.control);
      const uint32_t value = info.words[buffer][info.index];
      info.index = (info.index + 1) % kWords;
      return value;
    }
  }
  return 0;
}

void HdmiPorts::write(uint32_t offset, uint32_t value) {
  machine_.display().poke(offset, value);
  for (unsigned p = 0; p < 3; ++p) {
    Info &info = info_[p];
    if (offset == kInfoControl[p]) {
      info.control = value;
      info.index = kIndex.get(value);
      return;
    }
    if (offset == kInfoData[p]) {
      const unsigned buffer = kBuffer.get(info.control);
      if (info.control & kInfoEnable) {
        log_.note(NoteSeverity::Refused, "infoframe", "buffer written while infoframe transmission is on",
                  machine_.clock().now_ns());
      }
      info.words[buffer][info.index] = value;
      info.index = (info.index + 1) % kWords;
      return;
    }
  }
}

HdmiPorts::Port HdmiPorts::port(unsigned port) const {
  Port s;
  if (port < 1 || port > 3) return s;
  s.value = machine_.display().peek(kPortRegister[port - 1]);
  s.enabled = (s.value & kPortEnable) != 0;
  s.pipe_select = kPipeSelect.get(s.value);
  s.hdmi_mode = (s.value & kHdmiMode) != 0;
  return s;
}

uint32_t HdmiPorts::info_control(unsigned pipe) const {
  return pipe < 3 ? (info_[pipe].control & ~kIndex.mask()) | info_[pipe].index : 0;
}

std::vector<uint8_t> HdmiPorts::buffer_bytes(unsigned pipe, unsigned buffer) const {
  std::vector<uint8_t> bytes;
  if (pipe >= 3 || buffer >= 4) return bytes;
  for (unsigned w = 0; w < kWords; ++w) {
    for (unsigned i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(info_[pipe].words[buffer][w] >> (8 * i)));
  }
  return bytes;
}

unsigned HdmiPorts::avi_port(unsigned pipe) const {
  if (pipe >= 3) return 0;
  const uint32_t c = info_[pipe].control;
  if (!(c & kInfoEnable) || !(c & kAviEnable)) return 0;
  return kInfoPort.get(c);
}

std::optional<std::vector<uint8_t>> HdmiPorts::avi_sent(unsigned pipe, unsigned port) const {
  // Port 0 is refused because avi_port() returns 0 for no port, and the two would otherwise match.
  if (pipe >= 3 || port == 0 || avi_port(pipe) != port) return std::nullopt;
  return buffer_bytes(pipe, 0);
}

}  // namespace fl::sim
