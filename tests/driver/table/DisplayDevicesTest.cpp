// Display-device records from the child-device list, the detection pass,
// the detected-device mask and the output sets of the combination list.
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>

#include "output/Detection.h"
#include "output/OutputSets.h"
#include "TableTestSupport.h"

namespace fl::sim::table_test {
namespace {

namespace tf = table_format;
using Builder = VideoTableBuilder;

class DisplayDevicesTest : public DriverTableTest {
 protected:
  // A detected device made by the test (detection of every kind answers
  // EFI_NOT_FOUND until the output kinds exist).
  DISPLAY_DEVICE *AddDetected(UINT32 handle_class, UINT32 class_index, UINT32 kind = OUTPUT_KIND_DP) {
    auto device = std::make_unique<DISPLAY_DEVICE>();
    *device = {};
    device->Signature = DISPLAY_DEVICE_SIGNATURE;
    device->HandleClass = handle_class;
    device->ClassIndex = class_index;
    device->OutputKind = kind;
    // Appending keeps list order equal to creation order. Tests depend on it twice: lookup returns
    // the earliest record of a shared connector, and fallback output sets come out in this order.
    InsertTailList(&mDetectedList, &device->Link);
    detected_.push_back(std::move(device));
    return detected_.back().get();
  }
  // Owns the records that mDetectedList links through their embedded Link. Holding them by pointer
  // keeps their addresses fixed while the vector grows; storing them by value would break the
  // links on reallocation.
  std::vector<std::unique_ptr<DISPLAY_DEVICE>> detected_;
};

using Record = std::tuple<UINT32, UINT32, UINT32>;  // HandleClass, OutputKind, PortId

// Flattens a list in link order, so comparing the result checks the order and number of records as
// well as their contents. ClassIndex is left out and has to be checked separately.
std::vector<Record> RecordsOf(LIST_LINK &list) {
  std::vector<Record> out;
  for (DISPLAY_DEVICE *d : Devices(list)) out.emplace_back(d->HandleClass, d->OutputKind, d->PortId);
  return out;
}

// A type code that names several outputs yields one record per output, in the order DP, HDMI, DVI,
// each with its own PortId for the same port byte. Port 2 of the three-way type gives 8, 12 and
// 15. A port that maps to nothing still gives records, with PortId 0, while an unknown type gives
// none.
TEST_F(DisplayDevicesTest, RecordsPerTypeCode) {
  constexpr UINT32 P = HANDLE_CLASS_PANEL, X = HANDLE_CLASS_EXTERNAL;
  const struct {
    uint16_t type;
    uint8_t port;
    // Expected records in list order; empty when the type code is not recognised.
    std::vector<Record> records;
  } cases[] = {
      {tf::kTypeEdp, 1, {{P, OUTPUT_KIND_EDP, 7}}},
      {tf::kTypeEdp, 10, {{P, OUTPUT_KIND_EDP, 0}}},
      {tf::kTypeDsi, 21, {{P, OUTPUT_KIND_DSI, 21}}},
      {tf::kTypeDsi, 2, {{P, OUTPUT_KIND_DSI, 2}}},  // the port byte itself
      {tf::kTypeDp, 9, {{X, OUTPUT_KIND_DP, 9}}},
      {tf::kTypeDvi, 3, {{X, OUTPUT_KIND_DVI, 16}}},
      {tf::kTypeHdmi, 7, {{X, OUTPUT_KIND_HDMI, 11}, {X, OUTPUT_KIND_DVI, 14}}},
      {tf::kTypeDpDvi, 8, {{X, OUTPUT_KIND_DP, 8}, {X, OUTPUT_KIND_DVI, 15}}},
      {tf::kTypeDpHdmiDvi, 2, {{X, OUTPUT_KIND_DP, 8}, {X, OUTPUT_KIND_HDMI, 12}, {X, OUTPUT_KIND_DVI, 15}}},
      {tf::kTypeDpHdmiDvi, 0, {{X, OUTPUT_KIND_DP, 0}, {X, OUTPUT_KIND_HDMI, 0}, {X, OUTPUT_KIND_DVI, 0}}},
      {0x1234, 1, {}},
      {0, 1, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << std::hex << c.type << " port " << std::dec << +c.port);
    // The test does not empty mDeviceList between cases, so the exact comparison below also fails
    // if records of an earlier case are left behind.
    ASSERT_EQ(Load(Builder().child_devices({ExternalEntry(tf::kHandleExternal0, c.type, c.port)}).build()),
              EFI_SUCCESS);
    BuildDisplayDevices();
    EXPECT_TRUE(ListIsSound(mDeviceList));
    EXPECT_EQ(RecordsOf(mDeviceList), c.records);
    for (DISPLAY_DEVICE *d : Devices(mDeviceList)) {
      EXPECT_EQ(d->Signature, DISPLAY_DEVICE_SIGNATURE);
      EXPECT_EQ(d->Edid, nullptr);
      EXPECT_EQ(d->Connected, 0);
      EXPECT_NE(d->PanelInfo, nullptr);  // panel and port data attached
    }
  }
}

// The third entry is all zero: it adds no record, yet the entry after it is still read. Four
// records therefore come from three entries, since the HDMI entry gives both an HDMI and a DVI
// record.
TEST_F(DisplayDevicesTest, AllFourEntriesInTableOrder) {
  ASSERT_EQ(Load(Builder()
                     .child_devices({ExternalEntry(tf::kHandleExternal1, tf::kTypeHdmi, 2), EdpEntry(1),
                                     ExternalEntry(0, 0, 0), ExternalEntry(tf::kHandleExternal2, tf::kTypeDp, 3)})
                     .build()),
            EFI_SUCCESS);
  BuildDisplayDevices();
  auto devices = Devices(mDeviceList);
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(RecordsOf(mDeviceList), (std::vector<Record>{{3, OUTPUT_KIND_HDMI, 12},
                                                         {3, OUTPUT_KIND_DVI, 15},
                                                         {4, OUTPUT_KIND_EDP, 7},
                                                         {3, OUTPUT_KIND_DP, 9}}));
  // Records 0 and 1 both come from the first entry, with the handle for external 1. Record 3 comes
  // from the fourth entry, with the handle for external 2.
  EXPECT_EQ(devices[0]->ClassIndex, 1u);
  EXPECT_EQ(devices[3]->ClassIndex, 2u);
}

// The index does not follow the size of the handle: 0x40 gives 1 and 0x20 gives 2. Other handles
// fall back to 0. 0x1234 has bit 0x20 set and still gives 0, so that bit alone is not enough to
// select index 2.
TEST_F(DisplayDevicesTest, ClassIndexFromHandle) {
  const struct {
    uint16_t handle;
    uint16_t type;
    UINT32 class_index;
  } cases[] = {
      {0x0004, tf::kTypeDp, 0}, {0x0040, tf::kTypeDp, 1}, {0x0020, tf::kTypeDp, 2},
      {0x0008, tf::kTypeDp, 0}, {0x1234, tf::kTypeDp, 0},
      {0x0040, tf::kTypeEdp, 0},  // built-in panels are always class index 0
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "handle " << std::hex << c.handle);
    ASSERT_EQ(Load(Builder().child_devices({ExternalEntry(c.handle, c.type, 1)}).build()), EFI_SUCCESS);
    BuildDisplayDevices();
    auto devices = Devices(mDeviceList);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->ClassIndex, c.class_index);
  }
}

