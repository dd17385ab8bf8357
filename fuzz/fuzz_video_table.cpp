// Any bytes as the platform's video table for the driver's table path:
// LoadVideoTable, BuildDisplayDevices (with the panel and port data and the
// sequence parse) and BuildOutputSets over every record taken as detected.
//
// The table is held in a buffer of exactly the size its size field states
// (padded with zeros when the input is shorter; at least the 26 bytes that
// hold the size field), so that the address sanitizer stops any read past
// the stated end. The signature is forced to a valid one so that every input
// reaches the walk. After the build, the harness checks what the driver
// recorded: every index pointer and sequence pointer lies inside the table,
// the lists are sound, and every record's data has the size of its class.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "output/Detection.h"
#include "output/OutputSets.h"
#include "DisplayTypes.h"
#include "dsi/PanelSequence.h"
#include "entry/DisplayService.h"
#include "sim/boot/Boot.h"
#include "sim/machine/Machine.h"
#include "sim/platform/VirtualPlatform.h"
#include "table/DisplayDevices.h"
#include "table/VideoTable.h"
#include "tests/support/TablePayload.h"

namespace {

using fl::test::PayloadSizeOf;

constexpr size_t kSizeFieldEnd = 26;

void Check(bool condition) {
  if (!condition) std::abort();
}

size_t CheckList(LIST_LINK &head) {
  size_t count = 0;
  LIST_LINK *previous = &head;
  for (LIST_LINK *link = head.ForwardLink; link != &head; link = link->ForwardLink) {
    Check(link != nullptr && link->BackLink == previous);
    previous = link;
    Check(++count < 100);
  }
  Check(head.BackLink == previous);
  return count;
}

void CheckInside(const uint8_t *pointer, size_t bytes, const std::vector<uint8_t> &table) {
  if (pointer == nullptr) return;
  Check(pointer >= table.data() && pointer + bytes <= table.data() + table.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> table(data, data + size);
  if (table.size() < kSizeFieldEnd) table.resize(kSizeFieldEnd, 0);
  table[0] = 'V';
  table[1] = 'I';
  table[2] = 'D';
  table[3] = '-';
  const size_t stated = table[24] | (table[25] << 8);
  table.resize(stated < kSizeFieldEnd ? kSizeFieldEnd : stated, 0);

  fl::sim::PlatformConfig config;
  config.pool_capacity = 1u << 20;
  fl::sim::VirtualPlatform machine(config);
  fl::sim::MachineScope scope(machine);
  fl::sim::RestoreModuleState();
  Check(DisplayModuleEntry(nullptr, machine.pei().services()) == EFI_SUCCESS);

  Check(LoadVideoTable(reinterpret_cast<VIDEO_TABLE *>(table.data())) == EFI_SUCCESS);
  VIDEO_TABLE_INDEX *index = nullptr;
  Check(GetVideoTableIndex(&index) == EFI_SUCCESS);
  for (UINT8 id : {1, 2, 12, 27, 40, 42, 43, 51, 52, 53, 253}) {
    const UINT8 *payload = GetBlockPayload(index, id, 0);
    CheckInside(payload, PayloadSizeOf(index, id), table);
  }

  BuildDisplayDevices();
  const size_t records = CheckList(mDeviceList);
  Check(records <= 12);  // four entries, at most three records each
  std::vector<DISPLAY_DEVICE> detected;
  detected.reserve(records);
  for (LIST_LINK *link = mDeviceList.ForwardLink; link != &mDeviceList; link = link->ForwardLink) {
    DISPLAY_DEVICE *device = CONTAINING_RECORD(link, DISPLAY_DEVICE, Link);
    Check(device->Signature == DISPLAY_DEVICE_SIGNATURE);
    if (device->PanelInfo != nullptr) {
      Check(device->PanelInfoSize ==
            (device->HandleClass == HANDLE_CLASS_PANEL ? sizeof(PANEL_INFO) : sizeof(PORT_INFO)));
    }
    detected.push_back(*device);
  }
  for (unsigned id = 0; id < PANEL_SEQUENCE_SLOTS; ++id) CheckInside(mSequence[id], 1, table);

  // Every record taken as detected, for the combination list.
  InitializeListHead(&mDetectedList);
  for (DISPLAY_DEVICE &device : detected) InsertTailList(&mDetectedList, &device.Link);
  BuildOutputSets();
  const size_t sets = CheckList(mOutputSetList);
  Check(sets <= 16 || sets == records);
  for (LIST_LINK *link = mOutputSetList.ForwardLink; link != &mOutputSetList; link = link->ForwardLink) {
    OUTPUT_SET *set = CONTAINING_RECORD(link, OUTPUT_SET, Link);
    Check(set->Signature == OUTPUT_SET_SIGNATURE && set->Config != nullptr && set->Config->Devices[0] != nullptr);
  }
  return 0;
}
