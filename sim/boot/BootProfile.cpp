// The boot-time profile; see BootProfile.h.
#include "sim/boot/BootProfile.h"

#include <algorithm>

#include "DisplayTypes.h"
#include "Profile.h"

namespace fl::sim {

// Splits a run into named steps by differencing the machine's running counters: opening a step
// takes a snapshot, and closing it adds the growth since then to the last entry. Marks arrive at
// mark(), which turns their numbers into names and calls begin(), which closes the step still
// open. The active profile is this per-thread pointer, set by the constructor and put back by the
// destructor, so nested profiles must be destroyed in reverse order.
thread_local BootProfile *current_profile = nullptr;

namespace {

const char *StepName(uint32_t step) {
  switch (step) {
    case PROFILE_STEP_CONTROLLER_CHECK: return "controller check";
    case PROFILE_STEP_TABLE: return "table";
    case PROFILE_STEP_BRING_UP: return "bring-up";
    case PROFILE_STEP_DEVICE_RECORDS: return "device records";
    case PROFILE_STEP_DETECTION: return "detection";
    case PROFILE_STEP_DETECT_DEVICE: return "detection";
    case PROFILE_STEP_OUTPUT_SETS: return "output sets";
    case PROFILE_STEP_MODE_SELECTION: return "mode selection";
    case PROFILE_STEP_ACTIVATION: return "activation";
    case PROFILE_STEP_ENABLE_DEVICE: return "enable";
    case PROFILE_STEP_DISABLE_DEVICE: return "disable";
    case PROFILE_STEP_BACKLIGHT_DEVICE: return "backlight";
    default: return "step";
  }
}
}  // namespace

std::string ProfileDeviceName(uint32_t kind, uint32_t port_id) {
  std::string name;
  switch (kind) {
    case OUTPUT_KIND_EDP: name = "eDP"; break;
    case OUTPUT_KIND_HDMI: name = "HDMI"; break;
    case OUTPUT_KIND_DP: name = "DP"; break;
    case OUTPUT_KIND_DVI: name = "DVI"; break;
    case OUTPUT_KIND_DSI: name = "DSI"; break;
    default: name = "kind " + std::to_string(kind); break;
  }
  // The subtracted bases are tied to the port numbering: HDMI id 12 prints as port 2. If the ids
  // are renumbered, the bases must move with them.
  if (port_id >= PORT_ID_DP_1 && port_id <= PORT_ID_DP_3) return name + " port " + std::to_string(port_id - 6);
  if (port_id >= PORT_ID_HDMI_1 && port_id <= PORT_ID_HDMI_3) return name + " port " + std::to_string(port_id - 10);
  if (port_id >= PORT_ID_DVI_1 && port_id <= PORT_ID_DVI_3) return name + " port " + std::to_string(port_id - 13);
  if (port_id == DSI_PORT_A) return name + " port A";
  if (port_id == DSI_PORT_C) return name + " port C";
  return name + " port id " + std::to_string(port_id);
}

BootProfile::BootProfile(Machine &machine) : machine_(machine), previous_(current_profile) { current_profile = this; }

BootProfile::~BootProfile() { current_profile = previous_; }

BootProfile *BootProfile::current() { return current_profile; }

BootProfile::Start BootProfile::now() const {
  return {machine_.clock().now_ns(), machine_.access_count(), machine_.stall_count(), machine_.stalled_ns()};
}

void BootProfile::begin(const std::string &step, const std::string &device) {
  end();
  ProfileStep s;
  s.step = step;
  s.device = device;
  start_ = now();
  s.start_ns = start_.ns;
  steps_.push_back(std::move(s));
  open_ = true;
}

void BootProfile::end() {
  // A second end(), or one before the first begin(), does nothing; steps_ may still be empty then.
  if (!open_) return;
  const Start at = now();
  ProfileStep &s = steps_.back();
  s.time_ns += at.ns - start_.ns;
  s.accesses += at.accesses - start_.accesses;
  s.stalls += at.stalls - start_.stalls;
  s.stalled_ns += at.stalled_ns - start_.stalled_ns;
  open_ = false;
}

void AddProfileFloor(Machine &machine, std::vector<ProfileStep> &steps) {
  for (ProfileStep &s : steps) {
    const std::optional<uint64_t> needed = machine.needed_stall_ns(s.start_ns, s.start_ns + s.time_ns);
    if (needed) {
      s.floor_ns = s.bus_ns() + std::min(*needed, s.stalled_ns);
    } else {
      s.floor_ns.reset();
    }
  }
}

void BootProfile::mark(uint32_t step, uint32_t output_kind, uint32_t port_id) {
  const bool per_device = step == PROFILE_STEP_DETECT_DEVICE || step == PROFILE_STEP_ENABLE_DEVICE ||
                          step == PROFILE_STEP_DISABLE_DEVICE || step == PROFILE_STEP_BACKLIGHT_DEVICE;
  begin(StepName(step), per_device ? ProfileDeviceName(output_kind, port_id) : std::string());
}

}  // namespace fl::sim
