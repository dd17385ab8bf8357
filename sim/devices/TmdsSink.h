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
//     When the raster has the totals of a timing the EDID lists, the sink
//     locks to that timing and its clock must be within 0.5 % of that
//     timing's: range limits do not rescue a clock the locked timing
//     refuses;
//   - the sync pulses lie in the blanking (a pulse of width 0, one that
//     overlaps the active pixels or lines or runs past the total gives no
//     lock);
//   - in HDMI mode, an AVI infoframe that is sent passes its checksum (type,
//     version, length and payload bytes sum to 0 modulo 256) and is an AVI
//     infoframe (type 0x82, version 2 to 4, length 13 or more); an HDMI-mode
//     stream must carry one (CTA-861 and HDMI require it): without it (none
//     sent, sent to another port, or not an AVI infoframe) there is no
//     picture.
// Otherwise its verdict says why not ("no signal: ..."), naming the values
// it saw. A picture that is shown but not as sent gets "wrong picture: " and
// what is wrong with it, each named:
//   - placement: the sink places the picture from the trailing edges of the
//     sync pulses, as the timing it locked to has them (known for detailed
//     timings and CTA-861 formats). A horizontal sync that ends d pixels
//     late moves the picture d pixels left (the sink samples d pixels
//     further into each line), one that ends early moves it right; the
//     vertical sync moves it up or down by lines ("shifted 1 pixel left:
//     ...");
//   - depth: a pipe sending 6 bits per colour reaches the sink with the two
//     low bits of each 8-bit component zero, banded or dithered ("6 bpc");
//     a reserved bits-per-colour code gives no signal;
//   - the AVI infoframe, field by field against the signal: Y (colour
//     space: the pipe sends RGB), Q (quantization range: the pipe sends
//     full-range RGB, so limited range clips), M (the picture aspect
//     against the active size, but for the 720-pixel formats, which carry
//     both), R when A0 says it is valid (8 to 11), the VIC (its format's
//     active size, totals, scan and clock against the raster; VIC 0 says
//     none),
//     PR (pixel repetition: the raster carries none), and the port its
//     pipe sends it to (infoframe control bits 30:29).
//
// How unclear points were read: the TMDS clock is taken as the pixel clock
// (8 bits per colour on the wire, no deep colour: a 10-bit pipe's output
// reaches an 8-bit frame buffer's picture unchanged); data enable is not used to place the picture (the sink measures
// from sync); the sync polarity the port drives is held against the timing
// locked to when that states it (a detailed timing with digital separate
// sync): a wrong one is a finding (the sink takes the wrong edges); an
// infoframe quantization range of 0 ("default") is accepted
// whatever the format.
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
  unsigned colour_space = 0;  // PB1 bits 6:5 (Y): 0 RGB, 1 YCbCr 4:2:2, 2 YCbCr 4:4:4
  bool active_format_present = false;  // PB1 bit 4 (A0): R is valid
  unsigned picture_aspect = 0;  // PB2 bits 5:4 (M): 0 none, 1 4:3, 2 16:9
  unsigned active_format = 0;   // PB2 bits 3:0 (R)
  unsigned quantization = 0;  // PB3 bits 3:2 (Q): 0 default, 1 limited, 2 full
  unsigned vic = 0;           // PB4 bits 6:0 (PB4 bits 7:0 from version 3)
  unsigned repetition = 0;    // PB5 bits 3:0 (PR): pixels sent PR + 1 times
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
  // Sync pulses: first pixel (line) of the pulse and the one after it, in
  // the pipe's counts from the start of the line (frame).
  uint32_t h_sync_start = 0, h_sync_end = 0, v_sync_start = 0, v_sync_end = 0;
  bool interlaced = false;
  // Sync polarity the port drives (port register bit 3 horizontal, bit 4
  // vertical: set for positive).
  bool h_sync_positive = false, v_sync_positive = false;
  uint32_t bits_per_colour = 8;  // the pipe's; 0 for a reserved code
  bool dithering = false;
  std::optional<AviInfoframe> avi;  // the AVI infoframe sent to this port, if any
  // The port (1..3) the feeding pipe sends its AVI infoframe to, when that
  // is another port (0: none or this one).
  unsigned avi_elsewhere_port = 0;
};

// How far the shown picture lies from where it belongs: positive x is to
// the left (the sink shows source pixel x + dx at x), positive y up.
struct Placement {
  int dx = 0, dy = 0;
};

class TmdsSink {
 public:
  TmdsSink(unsigned port, SinkType type, const std::vector<uint8_t> &edid);

  // Takes what the wire carries now.
  void receive(const TmdsSignal &signal);
  const TmdsSignal &received() const { return signal_; }
  // "shows image", "wrong picture: ..." or "no signal: ..." for the last
  // signal received.
  std::string verdict() const;
  // Exactly "shows image": the picture as sent, nothing wrong with it.
  bool shows_image() const { return verdict() == "shows image"; }
  // A picture is shown (maybe shifted, at a lower depth, in wrong colours).
  bool lit() const {
    const std::string v = verdict();
    return v == "shows image" || v.rfind("wrong picture: ", 0) == 0;
  }
  // Where the picture lies, when it is shown (0, 0 otherwise).
  Placement placement() const;
  // The supported timing the picture is shown in, when it is.
  std::optional<SupportedTiming> matched() const;
  double refresh_hz() const;  // of the received raster (0 without one)

  unsigned port() const { return port_; }
  SinkType type() const { return type_; }
  const EdidTimings &timings() const { return timings_; }
  static constexpr double kClockTolerance = 0.005;

 private:
  std::string timing_verdict(std::optional<SupportedTiming> *match) const;
  std::string sync_verdict() const;
  std::vector<std::string> avi_findings() const;
  // Why an HDMI-mode stream carries no AVI infoframe; empty when it does.
  std::string missing_avi() const;
  unsigned port_;
  SinkType type_;
  EdidTimings timings_;
  TmdsSignal signal_;
};

}  // namespace fl::sim