// Ports 1 to 3 and 7 to 9 name the same three positions, and the kind picks the base: 7 for eDP
// and DP, 11 for HDMI and kind 3, 14 for DVI and DSI. Port 8 of kind 3 is position 2, so 11 + 1 =
// 12. Other ports give 0. The DSI result here differs from the records built from a table, which
// carry the port byte itself.
TEST_F(DisplayDevicesTest, PortIdsAndPortIndexAreInverse) {
  const struct {
    uint8_t port;
    UINT32 kind;
    UINT32 port_id;
  } cases[] = {
      {1, OUTPUT_KIND_EDP, 7}, {7, OUTPUT_KIND_DP, 7},    {2, OUTPUT_KIND_DP, 8},    {9, OUTPUT_KIND_EDP, 9},
      {1, OUTPUT_KIND_HDMI, 11}, {8, 3, 12},              {3, OUTPUT_KIND_HDMI, 13}, {7, OUTPUT_KIND_DVI, 14},
      {2, OUTPUT_KIND_DSI, 15},  {9, OUTPUT_KIND_DVI, 16}, {0, OUTPUT_KIND_DP, 0},    {4, OUTPUT_KIND_HDMI, 0},
      {10, OUTPUT_KIND_DVI, 0},  {255, OUTPUT_KIND_DP, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << +c.port << " kind " << c.kind);
    EXPECT_EQ(MapPortId(c.port, c.kind), c.port_id);
  }
  // Going back loses the difference between port and port + 6: HDMI ports 2 and 8 both map to 12,
  // and 12 gives index 2.
  for (uint8_t port = 1; port <= 3; ++port) {
    for (UINT32 kind : {OUTPUT_KIND_EDP, OUTPUT_KIND_HDMI, 3u, OUTPUT_KIND_DP, OUTPUT_KIND_DVI}) {
      EXPECT_EQ(GetPortIndex(MapPortId(port, kind)), port);
      EXPECT_EQ(GetPortIndex(MapPortId(port + 6, kind)), port);
    }
  }
  // Values around and between the mapped ranges 7 to 9 and 11 to 16: 6 and 17 lie just outside, 10
  // is the gap. The DSI ports 21 and 23 have no index either.
  for (UINT32 other : {0u, 6u, 10u, 17u, 21u, 23u, 255u}) EXPECT_EQ(GetPortIndex(other), 0) << other;
}

