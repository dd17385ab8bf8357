// The machine's note store: the two severities kept apart, one entry per
// unit and text however often it is noted, a bound on distinct entries, and
// the models noting into the machine's one store.
#include <gtest/gtest.h>

#include <string>

#include "sim/machine/Notes.h"
#include "sim/machine/VirtualClock.h"
#include "tests/sim/sideband/ModelBus.h"

namespace fl::sim {
namespace {

TEST(Notes, SeveritiesAreKeptApartAndEachTextIsKeptOnce) {
  VirtualClock clock;
  Notes notes(clock);
  clock.advance_ns(100);
  notes.note(NoteSeverity::Refused, "pmu", "write to read-only register 0x61 dropped");
  clock.advance_ns(50);
  notes.note(NoteSeverity::Unmodelled, "pmu", "write of unknown register 0x222");
  // A polling loop: the same note again and again stays one entry.
  for (int i = 0; i < 99; ++i) notes.note(NoteSeverity::Refused, "pmu", "write to read-only register 0x61 dropped");
  notes.note(NoteSeverity::Refused, "mailbox", "request word 0x10704f0 has reserved bits set", 20);

  ASSERT_EQ(notes.size(), 3u);
  const Note &first = notes.entries()[0];
  EXPECT_EQ(first.severity, NoteSeverity::Refused);
  EXPECT_EQ(first.first_ns, 100u) << "the time first seen, not the last";
  EXPECT_EQ(first.count, 100u) << "1 + 99 repeats";
  EXPECT_EQ(notes.entries()[1].severity, NoteSeverity::Unmodelled);
  EXPECT_EQ(notes.entries()[1].first_ns, 150u);
  EXPECT_EQ(notes.entries()[2].first_ns, 20u) << "a model may note what happened at an earlier time";

  struct Case {
    NoteSeverity severity;
    const char *unit;
    const char *prefix;
    uint64_t count;
  };
  const Case cases[] = {
      {NoteSeverity::Refused, "pmu", "", 100},
      {NoteSeverity::Unmodelled, "pmu", "", 1},
      {NoteSeverity::Refused, "pmu", "write of unknown", 0},  // the unmodelled one is not counted as refused
      {NoteSeverity::Unmodelled, "pmu", "write to read-only", 0},
      {NoteSeverity::Refused, "mailbox", "request word", 1},
      {NoteSeverity::Unmodelled, "mailbox", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.unit) + ": " + c.prefix);
    EXPECT_EQ(notes.count(c.severity, c.unit, c.prefix), c.count);
  }
  EXPECT_EQ(notes.count("pmu"), 101u) << "both severities: 100 + 1";
  EXPECT_EQ(notes.count_text("pmu: write"), 101u);
  EXPECT_EQ(notes.count_text("mailbox: request"), 1u);
  EXPECT_EQ(notes.count_text(), 102u);
}

TEST(Notes, DistinctNotesPastTheBoundShareOneEntry) {
  VirtualClock clock;
  Notes notes(clock);
  for (size_t i = 0; i < Notes::kMaxDistinct + 10; ++i)
    notes.note(NoteSeverity::Unmodelled, "bus", "mmio read of unmapped address " + std::to_string(i));
  EXPECT_EQ(notes.size(), Notes::kMaxDistinct + 1);
  EXPECT_EQ(notes.count_text("notes: more notes of other kinds"), 10u);
  // Notes already kept are still counted one by one.
  notes.note(NoteSeverity::Unmodelled, "bus", "mmio read of unmapped address 0");
  EXPECT_EQ(notes.count("bus", "mmio read of unmapped address 0"), 2u) << "0 and 0 again, not 0 and 1000-1009";
  EXPECT_EQ(notes.size(), Notes::kMaxDistinct + 1);
}

TEST(Notes, TheMachineAndItsModelsNoteIntoOneStore) {
  test::ModelBus bus;
  EXPECT_EQ(&bus.models().log(), &bus.machine().notes());

  bus.sb_write(test::kPmu, 0x61, 0x03000C00);  // the power unit's status: read-only
  bus.sb_write(test::kPmu, 0x222, 0x66);        // a register the power unit does not model
  bus.machine().bus().mmio_read32(0x100000);    // nothing answers there
  bus.write(0x1E1204, 0x1);                     // panel power control without the unlock key

  const Notes &notes = bus.machine().notes();
  struct Case {
    NoteSeverity severity;
    const char *unit;
    const char *prefix;
  };
  const Case cases[] = {
      {NoteSeverity::Refused, "pmu", "write to read-only register 0x61"},
      {NoteSeverity::Unmodelled, "pmu", "write of unknown register 0x222"},
      {NoteSeverity::Unmodelled, "bus", "mmio read of unmapped address 0x100000"},
      {NoteSeverity::Refused, "panel power A", "control bits written without the unlock key"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.unit) + ": " + c.prefix);
    EXPECT_EQ(notes.count(c.severity, c.unit, c.prefix), 1u);
    const NoteSeverity other =
        c.severity == NoteSeverity::Refused ? NoteSeverity::Unmodelled : NoteSeverity::Refused;
    EXPECT_EQ(notes.count(other, c.unit, c.prefix), 0u);
    // Kept once: the machine's count of "unit: text" sees the same entry.
    EXPECT_EQ(bus.machine().note_count(std::string(c.unit) + ": " + c.prefix), 1u);
  }
}

}  // namespace
}  // namespace fl::sim
