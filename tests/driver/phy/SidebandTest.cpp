// The sideband mailbox protocol and the display PHY byte access on top of it,
// checked on the mailbox registers the driver writes and reads.
#include <gtest/gtest.h>

#include "driver/pipeline/PipelineRig.h"
#include "phy/PhyGroupPower.h"
#include "phy/PhyAccess.h"
#include "pipeline/PipelineSelection.h"

namespace fl::test {
namespace {

// The doorbell packs the opcode in bits 23..16, the unit's port in bits 15..8 and the byte enables
// in bits 7..4. So 0x000614F0 is opcode 0x06 to port 0x14 with all four bytes enabled, and the
// write to port 0x04 differs in its opcode, 0x07.
TEST(Sideband, RegisterMessagesCarryPortRegisterAndData) {
  PipelineRig rig;
  SidebandRead(0x14, 0x08);
  SidebandWrite(0x04, 0x36, 0x00000900);

  auto messages = rig.Messages();
  // An ASSERT, because the lines below index both entries and would run past the end if fewer
  // messages were recorded.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].address, 0x08u);
  EXPECT_EQ(messages[0].doorbell, 0x000614F0u);
  // A read leaves the data register unwritten and only fetches it; that is how the two directions
  // differ in the trace.
  EXPECT_FALSE(messages[0].data_written.has_value());
  EXPECT_TRUE(messages[0].data_read.has_value());
  EXPECT_EQ(messages[1].address, 0x36u);
  EXPECT_EQ(messages[1].data_written, 0x00000900u);
  EXPECT_EQ(messages[1].doorbell, 0x000704F0u);
}

TEST(Sideband, ReadReturnsTheUnitsRegister) {
  // The clock unit's fuse register shows the machine's fuse value.
  sim::PlatformConfig config;
  config.clock_fuse = 0x11;
  PipelineRig rig(config);
  EXPECT_EQ(SidebandRead(0x14, 0x08), 0x11u);
}

TEST(Sideband, PmuModifyChangesOnlyTheMaskedBits) {
  PipelineRig rig;
  // The seed sets both masked bits and others around them: 0x0F0F becomes 0x0E0E with 0x101
  // cleared, then 0x0E0F with bit 0 set. A lost neighbour or an uncleared bit 8 would both show.
  SidebandWrite(0x04, 0x139, 0x00000F0F);
  // Drops the seeding write, so that the two messages counted below are PmuModify's own read and
  // write.
  rig.ClearTrace();
  EXPECT_EQ(PmuModify(0x139, 0x101, 0x001), EFI_SUCCESS);

  auto messages = rig.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].doorbell, 0x000604F0u);
  ASSERT_TRUE(messages[0].data_read.has_value());
  ASSERT_TRUE(messages[1].data_written.has_value());
  // (old AND NOT 0x101) OR (0x001 AND 0x101)
  EXPECT_EQ(*messages[1].data_written, (*messages[0].data_read & ~0x101u) | 0x001u);
  EXPECT_EQ(messages[1].doorbell, 0x000704F0u);
}

TEST(Sideband, PmuModifyOfThePowerGateKeepsTheOtherBits) {
  PipelineRig rig;
  // A zero value under the mask clears bits 25 and 24. Nothing is seeded here, so the expected
  // write is computed from what the driver itself read.
  PmuModify(0x60, 0x03000000, 0);
  auto messages = rig.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].address, 0x60u);
  EXPECT_EQ(messages[1].address, 0x60u);
  EXPECT_EQ(*messages[1].data_written, *messages[0].data_read & ~0x03000000u);
}

TEST(Sideband, ClockUnitReadFollowsTheRevision) {
  // Revision 0x10 is the first that reads. Below it the call still answers success, so a caller
  // must give its variable a usable value beforehand.
  struct Case {
    uint8_t revision;
    bool reads;
  } cases[] = {{0x0F, false}, {0x10, true}, {0x11, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "revision 0x" << std::hex << int(c.revision));
    sim::PlatformConfig config;
    config.revision_id = c.revision;
    config.clock_fuse = 0x0E;
    PipelineRig rig(config);
    // A marker the fuse value cannot equal: if it survives, the output was left untouched.
    UINT32 value = 0xDEADBEEF;
    EXPECT_EQ(ClockUnitRead(0x08, &value), EFI_SUCCESS);
    if (c.reads) {
      EXPECT_EQ(value, 0x0Eu);
      EXPECT_EQ(rig.Messages(kOpRegRead, kPortClockUnit).size(), 1u);
    } else {
      EXPECT_EQ(value, 0xDEADBEEFu);
      // The skipped read makes no register access at all, rather than sending a message and
      // dropping the result.
      EXPECT_EQ(rig.Bar0Accesses(), 0u);
    }
  }
}

