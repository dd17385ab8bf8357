// HDMI and DVI outputs: detection over DDC (presence, then, once the
// detection pass has read the EDID, the HDMI features of the sink), enable (lanes, port PLL at the pixel clock, PHY drive levels,
// pipe, port, AVI infoframe) and disable.
#include "hdmi/HdmiOutput.h"

#include "OutputKinds.h"
#include "hdmi/HotPlug.h"
#include "Ports.h"
#include "phy/PhyGroupPower.h"
#include "phy/PhyLanes.h"
#include "phy/PortPll.h"
#include "phy/PhyAccess.h"
#include "transport/Ddc.h"
#include "pipeline/PipePlane.h"
#include "pipeline/PipelineSelection.h"
#include "platform/Platform.h"
#include "support/Edid.h"
#include "table/DisplayDevices.h"

// AVI infoframe (CTA-861): type 0x82, version 2, length 13, checksum 0x6C,
// then the payload; as words in loading order.
const UINT32 mAviInfoframe[HDMI_AVI_INFOFRAME_WORDS] = {0x000D0282u, 0x0003006Cu, 0, 0, 0, 0, 0, 0};

// ---------------------------------------------------------------------------
// PHY drive registers of an HDMI port, written with all byte enables.

#define HDMI_PHY_BYTE_ENABLES 0x0Fu

typedef struct {
  UINT32 W1;
  UINT32 W2;
  UINT32 W3;
  UINT32 W4;
  UINT32 W5;
} HDMI_PHY_DRIVE_REGISTERS;

static constexpr HDMI_PHY_DRIVE_REGISTERS kHdmiPhyPorts13 = {PHY_DRIVE_W1_PORTS_1_3_REG, PHY_DRIVE_W2_PORTS_1_3_REG,
                                                            PHY_DRIVE_W3_PORTS_1_3_REG, PHY_DRIVE_W4_PORTS_1_3_REG, 0x0690u};
static constexpr HDMI_PHY_DRIVE_REGISTERS kHdmiPhyPort2 = {PHY_DRIVE_W1_PORT_2_REG, PHY_DRIVE_W2_PORT_2_REG,
                                                          PHY_DRIVE_W3_PORT_2_REG, PHY_DRIVE_W4_PORT_2_REG, 0x2A90u};

// W1, W2, W3 by drive select; any other select writes 0.
static constexpr UINT32 kHdmiDriveValues[2][3] = {
    {0x00A09800u, 0x04A00000u, 0x60600000u},  // select 0
    {0x00809800u, 0x04800000u, 0x80800000u},  // select 1
};
#define HDMI_PHY_W4_DRIVE_LOAD 0x02020000u  // W4 while the drive values change
#define HDMI_PHY_W5_SELECT0 0x80800000u      // written only for select 0

// ---------------------------------------------------------------------------
// CEA-861 extension test.

#define CEA_EXTENSION_OFFSET 0x80u
#define CEA_TAG_OFFSET 0x80u
#define CEA_REVISION_OFFSET 0x81u
#define CEA_DTD_OFFSET 0x82u
#define CEA_FIRST_DATA_BLOCK 0x84u
// The data block collection ends before the extension's checksum byte.
#define CEA_BLOCK_LAST_DATA 0xFFu
#define CEA_EXTENSION_TAG 0x02u
#define CEA_REVISION_3 0x03u
#define CEA_DATA_BLOCK_TAG_SHIFT 5u
#define CEA_DATA_BLOCK_LENGTH_MASK 0x1Fu
#define CEA_TAG_AUDIO 0x01u

// One byte of the sink's EDID memory (over DDC; each byte is transferred
// once per DisplayInit).
static EFI_STATUS ReadEdidByte(const DISPLAY_DEVICE *Device, UINT32 Offset, UINT8 *Byte) {
  return ReadEdidMemory(Device, Offset, 1, Byte);
}

