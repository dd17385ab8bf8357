// A MIPI DSI panel: what it makes of the packets that reach it, and whether
// it shows a picture.
//
// Each packet is decoded from the wire bytes as they arrive: header ECC and
// long-packet checksum computed by the panel itself (a packet whose ECC or
// checksum does not match is refused), data type, virtual channel (packets
// for another channel are ignored), DCS command and parameters. Every packet
// goes into the command log with what became of it.
// The DCS basics a real panel keeps:
//   - a packet that arrives while the panel's supply is off or its reset is
//     held is lost; the panel's state starts afresh whenever supply and reset
//     release come back (sleep mode, display off, nothing received);
//   - after exit_sleep_mode the panel takes no command for its sleep-out
//     wait (DsiPanelDescription::sleep_out_wait_us; DCS gives 5 ms): such a
//     command is lost; a set_display_on is lost until its own wait after
//     exit_sleep_mode (sleep_out_to_display_on_us) has passed too;
//   - soft_reset starts the state afresh; enter_sleep_mode and
//     set_display_off undo exit_sleep_mode and set_display_on.
// It shows the picture only when (verdict(), checked in this order): it is
// powered with its reset released; it took every command it needs, is out
// of sleep mode and its display is on; and on each port it hangs on (both
// for a dual link): the port is ready, its lanes are out of the
// ultra-low-power state, it is in video mode with a turn-on request sent and
// enabled, the DSI PLL runs locked to it, the lane count and pixel format are
// the panel's, the pipe feeding it runs, the picture size and vertical
// timing are the panel's (half the width per port on a dual link), the bit
// rate carries the panel's pixels (lanes x bit rate at least pixel clock x
// bits per pixel on the link, per port), and the line period the host's
// horizontal byte clocks give at that bit rate is the panel's (h total /
// pixel clock) within kLineTolerance, and so is each of its sync, back porch
// and front porch (within one byte clock more), and the D-PHY counts the
// host holds (register 0x80, units of 2 UI at the real bit rate) meet the
// MIPI D-PHY minimums: HS-prepare 40 ns + 4 UI to 85 ns + 6 UI, HS-prepare +
// HS-zero 145 ns + 10 UI, HS-trail max(8 UI, 60 ns + 4 UI), CLK-prepare 38
// to 95 ns, CLK-prepare + CLK-zero 300 ns, CLK-trail 60 ns. The bandwidth
// is judged at the real bit rate: the active byte clocks carry the active
// pixels, and the lanes carry the pixel rate of the line period they make.
// A dual link carries half the width plus the panel's pixel overlap per
// port. The panel's entry can name commands it takes only in low-power mode
// (refused in high-speed mode), the least time from supply on to reset
// release (a shorter one shows nothing), from supply and reset release
// to the first command (an earlier command is lost), and from
// set_display_on to the backlight switch (an earlier backlight is a
// finding after "shows image; ").
// Otherwise the verdict says what is missing, naming the values it saw.
// How unclear points were read: video is judged from the host's registers
// and the pipe's state at the time asked, not from a decoded pixel stream;
// pixel format 3 (18 bits loosely packed) carries an 18-bit panel at 24 bits
// on the link.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/dsi/DsiHost.h"
#include "sim/dsi/DsiPanelDescription.h"

namespace fl::sim {

// The D-PHY counts word of a DSI port (register 0x80) against the MIPI
// D-PHY minimums at a lane bit rate (kbit/s); empty when they are met,
// else which time is wrong, with its value and the range.
std::string JudgeDsiDphyCounts(uint32_t word, double bit_rate_kbps);

class DsiPanel {
 public:
  // When the panel last took exit_sleep_mode (nothing since a reset).
  std::optional<uint64_t> sleep_out_ns() const { return sleep_out_ns_; }
  // When the panel last took set_display_on (nothing since a reset).
  std::optional<uint64_t> display_on_ns() const { return display_on_ns_; }
  static constexpr double kLineTolerance = 0.02;

  explicit DsiPanel(const DsiPanelDescription &description);

  // Supply and reset at a virtual time, as the platform drives them.
  struct Supply {
    bool powered = false;
    std::string power_what;  // "GPIO 52 low", "PMIC panel power off", ...
    bool reset_released = true;
    std::string reset_what;
    // Since when both have held (powered and released), when they do.
    std::optional<uint64_t> ready_since;
    // Since when each holds, when known.
    std::optional<uint64_t> powered_since, released_since;
    // Since when the backlight switch (the PMIC's) has been on, while on.
    std::optional<uint64_t> backlight_on_since;
  };

  void receive(const DsiHost::WirePacket &packet, const Supply &supply);

  struct Command {
    uint64_t t_ns = 0;
    unsigned port = 0;
    bool high_speed = false;
    uint8_t data_type = 0;
    unsigned virtual_channel = 0;
    std::vector<uint8_t> data;  // short: the two header bytes; long: the payload
    std::optional<uint8_t> dcs;
    std::vector<uint8_t> parameters;
    bool ecc_ok = true;
    bool checksum_ok = true;
    std::string outcome;  // "taken", "lost: ...", "ignored: ...", "refused: ..."
  };
  const std::vector<Command> &commands() const { return log_; }

  // What the link carries now, port by port (one entry, or A then C).
  struct PortView {
    unsigned port = 0;
    DsiHost::Port host;
    double bit_rate_kbps = 0;  // per lane, 0 when the PLL does not drive the port
    bool pipe_running = false;
    unsigned pipe = 0;
  };
  std::string verdict(const Supply &supply, const std::vector<PortView> &ports) const;

  const DsiPanelDescription &description() const { return description_; }
  bool display_on() const { return display_on_; }
  bool sleeping() const { return sleeping_; }

 private:
  void start_afresh();
  std::string take(const Command &c);
  DsiPanelDescription description_;
  std::vector<Command> log_;
  std::optional<uint64_t> epoch_;
  bool sleeping_ = true;
  bool display_on_ = false;
  std::optional<uint64_t> sleep_out_ns_;
  std::optional<uint64_t> display_on_ns_;  // when set_display_on was last taken
  std::set<uint8_t> taken_;
  // The last loss of a command the panel needs, by command.
  std::vector<std::pair<uint8_t, std::string>> needed_losses_;
};

}  // namespace fl::sim
