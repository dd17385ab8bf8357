// The display controller as the bus and PCI space see it.
//
// Configuration space (0:2.0): vendor, device and revision ids, class
// "display controller, VGA" (03 00 00), the command register (I/O, memory,
// bus master and interrupt-disable bits writable), BAR0 (32-bit memory,
// 16 MiB: bits 31-24 writable), BAR2 (32-bit prefetchable memory, 256 MiB:
// bits 31-28 writable), graphics control at 0x50 and the reserved-memory base
// at 0x5C. Graphics control and the reserved base are set by the platform
// before the module runs and are read-only here (locked), as are the ids.
// Writes that try to change read-only bits are noted.
//
// BAR0 is a register file: a register keeps what was written to it (reset
// value 0) unless a model has claimed its offset. The upper half of the
// window, from 0x800000, is the graphics translation table: 64-bit entries
// written as two 32-bit halves, entry i mapping aperture page i; bit 0 marks
// an entry valid and bits 38-12 hold the physical page address.
//
// BAR2 is the graphics aperture. Every access goes through the translation
// table page by page to RAM; an access through an invalid entry, or one that
// points at no RAM, reads all ones and drops writes (noted). The reserved
// graphics memory is RAM at the reserved base with the size of the size code
// (or the board's explicit size). A platform whose aperture is not mappable
// (MachineConfig::aperture_mappable) hands out no host memory for it.
#include "sim/machine/DisplayController.h"

#include <algorithm>
#include <cstring>

#include "sim/machine/Hex.h"

namespace fl::sim {

namespace {

constexpr uint16_t kVendorId = 0x00;
constexpr uint16_t kDeviceId = 0x02;
constexpr uint16_t kCommand = 0x04;
constexpr uint16_t kRevisionId = 0x08;
constexpr uint16_t kClassCode = 0x09;
constexpr uint16_t kHeaderType = 0x0E;
constexpr uint16_t kBar0 = 0x10;
constexpr uint16_t kBar2 = 0x18;
constexpr uint16_t kInterruptPin = 0x3D;
constexpr uint16_t kGraphicsControl = 0x50;
constexpr uint16_t kReservedBase = 0x5C;

constexpr uint16_t kCommandWritable = 0x0407;
constexpr uint16_t kCommandMemoryEnable = 0x0002;
constexpr uint32_t kBar0Writable = 0xFF000000u;
constexpr uint32_t kBar2Writable = 0xF0000000u;
constexpr uint32_t kBarPrefetchable = 0x8;
constexpr uint32_t kReservedBaseMask = 0xFFF00000u;

constexpr uint64_t kEntryValid = 1;
constexpr uint64_t kEntryAddress = 0x7FFFFFF000ull;  // bits 38-12
constexpr uint64_t kPage = 4096;
constexpr uint32_t kTableEntries = (DisplayController::kRegisterWindowSize - DisplayController::kTranslationTableOffset) / 8;

// Configuration space of the controller: BAR and command writes move the
// windows.
class DisplayPci : public PciFunction {
 public:
  DisplayPci(Machine &machine, DisplayController &controller) : machine_(machine), controller_(controller) {}

  void config_write(uint16_t offset, unsigned width, uint32_t value) override {
    uint32_t before = config_read(offset, width);
    PciFunction::config_write(offset, width, value);
    uint32_t after = config_read(offset, width);
    const uint32_t wanted = width >= 4 ? value : value & ((1u << (8 * width)) - 1);
    auto touches = [&](uint16_t first, unsigned size) { return offset < first + size && first < offset + width; };
    // Writing all ones to a BAR to learn its size is the usual practice, not
    // a fault worth a note.
    const bool sizing = (touches(kBar0, 4) || touches(kBar2, 4)) && wanted == (width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
    if (after != wanted && !sizing)
      machine_.note(NoteSeverity::Refused, "display pci",
                    "write of " + Hex(wanted) + " at offset " + Hex(offset) + " changes read-only bits (now " +
                        Hex(after) + ", was " + Hex(before) + ")");
    if (touches(kCommand, 2) || touches(kBar0, 4) || touches(kBar2, 4)) controller_.remap();
  }

 private:
  Machine &machine_;
  DisplayController &controller_;
};

// The graphics aperture at BAR2.
class Aperture : public MmioDevice {
 public:
  Aperture(Machine &machine, DisplayController &controller) : machine_(machine), controller_(controller) {}

  uint32_t read32(uint64_t offset) override {
    uint32_t value = 0xFFFFFFFFu;
    if (uint8_t *p = resolve(offset, 4, false)) std::memcpy(&value, p, 4);
    return value;
  }
  void write32(uint64_t offset, uint32_t value) override {
    if (uint8_t *p = resolve(offset, 4, true)) std::memcpy(p, &value, 4);
  }
  uint16_t read16(uint64_t offset) override {
    uint16_t value = 0xFFFF;
    if (uint8_t *p = resolve(offset, 2, false)) std::memcpy(&value, p, 2);
    return value;
  }
  void write16(uint64_t offset, uint16_t value) override {
    if (uint8_t *p = resolve(offset, 2, true)) std::memcpy(p, &value, 2);
  }

