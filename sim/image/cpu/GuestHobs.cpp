// The HOB list; see GuestHobs.h.
//
// Layouts (PI volume 3): every HOB starts with HobType (u16), HobLength
// (u16, a multiple of 8, header included) and 4 reserved bytes. The handoff
// information table (type 0x0001, 56 bytes): Version (u32, 9), BootMode
// (u32), then EfiMemoryTop, EfiMemoryBottom, EfiFreeMemoryTop,
// EfiFreeMemoryBottom and EfiEndOfHobList (u64 each, at 16, 24, 32, 40, 48).
// A GUID extension HOB (type 0x0004) has the GUID behind its header and its
// data behind that. The end-of-list HOB is type 0xFFFF, 8 bytes.
#include "sim/image/cpu/GuestHobs.h"

#include <cstring>
#include <stdexcept>

namespace fl::sim {

namespace {

constexpr uint16_t kTypeHandoff = 0x0001;
constexpr uint16_t kTypeGuidExtension = 0x0004;
constexpr uint16_t kTypeEnd = 0xFFFF;
constexpr uint16_t kHandoffLength = 56;
constexpr uint16_t kHeaderLength = 8;
constexpr uint32_t kHandoffVersion = 9;
constexpr uint32_t kBootWithFullConfiguration = 0;
constexpr uint32_t kMemoryTop = 16, kMemoryBottom = 24, kFreeTop = 32, kFreeBottom = 40, kEndOfList = 48;

void WriteHeader(uint8_t *at, uint16_t type, uint16_t length) {
  std::memcpy(at, &type, 2);
  std::memcpy(at + 2, &length, 2);
  std::memset(at + 4, 0, 4);
}

uint64_t Get64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void Put64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, 8); }

}  // namespace

GuestHobList::GuestHobList(uint32_t address, uint8_t *host, uint32_t size) : address_(address), host_(host), size_(size) {
  if (size < kHandoffLength + kHeaderLength || address % 8 != 0)
    throw std::invalid_argument("the HOB list needs 8-byte aligned room for its handoff table");
  std::memset(host, 0, size);
  WriteHeader(host, kTypeHandoff, kHandoffLength);
  const uint32_t version = kHandoffVersion, mode = kBootWithFullConfiguration;
  std::memcpy(host + 8, &version, 4);
  std::memcpy(host + 12, &mode, 4);
  const uint64_t end = address + kHandoffLength;
  Put64(host + kMemoryTop, address + size);
  Put64(host + kMemoryBottom, address);
  Put64(host + kFreeTop, address + size);
  Put64(host + kFreeBottom, end + kHeaderLength);
  Put64(host + kEndOfList, end);
  WriteHeader(host + kHandoffLength, kTypeEnd, kHeaderLength);
}

EFI_STATUS GuestHobList::create(uint16_t type, uint16_t length, uint32_t *hob) {
  *hob = 0;
  if (length < kHeaderLength) return EFI_INVALID_PARAMETER;
  const uint32_t rounded = (static_cast<uint32_t>(length) + 7) & ~7u;
  if (rounded > 0xFFF8) return EFI_INVALID_PARAMETER;
  const uint64_t end = Get64(host_ + kEndOfList);
  const uint64_t free_top = Get64(host_ + kFreeTop);
  const uint64_t free_bottom = Get64(host_ + kFreeBottom);
  if (free_top < free_bottom || rounded > free_top - free_bottom) return EFI_OUT_OF_RESOURCES;
  uint8_t *at = host_ + (end - address_);
  WriteHeader(at, type, static_cast<uint16_t>(rounded));
  const uint64_t new_end = end + rounded;
  WriteHeader(host_ + (new_end - address_), kTypeEnd, kHeaderLength);
  Put64(host_ + kEndOfList, new_end);
  Put64(host_ + kFreeBottom, new_end + kHeaderLength);
  *hob = static_cast<uint32_t>(end);
  return EFI_SUCCESS;
}

std::vector<BootHob> GuestHobList::read() const {
  std::vector<BootHob> out;
  // The list as modules may have left it: each step bounded by the memory.
  uint32_t at = kHandoffLength;
  while (size_ - at >= kHeaderLength) {
    uint16_t type, length;
    std::memcpy(&type, host_ + at, 2);
    std::memcpy(&length, host_ + at + 2, 2);
    if (type == kTypeEnd) break;
    BootHob hob;
    hob.type = type;
    hob.length = length;
    hob.address = address_ + at;
    if (length < kHeaderLength || length > size_ - at) {
      hob.damaged = true;
      out.push_back(hob);
      break;
    }
    uint32_t data = kHeaderLength;
    if (type == kTypeGuidExtension && length >= kHeaderLength + sizeof(EFI_GUID)) {
      EFI_GUID name;
      std::memcpy(&name, host_ + at + kHeaderLength, sizeof name);
      hob.name = name;
      data += sizeof name;
    }
    hob.data.assign(host_ + at + data, host_ + at + length);
    out.push_back(std::move(hob));
    at += length;
  }
  return out;
}

}  // namespace fl::sim
