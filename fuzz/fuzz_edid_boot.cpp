// Any bytes as the EDID of the monitor on the built-in board (fuzz board:
// FuzzBoards.h): a whole boot (the driver reads the EDID over DDC, validates
// it, looks for HDMI features, selects a mode and lights the port), then the
// monitor's verdict and the report's outputs. The first input byte chooses
// the kind of monitor (bit 0: DVI, else HDMI) and whether the harness makes
// the EDID look sound (bit 1: a valid header and correct checksums in every
// whole block), so that most inputs reach mode selection; bit 5 gives the
// board no graphics memory (size code 0), so that no mode fits; the rest is
// the EDID, at most the 32768 bytes a sink holds.
//
// A hostile EDID must never hang the boot, never make the driver read or
// write outside its buffers, never publish an empty mode or one larger than
// the graphics memory, and never take the simulator down.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzBoards.h"
#include "sim/boot/Boot.h"
#include "sim/ports/Sinks.h"
#include "tools/report/RunReport.h"

namespace {
constexpr size_t kMaxEdid = 32768;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace fl::sim;
  using fl::fuzz::Check;
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::vector<uint8_t> edid(data + 1, data + std::min(size, kMaxEdid + 1));
  if ((flags & 2) != 0) fl::fuzz::MakeEdidSound(edid);

  Board board = fl::fuzz::FuzzDefaultBoard();
  board.sinks.at(0).type = (flags & 1) != 0 ? SinkType::Dvi : SinkType::Hdmi;
  board.sinks.at(0).edid = std::move(edid);
  board.sinks.at(0).edid_source = "fuzz input";
  if ((flags & 0x20) != 0) board.machine.graphics_control &= static_cast<uint16_t>(~0x00F8u);
  std::unique_ptr<VirtualPlatform> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  Check(!boot.hang.has_value());
  Check(boot.mode_valid == (boot.get_mode_status == 0));
  if (boot.mode_valid) {
    Check(boot.info.HorizontalResolution != 0 && boot.info.VerticalResolution != 0);
    Check(boot.mode.FrameBufferSize <= (8u << 20));
  }
  (void)fl::command::RunReportOutputs(*machine);
  if (TmdsSink *monitor = sinks(*machine).tmds(2)) (void)monitor->verdict();
  return 0;
}
