// Shared set-up of the mode-selection, frame-buffer and activation tests: a
// machine with the module at its load state, the entry point run and the
// controller's bases known, device records built the way detection leaves
// them (with port or panel data from the pool), EDIDs (real ones from
// tests/data/edid and made-up base blocks), video tables from the table
// builder, and a trace of the register accesses.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DisplayTypes.h"
#include "entry/Bringup.h"
#include "entry/DisplayService.h"
#include "platform/Platform.h"
#include "sim/table/VideoTableBuilder.h"
#include "sim/boot/Boot.h"
#include "sim/machine/DisplayController.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"
#include "table/VideoTable.h"
#include "support/TraceRecorder.h"

namespace fl::test::mode {

// ---------------------------------------------------------------------------
// EDIDs.

// The bytes of a real monitor's EDID kept in tests/data/edid (the hex lines
// before the first line of dashes, edid-decode's form).
inline std::vector<uint8_t> LoadRealEdid(const std::string &name) {
  std::ifstream in(std::string(FL_SOURCE_DIR) + "/tests/data/edid/" + name + ".txt");
  std::vector<uint8_t> bytes;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("----", 0) == 0) {
      break;
    }
    // Exactly 16 two-digit hex bytes separated by single spaces.
    if (line.size() != 47) {
      continue;
    }
    std::vector<uint8_t> row;
    std::istringstream fields(line);
    std::string field;
    while (fields >> field) {
      if (field.size() != 2 || field.find_first_not_of("0123456789abcdef") != std::string::npos) {
        row.clear();
        break;
      }
      row.push_back(static_cast<uint8_t>(std::stoul(field, nullptr, 16)));
    }
    if (row.size() == 16) {
      bytes.insert(bytes.end(), row.begin(), row.end());
    }
  }
  return bytes;
}

using Descriptor = std::array<uint8_t, 18>;

// A detailed timing descriptor with the given active size and pixel clock
// and CTA-like blanking.
inline Descriptor MakeTiming(uint32_t pixel_clock_khz, uint16_t width, uint16_t height, uint8_t flags = 0x1E) {
  sim::DetailedTiming t;
  t.pixel_clock_khz = pixel_clock_khz;
  t.h_active = width;
  t.h_blank = 280;
  t.h_sync_offset = 88;
  t.h_sync_width = 44;
  t.v_active = height;
  t.v_blank = 45;
  t.v_sync_offset = 4;
  t.v_sync_width = 5;
  t.flags = flags;
  return sim::EncodeDetailedTiming(t);
}

