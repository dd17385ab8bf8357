// The MIPI DSI host of the display controller: ports A and C, each with its
// register block, FIFOs and lanes, and a port control register per port.
//
// Registers of a port block (BAR0 0x18B000 + R for port A, 0x18B800 + R for
// port C):
//   0x00 device ready: bit 0 ready; bits 2..1 lane state request (2 enter
//        the ultra-low-power state, 1 leave it, 0 normal).
//   0x04 interrupt status, write 1 to clear: bit 30 a turn-on request was
//        sent; bit 20 LP header FIFO overflow, 21 HS header, 22 LP data, 23
//        HS data (a word written while the FIFO was full, dropped).
//   0x0C function: bits 2..0 lane count (0 counts as 1), bits 10..7 pixel
//        format (0 = command mode; 1 16 bpp, 2 18 bpp packed, 3 18 bpp
//        loosely packed in 24, 4 24 bpp).
//   0x20 picture size: lines in 31..16, pixels in 15..0; 0x28, 0x2C, 0x30,
//        0x34 horizontal sync, back porch, front porch, active, in byte
//        clocks; 0x38, 0x3C, 0x40 vertical sync, back porch, front porch in
//        lines. 0x48 video command: 0x42 sends a turn-on peripheral packet
//        (and starts the video stream in video mode).
//   0x64 / 0x68 payload data FIFO, low power / high speed (write only);
//   0x6C / 0x70 header FIFO, low power / high speed (write only). A header
//        word is DI in bits 7..0 and the two header bytes in 15..8, 23..16.
//   0x74 FIFO status (read only): 0 HS data full, 2 HS data empty, 8 LP data
//        full, 10 LP data empty, 16 HS header full, 18 HS header empty, 24 LP
//        header full, 26 LP header empty, 27 no video stream (not in video
//        mode, or the pipe feeding the port does not run), 28 transmitter
//        idle (no packet waiting or on the lanes).
//   0x80 D-PHY counts: bits 31..24 HS-zero, 23..16 trail (HS and clock lane),
//        15..8 clock-lane zero, 7..0 prepare (HS and clock lane), each in
//        units of 2 UI at the lane bit rate; kept as written (the panel
//        judges them, DsiPanel.h).
//   0x08, 0x10..0x1C, 0x44, 0x50, 0x58, 0x5C, 0x60, 0x88, 0x94, 0x104:
//        timeouts, D-PHY counts and flags, kept as written.
// Port control (BAR0 0x1E1190 port A, 0x1E1700 port C): bit 31 enable; bit 25
// fewer than 8 bits per colour; in port A's register bits 27..26 the dual
// link mode minus 1 and bits 1..0 the port the dual link is driven from
// (nonzero = dual link), bit 16 the lanes' low-power control and bit 17 its
// status (read only): set while bit 16 is set and port A's lanes are out of
// the ultra-low-power state.
//
// FIFOs: data FIFOs hold kDataDepth words, header FIFOs kHeaderDepth words.
// A header written starts a packet (a long packet takes its word count's
// bytes from the data FIFO of its mode, written before it); packets leave in
// the order of their headers, one at a time, while the port is ready and its
// lanes are out of the ultra-low-power state, high-speed ones only while the
// DSI PLL runs locked with its output to the port. A low-power packet takes
// 8 bits per byte at the escape-mode rate (kEscapeKbps, one lane) plus
// kLpOverheadNs; a high-speed one its bytes spread over the lanes at the
// PLL's bit rate (the PLL's output frequency taken as the bit rate of each
// lane) plus kHsOverheadNs. A FIFO's words count until their packet has left.
// The wire bytes of a packet get their ECC and, for long packets, checksum
// from the host (DsiProtocol.h) and go to the receiver when they have left.
// Lanes: Stop state at reset; request 2 puts them in the ultra-low-power
// state at once, request 1 wakes them kWakeUpNs later (the D-PHY's wake-up
// time), request 0 keeps the state they are in (from the ultra-low-power
// state it is noted: a wake-up needs request 1).
// A port reset (device ready cleared) drops the packets and data words its
// FIFOs still hold (noted as refused); the turn-on request (video start) is
// refused while a low-power packet is still queued or on the lanes; a
// turn-on-sent interrupt still pending when the boot ends is refused (the
// request was not waited for).
// Reset values: all 0; lanes in the Stop state.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/machine/Notes.h"
#include "sim/machine/RegisterField.h"

