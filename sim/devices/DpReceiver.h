// The link layer of a DisplayPort receiver, laid out as the DisplayPort
// standard lays the receiver out: the link configuration the source writes
// into DPCD, the link status the sink reports, the drive it asks for, and
// whether the stream it is sent can be shown.
//
// DPCD it takes (written by the source, held by the DpSink that owns it):
//   0x100 LINK_BW_SET       link rate code: 0x06 1.62, 0x0A 2.7, 0x14 5.4,
//                           0x1E 8.1 Gbit/s per lane
//   0x101 LANE_COUNT_SET    bits 4:0 lane count (1, 2, 4), bit 7 enhanced
//                           framing
//   0x102 TRAINING_PATTERN_SET bits 1:0 pattern (0 off, 1 pattern 1, 2
//                           pattern 2), bit 5 scrambling disabled
//   0x103..0x106 TRAINING_LANEx_SET bits 1:0 swing, bit 2 max swing
//                           reached, bits 4:3 pre-emphasis, bit 5 max
//                           pre-emphasis reached (what the source says it
//                           drives)
//   0x600 SET_POWER         bits 2:0: 1 normal operation (D0), 2 power-down
// DPCD it reports (refreshed before every read of the sink status area):
//   0x202, 0x203 LANE0_1_STATUS, LANE2_3_STATUS: per lane a nibble (lane 0
//                bits 3:0 of 0x202): bit 0 CR_DONE, bit 1 CHANNEL_EQ_DONE,
//                bit 2 SYMBOL_LOCKED
//   0x204 LANE_ALIGN_STATUS_UPDATED bit 0 INTERLANE_ALIGN_DONE
//   0x205 SINK_STATUS bit 0: receive port 0 in sync (trained, video)
//   0x206, 0x207 ADJUST_REQUEST_LANE0_1, _LANE2_3: per lane a nibble, bits
//                1:0 swing, bits 3:2 pre-emphasis
//
// Lock comes only from what the source really sends (DpLinkSignal), never
// from DPCD writes alone. A lane of the LANE_COUNT_SET lanes can hold clock
// recovery while: the receiver is in D0; LANE_COUNT_SET and LINK_BW_SET
// name a lane count and rate the sink has; the port is enabled and drives
// the lane, powered and clocked; the link clock is within 0.1 % of the
// LINK_BW_SET rate, with down-spread only when MAX_DOWNSPREAD bit 0 allows
// it; the rate is within the sink's training limit and the lane count one
// it trains with (else the highest lane in use fails); the swing the PHY
// really drives reaches the level the sink needs. It gains clock recovery
// only while TRAINING_PATTERN_SET asks for pattern 1 and the port sends
// training pattern 1, and keeps it through pattern 2, the idle pattern and
// the stream while those conditions hold and the port keeps sending the
// link it locked to (no re-enable, no lane-count change, no PLL relock).
// Gaining it takes 100 us of those conditions on pattern 1 (the lane
// reports no CR_DONE before). It gains channel equalisation, symbol lock
// and (all lanes together) inter-lane alignment while TRAINING_PATTERN_SET
// asks for pattern 2 and the port sends training pattern 2 with clock
// recovery held and the real pre-emphasis at the level the sink needs, and
// keeps them as clock recovery; gaining them takes 400 us of those
// conditions. The lanes of a multi-lane link align only while the PHY joins
// exactly the link's lanes and staggers them for its clock (DpPhyLanes.h).
// Each lane has its own needs (DpTrainingNeeds::lane_swing and
// lane_pre_emphasis above the sink-wide ones), and asks for them in its own
// nibble of ADJUST_REQUEST.
// TRAINING_LANEx_SET is what the source says it drives: when the sink is
// asked for its status during training, a lane set that names other levels
// than the PHY really drives, or level 3 without its max-reached bit, is
// refused (noted by the sink). A write of LINK_BW_SET, LANE_COUNT_SET or a non-D0 SET_POWER
// drops all lock; a new start of pattern 1 starts a training pass afresh.
// The receiver is brought up to date at each DPCD access and each write of
// the port register (before the change, on what was sent until then, and
// after it); changes of the PLL or of the PHY drive count from the next of
// those moments.
//
// ADJUST_REQUEST: in pattern 1, the swing the sink needs (pre-emphasis 0)
// while clock recovery holds or fails for swing alone, else one swing level
// above what TRAINING_LANEx_SET says (at most 3): a sink that cannot lock
// asks for more until the source gives up. In pattern 2, the swing and
// pre-emphasis it needs. Otherwise what TRAINING_LANEx_SET says.
//
// Faults (DpTrainingNeeds): loses_clock_recovery_in_eq drops clock
// recovery of the highest lane in use as soon as pattern 2 is on the wire;
// never_equalizes never gains equalisation.
//
// The picture (verdict): shown only on a trained link (every lane of
// LANE_COUNT_SET with clock recovery, equalisation, symbol lock, and the
// lanes aligned) in normal operation (TRAINING_PATTERN_SET 0, scrambling
// on) with the port sending the video stream on exactly the LANE_COUNT_SET
// lanes with the same framing, entered from at least two periods of the idle
// pattern (a blanking start every 8192 symbols) after training, with the
// controller's link-rate select naming the rate the link runs at (2.7
// Gbit/s set, any other clear), from a running pipe with a defined depth no
// deeper than the display takes (6 and 8 bits per colour always, deeper
// when its EDID states it), whose transfer unit is 32 to 64 symbols, whose
// data M/N gives, with the
// real link clock and lanes and the pipe's bits per pixel, the pipe's pixel
// clock within 0.1 % (the stream clock the receiver regenerates), whose
// pixels fit the link's bandwidth, and whose
// raster at that clock is a timing the sink's EDID supports within 0.5 %
// (a sink without EDID, such as a VGA converter, takes any valid raster).
// Otherwise the verdict says what is wrong, naming the values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/EdidTimings.h"
#include "sim/devices/SinkDescription.h"
#include "sim/dp/DpDrive.h"
#include "sim/dp/DpLinkSignal.h"

