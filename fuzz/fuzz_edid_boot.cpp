// Any bytes as the EDID of a monitor on the built-in board: a whole boot
// (the driver reads the EDID over DDC, validates it, looks for HDMI
// features, selects a mode and lights the port), then the monitor's verdict,
// the console drawing and the scanout. The first input byte chooses the
// kind of monitor (bit 0: DVI, else HDMI) and whether the harness makes the
// EDID look sound (bit 1: a valid header and correct checksums in every
// whole block), so that most inputs reach mode selection; the rest is the
// EDID, at most the 32768 bytes a sink holds.
//
// A hostile EDID must never hang the boot, never make the driver read or
// write outside its buffers, never publish an empty mode, and never take the
// simulator down.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/Board.h"
#include "tools/command/Console.h"
#include "tools/report/RunReport.h"
#include "sim/ports/Sinks.h"
#include "sim/boot/Boot.h"
#include "sim/scanout/Scanout.h"

using namespace fl::command;  // the command and its report

namespace {

constexpr size_t kMaxEdid = 32768;
constexpr size_t kBlock = 128;

void Check(bool condition) {
  if (!condition) std::abort();
}

void MakeSound(std::vector<uint8_t> &edid) {
  static const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(kHeader, kHeader + std::min<size_t>(8, edid.size()), edid.begin());
  for (size_t block = 0; block + kBlock <= edid.size(); block += kBlock) {
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < kBlock; ++i) sum = static_cast<uint8_t>(sum + edid[block + i]);
    edid[block + kBlock - 1] = static_cast<uint8_t>(0x100 - sum);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::vector<uint8_t> edid(data + 1, data + std::min(size, kMaxEdid + 1));
  if ((flags & 2) != 0) MakeSound(edid);

  using namespace fl::sim;
  Board board = DefaultBoard();
  board.sinks.at(0).type = (flags & 1) != 0 ? SinkType::Dvi : SinkType::Hdmi;
  board.sinks.at(0).edid = edid;
  board.sinks.at(0).edid_source = "fuzz input";
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  const BootResult boot = RunBoot(*machine, board.table);
  Check(!boot.hang.has_value());
  Check(boot.mode_valid == (boot.get_mode_status == 0));
  if (boot.mode_valid) {
    Check(boot.info.HorizontalResolution != 0 && boot.info.VerticalResolution != 0);
    std::string error;
    DrawConsole(*machine, boot, &error);
  }
  for (const ScanoutImage &image : Scanout(*machine)) {
    Check(image.pixels.size() == static_cast<size_t>(image.width) * image.height || !image.findings.empty());
  }
  (void)RunReportOutputs(*machine);
  if (TmdsSink *monitor = sinks(*machine).tmds(2)) (void)monitor->verdict();
  return 0;
}
