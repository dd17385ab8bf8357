// One low-power I2C controller (PCI functions 0:24.1..7, I2C buses 0..6): its
// configuration space with two 4 KiB memory BARs, and the master behind BAR0
// that moves bytes on its I2C bus in virtual time.
//
// Configuration space: vendor 0x7A5C, device 0x3C60 + bus; command bit 1
// (memory space) and bit 2 (bus master) writable; BAR0 and BAR1 32-bit
// memory BARs of 4 KiB (bits 31..12 writable). The registers answer at BAR0
// while memory space is on.
//
// Registers (offsets from BAR0):
//   0x00 control: bit 0 master, bits 2..1 speed (1 standard, 2 fast), bit 4
//        10-bit addressing as master, bit 5 restarts allowed, bit 6 target
//        mode off. Writable only while the controller is disabled.
//   0x04 target address: bits 9..0 the address, bit 12 10-bit (mirrors
//        control bit 4 for this model's purpose: either selects 10 bits).
//        Writable only while disabled.
//   0x10 data and command: a write queues a command into the transmit FIFO
//        (bits 7..0 the byte to write, bit 8 read instead, bit 9 STOP after
//        this byte, bit 10 repeated START before it); a read pops the
//        receive FIFO (0 when empty, noted).
//   0x14/0x18 standard-speed SCL high/low counts, 0x1C/0x20 fast-speed
//        counts, in cycles of the 133 MHz input clock. A count of 0 or a bus
//        period below 1 us (above fast-mode plus) does not clock: the master
//        does not run. Read-only with fixed clocks (then 400 kHz).
//   0x30 interrupt mask (kept), 0x38/0x3C receive/transmit thresholds (kept;
//        the transmit-empty level is "at or below the transmit threshold").
//   0x34 raw interrupt status: bit 1 receive over-run, bit 4 transmit FIFO at
//        or below its threshold with the last byte shifted out (a level, not
//        cleared), bit 6 transmit abort, bit 9 stop detected.
//   0x40 read: clears every clearable interrupt (abort, over-run, stop),
//        0x54 read: clears the abort and its source.
//   0x6C enable bit 0; 0x9C enable status bit 0, following the enable bit
//        kEnableLatencyNs later. Disabling while a transfer runs ends it
//        with a STOP and flushes both FIFOs.
//   0x70 status: bit 0 activity, bit 1 transmit FIFO not full, bit 2
//        transmit FIFO empty, bit 3 receive FIFO not empty, bit 4 receive FIFO
//        full, bit 5 master busy (a transfer is open or commands wait).
//   0x74/0x78 transmit/receive FIFO levels.
//   0x7C SDA hold, 0x94 spike suppression: kept.
//   0x80 transmit abort source: bit 0 7-bit address not acknowledged, bit 1
//        first byte of a 10-bit address, bit 2 second byte, bit 3 data byte
//        not acknowledged.
//   0xF4 parameters: bit 4 fixed clocks, bits 15..8 receive FIFO depth - 1,
//        bits 23..16 transmit FIFO depth - 1 (read-only).
//   0x800 private clock: bit 0 clock on; 0x804 private resets: bits 1..0
//        both 1 take the controller out of reset. A controller in reset or
//        without its clock never enables.
// The master: every kByteBits bit-times at the SCL rate the counts give, the
// command at the head of the transmit FIFO goes out: a START (or repeated
// START when the bus is held, the direction changes or the command asks for
// it; with restarts off, a STOP and a new START instead) with the address (10-bit: two address bytes, and for a read a repeated
// START with the first one again), then the byte; a read stores the target's
// byte in the receive FIFO (lost, with the over-run bit, when it is full). A
// STOP follows a command with bit 9. A transmit FIFO that runs empty without
// a STOP holds the bus (busy stays set). An address or data byte that is not
// acknowledged aborts: STOP, abort source set, the transmit FIFO flushed;
// further commands are dropped (noted) until the abort is cleared.
// Writes to read-only or unknown registers are dropped and noted.
// Trace: one `i2c` line per byte on the bus: op w/r, address bus << 16 |
// target address, value the byte (| 0x100 when not acknowledged).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "sim/devices/I2cBus.h"
#include "sim/machine/Machine.h"
#include "sim/machine/Notes.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class I2cController : public PciFunction, public MmioDevice {
 public:
  static constexpr uint16_t kVendor = 0x7A5C;
  static constexpr uint16_t kDeviceBase = 0x3C60;
  static constexpr uint32_t kBarSize = 0x1000;
  static constexpr uint32_t kDefaultBar0 = 0xFE910000u, kBarStride = 0x10000u, kBar1Offset = 0x8000u;

  static constexpr uint32_t kControl = 0x00, kTarget = 0x04, kDataCommand = 0x10;
  static constexpr uint32_t kStandardHigh = 0x14, kStandardLow = 0x18, kFastHigh = 0x1C, kFastLow = 0x20;
  static constexpr uint32_t kInterruptMask = 0x30, kRawStatus = 0x34, kReceiveThreshold = 0x38,
                            kTransmitThreshold = 0x3C, kClearAll = 0x40, kClearAbort = 0x54;
  static constexpr uint32_t kEnable = 0x6C, kStatus = 0x70, kTransmitLevel = 0x74, kReceiveLevel = 0x78,
                            kSdaHold = 0x7C, kAbortSource = 0x80, kSpike = 0x94, kEnableStatus = 0x9C,
                            kParameters = 0xF4, kPrivateClock = 0x800, kPrivateResets = 0x804;

  static constexpr uint32_t kControlMaster = 0x01, kControl10Bit = 0x10,
                            kControlRestart = 0x20;
  static constexpr RegisterField kControlSpeed{1, 2};
  static constexpr uint32_t kTarget10Bit = 0x1000;
  static constexpr uint32_t kCommandRead = 0x100, kCommandStop = 0x200, kCommandRestart = 0x400;
  static constexpr uint32_t kRawOverrun = 0x02, kRawTransmitEmpty = 0x10, kRawAbort = 0x40, kRawStop = 0x200;
  static constexpr uint32_t kStatusActivity = 0x01, kStatusTransmitNotFull = 0x02, kStatusTransmitEmpty = 0x04,
                            kStatusReceiveNotEmpty = 0x08, kStatusReceiveFull = 0x10, kStatusBusy = 0x20;
  static constexpr uint32_t kAbort7BitNack = 0x01, kAbort10BitFirstNack = 0x02, kAbort10BitSecondNack = 0x04,
                            kAbortDataNack = 0x08;
  static constexpr uint32_t kInputClockHz = 133'000'000;
  static constexpr uint64_t kMinSclPeriodNs = 1000;
  static constexpr uint64_t kFixedSclPeriodNs = 2500;
  static constexpr uint64_t kEnableLatencyNs = 10'000;
  static constexpr unsigned kByteBits = 9;

  I2cController(Machine &machine, Notes &log, unsigned bus, uint32_t transmit_depth, uint32_t receive_depth,
                bool fixed_clocks);
  ~I2cController() override;

  // PCI configuration space (BAR and command writes move the window).
  void config_write(uint16_t offset, unsigned width, uint32_t value) override;
  // Registers at BAR0.
  uint32_t read32(uint64_t offset) override;
  void write32(uint64_t offset, uint32_t value) override;

  // The bus this controller drives: 7-bit targets attach to it; 10-bit
  // targets attach here.
  I2cBus &bus() { return bus_; }
  void attach10(uint16_t address, I2cTarget *target) { targets10_[address & 0x3FF] = target; }
  // Called at every START the master puts on the bus.
  // Fault: the status register reads 0 whatever the state.
  bool status_stuck = false;
  void set_on_start(std::function<void(unsigned bus)> hook) { on_start_ = std::move(hook); }
  // Firmware-time set-up: assign the BARs and switch memory space on.
  void configure_as_firmware_left_it();
  unsigned bus_number() const { return bus_number_; }

  struct State {
    bool enabled = false;
    bool out_of_reset = false;
    uint32_t transmit_level = 0, receive_level = 0;
    uint32_t abort_source = 0;
    bool transfer_open = false;
    uint64_t bytes_moved = 0;
    uint64_t aborts = 0;
  };
  State state();

 private:
  void remap();
  void advance();
  bool can_run() const;
  uint64_t byte_time_ns() const;
  bool address_phase(bool read);
  void abort(uint32_t source);
  void end_transfer();
  void trace(char op, uint8_t value, bool acknowledged);
  void note(NoteSeverity severity, const std::string &what);
  bool enabled_now() const;
  uint32_t status();

  Machine &machine_;
  Notes &log_;
  unsigned bus_number_;
  uint32_t transmit_depth_, receive_depth_;
  bool fixed_clocks_;
  std::string name_;
  I2cBus bus_;
  std::map<uint16_t, I2cTarget *> targets10_;
  I2cTarget *target10_ = nullptr;  // the 10-bit target addressed now
  uint32_t regs_[0x100 / 4] = {};
  uint32_t private_clock_ = 0, private_resets_ = 0;
  bool enable_ = false;
  bool status_before_change_ = false;
  uint64_t enable_changed_ns_ = 0;
  std::function<void(unsigned)> on_start_;
  struct Queued {
    uint32_t command;
    uint64_t t_ns;  // when it was written
  };
  std::deque<Queued> transmit_;
  // The command on the wire: its results land at done_ns.
  bool in_flight_ = false;
  uint64_t done_ns_ = 0;
  bool flight_read_ = false;
  uint8_t flight_byte_ = 0;
  uint32_t flight_abort_ = 0;  // abort source the command ends with (0: none)
  std::deque<uint8_t> receive_;
  uint64_t next_ns_ = 0;  // when the master takes the next command
  bool open_ = false;     // a START went out and no STOP yet
  bool open_read_ = false;
  uint32_t raw_ = 0;
  uint32_t abort_source_ = 0;
  uint64_t bytes_moved_ = 0, aborts_ = 0;
  bool mapped_ = false;
};

}  // namespace fl::sim
