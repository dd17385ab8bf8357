// TMDS outputs on the three digital ports: HDMI records (PortId 11..13) and
// DVI records (14..16) of the same connectors. Detection keeps the HDMI
// record when the sink's EDID announces HDMI features and the DVI record
// otherwise. The kind's operations table is mHdmiOutputOps (OutputKinds.h).
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"
#include "hdmi/HdmiPort.h"

// Video infoframe registers by pipe.
#define HDMI_INFOFRAME_CONTROL_A_REG 0x1E0200u
#define HDMI_INFOFRAME_DATA_A_REG 0x1E0208u
#define HDMI_INFOFRAME_CONTROL_B_REG 0x1E1170u
#define HDMI_INFOFRAME_DATA_B_REG 0x1E1174u
#define HDMI_INFOFRAME_CONTROL_C_REG 0x1E11F0u
#define HDMI_INFOFRAME_DATA_C_REG 0x1E11F4u
// Infoframe control: transmission on, the port (1..3) the infoframes go out
// on, the infoframe types enabled (the AVI infoframe the lowest), the
// buffer the data register reaches, how often the enabled infoframes are
// sent, and the word index of the next data access.
REGISTER_BIT(HDMI_INFOFRAME_CONTROL, ENABLE, 31);
REGISTER_FIELD(HDMI_INFOFRAME_CONTROL, PORT, 29, 2);
REGISTER_FIELD(HDMI_INFOFRAME_CONTROL, TYPES, 21, 4);
#define HDMI_INFOFRAME_CONTROL_TYPES_AVI 1u
REGISTER_FIELD(HDMI_INFOFRAME_CONTROL, BUFFER, 19, 2);
REGISTER_FIELD(HDMI_INFOFRAME_CONTROL, FREQUENCY, 16, 2);
#define HDMI_INFOFRAME_CONTROL_FREQUENCY_EVERY_FRAME 1u
REGISTER_FIELD(HDMI_INFOFRAME_CONTROL, INDEX, 0, 4);
#define HDMI_AVI_INFOFRAME_WORDS 8u

#define HDMI_LANE_COUNT 4u

// Pause between the steps of a disable.
#define HDMI_DISABLE_STEP_DELAY_US 100u

// The pixel clock the TMDS path carries at most (kHz).
#define HDMI_MAX_PIXEL_CLOCK 297000u

// Dual-mode adaptor identification read over DDC at enable.
#define HDMI_DUAL_MODE_ID_SIZE 16u

// The AVI infoframe as loaded into the infoframe buffer.
extern const UINT32 mAviInfoframe[HDMI_AVI_INFOFRAME_WORDS];

BOOLEAN HdmiProbeSink(DISPLAY_DEVICE *Device);
// Whether the sink has HDMI features: its first EDID extension (read over
// DDC) is a CEA-861 revision 3 block whose data block collection holds an
// audio data block.
// @retval EFI_SUCCESS    it has.
// @retval EFI_NOT_FOUND  it has not, or a read failed.
EFI_STATUS CheckHdmiSinkEdid(DISPLAY_DEVICE *Device);
// The kind's probe: hot-plug prepared, then whether an EDID header answers
// on the port's DDC pins (Connected set from it).
// @retval EFI_SUCCESS    a sink answers.
// @retval EFI_NOT_FOUND  none does.
// @retval other          the status of PrepareHdmiHotPlug.
EFI_STATUS HdmiProbe(DISPLAY_DEVICE *Device);
// The kind's confirm step: the HDMI record keeps a sink with HDMI features,
// the DVI record any other (and every sink on a port without an HDMI
// record).
// @retval EFI_SUCCESS    the record drives the sink.
// @retval EFI_NOT_FOUND  the port's other record does (Connected cleared).
EFI_STATUS HdmiConfirm(DISPLAY_DEVICE *Device);
// Lanes, port PLL at the pixel clock, PHY drive, pipe, port, the dual-mode
// adaptor's identification, AVI infoframe (HDMI), plane.
// @retval EFI_SUCCESS            the picture is on.
// @retval EFI_INVALID_PARAMETER  no port data, port register or request.
// @retval other                  the status of the PHY group, PLL or DDC step
//                                that failed.
EFI_STATUS HdmiEnable(DISPLAY_DEVICE *Device, const MODE_REQUEST *Request);
// Port, plane, pipe, fitter, PLL and lanes off, PHY group released, the
// device recorded as unlit.
// @retval EFI_SUCCESS            done.
// @retval EFI_INVALID_PARAMETER  a null device.
EFI_STATUS HdmiDisable(DISPLAY_DEVICE *Device);
VOID WriteAviInfoframe(DISPLAY_DEVICE *Device);
VOID SetHdmiPhyDrive(DISPLAY_DEVICE *Device, UINT32 PortRegister);
