// The power management controller at PCI 0:31.0, as far as the low-power
// controllers need it: register 0x44 of its configuration space holds the
// base of its memory block (bits 31..9; bit 1 reads 1: the block is
// decoded), and the block's u32 at +0x34 is the function-disable word (bit
// 25 + n: I2C controller n is switched off). Other offsets of the block read
// 0; writes to the block are dropped and noted.
#pragma once

#include <cstdint>

#include "sim/machine/Machine.h"
#include "sim/machine/Notes.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class PowerManagementController : public PciFunction, public MmioDevice {
 public:
  static constexpr uint16_t kBaseOffset = 0x44;
  static constexpr uint32_t kBase = 0xFED03000u;
  static constexpr uint32_t kBlockSize = 0x1000;
  static constexpr uint32_t kDecoded = 0x2;
  static constexpr uint32_t kFunctionDisable = 0x34;
  static constexpr RegisterField kI2cDisable{25, 7};  // one bit per bus, bus 0 lowest

  PowerManagementController(Machine &machine, Notes &log, uint32_t function_disable);
  ~PowerManagementController() override;
  uint32_t read32(uint64_t offset) override;
  void write32(uint64_t offset, uint32_t value) override;
  uint32_t function_disable() const { return function_disable_; }

 private:
  Machine &machine_;
  Notes &log_;
  uint32_t function_disable_;
};

}  // namespace fl::sim
