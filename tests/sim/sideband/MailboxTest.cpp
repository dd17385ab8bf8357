// The sideband mailbox: message timing, opcodes, byte enables, the trace
// line of a completed message, and what happens to messages nobody answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/platform/VirtualPlatform.h"
#include "sim/sideband/Mailbox.h"
#include "support/TraceRecorder.h"
#include "tests/sim/sideband/ModelBus.h"

namespace fl::sim::test {
namespace {

// Gives the clock unit's fuse register a known value for the test to read back through the
// mailbox.
PlatformConfig WithFuse(uint32_t fuse) {
  PlatformConfig config;
  config.clock_fuse = fuse;
  return config;
}

TEST(MailboxModel, RegisterReadIsBusyForTheMessageTimeAndFillsDataAtTheEnd) {
  ModelBus bus(WithFuse(0x0D));
  bus.write(kData, 0x12345678);  // what the data register held before
  // Address first, doorbell last: the doorbell write starts the message.
  bus.write(kAddress, 0x08);
  bus.write(kDoorbell, RegisterReadWord(kClockUnit));  // 0x000614F0
  const uint64_t rung = bus.now_ns();
  // Each access costs 100 ns: the reads right after the doorbell are well
  // inside the 2 us a register message takes.
  EXPECT_EQ(bus.read(kDoorbell), 0x000614F1u);
  EXPECT_EQ(bus.read(kData), 0x12345678u);
  // Stops 200 ns short because the read itself costs 100 ns and still has to fall inside the busy
  // time.
  bus.stall_until_ns(rung + SidebandMailbox::kRegisterMessageNs - 200);
  EXPECT_EQ(bus.read(kDoorbell) & 1, 1u);
  bus.stall_until_ns(rung + SidebandMailbox::kRegisterMessageNs);
  // Only bit 0, the busy bit, has gone; the request word stays readable in the doorbell.
  EXPECT_EQ(bus.read(kDoorbell), 0x000614F0u);
  EXPECT_EQ(bus.read(kData), 0x0Du);
  EXPECT_EQ(bus.models().mailbox().completed(), 1u);
}

TEST(MailboxModel, PhyMessagesTakeTheirOwnTime) {
  ModelBus bus;
  bus.write(kAddress, 0x8134);
  bus.write(kDoorbell, PhyReadWord(kPhy0));
  const uint64_t rung = bus.now_ns();
  unsigned polls = 0;
  while (bus.read(kDoorbell) & 1) ++polls;
  // Back-to-back polls of 100 ns: 1 us of busy time is seen by 9 or 10 polls.
  EXPECT_GE(polls, SidebandMailbox::kPhyMessageNs / 100 - 1);
  // With 1000 ns of busy time the upper bound is 10 polls. A PHY message that took the 2 us of a
  // register message would be polled about 20 times and fail here.
  EXPECT_LE(polls, SidebandMailbox::kPhyMessageNs / 100);
  EXPECT_GE(bus.now_ns(), rung + SidebandMailbox::kPhyMessageNs);
}

TEST(MailboxModel, RegisterWriteReachesTheUnitAndIsTraced) {
  ModelBus bus;
  fl::test::TraceRecorder trace(bus.machine());
  // Started before the write, so both messages below are recorded.
  trace.Start();
  bus.sb_write(kPmu, 0x139, 0x101);
  // Looks into the unit without a message, so the write is checked apart from the read that
  // follows, and the trace holds just one write and one read.
  EXPECT_EQ(bus.models().sideband_register(kPmu, 0x139), 0x101u);
  EXPECT_EQ(bus.sb_read(kPmu, 0x139), 0x101u);
  // Port 0x04 << 24 | register 0x139.
  EXPECT_EQ(fl::test::OnBus(trace.Accesses(), "sb"),
            (std::vector<fl::test::TraceAccess>{{"sb", 'w', 0x4000139, 0x101}, {"sb", 'r', 0x4000139, 0x101}}));
}

TEST(MailboxModel, PhyTraceGivesTheByteOfASingleByteWrite) {
  ModelBus bus;
  fl::test::TraceRecorder trace(bus.machine());
  trace.Start();
  // A write with one byte enabled is traced at that byte's own address with its 8-bit value, not
  // as dword 0x8134 with 0x4A00. The read further down does show the dword, with the untouched
  // bytes 0.
  bus.phy_write_byte(kPhy0, 0x8135, 0x4A);                       // dword 0x8134, enable 0x2
  bus.phy_write_dword(kPhy1, 0x230, 0x00061F4D);                 // all four bytes
  EXPECT_EQ(bus.phy_read_dword(kPhy0, 0x8134), 0x00004A00u);
  EXPECT_EQ(fl::test::OnBus(trace.Accesses(), "phy"), (std::vector<fl::test::TraceAccess>{
                                                          {"phy", 'w', 0x1A008135, 0x4A},
                                                          {"phy", 'w', 0x12000230, 0x61F4D},
                                                          {"phy", 'r', 0x1A008134, 0x4A00},
                                                      }));
}

TEST(MailboxModel, ByteEnablesSelectTheBytesOfRegisterMessages) {
  ModelBus bus;
  bus.sb_write(0xA9, 0x114, 0x11223344);
  // Enable bit n stands for byte n, so 0x2 takes only 0xCC from the new value: 0x11223344 becomes
  // 0x1122CC44.
  bus.sb_write(0xA9, 0x114, 0xAABBCCDD, 0x2);  // byte 1 only
  EXPECT_EQ(bus.models().sideband_register(0xA9, 0x114), 0x1122CC44u);
  EXPECT_EQ(bus.sb_read(0xA9, 0x114, 0x9), 0x11000044u);  // bytes 0 and 3; the others read 0
}

struct Unanswered {
  const char *name;
  uint32_t request;
  // Reads that nobody answers return all ones. Writes and unknown opcodes leave the data register
  // as the test filled it.
  uint32_t expected_data;
  const char *note;
};

class MailboxUnanswered : public ::testing::TestWithParam<Unanswered> {};

TEST_P(MailboxUnanswered, CompletesWithoutAReplyAndIsNoted) {
  const Unanswered &c = GetParam();
  ModelBus bus;
  // A marker that differs from all ones, so a data register left alone can be told from a failed
  // read.
  bus.write(kData, 0x5A5A5A5A);
  bus.write(kAddress, 0x10);
  bus.write(kDoorbell, c.request);
  // A message without a reply must still end; otherwise software polling the busy bit would wait
  // for ever.
  ASSERT_TRUE(bus.wait_idle());
  EXPECT_EQ(bus.read(kData), c.expected_data);
  EXPECT_EQ(bus.models().log().count("mailbox", c.note), 1u);
}

// The names become part of the test names, so each has to be unique and made of letters, digits or
// underscores. In 0x000314F0 the opcode 3 sits above port 0x14 of the clock unit, so the port
// exists and only the opcode is wrong.
INSTANTIATE_TEST_SUITE_P(
    MailboxModel, MailboxUnanswered,
    ::testing::Values(
        Unanswered{"ReadOfAPortWithoutUnit", RegisterReadWord(0x77), 0xFFFFFFFF, "message to port 0x77"},
        Unanswered{"RegisterReadOfAPhyGroup", RegisterReadWord(kPhy0), 0xFFFFFFFF, "opcode 0x6 not answered"},
        Unanswered{"PhyReadOfTheClockUnit", PhyReadWord(kClockUnit), 0xFFFFFFFF, "opcode 0x0 not answered"},
        Unanswered{"UnknownOpcode", 0x000314F0, 0x5A5A5A5A, "unknown opcode 0x3"},
        Unanswered{"WriteToAPortWithoutUnit", RegisterWriteWord(0x77), 0x5A5A5A5A, "message to port 0x77"}),
    [](const ::testing::TestParamInfo<Unanswered> &info) { return std::string(info.param.name); });

TEST(MailboxModel, DoorbellWhileBusyDropsTheNewMessage) {
  ModelBus bus;
  bus.write(kAddress, 0x139);
  bus.write(kData, 0x1);
  bus.write(kDoorbell, RegisterWriteWord(kPmu));
  // The first message took its data when its doorbell was rung, so the register ends up as 1. The
  // three accesses after it cost 100 ns each and fall well within its busy time.
  bus.write(kData, 0x2);  // changes the register, not the message in flight
  bus.write(kDoorbell, RegisterWriteWord(kPmu));
  ASSERT_TRUE(bus.wait_idle());
  EXPECT_EQ(bus.models().sideband_register(kPmu, 0x139), 0x1u);
  // One completed message shows that the second was dropped and not queued.
  EXPECT_EQ(bus.models().mailbox().completed(), 1u);
  EXPECT_EQ(bus.models().log().count("mailbox", "doorbell written while a message was in flight"), 1u);
  EXPECT_EQ(bus.models().log().count("mailbox", "data register written while"), 1u);
}

TEST(MailboxModel, StuckBusyFaultCarriesNoMessageUntilSwitchedOff) {
  PlatformConfig config;
  config.faults.mailbox_stuck_busy = true;
  ModelBus bus(config);
  EXPECT_EQ(bus.read(kDoorbell) & 1, 1u);  // busy before any message
  bus.write(kAddress, 0x139);
  bus.write(kData, 0x101);
  bus.write(kDoorbell, RegisterWriteWord(kPmu));
  bus.stall_us(20000);  // 20 ms: far beyond any message time
  EXPECT_EQ(bus.read(kDoorbell) & 1, 1u);
  EXPECT_EQ(bus.models().mailbox().completed(), 0u);
  EXPECT_EQ(bus.models().sideband_register(kPmu, 0x139), 0u);

  // The switch takes effect on the running model. The register was still 0 just before, so the
  // 0x101 below can only come from the write made after it.
  bus.models().faults().mailbox_stuck_busy = false;
  bus.sb_write(kPmu, 0x139, 0x101);
  EXPECT_EQ(bus.models().sideband_register(kPmu, 0x139), 0x101u);
}

TEST(MailboxModel, ReservedBitsInTheRequestAreNotedAndTheMessageCarriedOut) {
  ModelBus bus;
  bus.write(kAddress, 0x139);
  bus.write(kData, 0x7);
  // Without bit 24 this is 0x000704F0, an ordinary register write to port 0x04 with all four bytes
  // enabled, so the write has to arrive all the same.
  bus.write(kDoorbell, 0x010704F0);  // bit 24 set
  ASSERT_TRUE(bus.wait_idle());
  EXPECT_EQ(bus.models().sideband_register(kPmu, 0x139), 0x7u);
  // The note gives the word in lower-case hex without leading zeros.
  EXPECT_EQ(bus.models().log().count("mailbox", "request word 0x10704f0 has reserved bits set"), 1u);
}

}  // namespace
}  // namespace fl::sim::test
