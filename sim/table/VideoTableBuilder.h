// Builds binary video configuration tables: the header (signature, size
// field, block-area version), blocks appended one after the other, and
// payload builders for every block the driver reads. Hostile tables (wrong sums, wrong size fields, blocks
// whose size field lies, truncated tables) are built through the raw
// operations, which write exactly what they are given.
//
// The layout (header, block ids, payload offsets) is TableLayout.h.
//
// Misuse of the structured builders (a value that does not fit its field, a
// fifth child device, a seventeenth combination) throws std::invalid_argument
// with a message naming the field; the raw operations never throw for content.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sim/table/TableLayout.h"

namespace fl::sim {

// ---------------------------------------------------------------------------
// Block 1: general options.
struct GeneralOptions {
  bool rotate_180 = false;              // byte 2 bit 2 (read from version 181)
  bool downspread = false;              // byte 4 bit 3
  bool downspread_with_branch = false;  // byte 4 bit 5
};
std::vector<uint8_t> GeneralOptionsPayload(const GeneralOptions &options);

// Block 2: one child-device entry of 37 bytes.
struct ChildDevice {
  uint16_t handle = 0;       // offset 0
  uint16_t type = 0;         // offset 2
  uint8_t drive = 0;         // offset 5: bit 6 override, bits 5-3 swing, bits 2-0 pre-emphasis
  uint8_t hdmi_drive = 0;    // offset 7
  uint8_t port = 0;          // offset 16
  uint8_t ddc_pin = 0;       // offset 19
  uint8_t aux_channel = 0;   // offset 25
  uint8_t probe_link = 0;    // offset 33 (not 0: train the link at detection)
};
std::array<uint8_t, table_format::kChildDeviceSize> ChildDeviceEntry(const ChildDevice &device);
// Up to four entries; missing ones are all zero (type 0: creates nothing).
std::vector<uint8_t> ChildDevicesPayload(const std::vector<ChildDevice> &devices);

// Block 253: output-set combinations. Each entry names one or two device
// mask bits (second 0 for a single device).
struct Combination {
  uint8_t first = 0;
  uint8_t second = 0;
};
// Up to 16 entries; Count overrides the stored count (hostile tables).
std::vector<uint8_t> CombinationsPayload(const std::vector<Combination> &entries,
                                         std::optional<uint16_t> count = std::nullopt);

// Block 27: embedded DisplayPort panel data, one record per panel index.
struct EdpPanel {
  uint16_t power_up_delay = 0;       // 100 us units
  uint16_t backlight_on_delay = 0;
  uint16_t backlight_off_delay = 0;
  uint16_t power_down_delay = 0;
  uint16_t power_cycle_delay = 0;    // 100 us units as stored
  uint8_t colour_depth = 0;          // 2-bit code: 0 18 bpp, 1 24, 2 30
  uint16_t link_parameters = 0;      // bits 3-0 rate, 7-4 lanes, 11-8 pre-emphasis, 15-12 swing
  bool power_up_polling = false;     // version 168
  uint8_t drive_settings_table = 0;  // 4-bit selector
  bool fast_link_training = false;   // version 182
  uint16_t pwm_on_delay = 0;         // version 186
  uint16_t pwm_off_delay = 0;
};
std::vector<uint8_t> EdpPanelsPayload(const std::array<EdpPanel, table_format::kPanelCount> &panels);

// Block 40: panel type selection.
struct PanelType {
  uint8_t panel_index = 0;         // byte 0
  bool edid_from_panel = false;    // byte 2 bit 6
  uint16_t downspread_bits = 0;    // u16 at 8, one bit per panel
};
std::vector<uint8_t> PanelTypePayload(const PanelType &type);

// Block 42: panel timing and identity per panel index.
struct PanelTimingEntry {
  std::array<uint8_t, 18> timing{};    // detailed timing descriptor, entry offset 38
  std::array<uint8_t, 10> identity{};  // EDID bytes 8..17 layout, entry offset 56
};
std::vector<uint8_t> PanelTimingsPayload(const std::array<PanelTimingEntry, table_format::kPanelCount> &entries);
// An 18-byte detailed timing descriptor (VESA EDID layout) from its fields.
struct DetailedTiming {
  uint32_t pixel_clock_khz = 0;  // stored in units of 10 kHz
  uint16_t h_active = 0, h_blank = 0, h_sync_offset = 0, h_sync_width = 0;
  uint16_t v_active = 0, v_blank = 0, v_sync_offset = 0, v_sync_width = 0;
  uint16_t h_image_mm = 0, v_image_mm = 0;
  uint8_t flags = 0x1E;  // byte 17: digital separate sync, both positive
};
std::array<uint8_t, 18> EncodeDetailedTiming(const DetailedTiming &timing);

// Block 43: backlight data per panel index.
struct BacklightEntry {
  uint8_t type = 0;             // bits 1-0 of the flags byte (2 = PWM)
  bool inverted = false;        // bit 2 of the flags byte
  uint16_t pwm_frequency_hz = 0;
  uint8_t brightness = 0;       // byte 97 + pt
  uint8_t control = 0;          // bits 3-0 of byte 113 + pt (version 191)
  uint8_t controller = 0;       // bits 7-4 of byte 113 + pt (version 191)
};
std::vector<uint8_t> BacklightPayload(const std::array<BacklightEntry, table_format::kPanelCount> &entries);

// Block 51: boot resolution (read from version 172).
struct BootResolution {
  bool enabled = false;
  uint32_t width = 0;
  uint32_t height = 0;
};
std::vector<uint8_t> BootResolutionPayload(const BootResolution &resolution);

// Block 52: DSI panel configuration. A DSI_CONFIG record of 122 bytes, with
// the fields the system uses (all other bytes zero).
struct DsiConfigRecord {
  uint16_t panel_id = 0;              // 0x00: 0 = described by block 53
  uint32_t mode_flags = 0;            // 0x02: bits 7-6 transfer mode, 9 backlight, 13-10 pixel format, 16
  uint16_t link_flags = 0;            // 0x06: bits 1-0 dual link, 3-2 lanes - 1, 6-4 overlap, 7
  uint32_t target_bit_rate = 0;       // 0x0B: kbit/s per lane in burst mode
  uint8_t host_flags = 0;             // 0x17: bits 1-0
  uint16_t dphy_flags = 0;            // 0x18: bit 0 D-PHY words given, bits 2-1
  uint32_t config_10 = 0;             // 0x1A
  uint32_t config_14 = 0;             // 0x1E
  uint32_t config_18 = 0;             // 0x22
  uint16_t config_1c = 0;             // 0x26
  uint16_t config_50 = 0;             // 0x2A
  uint32_t byte_clock_count = 0;      // 0x32
  uint32_t dphy_counts = 0;           // 0x36
  uint32_t clock_lane_switch = 0;     // 0x3A
  uint32_t data_lane_switch = 0;      // 0x3E
  uint8_t prepare_1 = 0;              // 0x5E
  uint8_t trail_1 = 0;                // 0x61
  uint16_t clock_prepare_zero = 0;    // 0x62
  uint8_t prepare_2 = 0;              // 0x68
  uint16_t data_prepare_zero = 0;     // 0x69
  uint8_t trail_2 = 0;                // 0x6E
};
std::array<uint8_t, table_format::kDsiConfigSize> EncodeDsiConfig(const DsiConfigRecord &record);

struct DsiPanelRecord {
  std::array<uint8_t, table_format::kDsiConfigSize> config{};  // EncodeDsiConfig or raw
  std::array<uint16_t, 5> panel_delays{};      // version 177, 100 us units
  std::array<uint16_t, 2> backlight_delays{};  // version 186
  uint8_t pmic_i2c_bus = 0;                    // version 190
};
std::vector<uint8_t> DsiPanelsPayload(const std::array<DsiPanelRecord, table_format::kDsiPanelCount> &panels);

// Block 53: DSI panel command sequences.
namespace sequence {
struct SendPacket {  // type 1
  uint8_t flags = 0;  // bit 0 high speed, bits 2-1 virtual channel, bits 4-3 port
  uint8_t data_type = 0;
  std::vector<uint8_t> payload;
};
struct Wait {  // type 2
  uint32_t microseconds = 0;
};
struct SetGpio {  // type 3
  uint8_t number = 0;
  uint8_t value = 0;
};
struct I2cWrite {  // type 4
  uint8_t bus_selector = 0;  // 0xFF: the DDC bus controller
  uint8_t bus = 0;
  uint16_t address = 0;
  uint8_t reg = 0;
  std::vector<uint8_t> payload;
};
struct Skipped {  // type 5, version 3 and later
  std::vector<uint8_t> bytes;
};
struct PmicUpdate {  // type 6, version 3 and later
  uint16_t address = 0;
  uint32_t reg = 0;
  uint32_t value = 0;
  uint32_t mask = 0;
};
// Any type byte followed by the bytes given (after the v3 size byte, which
// is written as their count).
struct RawElement {
  uint8_t type = 0;
  std::vector<uint8_t> bytes;
};
using Element = std::variant<SendPacket, Wait, SetGpio, I2cWrite, Skipped, PmicUpdate, RawElement>;
}  // namespace sequence

struct PanelSequence {
  uint8_t id = 0;  // 1..9 (version below 3), 1..11 (version 3 and later)
  std::vector<sequence::Element> elements;
};
struct PanelSequenceEntry {
  uint8_t panel_index = 0;
  std::vector<PanelSequence> sequences;
};
struct PanelSequenceBlock {
  uint8_t version = 3;
  std::vector<PanelSequenceEntry> panels;
};
// Element bytes for the given block version (type byte first).
std::vector<uint8_t> EncodeSequenceElement(const sequence::Element &element, uint8_t version);
std::vector<uint8_t> PanelSequencesPayload(const PanelSequenceBlock &block);

// ---------------------------------------------------------------------------
// The table.
class VideoTableBuilder {
 public:
  VideoTableBuilder();

