// Any bytes as the payload of the panel sequence block (table block 53) of
// the tablet board (boards/tablet-dsi.json as a fuzz board: FuzzBoards.h):
// a whole boot of its DSI panel, whose power-on, reset, initialisation,
// display-on and backlight steps are the sequences the block holds (GPIO
// pads, DSI packets, PMIC writes over the low-power I2C controllers, waits).
// The board's own block 53 is taken out of the table and the input put back
// as the table's last block, so that the address sanitizer stops any read
// past the table's end. The panel's verdict and its command log follow.
//
// A wait element may ask for up to 2^32 - 1 us: the boards' budget of
// virtual time would end such a boot as a hang, which here is what the
// table asked for, not a fault. This target's budget of virtual time is
// therefore unbounded, and its budget of bus accesses (the board's) is what
// stops a boot that loops.
//
// Built as fuzz_dsi_dual_boot (FL_FUZZ_DSI_DUAL_LINK), the board is the
// dual-link panel's (boards/scenarios/dsi-dual-link.json: one panel on both
// DSI ports, whose packets the sequences send to port A or C) with its own
// 32 MiB of graphics memory, as its 2560 x 1600 frame needs.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FuzzBoards.h"
#include "sim/boot/Boot.h"
#include "sim/dsi/DsiModels.h"
#include "sim/table/TableLayout.h"
#include "tools/report/RunReport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace fl::sim;
  using fl::fuzz::Check;
#ifdef FL_FUZZ_DSI_DUAL_LINK
  constexpr uint64_t kGraphicsMemory = 32u << 20;
  static const Board tablet = [] {
    Board board = fl::fuzz::FuzzTreeBoard("scenarios/dsi-dual-link");
    board.machine.graphics_control =
        LoadBoardFile(std::string(FL_SOURCE_DIR) + "/boards/scenarios/dsi-dual-link.json").machine.graphics_control;
    board.machine.budget.max_virtual_ns = std::numeric_limits<uint64_t>::max() / 4;
    return board;
  }();
#else
  constexpr uint64_t kGraphicsMemory = 8u << 20;
  static const Board tablet = [] {
    Board board = fl::fuzz::FuzzTreeBoard("tablet-dsi");
    board.machine.budget.max_virtual_ns = std::numeric_limits<uint64_t>::max() / 4;
    return board;
  }();
#endif
  const std::vector<uint8_t> table =
      fl::fuzz::WithBlockLast(tablet.table, table_format::kBlockDsiSequences, data, size);
  std::unique_ptr<VirtualPlatform> machine = MakeBoardMachine(tablet);
  const BootResult boot = RunBoot(*machine, table);
  Check(!boot.hang.has_value());
  Check(boot.mode_valid == (boot.get_mode_status == 0));
  if (boot.mode_valid) {
    Check(boot.info.HorizontalResolution != 0 && boot.info.VerticalResolution != 0);
    Check(boot.mode.FrameBufferSize <= kGraphicsMemory);
  }
  (void)fl::command::RunReportSinkVerdicts(*machine);
  if (DsiModels *dsi = find_dsi(*machine)) (void)dsi->verdict(0);
  return 0;
}
