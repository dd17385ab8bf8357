// PCI configuration space of one function, as the machine's configuration
// mechanism (ports 0xCF8/0xCFC and the window at 0xE0000000, Machine.cpp)
// reaches it.
#pragma once

#include <cstdint>

namespace fl::sim {

// PCI configuration space of one function: 4 KiB of bytes with a per-byte
// writable mask; reads and writes of any width at any offset inside.
class PciFunction {
 public:
  PciFunction();
  virtual ~PciFunction() = default;
  virtual uint32_t config_read(uint16_t offset, unsigned width);
  virtual void config_write(uint16_t offset, unsigned width, uint32_t value);
  // Set-up helpers (no trace, no time).
  void set8(uint16_t offset, uint8_t value);
  void set16(uint16_t offset, uint16_t value);
  void set32(uint16_t offset, uint32_t value);
  void set_writable(uint16_t offset, unsigned width, uint32_t mask);

 protected:
  uint8_t bytes_[4096];
  uint8_t writable_[4096];
};

}  // namespace fl::sim
