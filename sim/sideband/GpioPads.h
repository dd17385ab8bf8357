// A GPIO pad group on the sideband bus (ports 0x13, 0xA8, 0xB2, 0x48), and
// the platform's GPIO numbering over the four groups.
//
// Registers of pad p (register numbers on the group's port):
//   0x4400 + 0x400 x (p / 15) + 8 x (p mod 15)   configuration 0: bit 1 the
//        output level; other bits kept.
//   the same + 4                                  configuration 1: bits 2..0
//        the pad mode (0 = GPIO, the pad drives configuration 0's level;
//        1..7 a native function, the pad is not driven as a GPIO); other
//        bits kept.
// Reset values: configuration 0 = 0, configuration 1 = 1 (native function
// 1): a pad drives a level only after it was put in GPIO mode.
// GPIO numbers: 0..72 are pads 0..72 of port 0x13, 73..99 pads 0..26 of
// 0xA8, 100..197 pads 0..97 of 0xB2, 198..283 pads 0..85 of 0x48.
// Registers of pads beyond the group and other registers are kept and noted.
// The unit keeps the history of every pad's driven level, so that a device
// can ask what a pad drove at a past virtual time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sim/sideband/SidebandUnit.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class GpioPads : public RegisterStoreUnit {
 public:
  static constexpr uint32_t kConfigBase = 0x4400, kRowStride = 0x400, kPadsPerRow = 15, kPadStride = 8;
  static constexpr uint32_t kConfig1 = 4;
  static constexpr uint32_t kOutputLevel = 1u << 1;
  static constexpr RegisterField kMode{0, 3};
  static constexpr uint32_t kConfig1Reset = 1;

  GpioPads(uint8_t port, unsigned pads, Notes &log);

  uint32_t read(uint32_t address, uint8_t enables, uint64_t t_ns) override;
  void write(uint32_t address, uint32_t value, uint8_t enables, uint64_t t_ns) override;
  uint32_t peek(uint32_t address, uint64_t t_ns) override;

  uint8_t port() const { return port_; }
  unsigned pads() const { return pads_; }
  static uint32_t Config0(unsigned pad);

  struct Pad {
    bool gpio_mode = false;  // configuration 1 mode 0
    bool level = false;      // configuration 0 bit 1
    bool driven_high() const { return gpio_mode && level; }
  };
  Pad pad(unsigned pad) const;
  // Whether the pad drove a high level at virtual time t (false before any
  // change and for pads outside the group).
  bool high_at(unsigned pad, uint64_t t_ns) const;
  // The time of the last change of the pad's driven level at or before t.
  std::optional<uint64_t> last_change(unsigned pad, uint64_t t_ns) const;

  // The group and pad of a platform GPIO number; nullopt above 283.
  struct Location {
    uint8_t port;
    unsigned pad;
  };
  static std::optional<Location> Locate(unsigned number);
  static constexpr uint8_t kPorts[4] = {0x13, 0xA8, 0xB2, 0x48};
  static constexpr unsigned kPadCounts[4] = {73, 27, 98, 86};

 private:
  std::optional<unsigned> pad_of(uint32_t address, bool *config1) const;
  uint32_t value(uint32_t address) const;
  uint8_t port_;
  unsigned pads_;
  struct Change {
    uint64_t t_ns;
    bool high;
  };
  std::map<unsigned, std::vector<Change>> history_;
};

}  // namespace fl::sim