namespace fl::sim {

class DpReceiver {
 public:
  static constexpr uint32_t kLinkBwSet = 0x100, kLaneCountSet = 0x101, kTrainingPatternSet = 0x102;
  static constexpr uint32_t kTrainingLaneSet = 0x103;
  static constexpr uint32_t kLaneStatus01 = 0x202, kLaneStatus23 = 0x203, kLaneAlignStatus = 0x204;
  static constexpr uint32_t kSinkStatus = 0x205, kAdjustRequest01 = 0x206, kAdjustRequest23 = 0x207;
  static constexpr uint32_t kSetPower = 0x600;
  static constexpr uint8_t kCrDone = 0x1, kEqDone = 0x2, kSymbolLocked = 0x4;
  static constexpr uint8_t kInterlaneAlignDone = 0x1;
  static constexpr uint8_t kScramblingDisabled = 0x20;
  static constexpr uint8_t kEnhancedFramingSet = 0x80;
  // How long the conditions must hold before a lane reports what it gained
  // (the training intervals a source waits by default).
  static constexpr uint64_t kClockRecoveryLockNs = 100'000;
  static constexpr uint64_t kEqualizationLockNs = 400'000;
  static constexpr double kLinkClockTolerance = 0.001;
  static constexpr double kPixelClockTolerance = 0.005;
  // The stream clock a receiver regenerates from data M/N follows the pipe
  // within 0.1 % (narrower than the 0.25 % a down-spread link averages low).
  static constexpr double kDataMnTolerance = 0.001;
  // The idle pattern the receiver aligns on before the stream: two of its
  // periods (a blanking start every 8192 link symbols).
  static constexpr double kIdleSymbolsBeforeVideo = 2 * 8192;
  static constexpr uint8_t kMaxSwingReached = 0x04, kMaxPreEmphasisReached = 0x20;

  DpReceiver(const DpCapabilities &capabilities, const DpTrainingNeeds &needs);

  // The swing classes the receiver measures the drive against (DisplayPort
  // levels by default; an eDP panel's receiver may take others).
  void set_swing_classes(const DpSwingClasses &classes) { classes_ = classes; }
  const DpSwingClasses &swing_classes() const { return classes_; }

