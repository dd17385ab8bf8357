// Board files: one platform in JSON. A board names the display controller
// (PCI identity, BARs, reserved graphics memory, clock fuse), its video
// configuration table (a binary table file, or a structured description the
// table builder turns into one), the displays attached to the digital ports,
// the faults to inject and the budgets of a run.
//
// Loading validates everything and stops at the first problem with a message
// that names the file, the key path (a JSON pointer) and why:
//   boards/x.json: /table/child_devices/1/type: expected one of hdmi, dvi, ...; got "vga"
// Unknown keys are errors, so that a typo never passes silently; so are keys
// given twice in one object. Integers may be written as JSON numbers or as
// strings in hexadecimal ("0x3C50"). Paths inside a board (table and EDID
// files) are relative to the folder of the board file.
//
// The key reference is boards/README.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/devices/SinkDescription.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"

namespace fl::sim {

// A board or a file it names that cannot be used; what() is the full message
// (file, key path, reason).
class BoardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A display attached to a digital port: what the models take
// (SinkDescription: the port, its type, EDID, adaptor, DDC pins, DisplayPort
// capabilities and needs, the panel), and where the board took it from.
struct SinkConfig : SinkDescription {
  SinkConfig() { port = 0; }  // 1..3 once the board names it
  std::string edid_source;             // the file the EDID came from; empty when none
  bool panel_backlight_given = false;  // type edp: the board names the backlight's source
  bool edid_from_table = false;        // type edp from --sink without EDID: made from the table
};

// Failure switches of the PEI core's pool, set on the machine before a run.
struct PoolFaults {
  uint64_t fail_at_allocation = 0;  // 0: off; else the K-th allocation and every later one fail
  uint64_t fail_after_bytes = 0;    // 0: off; else allocations fail once N bytes were handed out
};

// One step of a board's `then`: after a DisplayInit, after_us of virtual
// time pass, the displays of unplug go, those of plug arrive (replacing the
// one on their port: a swap), and DisplayInit is called again on the module
// as the call before left it.
struct BoardStep {
  static constexpr size_t kMaxSteps = 8;
  uint64_t after_us = 100000;
  std::vector<unsigned> unplug;  // digital ports 1..3
  std::vector<SinkConfig> plug;  // hdmi, dvi or dp displays
  std::string text;              // what changes, in words: "unplug port 2", "swap in dp on port 2"
};

struct Board {
  std::string name;         // the board's "name", else the file's stem
  std::string source;       // the board file, or "built-in"
  std::string description;  // free text, may be empty
  PlatformConfig machine;   // the machine, its DSI panels, low-power wiring and faults (sinks: below)
  std::vector<uint8_t> table;
  std::string table_source;  // the binary file, or "structured description"
  std::vector<SinkConfig> sinks;
  PoolFaults pool_faults;
  std::vector<BoardStep> then;  // DisplayInit called again after each step
};

// Makes a step's change on a board's machine: its time passes, its displays
// are unplugged and plugged.
void ApplyBoardStep(Machine &machine, const BoardStep &step);
// The board's displays on the digital ports after its first `steps` steps,
// by port.
std::vector<SinkConfig> BoardSinksAfter(const Board &board, size_t steps);

// The platform's description for the board: its displays described as the
// models take them (a test may give them faults before it builds the
// machine).
PlatformConfig BoardPlatformConfig(const Board &board);
// A machine for the board, its models installed, with the board's pool
// faults switched on.
std::unique_ptr<VirtualPlatform> MakeBoardMachine(const Board &board);

// Reads and validates a board file.
Board LoadBoardFile(const std::filesystem::path &path);

// Validates board text. Origin names it in messages; relative paths inside
// resolve against BaseDir. An empty BaseDir means the board may not name
// files (the built-in board is self-contained).
Board ParseBoard(std::string_view text, const std::string &origin, const std::filesystem::path &base_dir);

// The built-in default board (boards/default.json, embedded at build time).
std::string_view DefaultBoardText();
Board DefaultBoard();

// Reads a whole file of at most MaxBytes (what is read stops at MaxBytes + 1,
// so /dev/zero is refused as quickly as a large file); throws BoardError
// naming the file, and the limit with What (the kind of file) when it is
// longer, or when it cannot be read.
inline constexpr size_t kMaxBoardFileBytes = 64u << 20;
inline constexpr size_t kMaxTableFileBytes = 0xFFFF;  // the table's size field is 16 bits
inline constexpr size_t kMaxEdidFileBytes = 4u << 20;  // binary, or edid-decode text with its decode
std::vector<uint8_t> ReadBinaryFile(const std::filesystem::path &path, size_t max_bytes = kMaxBoardFileBytes,
                                    const char *what = "a board file");

// EDID files: binary, or text in the hex form of the edid-decode tool (an
// optional "edid-decode (hex):" line, then lines of hex byte pairs, ended by
// a line of dashes or the end of the file). Throws BoardError with the file
// and line of the first problem. An EDID is 1 to 32768 bytes (at most 256
// blocks of 128 bytes); contents are not checked here, so that broken EDIDs
// can be attached on purpose.
std::vector<uint8_t> ReadEdidFile(const std::filesystem::path &path);
std::vector<uint8_t> ParseEdidHexText(std::string_view text, const std::string &origin);
inline constexpr size_t kMaxEdidBytes = 256 * 128;

// A --sink argument: PORT:KIND[:EDID] (PORT 1-3, KIND hdmi, dvi, dp or edp, EDID a
// file as for ReadEdidFile, relative to the working directory; a panel of
// kind edp without one gets an EDID made from the table's panel timing and
// identity when the board is made into a machine). The EDID part
// is everything after the second colon, so paths may hold colons. Throws
// BoardError naming the argument.
SinkConfig ParseSinkArgument(std::string_view text);

// Size in MiB of a reserved-memory size code; nullopt for codes 30 and 31.
std::optional<uint32_t> ReservedMemoryMib(unsigned size_code);

}  // namespace fl::sim
