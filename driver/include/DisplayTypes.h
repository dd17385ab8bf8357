// Records shared by the driver's subsystems: display devices, output sets,
// timings, mode entries and requests, panel and port data, the pipeline
// selection record. Field order is part of the records' layout: keep it.
#pragma once

#include "Module.h"

// ---------------------------------------------------------------------------
// Intrusive doubly linked list. A head is a sentinel that points to itself
// when the list is empty; records are appended at the tail.
typedef struct LIST_LINK {
  struct LIST_LINK *ForwardLink;
  struct LIST_LINK *BackLink;
} LIST_LINK;

static inline void InitializeListHead(LIST_LINK *Head) {
  Head->ForwardLink = Head;
  Head->BackLink = Head;
}
static inline BOOLEAN IsListEmpty(const LIST_LINK *Head) {
  return Head->ForwardLink == Head;
}
static inline void InsertTailList(LIST_LINK *Head, LIST_LINK *Entry) {
  Entry->ForwardLink = Head;
  Entry->BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = Entry;
  Head->BackLink = Entry;
}
// Record that holds Link at member offset.
#define CONTAINING_RECORD(Address, Type, Field) \
  ((Type *)((UINT8 *)(Address) - offsetof(Type, Field)))

// ---------------------------------------------------------------------------
// Status codes of this module that are not in the UEFI list above.

// ---------------------------------------------------------------------------
// Output kinds, handle classes, port identifiers, device handles.
#define OUTPUT_KIND_EDP 1u
#define OUTPUT_KIND_HDMI 2u
#define OUTPUT_KIND_DP 5u
#define OUTPUT_KIND_DVI 6u
#define OUTPUT_KIND_DSI 7u

#define HANDLE_CLASS_EXTERNAL 3u
#define HANDLE_CLASS_PANEL 4u

#define PORT_ID_NONE 0u
#define PORT_ID_DP_1 7u
#define PORT_ID_DP_2 8u
#define PORT_ID_DP_3 9u
#define PORT_ID_HDMI_1 11u
#define PORT_ID_HDMI_2 12u
#define PORT_ID_HDMI_3 13u
#define PORT_ID_DVI_1 14u
#define PORT_ID_DVI_2 15u
#define PORT_ID_DVI_3 16u
#define DSI_PORT_A 21u
#define DSI_PORT_C 23u

#define DEVICE_HANDLE_EXTERNAL_0 0x0004u
#define DEVICE_HANDLE_EXTERNAL_1 0x0040u
#define DEVICE_HANDLE_EXTERNAL_2 0x0020u
#define DEVICE_HANDLE_PANEL 0x0008u

#define DISPLAY_DEVICE_SIGNATURE SIGNATURE_32('D', 'D', 'E', 'V')
#define OUTPUT_SET_SIGNATURE SIGNATURE_32('P', 'G', 'C', 'S')

// ---------------------------------------------------------------------------
// A decoded display timing.
typedef struct {
  UINT32 PixelClock;  // kHz
  UINT32 HActive;
  UINT32 HBlank;
  UINT32 HSyncOffset;
  UINT32 HSyncWidth;
  UINT32 VActive;
  UINT32 VBlank;
  UINT32 VSyncOffset;
  UINT32 VSyncWidth;
  UINT8 Interlaced;     // 0x80 interlaced, 0 progressive
  UINT32 HSyncPolarity;  // 0 not given, 1 negative, 2 positive
  UINT32 VSyncPolarity;
} DISPLAY_TIMING;

#define SYNC_POLARITY_NONE 0u
#define SYNC_POLARITY_NEGATIVE 1u
#define SYNC_POLARITY_POSITIVE 2u

typedef struct {
  UINT32 Width;
  UINT32 Height;
  UINT8 BitsPerPixel;  // always 32
} MODE_ENTRY;

typedef struct {
  UINT32 Width;
  UINT32 Height;
  UINT8 RefreshRate;
  UINT32 BytesPerPixel;
} MODE_REQUEST;

typedef struct {
  UINT32 Width;
  UINT32 Height;
  UINT8 RefreshRate;
  UINT8 Timing[18];
} STANDARD_MODE;

// ---------------------------------------------------------------------------
typedef struct {
  UINT32 Signature;  // "DDEV"
  LIST_LINK Link;
  UINT32 HandleClass;
  UINT32 OutputKind;
  UINT32 PortId;
  UINT32 ClassIndex;
  UINT8 *Edid;
  UINT32 EdidSize;
  UINT32 EdidValid;
  DISPLAY_TIMING Timing;
  UINT8 Connected;
  VOID *PanelInfo;  // PANEL_INFO (built-in panel) or PORT_INFO (external)
  UINT32 PanelInfoSize;
} DISPLAY_DEVICE;

typedef struct {
  DISPLAY_DEVICE *Devices[2];
  MODE_ENTRY *ModeList;
  UINT32 ModeCount;
} DISPLAY_CONFIG;

typedef struct {
  UINT32 Signature;  // "PGCS"
  DISPLAY_CONFIG *Config;
  LIST_LINK Link;
} OUTPUT_SET;