TEST_F(DisplayDevicesTest, NoTableOrNoChildListBuildsNothing) {
  BuildDisplayDevices();  // no table loaded
  EXPECT_TRUE(IsListEmpty(&mDeviceList));
  // This table loads successfully but carries no child-device block, which separates a missing
  // list from a missing table.
  ASSERT_EQ(Load(Builder().block(40, {0}).build()), EFI_SUCCESS);
  BuildDisplayDevices();
  EXPECT_TRUE(IsListEmpty(&mDeviceList));
  // A child-device list too short for its four entries counts as absent.
  auto payload = ChildDevicesPayload({EdpEntry()});
  // One byte short is enough to drop the whole list; the complete eDP entry at its start is not
  // used.
  payload.resize(tf::kChildDevicesPayloadSize - 1);
  ASSERT_EQ(Load(Builder().block(2, payload).build()), EFI_SUCCESS);
  BuildDisplayDevices();
  EXPECT_TRUE(IsListEmpty(&mDeviceList));

  // The later stages must also cope with empty input and leave their own lists empty.
  DetectDisplayDevices();
  EXPECT_TRUE(IsListEmpty(&mDetectedList));
  BuildOutputSets();
  EXPECT_TRUE(IsListEmpty(&mOutputSetList));
}

// Detection refuses, before any detect operation runs, a record it cannot
// drive: it touches no hardware and leaves the record unconnected. A record
// that reaches its kind's detect is marked connected first (panels), and a
// detect that probes touches the hardware; either shows it was reached.
TEST_F(DisplayDevicesTest, DetectionRefusesRecordsWithoutTheirData) {
  PANEL_INFO panel{};
  UINT8 config[DSI_CONFIG_SIZE] = {};
  UINT16 delays[5] = {};
  UINT16 backlight[2] = {};
  PANEL_INFO dsi_panel{};
  dsi_panel.DsiConfig = config;
  dsi_panel.PanelDelays = delays;
  dsi_panel.BacklightDelays = backlight;
  PANEL_INFO dsi_no_delays = dsi_panel;
  dsi_no_delays.PanelDelays = nullptr;
  PANEL_INFO dsi_no_backlight = dsi_panel;
  dsi_no_backlight.BacklightDelays = nullptr;
  PANEL_INFO dsi_no_config = dsi_panel;
  dsi_no_config.DsiConfig = nullptr;

  const struct {
    const char *name;
    UINT32 kind;
    UINT32 port_id;
    PANEL_INFO *info;
    UINT32 info_size;
    bool reaches_detect;
  } cases[] = {
      {"eDP with panel data", OUTPUT_KIND_EDP, 7, &panel, sizeof(PANEL_INFO), true},
      {"eDP on port 2", OUTPUT_KIND_EDP, 8, &panel, sizeof(PANEL_INFO), true},
      {"eDP on port 3", OUTPUT_KIND_EDP, 9, &panel, sizeof(PANEL_INFO), false},
      {"eDP on PortId 0", OUTPUT_KIND_EDP, 0, &panel, sizeof(PANEL_INFO), false},
      {"eDP without panel data", OUTPUT_KIND_EDP, 7, nullptr, 0, false},
      {"eDP with a short record", OUTPUT_KIND_EDP, 7, &panel, sizeof(PORT_INFO), false},
      {"DSI with its data", OUTPUT_KIND_DSI, 21, &dsi_panel, sizeof(PANEL_INFO), true},
      {"DSI on port C", OUTPUT_KIND_DSI, 23, &dsi_panel, sizeof(PANEL_INFO), true},
      {"DSI on port 20", OUTPUT_KIND_DSI, 20, &dsi_panel, sizeof(PANEL_INFO), false},
      {"DSI without panel delays", OUTPUT_KIND_DSI, 21, &dsi_no_delays, sizeof(PANEL_INFO), false},
      {"DSI without backlight delays", OUTPUT_KIND_DSI, 21, &dsi_no_backlight, sizeof(PANEL_INFO), false},
      {"DSI without configuration", OUTPUT_KIND_DSI, 21, &dsi_no_config, sizeof(PANEL_INFO), false},
      // Each kind is detected on its own ports only: a DSI record on an eDP
      // port is not taken for an eDP panel, a kind without an output is not
      // detected at all.
      {"DSI on the eDP port 1", OUTPUT_KIND_DSI, 7, &dsi_panel, sizeof(PANEL_INFO), false},
      {"eDP on DSI port A", OUTPUT_KIND_EDP, 21, &panel, sizeof(PANEL_INFO), false},
      {"a kind without an output", 3, 7, &panel, sizeof(PANEL_INFO), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DISPLAY_DEVICE device{};
    device.Signature = DISPLAY_DEVICE_SIGNATURE;
    device.HandleClass = HANDLE_CLASS_PANEL;
    device.OutputKind = c.kind;
    device.PortId = c.port_id;
    device.PanelInfo = c.info;
    device.PanelInfoSize = c.info_size;
    const uint64_t accesses = machine_->access_count();
    EFI_STATUS status = DetectDisplayDevice(&device);
    const bool reached = device.Connected == 1 || machine_->access_count() != accesses;
    EXPECT_EQ(reached, c.reaches_detect);
    if (!c.reaches_detect) {
      EXPECT_EQ(status, EFI_NOT_FOUND);
      EXPECT_EQ(device.Connected, 0);
    }
  }
  EXPECT_EQ(DetectDisplayDevice(nullptr), EFI_INVALID_PARAMETER);

  DISPLAY_DEVICE other{};
  other.HandleClass = 5;
  other.PortId = 7;
  other.PanelInfo = &panel;
  other.PanelInfoSize = sizeof(PANEL_INFO);
  EXPECT_EQ(DetectDisplayDevice(&other), EFI_NOT_FOUND);
}

// Detection must work on copies. The byte comparison covers the Link field too, so moving a source
// record to the detected list would show up just as a changed Connected flag would.
TEST_F(DisplayDevicesTest, DetectionLeavesTheTableRecordsUnchanged) {
  ASSERT_EQ(Load(Builder()
                     .child_devices({EdpEntry(1), ExternalEntry(tf::kHandleExternal0, tf::kTypeDpHdmiDvi, 2)})
                     .panel_type({})
                     .build()),
            EFI_SUCCESS);
  BuildDisplayDevices();
  auto devices = Devices(mDeviceList);
  ASSERT_EQ(devices.size(), 4u);
  std::vector<DISPLAY_DEVICE> before;
  for (auto *d : devices) before.push_back(*d);

  DetectDisplayDevices();
  EXPECT_TRUE(ListIsSound(mDetectedList));
  // Compares pointers: the same records must still be there, in the same order, before they are
  // compared with their saved contents.
  ASSERT_EQ(Devices(mDeviceList), devices);
  for (size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0, memcmp(devices[i], &before[i], sizeof(DISPLAY_DEVICE)));
    EXPECT_EQ(devices[i]->Connected, 0);
  }
}

