// The video table reader: acceptance by the signature sum and the block
// index, including tables whose sizes lie.
#include <map>
#include <string>

#include "TableTestSupport.h"
#include "support/TablePayload.h"

namespace fl::sim::table_test {
namespace {

using fl::test::PayloadSizeOf;

using Builder = VideoTableBuilder;

class VideoTableTest : public DriverTableTest {};

// Offset of each indexed block's id byte in the table (absent ids: null).
std::map<uint8_t, UINT8 *> IndexedBlocks(const VIDEO_TABLE_INDEX &index) {
  return {{1, index.Block1},   {253, index.Block253}, {2, index.Block2},   {12, index.Block12},
          {27, index.Block27}, {40, index.Block40},   {42, index.Block42}, {43, index.Block43},
          {51, index.Block51}, {52, index.Block52},   {53, index.Block53}};
}

TEST_F(VideoTableTest, IndexBeforeAnyTableIsUnsupported) {
  VIDEO_TABLE_INDEX *index = reinterpret_cast<VIDEO_TABLE_INDEX *>(1);
  EXPECT_EQ(GetVideoTableIndex(&index), EFI_UNSUPPORTED);
  EXPECT_EQ(index, nullptr);
}

TEST_F(VideoTableTest, NullTableIsRefusedAndLeavesNoIndex) {
  EXPECT_EQ(LoadVideoTable(nullptr), EFI_INVALID_PARAMETER);
  VIDEO_TABLE_INDEX *index = nullptr;
  EXPECT_EQ(GetVideoTableIndex(&index), EFI_UNSUPPORTED);
  EXPECT_EQ(index, nullptr);
}

TEST_F(VideoTableTest, SignatureSumDecidesAcceptance) {
  const struct {
    unsigned sum;
    EFI_STATUS status;
  } cases[] = {{271, EFI_DEVICE_ERROR}, {272, EFI_SUCCESS}, {273, EFI_DEVICE_ERROR}, {0, EFI_DEVICE_ERROR},
               {272 + 256, EFI_DEVICE_ERROR}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sum);
    EXPECT_EQ(Load(Builder().signature_sum(c.sum).block(2, ChildDevicesPayload({})).build()), c.status);
  }
}

TEST_F(VideoTableTest, RefusedTableLeavesTheEarlierIndexAlone) {
  ASSERT_EQ(Load(Builder().block(40, {7}).build()), EFI_SUCCESS);
  UINT8 *block40 = mVideoTableIndex.Block40;
  ASSERT_NE(block40, nullptr);
  EXPECT_EQ(Load(Builder().signature_sum(300).block(2, {1}).build()), EFI_DEVICE_ERROR);
  EXPECT_EQ(mVideoTableIndex.Block40, block40);
  EXPECT_EQ(mVideoTableIndex.Block2, nullptr);
}

// The walk over well-formed tables: where each block is found.
TEST_F(VideoTableTest, BlockWalk) {
  struct Case {
    std::string name;
    std::vector<uint8_t> table;
    std::map<uint8_t, uint32_t> expected;  // id -> table offset of its id byte
    std::map<uint8_t, uint32_t> sizes;     // id -> recorded payload size (when checked)
  };
  Builder two_blocks;
  two_blocks.block(2, {1, 2}).block(40, {3}).block(2, {4, 5, 6});

  std::vector<uint8_t> v2_sequences = {2, 0, 0, 0, 0};  // version 2: stepped over by the u16 size (5)
  // Version 3: u32 length 4 (payload 9); the u16 size field says 1 and is ignored.
  std::vector<uint8_t> v3_sequences = {3, 4, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};

  Builder every;
  for (uint8_t id : {1, 2, 12, 27, 40, 42, 43, 51, 52, 53, 253}) every.block(id, {id == 53 ? uint8_t(2) : id});

  std::vector<Case> cases = {
      {"size field 70: no blocks", Builder().block(2, {1}).size_field(70).build(), {}, {}},
      {"size field below 70", Builder().block(2, {1}).size_field(20).build(), {}, {}},
      {"second block 2 replaces the first", two_blocks.build(), {{2, 70 + 5 + 4}, {40, 75}}, {{2, 3}}},
      {"block 53 version 2 stepped by its u16 size",
       Builder().block(53, v2_sequences).block(40, {1}).build(), {{53, 70}, {40, 70 + 3 + 5}}, {{53, 5}}},
      {"block 53 version 3 stepped by its u32 length",
       Builder().block_with_size(53, 1, v3_sequences).block(40, {1}).build(),
       {{53, 70}, {40, 70 + 8 + 4}},
       {{53, 9}}},
      {"unknown id between known blocks",
       Builder().block(1, {0, 0, 0, 0, 0}).block(254, {9, 9, 9, 9}).block(2, {1}).build(),
       {{1, 70}, {2, 70 + 8 + 7}},
       {}},
      {"every indexed id",
       every.build(),
       {{1, 70}, {2, 74}, {12, 78}, {27, 82}, {40, 86}, {42, 90}, {43, 94}, {51, 98}, {52, 102}, {53, 106},
        {253, 110}},
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Load(c.table), EFI_SUCCESS);
    VIDEO_TABLE_INDEX *index = nullptr;
    ASSERT_EQ(GetVideoTableIndex(&index), EFI_SUCCESS);
    ASSERT_EQ(index, &mVideoTableIndex);
    EXPECT_EQ(static_cast<const void *>(index->Table), TableBase());
    EXPECT_EQ(index->BlockArea, TableBase() + 48);
    for (const auto &[id, pointer] : IndexedBlocks(*index)) {
      SCOPED_TRACE("block " + std::to_string(id));
      auto it = c.expected.find(id);
      if (it == c.expected.end()) {
        EXPECT_EQ(pointer, nullptr);
        EXPECT_EQ(PayloadSizeOf(index, id), 0u);
      } else {
        EXPECT_EQ(pointer, TableBase() + it->second);
      }
    }
    for (const auto &[id, size] : c.sizes) EXPECT_EQ(PayloadSizeOf(index, id), size) << "block " << +id;
  }
}

TEST_F(VideoTableTest, VersionComesFromOffset64WhenTheTableHoldsIt) {
  ASSERT_EQ(Load(Builder().version(191).build()), EFI_SUCCESS);
  EXPECT_EQ(mVideoTableIndex.Version, 191);
  // A size field that ends the table before offset 66 leaves no version.
  ASSERT_EQ(Load(Builder().version(191).size_field(65).build()), EFI_SUCCESS);
  EXPECT_EQ(mVideoTableIndex.Version, 0);
}

TEST_F(VideoTableTest, PayloadAccessCountsShortBlocksAsAbsent) {
  ASSERT_EQ(Load(Builder().block(40, {1, 2, 3, 4}).build()), EFI_SUCCESS);
  const UINT8 *payload = GetBlockPayload(&mVideoTableIndex, 40, 4);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload, TableBase() + 73);
  EXPECT_EQ(GetBlockPayload(&mVideoTableIndex, 40, 5), nullptr);
  EXPECT_EQ(GetBlockPayload(&mVideoTableIndex, 42, 0), nullptr);   // absent
  EXPECT_EQ(GetBlockPayload(&mVideoTableIndex, 254, 0), nullptr);  // never indexed
}

