// A DSI panel; what it decodes, keeps and judges is described in DsiPanel.h.
#include "sim/dsi/DsiPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/dsi/DsiProtocol.h"

namespace fl::sim {

namespace {
const char *PortLetter(unsigned port) { return port == 0 ? "A" : "C"; }

// Rounds, so a wait of 119.97 ms printed with one digit reads 120.0 although it was too short.
std::string Fixed(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// Bits per pixel on the link of a pixel format (0 for none).
unsigned LinkBits(unsigned format) {
  switch (format) {
    case 1: return 16;
    case 2: return 18;
    case 3: case 4: return 24;
    default: return 0;
  }
}
// Colour bits the format carries.
unsigned ColourBits(unsigned format) { return format == 3 ? 18 : LinkBits(format); }
}  // namespace

// The D-PHY counts word (bits 31..24 HS-zero, 23..16 trail, 15..8 clock
// zero, 7..0 prepare; units of 2 UI) against the MIPI D-PHY timing
// minimums at the lane bit rate; empty when they are met.
std::string JudgeDsiDphyCounts(uint32_t word, double bit_rate_kbps) {
  if (bit_rate_kbps <= 0) return {};
  const double ui = 1e6 / bit_rate_kbps;  // ns
  const double unit = 2 * ui;
  const double prepare = (word & 0xFF) * unit, clock_zero = ((word >> 8) & 0xFF) * unit;
  const double trail = ((word >> 16) & 0xFF) * unit, hs_zero = ((word >> 24) & 0xFF) * unit;
  auto ns = [](double v) { return Fixed(v, 1) + " ns"; };
  const std::string at = " at " + Fixed(bit_rate_kbps / 1000.0, 1) + " Mbit/s";
  if (prepare < 40 + 4 * ui || prepare > 85 + 6 * ui) {
    return "D-PHY HS-prepare of " + ns(prepare) + at + ", the D-PHY takes " + ns(40 + 4 * ui) + " to " + ns(85 + 6 * ui);
  }
  if (prepare < 38 || prepare > 95) return "D-PHY CLK-prepare of " + ns(prepare) + at + ", the D-PHY takes 38 to 95 ns";
  if (prepare + hs_zero < 145 + 10 * ui) {
    return "D-PHY HS-prepare + HS-zero of " + ns(prepare + hs_zero) + at + ", the D-PHY needs " + ns(145 + 10 * ui);
  }
  if (prepare + clock_zero < 300) {
    return "D-PHY CLK-prepare + CLK-zero of " + ns(prepare + clock_zero) + at + ", the D-PHY needs 300.0 ns";
  }
  const double hs_trail_min = std::max(8 * ui, 60 + 4 * ui);
  if (trail < hs_trail_min) return "D-PHY HS-trail of " + ns(trail) + at + ", the D-PHY needs " + ns(hs_trail_min);
  if (trail < 60) return "D-PHY CLK-trail of " + ns(trail) + at + ", the D-PHY needs 60.0 ns";
  return {};
}

DsiPanel::DsiPanel(const DsiPanelDescription &description) : description_(description) {}

void DsiPanel::start_afresh() {
  sleeping_ = true;
  display_on_ = false;
  sleep_out_ns_.reset();
  display_on_ns_.reset();
  taken_.clear();
  needed_losses_.clear();
}

std::string DsiPanel::take(const Command &c) {
  if (!c.dcs) return "taken";
  const uint8_t command = *c.dcs;
  if (sleep_out_ns_ && c.t_ns < *sleep_out_ns_ + uint64_t(description_.sleep_out_wait_us) * 1000) {
    const double after_ms = (c.t_ns - *sleep_out_ns_) / 1e6;
    return "lost: " + Fixed(after_ms, 1) + " ms after exit_sleep_mode (needs " +
           Fixed(description_.sleep_out_wait_us / 1000.0, 0) + " ms)";
  }
  if (command == dsi::kDcsSetDisplayOn && sleep_out_ns_ &&
      c.t_ns < *sleep_out_ns_ + uint64_t(description_.sleep_out_to_display_on_us) * 1000) {
    return "lost: " + Fixed((c.t_ns - *sleep_out_ns_) / 1e6, 1) + " ms after exit_sleep_mode (set_display_on needs " +
           Fixed(description_.sleep_out_to_display_on_us / 1000.0, 1) + " ms)";
  }
  switch (command) {
    case dsi::kDcsSoftReset:
      start_afresh();
      break;
    case dsi::kDcsEnterSleepMode:
      sleeping_ = true;
      break;
    case dsi::kDcsExitSleepMode:
      sleeping_ = false;
      sleep_out_ns_ = c.t_ns;
      break;
    case dsi::kDcsSetDisplayOff:
      display_on_ = false;
      break;
    case dsi::kDcsSetDisplayOn:
      display_on_ = true;
      display_on_ns_ = c.t_ns;
      break;
    default:
      break;
  }
  taken_.insert(command);
  return "taken";
}

void DsiPanel::receive(const DsiHost::WirePacket &packet, const Supply &supply) {
  Command c;
  c.t_ns = packet.t_ns;
  c.port = packet.port;
  c.high_speed = packet.high_speed;
  const std::vector<uint8_t> &b = packet.bytes;
  if (b.size() < 4) {
    c.ecc_ok = false;
    c.outcome = "refused: " + std::to_string(b.size()) + " bytes, shorter than a header";
    log_.push_back(std::move(c));
    return;
  }
  c.data_type = b[0] & 0x3F;
  c.virtual_channel = b[0] >> 6;
  c.ecc_ok = dsi::HeaderEcc(b[0], b[1], b[2]) == b[3];
  const bool is_long = dsi::IsLongPacket(c.data_type);
  if (is_long) {
    const size_t count = b[1] | size_t(b[2]) << 8;
    if (b.size() < 4 + count + 2) {
      c.checksum_ok = false;
    } else {
      c.data.assign(b.begin() + 4, b.begin() + 4 + static_cast<std::ptrdiff_t>(count));
      const uint16_t sent = b[4 + count] | uint16_t(b[5 + count] << 8);
      c.checksum_ok = dsi::PayloadChecksum(c.data.data(), c.data.size()) == sent;
    }
  } else {
    c.data = {b[1], b[2]};
  }
  switch (c.data_type) {
    case dsi::kDcsShortWrite0:
      c.dcs = b[1];
      break;
    case dsi::kDcsShortWrite1:
      c.dcs = b[1];
      c.parameters = {b[2]};
      break;
    case dsi::kDcsLongWrite:
      if (!c.data.empty()) {
        c.dcs = c.data[0];
        c.parameters.assign(c.data.begin() + 1, c.data.end());
      }
      break;
    default:
      break;
  }

  const DsiPanelDescription &d = description_;
  const bool low_power_only = c.dcs && std::find(d.low_power_commands.begin(), d.low_power_commands.end(), *c.dcs) !=
                                           d.low_power_commands.end();
  if (!supply.powered) {
    c.outcome = "lost: panel not powered (" + supply.power_what + ")";
  } else if (!supply.reset_released) {
    c.outcome = "lost: panel held in reset (" + supply.reset_what + ")";
  } else if (!c.ecc_ok) {
    c.outcome = "refused: header ECC does not match";
  } else if (!c.checksum_ok) {
    c.outcome = "refused: payload checksum does not match";
  } else if (c.virtual_channel != description_.virtual_channel) {
    c.outcome = "ignored: virtual channel " + std::to_string(c.virtual_channel);
  } else {
    if (supply.ready_since != epoch_) {
      epoch_ = supply.ready_since;
      start_afresh();
    }
    if (supply.ready_since && c.t_ns < *supply.ready_since + uint64_t(d.reset_to_command_us) * 1000) {
      c.outcome = "lost: " + Fixed((c.t_ns - *supply.ready_since) / 1e6, 1) +
                  " ms after power and reset release (needs " + Fixed(d.reset_to_command_us / 1000.0, 1) + " ms)";
    } else if (low_power_only && c.high_speed) {
      c.outcome = "refused: taken only in low-power mode, sent in high-speed mode";
    } else {
      c.outcome = take(c);
    }
  }
  if (c.dcs && c.outcome != "taken" &&
      std::find(description_.needs.begin(), description_.needs.end(), *c.dcs) != description_.needs.end()) {
    needed_losses_.emplace_back(*c.dcs, c.outcome);
  }
  log_.push_back(std::move(c));
}

std::string DsiPanel::verdict(const Supply &supply, const std::vector<PortView> &ports) const {
  const DsiPanelDescription &d = description_;
  if (!supply.powered) return "no signal: panel not powered (" + supply.power_what + ")";
  if (!supply.reset_released) return "no signal: panel held in reset (" + supply.reset_what + ")";
  const bool fresh = supply.ready_since != epoch_;  // nothing taken since power came back
  for (uint8_t need : d.needs) {
    if (!fresh && taken_.count(need)) continue;
    std::string why = "never received";
    for (const auto &[command, outcome] : needed_losses_) {
      if (command == need) why = outcome;
    }
    return "no signal: " + dsi::DcsShortName(need) + " " + why;
  }
  if (!fresh && sleeping_ && taken_.count(dsi::kDcsExitSleepMode)) return "no signal: panel back in sleep mode";
  if (!fresh && !display_on_ && taken_.count(dsi::kDcsSetDisplayOn)) return "no signal: display switched off";

  if (d.power_to_reset_us != 0 && d.reset_gpio && supply.powered_since && supply.released_since &&
      *supply.released_since < *supply.powered_since + uint64_t(d.power_to_reset_us) * 1000) {
    const double ms = *supply.released_since >= *supply.powered_since
                          ? (*supply.released_since - *supply.powered_since) / 1e6
                          : 0.0;
    return "no signal: reset released " + Fixed(ms, 1) + " ms after the supply came on, the panel needs " +
           Fixed(d.power_to_reset_us / 1000.0, 1) + " ms";
  }

  const DsiPanelTiming &t = d.timing;
  const unsigned per_port_width = d.dual_link ? t.h_active / 2 + d.pixel_overlap : t.h_active;
  const double per_port_clock = d.dual_link ? t.pixel_clock_khz / 2.0 : t.pixel_clock_khz;
  for (const PortView &p : ports) {
    const std::string port = std::string("DSI port ") + PortLetter(p.port);
    const DsiHost::Port &h = p.host;
    if (!h.ready) return "no signal: " + port + " not ready";
    if (h.lanes != DsiHost::Lanes::Stop) return "no signal: " + port + " lanes in the ultra-low-power state";
    if (!h.video_mode) return "no signal: " + port + " in command mode";
    if (!h.video_on) return "no signal: no turn-on request on " + port;
    if (!h.enabled) return "no signal: " + port + " not enabled";
    if (p.bit_rate_kbps <= 0) return "no signal: the DSI PLL does not run locked to " + port;
    if (h.lanes_used != d.lanes) {
      return "no signal: " + std::to_string(h.lanes_used) + " lanes on " + port + ", the panel takes " +
             std::to_string(d.lanes);
    }
    if (ColourBits(h.pixel_format) != d.bits_per_pixel) {
      return "no signal: pixel format " + std::to_string(h.pixel_format) + " (" +
             std::to_string(ColourBits(h.pixel_format)) + " bpp) on " + port + ", the panel takes " +
             std::to_string(d.bits_per_pixel) + " bpp";
    }
    if (!p.pipe_running) return std::string("no signal: pipe ") + char('A' + p.pipe) + " feeding " + port + " does not run";
    if (h.h_active != per_port_width || h.v_active != t.v_active) {
      return "no signal: " + std::to_string(h.h_active) + "x" + std::to_string(h.v_active) + " on " + port +
             ", the panel takes " + std::to_string(per_port_width) + "x" + std::to_string(t.v_active);
    }
    const uint32_t vbp = t.v_blank - t.v_sync_width - t.v_sync_offset;
    if (h.vsync != t.v_sync_width || h.vbp != vbp || h.vfp != t.v_sync_offset) {
      return "no signal: vertical sync " + std::to_string(h.vsync) + ", back porch " + std::to_string(h.vbp) +
             ", front porch " + std::to_string(h.vfp) + " lines on " + port + "; the panel takes " +
             std::to_string(t.v_sync_width) + ", " + std::to_string(vbp) + ", " + std::to_string(t.v_sync_offset);
    }
    const unsigned link_bits = LinkBits(h.pixel_format);
    const double bytes = double(h.hsync) + h.hbp + h.hfp + h.hact;
    const double line_us = bytes * 8.0 / p.bit_rate_kbps * 1000.0;
    // The bandwidth at the real bit rate: the lanes carry the panel's pixel
    // rate as far as the panel follows its line period (kLineTolerance),
    // and the active byte clocks carry the active pixels.
    if (p.bit_rate_kbps * h.lanes_used < per_port_clock * link_bits * (1.0 - kLineTolerance)) {
      return "no signal: " + Fixed(p.bit_rate_kbps / 1000.0, 0) + " Mbit/s per lane cannot carry " +
             std::to_string(t.h_active) + "x" + std::to_string(t.v_active) + " at " + std::to_string(link_bits) +
             " bpp";
    }
    if (double(h.hact) * 8.0 * h.lanes_used < double(per_port_width) * link_bits) {
      return "no signal: " + std::to_string(h.hact) + " active byte clocks on " + std::to_string(h.lanes_used) +
             " lanes of " + port + " cannot carry " + std::to_string(per_port_width) + " pixels at " +
             std::to_string(link_bits) + " bpp";
    }
    const double want_us = double(t.h_active + t.h_blank) / t.pixel_clock_khz * 1000.0;
    if (std::fabs(line_us - want_us) > want_us * kLineTolerance) {
      return "no signal: line period " + Fixed(line_us, 2) + " us on " + port + ", the panel needs " +
             Fixed(want_us, 2) + " us";
    }
    // Sync, back porch and front porch each as the panel's timing has them.
    const unsigned halve = d.dual_link ? 2 : 1;
    const unsigned sync_px = t.h_sync_width / halve, front_px = t.h_sync_offset / halve;
    const unsigned back_px = (t.h_blank - t.h_sync_width - t.h_sync_offset) / halve;
    const double byte_us = 8.0 / p.bit_rate_kbps * 1000.0;
    struct Part {
      const char *name;
      uint32_t bytes;
      unsigned pixels;
    };
    const Part parts[] = {{"sync", h.hsync, sync_px}, {"back porch", h.hbp, back_px}, {"front porch", h.hfp, front_px}};
    for (const Part &part : parts) {
      const double have_us = part.bytes * byte_us;
      const double need_us = part.pixels / per_port_clock * 1000.0;
      if (std::fabs(have_us - need_us) > need_us * kLineTolerance + byte_us) {
        return std::string("no signal: horizontal ") + part.name + " of " + Fixed(have_us, 3) + " us (" +
               std::to_string(part.bytes) + " byte clocks) on " + port + ", the panel takes " + Fixed(need_us, 3) +
               " us (" + std::to_string(part.pixels) + " pixels)";
      }
    }
    const std::string dphy = JudgeDsiDphyCounts(h.dphy_counts, p.bit_rate_kbps);
    if (!dphy.empty()) return "no signal: " + dphy + " on " + port;
  }
  if (d.backlight_after_display_on_us != 0 && supply.backlight_on_since && display_on_ns_) {
    const uint64_t need = uint64_t(d.backlight_after_display_on_us) * 1000;
    if (*supply.backlight_on_since < *display_on_ns_ + need) {
      const double ms = (double(*supply.backlight_on_since) - double(*display_on_ns_)) / 1e6;
      return "shows image; backlight on " + Fixed(std::fabs(ms), 1) + (ms < 0 ? " ms before" : " ms after") +
             " set_display_on, the panel needs it " + Fixed(need / 1e6, 1) + " ms after";
    }
  }
  return "shows image";
}

}  // namespace fl::sim
