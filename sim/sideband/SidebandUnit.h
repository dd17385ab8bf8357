// A unit behind the sideband message bus, as the mailbox sees it, and the
// register store the register units build on (a plain store, for units
// without behaviour of their own).
//
// A message carries an address (a register number for the register units, a
// byte address for the PHY groups), a 32-bit data word and four byte enables
// (bit 0 = byte 0, bits 7..0 of the word). The mailbox hands a unit each
// message when the message completes, with that virtual time.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "sim/machine/Notes.h"

namespace fl::sim {

// Opcodes of the request word, bits 23..16.
enum class SidebandOpcode : uint8_t {
  PhyRead = 0x00,
  PhyWrite = 0x01,
  RegisterRead = 0x06,
  RegisterWrite = 0x07,
};

// The bits of a dword that the byte enables select.
uint32_t ByteEnableMask(uint8_t enables);

class SidebandUnit {
 public:
  virtual ~SidebandUnit() = default;
  virtual const std::string &name() const = 0;
  // PHY units answer the PHY opcodes, all others the register opcodes.
  virtual bool answers_phy_opcodes() const = 0;
  virtual uint32_t read(uint32_t address, uint8_t enables, uint64_t t_ns) = 0;
  virtual void write(uint32_t address, uint32_t value, uint8_t enables, uint64_t t_ns) = 0;
  // The register's content without a message (tests and queries).
  virtual uint32_t peek(uint32_t address, uint64_t t_ns) = 0;
};

// A unit whose registers keep what is written (reset value 0). Registers
// named as known are used by the system; a write to any other register is
// kept as well and noted once per register.
class RegisterStoreUnit : public SidebandUnit {
 public:
  RegisterStoreUnit(std::string name, Notes &log, std::set<uint32_t> known = {}, bool note_unknown = false);
  const std::string &name() const override { return name_; }
  bool answers_phy_opcodes() const override { return false; }
  uint32_t read(uint32_t address, uint8_t enables, uint64_t t_ns) override;
  void write(uint32_t address, uint32_t value, uint8_t enables, uint64_t t_ns) override;
  uint32_t peek(uint32_t address, uint64_t t_ns) override;

 protected:
  uint32_t stored(uint32_t address) const;
  void store(uint32_t address, uint32_t value, uint8_t enables);
  void note_if_unknown(uint32_t address, const char *what, uint64_t t_ns);

  std::string name_;
  Notes &log_;
  std::set<uint32_t> known_;
  bool note_unknown_;
  std::map<uint32_t, uint32_t> registers_;
};

}  // namespace fl::sim