TEST_F(DisplayDevicesTest, MaskAndFind) {
  // A non-null start value proves that a failed lookup writes null to the output instead of
  // leaving it alone.
  DISPLAY_DEVICE *found = reinterpret_cast<DISPLAY_DEVICE *>(1);
  EXPECT_EQ(GetDetectedDeviceMask(), 0);
  EXPECT_EQ(FindDetectedDevice(0x08, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);

  DISPLAY_DEVICE *ext1 = AddDetected(HANDLE_CLASS_EXTERNAL, 1, OUTPUT_KIND_DP);
  DISPLAY_DEVICE *ext1_hdmi = AddDetected(HANDLE_CLASS_EXTERNAL, 1, OUTPUT_KIND_HDMI);
  DISPLAY_DEVICE *panel = AddDetected(HANDLE_CLASS_PANEL, 0, OUTPUT_KIND_EDP);
  // 0x40 for external 1 plus 0x08 for the panel. The two external 1 records share one bit, so they
  // count once.
  EXPECT_EQ(GetDetectedDeviceMask(), 0x48);
  DISPLAY_DEVICE *ext0 = AddDetected(HANDLE_CLASS_EXTERNAL, 0);
  DISPLAY_DEVICE *ext2 = AddDetected(HANDLE_CLASS_EXTERNAL, 2);
  AddDetected(HANDLE_CLASS_EXTERNAL, 3);  // no mask bit
  // 0x48 gains 0x04 for external 0 and 0x20 for external 2, giving 0x6C. Class index 3 adds
  // nothing.
  EXPECT_EQ(GetDetectedDeviceMask(), 0x6C);

  // A lookup takes exactly one bit. 0x0C combines two detected devices and finds neither, and 0x10
  // belongs to no device.
  const struct {
    UINT8 bit;
    DISPLAY_DEVICE *device;
  } cases[] = {{0x08, panel}, {0x04, ext0}, {0x40, ext1}, {0x20, ext2},
               {0x10, nullptr}, {0x00, nullptr}, {0x0C, nullptr}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "bit " << std::hex << +c.bit);
    found = reinterpret_cast<DISPLAY_DEVICE *>(1);
    EXPECT_EQ(FindDetectedDevice(c.bit, &found), c.device ? EFI_SUCCESS : EFI_NOT_FOUND);
    EXPECT_EQ(found, c.device);
  }
  (void)ext1_hdmi;  // the DP record of the same connector was created first and wins
}

