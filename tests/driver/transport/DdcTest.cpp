// DDC bus controller: command words, argument refusals, the register
// sequence of reads and writes, the missing-acknowledge reset and the
// bounded copy out of the 32-bit data register.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/support/HardwareFixture.h"
#include "transport/Ddc.h"

namespace fl::test {
namespace {

constexpr uint32_t kPin = DDC_PIN_SELECT_REG;
constexpr uint32_t kCommand = DDC_COMMAND_REG;
constexpr uint32_t kStatus = DDC_STATUS_REG;
constexpr uint32_t kData = DDC_DATA_REG;
constexpr uint32_t kWaitStopIndex = DDC_FLAG_WAIT | DDC_FLAG_STOP | DDC_FLAG_INDEX;
constexpr uint32_t kWaitStop = DDC_FLAG_WAIT | DDC_FLAG_STOP;

TEST(DdcCommandTest, BuildsCommandWords) {
  struct Case {
    const char *what;
    uint32_t count;
    uint8_t address;
    uint32_t index;
    uint32_t flags;
    uint32_t expected;
  };
  const Case cases[] = {
      // 0x40000000 ready | 0x08000000 stop | 0x04000000 index | 0x02000000 wait
      {"EDID block from 0", 128, 0xA0, 0x00, kWaitStopIndex, 0x4E8000A0},
      {"8 bytes from 0x80", 8, 0xA0, 0x80, kWaitStopIndex, 0x4E0880A0},
      {"3-byte write to 0x2C", 3, 0x58, 0x00, kWaitStop, 0x4A030058},
      {"10-bit target 0x150", 3, 0xF2, 0x50, kWaitStopIndex, 0x4E0350F2},
      {"index ignored without its flag", 1, 0xA0, 0x55, kWaitStop, 0x4A0100A0},
      {"no flags: ready only", 0, 0x80, 0, 0, 0x40000080},
      // Fields never spill into each other.
      {"count cut to 9 bits", 0x201, 0xA0, 0, kWaitStop, 0x4A0100A0},
      {"index cut to 8 bits", 1, 0xA0, 0x1FF, kWaitStopIndex, 0x4E01FFA0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BuildDdcCommand(c.count, c.address, c.index, c.flags), c.expected);
  }
}

class DdcTest : public HardwareFixture {
 protected:
  size_t ControllerAccesses() const { return AccessesIn(kPin, kData); }
};

TEST_F(DdcTest, RefusesBadArgumentsWithoutTouchingTheController) {
  uint8_t data[600] = {};
  struct Case {
    const char *what;
    EFI_STATUS (*call)(uint8_t *);
  };
  const Case cases[] = {
      {"write length 0", [](uint8_t *d) { return DdcWriteRegister(0x2C, 0x10, d, 0); }},
      {"write length 509", [](uint8_t *d) { return DdcWriteRegister(0x2C, 0x10, d, 509); }},
      {"write null data", [](uint8_t *) { return DdcWriteRegister(0x2C, 0x10, nullptr, 2); }},
      {"write target 0x400", [](uint8_t *d) { return DdcWriteRegister(0x400, 0x10, d, 2); }},
      {"raw write length 512", [](uint8_t *d) { return DdcWriteBytes(0x2C, 512, d); }},
      {"raw write length 0", [](uint8_t *d) { return DdcWriteBytes(0x2C, 0, d); }},
      {"read null buffer", [](uint8_t *) { return DdcRead(0xA0, 2, 0, 128, nullptr); }},
      {"read past the 9-bit count", [](uint8_t *d) { return DdcRead(0xA0, 2, 0, 512, d); }},
      {"read index past 8 bits", [](uint8_t *d) { return DdcRead(0xA0, 2, 0x100, 1, d); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ClearTrace();
    EXPECT_EQ(c.call(data), EFI_INVALID_PARAMETER);
    EXPECT_EQ(ControllerAccesses(), 0u);
  }
}

TEST_F(DdcTest, ReadSendsCommandAndReleases) {
  struct Case {
    const char *what;
    uint8_t pins;
    uint32_t index;
    uint32_t length;
    uint32_t command;
  };
  const Case cases[] = {
      {"EDID block on pin pair 2", 2, 0x00, 128, 0x4E8000A1},
      {"8 bytes from 0x80", 3, 0x80, 8, 0x4E0880A1},
      {"pin pair cut to 3 bits", 0x0A, 0x00, 1, 0x4E0100A1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(AttachDdcTarget({static_cast<uint8_t>(c.pins & 7u), 0xA0, std::vector<uint8_t>(256, 0x5A), false}));
    ClearTrace();
    uint8_t buffer[128];
    EXPECT_EQ(DdcRead(0xA0, c.pins, c.index, c.length, buffer), EFI_SUCCESS);
    EXPECT_EQ(Writes(kPin), (std::vector<uint32_t>{c.pins & 7u, 0u}));
    EXPECT_EQ(Writes(kCommand), (std::vector<uint32_t>{c.command}));
    EXPECT_EQ(Writes(kStatus), (std::vector<uint32_t>{DDC_STATUS_IN_USE})) << "released";
  }
}

// Nothing on the bus: the command goes out, the controller never reports
// ready, and the transfer ends released with EFI_DEVICE_ERROR.
TEST_F(DdcTest, SilentBusEndsWithDeviceErrorAndRelease) {
  uint8_t buffer[8] = {};
  EXPECT_EQ(DdcRead(0xA0, 2, 0, 8, buffer), EFI_DEVICE_ERROR);
  std::vector<uint32_t> pins = Writes(kPin);
  std::vector<uint32_t> commands = Writes(kCommand);
  std::vector<uint32_t> status = Writes(kStatus);
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(pins.front(), 2u);
  EXPECT_EQ(pins.back(), 0u) << "no pin pair left selected";
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), 0x4E0800A1u);
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.back(), DDC_STATUS_IN_USE) << "released";
  EXPECT_EQ(Reads(kData), 0u);
}

TEST_F(DdcTest, ControllerStillInUseGivesDeviceErrorAndRelease) {
  LeaveDdcInUse();
  ClearTrace();
  uint8_t buffer[8];
  EXPECT_EQ(DdcRead(0xA0, 2, 0, 8, buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(Reads(kStatus), DDC_STATUS_POLL_LIMIT) << "bounded wait for the controller";
  EXPECT_TRUE(Writes(kCommand).empty());
  EXPECT_EQ(Writes(kPin), (std::vector<uint32_t>{0u})) << "released on a failed selection too";
}

// The target's memory repeats 11 22 33 44, so every data word reads
// 0x44332211: the copy takes whole words and only the bytes that fit.
TEST_F(DdcTest, ReadStoresNeverMoreThanAskedFor) {
  const uint32_t lengths[] = {1, 2, 3, 4, 5, 7, 8, 127, 128};
  const uint8_t word[4] = {0x11, 0x22, 0x33, 0x44};
  std::vector<uint8_t> memory(256);
  for (size_t i = 0; i < memory.size(); i++) memory[i] = word[i % 4];
  ASSERT_TRUE(AttachDdcTarget({2, 0xA0, memory, false}));
  for (uint32_t length : lengths) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    ClearTrace();
    std::vector<uint8_t> buffer(length + 8, 0xEE);
    ASSERT_EQ(DdcRead(0xA0, 2, 0, length, buffer.data()), EFI_SUCCESS);
    for (uint32_t i = 0; i < length; i++) {
      ASSERT_EQ(buffer[i], word[i % 4]) << "byte " << i;
    }
    for (uint32_t i = length; i < buffer.size(); i++) {
      ASSERT_EQ(buffer[i], 0xEE) << "written past the buffer at " << i;
    }
    EXPECT_EQ(Reads(kData), (length + 3) / 4);
  }
}

TEST_F(DdcTest, WriteSendsRegisterThenDataInWords) {
  struct Case {
    const char *what;
    uint16_t target;
    std::vector<uint8_t> data;
    uint32_t command;
    std::vector<uint32_t> words;  // data register writes in order
  };
  const Case cases[] = {
      {"7-bit target, 2 bytes", 0x2C, {0xAA, 0xBB}, 0x4A030058, {0x00BBAA10}},
      {"10-bit target 0x150", 0x150, {0xAA, 0xBB}, 0x4E0350F2, {0x00BBAA10}},
      // 9 bytes in all: 4 before the command, then two more words.
      {"9 bytes", 0x2C, {1, 2, 3, 4, 5, 6, 7, 8}, 0x4A090058, {0x03020110, 0x07060504, 0x00000008}},
  };
  // Register memories answer at both targets on the write pin pair.
  ASSERT_TRUE(AttachDdcTarget({DDC_WRITE_PIN_PAIR, 0x58, {}, false}));
  ASSERT_TRUE(AttachDdcTarget({DDC_WRITE_PIN_PAIR, 0xF2, {}, false}));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ClearTrace();
    EXPECT_EQ(DdcWriteRegister(c.target, 0x10, c.data.data(), c.data.size()), EFI_SUCCESS);
    EXPECT_EQ(Writes(kPin), (std::vector<uint32_t>{DDC_WRITE_PIN_PAIR, 0u}));
    EXPECT_EQ(Writes(kCommand), (std::vector<uint32_t>{c.command}));
    EXPECT_EQ(Writes(kData), c.words);

    // Order: first word, command, then a ready wait before each further
    // word (the data register holds one word) and after the last.
    std::vector<TraceAccess> sequence = RegisterAccesses(kCommand, kData);
    std::vector<std::string> order;
    for (const TraceAccess &a : sequence) {
      if (a.op == 'w' && a.address == kData) order.push_back("data");
      if (a.op == 'w' && a.address == kCommand) order.push_back("command");
      if (a.op == 'r' && a.address == kStatus && (order.empty() || order.back() != "ready")) {
        order.push_back("ready");
      }
    }
    std::vector<std::string> expected = {"ready", "data", "command", "ready"};
    for (size_t i = 1; i < c.words.size(); i++) {
      expected.push_back("data");
      expected.push_back("ready");
    }
    EXPECT_EQ(order, expected);
    // On the bus: one cycle that moved the register byte and every data byte.
    std::vector<uint64_t> cycles;
    for (const TraceAccess &a : Accesses()) {
      if (a.bus == "ddc") cycles.push_back(a.value);
    }
    EXPECT_EQ(cycles, (std::vector<uint64_t>{c.data.size() + 1})) << "bytes moved, acknowledged";
  }
}

TEST_F(DdcTest, WriteRegisterOutOfPoolIsReported) {
  machine().pei().fail_allocation_at(1);
  const uint8_t data[2] = {1, 2};
  EXPECT_EQ(DdcWriteRegister(0x2C, 0x10, data, 2), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(AccessesIn(kPin, kData), 0u);
}

// A missing acknowledge left from an earlier transfer is cleared by a bus
// reset at the next pin selection.
TEST_F(DdcTest, LeftoverNoAcknowledgeResetsTheBusAtSelection) {
  LeaveDdcNoAcknowledge();
  ClearTrace();
  EXPECT_EQ(SelectDdcPins(2), EFI_SUCCESS);
  EXPECT_EQ(Writes(kPin), (std::vector<uint32_t>{2u}));
  EXPECT_EQ(Writes(kCommand), (std::vector<uint32_t>{DDC_COMMAND_SOFTWARE_CLEAR, 0u}));
}

// --- With a device on the bus ------------------------------------------------

TEST_F(DdcTest, ReadsEdidBlockInThirtyTwoWords) {
  std::vector<uint8_t> memory(256);
  for (size_t i = 0; i < memory.size(); i++) memory[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_TRUE(AttachDdcTarget({2, 0xA0, memory, false}));
  uint8_t buffer[128];
  ASSERT_EQ(DdcRead(0xA0, 2, 0, 128, buffer), EFI_SUCCESS);
  EXPECT_EQ(0, std::memcmp(buffer, memory.data(), 128));
  EXPECT_EQ(Reads(kData), 32u);
  EXPECT_EQ(Writes(kPin).back(), 0u);
}

TEST_F(DdcTest, SingleByteReadStoresOnlyTheLowestByte) {
  std::vector<uint8_t> memory(256);
  for (size_t i = 0; i < memory.size(); i++) memory[i] = static_cast<uint8_t>(0xFF - i);
  ASSERT_TRUE(AttachDdcTarget({2, 0xA0, memory, false}));
  uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(DdcRead(0xA0, 2, 0x82, 1, buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer[0], memory[0x82]);
  EXPECT_EQ(buffer[1], 0xEE);
  EXPECT_EQ(Reads(kData), 1u);
}

TEST_F(DdcTest, TargetWithoutAcknowledgeResetsTheBus) {
  ASSERT_TRUE(AttachDdcTarget({1, 0x58, {}, true}));
  const uint8_t data[2] = {1, 2};
  EXPECT_EQ(DdcWriteRegister(0x2C, 0x10, data, 2), EFI_DEVICE_ERROR);
  std::vector<uint32_t> commands = Writes(kCommand);
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[commands.size() - 2], DDC_COMMAND_SOFTWARE_CLEAR);
  EXPECT_EQ(commands.back(), 0u);
  EXPECT_EQ(Writes(kPin).back(), 0u);
}

}  // namespace
}  // namespace fl::test
