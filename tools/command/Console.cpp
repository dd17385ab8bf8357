// The firmware console picture; see Console.h.
#include "tools/command/Console.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/machine/StreamingCopy.h"
#include "sim/machine/Hex.h"

namespace fl::command {

using namespace fl::sim;

namespace {

// Paints the console picture in two steps: a mode record is checked and turned into a
// ConsoleFrame, then the frame is drawn through the machine's bus. LayOut sizes and centres the
// text box, and ConsoleLines prebuilds the distinct scan lines from it, so that drawing a row
// means picking a line and copying it. The copy goes into one host block for the whole frame if
// the bus gives one, else line by line, else page by page, where holes are counted and skipped.
constexpr uint32_t kPixelBlueGreenRedReserved8BitPerColor = 1;
constexpr uint64_t kBytesPerPixel = 4;
constexpr uint64_t kPage = 4096;
// The largest side the console draws (a mode record can claim anything).
constexpr uint32_t kMaxSide = 32768;

// A 5 x 7 bitmap font: one byte per row, bit 4 the leftmost column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}},
};
constexpr unsigned kGlyphWidth = 5, kGlyphHeight = 7, kGlyphAdvance = 6;
constexpr unsigned kBoxPadding = 2;  // font units around the text

const Glyph *FindGlyph(char c) {
  for (const Glyph &g : kFont) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

// Packs so that the bytes in little-endian memory read B, G, R, 0: yellow {255, 255, 0} becomes
// 0x00FFFF00.
constexpr uint32_t Bgrx(const std::array<uint8_t, 3> &rgb) {
  return static_cast<uint32_t>(rgb[2]) | static_cast<uint32_t>(rgb[1]) << 8 | static_cast<uint32_t>(rgb[0]) << 16;
}
constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kBlack = 0;

bool Fail(std::string *error, const std::string &why) {
  if (error != nullptr) *error = why;
  return false;
}

// Where the text box lies, in pixels.
struct TextLayout {
  std::string text;
  uint64_t scale = 1;
  uint64_t box_x = 0, box_y = 0, box_w = 0, box_h = 0;
  uint64_t text_x = 0, text_y = 0;
};

// At 1920x1080 the text has 9 characters, so the box is 9 * 6 - 1 + 4 = 57 by 7 + 4 = 11 units.
// The scale is min(640 / 57, 270 / 11) = min(11, 24) = 11, which gives a 627 x 121 box at (646,
// 479) and text from (668, 501).
TextLayout LayOut(uint32_t width, uint32_t height) {
  TextLayout l;
  l.text = ConsoleText(width, height);
  const uint64_t units_w = l.text.size() * kGlyphAdvance - 1 + 2 * kBoxPadding;
  const uint64_t units_h = kGlyphHeight + 2 * kBoxPadding;
  // The box takes about a third of the width, at most a quarter of the height.
  l.scale = std::max<uint64_t>(1, std::min<uint64_t>(width / 3 / units_w, height / 4 / units_h));
  l.box_w = units_w * l.scale;
  l.box_h = units_h * l.scale;
  // On a frame smaller than the box, which scale 1 still allows, the subtraction would wrap; the
  // box starts at 0 instead and ConsoleLines clips it.
  l.box_x = width > l.box_w ? (width - l.box_w) / 2 : 0;
  l.box_y = height > l.box_h ? (height - l.box_h) / 2 : 0;
  l.text_x = l.box_x + kBoxPadding * l.scale;
  l.text_y = l.box_y + kBoxPadding * l.scale;
  return l;
}

// The lines of the picture. There are few distinct ones (the full-white
// top and bottom, the bars, the bars crossed by the text box's padding, and
// one per glyph row), so each is made once and copied.
class ConsoleLines {
 public:
  // Needs a width of at least 1, as the first and last pixels are set without a test. The text
  // rows are copied from box_ before it gets its border, so each row sets its own border pixels
  // last.
  ConsoleLines(const ConsoleFrame &f, const TextLayout &l) : f_(f), l_(l), w_(f.width) {
    bars_.resize(w_);
    // Multiplying before dividing spreads the 8 bars over the whole width: at 1920, x = 239 gives
    // 1912 / 1920 = 0 and x = 240 gives bar 1.
    for (uint64_t x = 0; x < w_; ++x) bars_[x] = Bgrx(kConsoleBars[x * kConsoleBars.size() / w_]);
    bars_[0] = kWhite;
    bars_[w_ - 1] = kWhite;
    white_.assign(w_, kWhite);
    box_end_ = std::min<uint64_t>(w_, l.box_x + l.box_w);
    box_ = bars_;
    FillBox(box_);
    for (unsigned row = 0; row < kGlyphHeight; ++row) {
      text_[row] = box_;
      for (size_t i = 0; i < l.text.size(); ++i) {
        const Glyph *g = FindGlyph(l.text[i]);
        if (g == nullptr) continue;
        for (unsigned col = 0; col < kGlyphWidth; ++col) {
          // Column 0 tests 0x10 and column 4 tests 0x01; the top row of '1', 0x04, lights column 2
          // alone.
          if ((g->rows[row] & (0x10u >> col)) == 0) continue;
          const uint64_t x0 = l.text_x + (i * kGlyphAdvance + col) * l.scale;
          // Stops at the box's clipped end, so on a narrow frame the text is cut rather than
          // written past the line.
          for (uint64_t x = x0; x < x0 + l.scale && x < box_end_; ++x) text_[row][x] = kWhite;
        }
      }
      text_[row][0] = kWhite;  // the border, where the box reaches it
      text_[row][w_ - 1] = kWhite;
    }
    box_[0] = kWhite;
    box_[w_ - 1] = kWhite;
  }

  // The frame border wins over the box and the box over the bars, so the order of the tests
  // matters. With the 1920x1080 layout, rows 501 to 511 show glyph row 0, 512 starts glyph row 1,
  // and 578 to 599 use the padding line.
  const std::vector<uint32_t> &line(uint64_t y) const {
    if (y == 0 || y + 1 == f_.height) return white_;
    if (y < l_.box_y || y >= l_.box_y + l_.box_h) return bars_;
    if (y >= l_.text_y && y < l_.text_y + kGlyphHeight * l_.scale) return text_[(y - l_.text_y) / l_.scale];
    return box_;
  }

 private:
  void FillBox(std::vector<uint32_t> &line) const {
    std::fill(line.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(l_.box_x, w_)),
              line.begin() + static_cast<ptrdiff_t>(box_end_), kBlack);
  }
  // Both are references, so the frame and the layout must outlive this object; DrawConsole holds
  // them for as long as it draws.
  const ConsoleFrame &f_;
  const TextLayout &l_;
  uint64_t w_;
  uint64_t box_end_ = 0;
  std::vector<uint32_t> bars_, white_, box_;
  std::array<std::vector<uint32_t>, kGlyphHeight> text_;
};

}  // namespace