  // Only a range whose pages all map, one after the other, to one RAM range.
  void *host_pointer(uint64_t offset, uint64_t length) override {
    if (!machine_.config().aperture_mappable) return nullptr;
    if (offset >= DisplayController::kApertureSize || length > DisplayController::kApertureSize - offset) return nullptr;
    uint64_t first_page = offset / kPage;
    uint64_t last_page = length == 0 ? first_page : (offset + length - 1) / kPage;
    uint64_t entry = controller_.translation_entry(static_cast<uint32_t>(first_page));
    if ((entry & kEntryValid) == 0) return nullptr;
    const uint64_t start = entry & kEntryAddress;
    for (uint64_t page = first_page + 1; page <= last_page; ++page) {
      uint64_t e = controller_.translation_entry(static_cast<uint32_t>(page));
      if ((e & kEntryValid) == 0 || (e & kEntryAddress) != start + (page - first_page) * kPage) return nullptr;
    }
    return machine_.bus().ram_pointer(start + offset % kPage, length);
  }

 private:
  // The RAM behind an aperture access (for reading it: ram_bytes, so that
  // a read does not count as a write of the RAM).
  uint8_t *resolve(uint64_t offset, unsigned width, bool write) {
    const char *op = write ? "write" : "read";
    uint64_t page = offset / kPage;
    uint64_t entry = controller_.translation_entry(static_cast<uint32_t>(page));
    if ((entry & kEntryValid) == 0) {
      machine_.note(NoteSeverity::Refused, "aperture",
                    std::string(op) + " through an invalid translation entry (page " + std::to_string(page) + ")");
      return nullptr;
    }
    const uint64_t address = (entry & kEntryAddress) + offset % kPage;
    uint8_t *p = write ? machine_.bus().ram_pointer(address, width)
                       : const_cast<uint8_t *>(machine_.bus().ram_bytes(address, width));
    if (p == nullptr)
      machine_.note(NoteSeverity::Refused, "aperture",
                    std::string(op) + " through translation entry " + std::to_string(page) +
                        " that points at no RAM (" + Hex(entry) + ")");
    return p;
  }

