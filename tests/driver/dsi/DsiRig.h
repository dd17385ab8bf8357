// DSI panels for driver tests: a device on port A or C with the fields of
// its DSI_CONFIG record set by name, and the register offsets of the host as
// the hardware has them (BAR0 offsets).
#pragma once

#include <cstdint>

#include "../pipeline/PipelineRig.h"

namespace fl::test {

inline constexpr uint32_t kDsiA = 0x18B000, kDsiC = 0x18B800;
inline constexpr uint32_t kLpData = 0x64, kHsData = 0x68, kLpHeader = 0x6C, kHsHeader = 0x70, kFifoStatus = 0x74;
inline constexpr uint32_t kPortControlA = 0x1E1190, kPortControlC = 0x1E1700;

struct DsiFields {
  uint32_t format = 4;       // mode flags bits 13..10
  uint32_t transfer = 0;     // mode flags bits 7..6 (3 = burst)
  uint16_t link_flags = 0x000C;  // 4 lanes, one port
  uint32_t target = 0;       // burst target bit rate, kbit/s
  uint16_t dphy_flags = 0;   // bit 0: the D-PHY words are given
};

inline void PutLe(uint8_t *at, uint32_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline TestDevice DsiDevice(uint32_t port_id, const DsiFields &f = {}) {
  TestDevice d = TestDevice::Panel(OUTPUT_KIND_DSI, port_id);
  PutLe(d.dsi_config + 0x02, f.format << 10 | f.transfer << 6, 4);
  PutLe(d.dsi_config + 0x06, f.link_flags, 2);
  PutLe(d.dsi_config + 0x0B, f.target, 4);
  PutLe(d.dsi_config + 0x18, f.dphy_flags, 2);
  return d;
}

}  // namespace fl::test
