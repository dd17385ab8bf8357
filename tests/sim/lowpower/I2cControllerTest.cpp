// A low-power I2C controller driven through its registers: bring-up out of
// reset, bytes at bus speed, the abort on a missing acknowledge with its
// source, 10-bit targets, and the registers that take writes only while the
// controller is disabled.
#include <gtest/gtest.h>

#include "sim/lowpower/LowPowerModels.h"
#include "tests/sim/sideband/ModelBus.h"

namespace fl::sim::test {
namespace {

using C = I2cController;

// A register memory on the bus: the first byte written is the index.
class Target : public I2cTarget {
 public:
  bool start(bool read) override {
    expect_index_ = !read;
    return true;
  }
  bool write(uint8_t b) override {
    if (expect_index_) {
      index_ = b;
      expect_index_ = false;
    } else {
      memory[index_++] = b;
    }
    return true;
  }
  uint8_t read() override { return memory[index_++]; }
  void stop() override {}
  uint8_t memory[256] = {};

 private:
  uint8_t index_ = 0;
  bool expect_index_ = false;
};

struct Rig {
  ModelBus bus;
  I2cController &c;
  explicit Rig(unsigned bus_number = 2) : c(*low_power(bus.machine()).i2c(bus_number)) {
    c.config_write(0x10, 4, 0xFE800000);
    c.config_write(0x04, 2, 0x6);
    c.write32(C::kPrivateResets, 3);
    c.write32(C::kPrivateClock, 1);
    c.write32(C::kFastHigh, 0x71);
    c.write32(C::kFastLow, 0xCE);
  }
  void start(uint32_t control, uint32_t target) {
    c.write32(C::kEnable, 0);
    bus.stall_us(20);
    c.write32(C::kControl, control);
    c.write32(C::kTarget, target);
    c.write32(C::kEnable, 1);
    bus.stall_us(20);
  }
};

TEST(I2cControllerModel, MovesBytesAtBusSpeedAndAbortsOnAMissingAcknowledge) {
  Rig r;
  Target t;
  r.c.bus().attach(0x2C, &t);
  r.start(0x65, 0x2C);
  EXPECT_EQ(r.c.read32(C::kEnableStatus), 1u);
  r.c.write32(C::kDataCommand, 0x10);
  r.c.write32(C::kDataCommand, 0x200 | 0xAB);
  EXPECT_EQ(r.c.read32(C::kRawStatus) & C::kRawTransmitEmpty, 0u) << "bytes still on the wire";
  // Fast mode: (0x71 + 0xCE) / 133 MHz = 2.4 us a bit, 9 bits a byte: the
  // address and two bytes take 3 x 21.6 us.
  r.bus.stall_us(65);
  EXPECT_EQ(r.c.read32(C::kRawStatus) & C::kRawTransmitEmpty, C::kRawTransmitEmpty);
  EXPECT_EQ(t.memory[0x10], 0xAB);
  EXPECT_EQ(r.c.read32(C::kStatus) & C::kStatusBusy, 0u) << "the STOP ended the transfer";

  r.start(0x65, 0x2D);  // nobody there
  r.c.write32(C::kDataCommand, 0x200 | 0x01);
  r.bus.stall_us(50);
  EXPECT_EQ(r.c.read32(C::kRawStatus) & C::kRawAbort, C::kRawAbort);
  EXPECT_EQ(r.c.read32(C::kAbortSource), C::kAbort7BitNack);
  r.c.write32(C::kDataCommand, 0x01);
  EXPECT_EQ(r.c.read32(C::kTransmitLevel), 0u) << "held flushed until the abort is cleared";
  r.c.read32(C::kClearAbort);
  EXPECT_EQ(r.c.read32(C::kAbortSource), 0u);
}

TEST(I2cControllerModel, TenBitTargetsAndRegistersLockedWhileEnabled) {
  Rig r;
  Target t;
  r.c.attach10(0x3FF, &t);
  r.start(0x75, 0x13FF);
  r.c.write32(C::kDataCommand, 0x05);
  r.c.write32(C::kDataCommand, 0x200 | 0x77);
  r.bus.stall_us(100);
  // The model moves bytes when it is next looked at: the status first.
  EXPECT_EQ(r.c.read32(C::kRawStatus) & C::kRawAbort, 0u);
  EXPECT_EQ(t.memory[0x05], 0x77);

  r.c.write32(C::kTarget, 0x50);  // enabled: dropped
  EXPECT_EQ(r.c.read32(C::kTarget), 0x13FFu);
  EXPECT_GE(r.bus.models().log().count("i2c 2", "write to 0x4 while the controller is enabled"), 1u);

  r.start(0x75, 0x1123);  // a 10-bit address nobody has: the first byte goes unanswered
  r.c.write32(C::kDataCommand, 0x200);
  r.bus.stall_us(100);
  EXPECT_EQ(r.c.read32(C::kAbortSource), C::kAbort10BitFirstNack);
}

// A byte read from the data register only once the controller received it:
// read too early (the transfer still on the wire), the FIFO is empty and the
// read is refused; read after the byte time, it is the byte.
TEST(I2cControllerModel, ReadOfAnEmptyReceiveFifoIsRefused) {
  for (const unsigned wait_us : {0u, 100u}) {
    SCOPED_TRACE(wait_us);
    Rig r;
    Target t;
    t.memory[0x10] = 0x5A;
    r.c.bus().attach(0x2C, &t);
    r.start(0x65, 0x2C);
    r.c.write32(C::kDataCommand, 0x10);
    r.c.write32(C::kDataCommand, C::kCommandRead | C::kCommandRestart | C::kCommandStop);
    r.bus.stall_us(wait_us);
    const uint32_t byte = r.c.read32(C::kDataCommand);
    const uint64_t refused = r.bus.machine().notes().count(NoteSeverity::Refused, "i2c 2", "read of an empty receive FIFO");
    EXPECT_EQ(refused, wait_us == 0 ? 1u : 0u);
    if (wait_us != 0) {
      EXPECT_EQ(byte, 0x5Au);
    }
  }
}

TEST(I2cControllerModel, OutOfResetAndClockedOrItNeverEnables) {
  ModelBus bus;
  I2cController &c = *low_power(bus.machine()).i2c(0);
  c.config_write(0x10, 4, 0xFE800000);
  c.config_write(0x04, 2, 0x6);
  c.write32(C::kEnable, 1);
  bus.stall_us(100);
  EXPECT_EQ(c.read32(C::kEnableStatus), 0u);
  c.write32(C::kPrivateResets, 3);
  c.write32(C::kPrivateClock, 1);
  bus.stall_us(100);
  EXPECT_EQ(c.read32(C::kEnableStatus), 1u);
}

}  // namespace
}  // namespace fl::sim::test