// The walk of the first extension's data blocks for an audio data block.
// Any byte that cannot be read makes the sink one without HDMI features.
static EFI_STATUS FindHdmiAudioBlock(const DISPLAY_DEVICE *Device) {
  UINT8 Tag;
  UINT8 Revision;
  UINT8 DtdOffset;
  if (EFI_ERROR(ReadEdidByte(Device, CEA_TAG_OFFSET, &Tag)) || Tag != CEA_EXTENSION_TAG) {
    return EFI_NOT_FOUND;
  }
  if (EFI_ERROR(ReadEdidByte(Device, CEA_REVISION_OFFSET, &Revision)) || Revision != CEA_REVISION_3) {
    return EFI_NOT_FOUND;
  }
  if (EFI_ERROR(ReadEdidByte(Device, CEA_DTD_OFFSET, &DtdOffset))) {
    return EFI_NOT_FOUND;
  }
  UINT32 End = CEA_EXTENSION_OFFSET + DtdOffset;
  if (End <= CEA_FIRST_DATA_BLOCK) {
    return EFI_NOT_FOUND;
  }
  // A descriptor offset past the block would walk into the next one.
  if (End > CEA_BLOCK_LAST_DATA) {
    End = CEA_BLOCK_LAST_DATA;
  }
  // Every header moves the offset on by at least one byte.
  for (UINT32 Offset = CEA_FIRST_DATA_BLOCK; Offset < End;) {
    UINT8 Header;
    if (EFI_ERROR(ReadEdidByte(Device, Offset, &Header))) {
      return EFI_NOT_FOUND;
    }
    if ((Header >> CEA_DATA_BLOCK_TAG_SHIFT) == CEA_TAG_AUDIO) {
      return EFI_SUCCESS;
    }
    Offset += (Header & CEA_DATA_BLOCK_LENGTH_MASK) + 1u;
  }
  return EFI_NOT_FOUND;
}

static PORT_INFO *GetPortInfo(const DISPLAY_DEVICE *Device) {
  return Device == NULL ? NULL : (PORT_INFO *)Device->PanelInfo;
}

BOOLEAN HdmiProbeSink(DISPLAY_DEVICE *Device) {
  PORT_INFO *Port = GetPortInfo(Device);
  if (Port == NULL) {
    return FALSE;
  }
  UINT8 Header[EDID_HEADER_SIZE];
  if (EFI_ERROR(ReadEdidMemory(Device, 0, EDID_HEADER_SIZE, Header))) {
    return FALSE;
  }
  return EFI_ERROR(CheckEdidHeader(Header)) ? FALSE : TRUE;
}

EFI_STATUS CheckHdmiSinkEdid(DISPLAY_DEVICE *Device) {
  PORT_INFO *Port = GetPortInfo(Device);
  if (Port == NULL || Device->Edid == NULL || Device->EdidSize < EDID_BLOCK_SIZE ||
      Device->Edid[EDID_OFFSET_EXTENSION_COUNT] == 0) {
    return EFI_NOT_FOUND;
  }
  return FindHdmiAudioBlock(Device);
}

VOID WriteAviInfoframe(DISPLAY_DEVICE *Device) {
  UINT32 Control;
  UINT32 Data;
  switch (mPipeline.PipeIndex) {
    case PIPE_A:
      Control = HDMI_INFOFRAME_CONTROL_A_REG;
      Data = HDMI_INFOFRAME_DATA_A_REG;
      break;
    case PIPE_B:
      Control = HDMI_INFOFRAME_CONTROL_B_REG;
      Data = HDMI_INFOFRAME_DATA_B_REG;
      break;
    case PIPE_C:
      Control = HDMI_INFOFRAME_CONTROL_C_REG;
      Data = HDMI_INFOFRAME_DATA_C_REG;
      break;
    default:
      return;
  }
  UINT32 Port = GetPortIndex(Device->PortId);
  // Transmission off while the AVI buffer is loaded from its first word (the
  // buffer takes no writes while it is sent: a re-light finds it on), then
  // transmission on for the port.
  DisplayRegAnd(Control, ~(HDMI_INFOFRAME_CONTROL_ENABLE | HDMI_INFOFRAME_CONTROL_BUFFER_MASK |
                           HDMI_INFOFRAME_CONTROL_INDEX_MASK));
  for (UINT32 Word = 0; Word < HDMI_AVI_INFOFRAME_WORDS; Word++) {
    DisplayRegWrite(Data, mAviInfoframe[Word]);
  }
  DisplayRegUpdate(Control,
                   ~(HDMI_INFOFRAME_CONTROL_ENABLE | HDMI_INFOFRAME_CONTROL_PORT_MASK |
                     HDMI_INFOFRAME_CONTROL_TYPES_MASK | HDMI_INFOFRAME_CONTROL_FREQUENCY_MASK),
                   HDMI_INFOFRAME_CONTROL_ENABLE | FIELD_PUT(HDMI_INFOFRAME_CONTROL, PORT, Port) |
                       FIELD_PUT(HDMI_INFOFRAME_CONTROL, TYPES, HDMI_INFOFRAME_CONTROL_TYPES_AVI) |
                       FIELD_PUT(HDMI_INFOFRAME_CONTROL, FREQUENCY, HDMI_INFOFRAME_CONTROL_FREQUENCY_EVERY_FRAME));
}

