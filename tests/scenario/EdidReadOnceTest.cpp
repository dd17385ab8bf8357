// The sink's EDID memory is read once per DisplayInit: on the built-in board
// the HDMI connector makes an HDMI and a DVI record, and only the first of
// them reaches the sink over DDC. The DDC lines of the trace are the
// transfers the bus carried ("T ddc r ADDRESS COUNT", ADDRESS the pin pair,
// target and offset).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/board/Board.h"
#include "sim/machine/Boot.h"
#include "sim/machine/Machine.h"

namespace fl::sim {
namespace {

struct DdcTransfer {
  uint32_t address = 0;
  uint32_t count = 0;
};

std::vector<DdcTransfer> DdcTransfers(const std::vector<std::string> &lines) {
  std::vector<DdcTransfer> out;
  for (const std::string &line : lines) {
    std::istringstream in(line);
    double t;
    std::string bus, op, address, count;
    if (!(in >> t >> bus >> op >> address >> count) || bus != "ddc") continue;
    out.push_back({static_cast<uint32_t>(std::stoul(address, nullptr, 16)),
                   static_cast<uint32_t>(std::stoul(count, nullptr, 16))});
  }
  return out;
}

TEST(EdidReadOnce, DefaultBoardReadsItsMonitorOncePerDisplayInit) {
  Board board = DefaultBoard();
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  std::vector<std::string> lines;
  machine->trace().attach_memory(&lines);
  const BootResult boot = RunBoot(*machine, board.table);
  machine->trace().detach();
  ASSERT_FALSE(boot.hang) << *boot.hang;
  ASSERT_EQ(boot.init_status, EFI_SUCCESS);

  // The presence test's header, the base block, and the single bytes the
  // HDMI feature test walks: each offset once.
  const std::vector<DdcTransfer> transfers = DdcTransfers(lines);
  ASSERT_FALSE(transfers.empty());
  EXPECT_EQ(transfers[0].count, 8u);
  size_t blocks = 0;
  for (size_t i = 0; i < transfers.size(); i++) {
    blocks += transfers[i].count == 128;
    for (size_t j = 0; j < i; j++) {
      EXPECT_FALSE(transfers[j].address == transfers[i].address && transfers[j].count == transfers[i].count)
          << std::hex << "0x" << transfers[i].count << " bytes at 0x" << transfers[i].address << " read twice";
    }
  }
  EXPECT_EQ(blocks, 1u) << "base block read once";

  // One EDID read over DDC at 100 kHz instead of two: the virtual boot stays
  // within what the bus, the mandated delays and one frame cost.
  EXPECT_LE(boot.boot_time_us, 41000.0);
}

}  // namespace
}  // namespace fl::sim
