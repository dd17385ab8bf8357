// Any bytes as the payload of the panel sequence block (table block 53) for
// the parse and then for running every sequence it recorded, on a machine
// with the DSI host, GPIO pads, DDC and I2C controllers and the PMIC, for a
// DSI panel on port A (a dual link when the first byte's bit 7 is set; the
// panel index is the first byte's bits 2..0; the rest is the payload).
//
// The block is held in a buffer of exactly its length, so that the address
// sanitizer stops any read past it; every sequence start the parse recorded
// must lie inside it. A sequence may wait longer than the machine's virtual
// budget: that ends the run (a hang report), not the harness.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DisplayTypes.h"
#include "dsi/DsiController.h"
#include "dsi/PanelSequence.h"
#include "support/I2c.h"
#include "entry/DisplayService.h"
#include "platform/Platform.h"
#include "sim/boot/Boot.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"
#include "table/PanelData.h"

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 0xFFFF) return 0;
  const uint8_t control = data[0];
  std::vector<uint8_t> block = {53, static_cast<uint8_t>(size - 1), static_cast<uint8_t>((size - 1) >> 8)};
  block.insert(block.end(), data + 1, data + size);
  if (block.size() == 3) return 0;

  fl::sim::PlatformConfig config;
  config.pool_capacity = 1u << 20;
  config.budget.max_virtual_ns = 30ull * 1000 * 1000 * 1000;
  config.budget.max_accesses = 2'000'000;
  fl::sim::VirtualPlatform machine(config);
  fl::sim::MachineScope scope(machine);
  fl::sim::RestoreModuleState();
  Check(DisplayModuleEntry(nullptr, machine.pei().services()) == EFI_SUCCESS);
  mMmioBase = config.bar0;
  mPmicI2cBus = 6;

  uint8_t dsi_config[DSI_CONFIG_SIZE] = {};
  dsi_config[0x03] = 0x10;  // 24 bits per pixel
  dsi_config[0x06] = static_cast<uint8_t>(0x0C | ((control & 0x80) ? 1 : 0));
  UINT16 panel_delays[5] = {1, 1, 1, 1, 1};
  UINT16 backlight_delays[2] = {1, 1};
  PANEL_INFO panel = {};
  panel.DsiConfig = dsi_config;
  panel.PanelDelays = panel_delays;
  panel.BacklightDelays = backlight_delays;
  panel.PanelIndex = control & 0x07;
  DISPLAY_DEVICE device = {};
  device.Signature = DISPLAY_DEVICE_SIGNATURE;
  device.HandleClass = HANDLE_CLASS_PANEL;
  device.OutputKind = OUTPUT_KIND_DSI;
  device.PortId = DSI_PORT_A;
  device.PanelInfo = &panel;
  device.PanelInfoSize = sizeof panel;

  ParsePanelSequences(block.data(), static_cast<UINT32>(block.size() - 3), &device);
  for (unsigned id = 0; id < PANEL_SEQUENCE_SLOTS; ++id) {
    if (mSequence[id] == nullptr) continue;
    Check(mSequence[id] >= block.data() && mSequence[id] < block.data() + block.size());
    try {
      RunPanelSequence(mSequence[id], &device);
    } catch (const fl::sim::HangError &) {
      return 0;  // a wait past the budget
    }
  }
  return 0;
}