// One row of the output-set test. Expected devices are given as positions in detected, because the
// record addresses exist only once the row runs.
struct SetCase {
  std::string name;
  std::vector<std::pair<UINT32, UINT32>> detected;  // (HandleClass, ClassIndex)
  // Without a value the table gets no combination block at all, which is different from a block
  // whose entries are unusable.
  std::optional<std::vector<Combination>> combinations;
  // Overrides the entry count stored in the block, so that it can disagree with the entries given.
  std::optional<uint16_t> count;
  std::vector<size_t> sets;  // index into detected of Devices[0] of each set
  // Index into detected of Devices[1] of each set, -1 for none; empty: no
  // set has a second device.
  std::vector<int> seconds = {};
};

// An entry yields a set when its first byte names one detected device. A second byte naming one
// undetected device drops the whole entry, whereas one with several bits is ignored and the first
// device stands alone. If no entry yields a set, each detected device gets its own, in detection
// order. With externals 0 and 1 detected, the entry {0x40, 0x04} gives external 1 first and
// external 0 second.
TEST_F(DisplayDevicesTest, OutputSetsFromCombinations) {
  constexpr UINT32 P = HANDLE_CLASS_PANEL, X = HANDLE_CLASS_EXTERNAL;
  const std::vector<SetCase> cases = {
      {"panel alone, then panel with external 0", {{P, 0}, {X, 0}}, {{{0x08, 0x00}, {0x08, 0x04}}}, {}, {0, 0}, {-1, 1}},
      {"entries naming only undetected devices", {{X, 1}, {P, 0}}, {{{0x04, 0}, {0x20, 0x40}}}, {}, {0, 1}},
      {"no first device: skipped", {{X, 0}}, {{{0x00, 0x04}}}, {}, {0}},
      {"second device not detected: skipped", {{X, 0}, {P, 0}}, {{{0x04, 0x40}, {0x08, 0}}}, {}, {1}},
      {"both devices detected", {{X, 0}, {X, 1}}, {{{0x40, 0x04}}}, {}, {1}, {0}},
      // Two records of one connector share its bit: the one created first.
      {"second bit shared by two records", {{P, 0}, {X, 1}, {X, 1}}, {{{0x08, 0x40}}}, {}, {0}, {1}},
      {"the same device twice: one device", {{X, 0}}, {{{0x04, 0x04}}}, {}, {0}, {-1}},
      {"second byte with several bits: first alone", {{P, 0}, {X, 0}}, {{{0x08, 0x44}}}, {}, {0}, {-1}},
      {"first byte with several bits: skipped", {{P, 0}, {X, 0}}, {{{0x0C, 0}, {0x04, 0}}}, {}, {1}},
      {"only a several-bit entry: one set per device", {{P, 0}, {X, 0}}, {{{0x0C, 0}}}, {}, {0, 1}},
      {"count 0", {{P, 0}, {X, 0}}, {{{0x04, 0}}}, 0, {0, 1}},
      {"count beyond the entries given", {{P, 0}}, {{{0x08, 0}}}, 3, {0}},
      {"count beyond 16 reads 16 entries",
       {{P, 0}},
       std::vector<Combination>(16, {0x08, 0}),
       0xFFFF,
       std::vector<size_t>(16, 0)},
      {"no combination block", {{X, 2}, {P, 0}}, std::nullopt, {}, {0, 1}},
      {"nothing detected", {}, {{{0x08, 0}}}, {}, {}},
  };
  for (const SetCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The list head is reset together with freeing the records. The links live inside the records,
    // so a head left as it was would point into freed memory.
    InitializeListHead(&mDetectedList);
    detected_.clear();
    std::vector<DISPLAY_DEVICE *> detected;
    for (auto [cls, index] : c.detected) detected.push_back(AddDetected(cls, index));
    Builder builder;
    if (c.combinations) builder.combinations(*c.combinations, c.count);
    ASSERT_EQ(Load(builder.build()), EFI_SUCCESS);

    BuildOutputSets();
    EXPECT_TRUE(ListIsSound(mOutputSetList));
    auto sets = OutputSets();
    // Stops the row on a wrong count, since the loop indexes the expected vectors by set number.
    ASSERT_EQ(sets.size(), c.sets.size());
    for (size_t i = 0; i < sets.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(sets[i]->Signature, OUTPUT_SET_SIGNATURE);
      ASSERT_NE(sets[i]->Config, nullptr);
      EXPECT_EQ(sets[i]->Config->Devices[0], detected[c.sets[i]]);
      const int second = c.seconds.empty() ? -1 : c.seconds[i];
      EXPECT_EQ(sets[i]->Config->Devices[1], second < 0 ? nullptr : detected[second]);
      EXPECT_EQ(sets[i]->Config->ModeList, nullptr);
      EXPECT_EQ(sets[i]->Config->ModeCount, 0u);
    }
  }
}

