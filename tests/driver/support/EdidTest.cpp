// EDID base blocks: header and checksum, pixel depth, the block made up for
// a built-in panel, the read of a device's block, and the panel EDID step.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "driver/support/HardwareFixture.h"
#include "support/Edid.h"

namespace fl::test {
namespace {

// Builds EDID blocks in memory and feeds them to the checks, the depth lookup, the synthesis and
// the device reads, from the plain byte tests up to the panel step that joins them. DeviceRecords
// supplies a device tied to a panel or a port, and the outcome is read from its Edid, EdidSize and
// EdidValid. The read tests attach a sink to the simulated DDC or AUX channel first, then count
// bus transfers, since completed and failed reads are remembered across device records until
// ForgetEdidReads.
std::vector<uint8_t> Header() { return {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}; }

// A valid base block with the given revision and video input byte.
std::vector<uint8_t> BaseBlock(uint8_t revision = 3, uint8_t video_input = 0x80) {
  std::vector<uint8_t> block(128, 0);
  std::vector<uint8_t> header = Header();
  std::copy(header.begin(), header.end(), block.begin());
  block[18] = 1;
  block[19] = revision;
  // Bit 7 marks a digital input; from revision 4 on, bits 4 to 6 hold the depth code that the
  // depth tests vary.
  block[20] = video_input;
  uint8_t sum = 0;
  for (int i = 0; i < 127; i++) sum = static_cast<uint8_t>(sum + block[i]);
  // The last byte brings the sum of all 128 to 0 modulo 256. With the default arguments the first
  // 127 add up to 0x7E, so it becomes 0x82; a sum of 0 gives 0x100, which the cast turns into 0.
  // Tests that change a byte afterwards must correct this one too, unless a bad checksum is what
  // they want.
  block[127] = static_cast<uint8_t>(0x100 - sum);
  return block;
}

TEST(EdidHeaderTest, AcceptsOnlyTheFixedHeader) {
  struct Case {
    const char *what;
    int flip;  // byte to change, -1 none
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"exact header", -1, EFI_SUCCESS},
      {"first byte", 0, EFI_DEVICE_ERROR},
      {"a middle byte", 4, EFI_DEVICE_ERROR},
      {"last byte", 7, EFI_DEVICE_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = Header();
    // One flipped bit is enough to refuse the header, wherever in the eight bytes it lies.
    if (c.flip >= 0) bytes[c.flip] ^= 0x01;
    EXPECT_EQ(CheckEdidHeader(bytes.data()), c.expected);
  }
  EXPECT_EQ(CheckEdidHeader(nullptr), EFI_DEVICE_ERROR);
}

TEST(EdidHeaderTest, BlockNeedsHeaderAndChecksum) {
  std::vector<uint8_t> block = BaseBlock();
  EXPECT_EQ(CheckEdidBlock(block.data()), EFI_SUCCESS);
  block[127]++;
  EXPECT_EQ(CheckEdidBlock(block.data()), EFI_DEVICE_ERROR) << "checksum";
  block = BaseBlock();
  // The first byte goes up by one and the checksum down by one, so the checksum test passes and
  // the refusal must come from the header.
  block[0] = 0x01;
  block[127]--;  // the sum still comes to 0
  EXPECT_EQ(CheckEdidBlock(block.data()), EFI_DEVICE_ERROR) << "header";
}

// --- Pixel depth -------------------------------------------------------------

struct DeviceRecords {
  // The device points into this same object, so a copied or moved DeviceRecords would still refer
  // to the panel or port of the old one. The braces zero the records: a new device has no EDID,
  // size 0 and EdidValid 0.
  DISPLAY_DEVICE device{};
  PANEL_INFO panel{};
  PORT_INFO port{};
  std::vector<uint8_t> edid;

