// AUX channel: request packing and reply unpacking, argument refusals, the
// register sequence of a request, the bounded busy wait, and (with a sink)
// reply handling: DEFER storms, short and long replies, NACKs, EDID reads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "transport/AuxChannel.h"
#include "driver/support/HardwareFixture.h"
#include "sim/ports/Sinks.h"

namespace fl::test {
namespace {

TEST(AuxMessageTest, ChannelsHaveControlRegisters) {
  struct Case {
    uint8_t channel;
    uint32_t control;
  };
  const Case cases[] = {{0x10, 0x1E4110}, {0x20, 0x1E4210}, {0x30, 0x1E4310}, {0x00, 0},
                        {0x11, 0},        {0x40, 0},        {0xFF, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "channel 0x" << std::hex << int(c.channel));
    EXPECT_EQ(GetAuxControlOffset(c.channel), c.control);
  }
}

TEST(AuxMessageTest, PacksRequestsBigEndianIntoWords) {
  struct Case {
    const char *what;
    uint8_t request;
    uint16_t address;
    std::vector<uint8_t> data;
    uint32_t length;
    bool with_data;
    AUX_MESSAGE expected;
    uint32_t send_size;
  };
  const Case cases[] = {
      {"native read of 1 byte at 0x202", 0x9, 0x202, {}, 1, false, {{0x90020200, 0, 0, 0, 0}}, 4},
      {"native write of 0x01 to 0x600", 0x8, 0x600, {0x01}, 1, true, {{0x80060000, 0x01000000, 0, 0, 0}}, 5},
      {"address-only I2C read start", 0x5, 0x50, {}, 0, false, {{0x50005000, 0, 0, 0, 0}}, 3},
      {"I2C write of the offset byte", 0x4, 0x50, {0x00}, 1, true, {{0x40005000, 0, 0, 0, 0}}, 5},
      {"native read of 3 bytes at 0x202", 0x9, 0x202, {}, 3, false, {{0x90020202, 0, 0, 0, 0}}, 4},
      {"16-byte write fills all five words",
       0x8,
       0x103,
       {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F},
       16,
       true,
       {{0x8001030F, 0x10111213, 0x14151617, 0x18191A1B, 0x1C1D1E1F}},
       20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AUX_MESSAGE message;
    uint32_t send_size = 0;
    ASSERT_EQ(BuildAuxMessage(c.request, c.address, c.length, c.with_data ? c.data.data() : nullptr, &message,
                              &send_size),
              EFI_SUCCESS);
    for (uint32_t w = 0; w < AUX_MESSAGE_WORDS; w++) {
      EXPECT_EQ(message.Word[w], c.expected.Word[w]) << "word " << w;
    }
    EXPECT_EQ(send_size, c.send_size);
  }
  AUX_MESSAGE message;
  uint32_t send_size;
  uint8_t data[17] = {};
  EXPECT_EQ(BuildAuxMessage(0x8, 0, 17, data, &message, &send_size), EFI_INVALID_PARAMETER);
}

TEST(AuxMessageTest, UnpacksReplyDataAfterTheReplyCode) {
  // Reply code 0x00, then data bytes 0xA1 .. 0xB3 (19 bytes).
  const uint32_t words[AUX_MESSAGE_WORDS] = {0x00A1A2A3, 0xA4A5A6A7, 0xA8A9AAAB, 0xACADAEAF, 0xB0B1B2B3};
  struct Case {
    uint32_t count;
    uint32_t stored;
  };
  const Case cases[] = {{1, 1}, {3, 3}, {4, 4}, {10, 10}, {19, 19}, {25, 19}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count);
    std::vector<uint8_t> buffer(32, 0xEE);
    UnpackAuxReplyData(words, c.count, buffer.data());
    for (uint32_t i = 0; i < c.stored; i++) {
      EXPECT_EQ(buffer[i], 0xA1 + i) << "byte " << i;
    }
    for (uint32_t i = c.stored; i < buffer.size(); i++) {
      EXPECT_EQ(buffer[i], 0xEE) << "written past the reply at " << i;
    }
  }
}

class AuxChannelTest : public HardwareFixture {
 protected:
  size_t ChannelAccesses() const { return AccessesIn(0x1E4100, 0x1E4324); }
  // Data register 0 and control register writes of the first attempt.
  static constexpr uint32_t kControl = 0x1E4110;
  static constexpr uint32_t kData0 = 0x1E4114;
};

TEST_F(AuxChannelTest, RefusesBadRequestsWithoutTouchingRegisters) {
  uint8_t buffer[32] = {};
  struct Case {
    const char *what;
    EFI_STATUS (*call)(uint8_t *);
  };
  const Case cases[] = {
      {"native read of length 0", [](uint8_t *b) { return AuxRead(0x10, 0x8, 0x000, 0, b); }},
      {"read of 17 bytes", [](uint8_t *b) { return AuxRead(0x10, 0x8, 0x000, 17, b); }},
      {"read into null", [](uint8_t *) { return AuxRead(0x10, 0x8, 0x000, 1, nullptr); }},
      {"native write of length 0", [](uint8_t *b) { return AuxWrite(0x10, 0x8, 0x600, 0, b); }},
      {"write of 17 bytes", [](uint8_t *b) { return AuxWrite(0x10, 0x8, 0x600, 17, b); }},
      {"write from null", [](uint8_t *) { return AuxWrite(0x10, 0x8, 0x600, 1, nullptr); }},
      {"read on channel 0", [](uint8_t *b) { return AuxRead(0x00, 0x8, 0x000, 1, b); }},
      {"write on channel 0x40", [](uint8_t *b) { return AuxWrite(0x40, 0x8, 0x600, 1, b); }},
      {"address-only on channel 0x11", [](uint8_t *) { return AuxRead(0x11, 0x4, 0x50, 0, nullptr); }},
      {"EDID into null", [](uint8_t *) { return AuxReadEdid(0x10, 128, nullptr); }},
      {"EDID on channel 0x00", [](uint8_t *b) { return AuxReadEdid(0x00, 8, b); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ClearTrace();
    EXPECT_EQ(c.call(buffer), EFI_INVALID_PARAMETER);
    EXPECT_EQ(ChannelAccesses(), 0u);
    EXPECT_TRUE(Accesses().empty());
  }
}

// Before any reply matters: the timing fields, the message in the data
// registers, the start with the message size.
TEST_F(AuxChannelTest, RequestGoesOutWithTimingAndSize) {
  struct Case {
    const char *what;
    uint8_t channel;
    bool write;
    uint16_t address;
    std::vector<uint8_t> data;
    uint32_t word0;
    uint32_t word1;
    uint32_t size;
  };
  const Case cases[] = {
      {"DPCD read at 0x202", 0x10, false, 0x202, {0}, 0x90020200, 0, 4},
      {"SET_POWER write", 0x20, true, 0x600, {0x01}, 0x80060000, 0x01000000, 5},
      {"3-byte read at 0x202 on channel 3", 0x30, false, 0x202, {0, 0, 0}, 0x90020202, 0, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t control = GetAuxControlOffset(c.channel);
    SetAuxControl(c.channel, 0x12345678);  // timing fields to be replaced, others kept
    ClearTrace();
    std::vector<uint8_t> data = c.data;
    if (c.write) {
      AuxWrite(c.channel, 0x8, c.address, data.size(), data.data());
    } else {
      AuxRead(c.channel, 0x8, c.address, data.size(), data.data());
    }
    std::vector<uint32_t> controls = Writes(control);
    ASSERT_GE(controls.size(), 2u);
    // (0x12345678 AND 0xF3F0F800) OR 0x04050064 = 0x16355064; error bits
    // 28 and 25 of the value read are set and get cleared first.
    EXPECT_EQ(controls[0], 0x16355064u) << "timing fields";
    std::vector<uint32_t> data0 = Writes(control + 4);
    std::vector<uint32_t> data1 = Writes(control + 8);
    ASSERT_FALSE(data0.empty());
    EXPECT_EQ(data0[0], c.word0);
    EXPECT_EQ(data1[0], c.word1);
    // The start: message size in bits 24:20, send bit 31.
    bool started = false;
    for (uint32_t value : controls) {
      if ((value & AUX_CONTROL_SEND_BUSY) != 0) {
        EXPECT_EQ((value >> 20) & 0x1F, c.size);
        started = true;
        break;
      }
    }
    EXPECT_TRUE(started);
  }
}

TEST_F(AuxChannelTest, BusyChannelTimesOutAfter2MsWithoutRetry) {
  HoldAuxBusy(0x10);
  uint8_t byte = 0;
  double start = machine().clock().now_us();
  ClearTrace();
  EXPECT_EQ(AuxRead(0x10, 0x8, 0x000, 1, &byte), EFI_TIMEOUT);
  // One read for the timing fields, one for the error flags, 200 polls
  // 10 us apart.
  EXPECT_EQ(Reads(kControl), 202u);
  EXPECT_EQ(Writes(kData0).size(), 1u) << "no second attempt";
  EXPECT_GE(machine().clock().now_us() - start, 200 * 10.0);
  EXPECT_LT(machine().clock().now_us() - start, 201 * 10.0 + 50);
}

// --- With a sink behind the channel -----------------------------------------

TEST_F(AuxChannelTest, DeferStormEndsAfterThirtyAttempts) {
  WantedAuxSink sink;
  sink.defer_first = UINT32_MAX;
  sink.dpcd[0x000] = 0x12;
  ASSERT_TRUE(AttachAuxSink(sink));
  uint8_t byte = 0;
  double start = machine().clock().now_us();
  EXPECT_EQ(AuxRead(0x10, 0x8, 0x000, 1, &byte), EFI_DEVICE_ERROR);
  EXPECT_EQ(Writes(kData0).size(), 30u);
  EXPECT_GE(machine().clock().now_us() - start, 29 * 500.0) << "500 us between attempts";
}

TEST_F(AuxChannelTest, ShortReplyAsksAgainForTheRest) {
  WantedAuxSink sink;
  sink.max_reply_bytes = 10;
  for (uint8_t i = 0; i < 128; i++) sink.edid.push_back(i);
  ASSERT_TRUE(AttachAuxSink(sink));
  uint8_t buffer[16] = {};
  ASSERT_EQ(AuxRead(0x10, 0x4, 0x50, 16, buffer), EFI_SUCCESS);
  for (uint8_t i = 0; i < 16; i++) EXPECT_EQ(buffer[i], i);
  std::vector<uint32_t> requests = Writes(kData0);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0] & 0xFF, 15u);
  EXPECT_EQ(requests[1] & 0xFF, 5u) << "the 6 bytes still missing";
}

// A sink that sends more data bytes than asked: only the asked ones land in
// the buffer, from one request. The 16-byte I2C read with 4 extra bytes
// gives a 21-byte reply, of which the data registers keep 20 (19 data).
TEST_F(AuxChannelTest, LongReplyCopiesOnlyWhatWasAsked) {
  std::vector<uint8_t> edid;
  for (int i = 0; i < 128; i++) edid.push_back(static_cast<uint8_t>(0x80 + i));
  struct Case {
    const char *what;
    uint8_t request;
    uint16_t address;
    uint32_t length;
    uint32_t extra;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"DPCD 0x001..0x002, 0x003 extra", 0x8, 0x001, 2, 1, {0x0A, 0x82}},
      {"DPCD 0x001, 0x002..0x005 extra", 0x8, 0x001, 1, 4, {0x0A}},
      {"16 EDID bytes, 4 extra, reply cut by the channel", 0x4, 0x50, 16, 4,
       std::vector<uint8_t>(edid.begin(), edid.begin() + 16)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WantedAuxSink sink;
    sink.extra_reply_bytes = c.extra;
    sink.dpcd = {{0x001, 0x0A}, {0x002, 0x82}, {0x003, 0x5A}, {0x005, 0x33}};
    sink.edid = edid;
    ASSERT_TRUE(AttachAuxSink(sink));
    ClearTrace();
    std::vector<uint8_t> buffer(c.length + 4, 0xEE);
    ASSERT_EQ(AuxRead(0x10, c.request, c.address, c.length, buffer.data()), EFI_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.length), c.expected);
    for (size_t i = c.length; i < buffer.size(); i++) EXPECT_EQ(buffer[i], 0xEE) << "written past the asked at " << i;
    EXPECT_EQ(Writes(kData0).size(), 1u) << "a long reply is taken at once";
  }
}

TEST_F(AuxChannelTest, NativeNackEndsReadsAndRefusedWrites) {
  WantedAuxSink sink;
  sink.native_nack = true;
  sink.nack_bytes_written = 0;
  ASSERT_TRUE(AttachAuxSink(sink));
  uint8_t byte = 1;
  EXPECT_EQ(AuxRead(0x10, 0x8, 0x000, 1, &byte), EFI_DEVICE_ERROR);
  EXPECT_EQ(AuxWrite(0x10, 0x8, 0x600, 1, &byte), EFI_UNSUPPORTED);
  // The refusing sink answers I2C-over-AUX requests with an I2C NACK (its
  // native side acknowledges): a write refused without a byte count.
  EXPECT_EQ(AuxWrite(0x10, 0x4, 0x50, 1, &byte), EFI_DEVICE_ERROR);
}

// A transfer that ends without even a reply code leaves no reply in the
// data registers: it is retried, not decoded (the registers still hold the
// request, whose word 0 would read as a NACK). Ten in a row use up the
// transfer's attempts.
TEST_F(AuxChannelTest, TransferWithoutReplyIsRetried) {
  struct Case {
    const char *what;
    uint32_t empty;
    bool write;
    EFI_STATUS status;
    size_t requests;
  };
  const Case cases[] = {
      {"two empty, then the reply", 2, false, EFI_SUCCESS, 3},
      {"nine empty, the tenth attempt answered", 9, false, EFI_SUCCESS, 10},
      {"ten empty: the transfer gives up", 10, false, EFI_TIMEOUT, 10},
      {"a write whose acknowledge was lost", 1, true, EFI_SUCCESS, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WantedAuxSink sink;
    sink.empty_transfers = c.empty;
    sink.dpcd[0x001] = 0x0A;
    ASSERT_TRUE(AttachAuxSink(sink));
    ClearTrace();
    uint8_t byte = c.write ? 0x01 : 0x00;
    EXPECT_EQ(c.write ? AuxWrite(0x10, 0x8, 0x600, 1, &byte) : AuxRead(0x10, 0x8, 0x001, 1, &byte), c.status);
    if (!c.write && c.status == EFI_SUCCESS) {
      EXPECT_EQ(byte, 0x0A);
    }
    if (c.write) {
      EXPECT_EQ(sim::sinks(machine()).dp(1)->dpcd(0x600), 0x01) << "SET_POWER D0 reached the sink";
    }
    EXPECT_EQ(Writes(kData0).size(), c.requests) << "one request per transfer";
  }
}

TEST_F(AuxChannelTest, EdidReadIsEightChunksBetweenStartAndStop) {
  WantedAuxSink sink;
  for (int i = 0; i < 128; i++) sink.edid.push_back(static_cast<uint8_t>(i ^ 0x5A));
  ASSERT_TRUE(AttachAuxSink(sink));
  uint8_t buffer[128] = {};
  ASSERT_EQ(AuxReadEdid(0x10, 128, buffer), EFI_SUCCESS);
  EXPECT_EQ(0, std::memcmp(buffer, sink.edid.data(), 128));
  std::vector<uint32_t> requests = Writes(kData0);
  // Address-only write start, offset write, address-only read start,
  // eight 16-byte reads, address-only stop.
  ASSERT_EQ(requests.size(), 12u);
  EXPECT_EQ(requests[0], 0x40005000u);
  EXPECT_EQ(requests[1], 0x40005000u);
  EXPECT_EQ(requests[2], 0x50005000u);
  for (int i = 3; i < 11; i++) EXPECT_EQ(requests[i], 0x5000500Fu);
  EXPECT_EQ(requests[11], 0x10005000u);
}

}  // namespace
}  // namespace fl::test
