// Builder of binary video configuration tables; see VideoTableBuilder.h.
#include "sim/table/VideoTableBuilder.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace fl::sim {

namespace tf = table_format;

namespace {

void Put16(std::vector<uint8_t> &bytes, size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value);
  bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t> &bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

void Append16(std::vector<uint8_t> &bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void Append32(std::vector<uint8_t> &bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Require(bool condition, const std::string &message) {
  if (!condition) throw std::invalid_argument(message);
}

uint8_t CheckedU8(size_t value, const std::string &what) {
  Require(value <= 0xFF, what + " is " + std::to_string(value) + ", more than a u8 holds (255)");
  return static_cast<uint8_t>(value);
}

uint16_t CheckedU16(size_t value, const std::string &what) {
  Require(value <= 0xFFFF, what + " is " + std::to_string(value) + ", more than a u16 holds (65535)");
  return static_cast<uint16_t>(value);
}

uint32_t CheckedU32(size_t value, const std::string &what) {
  Require(value == static_cast<uint32_t>(value), what + " is " + std::to_string(value) + ", more than a u32 holds");
  return static_cast<uint32_t>(value);
}

}  // namespace

// ---------------------------------------------------------------------------
std::vector<uint8_t> GeneralOptionsPayload(const GeneralOptions &options) {
  std::vector<uint8_t> payload(tf::kGeneralPayloadSize, 0);
  if (options.rotate_180) payload[2] |= 0x04;
  if (options.downspread) payload[4] |= 0x08;
  if (options.downspread_with_branch) payload[4] |= 0x20;
  return payload;
}

std::array<uint8_t, tf::kChildDeviceSize> ChildDeviceEntry(const ChildDevice &device) {
  std::array<uint8_t, tf::kChildDeviceSize> entry{};
  entry[0] = static_cast<uint8_t>(device.handle);
  entry[1] = static_cast<uint8_t>(device.handle >> 8);
  entry[2] = static_cast<uint8_t>(device.type);
  entry[3] = static_cast<uint8_t>(device.type >> 8);
  entry[5] = device.drive;
  entry[7] = device.hdmi_drive;
  entry[16] = device.port;
  entry[19] = device.ddc_pin;
  entry[25] = device.aux_channel;
  entry[33] = device.probe_link;
  return entry;
}

std::vector<uint8_t> ChildDevicesPayload(const std::vector<ChildDevice> &devices) {
  Require(devices.size() <= tf::kChildDeviceCount,
          "block 2 holds 4 child-device entries, " + std::to_string(devices.size()) + " given");
  std::vector<uint8_t> payload(tf::kChildDevicesPayloadSize, 0);
  for (size_t i = 0; i < devices.size(); ++i) {
    auto entry = ChildDeviceEntry(devices[i]);
    std::copy(entry.begin(), entry.end(), payload.begin() + tf::kChildDeviceFirst + i * tf::kChildDeviceSize);
  }
  return payload;
}

std::vector<uint8_t> CombinationsPayload(const std::vector<Combination> &entries, std::optional<uint16_t> count) {
  Require(entries.size() <= tf::kMaxCombinations,
          "block 253 holds at most 16 combinations, " + std::to_string(entries.size()) + " given");
  std::vector<uint8_t> payload(tf::kCombinationsPayloadSize, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    payload[3 * i + 1] = entries[i].first;
    payload[3 * i + 2] = entries[i].second;
  }
  Put16(payload, tf::kCombinationCountOffset, count.value_or(static_cast<uint16_t>(entries.size())));
  return payload;
}

std::vector<uint8_t> EdpPanelsPayload(const std::array<EdpPanel, tf::kPanelCount> &panels) {
  std::vector<uint8_t> payload(tf::kEdpPanelsPayloadSize, 0);
  uint32_t depth = 0;
  uint16_t polling = 0, fast = 0;
  uint64_t drive = 0;
  for (unsigned pt = 0; pt < tf::kPanelCount; ++pt) {
    const EdpPanel &p = panels[pt];
    const std::string name = "block 27 panel " + std::to_string(pt) + " ";
    Put16(payload, 10 * pt + 0, p.power_up_delay);
    Put16(payload, 10 * pt + 2, p.backlight_on_delay);
    Put16(payload, 10 * pt + 4, p.backlight_off_delay);
    Put16(payload, 10 * pt + 6, p.power_down_delay);
    Put16(payload, 10 * pt + 8, p.power_cycle_delay);
    Require(p.colour_depth <= 3, name + "colour depth code is " + std::to_string(p.colour_depth) + ", a 2-bit field");
    depth |= static_cast<uint32_t>(p.colour_depth) << (2 * pt);
    Put16(payload, 164 + 2 * pt, p.link_parameters);
    if (p.power_up_polling) polling |= static_cast<uint16_t>(1u << pt);
    Require(p.drive_settings_table <= 15,
            name + "drive-settings selector is " + std::to_string(p.drive_settings_table) + ", a 4-bit field");
    drive |= static_cast<uint64_t>(p.drive_settings_table) << (4 * pt);
    if (p.fast_link_training) fast |= static_cast<uint16_t>(1u << pt);
    Put16(payload, 216 + 4 * pt, p.pwm_on_delay);
    Put16(payload, 218 + 4 * pt, p.pwm_off_delay);
  }
  Put32(payload, 160, depth);
  Put16(payload, 202, polling);
  Put32(payload, 204, static_cast<uint32_t>(drive));
  Put32(payload, 208, static_cast<uint32_t>(drive >> 32));
  Put16(payload, 212, fast);
  return payload;
}

std::vector<uint8_t> PanelTypePayload(const PanelType &type) {
  std::vector<uint8_t> payload(tf::kPanelTypePayloadSize, 0);
  payload[0] = type.panel_index;
  if (type.edid_from_panel) payload[2] |= 0x40;
  Put16(payload, 8, type.downspread_bits);
  return payload;
}

std::vector<uint8_t> PanelTimingsPayload(const std::array<PanelTimingEntry, tf::kPanelCount> &entries) {
  std::vector<uint8_t> payload(tf::kPanelTimingsPayloadSize, 0);
  for (unsigned pt = 0; pt < tf::kPanelCount; ++pt) {
    const size_t base = tf::kPanelTimingEntrySize * pt;
    std::copy(entries[pt].timing.begin(), entries[pt].timing.end(), payload.begin() + base + 38);
    std::copy(entries[pt].identity.begin(), entries[pt].identity.end(), payload.begin() + base + 56);
  }
  return payload;
}

std::array<uint8_t, 18> EncodeDetailedTiming(const DetailedTiming &t) {
  Require(t.pixel_clock_khz % 10 == 0, "detailed timing pixel clock " + std::to_string(t.pixel_clock_khz) +
                                           " kHz is not a multiple of 10 kHz");
  Require(t.pixel_clock_khz / 10 <= 0xFFFF, "detailed timing pixel clock " + std::to_string(t.pixel_clock_khz) +
                                                " kHz exceeds 655350 kHz");
  auto check = [](uint32_t value, uint32_t limit, const char *what) {
    Require(value <= limit, std::string("detailed timing ") + what + " is " + std::to_string(value) +
                                ", the field holds up to " + std::to_string(limit));
  };
  check(t.h_active, 4095, "horizontal active");
  check(t.h_blank, 4095, "horizontal blank");
  check(t.v_active, 4095, "vertical active");
  check(t.v_blank, 4095, "vertical blank");
  check(t.h_sync_offset, 1023, "horizontal sync offset");
  check(t.h_sync_width, 1023, "horizontal sync width");
  check(t.v_sync_offset, 63, "vertical sync offset");
  check(t.v_sync_width, 63, "vertical sync width");
  check(t.h_image_mm, 4095, "horizontal image size");
  check(t.v_image_mm, 4095, "vertical image size");
  std::array<uint8_t, 18> d{};
  const uint16_t clock = static_cast<uint16_t>(t.pixel_clock_khz / 10);
  d[0] = static_cast<uint8_t>(clock);
  d[1] = static_cast<uint8_t>(clock >> 8);
  d[2] = static_cast<uint8_t>(t.h_active);
  d[3] = static_cast<uint8_t>(t.h_blank);
  d[4] = static_cast<uint8_t>(((t.h_active >> 8) << 4) | (t.h_blank >> 8));
  d[5] = static_cast<uint8_t>(t.v_active);
  d[6] = static_cast<uint8_t>(t.v_blank);
  d[7] = static_cast<uint8_t>(((t.v_active >> 8) << 4) | (t.v_blank >> 8));
  d[8] = static_cast<uint8_t>(t.h_sync_offset);
  d[9] = static_cast<uint8_t>(t.h_sync_width);
  d[10] = static_cast<uint8_t>(((t.v_sync_offset & 0xF) << 4) | (t.v_sync_width & 0xF));
  d[11] = static_cast<uint8_t>(((t.h_sync_offset >> 8) << 6) | ((t.h_sync_width >> 8) << 4) |
                               ((t.v_sync_offset >> 4) << 2) | (t.v_sync_width >> 4));
  d[12] = static_cast<uint8_t>(t.h_image_mm);
  d[13] = static_cast<uint8_t>(t.v_image_mm);
  d[14] = static_cast<uint8_t>(((t.h_image_mm >> 8) << 4) | (t.v_image_mm >> 8));
  d[17] = t.flags;
  return d;
}

std::vector<uint8_t> BacklightPayload(const std::array<BacklightEntry, tf::kPanelCount> &entries) {
  std::vector<uint8_t> payload(tf::kBacklightPayloadSize, 0);
  for (unsigned pt = 0; pt < tf::kPanelCount; ++pt) {
    const BacklightEntry &e = entries[pt];
    const std::string name = "block 43 panel " + std::to_string(pt) + " ";
    Require(e.type <= 3, name + "backlight type is " + std::to_string(e.type) + ", a 2-bit field");
    Require(e.control <= 15, name + "PWM source is " + std::to_string(e.control) + ", a 4-bit field");
    Require(e.controller <= 15, name + "controller is " + std::to_string(e.controller) + ", a 4-bit field");
    payload[1 + 6 * pt] = static_cast<uint8_t>(e.type | (e.inverted ? 0x04 : 0));
    Put16(payload, 2 + 6 * pt, e.pwm_frequency_hz);
    payload[97 + pt] = e.brightness;
    payload[113 + pt] = static_cast<uint8_t>(e.control | (e.controller << 4));
  }
  return payload;
}

std::vector<uint8_t> BootResolutionPayload(const BootResolution &resolution) {
  std::vector<uint8_t> payload(tf::kBootResolutionPayloadSize, 0);
  payload[0] = resolution.enabled ? 1 : 0;
  Put32(payload, 1, resolution.width);
  Put32(payload, 5, resolution.height);
  return payload;
}

std::array<uint8_t, tf::kDsiConfigSize> EncodeDsiConfig(const DsiConfigRecord &r) {
  std::vector<uint8_t> bytes(tf::kDsiConfigSize, 0);
  Put16(bytes, 0x00, r.panel_id);
  Put32(bytes, 0x02, r.mode_flags);
  Put16(bytes, 0x06, r.link_flags);
  Put32(bytes, 0x0B, r.target_bit_rate);
  bytes[0x17] = r.host_flags;
  Put16(bytes, 0x18, r.dphy_flags);
  Put32(bytes, 0x1A, r.config_10);
  Put32(bytes, 0x1E, r.config_14);
  Put32(bytes, 0x22, r.config_18);
  Put16(bytes, 0x26, r.config_1c);
  Put16(bytes, 0x2A, r.config_50);
  Put32(bytes, 0x32, r.byte_clock_count);
  Put32(bytes, 0x36, r.dphy_counts);
  Put32(bytes, 0x3A, r.clock_lane_switch);
  Put32(bytes, 0x3E, r.data_lane_switch);
  bytes[0x5E] = r.prepare_1;
  bytes[0x61] = r.trail_1;
  Put16(bytes, 0x62, r.clock_prepare_zero);
  bytes[0x68] = r.prepare_2;
  Put16(bytes, 0x69, r.data_prepare_zero);
  bytes[0x6E] = r.trail_2;
  std::array<uint8_t, tf::kDsiConfigSize> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

std::vector<uint8_t> DsiPanelsPayload(const std::array<DsiPanelRecord, tf::kDsiPanelCount> &panels) {
  std::vector<uint8_t> payload(tf::kDsiPanelsPayloadSize, 0);
  for (unsigned pt = 0; pt < tf::kDsiPanelCount; ++pt) {
    const DsiPanelRecord &p = panels[pt];
    std::copy(p.config.begin(), p.config.end(), payload.begin() + tf::kDsiConfigSize * pt);
    for (unsigned i = 0; i < 5; ++i) Put16(payload, 732 + 10 * pt + 2 * i, p.panel_delays[i]);
    for (unsigned i = 0; i < 2; ++i) Put16(payload, 792 + 4 * pt + 2 * i, p.backlight_delays[i]);
    payload[816 + pt] = p.pmic_i2c_bus;
  }
  return payload;
}

// ---------------------------------------------------------------------------
std::vector<uint8_t> EncodeSequenceElement(const sequence::Element &element, uint8_t version) {
  const bool v3 = version >= 3;
  std::vector<uint8_t> body;  // bytes after the type byte (and the v3 size byte)
  uint8_t type = 0;
  std::visit(
      [&](const auto &e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, sequence::SendPacket>) {
          type = 1;
          body.push_back(e.flags);
          body.push_back(e.data_type);
          Append16(body, CheckedU16(e.payload.size(), "packet element payload length"));
          body.insert(body.end(), e.payload.begin(), e.payload.end());
        } else if constexpr (std::is_same_v<T, sequence::Wait>) {
          type = 2;
          Append32(body, e.microseconds);
        } else if constexpr (std::is_same_v<T, sequence::SetGpio>) {
          type = 3;
          if (v3) body.push_back(0);
          body.push_back(e.number);
          body.push_back(e.value);
        } else if constexpr (std::is_same_v<T, sequence::I2cWrite>) {
          type = 4;
          body.push_back(0);
          body.push_back(e.bus_selector);
          body.push_back(e.bus);
          Append16(body, e.address);
          body.push_back(e.reg);
          body.push_back(CheckedU8(e.payload.size(), "I2C element payload length"));
          body.insert(body.end(), e.payload.begin(), e.payload.end());
        } else if constexpr (std::is_same_v<T, sequence::Skipped>) {
          Require(v3, "element type 5 exists only from sequence block version 3");
          type = 5;
          body.insert(body.end(), 5, 0);
          body.push_back(CheckedU8(e.bytes.size(), "type-5 element length"));
          body.insert(body.end(), e.bytes.begin(), e.bytes.end());
        } else if constexpr (std::is_same_v<T, sequence::PmicUpdate>) {
          Require(v3, "element type 6 exists only from sequence block version 3");
          type = 6;
          body.push_back(0);
          Append16(body, e.address);
          Append32(body, e.reg);
          Append32(body, e.value);
          Append32(body, e.mask);
        } else {
          type = e.type;
          body = e.bytes;
        }
      },
      element);
  std::vector<uint8_t> out;
  out.push_back(type);
  if (v3) out.push_back(CheckedU8(body.size(), "element size"));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> PanelSequencesPayload(const PanelSequenceBlock &block) {
  const bool v3 = block.version >= 3;
  std::vector<uint8_t> area;
  for (const PanelSequenceEntry &panel : block.panels) {
    std::vector<uint8_t> data;
    for (const PanelSequence &seq : panel.sequences) {
      std::vector<uint8_t> elements;
      for (const auto &element : seq.elements) {
        auto bytes = EncodeSequenceElement(element, block.version);
        elements.insert(elements.end(), bytes.begin(), bytes.end());
      }
      elements.push_back(0);  // end of the sequence
      data.push_back(seq.id);
      if (v3) Append32(data, CheckedU32(elements.size(), "sequence size"));
      data.insert(data.end(), elements.begin(), elements.end());
    }
    data.push_back(0);  // end of the panel's sequences
    area.push_back(panel.panel_index);
    if (v3) {
      Append32(area, CheckedU32(data.size(), "panel entry length"));
    } else {
      Append16(area, CheckedU16(data.size(), "panel entry length"));
    }
    area.insert(area.end(), data.begin(), data.end());
  }
  std::vector<uint8_t> payload;
  payload.push_back(block.version);
  if (v3) Append32(payload, CheckedU32(area.size(), "panel entry area size"));
  payload.insert(payload.end(), area.begin(), area.end());
  return payload;
}

// ---------------------------------------------------------------------------
VideoTableBuilder::VideoTableBuilder() {
  signature({'V', 'I', 'D', '-'});
  version(200);
}

VideoTableBuilder &VideoTableBuilder::version(uint16_t value) {
  header_[tf::kVersionOffset] = static_cast<uint8_t>(value);
  header_[tf::kVersionOffset + 1] = static_cast<uint8_t>(value >> 8);
  return *this;
}

VideoTableBuilder &VideoTableBuilder::signature(std::array<uint8_t, 4> bytes) {
  std::copy(bytes.begin(), bytes.end(), header_.begin());
  return *this;
}

VideoTableBuilder &VideoTableBuilder::signature_sum(unsigned sum) {
  Require(sum <= 4 * 255, "a signature of four bytes sums to at most 1020, " + std::to_string(sum) + " asked");
  std::array<uint8_t, 4> bytes{};
  unsigned left = sum;
  for (auto &b : bytes) {
    b = static_cast<uint8_t>(std::min(left, 255u));
    left -= b;
  }
  return signature(bytes);
}

VideoTableBuilder &VideoTableBuilder::size_field(uint16_t value) {
  size_field_ = value;
  return *this;
}

VideoTableBuilder &VideoTableBuilder::header_byte(uint32_t offset, uint8_t value) {
  Require(offset < tf::kFirstBlockOffset, "header byte offset " + std::to_string(offset) + " is not below 70");
  header_[offset] = value;
  return *this;
}

VideoTableBuilder &VideoTableBuilder::block(uint8_t id, const std::vector<uint8_t> &payload) {
  const uint16_t size = CheckedU16(payload.size(), "block " + std::to_string(id) + " payload size");
  return block_with_size(id, size, payload);
}

VideoTableBuilder &VideoTableBuilder::block_with_size(uint8_t id, uint16_t size, const std::vector<uint8_t> &payload) {
  blocks_.push_back(id);
  Append16(blocks_, size);
  blocks_.insert(blocks_.end(), payload.begin(), payload.end());
  return *this;
}

VideoTableBuilder &VideoTableBuilder::raw(const std::vector<uint8_t> &bytes) {
  blocks_.insert(blocks_.end(), bytes.begin(), bytes.end());
  return *this;
}

VideoTableBuilder &VideoTableBuilder::general(const GeneralOptions &options) {
  return block(tf::kBlockGeneral, GeneralOptionsPayload(options));
}
VideoTableBuilder &VideoTableBuilder::child_devices(const std::vector<ChildDevice> &devices) {
  return block(tf::kBlockChildDevices, ChildDevicesPayload(devices));
}
VideoTableBuilder &VideoTableBuilder::combinations(const std::vector<Combination> &entries,
                                                   std::optional<uint16_t> count) {
  return block(tf::kBlockCombinations, CombinationsPayload(entries, count));
}
VideoTableBuilder &VideoTableBuilder::edp_panels(const std::array<EdpPanel, tf::kPanelCount> &panels) {
  return block(tf::kBlockEdpPanels, EdpPanelsPayload(panels));
}
VideoTableBuilder &VideoTableBuilder::panel_type(const PanelType &type) {
  return block(tf::kBlockPanelType, PanelTypePayload(type));
}
VideoTableBuilder &VideoTableBuilder::panel_timings(const std::array<PanelTimingEntry, tf::kPanelCount> &entries) {
  return block(tf::kBlockPanelTimings, PanelTimingsPayload(entries));
}
VideoTableBuilder &VideoTableBuilder::backlight(const std::array<BacklightEntry, tf::kPanelCount> &entries) {
  return block(tf::kBlockBacklight, BacklightPayload(entries));
}
VideoTableBuilder &VideoTableBuilder::boot_resolution(const BootResolution &resolution) {
  return block(tf::kBlockBootResolution, BootResolutionPayload(resolution));
}
VideoTableBuilder &VideoTableBuilder::dsi_panels(const std::array<DsiPanelRecord, tf::kDsiPanelCount> &panels) {
  return block(tf::kBlockDsiPanels, DsiPanelsPayload(panels));
}
VideoTableBuilder &VideoTableBuilder::panel_sequences(const PanelSequenceBlock &sequences) {
  return block(tf::kBlockDsiSequences, PanelSequencesPayload(sequences));
}

uint32_t VideoTableBuilder::next_block_offset() const {
  return static_cast<uint32_t>(tf::kFirstBlockOffset + blocks_.size());
}

std::vector<uint8_t> VideoTableBuilder::build() const {
  std::vector<uint8_t> table(header_.begin(), header_.end());
  table.insert(table.end(), blocks_.begin(), blocks_.end());
  uint16_t size = 0;
  if (size_field_) {
    size = *size_field_;
  } else {
    if (table.size() > tf::kMaxTableSize) {
      throw std::length_error("the table is " + std::to_string(table.size()) +
                              " bytes, more than its u16 size field can state (65535)");
    }
    size = static_cast<uint16_t>(table.size());
  }
  Put16(table, tf::kSizeOffset, size);
  return table;
}

std::vector<uint8_t> TruncateTable(const std::vector<uint8_t> &table, size_t length) {
  std::vector<uint8_t> out(table.begin(), table.begin() + std::min(length, table.size()));
  return out;
}

}  // namespace fl::sim
