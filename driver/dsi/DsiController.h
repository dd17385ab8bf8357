// The DSI host controller: port selection, device ready and the lanes'
// ultra-low-power state, port control, FIFO and interrupt status waits, the
// video-mode turn-on request, packets (DsiPacket.cpp) and the controller and
// video-timing programming (DsiTiming.cpp).
//
// Every DSI register access goes to the port block that mDsiPortBase selects
// (0x18B000 + R for port A, 0x18B800 + R for port C). An operation that acts
// on both ports of a dual link selects each in turn and puts the selection
// it found back before it returns, on success and on failure alike.
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"
#include "phy/DsiPixel.h"

// Port blocks, as offsets from the display register block (0x180000).
#define DSI_PORT_A_BASE 0xB000u
#define DSI_PORT_C_BASE 0xB800u

// Registers of a port block.
#define DSI_DEVICE_READY 0x00u
#define DSI_INTERRUPT_STATUS 0x04u
#define DSI_INTERRUPT_ENABLE 0x08u
#define DSI_FUNCTION 0x0Cu
#define DSI_CONFIG_10 0x10u
#define DSI_CONFIG_14 0x14u
#define DSI_CONFIG_18 0x18u
#define DSI_CONFIG_1C 0x1Cu
#define DSI_PICTURE_SIZE 0x20u
#define DSI_HSYNC_WIDTH 0x28u
#define DSI_HBACK_PORCH 0x2Cu
#define DSI_HFRONT_PORCH 0x30u
#define DSI_HACTIVE 0x34u
#define DSI_VSYNC_WIDTH 0x38u
#define DSI_VBACK_PORCH 0x3Cu
#define DSI_VFRONT_PORCH 0x40u
#define DSI_DATA_LANE_SWITCH 0x44u
#define DSI_VIDEO_COMMAND 0x48u
#define DSI_CONFIG_50 0x50u
#define DSI_MODE_FLAGS 0x58u
#define DSI_HOST_FLAGS 0x5Cu
#define DSI_BYTE_CLOCK_COUNT 0x60u
#define DSI_LP_DATA_FIFO 0x64u
#define DSI_HS_DATA_FIFO 0x68u
#define DSI_LP_HEADER_FIFO 0x6Cu
#define DSI_HS_HEADER_FIFO 0x70u
#define DSI_FIFO_STATUS 0x74u
#define DSI_DPHY_COUNTS 0x80u
#define DSI_CLOCK_LANE_SWITCH 0x88u
#define DSI_REG_94 0x94u
#define DSI_CONFIG_104 0x104u

// Device ready: ready, and the request for the lanes' low-power state
// (enter or leave the ultra-low-power state, or normal operation).
REGISTER_BIT(DSI_DEVICE_READY, READY, 0);
REGISTER_FIELD(DSI_DEVICE_READY, ULPS, 1, 2);
#define DSI_DEVICE_READY_ULPS_NORMAL 0u
#define DSI_DEVICE_READY_ULPS_EXIT 1u
#define DSI_DEVICE_READY_ULPS_ENTER 2u

// Interrupt status (write 1 to clear) and enable: the turn-on request was
// sent. Every interrupt is enabled, and cleared before video mode starts.
REGISTER_BIT(DSI_INTERRUPT_STATUS, TURN_ON_SENT, 30);
#define DSI_INTERRUPT_ALL 0xFFFFFFFFu

// Video-mode command request: turn on.
#define DSI_VIDEO_COMMAND_TURN_ON 0x42u

// Function: lane count and pixel format (0 while commands are sent in
// command mode).
REGISTER_FIELD(DSI_FUNCTION, LANE_COUNT, 0, 3);
REGISTER_FIELD(DSI_FUNCTION, FORMAT, 7, 4);

// Host flags: two configuration flags; the second is forced on while the
// controller is in command mode.
REGISTER_FIELD(DSI_HOST_FLAGS, FLAGS, 0, 2);
REGISTER_BIT(DSI_HOST_FLAGS, COMMAND_MODE, 1);

// Mode flags: fixed bits, the video transfer mode and a flag taken from
// the record's mode flags.
#define DSI_MODE_FLAGS_FIXED 0x14u
REGISTER_FIELD(DSI_MODE_FLAGS, TRANSFER, 0, 2);
REGISTER_BIT(DSI_MODE_FLAGS, BIT_3, 3);

