// The pipeline selection record and the display scratch register.
#pragma once

#include "DisplayTypes.h"
#include "Ports.h"
#include "RegisterField.h"

// The display scratch register: the device handle bits of what is lit on
// pipe A, and of what is lit on pipe B or C.
#define DISPLAY_SCRATCH_REG 0x1F1410u
REGISTER_FIELD(DISPLAY_SCRATCH, PIPE_A_DEVICES, 0, 8);
REGISTER_FIELD(DISPLAY_SCRATCH, PIPE_BC_DEVICES, 8, 8);

// Number of pipes (and planes, transcoders and clock channels).
#define PIPE_COUNT 3u

extern PIPELINE_SELECTION mPipeline;

// Pipe of a device (first field of its PANEL_INFO / PORT_INFO); PIPE_NONE
// when the device has no panel or port data.
UINT32 GetDevicePipe(const DISPLAY_DEVICE *Device);
VOID SetDevicePipe(DISPLAY_DEVICE *Device, UINT32 Pipe);
// Selects a pipe for plane, pipe and clock channel; the clock channel alone
// (a link trained before its pipe is known); the device's pipe for all
// three. The selection record is written only through these and
// SelectDevicePort.
VOID SelectPipe(UINT32 Pipe);
VOID SelectClockChannel(UINT32 Channel);
VOID SelectDevicePipe(const DISPLAY_DEVICE *Device);
// Selects the device's port for PHY access and lanes (both fields).
VOID SelectDevicePort(const DISPLAY_DEVICE *Device);
// Scratch-register bit of a lit device on its pipe (bits 7..0 on pipe A,
// 15..8 on pipe B or C).
UINT32 GetScratchBits(const DISPLAY_DEVICE *Device, UINT32 Pipe);
// Whether the last activation lit two devices (and nothing has turned them
// off since). After such an activation a later DisplayInit keeps what is
// still there lit: bring-up leaves the core clock and PHY power alone, a
// lit built-in panel is not probed again, and activation re-sizes a display
// that continues instead of turning it off.
BOOLEAN TwoDisplaysLit(VOID);
// The lit built-in panel a device record from the table stands for (same
// output kind and port), when two displays are lit; null otherwise.
DISPLAY_DEVICE *FindLitPanel(const DISPLAY_DEVICE *Device);
