// HDMI and DVI outputs: the HDMI-feature test over a sink's EDID (synthetic
// edge cases and real monitors), port registers, the AVI infoframe, the PHY
// drive levels, detection, enable and disable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "output/Detection.h"
#include "output/OutputSets.h"
#include "OutputKinds.h"
#include "hdmi/HdmiOutput.h"
#include "support/Edid.h"
#include "driver/hdmi/ExternalRecords.h"
#include "driver/support/HardwareFixture.h"
#include "pipeline/PipelineSelection.h"
#include "sim/display/PlatformModels.h"
#include "sim/ports/Sinks.h"
#include "table/DisplayDevices.h"

namespace fl::test {
namespace {

// A base block announcing Count extensions, followed by one extension with
// the given tag, revision, descriptor offset and data block bytes.
std::vector<uint8_t> WithExtension(uint8_t count, uint8_t tag, uint8_t revision, uint8_t dtd,
                                   std::vector<uint8_t> blocks) {
  std::vector<uint8_t> edid(256, 0);
  const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(edid.data(), header, 8);
  edid[126] = count;
  edid[128] = tag;
  edid[129] = revision;
  edid[130] = dtd;
  for (size_t i = 0; i < blocks.size() && 132 + i < edid.size(); i++) edid[132 + i] = blocks[i];
  return edid;
}

TEST(HdmiPortTest, PortRegistersByPortNumber) {
  const std::pair<uint8_t, uint32_t> cases[] = {{1, 0x1E1140}, {2, 0x1E1160}, {3, 0x1E116C}, {0, 0}, {4, 0}};
  for (const auto &[port, reg] : cases) {
    SCOPED_TRACE(testing::Message() << "port " << int(port));
    EXPECT_EQ(GetHdmiPortRegister(port), reg);
  }
}

// --- Registers ---------------------------------------------------------------

struct HdmiRecords : ExternalRecords {
  HdmiRecords(uint32_t kind, uint32_t port_id, uint8_t ddc_pin = 2) : ExternalRecords(kind, port_id) {
    port.DdcPin = ddc_pin;
  }
};

class HdmiOutputTest : public HardwareFixture {
 protected:
  // The HDMI-feature test as detection runs it: the record holds the base
  // block, the extension is read from the sink's EDID memory over DDC.
  EFI_STATUS SinkFeatures(const std::vector<uint8_t> &edid) {
    ForgetEdidReads();
    EXPECT_TRUE(AttachDdcTarget({2, 0xA0, edid, false}));
    HdmiRecords hdmi(OUTPUT_KIND_HDMI, PORT_ID_HDMI_2);
    std::vector<uint8_t> base = edid;
    hdmi.device.Edid = base.data();
    hdmi.device.EdidSize = edid.size() < 128 ? static_cast<UINT32>(edid.size()) : 128;
    return CheckHdmiSinkEdid(&hdmi.device);
  }
  // Display PHY dword writes: (sideband port << 24 | byte address, value).
  std::vector<std::pair<uint64_t, uint64_t>> PhyWrites() const {
    std::vector<std::pair<uint64_t, uint64_t>> writes;
    for (const TraceAccess &a : Accesses()) {
      if (a.bus == "phy" && a.op == 'w') writes.emplace_back(a.address, a.value);
    }
    return writes;
  }
};

TEST_F(HdmiOutputTest, FeaturesNeedCeaRevision3WithAudioBlock) {
  struct Case {
    const char *what;
    std::vector<uint8_t> edid;
    size_t size;
    EFI_STATUS expected;
  };
  std::vector<uint8_t> video_then_audio = {0x47, 1, 2, 3, 4, 5, 6, 7, 0x23, 9, 0x7F, 7};
  const Case cases[] = {
      {"video (7) then audio (3) at 0x8C", WithExtension(1, 2, 3, 0x20, video_then_audio), 256, EFI_SUCCESS},
      {"audio first", WithExtension(1, 2, 3, 0x10, {0x23, 9, 0x7F, 7}), 256, EFI_SUCCESS},
      {"no extension announced", WithExtension(0, 2, 3, 0x20, video_then_audio), 256, EFI_NOT_FOUND},
      {"announced but not there", WithExtension(1, 2, 3, 0x20, video_then_audio), 128, EFI_NOT_FOUND},
      {"CEA revision 2", WithExtension(1, 2, 2, 0x20, video_then_audio), 256, EFI_NOT_FOUND},
      {"CEA revision 1", WithExtension(1, 2, 1, 0x20, video_then_audio), 256, EFI_NOT_FOUND},
      {"not a CEA extension", WithExtension(1, 0x70, 3, 0x20, video_then_audio), 256, EFI_NOT_FOUND},
      {"empty data block collection", WithExtension(1, 2, 3, 4, {0x23, 9, 0x7F, 7}), 256, EFI_NOT_FOUND},
      {"no descriptors, no data blocks", WithExtension(1, 2, 3, 0, {0x23, 9, 0x7F, 7}), 256, EFI_NOT_FOUND},
      {"audio block beyond the collection", WithExtension(1, 2, 3, 0x8C - 0x80, video_then_audio), 256,
       EFI_NOT_FOUND},
      {"video only", WithExtension(1, 2, 3, 0x20, {0x47, 1, 2, 3, 4, 5, 6, 7, 0x83, 1, 2, 3}), 256,
       EFI_NOT_FOUND},
      {"zero-length blocks walk byte by byte", WithExtension(1, 2, 3, 0x7F, {}), 256, EFI_NOT_FOUND},
      // Descriptor offset past the block: the walk stays inside the extension.
      {"offset past the block, audio inside", WithExtension(1, 2, 3, 0xF0, {0x23, 9, 0x7F, 7}), 256,
       EFI_SUCCESS},
      {"offset past the block, no audio", WithExtension(1, 2, 3, 0xF0, {}), 256, EFI_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SinkFeatures(std::vector<uint8_t>(c.edid.begin(), c.edid.begin() + c.size)), c.expected);
  }
  EXPECT_EQ(CheckHdmiSinkEdid(nullptr), EFI_NOT_FOUND);
}

// A descriptor offset of 0xFF would put the collection's end past the
// extension: the walk stops before the checksum byte 0xFF and never reads the
// block after it (here full of audio tags).
TEST_F(HdmiOutputTest, WalkStopsBeforeTheChecksumByte) {
  std::vector<uint8_t> edid = WithExtension(1, 2, 3, 0xFF, {});
  // Headers jump 0x84 -> 0xA4 -> 0xC4 -> 0xE4 -> 0xFF.
  edid[0x84] = edid[0xA4] = edid[0xC4] = 0x1F;
  edid[0xE4] = 0x1A;
  edid[0xFF] = 0x23;
  std::vector<uint8_t> longer = edid;
  longer.resize(512, 0x23);
  EXPECT_EQ(SinkFeatures(longer), EFI_NOT_FOUND);
}

// Real monitors: HDMI features exactly when edid-decode reads the first
// extension as a CTA-861 revision 3 block with an Audio Data Block and the
// base block announces extensions.
TEST_F(HdmiOutputTest, RealMonitorsMatchTheirDecodedExtension) {
  std::vector<std::string> files = RealEdidFiles();
  ASSERT_FALSE(files.empty());
  int hdmi = 0;
  int other = 0;
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> bytes = LoadEdidHex(file);
    ASSERT_GE(bytes.size(), 128u);
    std::string decode = LoadEdidDecode(file);
    bool expected = false;
    size_t block1 = decode.find("\nBlock 1, CTA-861 Extension Block:");
    if (bytes[126] != 0 && block1 != std::string::npos) {
      size_t end = decode.find("\nBlock ", block1 + 1);
      size_t dashes = decode.find("\n----------------", block1 + 1);
      std::string section = decode.substr(block1, std::min(end, dashes) - block1);
      expected = section.find("Revision: 3\n") != std::string::npos &&
                 section.find("Audio Data Block:") != std::string::npos;
    }
    EXPECT_EQ(SinkFeatures(bytes), expected ? EFI_SUCCESS : EFI_NOT_FOUND);
    (expected ? hdmi : other)++;
  }
  EXPECT_GT(hdmi, 0) << "the corpus has HDMI sinks";
  EXPECT_GT(other, 0) << "the corpus has DVI sinks";
}


TEST_F(HdmiOutputTest, AviInfoframeGoesToThePipesBuffer) {
  struct Case {
    const char *what;
    uint32_t pipe;
    uint32_t port_id;
    uint32_t control;
    uint32_t data;
    uint32_t final_control;
  };
  // Control starts all ones, transmission on (as a re-light finds it):
  // transmission off with buffer and index cleared, (0xFFFFFFFF AND
  // 0x7FE7FFF0) = 0x7FE7FFF0, while the buffer is loaded, then (AND
  // 0x1E1CFFFF) = 0x1E04FFF0, OR 0x80210000 = 0x9E25FFF0, OR port << 29.
  const Case cases[] = {
      {"pipe A, port 1", PIPE_A, PORT_ID_HDMI_1, 0x1E0200, 0x1E0208, 0xBE25FFF0},
      {"pipe B, port 2", PIPE_B, PORT_ID_HDMI_2, 0x1E1170, 0x1E1174, 0xDE25FFF0},
      {"pipe C, port 3", PIPE_C, PORT_ID_HDMI_3, 0x1E11F0, 0x1E11F4, 0xFE25FFF0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ModelWrite(c.control, 0xFFFFFFFF);
    ClearTrace();
    mPipeline.PipeIndex = c.pipe;
    HdmiRecords hdmi(OUTPUT_KIND_HDMI, c.port_id);
    WriteAviInfoframe(&hdmi.device);
    // The last write keeps bits 3:0 as read: the buffer index, 8 after the
    // eight words.
    EXPECT_EQ(Writes(c.control), (std::vector<uint32_t>{0x7FE7FFF0, c.final_control | 8u}));
    EXPECT_EQ(machine().notes().count(sim::NoteSeverity::Refused, "infoframe"), 0u)
        << "the buffer is written while transmission is off";
    // Type 0x82, version 2, length 13, checksum 0x6C, PB2 3: 0x82 + 0x02 +
    // 0x0D + 0x6C + 0x03 = 0x100.
    EXPECT_EQ(Writes(c.data), (std::vector<uint32_t>{0x000D0282, 0x0003006C, 0, 0, 0, 0, 0, 0}));
    // What the port sends: a well-formed AVI infoframe.
    auto sent = sim::sinks(machine()).hdmi().avi_sent(c.pipe, c.port_id - PORT_ID_HDMI_1 + 1);
    ASSERT_TRUE(sent.has_value());
    sim::AviInfoframe avi = sim::DecodeAviInfoframe(*sent);
    EXPECT_EQ(avi.type, 0x82);
    EXPECT_EQ(avi.length, 13);
    EXPECT_TRUE(avi.checksum_ok);
  }
}

TEST_F(HdmiOutputTest, PhyDriveLevelsBySelectAndPort) {
  struct Case {
    const char *what;
    uint8_t port;
    uint8_t select;
    uint64_t phy_port;  // sideband port of the PHY group
    std::vector<std::pair<uint64_t, uint64_t>> writes;
  };
  const Case cases[] = {
      {"select 1 on port 2", 2, 1, 0x1A,
       {{0x8428, 0x02020000}, {0x8488, 0x00809800}, {0x848C, 0x04800000}, {0x8490, 0x80800000}, {0x8428, 0}}},
      {"select 0 on port 1", 1, 0, 0x1A,
       {{0x8228, 0x02020000},
        {0x8288, 0x00A09800},
        {0x828C, 0x04A00000},
        {0x8290, 0x60600000},
        {0x0690, 0x80800000},
        {0x8228, 0}}},
      {"select 0 on port 2", 2, 0, 0x1A,
       {{0x8428, 0x02020000},
        {0x8488, 0x00A09800},
        {0x848C, 0x04A00000},
        {0x8490, 0x60600000},
        {0x2A90, 0x80800000},
        {0x8428, 0}}},
      {"select 1 on port 3", 3, 1, 0x12,
       {{0x8228, 0x02020000}, {0x8288, 0x00809800}, {0x828C, 0x04800000}, {0x8290, 0x80800000}, {0x8228, 0}}},
      {"unknown select 5 on port 1", 1, 5, 0x1A,
       {{0x8228, 0x02020000}, {0x8288, 0}, {0x828C, 0}, {0x8290, 0}, {0x8228, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ClearTrace();
    mPipeline.PhyAccessPort = c.port;
    mPipeline.PhyLanePort = c.port;
    HdmiRecords hdmi(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1 + c.port - 1);
    hdmi.port.HdmiDriveSelect = c.select;
    SetHdmiPhyDrive(&hdmi.device, GetHdmiPortRegister(c.port));
    std::vector<std::pair<uint64_t, uint64_t>> expected;
    for (const auto &[address, value] : c.writes) expected.emplace_back((c.phy_port << 24) | address, value);
    EXPECT_EQ(PhyWrites(), expected);
  }
}

TEST_F(HdmiOutputTest, DetectWithNothingPluggedIn) {
  struct Case {
    const char *what;
    uint32_t status;
    EFI_STATUS expected;
    uint8_t connected;
    bool ddc;
  };
  const Case cases[] = {
      // Hot-plug low: the preparation's status, Connected untouched, no DDC.
      {"hot-plug low", 0, EFI_DEVICE_ERROR, 0xAA, false},
      // Hot-plug high, but the sink has no EDID memory on DDC.
      {"silent DDC", 0x10000000, EFI_NOT_FOUND, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetHotPlugStatus(c.status);
    ClearTrace();
    HdmiRecords hdmi(OUTPUT_KIND_HDMI, PORT_ID_HDMI_2);
    hdmi.device.Connected = 0xAA;
    EXPECT_EQ(DetectDisplayDevice(&hdmi.device), c.expected);
    EXPECT_EQ(hdmi.device.Connected, c.connected);
    EXPECT_EQ(AccessesIn(0x185100, 0x18510C) != 0, c.ddc);
    // Detection holds port 2's PHY group while it looks and powers it down
    // again: no hold is left behind.
    EXPECT_FALSE(sim::models(machine()).phy_group_powered(0)) << "PHY group released again";
    EXPECT_EQ(hdmi.device.Edid, nullptr);
  }
}

// --- With sinks ----------------------------------------------------------------

// A connector with both records (its HDMI record on the device list) keeps
// exactly one of them per sink; a DVI-only connector (no HDMI record for its
// port) keeps its DVI record for every sink, HDMI monitors included.
TEST_F(HdmiOutputTest, DetectKeepsExactlyOneRecordPerSink) {
  std::vector<std::string> files = RealEdidFiles();
  ASSERT_FALSE(files.empty());
  int hdmi_sinks_on_dvi_only = 0;
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> bytes = LoadEdidHex(file);
    bool hdmi_sink = SinkFeatures(bytes) == EFI_SUCCESS;
    ASSERT_TRUE(AttachDdcTarget({2, 0xA0, bytes, false}));
    SetHotPlugStatus(0x10000000);
    struct Shape {
      const char *what;
      bool hdmi_record;  // the table gives port 2 an HDMI record as well
      uint32_t kind;
    };
    const Shape shapes[] = {
        {"hdmi-dvi connector, HDMI record", true, OUTPUT_KIND_HDMI},
        {"hdmi-dvi connector, DVI record", true, OUTPUT_KIND_DVI},
        {"DVI-only connector", false, OUTPUT_KIND_DVI},
    };
    for (const Shape &shape : shapes) {
      SCOPED_TRACE(shape.what);
      HdmiRecords listed(OUTPUT_KIND_HDMI, PORT_ID_HDMI_2);
      InitializeListHead(&mDeviceList);
      if (shape.hdmi_record) InsertTailList(&mDeviceList, &listed.device.Link);
      HdmiRecords record(shape.kind, shape.kind == OUTPUT_KIND_HDMI ? PORT_ID_HDMI_2 : PORT_ID_DVI_2);
      bool keep = shape.hdmi_record ? (shape.kind == OUTPUT_KIND_HDMI) == hdmi_sink : true;
      EXPECT_EQ(DetectDisplayDevice(&record.device), keep ? EFI_SUCCESS : EFI_NOT_FOUND);
      InitializeListHead(&mDeviceList);
      EXPECT_EQ(record.device.Connected, keep ? 1 : 0);
      ASSERT_NE(record.device.Edid, nullptr);
      EXPECT_EQ(0, std::memcmp(record.device.Edid, bytes.data(), 128));
      // TMDS at 8 bits per colour; an EDID 1.4 digital depth code of 4 to 7
      // (12 bits and more) gives 0, which the pipe takes as 8 bits too.
      const unsigned depth_code = (bytes[20] >> 4) & 7u;
      const bool deep = bytes[19] == 4 && (bytes[20] & 0x80) != 0 && depth_code >= 4;
      EXPECT_EQ(record.port.BitsPerPixel, deep ? 0u : 24u);
      if (!shape.hdmi_record && hdmi_sink) hdmi_sinks_on_dvi_only++;
    }
  }
  EXPECT_GT(hdmi_sinks_on_dvi_only, 0) << "HDMI monitors were tried on the DVI-only connector";
}

TEST_F(HdmiOutputTest, FeatureWalkReadsOnlyTheHeadersItNeeds) {
  struct Case {
    const char *what;
    uint8_t dtd;
    std::vector<uint8_t> blocks;
    std::vector<uint32_t> offsets;  // single-byte reads after the base block
  };
  const Case cases[] = {
      {"video then audio", 0x20, {0x47, 1, 2, 3, 4, 5, 6, 7, 0x23, 9, 0x7F, 7}, {0x80, 0x81, 0x82, 0x84, 0x8C}},
      {"empty collection", 0x04, {0x23}, {0x80, 0x81, 0x82}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> edid = WithExtension(1, 2, 3, c.dtd, c.blocks);
    uint8_t sum = 0;
    for (int i = 0; i < 127; i++) sum = static_cast<uint8_t>(sum + edid[i]);
    edid[127] = static_cast<uint8_t>(0x100 - sum);
    ASSERT_TRUE(AttachDdcTarget({2, 0xA0, edid, false}));
    HdmiRecords hdmi(OUTPUT_KIND_HDMI, PORT_ID_HDMI_2);
    hdmi.device.Edid = edid.data();
    hdmi.device.EdidSize = 128;
    ClearTrace();
    CheckHdmiSinkEdid(&hdmi.device);
    std::vector<uint32_t> offsets;
    for (uint32_t command : Writes(0x185104)) {
      if ((command & 0x40000000) != 0) offsets.push_back((command >> 8) & 0xFF);
    }
    EXPECT_EQ(offsets, c.offsets);
  }
}

// Lit end to end on port 3, pipe C, at 148.5 MHz; then darkened again.
TEST_F(HdmiOutputTest, EnableLightsPortInOrderAndDisableDarkensIt) {
  for (uint32_t kind : {OUTPUT_KIND_HDMI, OUTPUT_KIND_DVI}) {
    SCOPED_TRACE(kind == OUTPUT_KIND_HDMI ? "HDMI" : "DVI");
    HdmiRecords record(kind, kind == OUTPUT_KIND_HDMI ? PORT_ID_HDMI_3 : PORT_ID_DVI_3);
    record.port.Pipe = PIPE_C;
    record.port.BitsPerPixel = 24;
    record.device.Timing = {148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 0, 2, 2};
    mPipeline.PipeIndex = mPipeline.PlaneIndex = mPipeline.ClockChannel = PIPE_C;
    mPipeline.PhyAccessPort = mPipeline.PhyLanePort = 3;
    display().poke(0x1E116C, 0);
    ModelWrite(0x1E11F0, 0);
    MODE_REQUEST request = {1920, 1080, 60, 4};
    ClearTrace();
    ASSERT_EQ(HdmiEnable(&record.device, &request), EFI_SUCCESS);

    sim::PlatformModels &hw = sim::models(machine());
    sim::PortPll::State pll = hw.pll(2);
    EXPECT_TRUE(pll.locked);
    EXPECT_NEAR(pll.port_clock_khz, 148500, 148500 * 0.005) << "TMDS port clock = pixel clock";
    sim::PlatformModels::Lanes lanes = hw.lanes(3);
    for (int lane = 0; lane < 4; lane++) EXPECT_TRUE(lanes.powered[lane]) << "lane " << lane;
    EXPECT_TRUE(hw.pipe(2).enabled);
    EXPECT_EQ(hw.pipe(2).timing.h_active, 1920u);
    EXPECT_EQ(hw.pipe(2).timing.v_active, 1080u);
    EXPECT_TRUE(hw.plane(2).in_force.enabled());
    EXPECT_TRUE(hw.phy_group_powered(1)) << "a lit output holds its PHY group";

    // Port register: pipe select, then HDMI mode (HDMI only), the enable last.
    std::vector<uint32_t> port = Writes(0x1E116C);
    ASSERT_GE(port.size(), 3u);
    EXPECT_EQ(port.back() & 0x83000200u, kind == OUTPUT_KIND_HDMI ? 0x82000200u : 0x82000000u);
    EXPECT_EQ(port[port.size() - 2] & 0x80000000u, 0u) << "enable last";
    EXPECT_EQ(port.back() & 0x18u, 0x18u) << "positive sync polarities";
    std::vector<uint32_t> infoframe = Writes(0x1E11F0);
    if (kind == OUTPUT_KIND_HDMI) {
      ASSERT_FALSE(infoframe.empty());
      EXPECT_EQ(infoframe.back() >> 29, 7u) << "enabled for port 3";
      EXPECT_EQ(Writes(0x1E11F4).size(), 8u);
    } else {
      EXPECT_TRUE(infoframe.empty()) << "no infoframe for DVI";
    }

    ClearTrace();
    EXPECT_EQ(HdmiDisable(&record.device), EFI_SUCCESS);
    std::vector<TraceAccess> writes;
    for (const TraceAccess &a : RegisterAccesses(0x180000, 0x1FFFFF)) {
      if (a.op == 'w') writes.push_back(a);
    }
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front().address, 0x1E116Cu) << "port off first";
    EXPECT_EQ(writes.front().value & 0x80000000u, 0u);
    EXPECT_FALSE(hw.pll(2).enabled);
    EXPECT_FALSE(hw.pipe(2).enabled);
    EXPECT_FALSE(hw.plane(2).in_force.enabled());
    // Its one hold released: the group is powered down (a second hold
    // taken by the enable would keep it up).
    EXPECT_FALSE(hw.phy_group_powered(1));
    EXPECT_EQ(record.port.Pipe, PIPE_NONE);
    EXPECT_EQ(display().peek(0x1F1410), 0u);
  }
}

// The dual-mode adaptor's identification cannot be read: the enable stops
// after the pipe with the plane still off.
TEST_F(HdmiOutputTest, MissingDualModeAdaptorLeavesThePlaneOff) {
  HdmiRecords record(OUTPUT_KIND_HDMI, PORT_ID_HDMI_3);
  record.port.Pipe = PIPE_C;
  record.port.DualModeConnector = 1;
  record.device.Timing = {148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 0, 2, 2};
  mPipeline.PipeIndex = mPipeline.PlaneIndex = mPipeline.ClockChannel = PIPE_C;
  mPipeline.PhyAccessPort = mPipeline.PhyLanePort = 3;
  MODE_REQUEST request = {1920, 1080, 60, 4};
  EXPECT_EQ(HdmiEnable(&record.device, &request), EFI_DEVICE_ERROR);
  sim::PlatformModels &hw = sim::models(machine());
  EXPECT_TRUE(hw.pipe(2).enabled);
  EXPECT_FALSE(hw.plane(2).in_force.enabled());
  EXPECT_TRUE(Writes(0x1E11F0).empty()) << "no infoframe";
  std::vector<uint32_t> commands = Writes(0x185104);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), 0x4E100081u) << "16 bytes from 0 at address byte 0x80";
}

}  // namespace
}  // namespace fl::test
