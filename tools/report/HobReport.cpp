// The platform module's and the HOBs' report; see HobReport.h.
//
// Layouts (PI volume 3), little-endian, the same on every processor:
//   graphics information HOB data (48 bytes): FrameBufferBase (u64) at 0,
//     FrameBufferSize (u32) at 8, the mode information at 12: Version,
//     HorizontalResolution, VerticalResolution, PixelFormat, four pixel
//     masks, PixelsPerScanLine (u32 each; 36 bytes)
//   graphics device HOB data (10 bytes): VendorId, DeviceId,
//     SubsystemVendorId, SubsystemId (u16 each), RevisionId, BarIndex (u8)
#include "tools/report/HobReport.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace fl::command {

using namespace fl::sim;

namespace {

using json = nlohmann::ordered_json;

// 39F62CCE-6825-4669-BB56-541ABA753A07, E5CB2AC9-D35D-4430-936E-1DE332478DE7
const EFI_GUID kGraphicsInfoHobGuid = {0x39F62CCE, 0x6825, 0x4669, {0xBB, 0x56, 0x54, 0x1A, 0xBA, 0x75, 0x3A, 0x07}};
const EFI_GUID kGraphicsDeviceHobGuid = {0xE5CB2AC9, 0xD35D, 0x4430, {0x93, 0x6E, 0x1D, 0xE3, 0x32, 0x47, 0x8D, 0xE7}};
constexpr size_t kGraphicsInfoSize = 48;
constexpr size_t kGraphicsDeviceSize = 10;

std::string HexText(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
  return text;
}

std::string GuidText(const EFI_GUID &g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08" PRIX32 "-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

uint16_t Get16(const std::vector<uint8_t> &d, size_t at) { return static_cast<uint16_t>(d[at] | d[at + 1] << 8); }
uint32_t Get32(const std::vector<uint8_t> &d, size_t at) { return Get16(d, at) | static_cast<uint32_t>(Get16(d, at + 2)) << 16; }

std::string TypeName(uint16_t type) {
  switch (type) {
    case 0x0001: return "handoff";
    case 0x0002: return "memory allocation";
    case 0x0003: return "resource descriptor";
    case 0x0004: return "GUID extension";
    case 0x0005: return "firmware volume";
    case 0x0006: return "CPU";
    case 0x0007: return "memory pool";
    case 0x0009: return "firmware volume 2";
    case 0x000B: return "UEFI capsule";
    case 0x000C: return "firmware volume 3";
    case 0xFFF0: return "unused";
    default: return "type " + HexText(type, 4);
  }
}

std::string PixelFormatName(uint32_t format) {
  switch (format) {
    case 0: return "RGB reserved 8 bits";
    case 1: return "BGR reserved 8 bits";
    case 2: return "bit mask";
    case 3: return "blt only";
    default: return "format " + std::to_string(format);
  }
}

}  // namespace

json RunReportPlatform(const BootResult &boot) {
  if (!boot.platform) return nullptr;
  const PlatformModuleRun &p = *boot.platform;
  json r = json::object();
  r["image"] = p.image;
  r["entry_status"] = StatusName(p.entry_status);
  r["result_found"] = p.result_found;
  if (p.result_found) {
    r["service_status"] = StatusName(p.service_status);
    r["table_status"] = StatusName(p.table_status);
    r["table_address"] = p.table_address == 0 ? json(nullptr) : json(HexText(p.table_address, 8));
    r["table_bytes"] = p.table_size;
    r["init_status"] = StatusName(p.init_status);
    r["get_mode_status"] = StatusName(p.get_mode_status);
    r["hob_status"] = StatusName(p.hob_status);
  }
  return r;
}

json RunReportHobs(const BootResult &boot) {
  json hobs = json::array();
  for (const BootHob &hob : boot.hobs) {
    json h = json::object();
    h["type"] = TypeName(hob.type);
    h["type_code"] = hob.type;
    h["guid"] = hob.name ? json(GuidText(*hob.name)) : json(nullptr);
    h["address"] = HexText(hob.address, 8);
    h["length"] = hob.length;
    json findings = json::array();
    if (hob.damaged) findings.push_back("its length (" + std::to_string(hob.length) + ") does not fit the HOB list: the list ends here");
    const std::vector<uint8_t> &d = hob.data;
    if (hob.name && SameGuid(*hob.name, kGraphicsInfoHobGuid)) {
      h["name"] = "graphics information";
      if (d.size() < kGraphicsInfoSize) {
        findings.push_back("its data is " + std::to_string(d.size()) + " bytes, shorter than the " +
                           std::to_string(kGraphicsInfoSize) + " of a graphics information HOB");
      } else {
        const uint64_t base = Get32(d, 0) | static_cast<uint64_t>(Get32(d, 4)) << 32;
        json g = json::object();
        g["frame_buffer_base"] = base;  // a number, as the mode's
        g["frame_buffer_size"] = Get32(d, 8);
        g["version"] = Get32(d, 12);
        g["width"] = Get32(d, 16);
        g["height"] = Get32(d, 20);
        g["pixel_format"] = PixelFormatName(Get32(d, 24));
        g["pixels_per_scan_line"] = Get32(d, 44);
        // The frame buffer a DXE driver takes from this HOB must be the one
        // the display module set up.
        g["same_as_mode"] = boot.mode_valid && base == boot.mode.FrameBufferBase &&
                            Get32(d, 8) == boot.mode.FrameBufferSize &&
                            Get32(d, 16) == boot.info.HorizontalResolution &&
                            Get32(d, 20) == boot.info.VerticalResolution &&
                            Get32(d, 44) == boot.info.PixelsPerScanLine && Get32(d, 24) == static_cast<uint32_t>(boot.info.PixelFormat);
        h["graphics"] = g;
      }
    } else if (hob.name && SameGuid(*hob.name, kGraphicsDeviceHobGuid)) {
      h["name"] = "graphics device";
      if (d.size() < kGraphicsDeviceSize) {
        findings.push_back("its data is " + std::to_string(d.size()) + " bytes, shorter than the " +
                           std::to_string(kGraphicsDeviceSize) + " of a graphics device HOB");
      } else {
        json g = json::object();
        g["vendor_id"] = HexText(Get16(d, 0), 4);
        g["device_id"] = HexText(Get16(d, 2), 4);
        g["subsystem_vendor_id"] = HexText(Get16(d, 4), 4);
        g["subsystem_id"] = HexText(Get16(d, 6), 4);
        g["revision_id"] = HexText(d[8], 2);
        g["bar_index"] = d[9];
        h["device"] = g;
      }
    } else {
      h["name"] = nullptr;
    }
    h["findings"] = findings;
    hobs.push_back(h);
  }
  return hobs;
}

std::string HobReportText(const json &report) {
  std::string text;
  auto line = [&](const char *label, const std::string &value) {
    std::string l = label;
    l.resize(12, ' ');
    text += l + value + "\n";
  };
  if (report.contains("platform") && !report["platform"].is_null()) {
    const json &p = report["platform"];
    std::string image = p["image"].get<std::string>();
    const size_t slash = image.find_last_of('/');
    if (slash != std::string::npos) image = image.substr(slash + 1);
    std::string s = image + ": entry " + p["entry_status"].get<std::string>();
    if (!p["result_found"].get<bool>()) {
      s += "; installed no result service";
    } else {
      s += "; display service " + p["service_status"].get<std::string>();
      s += "; table " + p["table_status"].get<std::string>();
      if (!p["table_address"].is_null())
        s += " (at " + p["table_address"].get<std::string>() + ", " + std::to_string(p["table_bytes"].get<uint32_t>()) +
             " bytes, read in place)";
      s += "; DisplayInit " + p["init_status"].get<std::string>();
      s += "; DisplayGetMode " + p["get_mode_status"].get<std::string>();
      s += "; HOBs " + p["hob_status"].get<std::string>();
    }
    line("platform", s);
  }
  if (!report.contains("hobs")) return text;
  const json &hobs = report["hobs"];
  if (hobs.empty() && report.contains("platform") && !report["platform"].is_null()) line("hobs", "none built");
  bool first = true;
  for (const json &h : hobs) {
    std::string s = h["type"].get<std::string>();
    if (!h["guid"].is_null()) s += " " + h["guid"].get<std::string>();
    if (!h["name"].is_null()) s += " (" + h["name"].get<std::string>() + ")";
    s += ", " + std::to_string(h["length"].get<uint32_t>()) + " bytes at " + h["address"].get<std::string>();
    if (h.contains("graphics")) {
      const json &g = h["graphics"];
      s += ": frame buffer " + HexText(g["frame_buffer_base"].get<uint64_t>(), 8) + " (" +
           std::to_string(g["frame_buffer_size"].get<uint32_t>()) + " bytes), " + std::to_string(g["width"].get<uint32_t>()) +
           " x " + std::to_string(g["height"].get<uint32_t>()) + ", " + g["pixel_format"].get<std::string>() + ", " +
           std::to_string(g["pixels_per_scan_line"].get<uint32_t>()) + " pixels per scan line" +
           (g["same_as_mode"].get<bool>() ? "; the mode DisplayGetMode gives" : "; NOT the mode DisplayGetMode gives");
    }
    if (h.contains("device")) {
      const json &g = h["device"];
      s += ": device " + g["vendor_id"].get<std::string>() + ":" + g["device_id"].get<std::string>() + ", subsystem " +
           g["subsystem_vendor_id"].get<std::string>() + ":" + g["subsystem_id"].get<std::string>() + ", revision " +
           g["revision_id"].get<std::string>() + ", frame buffer in BAR " + std::to_string(g["bar_index"].get<unsigned>());
    }
    for (const json &f : h["findings"]) s += "; " + f.get<std::string>();
    line(first ? "hobs" : "", s);
    first = false;
  }
  return text;
}

}  // namespace fl::command