  DeviceRecords(uint32_t handle_class, uint32_t kind) {
    device.Signature = DISPLAY_DEVICE_SIGNATURE;
    device.HandleClass = handle_class;
    device.OutputKind = kind;
    // The first port of the kind: its port says how the sink is read.
    device.PortId = kind == OUTPUT_KIND_HDMI  ? PORT_ID_HDMI_1
                    : kind == OUTPUT_KIND_DVI ? PORT_ID_DVI_1
                    : kind == OUTPUT_KIND_DSI ? DSI_PORT_A
                                              : PORT_ID_DP_1;
    if (handle_class == HANDLE_CLASS_PANEL) {
      device.PanelInfo = &panel;
      device.PanelInfoSize = sizeof(panel);
    } else {
      device.PanelInfo = &port;
      device.PanelInfoSize = sizeof(port);
    }
  }
  void SetEdid(std::vector<uint8_t> bytes) {
    edid = std::move(bytes);
    device.Edid = edid.data();
    device.EdidSize = static_cast<uint32_t>(edid.size());
  }
};

// Without an EDID the depth is 24, even for a panel set to 18. Before revision 4, on an analogue
// input or with depth code 0, a panel keeps its own BitsPerPixel and an external device gets 24.
// Otherwise the code in bits 4 to 6 counts: 0x90 is code 1, 6 bits x 3 = 18, and 0xB0 is code 3,
// 10 x 3 = 30. HDMI and DVI turn 18 and 30 into 24, while codes 4 and 5 give 0 on the outputs
// tried.
TEST(EdidDepthTest, FollowsTheDigitalBlockOrFallsBack) {
  constexpr uint32_t kPanel = HANDLE_CLASS_PANEL;
  constexpr uint32_t kExternal = HANDLE_CLASS_EXTERNAL;
  struct Case {
    const char *what;
    uint32_t handle_class;
    uint32_t kind;
    bool edid;
    uint8_t revision;
    uint8_t input;
    uint32_t panel_bits;
    uint32_t expected;
  };
  const Case cases[] = {
      {"no EDID, external", kExternal, OUTPUT_KIND_HDMI, false, 0, 0, 0, 24},
      {"no EDID, panel", kPanel, OUTPUT_KIND_EDP, false, 0, 0, 18, 24},
      {"revision 3 on an eDP panel", kPanel, OUTPUT_KIND_EDP, true, 3, 0x80, 18, 18},
      {"revision 3 on HDMI", kExternal, OUTPUT_KIND_HDMI, true, 3, 0x80, 0, 24},
      {"6 bits on HDMI", kExternal, OUTPUT_KIND_HDMI, true, 4, 0x90, 0, 24},
      {"6 bits on DVI", kExternal, OUTPUT_KIND_DVI, true, 4, 0x90, 0, 24},
      {"6 bits on DP", kExternal, OUTPUT_KIND_DP, true, 4, 0x90, 0, 18},
      {"6 bits on eDP", kPanel, OUTPUT_KIND_EDP, true, 4, 0x90, 30, 18},
      {"8 bits on DP", kExternal, OUTPUT_KIND_DP, true, 4, 0xA0, 0, 24},
      {"10 bits on DP", kExternal, OUTPUT_KIND_DP, true, 4, 0xB0, 0, 30},
      {"10 bits on HDMI", kExternal, OUTPUT_KIND_HDMI, true, 4, 0xB0, 0, 24},
      {"undefined depth on a panel", kPanel, OUTPUT_KIND_EDP, true, 4, 0x80, 30, 30},
      {"undefined depth on DP", kExternal, OUTPUT_KIND_DP, true, 4, 0x80, 0, 24},
      {"reserved code 4 on DP", kExternal, OUTPUT_KIND_DP, true, 4, 0xC0, 0, 0},
      {"reserved code 5 on HDMI", kExternal, OUTPUT_KIND_HDMI, true, 4, 0xD0, 0, 0},
      {"reserved code 5 on eDP", kPanel, OUTPUT_KIND_EDP, true, 4, 0xD0, 18, 0},
      {"analogue 1.4 block on a panel", kPanel, OUTPUT_KIND_EDP, true, 4, 0x10, 18, 18},
      {"analogue 1.4 block on DP", kExternal, OUTPUT_KIND_DP, true, 4, 0x10, 0, 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DeviceRecords records(c.handle_class, c.kind);
    records.panel.BitsPerPixel = c.panel_bits;
    // In the cases without an EDID the device keeps its null block pointer, and revision and input
    // are unused.
    if (c.edid) records.SetEdid(BaseBlock(c.revision, c.input));
    EXPECT_EQ(GetEdidBitsPerPixel(&records.device), c.expected);
  }
}

// The depth of real monitors, as a DisplayPort sink and as an HDMI sink,
// against edid-decode's reading of their base block.
TEST(EdidDepthTest, RealMonitorsMatchTheirDecodedDepth) {
  std::vector<std::string> files = RealEdidFiles();
  // With no files the loop would check nothing and the test would still pass.
  ASSERT_FALSE(files.empty());
  const std::regex bits(R"(Bits per primary color channel: (\d+))");
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> bytes = LoadEdidHex(file);
    ASSERT_GE(bytes.size(), 128u);
    std::string decode = LoadEdidDecode(file);
    // An extension's text could also mention a depth or a digital display, so the search stops
    // where block 1 begins. Without an extension, find returns npos and the whole text is kept.
    std::string base = decode.substr(0, decode.find("\nBlock 1,"));
    uint32_t dp_expected = 24;
    std::smatch match;
    if (base.find("Revision: 1.4") != std::string::npos && base.find("Digital display") != std::string::npos &&
        std::regex_search(base, match, bits)) {
      uint32_t per_channel = std::stoul(match[1]);
      // Above 10 bits per channel the expected depth is 0, not a fallback: 12 gives 0, while 10
      // gives 30 and 8 gives 24.
      dp_expected = per_channel <= 10 ? per_channel * 3 : 0;
    }
    DeviceRecords dp(HANDLE_CLASS_EXTERNAL, OUTPUT_KIND_DP);
    // Just the base block is handed over, even if the file holds extensions; the size assertion
    // above makes this range valid.
    dp.SetEdid(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 128));
    EXPECT_EQ(GetEdidBitsPerPixel(&dp.device), dp_expected);
    DeviceRecords hdmi(HANDLE_CLASS_EXTERNAL, OUTPUT_KIND_HDMI);
    hdmi.SetEdid(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 128));
    // A 0 for an unsupported depth stays 0 on HDMI; 18 and 30 alone are replaced.
    uint32_t hdmi_expected = (dp_expected == 18 || dp_expected == 30) ? 24 : dp_expected;
    EXPECT_EQ(GetEdidBitsPerPixel(&hdmi.device), hdmi_expected);
    EXPECT_EQ(CheckEdidBlock(bytes.data()), EFI_SUCCESS) << "base block of a real monitor";
  }
}

