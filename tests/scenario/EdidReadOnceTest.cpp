// The sink's EDID memory is read once per DisplayInit: on the built-in board
// the HDMI connector makes an HDMI and a DVI record, and only the first of
// them reaches the sink over DDC. The DDC lines of the trace are the
// transfers the bus carried ("T ddc r ADDRESS COUNT", ADDRESS the pin pair,
// target and offset).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/board/Board.h"
#include "sim/ports/Sinks.h"
#include "sim/boot/Boot.h"
#include "scenario/TracedBoot.h"
#include "support/TraceRecorder.h"
#include "sim/machine/Machine.h"

namespace fl::sim {
namespace {

struct DdcTransfer {
  uint32_t address = 0;
  uint32_t count = 0;
};

// The DDC transfers of a trace, from its "ddc" lines.
std::vector<DdcTransfer> DdcTransfers(const std::vector<std::string> &lines) {
  std::vector<DdcTransfer> out;
  for (const fl::test::TraceAccess &a : fl::test::OnBus(fl::test::ParseTrace(lines), "ddc")) {
    out.push_back({static_cast<uint32_t>(a.address), static_cast<uint32_t>(a.value)});
  }
  return out;
}

TEST(EdidReadOnce, DefaultBoardReadsItsMonitorOncePerDisplayInit) {
  Board board = DefaultBoard();
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  std::vector<std::string> lines;
  const BootResult boot = RunBootTraced(*machine, board.table, &lines);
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

TEST(EdidReadOnce, ExtensionIsReadOnlyWhenTheBaseBlockGivesNoNativeTiming) {
  // The monitor's preferred timing, 3840 x 2160 at 533250 kHz, is beyond
  // the HDMI limit and its base block has no other: its first extension is
  // read (128 bytes from offset 0x80, once) and names 3840 x 2160 at 24 Hz.
  Board board = DefaultBoard();
  SinkConfig sink;
  sink.port = 2;
  sink.type = SinkType::Hdmi;
  sink.edid_source = (std::filesystem::path(FL_SOURCE_DIR) / "tests/data/edid/corpus/AUS48E0_87668E1A95D3.txt").string();
  sink.edid = ReadEdidFile(sink.edid_source);
  board.sinks = {sink};
  std::unique_ptr<Machine> machine = MakeBoardMachine(board);
  std::vector<std::string> lines;
  const BootResult boot = RunBootTraced(*machine, board.table, &lines);
  ASSERT_FALSE(boot.hang) << *boot.hang;
  ASSERT_EQ(boot.init_status, EFI_SUCCESS);
  EXPECT_EQ(boot.info.HorizontalResolution, 3840u);
  EXPECT_EQ(boot.info.VerticalResolution, 2160u);

  size_t base = 0, extension = 0;
  for (const DdcTransfer &t : DdcTransfers(lines)) {
    base += t.count == 128 && (t.address & 0xFF) == 0x00;
    extension += t.count == 128 && (t.address & 0xFF) == 0x80;
  }
  EXPECT_EQ(base, 1u);
  EXPECT_EQ(extension, 1u);
}

}  // namespace
}  // namespace fl::sim
