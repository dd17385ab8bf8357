// A DisplayPort port and the sink at its far end, driven through registers
// and DPCD only: the PHY lanes and drive registers, the port PLL, the port
// register, the transcoder and pipe, and native AUX requests to the sink.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/platform/VirtualPlatform.h"
#include "sim/ports/Sinks.h"
#include "tests/sim/devices/TestEdid.h"
#include "tests/sim/display/PllSetup.h"

namespace fl::sim::test {

constexpr uint32_t kDpPort[3] = {0x1E4100, 0x1E4200, 0x1E4300};
constexpr uint32_t kPortEnable = 1u << 31;
constexpr uint32_t kPattern1 = 0u << 28, kPattern2 = 1u << 28, kIdle = 2u << 28, kVideo = 3u << 28;
constexpr uint32_t kEnhanced = 1u << 18;
constexpr uint32_t kNoDownspread = 1u << 13;
constexpr uint32_t PortLanes(unsigned lanes) { return (lanes - 1) << 19; }

// PHY drive words W1 (amplitude in bits 23:16, 1000/128 mV a step) and W3
// (steady level over peak in bits 31:24, 1/128 a step) of the DisplayPort
// drive settings.
struct DriveWords {
  unsigned swing, pre;
  uint32_t w1, w3;
};
constexpr DriveWords kDrive[] = {
    {0, 0, 0x00349800, 0x80800000}, {0, 1, 0x004E9800, 0x55550000}, {0, 2, 0x00689800, 0x40400000},
    {0, 3, 0x009A9800, 0x2B2B0000}, {1, 0, 0x004D9800, 0x80800000}, {1, 1, 0x00749800, 0x55550000},
    {1, 2, 0x009A9800, 0x39390000}, {2, 0, 0x00669800, 0x80800000}, {2, 1, 0x00A09800, 0x55550000},
    {3, 0, 0x009A9800, 0x80800000},
};

class DpLinkRig {
 public:
  explicit DpLinkRig(unsigned port, SinkDescription sink = {}, std::vector<uint8_t> edid = MakeEdid(0),
                     SinkType type = SinkType::Dp)
      : port_(port), bus_(Config(port, sink, std::move(edid), type)) {}

  ModelBus &bus() { return bus_; }
  DpSink &sink() { return *sinks(bus_.machine()).dp(port_); }
  unsigned port() const { return port_; }
  unsigned channel() const { return port_ == 3 ? 2 : port_ - 1; }
  uint8_t phy() const { return port_ == 3 ? kPhy1 : kPhy0; }

  // Lanes powered, PLL routed and locked at the symbol clock of `pll`.
  void clock(const PllProgram &pll, bool downspread = false) {
    bus_.write(0x1E0100, port_ == 3 ? 1u << 26 : 1u << 24);
    if (port_ != 3) bus_.phy_write_byte(kPhy0, port_ == 1 ? 0x8222 : 0x8422, port_ == 1 ? 0x10 : 0x30);
    WritePllDividers(bus_, channel(), pll);
    bus_.write(kPllControl[channel()],
               kPllEnable | (port_ == 3 ? kPllGroup1 : 0) | (downspread ? 0 : kNoDownspread));
    bus_.stall_us(200);
    port_clock_khz_ = static_cast<uint32_t>(200000.0 * (pll.m2 + pll.fraction / 4194304.0) / pll.n / (pll.p1 * pll.p2) / 5 + 0.5);
  }
  // The PHY's lane count and lane stagger words for `lanes` at a port clock.
  void lane_words(unsigned lanes, uint32_t port_clock_khz) {
    const uint32_t count_base = port_ == 2 ? 0x24B8 : 0x00B8;
    const uint32_t count[3] = {count_base, count_base + 0x400, count_base + 0x600};
    for (unsigned i = 0; i < 3; ++i) bus_.phy_write_dword(phy(), count[i], lanes > i + 1 ? 0x40000000 : 0);
    const uint32_t stagger = port_clock_khz > 270000 ? 0x58 : port_clock_khz > 135000 ? 0x4D : 0x47;
    bus_.phy_write_dword(phy(), port_ == 2 ? 0x2630 : 0x0230, 0x00061F00 | stagger);
    bus_.phy_write_dword(phy(), port_ == 2 ? 0x2830 : 0x0430, 0x00571F00 | stagger);
  }
  void drive(unsigned swing, unsigned pre) {
    for (const DriveWords &d : kDrive) {
      if (d.swing == swing && d.pre == pre) return drive_words(d.w1, d.w3);
    }
    ADD_FAILURE() << "no drive setting " << swing << "/" << pre;
  }
  void drive_words(uint32_t w1, uint32_t w3) {
    const uint32_t base = port_ == 2 ? 0x8400 : 0x8200;
    bus_.phy_write_dword(phy(), base + 0x88, w1);
    bus_.phy_write_dword(phy(), base + 0x90, w3);
  }
  void port(uint32_t value) { bus_.write(kDpPort[port_ - 1], value); }