VOID SetHdmiPhyDrive(DISPLAY_DEVICE *Device, UINT32 PortRegister) {
  const HDMI_PHY_DRIVE_REGISTERS *Registers;
  switch (PortRegister) {
    case HDMI_PORT_1_REG:
    case HDMI_PORT_3_REG:
      Registers = &kHdmiPhyPorts13;
      break;
    case HDMI_PORT_2_REG:
      Registers = &kHdmiPhyPort2;
      break;
    default:
      return;
  }
  PORT_INFO *Port = GetPortInfo(Device);
  UINT8 Select = Port == NULL ? 0xFFu : Port->HdmiDriveSelect;
  UINT32 W1 = 0;
  UINT32 W2 = 0;
  UINT32 W3 = 0;
  if (Select < ARRAY_COUNT(kHdmiDriveValues)) {
    W1 = kHdmiDriveValues[Select][0];
    W2 = kHdmiDriveValues[Select][1];
    W3 = kHdmiDriveValues[Select][2];
  }
  (VOID) PhyWriteDword(Registers->W4, HDMI_PHY_W4_DRIVE_LOAD, HDMI_PHY_BYTE_ENABLES);
  (VOID) PhyWriteDword(Registers->W1, W1, HDMI_PHY_BYTE_ENABLES);
  (VOID) PhyWriteDword(Registers->W2, W2, HDMI_PHY_BYTE_ENABLES);
  (VOID) PhyWriteDword(Registers->W3, W3, HDMI_PHY_BYTE_ENABLES);
  if (Select == 0) {
    (VOID) PhyWriteDword(Registers->W5, HDMI_PHY_W5_SELECT0, HDMI_PHY_BYTE_ENABLES);
  }
  (VOID) PhyWriteDword(Registers->W4, 0, HDMI_PHY_BYTE_ENABLES);
}

