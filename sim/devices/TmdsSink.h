// An HDMI or DVI sink at the end of a TMDS link: what it receives and
// whether it shows a picture.
//
// The sink is handed what the wire carries (TmdsSignal): whether the port
// drives the lanes, the TMDS clock, the raster of the transcoder feeding the
// port, whether the stream is in HDMI mode, and the AVI infoframe sent with
// it. It shows the picture only when
//   - the port is enabled, selects a pipe, has its four lanes powered and a
//     TMDS clock, and the pipe's timing generator runs;
//   - a DVI sink is not sent an HDMI-mode stream (it cannot decode the data
//     islands); an HDMI sink takes both;
//   - the raster is one its EDID supports (EdidTimings: a detailed, standard,
//     established or CTA timing of the same active size and scan type) at a
//     clock within 0.5 % of that timing's, or one inside its range limits
//     descriptor;
//   - in HDMI mode, an AVI infoframe that is sent passes its checksum (type,
//     version, length and payload bytes sum to 0 modulo 256). An HDMI-mode
//     stream without an AVI infoframe is shown (the sink assumes RGB).
// Otherwise its verdict says why not, naming the values it saw.
//
// How unclear points were read: the TMDS clock is taken as the pixel clock
// (8 bits per colour, no pixel repetition); the sync pulses' positions and
// polarity are not checked, only active size, totals and clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/EdidTimings.h"
#include "sim/devices/SinkDescription.h"

namespace fl::sim {

struct AviInfoframe {
  std::vector<uint8_t> bytes;  // as loaded: header 0..2, byte 3 unused, PB0 (checksum) at 4, PB1.. at 5..
  uint8_t type = 0, version = 0, length = 0;
  uint8_t checksum = 0;
  uint8_t sum = 0;  // of header and PB0..PB(length): 0 when the checksum is right
  bool checksum_ok = false;
  unsigned colour_space = 0;  // PB1 bits 6:5: 0 RGB, 1 YCbCr 4:2:2, 2 YCbCr 4:4:4
  unsigned vic = 0;           // PB4 bits 6:0
};

// Decodes an infoframe buffer as loaded (at least 5 bytes; bytes past the
// buffer count as 0 and make the checksum fail only if the length needs them).
AviInfoframe DecodeAviInfoframe(const std::vector<uint8_t> &buffer);

struct TmdsSignal {
  bool port_enabled = false;
  int pipe = -1;  // 0 A, 1 B, 2 C; -1 when the port selects none
  bool lanes_powered = false;
  double tmds_clock_khz = 0;
  bool pipe_running = false;
  bool hdmi_mode = false;
  uint32_t h_active = 0, v_active = 0, h_total = 0, v_total = 0;
  bool interlaced = false;
  std::optional<AviInfoframe> avi;  // the AVI infoframe sent to this port, if any
};

class TmdsSink {
 public:
  TmdsSink(unsigned port, SinkType type, const std::vector<uint8_t> &edid);

  // Takes what the wire carries now.
  void receive(const TmdsSignal &signal);
  const TmdsSignal &received() const { return signal_; }
  // "shows image" or "no signal: ..." for the last signal received.
  std::string verdict() const;
  bool shows_image() const { return verdict() == "shows image"; }
  // The supported timing the picture is shown in, when it is.
  std::optional<SupportedTiming> matched() const;
  double refresh_hz() const;  // of the received raster (0 without one)

  unsigned port() const { return port_; }
  SinkType type() const { return type_; }
  const EdidTimings &timings() const { return timings_; }
  static constexpr double kClockTolerance = 0.005;

 private:
  std::string timing_verdict(std::optional<SupportedTiming> *match) const;
  unsigned port_;
  SinkType type_;
  EdidTimings timings_;
  TmdsSignal signal_;
};

}  // namespace fl::sim
