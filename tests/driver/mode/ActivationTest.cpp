// Output activation: the frame-buffer clear, the order of turn-offs and
// turn-ons, the pipe of each device, the plane set-up, the scratch register,
// the core clock rule for the second device and the re-size in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <cstddef>
#include <cstring>
#include <optional>

#include "table/PanelData.h"
#include "driver/mode/ModeTestSupport.h"
#include "mode/ModeSelect.h"
#include "phy/PortPll.h"
#include "mode/Activation.h"
#include "pipeline/PipelineSelection.h"
#include "sim/platform/VirtualPlatform.h"
#include "sim/display/PlatformModels.h"

namespace fl::test::mode {
namespace {

// An output kind with no enable or disable operation: what is seen is what
// activation itself does.
constexpr UINT32 kPlainKind = 0;

MODE_REQUEST Request(uint32_t width, uint32_t height) { return MODE_REQUEST{width, height, 60, 4}; }

uint32_t LineLength(uint32_t width) { return (width * 4 + 63) & ~63u; }

class ActivationTest : public ModeFixture {
 protected:
  EFI_STATUS Activate(DISPLAY_DEVICE *first, DISPLAY_DEVICE *second, const MODE_REQUEST *request) {
    auto config = std::make_unique<DISPLAY_CONFIG>();
    config->Devices[0] = first;
    config->Devices[1] = second;
    configs_.push_back(std::move(config));
    return ActivateOutputs(configs_.back().get(), request);
  }

  // A device of the given handle class with no kind operations.
  DISPLAY_DEVICE *AddPlain(UINT32 handle_class, UINT32 port_id, UINT32 class_index = 0,
                           const std::vector<uint8_t> *edid = nullptr) {
    DISPLAY_DEVICE *device = AddDevice(kPlainKind, port_id, class_index, edid);
    device->HandleClass = handle_class;
    return device;
  }

  // The 60 Hz standard timing of a size.
  static void GiveStandardTiming(DISPLAY_DEVICE *device, uint32_t width, uint32_t height) {
    MODE_REQUEST key = Request(width, height);
    const UINT8 *descriptor = nullptr;
    ASSERT_EQ(FindStandardMode(&key, &descriptor), EFI_SUCCESS);
    DecodeDetailedTiming(descriptor, &device->Timing);
  }

  sim::PlatformModels &Models() { return sim::models(machine()); }

