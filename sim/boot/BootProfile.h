// Where a boot's virtual time and bus accesses went, step by step: the
// entry point, the steps of DisplayInit as the driver's profile marks name
// them (driver/include/Profile.h: controller check, table, bring-up, device
// records, each device's detection, output sets, mode selection,
// activation, each device's enable or disable) and DisplayGetMode.
//
// A step runs from its mark to the next mark (or to the end of the call it
// lies in). For each: virtual time, bus accesses, the stalls the driver made
// in it (count and time) and the rest of its time, which the bus accesses
// cost. The marks cost no virtual time and no access, so the profile adds up
// to the boot's totals.
//
// The floor of a step is what the parts needed: its bus time and the part
// of its stalls during which some device model said a part was not ready
// yet (Machine::need_until). A stall while every part was ready is time a
// wait could have saved; a wait the table asks for longer than the part
// needs shows the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"

namespace fl::sim {

struct ProfileStep {
  std::string step;    // "bring-up", "detection", "enable", ...
  std::string device;  // "HDMI port 2" for a per-device step, else empty
  uint64_t time_ns = 0;
  uint64_t accesses = 0;
  uint64_t stalls = 0;
  uint64_t stalled_ns = 0;
  uint64_t start_ns = 0;  // virtual time of its mark
  // What the parts needed: the bus time and the stall time while some part
  // was not ready (Machine::need_until). Nothing when it is not known.
  std::optional<uint64_t> floor_ns;
  uint64_t bus_ns() const { return time_ns > stalled_ns ? time_ns - stalled_ns : 0; }
};

// Fills in each step's floor from the needs the machine's models said.
void AddProfileFloor(Machine &machine, std::vector<ProfileStep> &steps);

class BootProfile {
 public:
  // Records the marks of the driver running on `machine` while it lives.
  explicit BootProfile(Machine &machine);
  // The profile of the boot under way on this thread (null when none).
  static BootProfile *current();
  ~BootProfile();
  BootProfile(const BootProfile &) = delete;
  BootProfile &operator=(const BootProfile &) = delete;

  // Starts a step (and ends the one before it).
  void begin(const std::string &step, const std::string &device = "");
  // Ends the step that runs (at the end of a call).
  void end();
  // The steps so far, in order.
  const std::vector<ProfileStep> &steps() const { return steps_; }

  // A mark of the driver (OutputKind and PortId of the device, 0 for none).
  void mark(uint32_t step, uint32_t output_kind, uint32_t port_id);

 private:
  struct Start {
    uint64_t ns, accesses, stalls, stalled_ns;
  };
  Start now() const;
  Machine &machine_;
  std::vector<ProfileStep> steps_;
  bool open_ = false;
  Start start_{};
  BootProfile *previous_ = nullptr;
};

// "HDMI port 2", "eDP port 1", "DSI port A", ... for a device of the driver.
std::string ProfileDeviceName(uint32_t output_kind, uint32_t port_id);

}  // namespace fl::sim