// The two outcomes are easy to tell apart: the block's entry would give one set led by the panel,
// while the fallback gives two, led by the external device that was added first.
TEST_F(DisplayDevicesTest, ShortCombinationBlockCountsAsAbsent) {
  AddDetected(HANDLE_CLASS_EXTERNAL, 0);
  AddDetected(HANDLE_CLASS_PANEL, 0);
  auto payload = CombinationsPayload({{0x08, 0}});
  payload.resize(49);  // the count's second byte is missing
  ASSERT_EQ(Load(Builder().block(253, payload).build()), EFI_SUCCESS);
  BuildOutputSets();
  auto sets = OutputSets();
  ASSERT_EQ(sets.size(), 2u);  // one per detected device
  EXPECT_EQ(sets[0]->Config->Devices[0], detected_[0].get());
}

// ---------------------------------------------------------------------------
// The pool fails at allocation K (and after it), for every K a full build
// makes: the lists stay sound, nothing half-made is linked, and the records
// that were appended are complete.

std::vector<uint8_t> RichTable() {
  std::array<DsiPanelRecord, tf::kDsiPanelCount> dsi{};
  dsi[0].config = EncodeDsiConfig({.panel_id = 0, .mode_flags = 4u << 10});
  PanelSequenceBlock sequences{3, {{0, {{1, {sequence::Wait{10}}}}}}};
  return Builder()
      .version(200)
      .general({})
      .child_devices({EdpEntry(1), ExternalEntry(tf::kHandleExternal0, tf::kTypeDpHdmiDvi, 2),
                      DsiEntry(21), ExternalEntry(tf::kHandleExternal1, tf::kTypeHdmi, 3)})
      .edp_panels({})
      .panel_type({})
      .panel_timings({})
      .backlight({})
      .dsi_panels(dsi)
      .panel_sequences(sequences)
      .combinations({{0x08, 0}, {0x04, 0}})
      .build();
}

