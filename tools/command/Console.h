// What a firmware console draws into the frame buffer the display service
// hands out, so that a person judges the picture at a glance: eight vertical
// colour bars across the whole width (white, yellow, cyan, green, magenta,
// red, blue, black), a one-pixel white border around the frame, and the
// resolution ("1920x1080") in the middle, white on a black box, in a small
// built-in bitmap font scaled up with the frame.
//
// Pixels are 32-bit blue-green-red-reserved (reserved byte 0). The frame
// buffer is reached the way the rest of the firmware reaches it: at its
// physical address on the machine's bus (the graphics aperture, which the
// translation table maps page by page onto the reserved graphics memory).
// Drawing charges no virtual time and writes no trace line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "Uefi.h"
#include "sim/boot/Boot.h"
#include "sim/machine/Machine.h"

namespace fl::command {

// The platform's records the command speaks of.
using sim::BootResult;
using sim::Machine;

struct ConsoleFrame {
  uint64_t base = 0;  // physical address of the first pixel
  uint32_t width = 0, height = 0;
  uint32_t pixels_per_scan_line = 0;
};

// The colour bars, left to right, as R, G, B.
inline constexpr std::array<std::array<uint8_t, 3>, 8> kConsoleBars = {{
    {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
    {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0},
}};

// The frame of a mode record as DisplayGetMode gives it; nullopt with the
// reason in *error when the record does not describe a 32-bit B-G-R-X frame
// buffer that can be drawn (no pixels, a scan line shorter than the width,
// a size that does not fit the frame-buffer size, another pixel format).
std::optional<ConsoleFrame> ConsoleFrameFromMode(const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE &mode,
                                                 const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &info,
                                                 std::string *error);

// Draws the console picture. Returns false with the reason in *error when
// the frame is unusable or part of it is not backed by memory (those pixels
// are skipped, the rest is drawn).
bool DrawConsole(Machine &machine, const ConsoleFrame &frame, std::string *error);

// Draws into the frame buffer of a boot's mode record; false when the boot
// published none or the record is unusable.
bool DrawConsole(Machine &machine, const BootResult &boot, std::string *error);

// The text the console writes in the middle: "1920x1080".
std::string ConsoleText(uint32_t width, uint32_t height);

}  // namespace fl::command