TEST(Sideband, PhyMessagesGoToTheGroupOfTheSelectedPort) {
  // The address counts bytes. Its low two bits choose the byte enable and the shift, and the rest
  // is the dword sent: 0x0207 gives dword 0x0204, enable 0x8 and the value in bits 31..24. Ports 1
  // and 2 share unit 0x1A; port 3 uses 0x12.
  struct Case {
    uint8_t access_port;
    uint32_t address;
    uint8_t value;
    uint32_t dword;
    uint32_t data;
    uint32_t doorbell;
  } cases[] = {
      // Byte 1 of dword 0x8134: byte enable 0x2, the value in bits 15..8.
      {1, 0x8135, 0x4A, 0x8134, 0x00004A00, 0x00011A20},
      {2, 0x8136, 0x4A, 0x8134, 0x004A0000, 0x00011A40},
      {3, 0x0207, 0x80, 0x0204, 0x80000000, 0x00011280},
      {3, 0x0204, 0x01, 0x0204, 0x00000001, 0x00011210},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << int(c.access_port) << " byte 0x" << std::hex << c.address);
    PipelineRig rig;
    // PhyWrite takes no port, so this shared field must be set before the call; it alone decides
    // which group receives the message.
    mPipeline.PhyAccessPort = c.access_port;
    EXPECT_EQ(PhyWrite(c.address, c.value), EFI_SUCCESS);
    auto messages = rig.Messages();
    // One message is enough for a byte write: the byte enable spares the neighbours, so no read
    // comes first.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].address, c.dword);
    EXPECT_EQ(messages[0].data_written, c.data);
    EXPECT_EQ(messages[0].doorbell, c.doorbell);
  }
}

TEST(Sideband, PhyReadPicksTheAddressedByteOfTheDword) {
  // Group 1 powered, a dword written whole, then each byte read back.
  PipelineRig rig;
  mPipeline.PhyAccessPort = 3;
  ASSERT_EQ(SetPhyGroupPower(1, PHY_GATE_POWER_UP), EFI_SUCCESS);
  // The lowest address holds the lowest byte: 0x204 reads back 0x44 and 0x207 reads back 0x11.
  ASSERT_EQ(PhyWriteDword(0x204, 0x11223344, 0xF), EFI_SUCCESS);
  struct Case {
    uint32_t address;
    uint32_t byte;
  } cases[] = {{0x204, 0x44}, {0x205, 0x33}, {0x206, 0x22}, {0x207, 0x11}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << c.address);
    rig.ClearTrace();
    UINT32 value = 0;
    EXPECT_EQ(PhyRead(c.address, &value), EFI_SUCCESS);
    EXPECT_EQ(value, c.byte);
    auto messages = rig.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].address, 0x204u);
    // The message enables all four bytes whichever one is asked for; PhyRead picks the byte out of
    // the returned dword afterwards.
    EXPECT_EQ(messages[0].doorbell, 0x000012F0u);
  }
}

TEST(Sideband, PhySetBitsReadsThenWritesOnlyTheAddressedByte) {
  PipelineRig rig;
  mPipeline.PhyAccessPort = 2;
  ASSERT_EQ(SetPhyGroupPower(0, PHY_GATE_POWER_UP), EFI_SUCCESS);
  // Byte 1 starts as 0x0F and its neighbours as 0xA5, so a write that strays into another byte can
  // be seen at the end.
  ASSERT_EQ(PhyWriteDword(0x8138, 0xA5A50FA5, 0xF), EFI_SUCCESS);
  rig.ClearTrace();

  EXPECT_EQ(PhySetBits(0x8139, 0x60), EFI_SUCCESS);
  auto messages = rig.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].doorbell, 0x00001AF0u);
  EXPECT_EQ(messages[0].address, 0x8138u);
  EXPECT_EQ(messages[1].doorbell, 0x00011A20u);  // group 0, byte enable 0x2
  EXPECT_EQ(messages[1].address, 0x8138u);
  EXPECT_EQ(messages[1].data_written, 0x00006F00u);  // old byte 0x0F OR 0x60

  // The other bytes of the dword are untouched.
  UINT32 value = 0;
  PhyRead(0x8138, &value);
  EXPECT_EQ(value, 0xA5u);
  PhyRead(0x813B, &value);
  EXPECT_EQ(value, 0xA5u);
}