// Pipe of a device: first field of its PANEL_INFO or PORT_INFO.
#define PIPE_A 0u
#define PIPE_B 1u
#define PIPE_C 2u
#define PIPE_NONE 3u

// Built-in panel data.
typedef struct {
  UINT32 Pipe;
  UINT8 BacklightType;
  UINT8 BacklightPolarity;
  UINT8 BacklightControl;
  UINT8 BacklightController;
  UINT32 PwmFrequency;
  UINT8 AuxChannel;
  UINT8 DownspreadAllowed;
  UINT8 Downspread;
  UINT32 BitsPerPixel;
  UINT8 EdidFromPanel;
  UINT8 PowerUpPolling;
  UINT8 PanelTiming[18];
  UINT8 PanelIdentity[10];
  UINT32 PowerUpDelay;
  UINT32 BacklightOnDelay;
  UINT32 PowerDownDelay;
  UINT32 BacklightOffDelay;
  UINT32 PowerCycleDelay;
  UINT32 PwmOnDelay;
  UINT32 PwmOffDelay;
  UINT32 Brightness;
  UINT8 DriveSettingsTable;
  UINT8 FastLinkTraining;
  UINT32 LinkRate;
  UINT32 LaneCount;
  UINT32 PreEmphasis;
  UINT32 VoltageSwing;
  UINT8 *DsiConfig;        // 122-byte DSI_CONFIG copy
  UINT32 DsiClock;
  UINT16 *PanelDelays;     // five u16, 100 us units
  UINT16 *BacklightDelays; // two u16, 100 us units
  UINT32 PanelIndex;
} PANEL_INFO;

// External connector data.
typedef struct {
  UINT32 Pipe;
  UINT8 AuxChannel;
  UINT8 DdcPin;
  UINT8 DownspreadAllowed;
  UINT8 DownspreadWithBranch;
  UINT8 Downspread;
  UINT8 HdmiDriveSelect;
  UINT8 DualModeConnector;
  UINT8 DriveOverride;
  UINT8 SwingLevel;
  UINT8 PreEmphasisLevel;
  UINT8 ProbeLinkAtDetect;
  UINT8 SinkMaxLinkRate;
  UINT8 SinkMaxLaneCount;
  UINT8 TrainedLaneCount;
  UINT8 TrainedLinkRate;  // the rate code TrainedLaneCount trained at
  UINT32 BitsPerPixel;
} PORT_INFO;

#define DSI_CONFIG_SIZE 122u

// ---------------------------------------------------------------------------
// Pipeline selection record: which pipe, plane, PHY port and clock channel the
// per-pipe and per-port operations act on.
typedef struct {
  UINT32 PlaneIndex;
  UINT32 PipeIndex;
  UINT8 PhyAccessPort;
  UINT8 PhyLanePort;
  UINT32 ClockChannel;
  DISPLAY_DEVICE *PendingDevices[2];
  DISPLAY_DEVICE *ActiveDevices[2];
  // Set while a DisplayPort-class link (eDP, DP) is enabled beside another
  // one that is lit: the controller's one link-rate select serves both, so
  // the link runs at the rate the select names, or not at all.
  UINT8 LinkRateShared;
  // Set while activation lights the devices of a set: a kind with a
  // backlight then ends its enable with the picture's video on and leaves
  // the backlight to its BacklightOn, which activation calls once every
  // device's video is on.
  UINT8 BacklightDeferred;
  // Per pipe (A, B, C): the stall ledger (GetStalledMicroseconds) when the
  // pipe's plane was last latched on (EnablePlaneLatched), which is when its
  // picture's video goes on; a backlight delay after the video counts from
  // it.
  UINT64 VideoOnStalledUs[3];
} PIPELINE_SELECTION;

// PLL divider search result.
typedef struct {
  UINT32 Vco;           // kHz
  UINT32 Dividers;      // (M2 integer << 16) | (M1 << 8) | N
  UINT32 M2Fraction;    // 22-bit fraction
  UINT32 PostDividers;  // (P1 << 8) | P2
} PLL_DIVIDERS;

// DSI packet.
typedef struct {
  UINT8 DataType;
  UINT8 VirtualChannel;
  UINT8 HighSpeed;
  UINT16 PayloadLength;
  UINT32 PortId;
  const UINT8 *Payload;
} DSI_PACKET;

// ---------------------------------------------------------------------------
// The published service.
typedef struct VIDEO_TABLE VIDEO_TABLE;  // opaque bytes, see table/VideoTable.h

typedef EFI_STATUS(EFIAPI *DISPLAY_INIT)(VIDEO_TABLE *Table);
typedef EFI_STATUS(EFIAPI *DISPLAY_GET_MODE)(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode);

typedef struct {
  DISPLAY_INIT DisplayInit;
  DISPLAY_GET_MODE DisplayGetMode;
} DISPLAY_INIT_PPI;

// 5B2E7A90-13C4-4D8F-9E61-A47C3B2D05F8
#define DISPLAY_INIT_PPI_GUID \
  {0x5B2E7A90, 0x13C4, 0x4D8F, {0x9E, 0x61, 0xA4, 0x7C, 0x3B, 0x2D, 0x05, 0xF8}}

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(DISPLAY_INIT_PPI) == 8, "IA32 service layout");
#endif
