// The frame-buffer record handed out by DisplayGetMode, the standard timing
// given to devices without EDID, and what happens when the record cannot
// be made.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/mode/ModeTestSupport.h"
#include "mode/FrameBuffer.h"

namespace fl::test::mode {
namespace {

// An output kind with no enable or disable operation: the set is lit only
// as far as activation itself goes.
constexpr UINT32 kPlainKind = 0;

class FrameBufferTest : public ModeFixture {
 protected:
  // Publishes the mode and lights the set of the given devices.
  EFI_STATUS SetMode(uint32_t width, uint32_t height, DISPLAY_DEVICE *first = nullptr,
                     DISPLAY_DEVICE *second = nullptr) {
    entry_ = {width, height, 32};
    config_ = {};
    config_.Devices[0] = first;
    config_.Devices[1] = second;
    config_.ModeList = &entry_;
    config_.ModeCount = 1;
    return SetOutputSetMode(&config_);
  }

  // What a platform module gets from the service.
  EFI_STATUS GetMode() {
    std::memset(&mode_, 0xEE, sizeof(mode_));
    std::memset(&info_, 0xEE, sizeof(info_));
    mode_.Info = &info_;
    return DisplayGetMode(&mode_);
  }

  MODE_ENTRY entry_{};
  DISPLAY_CONFIG config_{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_{};
};

TEST_F(FrameBufferTest, RecordDescribesPaddedScanLines) {
  struct Row {
    uint32_t width, height;
    uint32_t pixels_per_line;
    uint64_t size;
  };
  const Row rows[] = {
      {1024, 768, 1024, 3145728},   // already whole 64-byte lines
      {1366, 768, 1376, 4227072},   // 5464 bytes raised to 5504
      {800, 600, 800, 1920000},
      {1921, 1080, 1936, 8363520},  // one pixel over a multiple of 16
      {1, 1, 16, 64},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << row.width << " x " << row.height);
    ASSERT_EQ(SetMode(row.width, row.height), EFI_SUCCESS);
    ASSERT_EQ(GetMode(), EFI_SUCCESS);
    EXPECT_EQ(mode_.MaxMode, 1u);
    EXPECT_EQ(mode_.Mode, 0u);
    EXPECT_EQ(mode_.SizeOfInfo, 36u);
    EXPECT_EQ(mode_.FrameBufferBase, machine().config().bar2 & ~0xFull);
    EXPECT_EQ(mode_.FrameBufferSize, row.size);
    EXPECT_EQ(info_.Version, 0u);
    EXPECT_EQ(info_.HorizontalResolution, row.width);
    EXPECT_EQ(info_.VerticalResolution, row.height);
    EXPECT_EQ(info_.PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
    EXPECT_EQ(info_.PixelsPerScanLine, row.pixels_per_line);
  }
}

TEST_F(FrameBufferTest, DevicesWithoutEdidRunTheStandardTimingOfTheMode) {
  const DISPLAY_TIMING untouched = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
  const std::vector<uint8_t> edid = MakeEdid({.descriptors = {MakeTiming(148500, 1920, 1080)}});
  struct Row {
    const char *name;
    uint32_t width, height;
    bool with_edid;
    uint32_t clock;  // 0: the timing stays as it was
  };
  const Row rows[] = {
      {"1024x768 without EDID: the 60 Hz table timing", 1024, 768, false, 65000},
      {"1280x1024 without EDID", 1280, 1024, false, 108000},
      {"1280x800 is not in the table", 1280, 800, false, 0},
      {"1024x768 with an EDID keeps its own timing", 1024, 768, true, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // The same in both slots.
    DISPLAY_DEVICE *first = AddDevice(kPlainKind, PORT_ID_HDMI_1, 0, row.with_edid ? &edid : nullptr);
    DISPLAY_DEVICE *second = AddDevice(kPlainKind, PORT_ID_HDMI_2, 1, row.with_edid ? &edid : nullptr);
    first->Timing = untouched;
    second->Timing = untouched;
    ASSERT_EQ(SetMode(row.width, row.height, first, second), EFI_SUCCESS);
    for (DISPLAY_DEVICE *device : {first, second}) {
      if (row.clock == 0) {
        EXPECT_EQ(std::memcmp(&device->Timing, &untouched, sizeof(untouched)), 0);
      } else {
        EXPECT_EQ(device->Timing.PixelClock, row.clock);
        EXPECT_EQ(device->Timing.HActive, row.width);
        EXPECT_EQ(device->Timing.VActive, row.height);
      }
    }
  }
}

TEST_F(FrameBufferTest, RecordThatCannotBeMadeUnpublishesTheOldOneAndLightsNothing) {
  // Allocation 1 is the mode record, 2 its information record.
  for (uint64_t failing : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "allocation " << failing << " fails");
    Start(DefaultConfig());
    DISPLAY_DEVICE *device = AddDevice(kPlainKind, PORT_ID_HDMI_1);
    ASSERT_EQ(SetMode(1024, 768, device), EFI_SUCCESS);
    ASSERT_EQ(GetMode(), EFI_SUCCESS);

    uint8_t *frame = Aperture(4096);
    ASSERT_NE(frame, nullptr);
    std::memset(frame, 0x5A, 4096);
    ClearTrace();
    machine().pei().fail_allocation_at(failing);
    EXPECT_EQ(SetMode(800, 600, device), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(GetMode(), EFI_NOT_READY);
    EXPECT_EQ(frame[0], 0x5A) << "frame buffer cleared";
    EXPECT_TRUE(RegisterAccesses().empty()) << "hardware touched";
  }
}

}  // namespace
}  // namespace fl::test::mode
