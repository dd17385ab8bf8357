// The parse of the DSI panel command sequences (table block 53): which
// sequences are recorded for the panel, and which blocks are format errors.
// The block is held in a buffer of exactly its length, so that a sanitizer
// build catches a read past it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DisplayTypes.h"
#include "dsi/PanelSequence.h"
#include "sim/table/VideoTableBuilder.h"
#include "sim/boot/Boot.h"

namespace fl::sim {
namespace {

namespace seq = sequence;

// A header of a few bytes followed by a body (built by appending: GCC 12
// misjudges the bounds of an insert into a vector made from a short list).
std::vector<uint8_t> Prefixed(std::initializer_list<uint8_t> header, const std::vector<uint8_t> &body) {
  std::vector<uint8_t> out;
  out.reserve(header.size() + body.size());
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Block 53 as the walk hands it over: id, u16 size, payload.
std::vector<uint8_t> BlockOf(const std::vector<uint8_t> &payload) {
  return Prefixed({53, static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)}, payload);
}

struct ParseCase {
  std::string name;
  std::vector<uint8_t> payload;
  uint32_t panel_index;
  EFI_STATUS status;
  std::map<unsigned, uint32_t> recorded;  // id -> payload offset of its id byte
};

class PanelSequenceParseTest : public ::testing::Test {
 protected:
  void SetUp() override { RestoreModuleState(); }

  EFI_STATUS Parse(const std::vector<uint8_t> &payload, uint32_t panel_index, uint32_t size_override = UINT32_MAX) {
    block_ = BlockOf(payload);
    panel_ = {};
    panel_.PanelIndex = panel_index;
    device_ = {};
    device_.HandleClass = HANDLE_CLASS_PANEL;
    device_.OutputKind = OUTPUT_KIND_DSI;
    device_.PanelInfo = &panel_;
    device_.PanelInfoSize = sizeof(panel_);
    uint32_t size = size_override == UINT32_MAX ? static_cast<uint32_t>(payload.size()) : size_override;
    return ParsePanelSequences(block_.data(), size, &device_);
  }