// --- The block made up for a built-in panel ----------------------------------

// Detailed timing: pixel clock in 10 kHz units, active and blanking sizes.
std::vector<uint8_t> Timing(uint16_t clock, uint16_t ha, uint16_t hb, uint16_t va, uint16_t vb) {
  std::vector<uint8_t> t(18, 0);
  t[0] = clock & 0xFF;
  t[1] = clock >> 8;
  t[2] = ha & 0xFF;
  t[3] = hb & 0xFF;
  // The upper four bits of both sizes share this byte: 1920 is 0x780 and 160 is 0xA0, so bytes 2
  // to 4 become 0x80, 0xA0, 0x70. Sizes must stay at or below 4095; a larger blanking value would
  // spill into the active size's half, and a larger active size would lose its top bits in the
  // cast.
  t[4] = static_cast<uint8_t>(((ha >> 8) << 4) | (hb >> 8));
  t[5] = va & 0xFF;
  t[6] = vb & 0xFF;
  t[7] = static_cast<uint8_t>(((va >> 8) << 4) | (vb >> 8));
  t[8] = 48;  // sync fields, copied unchanged
  t[9] = 32;
  t[17] = 0x1A;
  return t;
}

// Ten bytes that must turn up unchanged at offsets 8 to 17 of a made-up block; the tests compare
// them without interpreting them.
const uint8_t kIdentity[10] = {0x4C, 0x2D, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x20, 0x1C};

// Synthesis takes its block from the simulated memory pool, which is why these tests need the
// hardware fixture where the plain header and depth tests do not.
class SynthesizeEdidTest : public HardwareFixture {};

