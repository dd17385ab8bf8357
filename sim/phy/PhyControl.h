// The display PHY control and status registers of the display controller.
//
//   0x1E0100 display PHY control (read/write, reset 0):
//            bits 14..11 / 18..15 / 22..19: lane power-down override of
//            ports 1 / 2 / 3, one bit per lane (lane 0 lowest), set = lane
//            held powered down;
//            bits 24..23 (group 0) and 26..25 (group 1): lane power field,
//            10b = the group's lanes powered up;
//            bits 0 and 1 (group 0, group 1) and the other bits kept.
//   0x1E0104 display PHY status (read-only): bit 31 group 0 powered, bit 30
//            group 1 powered, as the power management unit's gate status
//            shows it; other bits 0. Writes are dropped and noted.
// A lane of a port is powered while its PHY group is powered, the group's
// lane power field is 10b and the lane's override bit is clear.
// What is not modelled: the meaning of the other control bits (kept).
#pragma once

#include <cstdint>

#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/sideband/Mailbox.h"
#include "sim/machine/Notes.h"
#include "sim/sideband/PowerUnit.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class PhyControl : public RegisterModel {
 public:
  static constexpr uint32_t kControl = 0x1E0100;
  static constexpr uint32_t kStatus = 0x1E0104;
  static constexpr uint32_t kGroupPoweredBit[2] = {1u << 31, 1u << 30};
  static constexpr RegisterField kOverride[4] = {{0, 0}, {11, 4}, {15, 4}, {19, 4}};  // by port 1..3, a bit per lane
  static constexpr RegisterField kLanePower[2] = {{23, 2}, {25, 2}};
  static constexpr uint32_t kLanePowerOn = 0x2;

  PhyControl(Machine &machine, SidebandMailbox &mailbox, const PowerUnit &power, Notes &log);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  static unsigned GroupOfPort(unsigned port) { return port == 3 ? 1 : 0; }
  // Port 1..3, lane 0..3.
  bool lane_powered(unsigned port, unsigned lane);
  uint32_t control() const { return control_; }

 private:
  Machine &machine_;
  SidebandMailbox &mailbox_;
  const PowerUnit &power_;
  Notes &log_;
  uint32_t control_ = 0;
};

}  // namespace fl::sim
