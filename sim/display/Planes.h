// The primary planes A, B and C (plane X scans out on pipe X), with their
// double-buffered registers.
//
// Registers per plane (BAR0 offsets, A / B / C):
//   plane control   0x1F0180 / 0x1F1180 / 0x1F4180: bit 31 enable; bits
//                   29..26 pixel format; bit 15 rotate by 180 degrees
//   linear offset   0x1F0184 / 0x1F1184 / 0x1F4184: byte offset of the first
//                   scanned pixel
//   stride          0x1F0188 / 0x1F1188 / 0x1F4188: bytes per line
//   surface address 0x1F019C / 0x1F119C / 0x1F419C: graphics address of the
//                   surface
// Control, offset and stride are plain registers; the model claims only the
// surface address. Writing it (any value, the same one included) latches
// the plane's current control, offset, stride and the new surface address;
// the latched values come into force at the next vertical blank of the
// plane's pipe. While that pipe's timing generator is not running there is
// no vertical blank to wait for and the values come into force at once.
// A second latch before the vertical blank replaces the first.
// Queries give the values in force, which is what scanout shows.
// What is not modelled: other planes (sprites, cursor), tiling, the pixel
// formats' meaning (scanout decodes the format code).
// Reset values: all 0 (plane disabled, nothing latched).
#pragma once

#include <cstdint>
#include <optional>

#include "sim/display/Pipes.h"
#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class Planes : public RegisterModel {
 public:
  static constexpr uint32_t kBase[3] = {0x1F0180, 0x1F1180, 0x1F4180};
  static constexpr uint32_t kControl = 0x00, kOffset = 0x04, kStride = 0x08, kSurface = 0x1C;
  static constexpr uint32_t kEnable = 1u << 31;
  static constexpr RegisterField kFormat{26, 4};
  static constexpr uint32_t kRotate180 = 1u << 15;

  Planes(Machine &machine, Pipes &pipes);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  struct Registers {
    uint32_t control = 0, offset = 0, stride = 0, surface = 0;
    bool enabled() const { return (control & kEnable) != 0; }
    uint32_t format() const { return kFormat.get(control); }
    bool rotated180() const { return (control & kRotate180) != 0; }
  };
  struct State {
    Registers in_force;
    bool pending = false;      // latched values waiting for a vertical blank
    Registers latched;         // the last latched values
    std::optional<uint64_t> latched_ns;
    std::optional<uint64_t> in_force_since_ns;
    uint64_t latches = 0;
  };
  State state(unsigned plane);

 private:
  struct Plane {
    Registers in_force, latched;
    bool pending = false;
    std::optional<uint64_t> latched_ns, in_force_since;
    uint64_t latches = 0;
    uint32_t surface = 0;
  };
  void settle(unsigned plane);
  int plane_of(uint32_t offset) const;

  Machine &machine_;
  Pipes &pipes_;
  Plane planes_[3];
};

}  // namespace fl::sim