// Tables whose sizes lie. Each table is held in a buffer of exactly its
// length, so a read past the stated end shows in a sanitizer build; here the
// index shows that nothing beyond the end was taken.
TEST_F(VideoTableTest, HostileWalksStayInsideTheTable) {
  struct Case {
    std::string name;
    std::vector<uint8_t> table;
    std::map<uint8_t, uint32_t> expected;  // id -> offset
    std::map<uint8_t, uint32_t> sizes;     // id -> payload bytes recorded
  };
  std::vector<uint8_t> good = Builder().block(40, {1, 2}).block(2, {1, 2, 3, 4, 5, 6}).build();
  std::vector<uint8_t> huge_v3 = Builder().block(40, {1}).block(53, {3, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}).build();
  std::vector<uint8_t> past_v3 = Builder().block(53, {3, 100, 0, 0, 0, 1, 2, 3}).block(40, {1}).build();

  std::vector<Case> cases = {
      {"header cut by the end",
       [&] {
         auto t = good;
         t.push_back(42);  // an id byte and one size byte of a block that does not fit
         t.push_back(1);
         t[24] = static_cast<uint8_t>(t.size());
         return t;
       }(),
       {{40, 70}, {2, 75}},
       {{40, 2}, {2, 6}}},
      {"payload runs past the stated end",
       [&] {
         auto t = good;
         t[24] = static_cast<uint8_t>(good.size() - 2);
         t.resize(good.size() - 2);
         return t;
       }(),
       {{40, 70}, {2, 75}},
       {{2, 4}}},
      {"blocks after the stated end are not read",
       [&] {
         auto t = Builder().block(40, {1}).block(2, {7, 7}).build();
         t[24] = 74;  // ends after block 40
         return t;
       }(),
       {{40, 70}},
       {{40, 1}}},
      {"block 53 version 3 with a u32 length of 0xFFFFFFFF", huge_v3, {{40, 70}, {53, 74}}, {{53, 7}}},
      {"block 53 version 3 whose length runs past the end", past_v3, {{53, 70}}, {{53, static_cast<uint32_t>(past_v3.size() - 73)}}},
      {"block 53 version 3 cut inside its u32",
       Builder().block(53, {3, 1, 0}).build(),  // the u32 would need two more bytes
       {{53, 70}},
       {{53, 3}}},
      {"block 53 whose version byte is outside the table",
       Builder().block_with_size(53, 10, {}).build(),
       {{53, 70}},
       {{53, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Load(c.table), EFI_SUCCESS);
    for (const auto &[id, pointer] : IndexedBlocks(mVideoTableIndex)) {
      SCOPED_TRACE("block " + std::to_string(id));
      auto it = c.expected.find(id);
      if (it == c.expected.end()) {
        EXPECT_EQ(pointer, nullptr);
      } else {
        EXPECT_EQ(pointer, TableBase() + it->second);
      }
    }
    for (const auto &[id, size] : c.sizes) EXPECT_EQ(PayloadSizeOf(&mVideoTableIndex, id), size) << +id;
    // Whatever is recorded lies inside the table.
    uint32_t end = ReadLe16(TableBase() + 24);
    for (const auto &[id, pointer] : IndexedBlocks(mVideoTableIndex)) {
      if (!pointer) continue;
      EXPECT_LE(static_cast<uint32_t>(pointer - TableBase()) + 3 + PayloadSizeOf(&mVideoTableIndex, id), end)
          << "block " << +id;
    }
  }
}

// A stated size larger than the bytes given: the caller's promise is broken,
// and the driver still ends its walk at the stated size over whatever lies
// there (here: bytes that step as three-byte blocks of an unknown id).
TEST_F(VideoTableTest, WalkOverGarbageEndsAtTheStatedSize) {
  auto table = Builder().block(40, {1}).build();
  table.resize(0xFFFF, 0xFE);
  table[24] = 0xFF;
  table[25] = 0xFF;
  for (size_t i = 74; i + 2 < table.size(); i += 3) {
    table[i + 1] = 0;
    table[i + 2] = 0;
  }
  ASSERT_EQ(Load(table), EFI_SUCCESS);
  EXPECT_EQ(mVideoTableIndex.Block40, TableBase() + 70);
  EXPECT_EQ(mVideoTableIndex.Block2, nullptr);
}

}  // namespace
}  // namespace fl::sim::table_test