// Configuration bits at 0x104: fixed bits, a flag taken from the record's
// link flags and the two host flags of the record.
#define DSI_CONFIG_104_FIXED 0x18u
REGISTER_BIT(DSI_CONFIG_104, BIT_2, 2);
REGISTER_FIELD(DSI_CONFIG_104, HOST_FLAGS, 5, 2);

// FIFO status: full and empty of the high-speed and low-power data and
// header FIFOs, and the idle flags the disable waits for (no video stream,
// transmitter idle).
REGISTER_BIT(DSI_FIFO_STATUS, HS_DATA_FULL, 0);
REGISTER_BIT(DSI_FIFO_STATUS, HS_DATA_EMPTY, 2);
REGISTER_BIT(DSI_FIFO_STATUS, LP_DATA_FULL, 8);
REGISTER_BIT(DSI_FIFO_STATUS, LP_DATA_EMPTY, 10);
REGISTER_BIT(DSI_FIFO_STATUS, HS_HEADER_FULL, 16);
REGISTER_BIT(DSI_FIFO_STATUS, HS_HEADER_EMPTY, 18);
REGISTER_BIT(DSI_FIFO_STATUS, LP_HEADER_FULL, 24);
REGISTER_BIT(DSI_FIFO_STATUS, LP_HEADER_EMPTY, 26);
REGISTER_BIT(DSI_FIFO_STATUS, NO_VIDEO, 27);
REGISTER_BIT(DSI_FIFO_STATUS, TRANSMITTER_IDLE, 28);

// The word a header FIFO takes: data type, virtual channel, then the two
// data bytes of a short packet or the word count of a long one.
REGISTER_FIELD(DSI_HEADER, DATA_TYPE, 0, 6);
REGISTER_FIELD(DSI_HEADER, CHANNEL, 6, 2);
REGISTER_FIELD(DSI_HEADER, DATA0, 8, 8);
REGISTER_FIELD(DSI_HEADER, DATA1, 16, 8);

// Port control registers (BAR0 offsets).
#define DSI_PORT_A_CONTROL_REG 0x1E1190u
#define DSI_PORT_C_CONTROL_REG 0x1E1700u
// Port control: enable; in port A's register for a dual link the link mode
// - 1 and the device's port (1 port A, 2 port C); fewer than 8 bits per
// colour; and, in port A's register for the whole host, the lanes'
// low-power control and its status.
REGISTER_BIT(DSI_PORT_CONTROL, ENABLE, 31);
REGISTER_FIELD(DSI_PORT_CONTROL, DUAL_MODE, 26, 2);
REGISTER_BIT(DSI_PORT_CONTROL, LOW_DEPTH, 25);
REGISTER_BIT(DSI_PORT_CONTROL, LP_STATUS, 17);
REGISTER_BIT(DSI_PORT_CONTROL, LP_CONTROL, 16);
REGISTER_FIELD(DSI_PORT_CONTROL, DUAL_FROM, 0, 2);
#define DSI_PORT_CONTROL_DUAL_FROM_A 1u
#define DSI_PORT_CONTROL_DUAL_FROM_C 2u
// Bits revisions below DSI_EARLY_REVISION set in port A's register before
// one port, A or C, is enabled.
#define DSI_PORT_CONTROL_EARLY_PORT_A 0x682C0000u
#define DSI_PORT_CONTROL_EARLY_PORT_C 0x0000F0E0u
#define DSI_EARLY_REVISION 0x0Cu
// The pixel overlap of dual-link mode 1 (revisions from DSI_LATE_REVISION).
#define DSI_OVERLAP_REG 0x1F040Cu
REGISTER_FIELD(DSI_OVERLAP, PIXELS, 30, 2);
#define DSI_LATE_REVISION 0x10u

// DSI_CONFIG fields.
#define DSI_CFG_PANEL_ID 0x00u
#define DSI_CFG_LINK_FLAGS 0x06u
#define DSI_CFG_TARGET_BIT_RATE 0x0Bu
#define DSI_CFG_HOST_FLAGS 0x17u
#define DSI_CFG_DPHY_FLAGS 0x18u
#define DSI_CFG_REG_10 0x1Au
#define DSI_CFG_REG_14 0x1Eu
#define DSI_CFG_REG_18 0x22u
#define DSI_CFG_REG_1C 0x26u
#define DSI_CFG_REG_50 0x2Au
#define DSI_CFG_BYTE_CLOCK_COUNT 0x32u
#define DSI_CFG_DPHY_COUNTS 0x36u
#define DSI_CFG_CLOCK_LANE_SWITCH 0x3Au
#define DSI_CFG_DATA_LANE_SWITCH 0x3Eu
#define DSI_CFG_PREPARE_1 0x5Eu
#define DSI_CFG_TRAIL_1 0x61u
#define DSI_CFG_CLOCK_PREPARE_ZERO 0x62u
#define DSI_CFG_PREPARE_2 0x68u
#define DSI_CFG_DATA_PREPARE_ZERO 0x69u
#define DSI_CFG_TRAIL_2 0x6Eu