  std::vector<uint8_t> block_;
  PANEL_INFO panel_{};
  DISPLAY_DEVICE device_{};
};

std::vector<uint8_t> V2(std::vector<uint8_t> entries) {
  entries.insert(entries.begin(), 2);
  return entries;
}
std::vector<uint8_t> V3Area(std::vector<uint8_t> area) {
  return Prefixed({3, static_cast<uint8_t>(area.size()), static_cast<uint8_t>(area.size() >> 8), 0, 0}, area);
}
std::vector<uint8_t> V2Entry(uint8_t index, std::vector<uint8_t> data) {
  return Prefixed({index, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)}, data);
}
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(PanelSequenceParseTest, Cases) {
  PanelSequenceBlock v3_block{3, {{0, {{2, {seq::Wait{5}}}}}, {1, {{10, {seq::Wait{1}}}, {3, {}}}}}};
  const auto v3_payload = PanelSequencesPayload(v3_block);
  // Payload offsets in v3_payload: entry 0 at 5, its data at 10 (sequence 2:
  // id, u32 size 7, a wait element of 6 bytes and the end byte; then the end
  // of the list: 13 bytes); entry 1 at 23, its data at 28 (sequence 10 of 12
  // bytes, then sequence 3 at 40).
  PanelSequenceBlock v3_unknown{3, {{0, {{4, {seq::RawElement{7, {1, 2, 3}}}}}}}};

  const std::vector<ParseCase> cases = {
      // id 3: one wait of 1000 us (type 2, u32), end of sequence, end of list.
      {"version 2: sequence 3 with a wait",
       V2(V2Entry(0, {3, 2, 0xE8, 0x03, 0, 0, 0, 0})), 0, EFI_SUCCESS, {{3, 4}}},
      {"version 2: every element type",
       V2(V2Entry(0, Cat({{1},
                          {1, 0x01, 0x39, 2, 0, 0xAA, 0xBB},  // packet with 2 payload bytes
                          {2, 1, 0, 0, 0},                    // wait
                          {3, 72, 1},                         // GPIO
                          {4, 0, 0xFF, 0, 0x50, 0, 0x10, 1, 0xCC},  // I2C write with 1 byte
                          {0},
                          {9, 0},
                          {0}}))),
       0, EFI_SUCCESS, {{1, 4}, {9, 4 + 1 + 7 + 5 + 3 + 9 + 1}}},
      {"version 2: id 10 is a format error", V2(V2Entry(0, {10, 0, 0})), 0, EFI_INVALID_PARAMETER, {}},
      {"version 2: unknown element type", V2(V2Entry(0, {3, 5, 0, 0, 0, 0, 0})), 0, EFI_INVALID_PARAMETER, {{3, 4}}},
      {"version 2: element runs past the entry", V2(V2Entry(0, {3, 1, 0, 0x29, 9, 0, 1, 2, 0, 0})), 0,
       EFI_INVALID_PARAMETER, {{3, 4}}},
      {"version 2: packet header cut by the entry end", V2(V2Entry(0, {3, 1, 0, 0x29})), 0, EFI_INVALID_PARAMETER,
       {{3, 4}}},
      {"version 2: no end-of-sequence byte", V2(V2Entry(0, {3, 3, 1, 1})), 0, EFI_INVALID_PARAMETER, {{3, 4}}},
      {"version 2: no end-of-list byte", V2(V2Entry(0, {3, 0})), 0, EFI_INVALID_PARAMETER, {{3, 4}}},
      {"version 2: second panel's entry",
       V2(Cat({V2Entry(4, {1, 0, 0}), V2Entry(2, {6, 0, 7, 0, 6, 0, 0})})), 2, EFI_SUCCESS, {{6, 14}, {7, 12}}},
      {"version 2: no entry for the panel", V2(V2Entry(4, {1, 0, 0})), 2, EFI_INVALID_PARAMETER, {}},
      {"version 2: entry length past the block", {2, 0, 9, 0, 1, 0, 0}, 0, EFI_INVALID_PARAMETER, {}},
      {"version 2: empty area", V2({}), 0, EFI_INVALID_PARAMETER, {}},
      {"version 3: two panels, id 10 accepted", v3_payload, 1, EFI_SUCCESS, {{10, 28}, {3, 40}}},
      {"version 3: first panel", v3_payload, 0, EFI_SUCCESS, {{2, 10}}},
      {"version 3: unknown element types are not looked at", PanelSequencesPayload(v3_unknown), 0, EFI_SUCCESS,
       {{4, 10}}},
      {"version 3: id 12 is a format error", V3Area(Cat({{0, 6, 0, 0, 0}, {12, 0, 0, 0, 0, 0}})), 0,
       EFI_INVALID_PARAMETER, {}},
      {"version 3: sequence size past the entry", V3Area(Cat({{0, 6, 0, 0, 0}, {3, 9, 0, 0, 0, 0}})), 0,
       EFI_INVALID_PARAMETER, {{3, 10}}},
      {"version 3: sequence header cut", V3Area(Cat({{0, 3, 0, 0, 0}, {3, 0, 0}})), 0, EFI_INVALID_PARAMETER,
       {{3, 10}}},
      {"version 3: area size 0", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, EFI_INVALID_PARAMETER, {}},
      {"version 3: area size past the block", {3, 100, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 0, EFI_INVALID_PARAMETER, {}},
      {"version 3: area size 0xFFFFFFFF", {3, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 0, 0, 0}, 0, EFI_INVALID_PARAMETER,
       {}},
      {"version 3: u32 length cut", {3, 1, 0}, 0, EFI_INVALID_PARAMETER, {}},
      {"version 3: entry header cut by the area end", V3Area({0, 1, 0}), 0, EFI_INVALID_PARAMETER, {}},
      {"version 3: entry length past the area", V3Area({0, 0xF0, 0xFF, 0xFF, 0xFF, 0}), 0, EFI_INVALID_PARAMETER,
       {}},
      {"a later sequence with the same id replaces the earlier",
       V2(V2Entry(0, {5, 0, 5, 2, 0, 0, 0, 0, 0, 0})), 0, EFI_SUCCESS, {{5, 6}}},
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse(c.payload, c.panel_index), c.status);
    EXPECT_EQ(mSequencesParsed, c.status == EFI_SUCCESS ? 1 : 0);
    EXPECT_EQ(mSequenceVersion, c.payload.empty() ? 0 : c.payload[0]);
    EXPECT_EQ(mSequence[0], nullptr);
    for (unsigned id = 1; id < PANEL_SEQUENCE_SLOTS; ++id) {
      SCOPED_TRACE(id);
      auto it = c.recorded.find(id);
      const UINT8 *expected = it == c.recorded.end() ? nullptr : block_.data() + 3 + it->second;
      EXPECT_EQ(mSequence[id], expected);
    }
  }
}

TEST_F(PanelSequenceParseTest, RefusesMissingInput) {
  EXPECT_EQ(Parse(V2(V2Entry(0, {1, 0, 0})), 0, 0), EFI_INVALID_PARAMETER);  // no payload byte
  DISPLAY_DEVICE no_panel{};
  EXPECT_EQ(ParsePanelSequences(block_.data(), 4, &no_panel), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParsePanelSequences(nullptr, 4, &device_), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ParsePanelSequences(block_.data(), 4, nullptr), EFI_INVALID_PARAMETER);
}

// A parse that fails after an earlier one succeeded leaves nothing runnable,
// and no sequence of the earlier block survives a later successful parse.
TEST_F(PanelSequenceParseTest, NothingOfAnEarlierParseSurvives) {
  ASSERT_EQ(Parse(V2(V2Entry(0, {1, 0, 6, 0, 0})), 0), EFI_SUCCESS);
  ASSERT_NE(mSequence[6], nullptr);
  EXPECT_EQ(Parse(V2(V2Entry(0, {2, 0})), 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mSequencesParsed, 0);
  EXPECT_EQ(mSequence[1], nullptr);
  EXPECT_EQ(mSequence[6], nullptr);
  ASSERT_EQ(Parse(V2(V2Entry(0, {2, 0, 0})), 0), EFI_SUCCESS);
  EXPECT_EQ(mSequence[6], nullptr);
  EXPECT_NE(mSequence[2], nullptr);

  ResetPanelSequences();
  EXPECT_EQ(mSequencesParsed, 0);
  for (unsigned id = 0; id < PANEL_SEQUENCE_SLOTS; ++id) EXPECT_EQ(mSequence[id], nullptr);
}

}  // namespace
}  // namespace fl::sim
