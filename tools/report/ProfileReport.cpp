// The profile part of the run report; see ProfileReport.h.
#include "tools/report/ProfileReport.h"

#include <cmath>
#include <cstdio>

namespace fl::command {

using namespace fl::sim;

using json = nlohmann::ordered_json;

namespace {
double Us(uint64_t ns) { return std::round(static_cast<double>(ns)) / 1000.0; }
}  // namespace

json ProfileJson(const std::vector<ProfileStep> &steps) {
  json out = json::array();
  for (const ProfileStep &s : steps) {
    out.push_back({{"step", s.step},
                   {"device", s.device.empty() ? json(nullptr) : json(s.device)},
                   {"time_us", Us(s.time_ns)},
                   {"accesses", s.accesses},
                   {"stalls", s.stalls},
                   {"stalled_us", Us(s.stalled_ns)},
                   {"bus_us", Us(s.bus_ns())},
                   {"floor_us", s.floor_ns ? json(Us(*s.floor_ns)) : json(nullptr)}});
  }
  return out;
}

std::vector<std::string> ProfileText(const json &profile) {
  std::vector<std::string> lines;
  if (!profile.is_array() || profile.empty()) return lines;
  double total = 0;
  for (const json &s : profile) total += s["time_us"].get<double>();
  char text[256];
  std::snprintf(text, sizeof text, "%-26s %12s %12s %6s %12s %12s %9s %7s", "step", "time", "floor", "share", "stalled",
                "bus", "accesses", "stalls");
  lines.push_back(text);
  for (const json &s : profile) {
    std::string name = s["step"].get<std::string>();
    if (s["device"].is_string()) {
      name += ' ';
      name += s["device"].get<std::string>();
    }
    const double t = s["time_us"].get<double>();
    char floor[32] = "           -";
    if (s.contains("floor_us") && s["floor_us"].is_number()) {
      std::snprintf(floor, sizeof floor, "%9.1f us", s["floor_us"].get<double>());
    }
    std::snprintf(text, sizeof text, "%-26s %9.1f us %s %5.1f%% %9.1f us %9.1f us %9llu %7llu", name.c_str(), t, floor,
                  total > 0 ? 100.0 * t / total : 0.0, s["stalled_us"].get<double>(), s["bus_us"].get<double>(),
                  static_cast<unsigned long long>(s["accesses"].get<uint64_t>()),
                  static_cast<unsigned long long>(s["stalls"].get<uint64_t>()));
    lines.push_back(text);
  }
  // The whole boot against its floor, when every step has one.
  double floor = 0;
  bool known = true;
  for (const json &s : profile) {
    if (s.contains("floor_us") && s["floor_us"].is_number()) {
      floor += s["floor_us"].get<double>();
    } else {
      known = false;
    }
  }
  if (known && floor > 0) {
    std::snprintf(text, sizeof text, "%-26s %9.1f us %9.1f us: %.2fx the floor", "whole boot", total, floor,
                  total / floor);
    lines.push_back(text);
  }
  return lines;
}

}  // namespace fl::command
