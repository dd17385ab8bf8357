// Profile marks: where each step of DisplayInit begins (the controller
// check, the table, bring-up, the device records, each device's detection,
// the output sets, mode selection, activation and each device's enable,
// backlight or disable), so that the virtual platform can say where a boot's time and
// bus accesses went.
//
// In the firmware image a mark compiles to nothing: no code, no data, no
// change in behaviour. Only the host build, which defines
// FIRSTLIGHT_PROFILE_MARKS, turns a mark into a call that hands the step
// (and the device's output kind and port id) to the virtual platform; the
// call touches no hardware and no module state.
#pragma once

#include "Uefi.h"

#define PROFILE_STEP_CONTROLLER_CHECK 1u
#define PROFILE_STEP_TABLE 2u
#define PROFILE_STEP_BRING_UP 3u
#define PROFILE_STEP_DEVICE_RECORDS 4u
#define PROFILE_STEP_DETECTION 5u
#define PROFILE_STEP_DETECT_DEVICE 6u
#define PROFILE_STEP_OUTPUT_SETS 7u
#define PROFILE_STEP_MODE_SELECTION 8u
#define PROFILE_STEP_ACTIVATION 9u
#define PROFILE_STEP_ENABLE_DEVICE 10u
#define PROFILE_STEP_DISABLE_DEVICE 11u
#define PROFILE_STEP_BACKLIGHT_DEVICE 12u

#if defined(FIRSTLIGHT_PROFILE_MARKS)
VOID ProfileMark(UINT32 Step, UINT32 OutputKind, UINT32 PortId);
#define PROFILE_MARK(Step) ProfileMark((Step), 0, 0)
#define PROFILE_MARK_DEVICE(Step, Device) ProfileMark((Step), (Device)->OutputKind, (Device)->PortId)
#else
#define PROFILE_MARK(Step) ((VOID)0)
#define PROFILE_MARK_DEVICE(Step, Device) ((VOID)0)
#endif
