// Sideband units as the mailbox sees them; see SidebandUnit.h.
#include "sim/sideband/SidebandUnit.h"
#include "sim/machine/Hex.h"

#include <utility>

namespace fl::sim {

// Turns byte enables into bit masks and keeps registers in a sparse map, where an absent entry
// reads as 0. Register reads and writes first pass the unknown-register check; peek skips it, so
// queries leave no note. Enables 0x5 give the mask 0x00FF00FF.
uint32_t ByteEnableMask(uint8_t enables) {
  uint32_t mask = 0;
  for (unsigned lane = 0; lane < 4; ++lane) {
    if (enables & (1u << lane)) mask |= 0xFFu << (8 * lane);
  }
  return mask;
}

RegisterStoreUnit::RegisterStoreUnit(std::string name, Notes &log, std::set<uint32_t> known, bool note_unknown)
    : name_(std::move(name)), log_(log), known_(std::move(known)), note_unknown_(note_unknown) {}

uint32_t RegisterStoreUnit::stored(uint32_t address) const {
  // A lookup with find adds no entry, which lets this method be const.
  auto it = registers_.find(address);
  return it == registers_.end() ? 0 : it->second;
}

void RegisterStoreUnit::store(uint32_t address, uint32_t value, uint8_t enables) {
  uint32_t mask = ByteEnableMask(enables);
  // Bytes that are not enabled keep their old content: value 0xAABBCCDD with enables 0x2 over 0
  // stores 0x0000CC00.
  registers_[address] = (stored(address) & ~mask) | (value & mask);
}

void RegisterStoreUnit::note_if_unknown(uint32_t address, const char *what, uint64_t t_ns) {
  if (note_unknown_ && known_.count(address) == 0) {
    log_.note(NoteSeverity::Unmodelled, name_, std::string(what) + " of unknown register " + Hex(address), t_ns);
  }
}

uint32_t RegisterStoreUnit::read(uint32_t address, uint8_t, uint64_t t_ns) {
  note_if_unknown(address, "read", t_ns);
  return stored(address);
}

void RegisterStoreUnit::write(uint32_t address, uint32_t value, uint8_t enables, uint64_t t_ns) {
  note_if_unknown(address, "write", t_ns);
  store(address, value, enables);
}

uint32_t RegisterStoreUnit::peek(uint32_t address, uint64_t) { return stored(address); }

}  // namespace fl::sim