TEST(Sideband, PhyModifyAndClearBits) {
  PipelineRig rig;
  mPipeline.PhyAccessPort = 1;
  ASSERT_EQ(SetPhyGroupPower(0, PHY_GATE_POWER_UP), EFI_SUCCESS);
  // The result is (start AND NOT clear) OR set. The clear comes first, so a bit named in both ends
  // up set: in the second row 0x3C is cleared to 0 and then becomes 0x2C.
  struct Case {
    uint8_t start;
    uint8_t clear;
    uint8_t set;
    uint8_t result;
  } cases[] = {
      {0xFF, 0x0F, 0x0A, 0xFA},  // low nibble replaced
      {0x3C, 0x3C, 0x2C, 0x2C},
      {0x81, 0x80, 0x00, 0x01},  // clear only
      {0x00, 0x00, 0x40, 0x40},  // set only
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "start 0x" << int(c.start));
    PhyWrite(0x8024, c.start);
    EXPECT_EQ(PhyModify(0x8024, c.clear, c.set), EFI_SUCCESS);
    UINT32 value = 0;
    PhyRead(0x8024, &value);
    EXPECT_EQ(value, c.result);
  }
  PhyWrite(0x8024, 0xFF);
  // Bits 5 and 0 go: 0xFF AND NOT 0x21 is 0xDE.
  PhyClearBits(0x8024, 0x21);
  UINT32 value = 0;
  PhyRead(0x8024, &value);
  EXPECT_EQ(value, 0xDEu);
}

// The stall comes before the read, so even an immediate match costs one full round of 110 us, and
// five failed rounds cost 550 us. With a count of 0 the answer is a timeout although the register
// would match, because it is never read.
TEST(Sideband, WaitForSidebandRegStallsThenReadsUntilTheFieldMatches) {
  struct Case {
    const char *what;
    uint32_t held;  // register 0x139 of the power management unit keeps what is written
    uint32_t mask, value, count;
    EFI_STATUS expected;
    size_t reads;  // one register message after each stall
  };
  const Case cases[] = {
      {"matches at the first read", 0x00000101, 0x00000100, 0x00000100, 5, EFI_SUCCESS, 1},
      {"waiting for bits to clear", 0x00000000, 0x00000101, 0, 5, EFI_SUCCESS, 1},
      {"never matches: every round read", 0x00000001, 0x00000001, 0, 5, EFI_TIMEOUT, 5},
      {"no rounds: no message", 0x00000000, 0x1, 0, 0, EFI_TIMEOUT, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PipelineRig rig;
    SidebandWrite(0x04, 0x139, c.held);
    rig.ClearTrace();
    // The seeding write has already waited for the mailbox, so the time is taken as a difference
    // from here.
    const uint64_t start_us = rig.stalled_us();
    EXPECT_EQ(WaitForSidebandReg(0x04, 0x139, c.mask, c.value, 100, c.count), c.expected);
    auto messages = rig.Messages();
    ASSERT_EQ(messages.size(), c.reads);
    for (const auto &message : messages) {
      EXPECT_EQ(message.opcode(), kOpRegRead);
      EXPECT_EQ(message.address, 0x139u);
    }
    // 100 us before each read, and the 10 us each message waits for the
    // mailbox.
    EXPECT_EQ(rig.stalled_us() - start_us, 110u * c.reads);
  }
}

TEST(Sideband, StuckRegisterMessageGivesUpAfterTwoThousandPolls) {
  sim::PlatformConfig config;
  config.faults.mailbox_stuck_busy = true;
  PipelineRig rig(config);
  // This call returns only the register value and no status, so its caller is not told that the
  // message never completed.
  SidebandRead(0x04, 0x36);
  auto messages = rig.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].busy_polls, 2000u);
  // 2000 waits of 10 us.
  EXPECT_EQ(rig.stalled_us(), 20000u);
  // The data register is read anyway.
  EXPECT_TRUE(messages[0].data_read.has_value());
}

TEST(Sideband, StuckPhyMessageTimesOutAndWritesNothingAfterAFailedRead) {
  sim::PlatformConfig config;
  config.faults.mailbox_stuck_busy = true;
  PipelineRig rig(config);
  mPipeline.PhyAccessPort = 1;

  UINT32 value = 0;
  EXPECT_EQ(PhyRead(0x8135, &value), EFI_TIMEOUT);
  // A failed PHY read replaces the caller's 0 with 0xFF. That is also a possible register value,
  // so only the status tells the two apart.
  EXPECT_EQ(value, 0xFFu);
  auto messages = rig.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // Unlike the register read above, a timed-out PHY read does not fetch the data register.
  EXPECT_FALSE(messages[0].data_read.has_value());
  // Back-to-back polls first, then 2000 waits of 10 us: bounded.
  EXPECT_EQ(messages[0].busy_polls, PHY_MAILBOX_FAST_POLLS + 2000u);
  // The fast polls add no stall time; the 2000 timed waits account for all of it.
  EXPECT_EQ(rig.stalled_us(), 20000u);

  rig.ClearTrace();
  EXPECT_EQ(PhyWrite(0x8135, 0x12), EFI_TIMEOUT);
  rig.ClearTrace();
  // Stopping after the failed read matters: merging 0x60 into the 0xFF it left would write 0xFF
  // over the real register contents.
  EXPECT_EQ(PhySetBits(0x8139, 0x60), EFI_TIMEOUT);
  messages = rig.Messages();
  ASSERT_EQ(messages.size(), 1u);  // the read only
  EXPECT_EQ(messages[0].opcode(), kOpPhyRead);
}

}  // namespace
}  // namespace fl::test