TEST_F(SynthesizeEdidTest, BuildsTheWholeBlock) {
  DeviceRecords panel(HANDLE_CLASS_PANEL, OUTPUT_KIND_EDP);
  // 142.50 MHz, 1920 + 160 by 1080 + 35.
  std::vector<uint8_t> timing = Timing(14250, 1920, 160, 1080, 35);
  ASSERT_EQ(SynthesizePanelEdid(&panel.device, kIdentity, 24, timing.data()), EFI_SUCCESS);
  const uint8_t *b = panel.device.Edid;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(panel.device.EdidSize, 128u);
  EXPECT_EQ(panel.device.EdidValid, 1u);
  // This covers the header and the checksum; the comparisons that follow run from byte 8 to byte
  // 126 without a gap, so the whole block is pinned down.
  EXPECT_EQ(CheckEdidBlock(b), EFI_SUCCESS);

  EXPECT_EQ(0, std::memcmp(b + 8, kIdentity, 10));
  // No sRGB claim (bit 2 of 0x2B clear): the chromaticities are not sRGB's.
  // The timing names no image size: the screen size stays unknown.
  const uint8_t basic[7] = {0x01, 0x03, 0x80, 0x00, 0x00, 0xFF, 0x2B};
  EXPECT_EQ(0, std::memcmp(b + 18, basic, 7));
  const uint8_t chroma[10] = {0x00, 0x00, 0xA0, 0x57, 0x49, 0x9B, 0x26, 0x10, 0x48, 0x4F};
  EXPECT_EQ(0, std::memcmp(b + 25, chroma, 10));
  for (int i = 35; i < 38; i++) EXPECT_EQ(b[i], 0x00) << "established timing " << i;
  // Unused standard timings are marked by pairs of 0x01, not by zeros as the established timings
  // are.
  for (int i = 38; i < 54; i++) EXPECT_EQ(b[i], 0x01) << "standard timing " << i;
  EXPECT_EQ(0, std::memcmp(b + 54, timing.data(), 18));
  // The name has 13 characters and fills the descriptor after its 5 leading bytes, which leaves no
  // room for a line feed or padding.
  const uint8_t name[18] = {0, 0, 0, 0xFC, 0, 'N', 'o', 't', 'e', 'b', 'o', 'o', 'k', 'P', 'a', 'n', 'e', 'l'};
  EXPECT_EQ(0, std::memcmp(b + 72, name, 18));
  // 142500000 / (2080 * 1115) = 61 Hz; 142500 / 2080 = 68 kHz; 14250 / 1000 + 1 = 15.
  // Default GTF (0x00), then the line feed and space padding.
  const uint8_t range[18] = {0, 0, 0, 0xFD, 0, 61, 62, 68, 69, 15, 0x00, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
  // Each rate is truncated for the minimum and raised by one for the maximum, so the real 61.44 Hz
  // lies within 61 to 62.
  EXPECT_EQ(0, std::memcmp(b + 90, range, 18));
  // The remaining 14 bytes are zero by initialisation and are compared as well.
  const uint8_t dummy[18] = {0, 0, 0, 0x10};
  EXPECT_EQ(0, std::memcmp(b + 108, dummy, 18));
  EXPECT_EQ(b[126], 0x00);
}

TEST_F(SynthesizeEdidTest, VideoInputAndRangeLimitsWrap) {
  struct Case {
    const char *what;
    int32_t bits;
    std::vector<uint8_t> timing;
    uint8_t input;
    // In order: lowest and highest vertical rate in Hz, lowest and highest horizontal rate in kHz,
    // and the clock limit in steps of 10 MHz. Each is one byte, so a larger value keeps just its
    // low eight bits.
    uint8_t range[5];  // bytes 95 .. 99
  };
  const Case cases[] = {
      {"18 bits", 18, Timing(14250, 1920, 160, 1080, 35), 0x80, {61, 62, 68, 69, 15}},
      {"30 bits", 30, Timing(14250, 1920, 160, 1080, 35), 0x80, {61, 62, 68, 69, 15}},
      {"12 bits: 12 / 3 = 4", 12, Timing(14250, 1920, 160, 1080, 35), 0x80, {61, 62, 68, 69, 15}},
      {"11 bits", 11, Timing(14250, 1920, 160, 1080, 35), 0x81, {61, 62, 68, 69, 15}},
      {"9 bits", 9, Timing(14250, 1920, 160, 1080, 35), 0x81, {61, 62, 68, 69, 15}},
      {"negative bits", -24, Timing(14250, 1920, 160, 1080, 35), 0x81, {61, 62, 68, 69, 15}},
      // 2.55 MHz over 100 x 100: 255 Hz (the maximum wraps to 0), 25 kHz, 0 + 1.
      {"vertical rate 255", 24, Timing(255, 50, 50, 50, 50), 0x80, {255, 0, 25, 26, 1}},
      // 655.35 MHz over 4095+4095 by 1+1: 655350000 / 16380 = 40009 Hz (low
      // byte 0x49); 655350 / 8190 = 80 kHz; 65 + 1. No 32-bit overflow.
      {"largest clock", 24, Timing(65535, 4095, 4095, 1, 1), 0x80, {0x49, 0x4A, 80, 81, 66}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DeviceRecords panel(HANDLE_CLASS_PANEL, OUTPUT_KIND_EDP);
    ASSERT_EQ(SynthesizePanelEdid(&panel.device, kIdentity, c.bits, c.timing.data()), EFI_SUCCESS);
    // The input byte follows bits / 3 in whole numbers: quotients of 4, 6, 8 and 10 give 0x80,
    // while 3 (from 11 or 9) and the negative one give 0x81.
    EXPECT_EQ(panel.device.Edid[20], c.input);
    EXPECT_EQ(0, std::memcmp(panel.device.Edid + 95, c.range, 5));
    // The checksum has to match the bytes as stored, after any wrapping.
    EXPECT_EQ(CheckEdidBlock(panel.device.Edid), EFI_SUCCESS);
  }
}

// Both totals are divisors in the range limits, so a total of 0 must be refused before the rates
// are worked out. In each failure the device keeps the block it had.
TEST_F(SynthesizeEdidTest, RefusesTimingWithoutTotalsAndEmptyPool) {
  struct Case {
    const char *what;
    std::vector<uint8_t> timing;
    bool pool_empty;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"horizontal total 0", Timing(14250, 0, 0, 1080, 35), false, EFI_INVALID_PARAMETER},
      {"vertical total 0", Timing(14250, 1920, 160, 0, 0), false, EFI_INVALID_PARAMETER},
      {"all-zero timing", std::vector<uint8_t>(18, 0), false, EFI_INVALID_PARAMETER},
      {"pool exhausted", Timing(14250, 1920, 160, 1080, 35), true, EFI_OUT_OF_RESOURCES},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DeviceRecords panel(HANDLE_CLASS_PANEL, OUTPUT_KIND_EDP);
    uint8_t previous[128] = {};
    panel.device.Edid = previous;
    // A size that no real block has, so that any write to the field would show.
    panel.device.EdidSize = 7;
    uint64_t allocations = machine().pei().allocation_count();
    // Makes the next allocation fail; the call with 0 further down switches this off again before
    // the next case.
    if (c.pool_empty) machine().pei().fail_allocation_at(1);
    EXPECT_EQ(SynthesizePanelEdid(&panel.device, kIdentity, 24, c.timing.data()), c.expected);
    machine().pei().fail_allocation_at(0);
    EXPECT_EQ(panel.device.Edid, previous) << "device unchanged";
    EXPECT_EQ(panel.device.EdidSize, 7u);
    EXPECT_EQ(panel.device.EdidValid, 0u);
    // The pool case is left out here because it has to get as far as the allocation in order to
    // fail.
    if (!c.pool_empty) {
      EXPECT_EQ(machine().pei().allocation_count(), allocations) << "refused before allocating";
    }
  }
}

// --- Reading a device's block -------------------------------------------------

class DeviceEdidTest : public HardwareFixture {
 protected:
  // DDC transfers started (command writes with the start bit) since the
  // last ClearTrace.
  size_t DdcTransfers() const {
    size_t count = 0;
    // A transfer can take more than one command write, so writes without bit 30, the start bit,
    // are not counted. The comparison adds 0 or 1.
    for (uint32_t command : Writes(0x185104)) count += (command & 0x40000000u) != 0;
    return count;
  }
};

TEST_F(DeviceEdidTest, DeviceWithoutSourceIsNotReadFrom) {
  struct Case {
    const char *what;
    uint32_t handle_class;
    uint32_t kind;
    bool records;
    uint8_t aux_channel;
  };
  const Case cases[] = {
      {"DSI panel", HANDLE_CLASS_PANEL, OUTPUT_KIND_DSI, true, 0},
      {"external device without port data", HANDLE_CLASS_EXTERNAL, OUTPUT_KIND_HDMI, false, 0},
      {"DisplayPort device on an unknown AUX channel", HANDLE_CLASS_EXTERNAL, OUTPUT_KIND_DP, true, 0x00},
      {"eDP panel on an unknown AUX channel", HANDLE_CLASS_PANEL, OUTPUT_KIND_EDP, true, 0x44},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DeviceRecords records(c.handle_class, c.kind);
    // Both records get the channel, since the handle class decides which of them the device points
    // to.
    records.port.AuxChannel = c.aux_channel;
    records.panel.AuxChannel = c.aux_channel;
    if (!c.records) records.device.PanelInfo = nullptr;
    uint8_t previous[4] = {};
    records.device.Edid = previous;
    records.device.EdidSize = 4;
    // Starts at 1 so that the check for 0 proves the flag was cleared. After a failed read the old
    // pointer and size remain, so a non-null Edid alone does not mean the block may be used.
    records.device.EdidValid = 1;
    ClearTrace();
    EXPECT_EQ(GetDeviceEdid(&records.device, &records.device.Edid, &records.device.EdidSize), EFI_DEVICE_ERROR);
    EXPECT_TRUE(Accesses().empty()) << "nothing touched";
    EXPECT_EQ(records.device.Edid, previous) << "outputs untouched on a failed read";
    EXPECT_EQ(records.device.EdidSize, 4u);
    EXPECT_EQ(records.device.EdidValid, 0u);
  }
}

// A sink whose EDID memory holds a block of zeros: the read succeeds, the
// header check fails.
TEST_F(DeviceEdidTest, BlockFailingItsHeaderIsDropped) {
  // 128 zeros add up to 0, so the checksum is right and the header is what gets this block
  // refused.
  DeviceRecords hdmi(HANDLE_CLASS_EXTERNAL, OUTPUT_KIND_HDMI);
  hdmi.port.DdcPin = 2;
  ASSERT_TRUE(AttachDdcTarget({2, 0xA0, std::vector<uint8_t>(128, 0), false}));
  EXPECT_EQ(GetDeviceEdid(&hdmi.device, &hdmi.device.Edid, &hdmi.device.EdidSize), EFI_DEVICE_ERROR);
  EXPECT_EQ(hdmi.device.Edid, nullptr);
  EXPECT_EQ(hdmi.device.EdidSize, 0u);
  EXPECT_EQ(hdmi.device.EdidValid, 0u);
  // In the command, 0x80 in bits 16 to 23 is the length of 128, the low byte 0xA1 is address 0xA0
  // with the read bit, and 0x40000000 is the start bit that DdcTransfers counts.
  EXPECT_EQ(Writes(0x185104).front(), 0x4E8000A1u) << "128 bytes from 0 at 0xA0";
  EXPECT_EQ(Writes(0x185100).front(), 2u) << "the port's pin pair";
}

TEST_F(DeviceEdidTest, EmptyPoolLeavesNoBlock) {
  DeviceRecords hdmi(HANDLE_CLASS_EXTERNAL, OUTPUT_KIND_DVI);
  uint8_t previous[4] = {};
  hdmi.device.Edid = previous;
  hdmi.port.DdcPin = 2;
  ASSERT_TRUE(AttachDdcTarget({2, 0xA0, BaseBlock(), false}));  // read, then copied
  // Set after the sink is attached, so that the failure hits the allocation for the copy and not
  // the set-up.
  machine().pei().fail_allocation_at(1);
  EXPECT_EQ(GetDeviceEdid(&hdmi.device, &hdmi.device.Edid, &hdmi.device.EdidSize), EFI_OUT_OF_RESOURCES);
  // Here the old pointer is cleared, in contrast to a device without a source, whose outputs stay
  // as they were.
  EXPECT_EQ(hdmi.device.Edid, nullptr);
  EXPECT_EQ(hdmi.device.EdidValid, 0u);
}

TEST_F(DeviceEdidTest, ValidBlockIsCopiedAndCorruptOneDropped) {
  std::vector<uint8_t> block = BaseBlock(4, 0xA5);
  for (bool corrupt : {false, true}) {
    SCOPED_TRACE(corrupt ? "corrupt checksum" : "valid");
    // The sink gets its own copy, so block stays intact for the comparison in the valid case.
    std::vector<uint8_t> memory = block;
    if (corrupt) memory[127] ^= 0x40;
    ASSERT_TRUE(AttachDdcTarget({3, 0xA0, memory, false}));
    DeviceRecords hdmi(HANDLE_CLASS_EXTERNAL, OUTPUT_KIND_HDMI);
    hdmi.port.DdcPin = 3;
    EFI_STATUS status = GetDeviceEdid(&hdmi.device, &hdmi.device.Edid, &hdmi.device.EdidSize);
    if (corrupt) {
      EXPECT_EQ(status, EFI_DEVICE_ERROR);
      EXPECT_EQ(hdmi.device.Edid, nullptr);
      EXPECT_EQ(hdmi.device.EdidSize, 0u);
    } else {
      ASSERT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(0, std::memcmp(hdmi.device.Edid, block.data(), 128));
      EXPECT_EQ(hdmi.device.EdidValid, 1u);
    }
  }
}

TEST_F(DeviceEdidTest, EachSinkIsReadOncePerDetectionPass) {
  // The HDMI and the DVI record of one connector share its DDC pin pair: the
  // second record gets the same bytes without a transfer, whatever ranges it
  // asks for, until the record of reads is forgotten (the next pass).
  std::vector<uint8_t> memory = BaseBlock(4, 0xA5);
  // The upper half holds a value that the base block does not put at its start, so a read at 0x80
  // that returned bytes from offset 0 would be noticed.
  memory.resize(256, 0x5A);
  ASSERT_TRUE(AttachDdcTarget({3, 0xA0, memory, false}));
  DeviceRecords hdmi(HANDLE_CLASS_EXTERNAL, OUTPUT_KIND_HDMI);
  DeviceRecords dvi(HANDLE_CLASS_EXTERNAL, OUTPUT_KIND_DVI);
  hdmi.port.DdcPin = dvi.port.DdcPin = 3;

  ClearTrace();
  uint8_t header[8];
  ASSERT_EQ(ReadEdidMemory(&hdmi.device, 0, 8, header), EFI_SUCCESS);
  // The 8 header bytes are already known, but they do not cover the 128 asked for, so this read
  // goes to the bus as a second transfer.
  ASSERT_EQ(GetDeviceEdid(&hdmi.device, &hdmi.device.Edid, &hdmi.device.EdidSize), EFI_SUCCESS);
  uint8_t tag = 0;
  ASSERT_EQ(ReadEdidMemory(&hdmi.device, 0x80, 1, &tag), EFI_SUCCESS);
  EXPECT_EQ(tag, 0x5A);
  EXPECT_EQ(DdcTransfers(), 3u) << "header, base block, one byte";

  ClearTrace();
  // Nothing has been read through the DVI record yet; the bytes are found by the shared pin pair
  // and not by the device.
  ASSERT_EQ(ReadEdidMemory(&dvi.device, 0, 8, header), EFI_SUCCESS);
  ASSERT_EQ(GetDeviceEdid(&dvi.device, &dvi.device.Edid, &dvi.device.EdidSize), EFI_SUCCESS);
  ASSERT_EQ(ReadEdidMemory(&dvi.device, 0x80, 1, &tag), EFI_SUCCESS);
  EXPECT_EQ(DdcTransfers(), 0u);
  EXPECT_EQ(0, std::memcmp(dvi.device.Edid, memory.data(), 128));
  EXPECT_EQ(dvi.device.EdidValid, 1u);

  // A range only partly read before goes to the sink again.
  uint8_t two[2];
  // Byte 0x80 is known and 0x81 is not. The request is not split: one transfer fetches the range.
  ASSERT_EQ(ReadEdidMemory(&dvi.device, 0x80, 2, two), EFI_SUCCESS);
  EXPECT_EQ(DdcTransfers(), 1u);

  ForgetEdidReads();
  ClearTrace();
  ASSERT_EQ(ReadEdidMemory(&dvi.device, 0, 8, header), EFI_SUCCESS);
  EXPECT_EQ(DdcTransfers(), 1u) << "a new pass reads the sink again";
}

TEST_F(DeviceEdidTest, FailedReadFailsAgainWithoutATransfer) {
  // Nothing answers on pin pair 2: the first read ends in an error, the same
  // read of the other record repeats it without a transfer; another range
  // is tried on the bus.
  DeviceRecords hdmi(HANDLE_CLASS_EXTERNAL, OUTPUT_KIND_HDMI);
  DeviceRecords dvi(HANDLE_CLASS_EXTERNAL, OUTPUT_KIND_DVI);
  hdmi.port.DdcPin = dvi.port.DdcPin = 2;
  uint8_t header[8];
  ClearTrace();
  EFI_STATUS first = ReadEdidMemory(&hdmi.device, 0, 8, header);
  ASSERT_TRUE(EFI_ERROR(first));
  EXPECT_EQ(DdcTransfers(), 1u);
  ClearTrace();
  // The remembered result is the exact status of the first attempt, not a general error.
  EXPECT_EQ(ReadEdidMemory(&dvi.device, 0, 8, header), first);
  EXPECT_EQ(DdcTransfers(), 0u);
  uint8_t block[128];
  // This range contains the 8 bytes that failed, yet it is tried: a failure counts for the range
  // that was asked for, not for the sink as a whole.
  EXPECT_TRUE(EFI_ERROR(ReadEdidMemory(&dvi.device, 0, 128, block)));
  EXPECT_EQ(DdcTransfers(), 1u);
}

TEST_F(DeviceEdidTest, ReadRangeMustLieInTheFirst256Bytes) {
  DeviceRecords hdmi(HANDLE_CLASS_EXTERNAL, OUTPUT_KIND_HDMI);
  hdmi.port.DdcPin = 3;
  uint8_t buffer[256];
  ClearTrace();
  EXPECT_EQ(ReadEdidMemory(&hdmi.device, 0, 0, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadEdidMemory(&hdmi.device, 256, 1, buffer), EFI_INVALID_PARAMETER);
  // Offset and length are each acceptable alone, but 129 + 128 = 257 runs one byte past the end.
  EXPECT_EQ(ReadEdidMemory(&hdmi.device, 129, 128, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReadEdidMemory(&hdmi.device, 0, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DdcTransfers(), 0u);
  DeviceRecords dsi(HANDLE_CLASS_PANEL, OUTPUT_KIND_DSI);
  // A device without a source gives a device error, which keeps it apart from the bad arguments
  // above.
  EXPECT_EQ(ReadEdidMemory(&dsi.device, 0, 8, buffer), EFI_DEVICE_ERROR) << "no EDID source";
}

TEST_F(DeviceEdidTest, FirstExtensionIsReadFromEitherSourceAndChecked) {
  // A base block announcing one extension, then a block whose bytes sum to
  // 0 (or, corrupt, to 1). Over DDC (an HDMI sink) and over AUX (a
  // DisplayPort sink); an extension that fails its checksum leaves the
  // device with its base block.
  std::vector<uint8_t> base = BaseBlock(4, 0xA5);
  base[126] = 1;
  // Announcing the extension raises the sum by 1, so the checksum drops by 1, from 0x5C to 0x5B,
  // and the base block stays valid.
  base[127] = static_cast<uint8_t>(base[127] - 1);
  std::vector<uint8_t> extension(128, 0);
  extension[0] = 0x02;
  extension[1] = 0x03;
  extension[127] = static_cast<uint8_t>(0x100 - 0x05);
  for (bool aux : {false, true}) {
    for (bool corrupt : {false, true}) {
      SCOPED_TRACE(std::string(aux ? "AUX" : "DDC") + (corrupt ? ", corrupt" : ""));
      std::vector<uint8_t> memory = base;
      memory.insert(memory.end(), extension.begin(), extension.end());
      if (corrupt) memory[255]++;
      DeviceRecords sink(HANDLE_CLASS_EXTERNAL, aux ? OUTPUT_KIND_DP : OUTPUT_KIND_HDMI);
      if (aux) {
        WantedAuxSink wanted;
        wanted.edid = memory;
        ASSERT_TRUE(AttachAuxSink(wanted));
        sink.port.AuxChannel = 0x10;
      } else {
        ASSERT_TRUE(AttachDdcTarget({3, 0xA0, memory, false}));
        sink.port.DdcPin = 3;
      }
      // The base block must be read and held as valid first, because ReadEdidExtension takes the
      // extension count from it.
      ASSERT_EQ(GetDeviceEdid(&sink.device, &sink.device.Edid, &sink.device.EdidSize), EFI_SUCCESS);
      // Kept to show that a failed extension leaves the same buffer in place, not an equal copy of
      // it.
      const UINT8 *base_copy = sink.device.Edid;
      if (corrupt) {
        EXPECT_EQ(ReadEdidExtension(&sink.device), EFI_DEVICE_ERROR);
        EXPECT_EQ(sink.device.Edid, base_copy);
        EXPECT_EQ(sink.device.EdidSize, 128u);
        continue;
      }
      ASSERT_EQ(ReadEdidExtension(&sink.device), EFI_SUCCESS);
      ASSERT_EQ(sink.device.EdidSize, 256u);
      // Base block and extension end up one after the other in a single buffer of 256 bytes.
      EXPECT_EQ(0, std::memcmp(sink.device.Edid, memory.data(), 256));
      EXPECT_EQ(sink.device.EdidValid, 1u);
      EXPECT_EQ(ReadEdidExtension(&sink.device), EFI_SUCCESS) << "held already";
    }
  }

  // None announced, or a base block not held as valid: nothing is read.
  DeviceRecords plain(HANDLE_CLASS_EXTERNAL, OUTPUT_KIND_HDMI);
  plain.SetEdid(BaseBlock());
  // SetEdid leaves the flag alone, so it is raised by hand; the refusal then comes from the
  // extension count of 0 in byte 126.
  plain.device.EdidValid = 1;
  ClearTrace();
  EXPECT_EQ(ReadEdidExtension(&plain.device), EFI_NOT_FOUND);
  plain.SetEdid(base);
  plain.device.EdidValid = 0;
  // The order of the two checks matters to callers: a block not held as valid is an invalid
  // parameter even though it announces an extension.
  EXPECT_EQ(ReadEdidExtension(&plain.device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DdcTransfers(), 0u);
}

TEST_F(DeviceEdidTest, EdpPanelTakesTimingAndDepthFromItsEdid) {
  std::vector<uint8_t> block = BaseBlock(4, 0x90);  // 6 bits per colour
  std::vector<uint8_t> timing = Timing(7650, 1366, 160, 768, 22);
  std::copy(timing.begin(), timing.end(), block.begin() + 54);
  uint8_t sum = 0;
  for (int i = 0; i < 127; i++) sum = static_cast<uint8_t>(sum + block[i]);
  // The timing went in after BaseBlock had worked out its checksum, so the sum is taken again;
  // otherwise the block would be dropped as corrupt.
  block[127] = static_cast<uint8_t>(0x100 - sum);
  WantedAuxSink sink;
  sink.edid = block;
  ASSERT_TRUE(AttachAuxSink(sink));
  DeviceRecords panel(HANDLE_CLASS_PANEL, OUTPUT_KIND_EDP);
  panel.panel.AuxChannel = 0x10;
  panel.panel.EdidFromPanel = 1;
  // Deliberately different from the 6 x 3 = 18 in the EDID, so that the check shows the value
  // being replaced. PanelTiming starts as zeros for the same purpose.
  panel.panel.BitsPerPixel = 24;
  panel.device.Connected = 1;
  ASSERT_EQ(AcquirePanelEdid(&panel.device), EFI_SUCCESS);
  EXPECT_EQ(panel.panel.BitsPerPixel, 18u);
  EXPECT_EQ(0, std::memcmp(panel.panel.PanelTiming, timing.data(), 18));
  EXPECT_EQ(panel.device.Connected, 1);
}

// --- The panel EDID step -----------------------------------------------------

TEST_F(DeviceEdidTest, PanelStepSynthesisesOrRefuses) {
  // EdidFromPanel picks the path: 0 builds a block from the panel record, 1 reads it from the
  // panel. A DSI panel has no source to read from, and the step reports not found without falling
  // back to a made-up block.
  struct Case {
    const char *what;
    uint32_t kind;
    uint8_t from_panel;
    EFI_STATUS expected;
    uint8_t connected;
    bool edid;
  };
  const Case cases[] = {
      {"made-up block", OUTPUT_KIND_EDP, 0, EFI_SUCCESS, 1, true},
      {"DSI panel asked to read its EDID", OUTPUT_KIND_DSI, 1, EFI_NOT_FOUND, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DeviceRecords panel(HANDLE_CLASS_PANEL, c.kind);
    panel.panel.EdidFromPanel = c.from_panel;
    panel.panel.BitsPerPixel = 18;
    std::vector<uint8_t> timing = Timing(7650, 1366, 160, 768, 22);
    std::copy(timing.begin(), timing.end(), panel.panel.PanelTiming);
    std::copy(kIdentity, kIdentity + 10, panel.panel.PanelIdentity);
    // Neither 0 nor 1, so both outcomes prove that the step wrote the field.
    panel.device.Connected = 0xAA;
    EXPECT_EQ(AcquirePanelEdid(&panel.device), c.expected);
    EXPECT_EQ(panel.device.Connected, c.connected);
    EXPECT_EQ(panel.device.Edid != nullptr, c.edid);
    if (c.edid) {
      EXPECT_EQ(panel.device.Edid[20], 0x80) << "18 / 3 = 6";
      // On this path the timing flows from the panel record into the block, the reverse of the eDP
      // read above.
      EXPECT_EQ(0, std::memcmp(panel.device.Edid + 54, timing.data(), 18));
    }
  }
  // A missing record is a caller's fault; a record without panel data is a
  // panel without an EDID.
  EXPECT_EQ(AcquirePanelEdid(nullptr), EFI_INVALID_PARAMETER);
  DeviceRecords bare(HANDLE_CLASS_PANEL, OUTPUT_KIND_EDP);
  bare.device.PanelInfo = nullptr;
  EXPECT_EQ(AcquirePanelEdid(&bare.device), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace fl::test
