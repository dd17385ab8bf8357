// Scanout of the lit pipes; see Scanout.h for what is followed and how
// unclear points are read.
#include "sim/scanout/Scanout.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "sim/display/PlatformModels.h"
#include "sim/ports/Sinks.h"
#include "sim/machine/DisplayController.h"
#include "sim/machine/StreamingCopy.h"
#include "sim/machine/Hex.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace fl::sim {

namespace {

// Translation table entries: bit 0 valid, bits 38-12 the physical page.
constexpr uint64_t kPage = 4096;
// log2 of kPage, so the two must change together: address >> 12 is the page number and address &
// 4095 the offset in the page.
constexpr unsigned kPageShift = 12;
constexpr uint64_t kEntryValid = 1;
constexpr uint64_t kEntryAddress = 0x7FFFFFF000ull;
// The table runs from its offset to the end of the register window with 8 bytes per entry;
// resolve() checks pages against this count before it asks for an entry.
constexpr uint64_t kTableEntries =
    (DisplayController::kRegisterWindowSize - DisplayController::kTranslationTableOffset) / 8;

// Plane control bits 29..26: the one format decoded.
constexpr uint32_t kFormatBgrx8888 = 0x6;
// Signed, because read_pixels multiplies and subtracts it in address arithmetic that may go below
// 0.
constexpr int64_t kBytesPerPixel = 4;

// The largest picture rendered (a pipe's timing fields allow 65536 x 65536).
constexpr uint64_t kMaxSide = 16384;
// 67108864 pixels. A separate limit from the side: 16384 x 4096 just fits, while 16384 x 16384
// passes the side test but is four times too many.
constexpr uint64_t kMaxPixels = 64ull << 20;

char PipeLetter(unsigned pipe) { return static_cast<char>('A' + pipe); }

std::string Size(uint64_t w, uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Highest bit first, as the bits stand in the register: 0x6 gives "0110".
std::string FormatBits(uint32_t format) {
  std::string bits;
  for (int i = 3; i >= 0; --i) bits += ((format >> i) & 1) ? '1' : '0';
  return bits;
}

// The noun may bring its verb along, as in "pixel is" and "pixels are"; zero takes the plural.
std::string Plural(uint64_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Graphics memory as the plane fetches it: graphics addresses through the
// translation table to RAM, one page at a time, with a tally of every read
// that finds no memory.
class GraphicsMemory {
 public:
  // Page lookups and the table scan are remembered for the life of the object, so it must not
  // outlive a change to the translation table. ScanoutPipe and Scanout make a new one for each
  // call.
  explicit GraphicsMemory(Machine &machine) : machine_(machine) {}

  // Why an address has no memory: below 0, past the last valid entry, an invalid entry before that
  // last one, or a valid entry whose page has no RAM behind it.
  enum class Miss { None, BeforeStart, Beyond, Invalid, NoRam };

  // Reads `count` pixels starting at graphics address `start`, stepping by
  // +4 or -4 bytes (`backwards`), into out[0..count) as B | G << 8 | R << 16.
  // Pixels that find no memory are 0 (black).
  void read_pixels(int64_t start, uint64_t count, bool backwards, uint32_t *out) {
    // The walk is cut into runs that stay inside one page, so each run needs a single resolve()
    // and can then be copied or blackened as a whole.
    uint64_t i = 0;
    while (i < count) {
      const int64_t address = backwards ? start - static_cast<int64_t>(i) * kBytesPerPixel
                                        : start + static_cast<int64_t>(i) * kBytesPerPixel;
      // The 0 for a negative address is only a filler; the test on address below keeps it from
      // being used.
      const uint64_t in_page = address < 0 ? 0 : static_cast<uint64_t>(address) & (kPage - 1);
      // Pixels left in this page in the walking direction, all 4 bytes in it.
      uint64_t run = 0;
      if (address >= 0 && in_page <= kPage - kBytesPerPixel) {
        // Forwards from offset 4088 there are (4096 - 4088) / 4 = 2 pixels left; backwards from
        // offset 8 there are 8 / 4 + 1 = 3, at 8, 4 and 0. With a base that is not a multiple of 4
        // the division leaves out the pixel that crosses the page edge, which then goes through
        // read_straddling.
        run = backwards ? in_page / kBytesPerPixel + 1 : (kPage - in_page) / kBytesPerPixel;
        run = std::min(run, count - i);
      }
      if (run == 0) {  // a pixel that starts before address 0 or straddles two pages
        out[i] = read_straddling(address);
        ++i;
        continue;
      }
      const uint8_t *page = resolve(static_cast<uint64_t>(address) >> kPageShift);
      if (page == nullptr) {
        // Walking backwards, the last pixel has the lowest address, hence the min and max below;
        // the 4 bytes added make the upper end exclusive.
        const int64_t last = backwards ? address - static_cast<int64_t>(run - 1) * kBytesPerPixel
                                       : address + static_cast<int64_t>(run - 1) * kBytesPerPixel;
        tally(std::min(address, last), std::max(address, last) + kBytesPerPixel, run);
        std::fill(out + i, out + i + run, 0u);
      } else {
        // Little-endian B, G, R, X: the low three bytes are the colour.
        const uint8_t *p = page + in_page;
        uint32_t *o = out + i;
        // The output still goes left to right while the addresses fall, so the words are taken one
        // at a time; memcpy allows addresses that are not aligned to 4.
        if (backwards) {
          for (uint64_t k = 0; k < run; ++k, p -= kBytesPerPixel) {
            uint32_t v;
            std::memcpy(&v, p, sizeof v);
            o[k] = v & 0x00FFFFFFu;
          }
        } else {
          // The mask drops the X byte, as in the backward loop. Render calls FinishStreamingCopies
          // once after the last line.
          CopyWordsStreaming(o, p, run, 0x00FFFFFFu);
        }
      }
      i += run;
    }
  }

  // The findings for the reads that found no memory, for plane `letter`.
  void report(char letter, std::vector<std::string> &findings) {
    const std::string plane = std::string("plane ") + letter;
    // low is the most negative address read, so its negation is the distance before 0: a lowest
    // pixel at -8 is reported as 8 bytes.
    if (before_.pixels != 0) {
      findings.push_back(plane + " reads " + FormatByteSize(static_cast<uint64_t>(-before_.low)) +
                         " before graphics address 0; " + Plural(before_.pixels, "pixel is", "pixels are") +
                         " black");
    }
    if (beyond_.pixels != 0) {
      const uint64_t mapped = mapped_bytes();
      // high is exclusive, so the difference is a byte count. With page 255 the last valid one, 1
      // MiB is mapped, and reads up to address 1052672 are 4 KiB beyond it.
      const uint64_t over = static_cast<uint64_t>(beyond_.high) - mapped;
      std::string text = plane + " reads " + FormatByteSize(over) + " beyond ";
      text += mapped == 0 ? std::string("the translation table, which maps no memory")
                          : "the " + FormatByteSize(mapped) + " the translation table maps";
      text += " (graphics addresses " + Hex(static_cast<uint64_t>(beyond_.low), HexCase::kUpper) + " to " +
              Hex(static_cast<uint64_t>(beyond_.high) - 1, HexCase::kUpper) + "); " +
              Plural(beyond_.pixels, "pixel is", "pixels are") + " black";
      findings.push_back(text);
    }
    // The count is of distinct pages, while the page numbers give only the lowest and highest, so
    // pages in between may well be valid.
    if (invalid_.pixels != 0) {
      findings.push_back(plane + " reads through " +
                         Plural(invalid_pages_.size(), "invalid translation entry", "invalid translation entries") +
                         " (pages " + std::to_string(invalid_.first_page) + " to " +
                         std::to_string(invalid_.last_page) + ", graphics addresses " +
                         Hex(invalid_.first_page * kPage, HexCase::kUpper) + " to " + Hex((invalid_.last_page + 1) * kPage - 1, HexCase::kUpper) +
                         ") inside the " + FormatByteSize(mapped_bytes()) + " the translation table maps; " +
                         Plural(invalid_.pixels, "pixel is", "pixels are") + " black");
    }
    // The content of the first such entry is quoted as an example of where these entries point.
    if (no_ram_.pixels != 0) {
      findings.push_back(plane + " reads through " +
                         Plural(no_ram_pages_.size(), "translation entry", "translation entries") +
                         " pointing at no memory (pages " + std::to_string(no_ram_.first_page) + " to " +
                         std::to_string(no_ram_.last_page) + ", entry " + std::to_string(no_ram_.first_page) +
                         " holds " + Hex(machine_.display().translation_entry(
                                             static_cast<uint32_t>(no_ram_.first_page)), HexCase::kUpper) +
                         "); " + Plural(no_ram_.pixels, "pixel is", "pixels are") + " black");
    }
  }

  // Starts a new tally (one per plane); the page cache stays.
  void reset_tally() {
    // The scan for the last valid entry is kept as well, since it describes the table and not one
    // plane.
    before_ = beyond_ = invalid_ = no_ram_ = Tally{};
    invalid_pages_.clear();
    no_ram_pages_.clear();
  }

 private:
  struct Tally {
    uint64_t pixels = 0;
    // The extremes start reversed so that the first tally replaces both; they mean something only
    // once pixels is above 0.
    int64_t low = INT64_MAX, high = INT64_MIN;  // graphics addresses [low, high)
    uint64_t first_page = UINT64_MAX, last_page = 0;
  };

  // Host memory of one page, or null (last_miss_ says why).
  const uint8_t *resolve(uint64_t page) {
    // Only the latest page is remembered, which suits a walk along a line. A page without memory
    // is remembered too, as null.
    if (page == cached_page_) return cached_;
    cached_page_ = page;
    cached_ = nullptr;
    if (page >= kTableEntries) {
      last_miss_ = Miss::Beyond;
      return nullptr;
    }
    // Only pages inside the table get here, so the index is in range.
    const uint64_t entry = machine_.display().translation_entry(static_cast<uint32_t>(page));
    if ((entry & kEntryValid) == 0) {
      // An invalid entry below the last valid one is a hole; one above it lies past the mapped
      // memory. With page 255 the last valid, page 100 is Invalid and page 300 Beyond.
      // last_valid_page() must be evaluated first because its scan sets any_valid_, which is
      // needed for an empty table, where the last page also reads 0.
      last_miss_ = page > last_valid_page() || !any_valid_ ? Miss::Beyond : Miss::Invalid;
      return nullptr;
    }
    // The whole page is asked for, so a non-null result covers each offset read_pixels may use in
    // it.
    cached_ = machine_.bus().ram_bytes(entry & kEntryAddress, kPage);
    last_miss_ = cached_ == nullptr ? Miss::NoRam : Miss::None;
    return cached_;
  }

  // Fetches one pixel byte by byte, looking up the page for each. Only the three colour bytes
  // count: a pixel at offset 4093 ends its colour at 4095 and never touches the next page.
  uint32_t read_straddling(int64_t address) {
    uint8_t bytes[3] = {};
    for (int b = 0; b < 3; ++b) {
      const int64_t at = address + b;
      const uint8_t *page = at < 0 ? nullptr : resolve(static_cast<uint64_t>(at) >> kPageShift);
      if (at < 0) last_miss_ = Miss::BeforeStart;
      if (page == nullptr) {
        // One missing byte makes the whole pixel black. Returning at once counts the pixel a
        // single time, even if more of its bytes have no memory.
        tally(address, address + kBytesPerPixel, 1);
        return 0;
      }
      bytes[b] = page[static_cast<uint64_t>(at) & (kPage - 1)];
    }
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16;
  }

  // Files the pixels under last_miss_, so it has to follow the failed lookup directly, before
  // another resolve() changes the reason.
  void tally(int64_t low, int64_t high, uint64_t pixels) {
    Tally *t = nullptr;
    std::unordered_set<uint64_t> *pages = nullptr;
    switch (last_miss_) {
      case Miss::BeforeStart: t = &before_; break;
      case Miss::Beyond: t = &beyond_; break;
      case Miss::Invalid: t = &invalid_; pages = &invalid_pages_; break;
      case Miss::NoRam: t = &no_ram_; pages = &no_ram_pages_; break;
      case Miss::None: return;
    }
    t->pixels += pixels;
    t->low = std::min(t->low, low);
    t->high = std::max(t->high, high);
    // A negative address has no page number; converted to unsigned it would become a huge one and
    // spoil last_page.
    if (low >= 0) {
      const uint64_t page = static_cast<uint64_t>(low) >> kPageShift;
      t->first_page = std::min(t->first_page, page);
      // high is exclusive: a run over [4096, 8192) ends in page 1, not page 2.
      t->last_page = std::max(t->last_page, static_cast<uint64_t>(high - 1) >> kPageShift);
      if (pages != nullptr) pages->insert(page);
    }
  }

  // The last valid entry of the table, found once (only when a read misses).
  uint64_t last_valid_page() {
    if (!scanned_) {
      // Set before the search, so that a table without a valid entry is also scanned only once.
      scanned_ = true;
      // Runs from the last entry down to 0 and stops at the first valid one; testing before the
      // decrement keeps the unsigned index from wrapping.
      for (uint64_t i = kTableEntries; i-- > 0;) {
        if ((machine_.display().translation_entry(static_cast<uint32_t>(i)) & kEntryValid) != 0) {
          last_valid_ = i;
          any_valid_ = true;
          break;
        }
      }
    }
    return last_valid_;
  }
  uint64_t mapped_bytes() {
    const uint64_t last = last_valid_page();
    // The end of the last valid page, holes below it included. any_valid_ tells an empty table (0
    // bytes) from one where only page 0 is valid (4096 bytes).
    return any_valid_ ? (last + 1) * kPage : 0;
  }

  Machine &machine_;
  // No address shifted right by 12 gives this value, so the first lookup cannot hit by mistake.
  uint64_t cached_page_ = UINT64_MAX;
  const uint8_t *cached_ = nullptr;
  Miss last_miss_ = Miss::None;
  bool scanned_ = false, any_valid_ = false;
  uint64_t last_valid_ = 0;
  Tally before_, beyond_, invalid_, no_ram_;
  std::unordered_set<uint64_t> invalid_pages_, no_ram_pages_;
};

static_assert(std::endian::native == std::endian::little, "pixel words are decoded as little-endian");

// What the pipe's depth leaves of the 8-bit components: 64 levels, shown
// over the display's whole range (level L as L << 2 | L >> 4).
void ApplyDepth(ScanoutImage &image, bool dithering) {
  // At other depths the 8-bit components stay as fetched.
  if (image.bits_per_colour != 6) return;
  // The thresholds cover the two bits that are dropped, so four neighbours keep the average. 130
  // plus 0, 2, 3, 1 gives levels 32, 33, 33, 32: half of the pixels step up, matching the lost
  // remainder of 2 out of 4.
  static constexpr uint32_t kThreshold[4] = {0, 2, 3, 1};  // 2 x 2 ordered pattern, row by row
  for (uint64_t y = 0; y < image.height; ++y) {
    uint32_t *row = image.pixels.data() + y * image.width;
    for (uint64_t x = 0; x < image.width; ++x) {
      const uint32_t t = dithering ? kThreshold[(y & 1) * 2 + (x & 1)] : 0;
      uint32_t v = row[x], out = 0;
      for (unsigned shift = 0; shift < 24; shift += 8) {
        // The clamp keeps bright values in range: 255 + 3 would otherwise give level 64, which
        // does not fit in 6 bits.
        const uint32_t level = std::min<uint32_t>(((v >> shift) & 0xFF) + t, 0xFF) >> 2;
        // Repeating the top bits at the bottom stretches the range to both ends: level 0 gives 0,
        // 32 gives 130 and 63 gives 255.
        out |= ((level << 2) | (level >> 4)) << shift;
      }
      row[x] = out;
    }
  }
}

// Where the monitor on the port the pipe feeds places the picture.
void ApplyPlacement(Machine &machine, ScanoutImage &image, std::vector<std::string> &findings) {
  SinkModels *attached = find_sinks(machine);
  if (attached == nullptr) return;
  for (unsigned port = 1; port <= 3; ++port) {
    const HdmiPorts::Port p = attached->hdmi().port(port);
    // The first enabled port on this pipe that has a TMDS sink decides the placement; later ports
    // are not looked at.
    if (!p.enabled || p.pipe_select != image.pipe) continue;
    TmdsSink *sink = attached->tmds(port);
    if (sink == nullptr) continue;
    const Placement at = sink->placement();
    if (at.dx == 0 && at.dy == 0) return;
    const int64_t w = image.width, h = image.height;
    // A second buffer, since source and target rows overlap. The loop writes each of its pixels,
    // black where the source position falls outside the picture.
    PixelRows moved;
    moved.resize(image.pixels.size());
    for (int64_t y = 0; y < h; ++y) {
      // A positive dy takes the row from further down, so the picture moves up: with dy = 2, row 0
      // shows source row 2 and the last two rows are black. dx works the same way to the left.
      const int64_t sy = y + at.dy;
      uint32_t *out = moved.data() + y * w;
      if (sy < 0 || sy >= h) {
        std::fill(out, out + w, 0u);
        continue;
      }
      const uint32_t *in = image.pixels.data() + sy * w;
      for (int64_t x = 0; x < w; ++x) {
        const int64_t sx = x + at.dx;
        out[x] = sx < 0 || sx >= w ? 0u : in[sx];
      }
    }
    image.pixels.swap(moved);
    std::string how;
    if (at.dx != 0) how = Plural(static_cast<uint64_t>(std::abs(at.dx)), "pixel", "pixels") + (at.dx > 0 ? " left" : " right");
    if (at.dy != 0) {
      how += (how.empty() ? "" : " and ") + Plural(static_cast<uint64_t>(std::abs(at.dy)), "line", "lines") +
             (at.dy > 0 ? " up" : " down");
    }
    findings.push_back("the monitor on port " + std::to_string(port) + " shows the picture shifted " + how +
                       " (where the sync pulses put it)");
    return;
  }
}

// Stores R, G, B of a B | G << 8 | R << 16 value at out[0..2]; writes one
// byte more (out[3]), which the next pixel or the row's spare byte takes.
std::optional<ScanoutImage> Render(Machine &machine, unsigned pipe, GraphicsMemory &memory) {
  // No value means the pipe is dark. A lit pipe that cannot be drawn still returns an image, with
  // the reason in its findings.
  if (PipeUnlitReason(machine, pipe)) return std::nullopt;
  PlatformModels &m = models(machine);
  const Pipes::State ps = m.pipe(pipe);
  // Plane and pipe share one index: each pipe is drawn from the plane of the same number.
  const Planes::State plane = m.plane(pipe);
  const PlatformModels::Fitter fitter = m.fitter();
  const PipeTiming &t = ps.timing;
  const char letter = PipeLetter(pipe);

  ScanoutImage image;
  image.pipe = pipe;
  image.width = t.h_active;
  image.height = t.v_active;
  image.h_total = t.h_total;
  image.v_total = t.v_total;
  image.h_sync_start = t.h_sync_start;
  image.h_sync_end = t.h_sync_end;
  image.v_sync_start = t.v_sync_start;
  image.v_sync_end = t.v_sync_end;
  image.interlaced = t.interlaced;
  image.bits_per_colour = t.bits_per_colour;
  image.pixel_clock_khz = ps.pixel_clock_khz;
  // A frame of 20,000,000 ns gives 50 Hz; a frame time of 0 gives 0 instead of a division by zero.
  image.refresh_hz = ps.frame_ns > 0 ? 1e9 / ps.frame_ns : 0;
  image.source_width = t.source_width;
  image.source_height = t.source_height;
  // There is one fitter, and it scales only the pipe it names.
  image.fitter = fitter.enabled && fitter.pipe == pipe;
  // The values in force are used, not the latched ones, which may still be waiting for the
  // vertical blank.
  image.plane_control = plane.in_force.control;
  image.plane_offset = plane.in_force.offset;
  image.plane_stride = plane.in_force.stride;
  image.plane_surface = plane.in_force.surface;
  image.pixel_format = plane.in_force.format();
  image.rotated180 = plane.in_force.rotated180();
  std::vector<std::string> &findings = image.findings;

  const uint64_t w = image.width, h = image.height;
  const uint64_t sw = image.source_width, sh = image.source_height;
  if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
    findings.push_back("pipe " + std::string(1, letter) + " active size " + Size(w, h) +
                       " is larger than scanout renders (at most " + Size(kMaxSide, kMaxSide) + " and " +
                       std::to_string(kMaxPixels) + " pixels); no picture");
    // The image keeps its sizes but has no pixels; pixel() then returns black and WritePng refuses
    // it.
    return image;
  }

  // What the plane delivers and how it lands on the active area.
  if (sw != w || sh != h) {
    if (!image.fitter) {
      std::string text = "source " + Size(sw, sh) + " does not match the active " + Size(w, h) +
                         " and the panel fitter is off for pipe " + letter;
      if (fitter.enabled) {
        text += fitter.pipe <= 2 ? std::string(" (it is switched on for pipe ") + PipeLetter(fitter.pipe) + ")"
                                 : std::string(" (it is switched on with pipe select 11, which names no pipe)");
      }
      // At most one part for the width and one for the height. A 1024 x 768 source on 1280 x 720
      // reads "the right 256 columns are black and 48 lines are cropped at the bottom".
      std::vector<std::string> parts;
      if (sw > w) parts.push_back(Plural(sw - w, "column is", "columns are") + " cropped on the right");
      if (sw < w) parts.push_back("the right " + Plural(w - sw, "column is", "columns are") + " black");
      if (sh > h) parts.push_back(Plural(sh - h, "line is", "lines are") + " cropped at the bottom");
      if (sh < h) parts.push_back("the bottom " + Plural(h - sh, "line is", "lines are") + " black");
      text += ": ";
      for (size_t i = 0; i < parts.size(); ++i) text += (i ? " and " : "") + parts[i];
      findings.push_back(text);
    }
  }
  // Columns and lines of the source that are fetched.
  const uint64_t cols = image.fitter ? sw : std::min(sw, w);
  // Without the fitter only the part that lands on the active area is fetched, so cropped pixels
  // cause no memory findings. The fitter samples across the whole source.
  const uint64_t rows = image.fitter ? sh : std::min(sh, h);

  if (image.pixel_format != kFormatBgrx8888) {
    findings.push_back(std::string("plane ") + letter + ": unsupported format " + FormatBits(image.pixel_format) +
                       " (plane control bits 29..26; scanout decodes 0110, 32-bit B-G-R-X 8:8:8:8); the picture "
                       "is black");
    // Unlike the oversized case, the picture exists at full size and can be written out, all
    // black.
    image.pixels.assign(w * h, 0);
    return image;
  }
  // A single line never uses the stride. This only adds a finding; the lines are still fetched at
  // the stride as programmed.
  if (rows > 1 && image.plane_stride < cols * kBytesPerPixel) {
    findings.push_back(std::string("plane ") + letter + " stride " + std::to_string(image.plane_stride) +
                       " bytes is shorter than a line of " + std::to_string(cols) + " pixels (" +
                       std::to_string(cols * kBytesPerPixel) + " bytes): lines overlap");
  }

  // Nearest-sample maps of the fitter: active pixel -> source pixel.
  std::vector<uint32_t> x_of, y_of;
  if (image.fitter) {
    x_of.resize(w);
    y_of.resize(h);
    // Maps the centre of each active pixel into the source. From 2 to 4 pixels, x = 0..3 gives
    // 2/8, 6/8, 10/8, 14/8, rounded down to 0, 0, 1, 1. The result stays below sw because 2x + 1
    // is below 2w.
    for (uint64_t x = 0; x < w; ++x) x_of[x] = static_cast<uint32_t>(((2 * x + 1) * sw) / (2 * w));
    for (uint64_t y = 0; y < h; ++y) y_of[y] = static_cast<uint32_t>(((2 * y + 1) * sh) / (2 * h));
  }

  // Scanout passes the same memory for each pipe; without the reset, misses of an earlier plane
  // would be reported again for this one.
  memory.reset_tally();
  // Signed, because a rotated plane walks down from here and may pass address 0, which the tally
  // then reports.
  const int64_t base = static_cast<int64_t>(image.plane_surface) + static_cast<int64_t>(image.plane_offset);
  const int64_t stride = static_cast<int64_t>(image.plane_stride);
  // Each line of the picture is written once, in place: straight from the
  // plane's memory, or through one source line when the fitter samples.
  image.pixels.resize(w * h);
  std::vector<uint32_t> line(image.fitter ? std::max<uint64_t>(cols, 1) : 0);
  // -1 matches no source line, so the first one needed is always fetched.
  int64_t in_row = -1;  // the source line `line` holds
  for (uint64_t y = 0; y < h; ++y) {
    uint32_t *out = image.pixels.data() + y * w;
    const int64_t sy = image.fitter ? static_cast<int64_t>(y_of[y]) : static_cast<int64_t>(y);
    // Also covers a source without lines or columns, where the fitter maps point at sample 0
    // although there is nothing to fetch.
    if (sy >= static_cast<int64_t>(rows) || cols == 0) {  // below the source: black
      std::fill(out, out + w, 0u);
      continue;
    }
    const int64_t start = image.rotated180 ? base - sy * stride : base + sy * stride;
    if (!image.fitter) {
      memory.read_pixels(start, cols, image.rotated180, out);
      std::fill(out + cols, out + w, 0u);  // right of a narrower source
      continue;
    }
    // y_of never decreases, so holding one line is enough to avoid fetching a repeated line again.
    // It also keeps that line's missing pixels from being tallied twice.
    if (sy != in_row) {  // the fitter repeats source lines when it scales up
      memory.read_pixels(start, cols, image.rotated180, line.data());
      in_row = sy;
    }
    for (uint64_t x = 0; x < w; ++x) out[x] = line[x_of[x]];
  }
  // Once for the whole picture, ahead of the steps below that read the pixels back and rewrite
  // them.
  FinishStreamingCopies();
  memory.report(letter, findings);
  // Depth comes before placement so that the dither pattern follows the pipe's own pixel positions
  // and then moves with the picture.
  ApplyDepth(image, t.dithering);
  ApplyPlacement(machine, image, findings);
  return image;
}

// The encoder's output callback: context is the byte vector, and each piece is appended, so the
// output may come in several calls.
void AppendBytes(void *context, void *data, int size) {
  auto *bytes = static_cast<std::vector<uint8_t> *>(context);
  const auto *p = static_cast<const uint8_t *>(data);
  bytes->insert(bytes->end(), p, p + size);
}

}  // namespace

std::array<uint8_t, 3> ScanoutImage::pixel(unsigned x, unsigned y) const {
  // The size test makes this work for an image that was given sizes but no pixels.
  if (x >= width || y >= height || pixels.size() <= static_cast<size_t>(y) * width + x) return {0, 0, 0};
  const uint32_t v = pixels[static_cast<size_t>(y) * width + x];
  return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

std::optional<std::string> PipeUnlitReason(Machine &machine, unsigned pipe) {
  if (pipe > 2) return "there is no pipe " + std::to_string(pipe) + " (pipes are A, B and C)";
  PlatformModels &m = models(machine);
  const Pipes::State ps = m.pipe(pipe);
  const std::string name = std::string("pipe ") + PipeLetter(pipe);
  if (!ps.enabled) return name + " is not enabled";
  if (!ps.active) {
    const PipeTiming &t = ps.timing;
    // The causes are tested in order: clock, sizes, then the timing generator. The first that
    // applies is reported, and "just started" is what remains when none does.
    if (!(ps.pixel_clock_khz > 0)) return name + " is enabled but not active: it has no pixel clock";
    if (t.h_active > t.h_total || t.v_active > t.v_total)
      return name + " is enabled but not active: its active size " + Size(t.h_active, t.v_active) +
             " exceeds its total " + Size(t.h_total, t.v_total);
    if (!ps.running) return name + " is enabled but its timing generator does not run";
    return name + " is enabled but not active yet (its timing generator has just started)";
  }
  const Planes::State plane = m.plane(pipe);
  if (!plane.in_force.enabled()) {
    std::string text = std::string("plane ") + PipeLetter(pipe) + " is off";
    // In this case the plane will come on by itself, so the text sets it apart from a plane that
    // is simply off.
    if (plane.pending && plane.latched.enabled()) text += " (an enable waits for the next vertical blank)";
    return text;
  }
  return std::nullopt;
}

std::optional<ScanoutImage> ScanoutPipe(Machine &machine, unsigned pipe) {
  GraphicsMemory memory(machine);
  return Render(machine, pipe, memory);
}

std::vector<ScanoutImage> Scanout(Machine &machine) {
  std::vector<ScanoutImage> images;
  // Shared by the three pipes so that the search for the last valid entry runs at most once per
  // call.
  GraphicsMemory memory(machine);
  for (unsigned pipe = 0; pipe < 3; ++pipe) {
    // Dark pipes are left out, so the position in the result is not the pipe number; use the
    // image's pipe field.
    if (std::optional<ScanoutImage> image = Render(machine, pipe, memory)) images.push_back(std::move(*image));
  }
  return images;
}

bool WritePng(const ScanoutImage &image, const std::string &path, std::string *error) {
  // Sets the message if the caller wants one and returns false, so each failure is a single return
  // statement.
  auto fail = [&](const std::string &why) {
    if (error != nullptr) *error = why;
    return false;
  };
  // The limit of 25 keeps the letter within A to Z whatever the image holds.
  const std::string what = std::string("the picture of pipe ") + PipeLetter(std::min(image.pipe, 25u));
  if (image.width == 0 || image.height == 0 || image.pixels.empty())
    return fail(path + ": " + what + " has no pixels");
  // The encoder is told only width and height and reads that many pixels, so a shorter buffer
  // would be read past its end.
  if (image.pixels.size() != static_cast<size_t>(image.width) * image.height)
    return fail(path + ": " + what + " holds " + std::to_string(image.pixels.size()) + " pixels, not " +
                std::to_string(static_cast<uint64_t>(image.width) * image.height) + " for " +
                Size(image.width, image.height));
  // The encoder takes int sizes and a line length in bytes, so the width times 3 has to fit: at
  // most 715827882 pixels.
  if (static_cast<uint64_t>(image.width) * 3 > 0x7FFFFFFF || image.height > 0x7FFFFFFF)
    return fail(path + ": " + what + " is too large for a PNG encoder line");
  // The encoder takes 8-bit R, G, B bytes.
  std::vector<uint8_t> rgb(image.pixels.size() * 3);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint32_t v = image.pixels[i];
    rgb[3 * i] = static_cast<uint8_t>(v >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(v >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(v);
  }
  std::vector<uint8_t> png;
  // The picture is encoded fully in memory before the file is opened, so a failed encoding leaves
  // an existing file at the path untouched. Lines are packed, hence width * 3 bytes from one to
  // the next.
  if (stbi_write_png_to_func(AppendBytes, &png, static_cast<int>(image.width), static_cast<int>(image.height), 3,
                             rgb.data(), static_cast<int>(image.width * 3)) == 0 ||
      png.empty())
    return fail(path + ": encoding " + what + " as PNG failed");
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return fail(path + ": cannot create (" + std::strerror(errno) + ")");
  const size_t written = std::fwrite(png.data(), 1, png.size(), file);
  // errno is saved here because fclose may change it.
  const int write_error = std::ferror(file) ? errno : 0;
  // Buffered bytes may reach the disk only on closing, so a failed close counts as a failed write.
  const bool closed = std::fclose(file) == 0;
  if (written != png.size() || write_error != 0 || !closed) {
    std::remove(path.c_str());  // no half-written picture left behind
    // EIO stands in when no error code was saved, as when only the close failed.
    return fail(path + ": writing failed (" + std::strerror(write_error ? write_error : EIO) + ")");
  }
  return true;
}

// Uses the largest unit that is not above the value, with one decimal unless it divides evenly:
// 4096 gives "4 KiB" and 1536 gives "1.5 KiB".
std::string FormatByteSize(uint64_t bytes) {
  constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  char text[48];
  auto scaled = [&](uint64_t unit, const char *name) {
    if (bytes % unit == 0) {
      std::snprintf(text, sizeof text, "%" PRIu64 " %s", bytes / unit, name);
    } else {
      std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(bytes) / static_cast<double>(unit), name);
    }
    return std::string(text);
  };
  if (bytes >= kGiB) return scaled(kGiB, "GiB");
  if (bytes >= kMiB) return scaled(kMiB, "MiB");
  if (bytes >= kKiB) return scaled(kKiB, "KiB");
  return bytes == 1 ? std::string("1 byte") : std::to_string(bytes) + " bytes";
}

}  // namespace fl::sim
