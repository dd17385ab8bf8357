// The display controller at PCI 0:2.0: its configuration space, the register
// file at BAR0 (the translation table at BAR0 + 0x800000) and the graphics
// aperture at BAR2. Until a model claims a register range, a register keeps
// what is written to it (reset value 0).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include "sim/machine/Machine.h"

namespace fl::sim {

// A model that owns a range of BAR0 registers.
class RegisterModel {
 public:
  virtual ~RegisterModel() = default;
  virtual uint32_t read(uint32_t offset) = 0;            // BAR0 offset
  virtual void write(uint32_t offset, uint32_t value) = 0;
};

class DisplayController : public MmioDevice {
 public:
  DisplayController(Machine &machine, const MachineConfig &config);
  ~DisplayController() override;

  PciFunction &pci() { return *pci_; }
  // Claims BAR0 offsets [first, last] for a model.
  void claim(uint32_t first, uint32_t last, RegisterModel *model);
  // Register file access without trace or time (for models and tests).
  uint32_t peek(uint32_t offset) const;
  void poke(uint32_t offset, uint32_t value);
  // Translation table entry i (64 bits).
  uint64_t translation_entry(uint32_t index) const;

  uint32_t read32(uint64_t offset) override;
  void write32(uint64_t offset, uint32_t value) override;

 private:
  struct Claim { uint32_t first, last; RegisterModel *model; };
  Machine &machine_;
  std::unique_ptr<PciFunction> pci_;
  std::vector<Claim> claims_;
  std::unordered_map<uint32_t, uint32_t> registers_;
  std::vector<uint64_t> translation_;
};

}  // namespace fl::sim
