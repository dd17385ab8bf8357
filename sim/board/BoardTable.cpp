// The structured table description of a board; see BoardTable.h.
#include "sim/board/BoardTable.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "sim/table/VideoTableBuilder.h"

namespace fl::sim {

namespace tf = table_format;

namespace {

// Names of the child-device type codes. An HDMI connector is also driven as
// DVI, so "hdmi" and "hdmi-dvi" are the same code.
struct TypeName {
  std::string_view name;
  uint16_t code;
};
// ReadChildDevice uses an entry's index here to get from a name to its code, and
// ChildDeviceTypeName returns the first entry with a matching code. "hdmi" must therefore stay
// ahead of "hdmi-dvi", or the reported name of that code changes.
constexpr TypeName kChildTypes[] = {
    {"hdmi", tf::kTypeHdmi},   {"dvi", tf::kTypeDvi},   {"dp", tf::kTypeDp},
    {"hdmi-dvi", tf::kTypeHdmi}, {"dp-dvi", tf::kTypeDpDvi}, {"dp-hdmi-dvi", tf::kTypeDpHdmiDvi},
    {"edp", tf::kTypeEdp},     {"dsi", tf::kTypeDsi},
};

// Reads one entry of "child_devices". Handle and type must be present; the other keys are
// optional, and a device without them keeps the defaults of ChildDevice.
ChildDevice ReadChildDevice(const JsonCursor &c) {
  c.expect_object({"handle", "type", "port", "ddc_pin", "aux_channel", "hdmi_drive", "drive", "probe_link"});
  ChildDevice d;
  d.handle = c.required("handle").as_unsigned<uint16_t>();
  {
    std::vector<std::string_view> names;
    for (const TypeName &t : kChildTypes) names.push_back(t.name);
    uint64_t number = 0;
    // The type may be a name or a raw code up to 0xFFFF. The names are listed in kChildTypes
    // order, so a returned index inside the list picks the code directly: "dp-dvi" gives index 4.
    // An index past the end means a number was given, and it is used as it stands.
    const size_t index = c.required("type").one_of(names, true, 0xFFFF, &number);
    d.type = index < names.size() ? kChildTypes[index].code : static_cast<uint16_t>(number);
  }
  c.read("port", d.port);
  c.read("ddc_pin", d.ddc_pin);
  c.read("aux_channel", d.aux_channel);
  c.read("hdmi_drive", d.hdmi_drive);
  if (auto drive = c.find("drive")) {
    // The drive byte can be given by its parts or as one raw number. The raw form can also set bit
    // 7, which the parts cannot reach.
    if (drive->is_object()) {
      drive->expect_object({"override", "swing", "pre_emphasis"});
      bool override_levels = false;
      uint8_t swing = 0, pre_emphasis = 0;
      drive->read("override", override_levels);
      drive->read_bits("swing", swing, 7);
      drive->read_bits("pre_emphasis", pre_emphasis, 7);
      // Pre-emphasis takes bits 0 to 2, swing bits 3 to 5 and the override flag bit 6. The limit
      // of 7 on both levels keeps them out of each other's bits. Override with swing 2 and
      // pre-emphasis 1 gives 0x40 | 0x10 | 0x01 = 0x51.
      d.drive = static_cast<uint8_t>((override_levels ? 0x40 : 0) | swing << 3 | pre_emphasis);
    } else {
      d.drive = drive->as_unsigned<uint8_t>();
    }
  }
  if (auto probe = c.find("probe_link")) {
    // A boolean becomes 1 or 0, while a number is stored unchanged so that a board can also
    // describe other byte values.
    d.probe_link = probe->json().is_boolean() ? (probe->boolean() ? 1 : 0) : probe->as_unsigned<uint8_t>();
  }
  return d;
}

// Reads one entry of "edp_panels"; BuildDescribedTable calls it through ReadPerPanel, which has
// already dealt with null entries. No key is required here.
EdpPanel ReadEdpPanel(const JsonCursor &c) {
  c.expect_object({"power_up_delay", "backlight_on_delay", "backlight_off_delay", "power_down_delay",
                   "power_cycle_delay", "colour_depth", "link_parameters", "power_up_polling",
                   "drive_settings_table", "fast_link_training", "pwm_on_delay", "pwm_off_delay"});
  EdpPanel p;
  c.read("power_up_delay", p.power_up_delay);
  c.read("backlight_on_delay", p.backlight_on_delay);
  c.read("backlight_off_delay", p.backlight_off_delay);
  c.read("power_down_delay", p.power_down_delay);
  c.read("power_cycle_delay", p.power_cycle_delay);
  // The limit of 3 keeps the colour depth within two bits, because it is not a whole byte of its
  // own like the flags around it.
  c.read_bits("colour_depth", p.colour_depth, 3);
  if (auto link = c.find("link_parameters")) {
    if (link->is_object()) {
      link->expect_object({"rate", "lanes", "pre_emphasis", "swing"});
      uint16_t rate = 0, lanes = 0, pre_emphasis = 0, swing = 0;
      link->read_bits("rate", rate, 15);
      link->read_bits("lanes", lanes, 15);
      link->read_bits("pre_emphasis", pre_emphasis, 15);
      link->read_bits("swing", swing, 15);
      // Four fields of four bits each, rate lowest and swing highest. The limit of 15 on each one
      // stops it from running into its neighbour. Rate 1, lanes 3, pre-emphasis 0 and swing 2 give
      // 0x0001 | 0x0030 | 0x2000 = 0x2031.
      p.link_parameters = static_cast<uint16_t>(rate | lanes << 4 | pre_emphasis << 8 | swing << 12);
    } else {
      p.link_parameters = link->as_unsigned<uint16_t>();
    }
  }
  c.read("power_up_polling", p.power_up_polling);
  c.read_bits("drive_settings_table", p.drive_settings_table, 15);
  c.read("fast_link_training", p.fast_link_training);
  c.read("pwm_on_delay", p.pwm_on_delay);
  c.read("pwm_off_delay", p.pwm_off_delay);
  return p;
}

// Returns the 18-byte EDID form of a timing. Anything but an object must supply exactly those 18
// bytes, which are copied without a check of their content; an object is range-checked field by
// field and then encoded.
std::array<uint8_t, 18> ReadDetailedTiming(const JsonCursor &c) {
  if (!c.is_object()) {
    auto bytes = c.bytes(18, 18);
    std::array<uint8_t, 18> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
  }
  c.expect_object({"pixel_clock_khz", "h_active", "h_blank", "h_sync_offset", "h_sync_width", "v_active",
                   "v_blank", "v_sync_offset", "v_sync_width", "h_image_mm", "v_image_mm", "flags"});
  DetailedTiming t;
  auto clock = c.required("pixel_clock_khz");
  // The clock is held in 16 bits in units of 10 kHz, so 65535 * 10 = 655350 kHz is the largest
  // that fits.
  t.pixel_clock_khz = static_cast<uint32_t>(clock.unsigned_value(0, 655350));
  // A clock that cannot be stored exactly is refused, not rounded: 148500 becomes 14850 units,
  // while 148505 fails at its own key.
  if (t.pixel_clock_khz % 10 != 0) {
    clock.fail("the pixel clock is stored in units of 10 kHz; " + std::to_string(t.pixel_clock_khz) +
               " is not a multiple of 10");
  }
  // Active and blank sizes have 12 bits each in a detailed timing, hence 4095. These four and the
  // clock are required, since no timing can be formed without them.
  t.h_active = c.required("h_active").as_unsigned<uint16_t>(4095);
  t.h_blank = c.required("h_blank").as_unsigned<uint16_t>(4095);
  t.v_active = c.required("v_active").as_unsigned<uint16_t>(4095);
  t.v_blank = c.required("v_blank").as_unsigned<uint16_t>(4095);
  // The sync fields are narrower than the sizes: 10 bits horizontally (1023) and 6 bits vertically
  // (63). The image size in millimetres has 12 bits again.
  c.read_bits("h_sync_offset", t.h_sync_offset, 1023);
  c.read_bits("h_sync_width", t.h_sync_width, 1023);
  c.read_bits("v_sync_offset", t.v_sync_offset, 63);
  c.read_bits("v_sync_width", t.v_sync_width, 63);
  c.read_bits("h_image_mm", t.h_image_mm, 4095);
  c.read_bits("v_image_mm", t.v_image_mm, 4095);
  c.read("flags", t.flags);
  return EncodeDetailedTiming(t);
}

// EDID bytes 8 to 17: manufacturer, product code, serial number, week, year.
std::array<uint8_t, 10> ReadIdentity(const JsonCursor &c) {
  // Starts at zero, so an identity key that is left out of the object leaves zero in its bytes.
  std::array<uint8_t, 10> out{};
  if (!c.is_object()) {
    auto bytes = c.bytes(10, 10);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
  }
  c.expect_object({"manufacturer", "product", "serial", "week", "year"});
  if (auto m = c.find("manufacturer")) {
    const std::string id = m->string();
    // The length is tested first because the packing below indexes exactly three characters. The
    // letter range matters too: any other character would fall outside 1 to 26 and spill into the
    // bits of its neighbours.
    if (id.size() != 3 || !std::all_of(id.begin(), id.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; })) {
      m->fail("expected three capital letters A to Z; got \"" + id + "\"");
    }
    // Each letter becomes five bits with A as 1, the first letter highest. "ABC" gives 1 << 10 | 2
    // << 5 | 3 = 0x0443. Unlike the product code and serial number that follow, this value is
    // stored high byte first: 04 43.
    const uint16_t packed = static_cast<uint16_t>((id[0] - 'A' + 1) << 10 | (id[1] - 'A' + 1) << 5 | (id[2] - 'A' + 1));
    out[0] = static_cast<uint8_t>(packed >> 8);
    out[1] = static_cast<uint8_t>(packed);
  }
  uint16_t product = 0;
  uint32_t serial = 0;
  c.read("product", product);
  c.read("serial", serial);
  // The product code is stored low byte first, so 0x1234 becomes 34 12. The loop below does the
  // same for the four serial bytes.
  out[2] = static_cast<uint8_t>(product);
  out[3] = static_cast<uint8_t>(product >> 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(serial >> (8 * i));
  c.read("week", out[8]);
  // The year is one byte counted from 1990, so 2020 is stored as 30 and 2245 is the last year that
  // fits. A missing year leaves zero, which reads as 1990.
  if (auto year = c.find("year")) out[9] = static_cast<uint8_t>(year->unsigned_value(1990, 1990 + 255) - 1990);
  return out;
}

// Reads one entry of "backlight". The limits leave two bits for the type and four bits each for
// control and controller, so that they can be packed into shared bytes.
BacklightEntry ReadBacklight(const JsonCursor &c) {
  c.expect_object({"type", "inverted", "pwm_frequency_hz", "brightness", "control", "controller"});
  BacklightEntry e;
  c.read_bits("type", e.type, 3);
  c.read("inverted", e.inverted);
  c.read("pwm_frequency_hz", e.pwm_frequency_hz);
  c.read("brightness", e.brightness);
  c.read_bits("control", e.control, 15);
  c.read_bits("controller", e.controller, 15);
  return e;
}

// Accepts either the complete record as kDsiConfigSize raw bytes or an object of named fields. In
// the object form a field that is not named keeps the default of DsiConfigRecord, and
// EncodeDsiConfig decides where each one is placed.
std::array<uint8_t, tf::kDsiConfigSize> ReadDsiConfig(const JsonCursor &c) {
  if (!c.is_object()) {
    auto bytes = c.bytes(tf::kDsiConfigSize, tf::kDsiConfigSize);
    std::array<uint8_t, tf::kDsiConfigSize> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
  }
  c.expect_object({"panel_id", "mode_flags", "link_flags", "target_bit_rate", "host_flags", "dphy_flags",
                   "config_10", "config_14", "config_18", "config_1c", "config_50", "byte_clock_count",
                   "dphy_counts", "clock_lane_switch", "data_lane_switch", "prepare_1", "trail_1",
                   "clock_prepare_zero", "prepare_2", "data_prepare_zero", "trail_2"});
  DsiConfigRecord r;
  c.read("panel_id", r.panel_id);
  c.read("mode_flags", r.mode_flags);
  c.read("link_flags", r.link_flags);
  c.read("target_bit_rate", r.target_bit_rate);
  c.read("host_flags", r.host_flags);
  c.read("dphy_flags", r.dphy_flags);
  c.read("config_10", r.config_10);
  c.read("config_14", r.config_14);
  c.read("config_18", r.config_18);
  c.read("config_1c", r.config_1c);
  c.read("config_50", r.config_50);
  c.read("byte_clock_count", r.byte_clock_count);
  c.read("dphy_counts", r.dphy_counts);
  c.read("clock_lane_switch", r.clock_lane_switch);
  c.read("data_lane_switch", r.data_lane_switch);
  c.read("prepare_1", r.prepare_1);
  c.read("trail_1", r.trail_1);
  c.read("clock_prepare_zero", r.clock_prepare_zero);
  c.read("prepare_2", r.prepare_2);
  c.read("data_prepare_zero", r.data_prepare_zero);
  c.read("trail_2", r.trail_2);
  return EncodeDsiConfig(r);
}

// Reads a list of exactly N numbers. A shorter or longer list is an error, not padded or cut,
// because each position stands for a particular delay.
template <size_t N>
std::array<uint16_t, N> ReadU16Array(const JsonCursor &c) {
  c.expect_array(N, N);
  std::array<uint16_t, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = c.at(i).as_unsigned<uint16_t>();
  return out;
}

DsiPanelRecord ReadDsiPanel(const JsonCursor &c) {
  c.expect_object({"config", "panel_delays", "backlight_delays", "pmic_i2c_bus"});
  DsiPanelRecord p;
  if (auto config = c.find("config")) p.config = ReadDsiConfig(*config);
  if (auto delays = c.find("panel_delays")) p.panel_delays = ReadU16Array<5>(*delays);
  if (auto delays = c.find("backlight_delays")) p.backlight_delays = ReadU16Array<2>(*delays);
  c.read("pmic_i2c_bus", p.pmic_i2c_bus);
  return p;
}

// Turns one JSON element into the matching alternative of sequence::Element. The version is that
// of the enclosing block; it decides which element kinds are allowed and how large a raw element
// may be.
sequence::Element ReadElement(const JsonCursor &c, uint8_t version) {
  // The position of a name is its case number in the switch below, so names and cases must be
  // changed together. These positions are not the type bytes stored in the table.
  static const std::vector<std::string_view> kNames = {"send_packet", "wait", "gpio", "i2c_write", "skip",
                                                       "pmic_update"};
  // The allowed keys depend on the kind, so expect_object can run only after "type" has been read.
  // This check gives a clear message for a non-object before that lookup.
  if (!c.is_object()) c.fail("expected an object; got " + DescribeJson(c.json()));
  uint64_t number = 0;
  auto type = c.required("type");
  // A number from 0 to 0xFF is accepted in place of a name. It yields an index beyond the names
  // and so reaches the default case, which keeps the number as the type byte.
  const size_t kind = type.one_of(kNames, true, 0xFF, &number);
  // The check covers the two named kinds only. An element given by number passes at any version,
  // which lets a board describe one that its block version does not define.
  if ((kind == 4 || kind == 5) && version < 3) {
    type.fail("element \"" + std::string(kNames[kind]) + "\" exists only from sequence block version 3 (this block is version " +
              std::to_string(version) + ")");
  }
  switch (kind) {
    case 0: {
      c.expect_object({"type", "flags", "data_type", "payload"});
      sequence::SendPacket e;
      c.read("flags", e.flags);
      c.read("data_type", e.data_type);
      // A packet payload may hold up to 65535 bytes, against 255 for the I2C payload and the
      // skipped bytes further down. Without the key the payload stays empty.
      if (auto payload = c.find("payload")) e.payload = payload->bytes(0, 0xFFFF);
      return e;
    }
    case 1: {
      c.expect_object({"type", "microseconds"});
      sequence::Wait e;
      e.microseconds = c.required("microseconds").as_unsigned<uint32_t>();
      return e;
    }
    case 2: {
      c.expect_object({"type", "number", "value"});
      sequence::SetGpio e;
      e.number = c.required("number").as_unsigned<uint8_t>();
      e.value = c.required("value").as_unsigned<uint8_t>();
      return e;
    }
    case 3: {
      c.expect_object({"type", "bus_selector", "bus", "address", "register", "payload"});
      sequence::I2cWrite e;
      c.read("bus_selector", e.bus_selector);
      c.read("bus", e.bus);
      e.address = c.required("address").as_unsigned<uint16_t>();
      c.read("register", e.reg);
      if (auto payload = c.find("payload")) e.payload = payload->bytes(0, 0xFF);
      return e;
    }
    case 4: {
      c.expect_object({"type", "bytes"});
      sequence::Skipped e;
      if (auto bytes = c.find("bytes")) e.bytes = bytes->bytes(0, 0xFF);
      return e;
    }
    case 5: {
      c.expect_object({"type", "address", "register", "value", "mask"});
      sequence::PmicUpdate e;
      e.address = c.required("address").as_unsigned<uint16_t>();
      e.reg = c.required("register").as_unsigned<uint32_t>();
      e.value = c.required("value").as_unsigned<uint32_t>();
      e.mask = c.required("mask").as_unsigned<uint32_t>();
      return e;
    }
    default: {
      c.expect_object({"type", "bytes"});
      sequence::RawElement e;
      e.type = static_cast<uint8_t>(number);
      // Version 3 writes the element size in one byte.
      if (auto bytes = c.find("bytes")) e.bytes = bytes->bytes(0, version >= 3 ? 0xFF : 0xFFFF);
      return e;
    }
  }
}

// Reads the nested lists of panels, sequences and elements. List order is kept at all three
// levels, and a missing list counts as an empty one.
PanelSequenceBlock ReadPanelSequences(const JsonCursor &c) {
  c.expect_object({"version", "panels"});
  PanelSequenceBlock block;
  // The version has to be read before the panels, because ReadElement checks each element against
  // block.version. Without the key the default of PanelSequenceBlock applies to those checks.
  c.read("version", block.version);
  if (auto panels = c.find("panels")) {
    const size_t n = panels->expect_array(0, 255);
    for (size_t i = 0; i < n; ++i) {
      JsonCursor p = panels->at(i);
      p.expect_object({"panel_index", "sequences"});
      PanelSequenceEntry entry;
      p.read("panel_index", entry.panel_index);
      if (auto sequences = p.find("sequences")) {
        const size_t m = sequences->expect_array(0, 255);
        for (size_t j = 0; j < m; ++j) {
          JsonCursor s = sequences->at(j);
          s.expect_object({"id", "elements"});
          PanelSequence seq;
          // Id 0 would end the panel's list of sequences.
          seq.id = static_cast<uint8_t>(s.required("id").unsigned_value(1, 255));
          if (auto elements = s.find("elements")) {
            const size_t k = elements->expect_array(0, 0xFFFF);
            for (size_t e = 0; e < k; ++e) seq.elements.push_back(ReadElement(elements->at(e), block.version));
          }
          entry.sequences.push_back(std::move(seq));
        }
      }
      block.panels.push_back(std::move(entry));
    }
  }
  return block;
}

// An array of up to N per-panel entries; null entries and missing ones stay
// all zero.
template <class T, size_t N, class Reader>
std::array<T, N> ReadPerPanel(const JsonCursor &c, Reader reader) {
  std::array<T, N> out{};
  // The limit of N keeps the index below inside the fixed array. Position is the panel number, so
  // [null, {...}] fills slot 1 and leaves slot 0 at its initial value.
  const size_t n = c.expect_array(0, N);
  for (size_t i = 0; i < n; ++i) {
    JsonCursor entry = c.at(i);
    if (!entry.is_null()) out[i] = reader(entry);
  }
  return out;
}

// Calls the builder; its misuse errors (a block or table too large, ...) are
// reported at the key that asked for it.
template <class F>
void Build(const JsonCursor &where, F f) {
  // Only these two exception types are turned into an error at the given key; anything else passes
  // through unchanged. Errors found while reading JSON already carry their own key and do not need
  // this wrapper.
  try {
    f();
  } catch (const std::invalid_argument &e) {
    where.fail(e.what());
  } catch (const std::length_error &e) {
    where.fail(e.what());
  }
}

}  // namespace

// Searches in table order. Returning data() as a C string works because each name is a view of a
// whole string literal, which ends in a zero byte.
const char *ChildDeviceTypeName(uint16_t code) {
  for (const TypeName &t : kChildTypes) {
    if (t.code == code) return t.name.data();
  }
  return nullptr;
}

namespace {

// "signature": four characters, or four bytes.
std::array<uint8_t, 4> ReadSignature(const JsonCursor &signature) {
  std::array<uint8_t, 4> bytes{};
  if (signature.is_string()) {
    const std::string text = signature.string();
    if (text.size() != 4) signature.fail("expected four characters; got \"" + text + "\"");
    std::copy(text.begin(), text.end(), bytes.begin());
  } else {
    auto given = signature.bytes(4, 4);
    std::copy(given.begin(), given.end(), bytes.begin());
  }
  return bytes;
}

GeneralOptions ReadGeneral(const JsonCursor &general) {
  general.expect_object({"rotate_180", "downspread", "downspread_with_branch"});
  GeneralOptions options;
  general.read("rotate_180", options.rotate_180);
  general.read("downspread", options.downspread);
  general.read("downspread_with_branch", options.downspread_with_branch);
  return options;
}

// "child_devices": entries, null for an empty one.
std::vector<ChildDevice> ReadChildDevices(const JsonCursor &devices) {
  const size_t n = devices.expect_array(0, tf::kChildDeviceCount);
  std::vector<ChildDevice> list;
  for (size_t i = 0; i < n; ++i) {
    JsonCursor entry = devices.at(i);
    list.push_back(entry.is_null() ? ChildDevice{} : ReadChildDevice(entry));
  }
  return list;
}

// "combinations": lists of one or two child-device indexes; with
// "combination_count" the count stored in the table (which may disagree).
void ReadCombinations(const JsonCursor &c, VideoTableBuilder &builder) {
  auto combinations = c.find("combinations");
  if (!combinations) {
    if (auto stored = c.find("combination_count")) stored->fail("a stored combination count needs a \"combinations\" list");
    return;
  }
  const size_t n = combinations->expect_array(0, tf::kMaxCombinations);
  std::vector<Combination> list;
  for (size_t i = 0; i < n; ++i) {
    JsonCursor entry = combinations->at(i);
    const size_t count = entry.expect_array(1, 2);
    Combination combination;
    combination.first = entry.at(0).as_unsigned<uint8_t>();
    if (count == 2) combination.second = entry.at(1).as_unsigned<uint8_t>();
    list.push_back(combination);
  }
  std::optional<uint16_t> count;
  if (auto stored = c.find("combination_count")) count = stored->as_unsigned<uint16_t>();
  builder.combinations(list, count);
}

PanelType ReadPanelType(const JsonCursor &type) {
  type.expect_object({"panel_index", "edid_from_panel", "downspread_bits"});
  PanelType panel_type;
  type.read("panel_index", panel_type.panel_index);
  type.read("edid_from_panel", panel_type.edid_from_panel);
  type.read("downspread_bits", panel_type.downspread_bits);
  return panel_type;
}

PanelTimingEntry ReadPanelTiming(const JsonCursor &e) {
  e.expect_object({"timing", "identity"});
  PanelTimingEntry entry;
  if (auto timing = e.find("timing")) entry.timing = ReadDetailedTiming(*timing);
  if (auto identity = e.find("identity")) entry.identity = ReadIdentity(*identity);
  return entry;
}

BootResolution ReadBootResolution(const JsonCursor &boot) {
  boot.expect_object({"enabled", "width", "height"});
  BootResolution resolution;
  resolution.enabled = true;
  boot.read("enabled", resolution.enabled);
  resolution.width = boot.required("width").as_unsigned<uint32_t>();
  resolution.height = boot.required("height").as_unsigned<uint32_t>();
  return resolution;
}

// "blocks": extra blocks by id, with a payload and, to misstate it, a size.
void ReadExtraBlocks(const JsonCursor &blocks, VideoTableBuilder &builder) {
  const size_t n = blocks.expect_array(0, 0xFFFF);
  for (size_t i = 0; i < n; ++i) {
    JsonCursor b = blocks.at(i);
    b.expect_object({"id", "payload", "size"});
    const uint8_t id = b.required("id").as_unsigned<uint8_t>();
    std::vector<uint8_t> payload;
    if (auto p = b.find("payload")) payload = p->bytes(0, 0xFFFF);
    if (auto size = b.find("size")) {
      builder.block_with_size(id, size->as_unsigned<uint16_t>(), payload);
    } else {
      builder.block(id, payload);
    }
  }
}

}  // namespace

std::vector<uint8_t> BuildDescribedTable(const JsonCursor &c) {
  c.expect_object({"version", "signature", "general", "child_devices", "combinations", "combination_count",
                   "edp_panels", "panel_type", "panel_timings", "backlight", "boot_resolution", "dsi_panels",
                   "panel_sequences", "blocks"});
  VideoTableBuilder builder;
  builder.version(c.required("version").as_unsigned<uint16_t>());
  if (auto signature = c.find("signature")) builder.signature(ReadSignature(*signature));
  if (auto general = c.find("general")) builder.general(ReadGeneral(*general));
  if (auto devices = c.find("child_devices")) builder.child_devices(ReadChildDevices(*devices));
  ReadCombinations(c, builder);
  if (auto panels = c.find("edp_panels")) {
    builder.edp_panels(ReadPerPanel<EdpPanel, tf::kPanelCount>(*panels, ReadEdpPanel));
  }
  if (auto type = c.find("panel_type")) builder.panel_type(ReadPanelType(*type));
  if (auto timings = c.find("panel_timings")) {
    builder.panel_timings(ReadPerPanel<PanelTimingEntry, tf::kPanelCount>(*timings, ReadPanelTiming));
  }
  if (auto backlight = c.find("backlight")) {
    builder.backlight(ReadPerPanel<BacklightEntry, tf::kPanelCount>(*backlight, ReadBacklight));
  }
  if (auto boot = c.find("boot_resolution")) builder.boot_resolution(ReadBootResolution(*boot));
  if (auto dsi = c.find("dsi_panels")) {
    builder.dsi_panels(ReadPerPanel<DsiPanelRecord, tf::kDsiPanelCount>(*dsi, ReadDsiPanel));
  }
  if (auto sequences = c.find("panel_sequences")) {
    PanelSequenceBlock block = ReadPanelSequences(*sequences);
    Build(*sequences, [&] { builder.panel_sequences(block); });
  }
  if (auto blocks = c.find("blocks")) ReadExtraBlocks(*blocks, builder);

  std::vector<uint8_t> table;
  Build(c, [&] { table = builder.build(); });
  return table;
}

}  // namespace fl::sim