  Machine &machine_;
  DisplayController &controller_;
};

}  // namespace

int DisplayController::ReservedMemoryMiB(unsigned code) {
  if (code <= 16) return static_cast<int>(code) * 32;
  if (code <= 22) return 8 + static_cast<int>(code - 17) * 4;
  if (code <= 29) return 36 + static_cast<int>(code - 23) * 4;
  return -1;
}

DisplayController::DisplayController(Machine &machine, const MachineConfig &config)
    : machine_(machine), pci_(std::make_unique<DisplayPci>(machine, *this)),
      aperture_(std::make_unique<Aperture>(machine, *this)) {
  PciFunction &f = *pci_;
  f.set16(kVendorId, config.vendor_id);
  f.set16(kDeviceId, config.device_id);
  f.set16(kCommand, config.command);
  f.set_writable(kCommand, 2, kCommandWritable);
  f.set8(kRevisionId, config.revision_id);
  f.set8(kClassCode + 0, 0x00);  // programming interface
  f.set8(kClassCode + 1, 0x00);  // sub-class: VGA compatible
  f.set8(kClassCode + 2, 0x03);  // base class: display controller
  f.set8(kHeaderType, 0x00);
  f.set32(kBar0, config.bar0);
  f.set_writable(kBar0, 4, kBar0Writable);
  f.set32(kBar2, config.bar2);
  f.set_writable(kBar2, 4, kBar2Writable);
  f.set8(kInterruptPin, 0x01);
  f.set16(kGraphicsControl, config.graphics_control);
  f.set32(kReservedBase, config.reserved_memory_base);
  machine.add_pci_function(0, 2, 0, pci_.get());

  reserved_base_ = config.reserved_memory_base & kReservedBaseMask;
  uint64_t mib = config.reserved_memory_mib;
  if (mib == 0) {
    unsigned code = (config.graphics_control >> 3) & 0x1F;
    int size = ReservedMemoryMiB(code);
    if (size < 0) {
      machine.note(NoteSeverity::Unmodelled, "display",
                   "reserved-memory size code " + std::to_string(code) + " stands for no size; none reserved");
      size = 0;
    }
    mib = static_cast<uint64_t>(size);
  }
  reserved_size_ = mib << 20;
  if (reserved_size_ != 0) machine.bus().add_ram(reserved_base_, reserved_size_, "reserved graphics memory");
  remap();
}

DisplayController::~DisplayController() = default;

void DisplayController::remap() {
  if (mapping_) return;
  mapping_ = true;
  PhysicalBus &bus = machine_.bus();
  bus.unmap_mmio(this);
  bus.unmap_mmio(aperture_.get());
  const uint32_t command = pci_->config_read(kCommand, 2);
  if ((command & kCommandMemoryEnable) != 0) {
    auto place = [&](uint16_t bar, uint32_t writable, uint64_t size, MmioDevice *device, const char *name) {
      uint64_t base = pci_->config_read(bar, 4) & writable;
      if (base == 0) return;  // not assigned
      try {
        bus.map_mmio(base, size, device, name);
      } catch (const std::invalid_argument &e) {
        machine_.note(NoteSeverity::Refused, "display", name + std::string(" not decoded: ") + e.what());
      }
    };
    place(kBar0, kBar0Writable, kRegisterWindowSize, this, "display registers");
    place(kBar2, kBar2Writable, kApertureSize, aperture_.get(), "graphics aperture");
  }
  mapping_ = false;
}

void DisplayController::claim(uint32_t first, uint32_t last, RegisterModel *model) {
  if (model == nullptr || first > last || last >= kTranslationTableOffset)
    throw std::invalid_argument("display: bad register claim " + Hex(first) + ".." + Hex(last));
  for (const Claim &c : claims_) {
    if (first <= c.last && c.first <= last)
      throw std::invalid_argument("display: claim " + Hex(first) + ".." + Hex(last) + " overlaps claim " +
                                  Hex(c.first) + ".." + Hex(c.last));
  }
  auto at = std::lower_bound(claims_.begin(), claims_.end(), first,
                             [](const Claim &c, uint32_t value) { return c.first < value; });
  claims_.insert(at, Claim{first, last, model});
}

uint32_t DisplayController::peek(uint32_t offset) const {
  offset &= ~3u;
  if (offset >= kTranslationTableOffset && offset < kRegisterWindowSize) {
    uint64_t entry = translation_entry((offset - kTranslationTableOffset) / 8);
    return static_cast<uint32_t>((offset & 4) != 0 ? entry >> 32 : entry);
  }
  auto it = registers_.find(offset);
  return it == registers_.end() ? 0 : it->second;
}

void DisplayController::poke(uint32_t offset, uint32_t value) {
  offset &= ~3u;
  if (offset >= kTranslationTableOffset && offset < kRegisterWindowSize) {
    uint32_t index = (offset - kTranslationTableOffset) / 8;
    if (index >= translation_.size()) {
      if (value == 0) return;
      translation_.resize(std::min<size_t>(kTableEntries, std::max<size_t>(index + 1, translation_.size() * 2)), 0);
    }
    uint64_t &entry = translation_[index];
    if ((offset & 4) != 0) {
      entry = (entry & 0xFFFFFFFFull) | (static_cast<uint64_t>(value) << 32);
    } else {
      entry = (entry & ~0xFFFFFFFFull) | value;
    }
    return;
  }
  if (offset >= kRegisterWindowSize) return;
  if (value == 0) {
    registers_.erase(offset);
  } else {
    registers_[offset] = value;
  }
}

uint64_t DisplayController::translation_entry(uint32_t index) const {
  return index < translation_.size() ? translation_[index] : 0;
}

uint8_t *DisplayController::reserved_memory() {
  return reserved_size_ != 0 ? machine_.bus().ram_pointer(reserved_base_, reserved_size_) : nullptr;
}

RegisterModel *DisplayController::claimant(uint32_t o) const {
  if (o >= kTranslationTableOffset || claims_.empty()) return nullptr;
  auto it = std::upper_bound(claims_.begin(), claims_.end(), o,
                             [](uint32_t value, const Claim &c) { return value < c.first; });
  if (it != claims_.begin() && o <= (it - 1)->last) return (it - 1)->model;
  return nullptr;
}

uint32_t DisplayController::read32(uint64_t offset) {
  const uint32_t o = static_cast<uint32_t>(offset) & ~3u;
  if (RegisterModel *model = claimant(o)) return model->read(o);
  return peek(o);
}

void DisplayController::write32(uint64_t offset, uint32_t value) {
  const uint32_t o = static_cast<uint32_t>(offset) & ~3u;
  if (RegisterModel *model = claimant(o)) {
    model->write(o, value);
    return;
  }
  poke(o, value);
}

std::string DisplayController::register_name(uint64_t offset) {
  if (!namer_ || offset >= kRegisterWindowSize) return {};
  return namer_(static_cast<uint32_t>(offset));
}

uint64_t DisplayController::read_stable_until(uint64_t offset) {
  if ((offset & 3) != 0) return 0;
  RegisterModel *model = claimant(static_cast<uint32_t>(offset));
  return model != nullptr ? model->read_stable_until(static_cast<uint32_t>(offset)) : 0;
}

}  // namespace fl::sim
