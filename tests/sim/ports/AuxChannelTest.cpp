// AUX channels with a DisplayPort sink behind them, driven through the
// control and data registers only: message packing, native DPCD reads and
// writes, the reply codes and faults, the time-out, and an EDID read over
// I2C-over-AUX with MOT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/platform/VirtualPlatform.h"
#include "sim/ports/Sinks.h"
#include "support/TraceRecorder.h"
#include "tests/sim/devices/TestEdid.h"
#include "tests/sim/sideband/ModelBus.h"

namespace fl::sim::test {
namespace {

constexpr uint32_t kControl[3] = {0x1E4110, 0x1E4210, 0x1E4310};
constexpr uint32_t kBusy = 1u << 31, kDone = 1u << 30, kTimeoutError = 1u << 28, kReceiveError = 1u << 25;
// Time-out select 01 (600 us), precharge 5, divider 100 (1 us bits).
constexpr uint32_t kTiming = 0x04050064;

PlatformConfig WithDpSink(unsigned port, AuxFaults faults = {}, std::vector<uint8_t> edid = MakeEdid(1)) {
  PlatformConfig config;
  SinkDescription d;
  d.port = port;
  d.type = SinkType::Dp;
  d.edid = std::move(edid);
  d.aux = faults;
  config.sinks.push_back(d);
  return config;
}

struct Result {
  uint32_t control = 0;
  std::vector<uint8_t> reply;  // code and data, as many as the size field says
  uint64_t took_ns = 0;
};

// Packs msg big-endian into the data registers, starts the transfer, polls
// every microsecond until busy drops (at most 5 ms), reads the reply.
Result Transfer(ModelBus &bus, unsigned channel, const std::vector<uint8_t> &msg, uint32_t timing = kTiming) {
  const uint32_t c = kControl[channel];
  for (unsigned w = 0; w < 5; ++w) {
    uint32_t word = 0;
    for (unsigned i = 0; i < 4; ++i) {
      if (4 * w + i < msg.size()) word |= uint32_t{msg[4 * w + i]} << (24 - 8 * i);
    }
    bus.write(c + 4 + 4 * w, word);
  }
  bus.write(c, timing | (static_cast<uint32_t>(msg.size()) << 20) | kBusy);
  const uint64_t start = bus.now_ns();
  Result r;
  for (unsigned i = 0; i < 5000; ++i) {
    r.control = bus.read(c);
    if (!(r.control & kBusy)) break;
    bus.stall_us(1);
  }
  r.took_ns = bus.now_ns() - start;
  const uint32_t size = (r.control >> 20) & 0x1F;
  for (uint32_t i = 0; i < size && i < 20; ++i) r.reply.push_back(static_cast<uint8_t>(bus.read(c + 4 + 4 * (i / 4)) >> (24 - 8 * (i % 4))));
  bus.write(c, r.control | kDone | kTimeoutError | kReceiveError);  // clear the flags
  return r;
}

TEST(AuxChannelModel, NativeReadPacksTheReplyBigEndianAndTakesTheAuxBitTime) {
  ModelBus bus(WithDpSink(1));
  // Read 3 bytes at DPCD 0x000: command 9, address 0, length - 1 = 2.
  Result r = Transfer(bus, 0, {0x90, 0x00, 0x00, 0x02});
  EXPECT_TRUE(r.control & kDone);
  EXPECT_FALSE(r.control & (kTimeoutError | kReceiveError));
  // Reply code ACK then revision 0x12, rate 0x14, lanes 0x84: 4 bytes.
  EXPECT_EQ((r.control >> 20) & 0x1F, 4u);
  EXPECT_EQ(bus.read(kControl[0] + 4), 0x00121484u);
  // Request 16 + 4 x 8 + 4 = 52 bits, 20 us turnaround, reply 52 bits: 124 us
  // at 1 us a bit; the poll sees it within its 1 us step.
  EXPECT_GE(r.took_ns, 124'000u);
  EXPECT_LT(r.took_ns, 126'000u);
}

TEST(AuxChannelModel, NativeWritesReachTheWritableDpcdOnly) {
  ModelBus bus(WithDpSink(2));
  // SET_POWER 0x600 := 1, LANE_COUNT_SET 0x101 := 4, and a write to the
  // read-only MAX_LINK_RATE 0x001 (acknowledged, dropped, noted).
  EXPECT_EQ(Transfer(bus, 1, {0x80, 0x06, 0x00, 0x00, 0x02}).reply, std::vector<uint8_t>{0x00});
  EXPECT_EQ(Transfer(bus, 1, {0x80, 0x01, 0x01, 0x00, 0x04}).reply, std::vector<uint8_t>{0x00});
  EXPECT_EQ(Transfer(bus, 1, {0x80, 0x00, 0x01, 0x00, 0x06}).reply, std::vector<uint8_t>{0x00});
  DpSink *sink = sinks(bus.machine()).dp(2);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->dpcd(0x600), 0x02);
  EXPECT_EQ(sink->dpcd(0x101), 0x04);
  EXPECT_EQ(sink->dpcd(0x001), 0x14);
  EXPECT_EQ(bus.models().log().count("dp sink 2", "write to read-only DPCD address 0x1"), 1u);
}

struct FaultCase {
  const char *name;
  AuxFaults faults;
  unsigned channel;        // sink on port channel + 1, unless no_sink
  bool no_sink;
  uint32_t timing;
  // Expected for each of two identical 4-byte DPCD reads at 0x000.
  uint8_t first_code, second_code;
  unsigned reply_bytes;    // data bytes of an ACK
  bool timeout;
  uint64_t min_ns, max_ns;  // length of the first transfer
};

class AuxFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(AuxFault, RepliesAsTheFaultSays) {
  const FaultCase &c = GetParam();
  ModelBus bus(c.no_sink ? PlatformConfig() : WithDpSink(c.channel + 1, c.faults));
  const std::vector<uint8_t> read4 = {0x90, 0x00, 0x00, 0x03};
  Result first = Transfer(bus, c.channel, read4, c.timing);
  Result second = Transfer(bus, c.channel, read4, c.timing);
  EXPECT_GE(first.took_ns, c.min_ns);
  EXPECT_LE(first.took_ns, c.max_ns);
  if (c.timeout) {
    EXPECT_TRUE(first.control & kTimeoutError);
    EXPECT_TRUE(first.control & kDone);
    EXPECT_TRUE(second.control & kTimeoutError);
    return;
  }
  ASSERT_FALSE(first.reply.empty());
  ASSERT_FALSE(second.reply.empty());
  EXPECT_EQ(first.reply[0], c.first_code);
  EXPECT_EQ(second.reply[0], c.second_code);
  if (c.second_code == 0) {
    EXPECT_EQ(second.reply.size(), 1 + c.reply_bytes);
  }
}

// Bit time 1 us: a 4-byte request is 52 us; the 600 us time-out follows it.
INSTANTIATE_TEST_SUITE_P(
    AuxChannelModel, AuxFault,
    ::testing::Values(
        // Four bytes asked: 1 + 4 back (52 + 20 + 60 = 132 us).
        FaultCase{"Ack", {}, 0, false, kTiming, 0x00, 0x00, 4, false, 132'000, 134'000},
        // Two DEFERs: both reads deferred (reply 1 byte: 52 + 20 + 28 = 100 us).
        FaultCase{"DeferTwice", {.defer_count = 2}, 0, false, kTiming, 0x20, 0x20, 0, false, 100'000, 102'000},
        FaultCase{"DeferOnce", {.defer_count = 1}, 2, false, kTiming, 0x20, 0x00, 4, false, 100'000, 102'000},
        FaultCase{"Nack", {.nack = true}, 1, false, kTiming, 0x10, 0x10, 0, false, 100'000, 102'000},
        // Short replies of 2 bytes: 1 + 2 bytes back (52 + 20 + 44 = 116 us).
        FaultCase{"ShortReply", {.short_reply_bytes = 2}, 0, false, kTiming, 0x00, 0x00, 2, false, 116'000, 118'000},
        FaultCase{"NoReply", {.no_reply = true}, 0, false, kTiming, 0, 0, 0, true, 652'000, 654'000},
        FaultCase{"NoSink", {}, 1, true, kTiming, 0, 0, 0, true, 652'000, 654'000},
        // Divider 0 (the reset value): no bit clock, the sink hears nothing;
        // time-out select 00: 400 us.
        FaultCase{"NoBitClock", {}, 0, false, 0x00050000, 0, 0, 0, true, 400'000, 402'000}),
    [](const auto &info) { return std::string(info.param.name); });

// The reply kinds the standard allows besides ACK, NACK and DEFER of every
// request: a native NACK to I2C-over-AUX, an I2C DEFER, a NACK counting the
// bytes of a write taken in part, reserved codes; and the ones a faulty sink
// gives: a read acknowledged without data, a write NACKed without its count,
// an I2C write acknowledged with none of its bytes taken. Each counts down
// and touches only the requests it names; clean requests hold them all back.
TEST(AuxChannelModel, OtherReplyKindsCountDownOnTheRequestsTheyName) {
  const std::vector<uint8_t> native_read = {0x90, 0x00, 0x00, 0x00};
  const std::vector<uint8_t> i2c_read = {0x50, 0x00, 0x50, 0x00};  // MOT read of 1 byte at 0x50
  const std::vector<uint8_t> native_write = {0x80, 0x01, 0x00, 0x01, 0x0A, 0x02};  // 0x100, 0x101
  const std::vector<uint8_t> read_back = {0x90, 0x01, 0x00, 0x01};
  const std::vector<uint8_t> i2c_offset_write = {0x40, 0x00, 0x50, 0x00, 0x05};  // MOT write of offset 5 to 0x50
  const std::vector<uint8_t> edid = MakeEdid(1);
  const uint8_t revision = 0x12;  // DPCD 0x000 of the default sink
  struct Step {
    std::vector<uint8_t> request, reply;
  };
  struct Case {
    const char *name;
    AuxFaults faults;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"native NACK to I2C", {.i2c_native_nacks = 1},
       {{native_read, {0x00, revision}}, {i2c_read, {0x10}}, {i2c_read, {0x00, edid[0]}}}},
      {"I2C DEFER", {.i2c_defers = 2},
       {{i2c_read, {0x80}}, {native_read, {0x00, revision}}, {i2c_read, {0x80}}, {i2c_read, {0x00, edid[0]}}}},
      {"reserved codes", {.reserved_replies = 2},
       {{native_read, {0x30}}, {i2c_read, {0xC0}}, {native_read, {0x00, revision}}}},
      {"write taken in part", {.partial_write_nacks = 1},
       {{native_read, {0x00, revision}}, {native_write, {0x10, 0x01}}, {read_back, {0x00, 0x0A, 0x00}},
        {native_write, {0x00}}, {read_back, {0x00, 0x0A, 0x02}}}},
      {"read acknowledged without data", {.empty_read_acks = 2},
       {{native_write, {0x00}}, {native_read, {0x00}}, {i2c_offset_write, {0x00}}, {i2c_read, {0x00}},
        {i2c_read, {0x00, edid[5]}}}},
      {"write NACKed without its count", {.bare_write_nacks = 1},
       {{native_read, {0x00, revision}}, {native_write, {0x10}}, {read_back, {0x00, 0x00, 0x00}},
        {native_write, {0x00}}, {read_back, {0x00, 0x0A, 0x02}}}},
      {"I2C write still pending", {.i2c_write_counts = 1},
       {{i2c_offset_write, {0x00, 0x00}}, {i2c_offset_write, {0x00}}, {i2c_read, {0x00, edid[5]}}}},
      // The faults wait for the clean requests, the refusal of every
      // request included, then come in their order.
      {"faults after the clean requests", {.defer_count = 1, .nack = true, .reserved_replies = 1, .clean_requests = 2},
       {{native_read, {0x00, revision}}, {i2c_read, {0x00, edid[0]}}, {native_read, {0x20}}, {native_read, {0x30}},
        {native_read, {0x10}}, {i2c_read, {0x40}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ModelBus bus(WithDpSink(1, c.faults, edid));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Transfer(bus, 0, c.steps[i].request).reply, c.steps[i].reply);
    }
  }
}

// Error flags left set by firmware before: the channel shows them until
// they are written 1 to clear, and a transfer then runs as always.
TEST(AuxChannelModel, StaleErrorFlagsStayUntilCleared) {
  ModelBus bus(WithDpSink(1, {.stale_error_flags = true}));
  ModelBus clean(WithDpSink(1));
  EXPECT_EQ(bus.read(kControl[0]) & (kTimeoutError | kReceiveError), kTimeoutError | kReceiveError);
  EXPECT_EQ(clean.read(kControl[0]) & (kTimeoutError | kReceiveError), 0u);
  bus.write(kControl[0], bus.read(kControl[0]) | kTimeoutError | kReceiveError);
  EXPECT_EQ(bus.read(kControl[0]) & (kTimeoutError | kReceiveError), 0u);
  const Result r = Transfer(bus, 0, {0x90, 0x00, 0x00, 0x00});
  EXPECT_FALSE(r.control & (kTimeoutError | kReceiveError));
  EXPECT_EQ(r.reply, (std::vector<uint8_t>{0x00, 0x12}));
}

// The data registers as a read of all five shows them.
std::vector<uint32_t> DataWords(ModelBus &bus, unsigned channel) {
  std::vector<uint32_t> words;
  for (unsigned w = 0; w < 5; ++w) words.push_back(bus.read(kControl[channel] + 4 + 4 * w));
  return words;
}

// Long replies (the sink sends more than asked) and empty transfers (the
// receiver frames the sink's reply as empty), transfer by transfer. Bit time
// 1 us: a transfer takes request bits + 20 us turnaround + reply bits, each
// 16 + 8 per byte + 4, the reply at its length on the wire.
TEST(AuxChannelModel, LongRepliesAndEmptyTransfersShowInTheRegisters) {
  std::vector<uint8_t> counting(128);
  for (unsigned i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
  struct Step {
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;  // code and data as the size field counts them
    bool keeps_request;          // the data registers still hold the request
    uint64_t ns;                 // length of the transfer (polled every 1 us)
  };
  struct Case {
    const char *name;
    AuxFaults faults;
    std::vector<Step> steps;
    const char *channel_note;  // prefix of a note of aux 0x10, or null
    const char *sink_note;     // prefix of a note of dp sink 1, or null
    uint8_t set_power;         // DPCD 0x600 afterwards
  };
  const std::vector<uint8_t> read4 = {0x90, 0x00, 0x00, 0x03};
  const std::vector<uint8_t> dpcd_read4_reply = {0x00, 0x12, 0x14, 0x84, 0x01};
  const std::vector<uint8_t> set_power2 = {0x80, 0x06, 0x00, 0x00, 0x02};
  const Case cases[] = {
      // DPCD 0x000..0x003 asked, 0x004 (NORP 1) and 0x005 (0) follow:
      // 52 + 20 + (16 + 7 x 8 + 4) = 148 us.
      {"NativeLongReplyCarriesTheNextDpcdBytes",
       {.extra_reply_bytes = 2},
       {{read4, {0x00, 0x12, 0x14, 0x84, 0x01, 0x01, 0x00}, false, 148'000}},
       nullptr, nullptr, 0x01},
      // 0x7FF and the 2 bytes past the DPCD: all 0.
      {"NativeLongReplyPastTheDpcdReadsZero",
       {.extra_reply_bytes = 2},
       {{{0x90, 0x07, 0xFF, 0x00}, {0x00, 0x00, 0x00, 0x00}, false, 52'000 + 20'000 + 52'000}},
       nullptr, nullptr, 0x01},
      // 16 asked, 40 extra act as 16: 33 bytes on the wire (52 + 20 + 284 =
      // 356 us), the first 20 kept (DPCD 0x000..0x012; 0x008: the sink has
      // an EDID).
      {"ReplyAboveTwentyBytesIsCut",
       {.extra_reply_bytes = 40},
       {{{0x90, 0x00, 0x00, 0x0F},
         {0x00, 0x12, 0x14, 0x84, 0x01, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00},
         false, 356'000}},
       "reply of 33 bytes cut to the 20", "long replies of 40 extra bytes carry 16", 0x01},
      // The bridge read the extra bytes off the I2C bus: the next read
      // continues behind them.
      {"I2cLongReplyMovesTheTargetOn",
       {.extra_reply_bytes = 2},
       {{{0x50, 0x00, 0x50, 0x03}, {0x00, 0, 1, 2, 3, 4, 5}, false, 148'000},
        {{0x50, 0x00, 0x50, 0x03}, {0x00, 6, 7, 8, 9, 10, 11}, false, 148'000}},
       nullptr, nullptr, 0x01},
      // A short reply stays short.
      {"ShortReplyWinsOverLongReply",
       {.short_reply_bytes = 2, .extra_reply_bytes = 3},
       {{read4, {0x00, 0x12, 0x14}, false, 116'000}},
       nullptr, nullptr, 0x01},
      // Reply of 5 bytes lost: 52 + 20 + 60 = 132 us, size 0, the request
      // still in the data registers; the next one is received.
      {"EmptyTransferThenReply",
       {.empty_transfers = 1},
       {{read4, {}, true, 132'000}, {read4, dpcd_read4_reply, false, 132'000}},
       nullptr, nullptr, 0x01},
      // Two empty transfers, then DEFER (the count runs per answered
      // transfer, a DEFER reply is lost like any other).
      {"EmptyTransfersCountDownBeforeDefer",
       {.defer_count = 1, .empty_transfers = 2},
       {{read4, {}, true, 100'000}, {read4, {}, true, 132'000}, {read4, dpcd_read4_reply, false, 132'000}},
       nullptr, nullptr, 0x01},
      // The sink took the write though its ACK was lost: 60 + 20 + 28 us.
      {"EmptyTransferOfAWriteStillWrites",
       {.empty_transfers = 1},
       {{set_power2, {}, true, 108'000}},
       nullptr, nullptr, 0x02},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ModelBus bus(WithDpSink(1, c.faults, counting));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step &step = c.steps[i];
      SCOPED_TRACE(testing::Message() << "transfer " << i);
      Result r = Transfer(bus, 0, step.request);
      EXPECT_TRUE(r.control & kDone);
      EXPECT_FALSE(r.control & (kBusy | kTimeoutError | kReceiveError));
      EXPECT_EQ((r.control >> 20) & 0x1F, step.reply.size());
      EXPECT_EQ(r.reply, step.reply);
      EXPECT_GE(r.took_ns, step.ns);
      EXPECT_LT(r.took_ns, step.ns + 2'000);
      std::vector<uint32_t> expected(5, 0);
      const std::vector<uint8_t> &shown = step.keeps_request ? step.request : step.reply;
      for (size_t b = 0; b < shown.size(); ++b) expected[b / 4] |= uint32_t{shown[b]} << (24 - 8 * (b % 4));
      EXPECT_EQ(DataWords(bus, 0), expected);
    }
    EXPECT_EQ(bus.models().log().count("aux 0x10", c.channel_note ? c.channel_note : "reply of"),
              c.channel_note ? 1u : 0u);
    if (c.sink_note) {
      EXPECT_EQ(bus.models().log().count("dp sink 1", c.sink_note), 1u);
    }
    EXPECT_EQ(sinks(bus.machine()).dp(1)->dpcd(0x600), c.set_power);
  }
}

TEST(AuxChannelModel, BusyStuckNeverEndsAndASendWhileBusyIsDropped) {
  ModelBus bus(WithDpSink(1, {.busy_stuck = true}));
  bus.write(kControl[0] + 4, 0x90000000);
  bus.write(kControl[0], kTiming | (4u << 20) | kBusy);
  bus.stall_us(10'000);
  EXPECT_TRUE(bus.read(kControl[0]) & kBusy);
  EXPECT_FALSE(bus.read(kControl[0]) & kDone);
  bus.write(kControl[0], kTiming | (4u << 20) | kBusy);
  EXPECT_EQ(bus.models().log().count("aux 0x10", "send while a transfer runs"), 1u);
}

TEST(AuxChannelModel, BadMessageSizeEndsWithTheReceiveError) {
  ModelBus bus(WithDpSink(1));
  for (uint32_t size : {0u, 21u}) {
    SCOPED_TRACE(size);
    bus.write(kControl[0], kTiming | (size << 20) | kBusy);
    const uint32_t control = bus.read(kControl[0]);
    EXPECT_FALSE(control & kBusy);
    EXPECT_TRUE(control & kReceiveError);
    bus.write(kControl[0], control | kDone | kReceiveError);
    EXPECT_FALSE(bus.read(kControl[0]) & (kDone | kReceiveError));  // write 1 to clear
  }
}

TEST(AuxChannelModel, EdidReadOverI2cWithMotRunsAcrossTheBlockBoundary) {
  const std::vector<uint8_t> edid = MakeEdid(1);
  ModelBus bus(WithDpSink(3, {}, edid));
  fl::test::TraceRecorder trace(bus.machine());
  trace.Start();
  // Address-only write start with MOT (command 4), the word offset 0x78,
  // address-only read start with MOT (command 5).
  EXPECT_EQ(Transfer(bus, 2, {0x40, 0x00, 0x50}).reply, std::vector<uint8_t>{0x00});
  EXPECT_EQ(Transfer(bus, 2, {0x40, 0x00, 0x50, 0x00, 0x78}).reply, std::vector<uint8_t>{0x00});
  EXPECT_EQ(Transfer(bus, 2, {0x50, 0x00, 0x50}).reply, std::vector<uint8_t>{0x00});
  // Two 16-byte reads with MOT: bytes 0x78..0x97, over the end of block 0.
  std::vector<uint8_t> got;
  for (int i = 0; i < 2; ++i) {
    Result r = Transfer(bus, 2, {0x50, 0x00, 0x50, 0x0F});
    ASSERT_EQ(r.reply.size(), 17u);
    EXPECT_EQ(r.reply[0], 0x00);
    got.insert(got.end(), r.reply.begin() + 1, r.reply.end());
  }
  EXPECT_EQ(got, std::vector<uint8_t>(edid.begin() + 0x78, edid.begin() + 0x98));
  // The stop (address-only read without MOT) closes the transaction; a read
  // after a new start without an offset write runs on from where it was,
  // and a new offset write restarts at 0.
  EXPECT_EQ(Transfer(bus, 2, {0x10, 0x00, 0x50}).reply, std::vector<uint8_t>{0x00});
  EXPECT_FALSE(sinks(bus.machine()).dp(3)->i2c_open());
  Transfer(bus, 2, {0x40, 0x00, 0x50, 0x00, 0x00});
  Result r = Transfer(bus, 2, {0x10, 0x00, 0x50, 0x07});  // read 8 without MOT: ends with a stop
  EXPECT_EQ(std::vector<uint8_t>(r.reply.begin() + 1, r.reply.end()), std::vector<uint8_t>(edid.begin(), edid.begin() + 8));
  EXPECT_FALSE(sinks(bus.machine()).dp(3)->i2c_open());
  // Nobody at I2C 0x37: I2C NACK (0x40) with a native ACK.
  EXPECT_EQ(Transfer(bus, 2, {0x50, 0x00, 0x37, 0x00}).reply[0], 0x40);
  // The trace has one aux line per transfer: the first, a write to
  // channel 0x30, command 4, I2C address 0x50, ACK without data.
  const std::vector<fl::test::TraceAccess> aux = fl::test::OnBus(trace.Accesses(), "aux");
  ASSERT_EQ(aux.size(), 9u);
  EXPECT_EQ(aux[0], (fl::test::TraceAccess{"aux", 'w', 0x30400050, 0x0}));
}

}  // namespace
}  // namespace fl::sim::test
