// The display controller at PCI 0:2.0: its configuration space, the register
// file at BAR0 (the translation table at BAR0 + 0x800000) and the graphics
// aperture at BAR2. Until a model claims a register range, a register keeps
// what is written to it (reset value 0).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sim/machine/Machine.h"

namespace fl::sim {

// A model that owns a range of BAR0 registers.
class RegisterModel {
 public:
  virtual ~RegisterModel() = default;
  virtual uint32_t read(uint32_t offset) = 0;            // BAR0 offset
  virtual void write(uint32_t offset, uint32_t value) = 0;
  // As MmioDevice::read_stable_until, for a read the model just answered.
  virtual uint64_t read_stable_until(uint32_t offset) {
    (void)offset;
    return 0;
  }
};

class DisplayController : public MmioDevice {
 public:
  DisplayController(Machine &machine, const MachineConfig &config);
  ~DisplayController() override;

  PciFunction &pci() { return *pci_; }
  // Claims BAR0 offsets [first, last] for a model.
  void claim(uint32_t first, uint32_t last, RegisterModel *model);
  // Register file access without trace or time (for models and tests). This
  // is the plain store, also at claimed offsets (a model may keep its
  // registers there); translation table offsets reach the table.
  uint32_t peek(uint32_t offset) const;
  void poke(uint32_t offset, uint32_t value);
  // Translation table entry i (64 bits).
  uint64_t translation_entry(uint32_t index) const;

  // The graphics aperture at BAR2 (mapped while memory decoding is on).
  MmioDevice &aperture() { return *aperture_; }
  // The reserved graphics memory (RAM at the reserved base), for writing;
  // size 0 (and null memory) when the board reserves none.
  uint64_t reserved_memory_base() const { return reserved_base_; }
  uint64_t reserved_memory_size() const { return reserved_size_; }
  uint8_t *reserved_memory();
  // Size in MiB of a reserved-memory size code (graphics control bits 7-3);
  // -1 for the codes that stand for no size (30, 31).
  static int ReservedMemoryMiB(unsigned code);
  // Places the register window and the aperture where BAR0 and BAR2 say,
  // when memory decoding is on (called after configuration writes).
  void remap();

  static constexpr uint32_t kRegisterWindowSize = 16u << 20;
  static constexpr uint32_t kTranslationTableOffset = 0x800000;
  static constexpr uint64_t kApertureSize = 256ull << 20;

  uint32_t read32(uint64_t offset) override;
  void write32(uint64_t offset, uint32_t value) override;
  uint64_t read_stable_until(uint64_t offset) override;
  // Register names come from the models' own maps, through the namer the
  // platform installs (empty: unnamed).
  std::string register_name(uint64_t offset) override;
  void set_register_namer(std::function<std::string(uint32_t)> namer) { namer_ = std::move(namer); }

 private:
  struct Claim { uint32_t first, last; RegisterModel *model; };
  // The model claiming register offset o, or null.
  RegisterModel *claimant(uint32_t o) const;
  Machine &machine_;
  std::unique_ptr<PciFunction> pci_;
  std::vector<Claim> claims_;
  std::function<std::string(uint32_t)> namer_;
  std::unordered_map<uint32_t, uint32_t> registers_;
  std::vector<uint64_t> translation_;
  std::unique_ptr<MmioDevice> aperture_;
  uint64_t reserved_base_ = 0;
  uint64_t reserved_size_ = 0;
  bool mapping_ = false;
};

}  // namespace fl::sim