#define DSI_MODE_TRANSFER_SHIFT 6u
#define DSI_MODE_TRANSFER_MASK 0x3u
#define DSI_MODE_BURST 0x3u
#define DSI_MODE_FLAG_16 0x00010000u
#define DSI_LINK_DUAL_MODE_MASK 0x0003u
#define DSI_LINK_LANE_SHIFT 2u
#define DSI_LINK_LANE_MASK 0x3u
#define DSI_LINK_OVERLAP_SHIFT 4u
#define DSI_LINK_OVERLAP_MASK 0x7u
#define DSI_LINK_FLAG_7 0x0080u
#define DSI_DPHY_GIVEN 0x0001u
#define DSI_DPHY_HOST_FLAGS_SHIFT 1u
#define DSI_DPHY_HOST_FLAGS_MASK 0x3u

// Waits: 100 us apart, at most this many checks.
#define DSI_POLL_INTERVAL_US 100u
#define DSI_POLL_CHECKS 20001u
#define DSI_LOW_POWER_STEP_US 2500u
// The status waits of the selected port read this far apart, for the same
// bound (DSI_POLL_CHECKS x DSI_POLL_INTERVAL_US of stalls).
#define DSI_STATUS_POLL_US 10u
#define DSI_STATUS_POLL_STALLS (DSI_POLL_CHECKS * (DSI_POLL_INTERVAL_US / DSI_STATUS_POLL_US))
// Reads of the lanes' wake-up status, this far apart.
#define DSI_WAKE_POLL_US 20u

// The longest long packet the payload FIFO path carries.
#define DSI_LONG_PACKET_MAX 240u

extern UINT32 mDsiPortBase;

// Register R of the selected port.
UINT32 DsiRead(UINT32 Register);
VOID DsiWrite(UINT32 Register, UINT32 Value);
VOID DsiOr(UINT32 Register, UINT32 OrBits);
VOID DsiAnd(UINT32 Register, UINT32 AndMask);

// The device's DSI_CONFIG copy (null when it has none) and its fields.
const UINT8 *GetDsiConfig(const DISPLAY_DEVICE *Device);
UINT32 GetDsiDualMode(const UINT8 *Config);  // 0 = one port
UINT32 GetDsiLaneCount(const UINT8 *Config);  // 1..4
UINT32 GetDsiPixelFormat(const UINT8 *Config);

// The used ports of the device: port A then port C for a dual link, else the
// port selected now. Returns the count (1 or 2).
UINT32 GetDsiUsedPorts(const DISPLAY_DEVICE *Device, UINT32 Ports[2]);
// A walk over the used ports of a device (GetDsiUsedPorts), each selected
// in turn, with the selection of before the walk put back at its end:
//   DSI_PORT_WALK Walk;
//   for (StartDsiPortWalk(&Walk, Device); NextDsiPort(&Walk, Status);) { ... }
typedef struct {
  UINT32 Ports[2];
  UINT32 Count;
  UINT32 Next;
  UINT32 Saved;
} DSI_PORT_WALK;
VOID StartDsiPortWalk(DSI_PORT_WALK *Walk, const DISPLAY_DEVICE *Device);
// Selects the next used port and returns TRUE; returns FALSE, with the
// selection of the start put back, after the last port or as soon as
// Status (the status of the walk so far) is an error.
BOOLEAN NextDsiPort(DSI_PORT_WALK *Walk, EFI_STATUS Status);
// The port id the selection stands for.
UINT32 GetSelectedDsiPort(VOID);

// Selects port A or C for the DSI register accesses that follow.
// @retval EFI_SUCCESS            selected.
// @retval EFI_INVALID_PARAMETER  any other port id (the selection unchanged).
EFI_STATUS SelectDsiPort(UINT32 PortId);