std::string ConsoleText(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::optional<ConsoleFrame> ConsoleFrameFromMode(const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE &mode,
                                                 const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &info,
                                                 std::string *error) {
  ConsoleFrame f;
  f.base = mode.FrameBufferBase;
  f.width = info.HorizontalResolution;
  f.height = info.VerticalResolution;
  f.pixels_per_scan_line = info.PixelsPerScanLine;
  const std::string where = "mode record: ";
  if (static_cast<uint32_t>(info.PixelFormat) != kPixelBlueGreenRedReserved8BitPerColor) {
    Fail(error, where + "pixel format " + std::to_string(static_cast<uint32_t>(info.PixelFormat)) +
                    " is not 1 (32-bit blue-green-red-reserved); the console draws only that");
    return std::nullopt;
  }
  // Tested before the size sum below, where a height of 0 would wrap `height - 1`.
  if (f.width == 0 || f.height == 0) {
    Fail(error, where + "the mode is " + ConsoleText(f.width, f.height) + ": nothing to draw");
    return std::nullopt;
  }
  if (f.pixels_per_scan_line < f.width) {
    Fail(error, where + "pixels per scan line " + std::to_string(f.pixels_per_scan_line) +
                    " is less than the width " + std::to_string(f.width));
    return std::nullopt;
  }
  // The last scan line needs just its visible pixels, not its padding. For 1920x1080 with 2048
  // pixels per scan line this is (2048 * 1079 + 1920) * 4 = 8846848 bytes.
  const uint64_t needed = (static_cast<uint64_t>(f.pixels_per_scan_line) * (f.height - 1) + f.width) * kBytesPerPixel;
  if (static_cast<uint64_t>(mode.FrameBufferSize) < needed) {
    Fail(error, where + "frame-buffer size " + std::to_string(static_cast<uint64_t>(mode.FrameBufferSize)) +
                    " bytes is smaller than the " + std::to_string(needed) + " bytes of a " +
                    ConsoleText(f.width, f.height) + " frame with " + std::to_string(f.pixels_per_scan_line) +
                    " pixels per scan line");
    return std::nullopt;
  }
  return f;
}

bool DrawConsole(Machine &machine, const ConsoleFrame &f, std::string *error) {
  if (f.width == 0 || f.height == 0) return Fail(error, "console: the frame is " + ConsoleText(f.width, f.height) + ": nothing to draw");
  if (f.width > kMaxSide || f.height > kMaxSide)
    return Fail(error, "console: the frame " + ConsoleText(f.width, f.height) + " is larger than the console draws (" +
                           ConsoleText(kMaxSide, kMaxSide) + " at most)");
  if (f.pixels_per_scan_line < f.width)
    return Fail(error, "console: pixels per scan line " + std::to_string(f.pixels_per_scan_line) +
                           " is less than the width " + std::to_string(f.width));
  // With the height capped above, even the largest pixels_per_scan_line keeps the total below
  // 2^49, so the sum is exact and just adding the base can wrap.
  const uint64_t pitch = static_cast<uint64_t>(f.pixels_per_scan_line) * kBytesPerPixel;
  const uint64_t line_bytes = f.width * kBytesPerPixel;
  const uint64_t total = pitch * (f.height - 1) + line_bytes;
  if (f.base + total < f.base) return Fail(error, "console: the frame at " + Hex(f.base, HexCase::kUpper) + " wraps the address space");

  PhysicalBus &bus = machine.bus();
  const TextLayout layout = LayOut(f.width, f.height);
  const ConsoleLines lines(f, layout);
  auto *whole = static_cast<uint8_t *>(bus.host_pointer(f.base, total));
  uint64_t missing_pixels = 0;
  uint64_t first_missing = 0;
  for (uint64_t y = 0; y < f.height; ++y) {
    const std::vector<uint32_t> &line = lines.line(y);
    const uint64_t address = f.base + y * pitch;
    uint8_t *dst = whole != nullptr ? whole + y * pitch : static_cast<uint8_t *>(bus.host_pointer(address, line_bytes));
    // The word copy takes uint32_t pointers, so a misaligned destination falls through to memcpy.
    if (dst != nullptr && reinterpret_cast<uintptr_t>(dst) % alignof(uint32_t) == 0) {
      CopyWordsStreaming(reinterpret_cast<uint32_t *>(dst), reinterpret_cast<const uint8_t *>(line.data()), f.width,
                         0xFFFFFFFFu);
      continue;
    }
    if (dst != nullptr) {
      std::memcpy(dst, line.data(), line_bytes);
      continue;
    }
    // Page by page where the line is not one piece of memory.
    for (uint64_t done = 0; done < line_bytes;) {
      const uint64_t at = address + done;
      // Ends each chunk at a page edge: a 7680-byte line starting 3840 bytes into a page goes as
      // 256, 4096 and 3328 bytes.
      const uint64_t chunk = std::min(line_bytes - done, kPage - at % kPage);
      if (auto *p = static_cast<uint8_t *>(bus.host_pointer(at, chunk))) {
        std::memcpy(p, reinterpret_cast<const uint8_t *>(line.data()) + done, chunk);
      } else {
        if (missing_pixels == 0) first_missing = at;
        missing_pixels += (chunk + kBytesPerPixel - 1) / kBytesPerPixel;
      }
      done += chunk;
    }
  }
  // Runs once after the last line and before either return, as part of the picture may have been
  // streamed even when pixels are missing.
  FinishStreamingCopies();
  if (missing_pixels != 0)
    return Fail(error, "console: " + std::to_string(missing_pixels) + " of " +
                           std::to_string(static_cast<uint64_t>(f.width) * f.height) +
                           " pixels lie where no memory answers (the first at " + Hex(first_missing, HexCase::kUpper) +
                           ") and were not drawn");
  return true;
}

bool DrawConsole(Machine &machine, const BootResult &boot, std::string *error) {
  if (!boot.mode_valid)
    return Fail(error, "console: the display service published no mode (DisplayGetMode answered " +
                           StatusName(boot.get_mode_status) + ")");
  std::optional<ConsoleFrame> frame = ConsoleFrameFromMode(boot.mode, boot.info, error);
  if (!frame) return false;
  return DrawConsole(machine, *frame, error);
}

}  // namespace fl::command
