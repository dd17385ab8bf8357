// A GPIO pad group; see GpioPads.h.
#include "sim/sideband/GpioPads.h"
#include "sim/machine/Hex.h"

#include <string>

namespace fl::sim {

GpioPads::GpioPads(uint8_t port, unsigned pads, Notes &log)
    : RegisterStoreUnit("gpio " + Hex(port), log), port_(port), pads_(pads) {}

uint32_t GpioPads::Config0(unsigned pad) {
  // Pad 17 lies in row 1, column 2: 0x4400 + 0x400 + 0x10 = 0x4810.
  return kConfigBase + kRowStride * (pad / kPadsPerRow) + kPadStride * (pad % kPadsPerRow);
}

std::optional<unsigned> GpioPads::pad_of(uint32_t address, bool *config1) const {
  // Must come before the subtraction, which would wrap around for a lower address.
  if (address < kConfigBase) return std::nullopt;
  const uint32_t offset = address - kConfigBase;
  const uint32_t row = offset / kRowStride, in_row = offset % kRowStride;
  if (in_row % kPadStride != 0 && in_row % kPadStride != kConfig1) return std::nullopt;
  const uint32_t column = in_row / kPadStride;
  // A row's stride has room for more than 15 columns. Without this check 0x4478 (row 0, column 15)
  // would pass for pad 15, whose real register is at 0x4800.
  if (column >= kPadsPerRow) return std::nullopt;
  const unsigned pad = row * kPadsPerRow + column;
  if (pad >= pads_) return std::nullopt;
  *config1 = in_row % kPadStride == kConfig1;
  return pad;
}

uint32_t GpioPads::value(uint32_t address) const {
  bool config1 = false;
  auto pad = pad_of(address, &config1);
  // A register without an entry still has its reset value, which is nonzero only for configuration
  // 1 of a pad in the group.
  auto it = registers_.find(address);
  if (it != registers_.end()) return it->second;
  return (pad && config1) ? kConfig1Reset : 0;
}

GpioPads::Pad GpioPads::pad(unsigned pad) const {
  Pad p;
  if (pad >= pads_) return p;
  p.level = (value(Config0(pad)) & kOutputLevel) != 0;
  p.gpio_mode = kMode.get(value(Config0(pad) + kConfig1)) == 0;
  return p;
}

uint32_t GpioPads::read(uint32_t address, uint8_t, uint64_t t_ns) {
  bool config1 = false;
  if (!pad_of(address, &config1))
    log_.note(NoteSeverity::Unmodelled, name_, "read of register " + Hex(address) + ", not a pad", t_ns);
  return value(address);
}

uint32_t GpioPads::peek(uint32_t address, uint64_t) { return value(address); }

void GpioPads::write(uint32_t address, uint32_t value_in, uint8_t enables, uint64_t t_ns) {
  bool config1 = false;
  auto which = pad_of(address, &config1);
  if (!which) {
    log_.note(NoteSeverity::Unmodelled, name_, "write to register " + Hex(address) + ", not a pad", t_ns);
    store(address, value_in, enables);
    return;
  }
  const bool before = pad(*which).driven_high();
  const uint32_t mask = ByteEnableMask(enables);
  // The right side is evaluated before the left creates the map entry (the C++17 rule for
  // assignment), so value() still supplies the reset value on a first write. Bytes that are not
  // enabled then keep it: writing only the upper bytes of configuration 1 leaves the pad in mode
  // 1.
  registers_[address] = (value(address) & ~mask) | (value_in & mask);
  const bool after = pad(*which).driven_high();
  // Only changes of the driven level are recorded. Setting the level bit in a native mode adds
  // nothing; the later switch to GPIO mode adds the rise.
  if (before != after) history_[*which].push_back({t_ns, after});
}

bool GpioPads::high_at(unsigned pad, uint64_t t_ns) const {
  auto it = history_.find(pad);
  if (it == history_.end()) return false;
  bool high = false;
  for (const Change &c : it->second) {
    // Stopping early relies on entries being in time order, as they are when writes arrive with
    // rising times. A change at exactly t_ns counts.
    if (c.t_ns > t_ns) break;
    high = c.high;
  }
  return high;
}

std::optional<uint64_t> GpioPads::last_change(unsigned pad, uint64_t t_ns) const {
  auto it = history_.find(pad);
  if (it == history_.end()) return std::nullopt;
  std::optional<uint64_t> last;
  for (const Change &c : it->second) {
    if (c.t_ns > t_ns) break;
    last = c.t_ns;
  }
  return last;
}

std::optional<GpioPads::Location> GpioPads::Locate(unsigned number) {
  unsigned first = 0;
  for (unsigned g = 0; g < 4; ++g) {
    // Number 150 passes the first two groups (73 + 27 = 100) and becomes pad 50 of port 0xB2.
    if (number < first + kPadCounts[g]) return Location{kPorts[g], number - first};
    first += kPadCounts[g];
  }
  return std::nullopt;
}

}  // namespace fl::sim
