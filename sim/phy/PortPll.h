// The port PLLs of the three clock channels and the lane-ready status of the
// three digital ports.
//
// Registers (BAR0 offsets):
//   0x186014, 0x186018, 0x186030  PLL control of clock channel 0, 1, 2:
//       bit 31 enable; bit 15 lock (read-only); bit 14 the PLL sits in PHY
//       group 1 (port 3) rather than group 0 (ports 1 and 2); bit 13 no
//       down-spread; bits 29..26 and the other bits kept.
//   0x186014 bits 7..0 also hold the lane-ready status of ports 1 (bits 3..0)
//       and 2 (bits 7..4), one bit per lane, 0 = ready (read-only).
//   0x186240 bits 3..0 lane-ready status of port 3 (read-only); other bits
//       kept.
// A channel's PLL uses register set A (channels 0 and 2) or B (channel 1) of
// its PHY group (PhyGroup). It reports lock kLockLatencyNs after the latest
// of: its enable, its group coming up, the last change of its VCO dividers;
// and only while it is enabled, its group is powered, N is not 0 and the VCO
// lies within kVcoMinKhz..kVcoMaxKhz (4.8 to 6.48 GHz, compared on the VCO
// rounded to a kHz, as the 22-bit fraction cannot hit a boundary exactly
// and the analog range has no 1 kHz edge). Disabling it drops
// the lock at once. The fault switch pll_never_locks keeps every lock bit
// clear.
// A port's lanes are ready while the lane is powered (PhyControl) and the PLL
// that drives the port is locked: for ports 1 and 2 the channel the port's
// clock routing in PHY group 0 names, whose PLL must sit in group 0; for port
// 3 the first locked channel whose PLL sits in group 1.
// How unclear points were read: the lane reset bits in the PHY are not part
// of readiness; two channels in the same group on the same register set
// (channels 0 and 2 both in one group) share the set's dividers.
// Reset values: all 0 but the lane-ready bits, which read 1 (not ready).
#pragma once

#include <cstdint>
#include <optional>

#include "sim/phy/PhyControl.h"
#include "sim/machine/DisplayController.h"
#include "sim/sideband/Faults.h"
#include "sim/machine/Machine.h"
#include "sim/sideband/Mailbox.h"
#include "sim/machine/Notes.h"
#include "sim/sideband/PhyGroup.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class PortPll : public RegisterModel {
 public:
  static constexpr uint32_t kControl[3] = {0x186014, 0x186018, 0x186030};
  static constexpr uint32_t kPort3LaneStatus = 0x186240;
  static constexpr uint32_t kEnable = 1u << 31;
  static constexpr uint32_t kLock = 1u << 15;
  static constexpr uint32_t kGroup1 = 1u << 14;
  static constexpr uint32_t kNoDownspread = 1u << 13;
  static constexpr RegisterField kLaneStatus{0, 8};       // in 0x186014
  static constexpr RegisterField kPort3Lanes{0, 4};       // in 0x186240
  static constexpr double kVcoMinKhz = 4800000.0;
  static constexpr double kVcoMaxKhz = 6480000.0;
  static constexpr uint64_t kLockLatencyNs = 120'000;

  PortPll(Machine &machine, SidebandMailbox &mailbox, PhyGroup &group0, PhyGroup &group1, PhyControl &lanes,
          const Faults &faults);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  struct State {
    bool enabled = false;
    bool locked = false;
    unsigned group = 0;  // PHY group holding the PLL
    unsigned set = 0;    // register set, 0 = A, 1 = B
    bool downspread = false;
    PhyPllSettings settings;
    double vco_khz = 0;            // what the programmed dividers give
    double port_clock_khz = 0;     // delivered to the lanes: locked and ungated, else 0
    uint64_t locked_since_ns = 0;  // when the lock held now was reached (0 when unlocked)
  };
  State channel(unsigned channel);
  // The channel whose PLL drives a port's lanes, if one does.
  std::optional<unsigned> driving_channel(unsigned port);
  // The clock a port's lanes receive, kHz (0 when none).
  double port_clock_khz(unsigned port);
  bool lane_ready(unsigned port, unsigned lane);

 private:
  int channel_of(uint32_t offset) const;
  uint32_t lane_status(unsigned port);

  Machine &machine_;
  SidebandMailbox &mailbox_;
  PhyGroup *groups_[2];
  PhyControl &lanes_;
  const Faults &faults_;
  uint32_t control_[3] = {0, 0, 0};
  uint64_t enabled_ns_[3] = {0, 0, 0};
  uint32_t port3_status_reg_ = 0;
};

}  // namespace fl::sim