TEST_F(DisplayDevicesTest, BuildSurvivesAPoolFailureAtEveryAllocation) {
  const auto table = RichTable();
  ASSERT_EQ(Load(table), EFI_SUCCESS);
  // An undisturbed run measures how many allocations there are to fail. The difference leaves out
  // those made by loading the table.
  uint64_t start = Pei().allocation_count();
  BuildDisplayDevices();
  const uint64_t total = Pei().allocation_count() - start;
  const size_t records = Devices(mDeviceList).size();
  // eDP gives 1, the three-way port 3, DSI 1 and HDMI 2.
  ASSERT_EQ(records, 7u);
  ASSERT_GT(total, records);

  // The extra round at total + 1 fails no allocation of the build, so it checks that the full
  // result still comes out.
  for (uint64_t k = 1; k <= total + 1; ++k) {
    SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << total);
    // Resetting the module also drops the loaded table, so the entry point and Load must run
    // again. The failure is armed after them, which makes k count from the first allocation of the
    // build.
    RestoreModuleState();
    ASSERT_EQ(DisplayModuleEntry(nullptr, Pei().services()), EFI_SUCCESS);
    ASSERT_EQ(Load(table), EFI_SUCCESS);
    Pei().fail_allocation_at(k);
    BuildDisplayDevices();
    Pei().fail_allocation_at(0);

    // Asserted, because walking a damaged list below could crash or loop.
    ASSERT_TRUE(ListIsSound(mDeviceList));
    auto devices = Devices(mDeviceList);
    // Records are allocated first, one each: a failure among them keeps the
    // ones before it and attaches no data at all.
    EXPECT_EQ(devices.size(), std::min<size_t>(records, k - 1));
    // Data is attached in list order, so after the first record without data no later one may have
    // any. This flag remembers that the gap has been seen.
    bool data_missing = false;
    for (DISPLAY_DEVICE *d : devices) {
      EXPECT_EQ(d->Signature, DISPLAY_DEVICE_SIGNATURE);
      if (d->PanelInfo == nullptr) {
        data_missing = true;
        EXPECT_EQ(d->PanelInfoSize, 0u);
      } else {
        EXPECT_FALSE(data_missing) << "a record after one without data has data";
        EXPECT_EQ(d->PanelInfoSize, d->HandleClass == HANDLE_CLASS_PANEL ? sizeof(PANEL_INFO) : sizeof(PORT_INFO));
      }
    }
    // The failure came while records were still being made, so the attaching step must have left
    // them all without data.
    if (k <= records) {
      for (DISPLAY_DEVICE *d : devices) EXPECT_EQ(d->PanelInfo, nullptr);
    }
    // Detection refuses every record left without data, before any of them
    // reaches its output kind.
    for (DISPLAY_DEVICE *d : devices) {
      if (d->PanelInfo == nullptr) {
        EXPECT_EQ(DetectDisplayDevice(d), EFI_NOT_FOUND);
        EXPECT_EQ(d->Connected, 0);
      }
    }
    // Limited to these rounds because here no record has data, so detection must come up empty and
    // no output set can follow. In later rounds some records may be detectable.
    if (k <= records) {
      DetectDisplayDevices();
      EXPECT_TRUE(IsListEmpty(&mDetectedList));
      BuildOutputSets();
      EXPECT_TRUE(IsListEmpty(&mOutputSetList));
    }
  }
}