// Whether the table gives the device's port an HDMI record as well. Only
// then does a DVI record leave an HDMI sink to it, so that the port lights as
// exactly one of the two; on a DVI-only connector the DVI record takes any
// TMDS sink (every HDMI monitor takes a DVI signal) and drives it as DVI.
static BOOLEAN PortHasHdmiRecord(const DISPLAY_DEVICE *Device) {
  UINT8 Port = GetPortIndex(Device->PortId);
  for (LIST_LINK *Link = mDeviceList.ForwardLink; Link != &mDeviceList; Link = Link->ForwardLink) {
    const DISPLAY_DEVICE *Other = CONTAINING_RECORD(Link, DISPLAY_DEVICE, Link);
    if (Other->HandleClass == HANDLE_CLASS_EXTERNAL && Other->OutputKind == OUTPUT_KIND_HDMI &&
        GetPortIndex(Other->PortId) == Port) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS HdmiProbe(DISPLAY_DEVICE *Device) {
  EFI_STATUS Status = PrepareHdmiHotPlug(Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN Present = HdmiProbeSink(Device);
  Device->Connected = Present;
  return Present ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS HdmiConfirm(DISPLAY_DEVICE *Device) {
  // An EDID that could not be read leaves the device without one: no HDMI
  // features, so only the DVI record stays.
  BOOLEAN HdmiSink = EFI_ERROR(CheckHdmiSinkEdid(Device)) ? FALSE : TRUE;
  BOOLEAN Accepted;
  if (Device->OutputKind == OUTPUT_KIND_HDMI) {
    Accepted = HdmiSink;
  } else {
    Accepted = (!HdmiSink || !PortHasHdmiRecord(Device)) ? TRUE : FALSE;
  }
  if (!Accepted) {
    Device->Connected = 0;
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// Lane-ready wait after the port enable: at most 20 reads 50 us apart; the
// enable carries on either way.
static VOID WaitHdmiLanesReady(UINT8 Port) {
  (VOID) WaitLanesReady(Port, PHY_LANE_READY_FOUR_LANES);
}

EFI_STATUS HdmiEnable(DISPLAY_DEVICE *Device, const MODE_REQUEST *Request) {
  PORT_INFO *Port = GetPortInfo(Device);
  UINT8 P = Device == NULL ? 0 : GetPortIndex(Device->PortId);
  UINT32 R = GetHdmiPortRegister(P);
  if (Port == NULL || R == 0 || Request == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const DISPLAY_TIMING *Timing = &Device->Timing;

  EFI_STATUS Status = UpdatePhyGroupUse(P, PHY_GROUP_ACQUIRE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PowerDownUnusedLanes(P, HDMI_LANE_COUNT);
  PowerUpLanes(P, HDMI_LANE_COUNT);

  // The port clock of TMDS is the pixel clock.
  Status = ProgramPortPll(Device, Timing->PixelClock, HDMI_LANE_COUNT);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  SetHdmiPhyDrive(Device, R);
  SetSyncPolarity(Timing, R);
  ConfigurePipe(Timing, Request, Device);

  DisplayRegUpdate(R, ~HDMI_PORT_PIPE_SELECT_MASK, FIELD_PUT(HDMI_PORT, PIPE_SELECT, mPipeline.PipeIndex));
  if (Device->OutputKind == OUTPUT_KIND_HDMI) {
    DisplayRegOr(R, HDMI_PORT_HDMI_MODE);
  }
  DisplayRegOr(R, HDMI_PORT_ENABLE);

  WaitHdmiLanesReady(P);
  EnablePipe();

  if (Port->DualModeConnector == 1) {
    UINT8 Identification[HDMI_DUAL_MODE_ID_SIZE];
    Status = DdcRead(DDC_ADDRESS_DUAL_MODE_ADAPTOR, Port->DdcPin, 0, HDMI_DUAL_MODE_ID_SIZE, Identification);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (Device->OutputKind == OUTPUT_KIND_HDMI) {
    WriteAviInfoframe(Device);
  }
  (VOID) EnablePlane();
  return EFI_SUCCESS;
}

EFI_STATUS HdmiDisable(DISPLAY_DEVICE *Device) {
  if (Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 P = GetPortIndex(Device->PortId);
  UINT32 R = GetHdmiPortRegister(P);

  // Port off first.
  if (R != 0) {
    DisplayRegAnd(R, ~HDMI_PORT_ENABLE);
  }
  DelayMicroseconds(HDMI_DISABLE_STEP_DELAY_US);
  DisablePlane();
  DelayMicroseconds(HDMI_DISABLE_STEP_DELAY_US);
  DisablePipe();
  DisablePanelFitter();
  DelayMicroseconds(HDMI_DISABLE_STEP_DELAY_US);
  (VOID) DisablePortPll();
  DelayMicroseconds(HDMI_DISABLE_STEP_DELAY_US);
  PowerDownLanes(P, HDMI_LANE_COUNT);
  (VOID) UpdatePhyGroupUse(P, PHY_GROUP_RELEASE);

  DisplayRegWrite(DISPLAY_SCRATCH_REG, 0);
  SetDevicePipe(Device, PIPE_NONE);
  return EFI_SUCCESS;
}

static UINT32 HdmiMaxPixelClock(const DISPLAY_DEVICE *Device) {
  (VOID) Device;
  return HDMI_MAX_PIXEL_CLOCK;
}

const OUTPUT_KIND_OPS mHdmiOutputOps = {
    HdmiProbe, HdmiConfirm, HdmiEnable, HdmiDisable, HdmiMaxPixelClock, NULL, PORT_ID_HDMI_1, PORT_ID_DVI_3, TRUE,
    TRUE, NULL,
};
