// The power management unit on sideband port 0x04, as far as the display
// needs it: the core display clock divider handshake and the power gates of
// the two display PHY groups.
//
// Registers (register numbers on port 0x04):
//   0x36  core clock divider: bits 12..8 requested divider N (read/write),
//         bits 28..24 divider in force (read-only); other bits kept.
//         A request is put in force kDividerLatencyNs after it was written.
//   0x60  PHY power-gate control: bits 11..10 group 0, bits 25..24 group 1;
//         both bits set asks for the group powered down, both clear for it
//         powered up; other bits kept.
//   0x61  PHY power-gate status (read-only): each group's field follows its
//         control field kPowerGateLatencyNs after the control field changed.
//   0x104 I2C bus arbitration: bit 8 reads 1 while the unit shares the PMIC's
//         I2C bus with the host (set up by configure_i2c_semaphore); other
//         bits kept.
//   0x10E I2C semaphore: bit 1 request (host-written), bit 0 granted. A
//         request is granted kGrantLatency after it was set, unless the unit
//         never grants (it keeps the bus). Writing bit 0 as 0 while granted,
//         or bit 1 as 0, gives the bus back: grant and request both clear.
//         Bit 0 is never set by a write. Other bits kept.
//   0x139: kept as written.
// What is modelled: the two latencies; the group's power as the rest of the
// platform sees it (PHY register access, the PHY status bits of display
// register 0x1E0104, PLL lock); the time a group last came up, so that the
// PHY group can drop its register contents over a power cycle.
// What is not: the unit's other duties, its own traffic on the PMIC bus
// (only whether the host holds the semaphore, host_holds_i2c_semaphore).
// How unclear points were read:
// - A group is powered only while its status field is 00b; a field with one
//   bit set counts as powered down (a half-gated group is not usable).
// - A new request before the previous one took effect replaces it; the
//   latency counts from the new write.
// - divider_never_confirmed is taken at the time of the request: a divider
//   request made while it is set is never put in force.
// - power_gate_stuck holds both gates half-way while it is set: each group's
//   status field reads 01b (kStuckField), neither powered up nor down, and
//   both groups count as powered down, so every power change the driver
//   waits for times out. Requests are still taken into 0x60 and carried out
//   underneath; switching the fault off shows the state they left.
// - Writes to 0x61 and to the in-force field of 0x36 are dropped; a write to
//   0x61 is noted. Registers other than the ones named are kept and noted.
// Reset values: divider 9 requested and in force (0x09000900); power-gate
// control and status 0 (both groups powered up, as the firmware before the
// driver leaves them).
#pragma once

#include <functional>

#include <cstdint>

#include "sim/sideband/Faults.h"
#include "sim/sideband/SidebandUnit.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class PowerUnit : public RegisterStoreUnit {
 public:
  static constexpr uint8_t kPort = 0x04;
  static constexpr uint32_t kCoreClockDivider = 0x36;
  static constexpr uint32_t kPhyPowerGate = 0x60;
  static constexpr uint32_t kPhyPowerStatus = 0x61;
  static constexpr uint32_t kI2cArbitration = 0x104;
  static constexpr uint32_t kI2cArbitrationStatus = 0x10E;
  static constexpr uint32_t kDisplayControl = 0x139;

  static constexpr RegisterField kRequest{8, 5}, kInForce{24, 5};  // core clock divider: asked, in force
  static constexpr RegisterField kGroup[2] = {{10, 2}, {24, 2}};      // PHY power gate / status, by group
  static constexpr uint32_t kStuckField = 0x1;

  static constexpr uint32_t kResetDivider = 9;
  static constexpr uint64_t kDividerLatencyNs = 150'000;
  static constexpr uint64_t kPowerGateLatencyNs = 250'000;

  PowerUnit(Notes &log, const Faults &faults);
  // Told the end of each change the unit makes the driver wait for (a
  // divider change, a power gate), for the boot's floor (Machine::need_until).
  std::function<void(uint64_t until_ns)> on_need;

  uint32_t read(uint32_t address, uint8_t enables, uint64_t t_ns) override;
  void write(uint32_t address, uint32_t value, uint8_t enables, uint64_t t_ns) override;
  uint32_t peek(uint32_t address, uint64_t t_ns) override;

  // Queries at virtual time t.
  uint32_t divider_requested() const;
  uint32_t divider_in_force(uint64_t t) const;
  // A divider was requested since reset (the clock in force is then one
  // that was asked for, once the request has taken).
  bool divider_requested_once() const { return divider_requested_once_; }
  bool group_powered(unsigned group, uint64_t t) const;  // status field 00b
  // The time the group's status last became powered (meaningful while
  // group_powered is true).
  uint64_t group_powered_since(unsigned group, uint64_t t) const;
  uint32_t group_status_field(unsigned group, uint64_t t) const;
  // The board's PMIC bus arbitration.
  void configure_i2c_semaphore(bool arbitrates, uint64_t grant_latency_ns, bool never_grants);
  bool arbitrates_pmic_bus() const { return arbitrates_; }
  bool host_holds_i2c_semaphore(uint64_t t) const;
  // The host's request bit is set (granted or not).
  bool i2c_semaphore_requested() const { return requested_; }
  static constexpr uint32_t kArbitrationShared = 0x100;
  static constexpr uint32_t kSemaphoreGranted = 0x1, kSemaphoreRequest = 0x2;

 private:
  struct Transition {
    uint32_t current = 0;   // value in force
    uint64_t since = 0;     // when `current` took effect
    bool pending = false;
    bool will_take = true;  // false: a stuck request, never carried out
    uint32_t target = 0;
    uint64_t due = 0;
    uint32_t value(uint64_t t) const { return pending && will_take && t >= due ? target : current; }
    uint64_t since_at(uint64_t t) const { return pending && will_take && t >= due ? due : since; }
    void fold(uint64_t t) {
      if (pending && will_take && t >= due) {
        current = target;
        since = due;
        pending = false;
      }
    }
    void request(uint32_t v, uint64_t t, uint64_t latency, bool take) {
      fold(t);
      pending = true;
      will_take = take;
      target = v;
      due = t + latency;
    }
  };
  uint32_t compose(uint32_t address, uint64_t t) const;

  const Faults &faults_;
  Transition divider_;
  bool divider_requested_once_ = false;
  Transition gate_[2];
  bool arbitrates_ = false;
  uint64_t grant_latency_ns_ = 20'000;
  bool never_grants_ = false;
  bool requested_ = false;
  uint64_t requested_at_ = 0;
};

}  // namespace fl::sim
