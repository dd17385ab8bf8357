// What a display attached to one of the three digital ports is: its kind,
// its EDID, the dual-mode adaptor in front of it, the DDC pin pair it hangs
// on, its DisplayPort receiver capabilities and the faults it shows. A
// platform attaches the sinks of PlatformConfig::sinks at creation; a test can
// attach and detach sinks at a virtual time through SinkModels (Sinks.h).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/devices/PanelDescription.h"

namespace fl::sim {

enum class SinkType { Hdmi, Dvi, Dp, Edp };  // Edp: a built-in panel, a DP sink with power gating
const char *SinkTypeName(SinkType type);

// Faults of a DisplayPort sink as its AUX channel sees them.
struct AuxFaults {
  // The next N requests are answered with a native DEFER (counts down).
  uint32_t defer_count = 0;
  // Every request is refused: a native NACK for DPCD requests, an I2C NACK
  // (native ACK) for I2C-over-AUX requests.
  bool nack = false;
  // Read replies carry at most this many data bytes (0: off).
  uint32_t short_reply_bytes = 0;
  // The sink never answers: every transfer ends with the controller's
  // time-out.
  bool no_reply = false;
  // The channel's busy bit never drops once a transfer was started.
  bool busy_stuck = false;
  // Read replies carry this many data bytes more than the request asked for
  // (0: off), the bytes that follow the asked ones: the next DPCD addresses
  // (0 past the DPCD the sink has), or further bytes read from the I2C
  // target, so that the next I2C read continues behind them. Only read
  // requests with a length; a short reply (short_reply_bytes below the
  // asked length) stays short. At most 16 extra bytes (more act as 16).
  uint32_t extra_reply_bytes = 0;
  // The next N transfers the sink answers end done, without an error flag,
  // with a message size of 0 received (counts down): the receiver framed
  // the sink's reply as empty. The sink did act on the request.
  uint32_t empty_transfers = 0;
  // Replies the DisplayPort standard lets a sink give that the ones above do
  // not (each counts down, checked in this order after defer_count):
  // the next N I2C-over-AUX requests answered with a native NACK (a sink
  // that takes no I2C-over-AUX now);
  uint32_t i2c_native_nacks = 0;
  // the next N I2C-over-AUX requests answered with an I2C DEFER (native
  // ACK), the request not acted on;
  uint32_t i2c_defers = 0;
  // the next N native writes of more than one byte take the first byte only
  // and are answered with a NACK that counts it (the bytes written);
  uint32_t partial_write_nacks = 0;
  // the next N replies carry a reserved reply code (native field 11b, or
  // I2C field 11b on an I2C-over-AUX request).
  uint32_t reserved_replies = 0;
  // Further counted faults (each counts down, checked after the ones above):
  // the next N read requests with a length acknowledged with no data bytes
  // (native ACK, or I2C ACK on I2C-over-AUX), the request not acted on;
  uint32_t empty_read_acks = 0;
  // the next N native writes NACKed without the count of bytes written, the
  // request not acted on;
  uint32_t bare_write_nacks = 0;
  // the next N I2C-over-AUX writes with data acknowledged (I2C ACK) with a
  // count of 0 bytes written: none taken yet, the write is still pending.
  uint32_t i2c_write_counts = 0;
  // The first N requests the sink answers get none of the faults above but
  // no_reply and busy_stuck: nack, defer_count and the counted reply kinds
  // start with the request after them (a sink that goes bad during a boot,
  // after it was detected). The channel's empty_transfers do not wait.
  uint32_t clean_requests = 0;
  // The channel's two error flags (write 1 to clear) are set when the
  // machine starts, as firmware that ran before may leave them.
  bool stale_error_flags = false;
};

// DisplayPort receiver capabilities (DPCD 0x000..0x00F as the sink reports
// them; the fields named here, the rest read 0).
struct DpCapabilities {
  uint8_t revision = 0x12;        // DPCD 0x000: 1.2
  uint8_t max_link_rate = 0x14;   // DPCD 0x001: 5.4 Gbit/s per lane
  uint8_t max_lane_count = 0x84;  // DPCD 0x002: 4 lanes, enhanced framing
  uint8_t max_downspread = 0x01;  // DPCD 0x003: down-spread up to 0.5 %
  uint8_t downstream_port_present = 0x00;  // DPCD 0x005
  uint8_t sink_count = 0x01;               // DPCD 0x200: one sink, CP_READY clear
  // DPCD 0x00E TRAINING_AUX_RD_INTERVAL: how long after a training write
  // the lane status is valid in channel equalisation (0: 400 us; 1 to 4:
  // that many times 4 ms); clock recovery's is 100 us.
  uint8_t training_aux_rd_interval = 0x00;
};

// What a DisplayPort receiver needs before its link trains (the DP sink's
// link layer, DpReceiver, judges the real drive against these).
struct DpTrainingNeeds {
  unsigned min_swing = 0;         // voltage swing level 0..3 needed for clock recovery
  unsigned min_pre_emphasis = 0;  // pre-emphasis level 0..3 needed for equalisation
  unsigned max_rate_mbps = 0;     // 0: any rate the sink reports; else trains only at or below (1620, 2700)
  uint8_t lane_counts = 0x16;     // bit n set: n lanes can train (default 1, 2 and 4)
  bool loses_clock_recovery_in_eq = false;  // the highest lane in use drops CR on pattern 2
  bool never_equalizes = false;             // clock recovery works, equalisation never does
  // Clock recovery never settles, whatever the drive (0: off): 1, the lanes'
  // adjust requests ask for the levels they get (the same request again and
  // again); 2, they ask for swing 1 while they get level 0 and for level 0
  // otherwise (a request that never repeats twice in a row and never reaches
  // the top swing).
  unsigned clock_recovery_unsettled = 0;
  // SINK_STATUS never says in sync, though the receiver aligns and takes
  // the stream (false: off): a sink whose status register does not follow
  // its link.
  bool sink_status_never_in_sync = false;
  // Per lane, a higher need than the two above (0: none): a sink whose
  // lanes ask for different levels (the longer pair of a cable, say).
  unsigned lane_swing[4] = {};
  unsigned lane_pre_emphasis[4] = {};
  bool allows_lane_count(unsigned lanes) const { return lanes < 8 && (lane_counts >> lanes) & 1; }
  unsigned swing_needed(unsigned lane) const { return lane < 4 && lane_swing[lane] > min_swing ? lane_swing[lane] : min_swing; }
  unsigned pre_emphasis_needed(unsigned lane) const {
    return lane < 4 && lane_pre_emphasis[lane] > min_pre_emphasis ? lane_pre_emphasis[lane] : min_pre_emphasis;
  }
};

struct SinkDescription {
  unsigned port = 1;  // 1..3
  SinkType type = SinkType::Hdmi;
  std::vector<uint8_t> edid;  // all blocks; empty: the sink has no EDID memory
  // A dual-mode adaptor (identification at I2C 0x40, 8-bit 0x80) sits on the
  // sink's DDC bus.
  bool dual_mode_adaptor = false;
  // DDC pin pair the sink's DDC lines are wired to (0: the port's number).
  unsigned ddc_pin = 0;
  DpCapabilities dp;
  DpTrainingNeeds training;
  // A built-in eDP panel's power needs and backlight wiring (kind edp).
  PanelDescription panel;
  AuxFaults aux;
  // Nothing on the sink's DDC bus answers (the EDID memory, the adaptor).
  bool ddc_nack = false;
  // The sink's hot-plug line stays low although it is attached (its DDC and
  // AUX still answer).
  bool hot_plug_low = false;
};

}  // namespace fl::sim