  std::vector<std::unique_ptr<DISPLAY_CONFIG>> configs_;
};

TEST_F(ActivationTest, ClearsExactlyTheFrameBufferAndSetsUpThePlane) {
  struct Row {
    uint32_t width, height;
    uint32_t stride;
    size_t cleared;
  };
  const Row rows[] = {
      {1366, 768, 5504, 4227072},
      {1024, 768, 4096, 3145728},
      {800, 600, 3200, 1920000},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << row.width << " x " << row.height);
    Start(DefaultConfig());
    uint8_t *frame = Aperture(row.cleared + 4096);
    ASSERT_NE(frame, nullptr);
    std::memset(frame, 0xA5, row.cleared + 4096);
    // Enabled, with the format bits 29 and 26 set and other bits in use.
    Poke(kPlaneControl[PIPE_B], 0xA4001234);
    Poke(kPlaneOffset[PIPE_B], 0x1000);

    DISPLAY_DEVICE *device = AddPlain(HANDLE_CLASS_EXTERNAL, PORT_ID_HDMI_1);
    MODE_REQUEST request = Request(row.width, row.height);
    ASSERT_EQ(Activate(device, nullptr, &request), EFI_SUCCESS);

    EXPECT_EQ(std::count(frame, frame + row.cleared, 0), static_cast<std::ptrdiff_t>(row.cleared));
    EXPECT_EQ(std::count(frame + row.cleared, frame + row.cleared + 4096, 0xA5), 4096) << "cleared too much";

    ASSERT_EQ(PipeOf(device), PIPE_B);
    sim::Planes::State plane = Models().plane(PIPE_B);
    EXPECT_EQ(plane.latched.stride, row.stride);
    EXPECT_EQ(plane.latched.offset, 0u);
    // Format 0110 (32-bit blue-green-red-reserved); nothing else changes.
    EXPECT_EQ(Peek(kPlaneControl[PIPE_B]), 0x98001234u);
    EXPECT_TRUE(Writes(kPlaneStride[PIPE_A]).empty());
    EXPECT_TRUE(Writes(kPlaneStride[PIPE_C]).empty());
  }
}

TEST_F(ActivationTest, UnmappableFrameBufferIsLeftAlone) {
  // No graphics memory reserved: the aperture maps nothing. The outputs are
  // lit all the same.
  sim::PlatformConfig config = DefaultConfig();
  config.graphics_control = 0;
  Start(config);
  ASSERT_EQ(Aperture(4096), nullptr);
  DISPLAY_DEVICE *device = AddPlain(HANDLE_CLASS_EXTERNAL, PORT_ID_HDMI_1);
  MODE_REQUEST request = Request(1024, 768);
  ASSERT_EQ(Activate(device, nullptr, &request), EFI_SUCCESS);
  EXPECT_EQ(Peek(kScratch), 0x0400u);
  EXPECT_EQ(Models().plane(PIPE_B).latched.stride, 4096u);
}

TEST_F(ActivationTest, PipeAndScratchBitPerDevice) {
  struct Dev {
    UINT32 handle_class, port_id, class_index;
  };
  struct Row {
    const char *name;
    Dev first;
    std::optional<Dev> second;
    UINT32 first_pipe, second_pipe;
    uint32_t scratch;
  };
  const UINT32 P = HANDLE_CLASS_PANEL, E = HANDLE_CLASS_EXTERNAL;
  const Row rows[] = {
      {"panel on port 1 alone", {P, PORT_ID_DP_1, 0}, {}, PIPE_B, 0, 0x0800},
      {"DSI panel on port A alone", {P, DSI_PORT_A, 0}, {}, PIPE_A, 0, 0x0008},
      {"DSI panel on port C alone", {P, DSI_PORT_C, 0}, {}, PIPE_B, 0, 0x0800},
      {"panel on port 1, HDMI on port 2", {P, PORT_ID_DP_1, 0}, Dev{E, PORT_ID_HDMI_2, 0}, PIPE_B, PIPE_A, 0x0804},
      {"DSI port A first puts the second on pipe B", {P, DSI_PORT_A, 0}, Dev{E, PORT_ID_HDMI_2, 1}, PIPE_A, PIPE_B, 0x4008},
      {"DSI port C second goes to pipe B", {E, PORT_ID_HDMI_1, 0}, Dev{P, DSI_PORT_C, 0}, PIPE_A, PIPE_B, 0x0804},
      {"DP on port 3 alone", {E, PORT_ID_DP_3, 1}, {}, PIPE_C, 0, 0x4000},
      {"HDMI on port 3 as second device", {P, PORT_ID_DP_1, 0}, Dev{E, PORT_ID_HDMI_3, 2}, PIPE_B, PIPE_C, 0x2800},
      {"DVI on port 3 first, DSI port C second", {E, PORT_ID_DVI_3, 0}, Dev{P, DSI_PORT_C, 0}, PIPE_C, PIPE_B, 0x0C00},
      {"external with a class index outside 0..2", {E, PORT_ID_HDMI_2, 5}, {}, PIPE_B, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Start(DefaultConfig());
    DISPLAY_DEVICE *first = AddPlain(row.first.handle_class, row.first.port_id, row.first.class_index);
    DISPLAY_DEVICE *second =
        row.second ? AddPlain(row.second->handle_class, row.second->port_id, row.second->class_index) : nullptr;
    MODE_REQUEST request = Request(1024, 768);
    ASSERT_EQ(Activate(first, second, &request), EFI_SUCCESS);

    EXPECT_EQ(PipeOf(first), row.first_pipe);
    EXPECT_EQ(Writes(kPlaneStride[row.first_pipe]).empty(), false) << "plane of the first device";
    if (second != nullptr) {
      EXPECT_EQ(PipeOf(second), row.second_pipe);
      EXPECT_EQ(Writes(kPlaneStride[row.second_pipe]).empty(), false) << "plane of the second device";
    }
    EXPECT_EQ(Peek(kScratch), row.scratch);
  }
}

TEST_F(ActivationTest, PipeBSizeRegisterOnNewerRevisions) {
  struct Row {
    const char *name;
    uint8_t revision;
    UINT32 port_id;
    bool written;
  };
  const Row rows[] = {
      {"revision 0x10, pipe B", 0x10, PORT_ID_HDMI_1, true},
      {"revision 0x10, pipe A", 0x10, DSI_PORT_A, false},
      {"revision 0x10, pipe C", 0x10, PORT_ID_HDMI_3, false},
      {"revision 0x0F, pipe B", 0x0F, PORT_ID_HDMI_1, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    sim::PlatformConfig config = DefaultConfig();
    config.revision_id = row.revision;
    Start(config);
    DISPLAY_DEVICE *device = AddPlain(HANDLE_CLASS_EXTERNAL, row.port_id);
    MODE_REQUEST request = Request(1366, 768);
    ASSERT_EQ(Activate(device, nullptr, &request), EFI_SUCCESS);
    if (row.written) {
      EXPECT_EQ(Writes(kPipeBSize), std::vector<uint32_t>{(767u << 16) | 1365u});
    } else {
      EXPECT_TRUE(Writes(kPipeBSize).empty());
    }
  }
}

// Core clock table index 4 (266666, 320000, 355555, 400000 kHz) with a PLL
// of 1600000 kHz; bring-up leaves the clock at 266666.
sim::PlatformConfig ClockTableConfig() {
  sim::PlatformConfig config = DefaultConfig();
  config.clock_fuse = (4u << 2) | 1u;
  return config;
}

TEST_F(ActivationTest, SecondDeviceOnlyRaisesTheCoreClockToServeItsPixelClock) {
  struct Row {
    const char *name;
    uint32_t first_clock, second_clock;
    uint32_t core;
  };
  const Row rows[] = {
      // 260000 is below the 266666 running but above its 95 percent
      // (253332): the clock does not serve it and goes up to 320000 (304000).
      {"second at or below the clock but above 95 percent of it", 148500, 260000, 320000},
      {"second served with the margin", 148500, 253332, 266666},
      {"second above the clock", 148500, 280000, 320000},
      // The first device raised it to 320000; the second, slower one would
      // let it drop to 266666 if it were allowed to set it.
      {"second slower than the clock in force", 280000, 100000, 320000},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Start(ClockTableConfig());
    ASSERT_EQ(Models().core_clock_state().core_khz, 266666u);
    DISPLAY_DEVICE *first = AddPlain(HANDLE_CLASS_EXTERNAL, PORT_ID_HDMI_1, 0);
    DISPLAY_DEVICE *second = AddPlain(HANDLE_CLASS_EXTERNAL, PORT_ID_HDMI_2, 1);
    first->Timing.PixelClock = row.first_clock;
    second->Timing.PixelClock = row.second_clock;
    MODE_REQUEST request = Request(1024, 768);
    ASSERT_EQ(Activate(first, second, &request), EFI_SUCCESS);
    EXPECT_EQ(Models().core_clock_state().core_khz, row.core);
  }
}

TEST_F(ActivationTest, FirstDeviceSetsTheCoreClockEvenDownwards) {
  Start(ClockTableConfig());
  MODE_REQUEST request = Request(1024, 768);
  DISPLAY_DEVICE *fast = AddPlain(HANDLE_CLASS_PANEL, PORT_ID_DP_1);
  fast->Timing.PixelClock = 280000;
  ASSERT_EQ(Activate(fast, nullptr, &request), EFI_SUCCESS);
  EXPECT_EQ(Models().core_clock_state().core_khz, 320000u);

  // A new record (a later activation): the clock follows it down.
  DISPLAY_DEVICE *slow = AddPlain(HANDLE_CLASS_PANEL, PORT_ID_DP_1);
  slow->Timing.PixelClock = 100000;
  ASSERT_EQ(Activate(slow, nullptr, &request), EFI_SUCCESS);
  EXPECT_EQ(Models().core_clock_state().core_khz, 266666u);
}

TEST_F(ActivationTest, SameRecordAgainIsResizedInPlace) {
  // The device keeps its pipe and stays lit; the panel fitter scales
  // exactly when the request differs from the timing's active size.
  const std::vector<uint8_t> edid = MakeEdid({.descriptors = {MakeTiming(65000, 1024, 768)}});
  struct Row {
    const char *name;
    UINT32 kind, handle_class;
    bool with_edid;
    uint32_t width, height;
    uint32_t fitter;
  };
  const Row rows[] = {
      {"HDMI with EDID, same size", OUTPUT_KIND_HDMI, HANDLE_CLASS_EXTERNAL, true, 1024, 768, 0},
      {"HDMI with EDID, smaller", OUTPUT_KIND_HDMI, HANDLE_CLASS_EXTERNAL, true, 800, 600, 0xA0000000},
      {"HDMI with EDID, less tall only", OUTPUT_KIND_HDMI, HANDLE_CLASS_EXTERNAL, true, 1024, 600, 0xA0000000},
      {"built-in panel without EDID, narrower only", kPlainKind, HANDLE_CLASS_PANEL, false, 800, 768, 0xA0000000},
      {"built-in panel without EDID, same size", kPlainKind, HANDLE_CLASS_PANEL, false, 1024, 768, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Start(DefaultConfig());
    DISPLAY_DEVICE *device = AddDevice(row.kind, PORT_ID_HDMI_1, 0, row.with_edid ? &edid : nullptr);
    device->HandleClass = row.handle_class;
    GiveStandardTiming(device, 1024, 768);
    MODE_REQUEST first = Request(1024, 768);
    ASSERT_EQ(Activate(device, nullptr, &first), EFI_SUCCESS);
    ASSERT_EQ(PipeOf(device), PIPE_B);
    const uint32_t bit = row.handle_class == HANDLE_CLASS_PANEL ? 0x0800 : 0x0400;
    ASSERT_EQ(Peek(kScratch), bit);

    ClearTrace();
    uint64_t stalled_before = machine().stalled_ns();
    MODE_REQUEST again = Request(row.width, row.height);
    ASSERT_EQ(Activate(device, nullptr, &again), EFI_SUCCESS);

    EXPECT_EQ(Writes(kScratch), std::vector<uint32_t>{bit}) << "not turned off, only marked lit again";
    EXPECT_EQ(PipeOf(device), PIPE_B);
    EXPECT_EQ(Writes(kSourceSize[PIPE_B]), std::vector<uint32_t>{((row.width - 1) << 16) | (row.height - 1)});
    EXPECT_EQ(Writes(kPanelFitter), std::vector<uint32_t>{row.fitter});
    EXPECT_EQ(Models().plane(PIPE_B).latched.stride, LineLength(row.width));
    std::vector<uint32_t> control = Writes(kPlaneControl[PIPE_B]);
    ASSERT_FALSE(control.empty());
    EXPECT_NE(control.back() & 0x80000000u, 0u) << "plane enabled again at the end";
    EXPECT_GE(machine().stalled_ns() - stalled_before, 15000u * 1000u) << "settling wait";
  }
}

TEST_F(ActivationTest, ExternalDeviceWithoutEdidIsTurnedOffAndLitAgain) {
  // Another display may have been plugged in behind the connector.
  DISPLAY_DEVICE *device = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 0);
  GiveStandardTiming(device, 1024, 768);
  MODE_REQUEST request = Request(1024, 768);
  ASSERT_EQ(Activate(device, nullptr, &request), EFI_SUCCESS);
  ASSERT_EQ(PipeOf(device), PIPE_B);

  ClearTrace();
  ASSERT_EQ(Activate(device, nullptr, &request), EFI_SUCCESS);
  // The disable clears the scratch register, the full enable marks the
  // device lit on the pipe it assigns again.
  EXPECT_EQ(Writes(kScratch), (std::vector<uint32_t>{0, 0x0400}));
  EXPECT_EQ(PipeOf(device), PIPE_B);
}

TEST_F(ActivationTest, AllTurnOffsComeBeforeAnyTurnOn) {
  // A second boot pass builds new records for the same two displays.
  DISPLAY_DEVICE *old_first = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 0);
  DISPLAY_DEVICE *old_second = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_2, 1);
  DISPLAY_DEVICE *new_first = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 0);
  DISPLAY_DEVICE *new_second = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_2, 1);
  for (DISPLAY_DEVICE *d : {old_first, old_second, new_first, new_second}) GiveStandardTiming(d, 1024, 768);
  MODE_REQUEST request = Request(1024, 768);
  ASSERT_EQ(Activate(old_first, old_second, &request), EFI_SUCCESS);
  ASSERT_EQ(Peek(kScratch), 0x0440u);

  ClearTrace();
  ASSERT_EQ(Activate(new_first, new_second, &request), EFI_SUCCESS);
  // Each turn-off clears the whole register; had a turn-on come between
  // them, the first new device's bit would be lost.
  EXPECT_EQ(Writes(kScratch), (std::vector<uint32_t>{0, 0, 0x0400, 0x0440}));
  EXPECT_EQ(Peek(kScratch), 0x0440u);
  EXPECT_EQ(PipeOf(old_first), PIPE_NONE);
  EXPECT_EQ(PipeOf(old_second), PIPE_NONE);
  EXPECT_EQ(PipeOf(new_first), PIPE_B);
  EXPECT_EQ(PipeOf(new_second), PIPE_A);
}