namespace fl::sim {

class DsiHost : public RegisterModel {
 public:
  static constexpr uint32_t kBlock[2] = {0x18B000, 0x18B800};
  static constexpr uint32_t kBlockLast = 0x1FC;
  static constexpr uint32_t kPortControl[2] = {0x1E1190, 0x1E1700};
  static constexpr uint32_t kDeviceReady = 0x00, kInterruptStatus = 0x04, kFunction = 0x0C, kPictureSize = 0x20;
  static constexpr uint32_t kHSync = 0x28, kHBackPorch = 0x2C, kHFrontPorch = 0x30, kHActive = 0x34;
  static constexpr uint32_t kVSync = 0x38, kVBackPorch = 0x3C, kVFrontPorch = 0x40, kVideoCommand = 0x48;
  static constexpr uint32_t kLpData = 0x64, kHsData = 0x68, kLpHeader = 0x6C, kHsHeader = 0x70;
  static constexpr uint32_t kFifoStatus = 0x74, kDphyCounts = 0x80;
  static constexpr uint32_t kReady = 1u << 0;
  static constexpr RegisterField kLaneRequest{1, 2};
  static constexpr uint32_t kTurnOnSent = 1u << 30;
  static constexpr uint32_t kOverflowLpHeader = 1u << 20, kOverflowHsHeader = 1u << 21;
  static constexpr uint32_t kOverflowLpData = 1u << 22, kOverflowHsData = 1u << 23;
  static constexpr uint32_t kTurnOnCommand = 0x42;
  static constexpr uint32_t kHsDataFull = 1u << 0, kHsDataEmpty = 1u << 2, kLpDataFull = 1u << 8,
                            kLpDataEmpty = 1u << 10, kHsHeaderFull = 1u << 16, kHsHeaderEmpty = 1u << 18,
                            kLpHeaderFull = 1u << 24, kLpHeaderEmpty = 1u << 26, kNoVideo = 1u << 27,
                            kTransmitterIdle = 1u << 28;
  static constexpr uint32_t kPortEnable = 1u << 31, kLowDepth = 1u << 25, kLpControl = 1u << 16,
                            kLpStatus = 1u << 17;
  static constexpr RegisterField kDualMode{26, 2}, kDualFrom{0, 2};
  static constexpr RegisterField kFormat{7, 4}, kLanes{0, 3};
  static constexpr unsigned kDataDepth = 64, kHeaderDepth = 16;
  static constexpr uint64_t kEscapeKbps = 10000;
  static constexpr uint64_t kLpOverheadNs = 5000, kHsOverheadNs = 1000;
  static constexpr uint64_t kWakeUpNs = 1'000'000;

  // What the host needs of the rest of the platform: the DSI PLL's bit rate
  // per lane for a port (kbit/s; 0 while it does not run locked to that
  // port), and whether the pipe feeding a port runs.
  using BitRate = std::function<double(unsigned port)>;
  using PipeRunning = std::function<bool(unsigned port)>;
  DsiHost(Machine &machine, Notes &log, BitRate bit_rate, PipeRunning pipe_running);

  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;

  // A packet as it left the lanes.
  struct WirePacket {
    unsigned port = 0;  // 0 A, 1 C
    uint64_t t_ns = 0;  // when its last byte left
    bool high_speed = false;
    std::vector<uint8_t> bytes;  // header with ECC, payload, checksum
  };
  using Receiver = std::function<void(const WirePacket &)>;
  void set_receiver(Receiver receiver) { receiver_ = std::move(receiver); }

  // Sends what is due by now.
  void update();

  enum class Lanes { Stop, Ulps, Waking };
  struct Port {
    bool ready = false;
    Lanes lanes = Lanes::Stop;
    bool enabled = false;      // port control bit 31
    bool low_depth = false;    // port control bit 25
    bool video_mode = false;   // pixel format not 0
    bool video_on = false;     // turn-on sent since the last ready or mode change
    unsigned lanes_used = 1;
    unsigned pixel_format = 0;
    uint32_t h_active = 0, v_active = 0;                  // picture size
    uint32_t hsync = 0, hbp = 0, hfp = 0, hact = 0;       // byte clocks
    uint32_t vsync = 0, vbp = 0, vfp = 0;                 // lines
    uint64_t packets_sent = 0;
    uint32_t dphy_counts = 0;  // register 0x80 as written
  };
  Port port(unsigned port);
  bool dual_link();
  unsigned dual_mode();  // 1..3 when dual, else 0
  bool lp_status();

 private:
  struct Packet {
    bool high_speed = false;
    uint32_t header = 0;
    std::vector<uint32_t> words;
    bool turn_on = false;
    uint64_t queued_ns = 0;
  };
  struct PortRegs {
    uint32_t ready = 0;
    uint32_t interrupts = 0;
    Lanes lanes = Lanes::Stop;
    uint64_t wake_ns = 0;
    std::deque<uint32_t> data[2];  // [0] LP, [1] HS: words not yet claimed by a header
    std::deque<Packet> queue;
    std::optional<Packet> in_flight;
    uint64_t done_ns = 0;
    uint64_t last_done_ns = 0;
    bool video_on = false;
    bool blocked = false;  // the front packet could not leave when last looked at
    uint64_t sent = 0;
  };
  int port_of(uint32_t offset) const;
  static unsigned queued_low_power(const PortRegs &p);
  uint32_t reg(unsigned port, uint32_t r) const;
  void advance(unsigned port, uint64_t now);
  bool can_send(unsigned port, bool high_speed, uint64_t t);
  Lanes lane_state(const PortRegs &p, uint64_t t) const;
  unsigned occupancy(const PortRegs &p, bool header, bool high_speed) const;
  uint32_t fifo_status(unsigned port);
  std::vector<uint8_t> wire_bytes(unsigned port, const Packet &packet);
  void push_word(unsigned port, bool header, bool high_speed, uint32_t value, uint64_t t);

  Machine &machine_;
  Notes &log_;
  BitRate bit_rate_;
  PipeRunning pipe_running_;
  Receiver receiver_;
  PortRegs ports_[2];
};

}  // namespace fl::sim
