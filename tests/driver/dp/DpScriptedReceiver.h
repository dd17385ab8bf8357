// A DisplayPort receiver whose every DPCD byte a test sets, for driver tests
// that need lane status, adjust requests, sink counts or failed reads the
// sink model does not give on demand. It stands in for one AUX channel's
// six registers (control and five data registers) in front of the display
// controller; every other register still reaches the controller and its
// models.
//
// The channel answers at once: a transfer is done when it is started. A
// native read returns the DPCD bytes (after the read hook ran), a native
// write stores them (then the write hook runs); both are logged. A native
// read starting at an address of nack_reads is NACKed. I2C-over-AUX reaches
// the EDID at 0x50: a write sets the offset, a read returns the next bytes;
// with no EDID every I2C request is NACKed.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"

namespace fl::test {

class DpScriptedReceiver : public sim::MmioDevice {
 public:
  static constexpr uint32_t kDpcdSize = 0x800;

  // Takes the place of channel (0x10, 0x20, 0x30) of the machine's display
  // controller until destroyed.
  DpScriptedReceiver(sim::Machine &machine, uint8_t channel);
  ~DpScriptedReceiver() override;
  DpScriptedReceiver(const DpScriptedReceiver &) = delete;
  DpScriptedReceiver &operator=(const DpScriptedReceiver &) = delete;

  struct Access {
    bool write = false;
    uint16_t address = 0;
    std::vector<uint8_t> data;  // written, or returned
  };

  uint8_t dpcd[kDpcdSize] = {};
  std::vector<uint8_t> edid;
  std::set<uint16_t> nack_reads;
  // Before a native read of length bytes at address is answered.
  std::function<void(uint16_t address, uint32_t length)> on_read;
  // After a native write was stored.
  std::function<void(uint16_t address, const std::vector<uint8_t> &data)> on_write;

  const std::vector<Access> &log() const { return log_; }
  void ClearLog() { log_.clear(); }
  // Native writes starting at address, in order.
  std::vector<std::vector<uint8_t>> Writes(uint16_t address) const;
  // Native reads starting at address (of the given length, 0: any).
  size_t Reads(uint16_t address, uint32_t length = 0) const;

  uint32_t read32(uint64_t offset) override;
  void write32(uint64_t offset, uint32_t value) override;
  uint64_t read_stable_until(uint64_t offset) override;
  void *host_pointer(uint64_t offset, uint64_t length) override;

 private:
  std::vector<uint8_t> Answer(const std::vector<uint8_t> &request);
  bool Mine(uint64_t offset) const { return offset >= control_ && offset <= control_ + 0x14; }

  sim::Machine &machine_;
  sim::DisplayController &display_;
  uint32_t control_ = 0;
  uint32_t control_value_ = 0;
  uint32_t data_[5] = {};
  uint32_t edid_offset_ = 0;
  std::vector<Access> log_;
};

}  // namespace fl::test