  // Native AUX requests as the sink takes them.
  void dpcd_write(uint32_t address, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> r = {static_cast<uint8_t>(0x80 | (address >> 16)), static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address), static_cast<uint8_t>(bytes.size() - 1)};
    r.insert(r.end(), bytes.begin(), bytes.end());
    const AuxReply reply = sink().transact(r.data(), r.size());
    EXPECT_EQ(reply.code, DpSink::kNativeAck) << "write at " << address;
  }
  std::vector<uint8_t> dpcd_read(uint32_t address, unsigned n) {
    const uint8_t r[4] = {static_cast<uint8_t>(0x90 | (address >> 16)), static_cast<uint8_t>(address >> 8),
                          static_cast<uint8_t>(address), static_cast<uint8_t>(n - 1)};
    const AuxReply reply = sink().transact(r, 4);
    EXPECT_EQ(reply.code, DpSink::kNativeAck) << "read at " << address;
    return reply.data;
  }
  // 0x202..0x207: lane status 0-1, 2-3, align, sink status, adjust 0-1, 2-3.
  std::vector<uint8_t> status() { return dpcd_read(0x202, 6); }

  // The source's half of a training pass, without any judgement of its own:
  // configuration, pattern 1 on the wire and in DPCD, the drive, the lane set.
  void start_pattern1(uint8_t rate, uint8_t lane_count_set, unsigned lanes, unsigned swing, unsigned pre) {
    dpcd_write(0x100, {rate});
    dpcd_write(0x101, {lane_count_set});
    lane_words(lanes, port_clock_khz_);
    port(kPortEnable | kPattern1 | PortLanes(lanes) | ((lane_count_set & 0x80) ? kEnhanced : 0));
    dpcd_write(0x102, {0x21});
    set_levels(lanes, swing, pre);
  }
  void start_pattern2(unsigned lanes, unsigned swing, unsigned pre) {
    port((bus_.read(kDpPort[port_ - 1]) & ~(3u << 28)) | kPattern2);
    dpcd_write(0x102, {0x22});
    set_levels(lanes, swing, pre);
  }
  // Training off, the idle pattern for `idle_us`, then the stream.
  void end_training(unsigned idle_us = 1000) {
    dpcd_write(0x102, {0x00});
    port((bus_.read(kDpPort[port_ - 1]) & ~(3u << 28)) | kIdle);
    bus_.stall_us(idle_us);
    port((bus_.read(kDpPort[port_ - 1]) & ~(3u << 28)) | kVideo);
  }
  // The PHY drives the levels and TRAINING_LANEx_SET says them (with the
  // max-reached bits at level 3).
  void set_levels(unsigned lanes, unsigned swing, unsigned pre) {
    drive(swing, pre);
    const uint8_t set = static_cast<uint8_t>(pre << 3 | swing | (swing == 3 ? 0x04 : 0) | (pre == 3 ? 0x20 : 0));
    dpcd_write(0x103, std::vector<uint8_t>(lanes, set));
  }

 private:
  static PlatformConfig Config(unsigned port, SinkDescription sink, std::vector<uint8_t> edid, SinkType type) {
    PlatformConfig config;
    sink.port = port;
    sink.type = type;
    sink.edid = std::move(edid);
    config.sinks.push_back(sink);
    return config;
  }
  unsigned port_;
  ModelBus bus_;
  uint32_t port_clock_khz_ = 0;
};

}  // namespace fl::sim::test
