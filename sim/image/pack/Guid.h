// GUIDs in the text form of the UEFI standard (8-4-4-4-12 hex digits) and
// in their byte form (Data1, Data2, Data3 little-endian, Data4 in order).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace fl::sim {

using GuidBytes = std::array<uint8_t, 16>;

std::optional<GuidBytes> ParseGuid(const std::string &text);
std::string GuidText(const GuidBytes &guid);

// The PI standard's PPIs a PEI module's dependency expression names.
inline constexpr const char *kStallPpiGuidText = "1F4C6F90-B06B-48D8-A201-BAE5F1CD7D56";
inline constexpr const char *kMemoryDiscoveredPpiGuidText = "F894643D-C449-42D1-8EA8-85BDD8C65BDE";
// The display module's own service, which a platform module's expression
// waits for.
inline constexpr const char *kDisplayInitPpiGuidText = "5B2E7A90-13C4-4D8F-9E61-A47C3B2D05F8";
// The firmware file whose raw section the platform module FirstlightPlatform
// takes as the video table (its build's default).
inline constexpr const char *kVideoTableFileGuidText = "9E969F6C-95B1-4BDD-AE4C-7D852F30B856";

}  // namespace fl::sim
