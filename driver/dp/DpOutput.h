// External DisplayPort sinks on the three digital ports (PortId 7, 8, 9,
// OUTPUT_KIND_DP): detection over the AUX channel (wake, link
// capabilities, presence, then the optional trial training), the link's
// highest pixel clock for mode selection, enable with link training (2.7
// Gbit/s per lane first, 1.62 when that fails) and disable. The kind's
// operations table is mDpOutputOps (OutputKinds.h).
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

// Link clock as the bit rate per lane in kbit/s; the PLL and the M/N take
// it divided by 10 (the link symbol clock in kHz).
#define DP_LINK_CLOCK_1_62 1620000u
#define DP_LINK_CLOCK_2_7 2700000u
#define DP_LINK_CLOCK_TO_SYMBOL_CLOCK 10u

// The link rate select: its bit 0 is set while the link clock is 2.7
// Gbit/s, cleared otherwise.
#define DP_LINK_RATE_SELECT_REG 0x1CF008u
REGISTER_BIT(DP_LINK_RATE_SELECT, 2_7, 0);
// The link-rate select is one for every DisplayPort link (eDP and DP ports
// alike). The rate code it names now (DP_LINK_RATE_2_7 or _1_62), and its
// write for a link clock.
UINT8 GetSelectedLinkRate(VOID);
VOID SelectLinkRate(UINT32 LinkClock);

// Pause between the steps of a disable or of a trial's tear-down.
#define DP_DISABLE_STEP_DELAY_US 100u

// Trials of the detection-time training: two rates at each of three lane
// counts at the most.
#define DP_MAX_LINK_TRIALS 6u

// Pixel depth the link carries for a depth of 0 (an EDID colour depth the
// pipe drives at 8 bits per colour).
#define DP_DEFAULT_BITS_PER_PIXEL 24u

// DOWN_STREAM_PORT_PRESENT (DPCD 0x005) and SINK_COUNT (0x200).
#define DPCD_DOWNSTREAM_PORT_PRESENT 0x01u
#define DPCD_DOWNSTREAM_PORT_TYPE_MASK 0x06u
#define DPCD_DOWNSTREAM_PORT_TYPE_VGA 0x02u  // bits 2:1 = 01b: analogue (VGA) converter
#define DPCD_MAX_DOWNSPREAD_0_5 0x01u
#define DPCD_SINK_COUNT_MASK 0xBFu  // bits 7 and 5:0, CP_READY (bit 6) masked out

// Link clock (kbit/s per lane) of a link-rate code: 1620000 for 6, 2700000
// for 10 and 20; Previous for any other code. *SinkCode (may be null) gets
// the code to send to the sink: 10 for 20 (5.4 Gbit/s sinks are driven at
// 2.7), the code itself otherwise.
UINT32 GetDpLinkClock(UINT8 Code, UINT32 Previous, UINT8 *SinkCode);

// Bits per pixel the link carries for the port's BitsPerPixel (24 for 0).
UINT32 GetDpLinkBitsPerPixel(const PORT_INFO *Port);

// Waits until the first LaneCount lanes of port Port (1..3) report ready:
// a read every 50 us, 20 reads at most; carries on without an error after
// the last.
VOID WaitDpLanesReady(UINT8 Port, UINT32 LaneCount);

// TRUE when Lanes lanes at LinkClock (kbit/s per lane) carry PixelClock
// (kHz) at BitsPerPixel: bits per pixel x pixel clock at most lanes x link
// clock x 8 / 10.
BOOLEAN DpLinkCarries(UINT32 PixelClock, UINT32 BitsPerPixel, UINT32 Lanes, UINT32 LinkClock);

// A port register whose port is still on goes through the idle pattern
// (bits 29:28, held 17 ms) before its enable is cleared; a port that is off
// is only read.
VOID StopLitDpPort(UINT32 PortRegister);

// Sets the port register for a link: lane count (bits 21:19), enhanced
// framing (bit 18) from bit 7 of LaneCountByte, pipe select (17:16) and the
// port enable; the rest as it reads.
VOID EnableDpPort(UINT32 PortRegister, UINT8 LaneCountByte, UINT32 Pipe);

// Wakes the sink (SET_POWER), reads its capabilities into PORT_INFO
// (Downspread, SinkMaxLinkRate, SinkMaxLaneCount) after enabling the port's
// hot-plug detection. EFI_DEVICE_ERROR when the hot-plug line is not live;
// the AUX error of a failed access; EFI_UNSUPPORTED for a sink that reports
// a lane count other than 1, 2 or 4; EFI_INVALID_PARAMETER without port
// data.
EFI_STATUS DpReadSinkCapabilities(DISPLAY_DEVICE *Device);

// TRUE when an EDID header answers behind the AUX channel, or when the sink
// is an analogue (VGA) converter whose SINK_COUNT is not 0.
BOOLEAN DpProbeSink(DISPLAY_DEVICE *Device);

// Detection-time trial training at (rate, lanes): (sink rate, sink lanes),
// (1.62, sink lanes), (sink rate, half), (1.62, half), ... down to one lane
// at 1.62 Gbit/s; a sink rate code outside 6, 10, 20 starts at 1.62. Sets
// TrainedLaneCount to the lane-count byte that trained (0 when none did)
// and leaves the link off. Returns the status of the last trial;
// EFI_UNSUPPORTED (TrainedLaneCount 0, nothing touched) for a lane count
// other than 1, 2 or 4.
EFI_STATUS DpFindLinkConfig(DISPLAY_DEVICE *Device);

// The highest pixel clock (kHz) the device's link carries: lanes (the
// trained ones when ProbeLinkAtDetect is set) x link clock x 8 / (bits per
// pixel x 10); 0 for a link-rate code outside 6, 10, 20 or no port data.
UINT32 DpGetMaxPixelClock(const DISPLAY_DEVICE *Device);

// The kind's probe: sink capabilities, then whether a sink is there
// (Connected set from it).
// @retval EFI_SUCCESS    a sink is there.
// @retval EFI_NOT_FOUND  none is.
// @retval other          the status of DpReadSinkCapabilities.
EFI_STATUS DpProbe(DISPLAY_DEVICE *Device);
// The kind's confirm step: the detection-time trial training when the
// table asks for it (ProbeLinkAtDetect).
// @retval EFI_SUCCESS  no trial asked for, or a trial trained.
// @retval other        the status of the last trial (DpFindLinkConfig).
EFI_STATUS DpConfirm(DISPLAY_DEVICE *Device);

// Plane, pipe, port, link training (2.7 Gbit/s, then 1.62 after a disable)
// for the device's timing; the plane is enabled last.
// @retval EFI_SUCCESS            the link trained and the picture is on.
// @retval EFI_INVALID_PARAMETER  no port data, no port register or request.
// @retval EFI_UNSUPPORTED        the link cannot carry the pixel clock.
// @retval other                  the status of the PLL or the last training.
EFI_STATUS DpEnable(DISPLAY_DEVICE *Device, const MODE_REQUEST *Request);
// DpDisable with Final.
// @retval EFI_SUCCESS            done.
// @retval EFI_INVALID_PARAMETER  a null device.
EFI_STATUS DpDisable(DISPLAY_DEVICE *Device);

// Clears the port enable of the device's port register.
VOID DpPortDisable(const DISPLAY_DEVICE *Device);

// Plane, pipe, fitter, port, PLL and lanes off, PHY group released. With
// Final the device is also recorded as unlit (scratch register 0, Pipe
// none); DpEnable calls it without Final before its retry.
VOID DpDisable(DISPLAY_DEVICE *Device, BOOLEAN Final);
