// TMDS outputs on the three digital ports: HDMI records (PortId 11..13) and
// DVI records (14..16) of the same connectors. Detection keeps the HDMI
// record when the sink's EDID announces HDMI features and the DVI record
// otherwise. The detect, enable and disable operations themselves are
// declared with the other output kinds (OutputKinds.h).
#pragma once

#include "DisplayTypes.h"

// HDMI port registers by port number.
#define HDMI_PORT_REG_1 0x1E1140u
#define HDMI_PORT_REG_2 0x1E1160u
#define HDMI_PORT_REG_3 0x1E116Cu

#define HDMI_PORT_ENABLE 0x80000000u
#define HDMI_PORT_PIPE_SELECT_SHIFT 24u
#define HDMI_PORT_PIPE_SELECT_MASK 0x03000000u
#define HDMI_PORT_HOTPLUG_SET 0x00000800u    // bit 11, set by the hot-plug preparation
#define HDMI_PORT_HOTPLUG_CLEAR 0x00000400u  // bit 10, cleared by it
#define HDMI_PORT_HDMI_MODE 0x00000200u

// Video infoframe registers by pipe.
#define HDMI_INFOFRAME_CONTROL_A 0x1E0200u
#define HDMI_INFOFRAME_DATA_A 0x1E0208u
#define HDMI_INFOFRAME_CONTROL_B 0x1E1170u
#define HDMI_INFOFRAME_DATA_B 0x1E1174u
#define HDMI_INFOFRAME_CONTROL_C 0x1E11F0u
#define HDMI_INFOFRAME_DATA_C 0x1E11F4u
// Control: bits 20:19 and 3:0 cleared before the buffer is loaded; then
// bits 31:29, 24:21 and 17:16 cleared and the AVI infoframe switched on for
// the port: enable (31), port number (30:29), AVI (21), repeat (16).
#define HDMI_INFOFRAME_LOAD_KEEP 0xFFE7FFF0u
#define HDMI_INFOFRAME_ENABLE_KEEP 0x1E1CFFFFu
#define HDMI_INFOFRAME_ENABLE 0x80000000u
#define HDMI_INFOFRAME_PORT_SHIFT 29u
#define HDMI_INFOFRAME_AVI 0x00200000u
#define HDMI_INFOFRAME_AVI_REPEAT 0x00010000u
#define HDMI_AVI_INFOFRAME_WORDS 8u

// Lane-ready bits after the port enable.
#define HDMI_LANE_STATUS_REG_PORTS_1_2 0x186014u
#define HDMI_LANE_STATUS_REG_PORT_3 0x186240u
#define HDMI_LANE_STATUS_PORT1 0x0Fu
#define HDMI_LANE_STATUS_PORT2 0xF0u
#define HDMI_LANE_STATUS_PORT3 0x0Fu
#define HDMI_LANE_POLL_INTERVAL_US 50u
#define HDMI_LANE_POLL_LIMIT 20u

#define HDMI_LANE_COUNT 4u

// Pause between the steps of a disable.
#define HDMI_DISABLE_STEP_DELAY_US 100u

// Dual-mode adaptor identification read over DDC at enable.
#define HDMI_DUAL_MODE_ID_SIZE 16u

// The AVI infoframe as loaded into the infoframe buffer.
extern const UINT32 mAviInfoframe[HDMI_AVI_INFOFRAME_WORDS];

UINT32 GetHdmiPortRegister(UINT8 Port);
BOOLEAN HdmiProbeSink(DISPLAY_DEVICE *Device);
// EFI_SUCCESS when the sink's first EDID extension (read over DDC) is a
// CEA-861 revision 3 block whose data block collection holds an audio data
// block; EFI_NOT_FOUND otherwise, also when any of the reads fails.
EFI_STATUS CheckHdmiSinkEdid(DISPLAY_DEVICE *Device);
// The same test over EDID bytes already in memory (base block and
// extensions, Size bytes).
EFI_STATUS CheckHdmiEdidBytes(const UINT8 *Edid, UINT32 Size);
VOID WriteAviInfoframe(DISPLAY_DEVICE *Device);
VOID SetHdmiPhyDrive(DISPLAY_DEVICE *Device, UINT32 PortRegister);
