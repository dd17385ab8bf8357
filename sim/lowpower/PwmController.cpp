// One low-power PWM controller; see PwmController.h.
#include "sim/lowpower/PwmController.h"
#include "sim/machine/Hex.h"

#include <stdexcept>

namespace fl::sim {

namespace {
constexpr uint16_t kPciCommand = 0x04, kPciBar0 = 0x10;
constexpr uint32_t kBarWritable = 0xFFFFF000u;
}  // namespace

PwmController::PwmController(Machine &machine, Notes &log, unsigned index, uint32_t bar)
    : machine_(machine), log_(log), name_("pwm " + std::to_string(index)) {
  set16(0x00, kVendor);
  set16(0x02, static_cast<uint16_t>(kDeviceBase + index));
  set_writable(kPciCommand, 2, 0x0006);
  set_writable(kPciBar0, 4, kBarWritable);
  // With bar 0 the command register stays clear too, so remap() maps nothing until configuration
  // writes supply both a base and the memory enable bit.
  if (bar != 0) {
    set32(kPciBar0, bar & kBarWritable);
    set16(kPciCommand, 0x0006);
  }
  remap();
}

PwmController::~PwmController() {
  if (mapped_) machine_.bus().unmap_mmio(this);
}

void PwmController::config_write(uint16_t offset, unsigned width, uint32_t value) {
  PciFunction::config_write(offset, width, value);
  // The base class has stored the value by now, so remap() sees the new one. The test is an
  // overlap with bytes 0x04 to 0x13: a 4-byte write at 0x10 remaps, one at 0x14 does not.
  if (offset < kPciBar0 + 4 && kPciCommand < offset + width) remap();
}

void PwmController::remap() {
  if (mapped_) machine_.bus().unmap_mmio(this);
  // Stays false if decoding is off or the mapping is refused, so neither the next remap nor the
  // destructor unmaps a window that is not there.
  mapped_ = false;
  const uint32_t base = config_read(kPciBar0, 4) & kBarWritable;
  if ((config_read(kPciCommand, 2) & 0x2) == 0 || base == 0) return;
  try {
    machine_.bus().map_mmio(base, kBarSize, this, name_);
    mapped_ = true;
  } catch (const std::invalid_argument &e) {
    log_.note(NoteSeverity::Refused, name_, std::string("BAR0 not decoded: ") + e.what(), machine_.clock().now_ns());
  }
}

uint32_t PwmController::read32(uint64_t offset) {
  if (offset == kControl) return control_;
  return 0;
}

void PwmController::changed() { since_ns_ = machine_.clock().now_ns(); }

void PwmController::write32(uint64_t offset, uint32_t value) {
  if (offset != kControl) {
    log_.note(NoteSeverity::Unmodelled, name_, "write to unknown register " + Hex(offset) + " dropped",
              machine_.clock().now_ns());
    return;
  }
  const bool was_enabled = (control_ & kEnable) != 0;
  control_ = value & ~kUpdate;
  if (value & kUpdate) {
    const uint32_t values = value & (kBaseUnit.mask() | kOnTime.mask());
    if (values != in_force_) {
      in_force_ = values;
      changed();
    }
  }
  if (((control_ & kEnable) != 0) != was_enabled) changed();
  const Output o = output();
  input_.record(machine_.clock().now_ns(), o.level > 0 && o.frequency_hz > 0);
}

PwmController::Output PwmController::output() const {
  Output o;
  o.enabled = (control_ & kEnable) != 0;
  o.on_time_divisor = kOnTime.get(in_force_);
  o.base_unit = kBaseUnit.get(in_force_);
  o.frequency_hz = o.base_unit * kClockHz / 65536.0;
  o.level = (o.enabled && o.base_unit != 0) ? (o.on_time_divisor == 0 ? 255 : 255 - o.on_time_divisor) : 0;
  o.since_ns = since_ns_;
  return o;
}

}  // namespace fl::sim