TEST_F(ActivationTest, NullRequestTurnsEverythingOffAndLightsNothing) {
  DISPLAY_DEVICE *first = AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, 0);
  DISPLAY_DEVICE *second = AddDevice(OUTPUT_KIND_DVI, PORT_ID_DVI_2, 1);
  GiveStandardTiming(first, 1024, 768);
  GiveStandardTiming(second, 1024, 768);
  MODE_REQUEST request = Request(1024, 768);
  ASSERT_EQ(Activate(first, second, &request), EFI_SUCCESS);
  ASSERT_EQ(PipeOf(first), PIPE_B);
  ASSERT_EQ(PipeOf(second), PIPE_A);

  uint8_t *frame = Aperture(4096);
  ASSERT_NE(frame, nullptr);
  std::memset(frame, 0x3C, 4096);
  ClearTrace();
  ASSERT_EQ(Activate(first, second, nullptr), EFI_SUCCESS);

  EXPECT_EQ(Peek(kScratch), 0u);
  EXPECT_EQ(PipeOf(first), PIPE_NONE);
  EXPECT_EQ(PipeOf(second), PIPE_NONE);
  EXPECT_EQ(std::count(frame, frame + 4096, 0x3C), 4096) << "frame buffer touched";
  for (uint32_t value : Writes(kScratch)) EXPECT_EQ(value, 0u) << "something was lit";
  // Slot 0 (plane B) goes dark before slot 1 (plane A).
  long first_off = FirstWrite(kPlaneControl[PIPE_B]);
  long second_off = FirstWrite(kPlaneControl[PIPE_A]);
  ASSERT_GE(first_off, 0);
  ASSERT_GE(second_off, 0);
  EXPECT_LT(first_off, second_off);

  // Nothing stays recorded as lit: the next activation enables both fully
  // and has nothing to turn off.
  ClearTrace();
  ASSERT_EQ(Activate(first, second, &request), EFI_SUCCESS);
  EXPECT_EQ(Writes(kScratch), (std::vector<uint32_t>{0x0400, 0x0440}));
  EXPECT_EQ(PipeOf(first), PIPE_B);
  EXPECT_EQ(PipeOf(second), PIPE_A);
}