TEST_F(DisplayDevicesTest, DetectionSurvivesAPoolFailureAtEveryAllocation) {
  std::array<DsiPanelRecord, tf::kDsiPanelCount> dsi{};
  const auto table = Builder()
                         .child_devices({EdpEntry(1), ExternalEntry(tf::kHandleExternal0, tf::kTypeDp, 2),
                                         DsiEntry(21)})
                         .panel_type({})
                         .dsi_panels(dsi)
                         .build();
  ASSERT_EQ(Load(table), EFI_SUCCESS);
  BuildDisplayDevices();
  auto devices = Devices(mDeviceList);
  std::vector<DISPLAY_DEVICE> before;
  for (auto *d : devices) before.push_back(*d);
  // A source record with an EDID: its copy gets its own EDID bytes.
  static UINT8 edid[128] = {0x00, 0xFF};
  devices[1]->Edid = edid;
  devices[1]->EdidSize = sizeof(edid);
  before[1] = *devices[1];

  uint64_t start = Pei().allocation_count();
  DetectDisplayDevices();
  const uint64_t total = Pei().allocation_count() - start;
  EXPECT_GE(total, devices.size() * 2 + 1);  // record and data each, one EDID, and what detection takes

  for (uint64_t k = 1; k <= total + 1; ++k) {
    SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << total);
    Pei().fail_allocation_at(k);
    DetectDisplayDevices();
    Pei().fail_allocation_at(0);
    EXPECT_TRUE(ListIsSound(mDetectedList));
    ASSERT_EQ(Devices(mDeviceList), devices);
    for (size_t i = 0; i < devices.size(); ++i) {
      EXPECT_EQ(0, memcmp(devices[i], &before[i], sizeof(DISPLAY_DEVICE))) << "source record " << i;
    }
  }
}

TEST_F(DisplayDevicesTest, OutputSetsSurviveAPoolFailureAtEveryAllocation) {
  std::vector<DISPLAY_DEVICE *> detected = {AddDetected(HANDLE_CLASS_PANEL, 0), AddDetected(HANDLE_CLASS_EXTERNAL, 0),
                                            AddDetected(HANDLE_CLASS_EXTERNAL, 1)};
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "one set per device" : "from combinations");
    Builder builder;
    // The first bytes name the three devices in detection order, the same order the fallback uses.
    // Both runs can therefore share the expectations below, although the second entry also names a
    // second device.
    if (!fallback) builder.combinations({{0x08, 0}, {0x04, 0x08}, {0x40, 0}});
    ASSERT_EQ(Load(builder.build()), EFI_SUCCESS);
    uint64_t start = Pei().allocation_count();
    BuildOutputSets();
    const uint64_t total = Pei().allocation_count() - start;
    // Three sets at two allocations each, in both runs.
    ASSERT_EQ(total, 6u);
    for (uint64_t k = 1; k <= total + 1; ++k) {
      SCOPED_TRACE(testing::Message() << "allocation " << k);
      Pei().fail_allocation_at(k);
      BuildOutputSets();
      Pei().fail_allocation_at(0);
      ASSERT_TRUE(ListIsSound(mOutputSetList));
      auto sets = OutputSets();
      // Two allocations per set; a failure in either keeps only the sets before.
      EXPECT_EQ(sets.size(), std::min<uint64_t>(3, (k - 1) / 2));
      for (size_t i = 0; i < sets.size(); ++i) {
        EXPECT_EQ(sets[i]->Signature, OUTPUT_SET_SIGNATURE);
        ASSERT_NE(sets[i]->Config, nullptr);
        EXPECT_EQ(sets[i]->Config->Devices[0], detected[i]);
      }
    }
  }
}

}  // namespace
}  // namespace fl::sim::table_test
