// Shared set-up of the video table tests: a machine whose PEI core gives the
// driver its pool, the module at its load state with its entry point run, and
// helpers to load a table built with the table builder and to look at the
// record lists the driver built.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "output/Detection.h"
#include "output/OutputSets.h"
#include "DisplayTypes.h"
#include "entry/DisplayService.h"
#include "sim/table/VideoTableBuilder.h"
#include "sim/boot/Boot.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"
#include "table/DisplayDevices.h"
#include "table/PanelData.h"
#include "table/VideoTable.h"

namespace fl::sim::table_test {

class DriverTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = std::make_unique<VirtualPlatform>(PlatformConfig{});
    scope_ = std::make_unique<MachineScope>(*machine_);
    RestoreModuleState();
    ASSERT_EQ(DisplayModuleEntry(nullptr, machine_->pei().services()), EFI_SUCCESS);
  }
  void TearDown() override {
    scope_.reset();
    machine_.reset();
  }

  // Loads a copy of the table held by the fixture (the driver keeps pointers
  // into it). The copy is exactly as long as the table, so that a sanitizer
  // build catches any read past its end.
  EFI_STATUS Load(const std::vector<uint8_t> &table) {
    tables_.push_back(std::make_unique<std::vector<uint8_t>>(table));
    return LoadVideoTable(reinterpret_cast<VIDEO_TABLE *>(tables_.back()->data()));
  }
  const uint8_t *TableBase() const { return tables_.back()->data(); }

  PeiCore &Pei() { return machine_->pei(); }

  std::unique_ptr<Machine> machine_;
  std::unique_ptr<MachineScope> scope_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> tables_;
};

// Records of a list, first to last.
inline std::vector<DISPLAY_DEVICE *> Devices(LIST_LINK &head) {
  std::vector<DISPLAY_DEVICE *> out;
  for (LIST_LINK *link = head.ForwardLink; link != &head && out.size() < 1000; link = link->ForwardLink) {
    out.push_back(CONTAINING_RECORD(link, DISPLAY_DEVICE, Link));
  }
  return out;
}

inline std::vector<OUTPUT_SET *> OutputSets() {
  std::vector<OUTPUT_SET *> out;
  for (LIST_LINK *link = mOutputSetList.ForwardLink; link != &mOutputSetList && out.size() < 1000;
       link = link->ForwardLink) {
    out.push_back(CONTAINING_RECORD(link, OUTPUT_SET, Link));
  }
  return out;
}

// A list is sound when walking forward and backward meets every link once
// and every back link mirrors the forward one.
inline ::testing::AssertionResult ListIsSound(LIST_LINK &head) {
  size_t forward = 0;
  LIST_LINK *previous = &head;
  for (LIST_LINK *link = head.ForwardLink; link != &head; link = link->ForwardLink) {
    if (link == nullptr) return ::testing::AssertionFailure() << "null forward link after " << forward;
    if (link->BackLink != previous) return ::testing::AssertionFailure() << "back link of entry " << forward;
    previous = link;
    if (++forward > 1000) return ::testing::AssertionFailure() << "forward walk does not end";
  }
  if (head.BackLink != previous) return ::testing::AssertionFailure() << "head's back link is not the last entry";
  return ::testing::AssertionSuccess();
}

inline const PANEL_INFO *PanelOf(const DISPLAY_DEVICE *device) {
  return static_cast<const PANEL_INFO *>(device->PanelInfo);
}
inline const PORT_INFO *PortOf(const DISPLAY_DEVICE *device) {
  return static_cast<const PORT_INFO *>(device->PanelInfo);
}

// Child devices used across the tests.
inline ChildDevice EdpEntry(uint8_t port = 1, uint8_t aux = 0x40) {
  ChildDevice d;
  d.handle = table_format::kHandlePanel;
  d.type = table_format::kTypeEdp;
  d.port = port;
  d.aux_channel = aux;
  return d;
}
inline ChildDevice DsiEntry(uint8_t port = 21) {
  ChildDevice d;
  d.handle = table_format::kHandlePanel;
  d.type = table_format::kTypeDsi;
  d.port = port;
  return d;
}
inline ChildDevice ExternalEntry(uint16_t handle, uint16_t type, uint8_t port) {
  ChildDevice d;
  d.handle = handle;
  d.type = type;
  d.port = port;
  return d;
}

}  // namespace fl::sim::table_test