TEST_F(ActivationTest, EnableRunsOnlyForTheKindsThatHaveOne) {
  struct Row {
    const char *name;
    UINT32 kind, port_id;
    bool pipe_programmed;
  };
  const Row rows[] = {
      {"HDMI", OUTPUT_KIND_HDMI, PORT_ID_HDMI_1, true},
      {"DVI", OUTPUT_KIND_DVI, PORT_ID_DVI_1, true},
      {"kind 0", 0, PORT_ID_HDMI_1, false},
      {"kind 3", 3, PORT_ID_HDMI_1, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Start(DefaultConfig());
    DISPLAY_DEVICE *device = AddDevice(row.kind, row.port_id, 0);
    GiveStandardTiming(device, 1024, 768);
    MODE_REQUEST request = Request(1024, 768);
    ASSERT_EQ(Activate(device, nullptr, &request), EFI_SUCCESS);
    // Plane and scratch bit in every case.
    EXPECT_EQ(Models().plane(PIPE_B).latched.stride, 4096u);
    EXPECT_EQ(Peek(kScratch), 0x0400u);
    // The pipe's timing comes only from the kind's enable.
    EXPECT_EQ(!Writes(kSourceSize[PIPE_B]).empty(), row.pipe_programmed);
  }
}

TEST_F(ActivationTest, BuiltInPanelPictureRotatedWhenTheTableAsks) {
  struct Row {
    const char *name;
    UINT8 rotate;
    UINT32 handle_class;
    bool rotated;
  };
  const Row rows[] = {
      {"panel, rotation asked", 1, HANDLE_CLASS_PANEL, true},
      {"external display, rotation asked", 1, HANDLE_CLASS_EXTERNAL, false},
      {"panel, no rotation", 0, HANDLE_CLASS_PANEL, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Start(DefaultConfig());
    mRotatePanel180 = row.rotate;  // from the table's general options
    DISPLAY_DEVICE *device = AddPlain(row.handle_class, PORT_ID_DP_1);
    MODE_REQUEST request = Request(1366, 768);
    ASSERT_EQ(Activate(device, nullptr, &request), EFI_SUCCESS);
    uint32_t control = Peek(kPlaneControl[PIPE_B]);
    uint32_t offset = Peek(kPlaneOffset[PIPE_B]);
    if (row.rotated) {
      EXPECT_NE(control & 0x8000u, 0u);
      EXPECT_EQ(offset, 767u * 5504u + 1365u * 4u);  // the last pixel: 4227028
    } else {
      EXPECT_EQ(control & 0x8000u, 0u);
      EXPECT_EQ(offset, 0u);
    }
  }
}

// An activation answers success when a device of the set lit, and the
// failing enable's status when none did. An HDMI output without a timing
// cannot be lit: its PLL has no pixel clock to make (EFI_UNSUPPORTED).
TEST_F(ActivationTest, AnswersTheFailureWhenNothingLit) {
  struct Row {
    const char *name;
    bool failing_first, plain_second;
    EFI_STATUS expected;
  };
  const Row rows[] = {
      {"the only device fails", true, false, EFI_UNSUPPORTED},
      {"the first fails, the second lights", true, true, EFI_SUCCESS},
      {"one device without an enable", false, false, EFI_SUCCESS},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Start(DefaultConfig());
    DISPLAY_DEVICE *first = row.failing_first ? AddDevice(OUTPUT_KIND_HDMI, PORT_ID_HDMI_2)
                                              : AddPlain(HANDLE_CLASS_EXTERNAL, PORT_ID_HDMI_1);
    DISPLAY_DEVICE *second = row.plain_second ? AddPlain(HANDLE_CLASS_EXTERNAL, PORT_ID_HDMI_1, 1) : nullptr;
    MODE_REQUEST request = Request(1024, 768);
    EXPECT_EQ(Activate(first, second, &request), row.expected);
    // A failed device stays recorded, so that the next activation turns off
    // what it left half lit.
    EXPECT_EQ(mPipeline.ActiveDevices[0], first);
  }
}

// ---------------------------------------------------------------------------
// Two devices on the one frame buffer.

TEST_F(ActivationTest, PairCheckRefusesWhatTheControllerCannotDriveTogether) {
  struct Dev {
    UINT32 kind, port_id, class_index;
    uint32_t clock, width, height;
    bool edid = true;
  };
  struct Row {
    const char *name;
    Dev first;
    std::optional<Dev> second;  // none: the first device twice
    uint32_t mode_width, mode_height;
    EFI_STATUS expected;
  };
  constexpr UINT32 H = OUTPUT_KIND_HDMI, D = OUTPUT_KIND_DP;
  const Row rows[] = {
      {"larger one fitted", {D, PORT_ID_DP_1, 0, 108000, 1280, 1024}, Dev{H, PORT_ID_HDMI_2, 1, 148500, 1920, 1080},
       1280, 1024, EFI_SUCCESS},
      {"same size, no fitter", {D, PORT_ID_DP_1, 0, 148500, 1920, 1080}, Dev{H, PORT_ID_HDMI_2, 1, 148500, 1920, 1080},
       1920, 1080, EFI_SUCCESS},
      // 1920 x 1080 and 1600 x 1200 merge to 1600 x 1080: both would scale.
      {"both need the one fitter", {D, PORT_ID_DP_1, 0, 162000, 1600, 1200}, Dev{H, PORT_ID_HDMI_2, 1, 148500, 1920, 1080},
       1600, 1080, EFI_UNSUPPORTED},
      {"the same display twice", {H, PORT_ID_HDMI_2, 1, 148500, 1920, 1080}, std::nullopt, 1920, 1080,
       EFI_UNSUPPORTED},
      {"two records of one port", {D, PORT_ID_DP_2, 0, 148500, 1920, 1080}, Dev{H, PORT_ID_HDMI_2, 1, 148500, 1920, 1080},
       1920, 1080, EFI_UNSUPPORTED},
      // Without an EDID a device runs the standard timing of the mode.
      {"second without EDID, standard mode", {H, PORT_ID_HDMI_1, 0, 65000, 1024, 768},
       Dev{H, PORT_ID_HDMI_2, 1, 0, 0, 0, false}, 1024, 768, EFI_SUCCESS},
      {"second without EDID, no standard mode", {H, PORT_ID_HDMI_1, 0, 148500, 1920, 1080},
       Dev{H, PORT_ID_HDMI_2, 1, 0, 0, 0, false}, 1920, 1080, EFI_UNSUPPORTED},
      {"second without a timing", {H, PORT_ID_HDMI_1, 0, 148500, 1920, 1080}, Dev{H, PORT_ID_HDMI_2, 1, 0, 0, 0},
       1920, 1080, EFI_UNSUPPORTED},
      // The highest core clock is 320000 kHz: 304000 serves, 304001 not.
      {"faster one at the core clock's margin", {D, PORT_ID_DP_1, 0, 304000, 1920, 1080},
       Dev{H, PORT_ID_HDMI_2, 1, 148500, 1920, 1080}, 1920, 1080, EFI_SUCCESS},
      {"faster one beyond it", {D, PORT_ID_DP_1, 0, 304001, 1920, 1080}, Dev{H, PORT_ID_HDMI_2, 1, 148500, 1920, 1080},
       1920, 1080, EFI_UNSUPPORTED},
  };
  const std::vector<uint8_t> edid = MakeEdid({.descriptors = {MakeTiming(148500, 1920, 1080)}});
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    auto make = [&](const Dev &d) {
      DISPLAY_DEVICE *device = AddDevice(d.kind, d.port_id, d.class_index, d.edid ? &edid : nullptr);
      device->Timing.PixelClock = d.clock;
      device->Timing.HActive = d.width;
      device->Timing.VActive = d.height;
      return device;
    };
    DISPLAY_DEVICE *first = make(row.first);
    DISPLAY_DEVICE *second = row.second ? make(*row.second) : first;
    MODE_ENTRY mode{row.mode_width, row.mode_height, 32};
    DISPLAY_CONFIG config{};
    config.Devices[0] = first;
    config.Devices[1] = second;
    config.ModeList = &mode;
    config.ModeCount = 1;
    EXPECT_EQ(CheckOutputPair(&config), row.expected);
    // A set of one device is always drivable.
    config.Devices[1] = nullptr;
    EXPECT_EQ(CheckOutputPair(&config), EFI_SUCCESS);
  }
}

class TwoDisplayActivationTest : public ActivationTest {
 protected:
  // An HDMI display as detection leaves it, with an EDID of its timing.
  DISPLAY_DEVICE *Display(UINT32 port_id, UINT32 class_index, uint32_t clock = 65000) {
    edids_.push_back(MakeEdid({.descriptors = {MakeTiming(clock, 1024, 768)}}));
    DISPLAY_DEVICE *device = AddDevice(OUTPUT_KIND_HDMI, port_id, class_index, &edids_.back());
    GiveStandardTiming(device, 1024, 768);
    device->Timing.PixelClock = clock;
    return device;
  }
  // Port register writes that turn a port off.
  std::vector<uint32_t> PortOffs(uint32_t port_register) {
    std::vector<uint32_t> offs;
    for (uint32_t value : Writes(port_register)) {
      if ((value & 0x80000000u) == 0) offs.push_back(value);
    }
    return offs;
  }
  static constexpr uint32_t kHdmiPort[3] = {0x1E1140, 0x1E1160, 0x1E116C};
  std::list<std::vector<uint8_t>> edids_;
};

TEST_F(TwoDisplayActivationTest, DisplaysThatAreStillThereStayLitAfterTwoWereLit) {
  // A later DisplayInit builds new records for the same displays.
  MODE_REQUEST request = Request(1024, 768);
  DISPLAY_DEVICE *old_first = Display(PORT_ID_HDMI_1, 0);
  DISPLAY_DEVICE *old_second = Display(PORT_ID_HDMI_2, 1);
  ASSERT_EQ(Activate(old_first, old_second, &request), EFI_SUCCESS);
  ASSERT_EQ(PipeOf(old_first), PIPE_B);
  ASSERT_EQ(PipeOf(old_second), PIPE_A);

  // Both again: nothing is turned off, each keeps its pipe.
  ClearTrace();
  DISPLAY_DEVICE *first = Display(PORT_ID_HDMI_1, 0);
  DISPLAY_DEVICE *second = Display(PORT_ID_HDMI_2, 1);
  ASSERT_EQ(Activate(first, second, &request), EFI_SUCCESS);
  // No turn-off cleared the register: each enable only marks its bit again.
  EXPECT_EQ(Writes(kScratch), (std::vector<uint32_t>{0x0440, 0x0440}));
  EXPECT_EQ(PipeOf(first), PIPE_B);
  EXPECT_EQ(PipeOf(second), PIPE_A);
  EXPECT_TRUE(PortOffs(kHdmiPort[0]).empty());
  EXPECT_TRUE(PortOffs(kHdmiPort[1]).empty());

  // The first display gone: it is turned off; the second continues in
  // slot 0 on pipe A, re-sized in place to the new request.
  ClearTrace();
  DISPLAY_DEVICE *alone = Display(PORT_ID_HDMI_2, 1);
  MODE_REQUEST smaller = Request(800, 600);
  ASSERT_EQ(Activate(alone, nullptr, &smaller), EFI_SUCCESS);
  EXPECT_FALSE(PortOffs(kHdmiPort[0]).empty());
  EXPECT_TRUE(PortOffs(kHdmiPort[1]).empty());
  EXPECT_EQ(PipeOf(first), PIPE_NONE);
  EXPECT_EQ(PipeOf(alone), PIPE_A);
  EXPECT_EQ(Peek(kScratch), 0x0040u);
  EXPECT_EQ(Writes(kSourceSize[PIPE_A]), std::vector<uint32_t>{(799u << 16) | 599u});
  EXPECT_EQ(Peek(kPanelFitter), 0x80000000u) << "fitter on pipe A";
  EXPECT_EQ(mPipeline.ActiveDevices[0], alone);
  EXPECT_EQ(mPipeline.ActiveDevices[1], nullptr);

  // Once one display is lit, a new record of it is lit afresh, as always.
  ClearTrace();
  DISPLAY_DEVICE *again = Display(PORT_ID_HDMI_2, 1);
  ASSERT_EQ(Activate(again, nullptr, &smaller), EFI_SUCCESS);
  EXPECT_FALSE(PortOffs(kHdmiPort[1]).empty());
  EXPECT_EQ(PipeOf(again), PIPE_B);
}

TEST_F(TwoDisplayActivationTest, ADisplayThatChangedIsLitAfresh) {
  struct Row {
    const char *name;
    std::function<void(DISPLAY_DEVICE *)> change;
    bool stop_pll;  // as a detection's trial training leaves the clock channel
  };
  const Row rows[] = {
      {"another timing", [](DISPLAY_DEVICE *d) { d->Timing.PixelClock = 78750; }, false},
      {"another EDID", [](DISPLAY_DEVICE *d) { d->Edid[20] ^= 1; }, false},
      {"its clock channel's PLL reprogrammed", [](DISPLAY_DEVICE *) {}, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Start(DefaultConfig());
    MODE_REQUEST request = Request(1024, 768);
    ASSERT_EQ(Activate(Display(PORT_ID_HDMI_1, 0), Display(PORT_ID_HDMI_2, 1), &request), EFI_SUCCESS);
    if (row.stop_pll) {
      mPipeline.ClockChannel = PIPE_B;
      DisablePortPll();
    }
    ClearTrace();
    DISPLAY_DEVICE *first = Display(PORT_ID_HDMI_1, 0);
    row.change(first);
    DISPLAY_DEVICE *second = Display(PORT_ID_HDMI_2, 1);
    ASSERT_EQ(Activate(first, second, &request), EFI_SUCCESS);
    EXPECT_FALSE(PortOffs(kHdmiPort[0]).empty()) << "changed display not turned off";
    EXPECT_TRUE(PortOffs(kHdmiPort[1]).empty()) << "unchanged display turned off";
    EXPECT_EQ(PipeOf(first), PIPE_B);
    EXPECT_EQ(PipeOf(second), PIPE_A);
    EXPECT_EQ(Peek(kScratch), 0x0440u);
  }
}

TEST_F(TwoDisplayActivationTest, AKeptPipeThatTheOtherNewDeviceNeedsIsGivenUp) {
  // HDMI 2 was lit on pipe A as the second device. Now it is the first
  // device of a set whose second (a new display on port 1) takes pipe A:
  // HDMI 2 is lit afresh on pipe B instead of keeping A.
  MODE_REQUEST request = Request(1024, 768);
  ASSERT_EQ(Activate(Display(PORT_ID_HDMI_1, 0, 65000), Display(PORT_ID_HDMI_2, 1), &request), EFI_SUCCESS);
  ClearTrace();
  DISPLAY_DEVICE *kept = Display(PORT_ID_HDMI_2, 1);
  DISPLAY_DEVICE *other = Display(PORT_ID_HDMI_1, 0, 78750);  // another display on port 1
  ASSERT_EQ(Activate(kept, other, &request), EFI_SUCCESS);
  EXPECT_FALSE(PortOffs(kHdmiPort[0]).empty());
  EXPECT_FALSE(PortOffs(kHdmiPort[1]).empty());
  EXPECT_EQ(PipeOf(kept), PIPE_B);
  EXPECT_EQ(PipeOf(other), PIPE_A);
  EXPECT_EQ(Peek(kScratch), 0x4004u);
}

TEST_F(TwoDisplayActivationTest, TheFitterOfTheOtherPipeStaysOn) {
  // HDMI 1 at 1024 x 768 is scaled from 800 x 600 on pipe B; HDMI 2 runs
  // 800 x 600 itself on pipe A. A re-size in place of HDMI 2 must not switch
  // off the fitter that pipe B uses.
  DISPLAY_DEVICE *large = Display(PORT_ID_HDMI_1, 0);
  DISPLAY_DEVICE *small = Display(PORT_ID_HDMI_2, 1, 40000);
  GiveStandardTiming(small, 800, 600);
  MODE_REQUEST request = Request(800, 600);
  ASSERT_EQ(Activate(large, small, &request), EFI_SUCCESS);
  ASSERT_EQ(Peek(kPanelFitter), 0xA0000000u);
  ClearTrace();
  ASSERT_EQ(Activate(large, small, &request), EFI_SUCCESS);
  EXPECT_EQ(Peek(kPanelFitter), 0xA0000000u);
  for (uint32_t value : Writes(kPanelFitter)) EXPECT_NE(value, 0u);
}


}  // namespace
}  // namespace fl::test::mode