  // Block-area version (u16 at offset 64). Default 200.
  VideoTableBuilder &version(uint16_t value);
  // Signature bytes as given (default "VID-", whose bytes sum to 272).
  VideoTableBuilder &signature(std::array<uint8_t, 4> bytes);
  // Signature whose bytes sum to the given value (0..1020), for tests of a
  // wrong sum.
  VideoTableBuilder &signature_sum(unsigned sum);
  // Size field override; by default it is the built table's length.
  VideoTableBuilder &size_field(uint16_t value);
  // A header byte at an offset below 70 (other than what the builder sets).
  VideoTableBuilder &header_byte(uint32_t offset, uint8_t value);

  // A block with its true size (throws when the payload exceeds 0xFFFF).
  VideoTableBuilder &block(uint8_t id, const std::vector<uint8_t> &payload);
  // A block whose size field is written as given, followed by the payload
  // bytes as given (which may be shorter or longer than the field says).
  VideoTableBuilder &block_with_size(uint8_t id, uint16_t size_field, const std::vector<uint8_t> &payload);
  // Bytes appended to the block area as they are.
  VideoTableBuilder &raw(const std::vector<uint8_t> &bytes);

  // Structured blocks.
  VideoTableBuilder &general(const GeneralOptions &options);
  VideoTableBuilder &child_devices(const std::vector<ChildDevice> &devices);
  VideoTableBuilder &combinations(const std::vector<Combination> &entries,
                                  std::optional<uint16_t> count = std::nullopt);
  VideoTableBuilder &edp_panels(const std::array<EdpPanel, table_format::kPanelCount> &panels);
  VideoTableBuilder &panel_type(const PanelType &type);
  VideoTableBuilder &panel_timings(const std::array<PanelTimingEntry, table_format::kPanelCount> &entries);
  VideoTableBuilder &backlight(const std::array<BacklightEntry, table_format::kPanelCount> &entries);
  VideoTableBuilder &boot_resolution(const BootResolution &resolution);
  VideoTableBuilder &dsi_panels(const std::array<DsiPanelRecord, table_format::kDsiPanelCount> &panels);
  VideoTableBuilder &panel_sequences(const PanelSequenceBlock &block);

  // Offset in the table at which the next block will start.
  uint32_t next_block_offset() const;
  // The table bytes. Throws std::length_error when the table would exceed
  // 65535 bytes and no size field override is set.
  std::vector<uint8_t> build() const;

 private:
  std::array<uint8_t, table_format::kFirstBlockOffset> header_{};
  std::vector<uint8_t> blocks_;
  std::optional<uint16_t> size_field_;
};

// A table prefix of N bytes (N may cut a block or the header).
std::vector<uint8_t> TruncateTable(const std::vector<uint8_t> &table, size_t length);

}  // namespace fl::sim