// Writes Value with the ready bit to the device-ready register of the
// selected port, or of both ports of a dual link (C first). Always
// EFI_SUCCESS.
EFI_STATUS WriteDsiDeviceReady(const DISPLAY_DEVICE *Device, UINT32 Value);

// Takes the link out of ultra-low-power state (enter, exit, normal, each
// held 1 ms), then waits for port A's low-power status where the port
// polls it.
// @retval EFI_SUCCESS  the link is out of it.
// @retval EFI_TIMEOUT  the status never showed it.
EFI_STATUS DsiExitLowPowerState(const DISPLAY_DEVICE *Device);

// Puts the link into ultra-low-power state and the selected port not ready.
// @retval EFI_SUCCESS  done.
// @retval EFI_TIMEOUT  port A's low-power status never cleared (the port is
//                      left as it was).
EFI_STATUS DsiEnterLowPowerState(const DISPLAY_DEVICE *Device);

// Sets the port enable of the selected port (both for a dual link, with
// its mode and overlap). Always EFI_SUCCESS.
EFI_STATUS EnableDsiPort(const DISPLAY_DEVICE *Device);

// Clears the port enable of the selected port (both for a dual link).
// Always EFI_SUCCESS.
EFI_STATUS DisableDsiPort(const DISPLAY_DEVICE *Device);

// Sets the low-depth bit of the used ports for the 16- and 18-bit pixel
// formats. Always EFI_SUCCESS.
EFI_STATUS ConfigureDsiPortDepth(const DISPLAY_DEVICE *Device);
// Waits on the selected port's FIFO status: WantSet TRUE until some bit of
// Mask is set, FALSE until all are clear.
// @retval EFI_SUCCESS  seen.
// @retval EFI_TIMEOUT  not within the wait's bound.
EFI_STATUS WaitDsiFifoStatus(UINT32 Mask, BOOLEAN WantSet);

// Waits until the FIFOs of every used port have drained.
// @retval EFI_SUCCESS  all empty.
// @retval EFI_TIMEOUT  a port's FIFOs did not drain (the walk stops there).
EFI_STATUS WaitDsiFifosEmpty(const DISPLAY_DEVICE *Device);
VOID ClearDsiInterrupts(UINT32 Mask);

// Sends the turn-on command on every used port and waits for it to go out.
// @retval EFI_SUCCESS  sent on every port.
// @retval EFI_TIMEOUT  a port never reported it sent (the walk stops there).
EFI_STATUS SendDsiTurnOn(const DISPLAY_DEVICE *Device);

// DsiPacket.cpp. Sends one packet on the selected port: a short write
// (up to two payload bytes) or a long write of its payload.
// @retval EFI_SUCCESS            sent.
// @retval EFI_INVALID_PARAMETER  a null packet, a payload the packet's type
//                                cannot carry, or an unknown type.
// @retval other                  the status of the FIFO wait.
EFI_STATUS DsiSendPacket(const DSI_PACKET *Packet);

// DsiTiming.cpp.
UINT32 DivRoundUp(UINT32 Dividend, UINT32 Divisor);

// The D-PHY timing counts of the panel's link from its configuration record
// and DSI clock, kept in the driver's DSI state.
// @retval EFI_SUCCESS            computed.
// @retval EFI_INVALID_PARAMETER  no panel or configuration record.
// @retval EFI_DEVICE_ERROR       a pixel format without bits per pixel.
EFI_STATUS ComputeDsiDphyParameters(PANEL_INFO *Panel);

// Programs the selected port's host controller (timing counts, lanes,
// format, FIFO and turnaround settings) for the device.
// @retval EFI_SUCCESS            programmed.
// @retval EFI_INVALID_PARAMETER  no configuration record.
// @retval other                  the status of ComputeDsiDphyParameters.
EFI_STATUS ProgramDsiController(DISPLAY_DEVICE *Device);

// Programs the selected port's video-mode timing for Timing, its
// horizontal counts scaled by Ratio (per cent, 100 for none).
// @retval EFI_SUCCESS            programmed.
// @retval EFI_INVALID_PARAMETER  no configuration record or timing.
// @retval EFI_DEVICE_ERROR       a pixel format without bits per pixel.
EFI_STATUS ProgramDsiVideoTiming(DISPLAY_DEVICE *Device, const DISPLAY_TIMING *Timing, UINT32 Ratio);