// A display descriptor (clock field 0): the monitor name.
inline Descriptor NameDescriptor() {
  return Descriptor{0x00, 0x00, 0x00, 0xFC, 0x00, 'T', 'E', 'S', 'T', 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
}

// A made-up base block: header, the two established-timing bytes 35 and 36,
// eight standard-timing pairs (unused ones as the customary 0x01 0x01) and
// four descriptors (unused ones as name descriptors), checksum right.
struct WantedEdid {
  uint8_t established_1 = 0;  // byte 35
  uint8_t established_2 = 0;  // byte 36
  std::vector<std::pair<uint8_t, uint8_t>> standard;  // up to 8 pairs
  std::vector<Descriptor> descriptors;               // up to 4
};

inline std::vector<uint8_t> MakeEdid(const WantedEdid &wanted) {
  std::vector<uint8_t> e(128, 0);
  const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(header, header + 8, e.begin());
  e[18] = 1;  // version 1.4
  e[19] = 4;
  e[20] = 0xA5;  // digital, 8 bits per colour, DisplayPort
  e[35] = wanted.established_1;
  e[36] = wanted.established_2;
  for (size_t i = 0; i < 8; i++) {
    auto pair = i < wanted.standard.size() ? wanted.standard[i] : std::pair<uint8_t, uint8_t>{0x01, 0x01};
    e[38 + 2 * i] = pair.first;
    e[39 + 2 * i] = pair.second;
  }
  for (size_t i = 0; i < 4; i++) {
    Descriptor d = i < wanted.descriptors.size() ? wanted.descriptors[i] : NameDescriptor();
    std::copy(d.begin(), d.end(), e.begin() + 54 + 18 * i);
  }
  uint8_t sum = 0;
  for (size_t i = 0; i < 127; i++) sum = static_cast<uint8_t>(sum + e[i]);
  e[127] = static_cast<uint8_t>(0x100 - sum);
  return e;
}

// ---------------------------------------------------------------------------
// Register offsets the tests look at (BAR0 offsets).
constexpr uint32_t kScratch = 0x1F1410;
constexpr uint32_t kPanelFitter = 0x1E1230;
constexpr uint32_t kPipeBSize = 0x1E1A0C;
constexpr uint32_t kCoreClockStatus = 0x186508;
constexpr uint32_t kPlaneControl[3] = {0x1F0180, 0x1F1180, 0x1F4180};
constexpr uint32_t kPlaneOffset[3] = {0x1F0184, 0x1F1184, 0x1F4184};
constexpr uint32_t kPlaneStride[3] = {0x1F0188, 0x1F1188, 0x1F4188};
constexpr uint32_t kPlaneSurface[3] = {0x1F019C, 0x1F119C, 0x1F419C};
constexpr uint32_t kSourceSize[3] = {0x1E001C, 0x1E101C, 0x1E301C};

// ---------------------------------------------------------------------------
// A machine whose platform reserved 32 MiB of graphics memory (size code 1),
// enough for every frame buffer the tests light.
inline sim::PlatformConfig DefaultConfig() {
  sim::PlatformConfig config;
  config.graphics_control = 1u << 3;
  return config;
}

class ModeFixture : public ::testing::Test {
 protected:
  void SetUp() override { Start(DefaultConfig()); }

  void TearDown() override {
    trace_.reset();
    scope_.reset();
    machine_.reset();
  }

  // A new machine and the module at its load state, entry point run and
  // the controller brought up (register window and aperture known, aperture
  // mapped onto the reserved memory, core clock at its lowest frequency).
  // The trace starts after bring-up.
  void Start(const sim::PlatformConfig &config) {
    TearDown();
    sim::RestoreModuleState();
    machine_ = std::make_unique<sim::VirtualPlatform>(config);
    scope_ = std::make_unique<sim::MachineScope>(*machine_);
    ASSERT_EQ(DisplayModuleEntry(nullptr, machine_->pei().services()), EFI_SUCCESS);
    ASSERT_EQ(InitializeController(), EFI_SUCCESS);
    trace_ = std::make_unique<TraceRecorder>(*machine_);
    trace_->Start();
  }

  // Host memory behind the first Length bytes of the aperture, or null.
  uint8_t *Aperture(size_t length) {
    return static_cast<uint8_t *>(machine_->bus().host_pointer(machine_->config().bar2 & ~0xFull, length));
  }

  sim::Machine &machine() { return *machine_; }

  // Loads a copy of a table the fixture keeps (the driver reads it in place).
  EFI_STATUS LoadTable(const std::vector<uint8_t> &table) {
    tables_.push_back(std::make_unique<std::vector<uint8_t>>(table));
    return LoadVideoTable(reinterpret_cast<VIDEO_TABLE *>(tables_.back()->data()));
  }

  // A device record as detection leaves it. Built-in panels (eDP, DSI) get
  // PANEL_INFO, the others PORT_INFO, both zero-filled from the pool. The
  // EDID is kept by the fixture in a buffer of exactly its size, so that a
  // sanitizer build catches a read past its end.
  DISPLAY_DEVICE *AddDevice(UINT32 kind, UINT32 port_id, UINT32 class_index = 0,
                            const std::vector<uint8_t> *edid = nullptr, UINT32 edid_valid = 1) {
    auto *device = static_cast<DISPLAY_DEVICE *>(AllocateZeroBuffer(sizeof(DISPLAY_DEVICE)));
    EXPECT_NE(device, nullptr);
    if (device == nullptr) return nullptr;
    device->Signature = DISPLAY_DEVICE_SIGNATURE;
    device->OutputKind = kind;
    device->PortId = port_id;
    device->ClassIndex = class_index;
    bool panel = kind == OUTPUT_KIND_EDP || kind == OUTPUT_KIND_DSI;
    device->HandleClass = panel ? HANDLE_CLASS_PANEL : HANDLE_CLASS_EXTERNAL;
    UINT32 info_size = panel ? sizeof(PANEL_INFO) : sizeof(PORT_INFO);
    device->PanelInfo = AllocateZeroBuffer(info_size);
    device->PanelInfoSize = info_size;
    EXPECT_NE(device->PanelInfo, nullptr);
    if (panel) {
      static_cast<PANEL_INFO *>(device->PanelInfo)->BitsPerPixel = 24;
    } else {
      static_cast<PORT_INFO *>(device->PanelInfo)->BitsPerPixel = 24;
    }
    if (edid != nullptr) {
      SetEdid(device, *edid, edid_valid);
    }
    device->Connected = 1;
    return device;
  }

  void SetEdid(DISPLAY_DEVICE *device, const std::vector<uint8_t> &edid, UINT32 edid_valid = 1) {
    edids_.push_back(std::make_unique<uint8_t[]>(edid.size() == 0 ? 1 : edid.size()));
    std::copy(edid.begin(), edid.end(), edids_.back().get());
    device->Edid = edids_.back().get();
    device->EdidSize = static_cast<UINT32>(edid.size());
    device->EdidValid = edid_valid;
  }

  static UINT32 &PipeOf(DISPLAY_DEVICE *device) { return *static_cast<UINT32 *>(device->PanelInfo); }

  // --- Trace ---------------------------------------------------------------
  void ClearTrace() { trace_->Clear(); }

  // Register accesses (MMIO inside BAR0, addresses made offsets) since the
  // last ClearTrace.
  std::vector<TraceAccess> RegisterAccesses() const { return trace_->RegisterAccesses(0, 0xFFFFFF); }

  // Values written to one register, in order.
  std::vector<uint32_t> Writes(uint32_t offset) const { return trace_->Writes(offset); }

  // Index in the register accesses of the first write to offset, or -1.
  long FirstWrite(uint32_t offset, size_t from = 0) const {
    const std::vector<TraceAccess> accesses = RegisterAccesses();
    for (size_t i = from; i < accesses.size(); i++) {
      if (accesses[i].op == 'w' && accesses[i].address == offset) return static_cast<long>(i);
    }
    return -1;
  }

  uint32_t Peek(uint32_t offset) { return machine_->display().peek(offset); }
  void Poke(uint32_t offset, uint32_t value) { machine_->display().poke(offset, value); }

  std::unique_ptr<sim::Machine> machine_;
  std::unique_ptr<sim::MachineScope> scope_;
  std::unique_ptr<TraceRecorder> trace_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> tables_;
  std::vector<std::unique_ptr<uint8_t[]>> edids_;
};

}  // namespace fl::test::mode