  // The source wrote `dpcd[address]` (it held `before`); `now` is what the
  // port sends at the moment. Updates the status bytes.
  void written(uint32_t address, uint8_t before, uint8_t *dpcd, const DpLinkSignal &now);
  // Brings lock up to `now` and writes the status bytes 0x202..0x207.
  void update(uint8_t *dpcd, const DpLinkSignal &now);
  // While training, what TRAINING_LANEx_SET says against what the PHY
  // drives: empty when every lane in use says the real swing and
  // pre-emphasis, with MAX_SWING_REACHED at swing 3 and
  // MAX_PRE-EMPHASIS_REACHED at pre-emphasis 3; else what is wrong. The
  // sink looks when it is asked for its status.
  std::string lane_set_fault(const uint8_t *dpcd, const DpLinkSignal &now) const;

  struct Link {
    unsigned lanes = 0;  // LANE_COUNT_SET lanes (0 when it names none)
    bool clock_recovery[4] = {};
    bool equalized[4] = {};  // channel EQ done and symbol locked
    bool aligned = false;
    bool trained = false;
    std::string why_not;  // "lane 2 lost clock recovery", ...; empty when trained
  };
  // The link as of the last update.
  Link link(const uint8_t *dpcd) const;
  // Training passes begun: starts of pattern 1 in TRAINING_PATTERN_SET, and
  // writes of pattern 1 after a new link configuration.
  unsigned training_passes() const { return passes_; }
  // Why the last training pass that ended untrained failed (empty if none).
  const std::string &last_failure() const { return last_failure_; }

  // "shows image" or "no signal: ..." for what is sent now (after update).
  // max_bits_per_colour: the deepest colour the display takes (from its
  // EDID; 8 when it states none).
  std::string verdict(const uint8_t *dpcd, const DpLinkSignal &now, const EdidTimings &timings, bool has_edid,
                      unsigned max_bits_per_colour = 8) const;

 private:
  enum class Block { None, Swing, Other, Unsettled };
  struct Blocker {
    Block kind = Block::None;
    std::string text;
  };
  Blocker clock_recovery_blocker(unsigned lane, const uint8_t *dpcd, const DpLinkSignal &s) const;
  std::string equalization_blocker(unsigned lane, const DpLinkSignal &s) const;
  void follow_wire(const DpLinkSignal &s);
  static uint64_t IdleNeededNs(const DpLinkSignal &s);
  void reset();
  void adjust_requests(uint8_t *dpcd, const DpLinkSignal &s) const;

  DpCapabilities caps_;
  DpTrainingNeeds needs_;
  DpSwingClasses classes_;
  bool cr_[4] = {};
  bool eq_[4] = {};
  bool lost_[4] = {};
  uint64_t locked_to_[4] = {};  // sending_since_ns of the link each lane locked to
  // Since when the conditions to gain CR / EQ have held (a lane locking).
  struct Pending {
    bool active = false;
    uint64_t since_ns = 0;
    uint64_t link = 0;  // sending_since_ns of the link it started on
  };
  Pending cr_pending_[4], eq_pending_[4];
  // Whether a pending gain is complete at s.now_ns (starting it when not yet).
  static bool Locked(Pending &p, const DpLinkSignal &s, uint64_t latency_ns);
  std::string cr_why_[4];
  std::string eq_why_;
  std::string align_why_;  // why the lanes cannot align (PHY lane set-up), empty when they can
  // The pattern on the wire and since when (while the port is enabled), and
  // what was wrong with the way the port last entered the video stream.
  bool wire_known_ = false;
  DpWirePattern wire_ = DpWirePattern::Training1;
  uint64_t wire_since_ns_ = 0;
  std::string video_entry_why_;
  unsigned passes_ = 0;
  bool configured_ = false;  // link configuration written since the last start of pattern 1
  bool in_pass_ = false;  // a training pass began and has not yet ended trained or been left
  std::string last_failure_;
};

// The deepest colour an EDID says its display takes: bits 6-4 of byte 20
// of a revision 4 digital EDID (6, 8, 10, 12, 14, 16 bits per colour); 8
// when it states none (undefined, reserved, an older revision, analogue).
unsigned EdidMaxBitsPerColour(const std::vector<uint8_t> &edid);

// The link rate of a LINK_BW_SET / MAX_LINK_RATE code as a symbol clock
// (kHz); 0 for a code that names no rate.
double DpRateCodeSymbolKhz(uint8_t code);

}  // namespace fl::sim
