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

// Device ready: bit 0 ready; bits 2..1 low-power state request.
#define DSI_READY 0x01u
#define DSI_ULPS_ENTER 0x04u  // request 2
#define DSI_ULPS_EXIT 0x02u   // request 1
#define DSI_ULPS_NORMAL 0x00u

#define DSI_INTERRUPT_TURN_ON_SENT 0x40000000u
#define DSI_INTERRUPT_ALL 0xFFFFFFFFu
#define DSI_VIDEO_TURN_ON 0x42u

// Function register: lane count in bits 2..0, pixel format in bits 10..7.
#define DSI_FUNCTION_FORMAT_SHIFT 7u
#define DSI_FUNCTION_FORMAT_MASK (0xFu << DSI_FUNCTION_FORMAT_SHIFT)
#define DSI_HOST_FLAGS_COMMAND_MODE 0x02u

// FIFO status bits.
#define DSI_FIFO_HS_DATA_FULL (1u << 0)
#define DSI_FIFO_HS_DATA_EMPTY (1u << 2)
#define DSI_FIFO_LP_DATA_FULL (1u << 8)
#define DSI_FIFO_LP_DATA_EMPTY (1u << 10)
#define DSI_FIFO_HS_HEADER_FULL (1u << 16)
#define DSI_FIFO_HS_HEADER_EMPTY (1u << 18)
#define DSI_FIFO_LP_HEADER_FULL (1u << 24)
#define DSI_FIFO_LP_HEADER_EMPTY (1u << 26)
#define DSI_FIFO_IDLE_27 (1u << 27)
#define DSI_FIFO_IDLE_28 (1u << 28)

// Port control registers (BAR0 offsets).
#define DSI_PORT_A_CONTROL 0x1E1190u
#define DSI_PORT_C_CONTROL 0x1E1700u
#define DSI_PORT_ENABLE 0x80000000u
#define DSI_PORT_DUAL_MODE_SHIFT 26u
#define DSI_PORT_DUAL_FROM_A 1u
#define DSI_PORT_DUAL_FROM_C 2u
#define DSI_PORT_LOW_DEPTH 0x02000000u
#define DSI_PORT_LP_CONTROL 0x00010000u  // port A's register, whole host
#define DSI_PORT_LP_STATUS 0x00020000u
#define DSI_PORT_A_EARLY_BITS 0x682C0000u  // revisions below 0x0C
#define DSI_PORT_C_EARLY_BITS 0x0000F0E0u
#define DSI_EARLY_REVISION 0x0Cu
#define DSI_OVERLAP_REG 0x1F040Cu
#define DSI_OVERLAP_SHIFT 30u
#define DSI_OVERLAP_MASK 0xC0000000u
#define DSI_LATE_REVISION 0x10u

// DSI_CONFIG fields.
#define DSI_CFG_PANEL_ID 0x00u
#define DSI_CFG_MODE_FLAGS 0x02u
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
#define DSI_MODE_PIXEL_FORMAT_SHIFT 10u
#define DSI_MODE_PIXEL_FORMAT_MASK 0xFu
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

// The longest long packet the payload FIFO path carries.
#define DSI_LONG_PACKET_MAX 240u

extern UINT32 mDsiPortBase;

// Register R of the selected port.
UINT32 DsiRead(UINT32 Register);
VOID DsiWrite(UINT32 Register, UINT32 Value);
VOID DsiUpdate(UINT32 Register, UINT32 AndMask, UINT32 OrBits);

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

EFI_STATUS SelectDsiPort(UINT32 PortId);
EFI_STATUS WriteDsiDeviceReady(const DISPLAY_DEVICE *Device, UINT32 Value);
EFI_STATUS DsiExitLowPowerState(const DISPLAY_DEVICE *Device);
EFI_STATUS DsiEnterLowPowerState(const DISPLAY_DEVICE *Device);
EFI_STATUS EnableDsiPort(const DISPLAY_DEVICE *Device);
EFI_STATUS DisableDsiPort(const DISPLAY_DEVICE *Device);
EFI_STATUS ConfigureDsiPortDepth(const DISPLAY_DEVICE *Device);
// Wanted TRUE: until some bit of Mask is set; FALSE: until all are clear.
EFI_STATUS WaitDsiFifoStatus(UINT32 Mask, BOOLEAN WantSet);
EFI_STATUS WaitDsiFifosEmpty(const DISPLAY_DEVICE *Device);
VOID ClearDsiInterrupts(UINT32 Mask);
EFI_STATUS SendDsiTurnOn(const DISPLAY_DEVICE *Device);

// DsiPacket.cpp.
EFI_STATUS DsiSendPacket(const DSI_PACKET *Packet);

// DsiTiming.cpp.
UINT32 DivRoundUp(UINT32 Dividend, UINT32 Divisor);
EFI_STATUS ComputeDsiDphyParameters(PANEL_INFO *Panel);
EFI_STATUS ProgramDsiController(DISPLAY_DEVICE *Device);
EFI_STATUS ProgramDsiVideoTiming(DISPLAY_DEVICE *Device, const DISPLAY_TIMING *Timing, UINT32 Ratio);
