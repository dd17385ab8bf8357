// Panel and port data from the video table: a PANEL_INFO for every built-in
// panel record and a PORT_INFO for every external record, hung on the
// record's PanelInfo, plus the panel rotation flag and the I2C bus of the
// power management IC.
//
// The table is outside input. Every field is read through TableBytes, which
// answers null when the block is absent or too short for the field's bytes;
// such a field keeps the value a table without it gives: 0, or the default
// of a table too old to carry it where the field has a version threshold.
// The per-panel arrays hold 16 panels (blocks 27, 40, 42, 43) and 6 DSI
// panels (block 52): a panel whose panel index lies beyond its arrays gets no
// PANEL_INFO at all, so detection refuses it.
#include "table/PanelData.h"

#include "table/PanelSequence.h"
#include "support/I2c.h"
#include "platform/Platform.h"
#include "support/Backlight.h"
#include "table/DisplayDevices.h"

MODULE_STATE UINT8 mRotatePanel180;

// Block-area versions from which fields are read.
#define VERSION_POWER_UP_POLLING 168u
#define VERSION_DSI_CONFIG 175u
#define VERSION_DSI_PANEL_DELAYS 177u
#define VERSION_ROTATION 181u
#define VERSION_FAST_LINK_TRAINING 182u
#define VERSION_PWM_DELAYS 186u
#define VERSION_PMIC_I2C_BUS 190u
#define VERSION_BACKLIGHT_SOURCE 191u

#define PANEL_ARRAY_COUNT 16u
#define DSI_PANEL_ARRAY_COUNT 6u

// Block 1, general options.
#define GENERAL_ROTATION_OFFSET 2u
#define GENERAL_ROTATION_BIT 0x04u
#define GENERAL_DOWNSPREAD_OFFSET 4u
#define GENERAL_DOWNSPREAD_BIT 0x08u
#define GENERAL_DOWNSPREAD_BRANCH_BIT 0x20u

// Block 2 entry bytes read for panel and port data.
#define CHILD_DEVICE_TYPE_OFFSET 2u
#define CHILD_DEVICE_DRIVE_OFFSET 5u
#define CHILD_DEVICE_HDMI_DRIVE_OFFSET 7u
#define CHILD_DEVICE_PORT_OFFSET 16u
#define CHILD_DEVICE_DDC_PIN_OFFSET 19u
#define CHILD_DEVICE_AUX_OFFSET 25u
#define CHILD_DEVICE_PROBE_LINK_OFFSET 33u
#define CHILD_DEVICE_PAYLOAD_SIZE (CHILD_DEVICE_FIRST_ENTRY + CHILD_DEVICE_ENTRY_COUNT * CHILD_DEVICE_ENTRY_SIZE)
#define DRIVE_OVERRIDE_BIT 0x40u
#define DRIVE_SWING_SHIFT 3u
#define DRIVE_LEVEL_MASK 0x07u
#define PORT_BYTE_ALIAS 6u  // port bytes 7, 8, 9 name ports 1, 2, 3 as well

// Block 27, embedded DisplayPort panels.
#define EDP_DELAYS_STRIDE 10u
#define EDP_DELAYS_SIZE 10u
#define EDP_POWER_UP 0u
#define EDP_BACKLIGHT_ON 2u
#define EDP_BACKLIGHT_OFF 4u
#define EDP_POWER_DOWN 6u
#define EDP_POWER_CYCLE 8u
#define EDP_POWER_CYCLE_DIVISOR 1000u
#define EDP_COLOUR_DEPTH_OFFSET 160u
#define EDP_LINK_PARAMETERS_OFFSET 164u
#define EDP_POWER_UP_POLLING_OFFSET 202u
#define EDP_DRIVE_SETTINGS_OFFSET 204u
#define EDP_FAST_LINK_TRAINING_OFFSET 212u
#define EDP_PWM_DELAYS_OFFSET 216u
#define EDP_PWM_DELAYS_STRIDE 4u
#define EDP_DEFAULT_BACKLIGHT_CONTROL 2u

// Block 40, panel type.
#define PANEL_TYPE_INDEX_OFFSET 0u
#define PANEL_TYPE_FLAGS_OFFSET 2u
#define PANEL_TYPE_EDID_BIT 0x40u
#define PANEL_TYPE_DOWNSPREAD_OFFSET 8u

// Block 42, panel timings.
#define PANEL_TIMING_STRIDE 66u
#define PANEL_TIMING_DTD_OFFSET 38u
#define PANEL_TIMING_DTD_SIZE 18u
#define PANEL_TIMING_IDENTITY_OFFSET 56u
#define PANEL_TIMING_IDENTITY_SIZE 10u

// Block 43, backlight.
#define BACKLIGHT_FLAGS_OFFSET 1u
#define BACKLIGHT_STRIDE 6u
#define BACKLIGHT_TYPE_MASK 0x03u
#define BACKLIGHT_POLARITY_BIT 0x04u
#define BACKLIGHT_PWM_FREQUENCY_OFFSET 2u
#define BACKLIGHT_BRIGHTNESS_OFFSET 97u
#define BACKLIGHT_SOURCE_OFFSET 113u
#define BACKLIGHT_SOURCE_MASK 0x0Fu
#define BACKLIGHT_CONTROLLER_SHIFT 4u

// Block 52, DSI panels, and fields of a DSI_CONFIG record.
#define DSI_PANEL_DELAYS_OFFSET 732u
#define DSI_PANEL_DELAYS_STRIDE 10u
#define DSI_PANEL_DELAY_COUNT 5u
#define DSI_BACKLIGHT_DELAYS_OFFSET 792u
#define DSI_BACKLIGHT_DELAYS_STRIDE 4u
#define DSI_BACKLIGHT_DELAY_COUNT 2u
#define DSI_PMIC_BUS_OFFSET 816u
#define DSI_DEFAULT_PMIC_BUS 6u
#define DSI_CONFIG_PANEL_ID 0x00u
#define DSI_CONFIG_MODE_FLAGS 0x02u
#define DSI_MODE_BACKLIGHT_SHIFT 9u
#define DSI_MODE_PIXEL_FORMAT_SHIFT 10u
#define DSI_MODE_PIXEL_FORMAT_MASK 0x0Fu
#define DSI_PIXEL_FORMAT_FIRST 1u
#define DSI_PIXEL_FORMAT_LAST 4u
#define DSI_BITS_PER_PIXEL 24u

static constexpr UINT16 mDefaultDsiPanelDelays[DSI_PANEL_DELAY_COUNT] = {500, 500, 500, 500, 5000};

// Bytes [Offset, Offset + Width) of a block's payload, or null when the
// block is absent or does not hold them.
static const UINT8 *TableBytes(const VIDEO_TABLE_INDEX *Index, UINT8 BlockId, UINT32 Offset, UINT32 Width) {
  const UINT8 *Payload = GetBlockPayload(Index, BlockId, Offset + Width);
  return Payload == NULL ? NULL : Payload + Offset;
}

// Child-device entry N of block 2, or null when the list is absent or short.
static const UINT8 *GetChildDeviceEntry(const VIDEO_TABLE_INDEX *Index, UINT32 Entry) {
  const UINT8 *Payload = GetBlockPayload(Index, VIDEO_BLOCK_CHILD_DEVICES, CHILD_DEVICE_PAYLOAD_SIZE);
  if (Payload == NULL || Entry >= CHILD_DEVICE_ENTRY_COUNT) {
    return NULL;
  }
  return Payload + CHILD_DEVICE_FIRST_ENTRY + Entry * CHILD_DEVICE_ENTRY_SIZE;
}

static const UINT8 *FindChildDeviceByType(const VIDEO_TABLE_INDEX *Index, UINT16 TypeCode) {
  for (UINT32 Entry = 0; Entry < CHILD_DEVICE_ENTRY_COUNT; Entry++) {
    const UINT8 *Bytes = GetChildDeviceEntry(Index, Entry);
    if (Bytes != NULL && ReadLe16(Bytes + CHILD_DEVICE_TYPE_OFFSET) == TypeCode) {
      return Bytes;
    }
  }
  return NULL;
}

static VOID ParseEdpPanel(const VIDEO_TABLE_INDEX *Index, PANEL_INFO *Panel, UINT32 Pt) {
  UINT16 Version = Index->Version;
  const UINT8 *Bytes;

  const UINT8 *Entry = FindChildDeviceByType(Index, DEVICE_TYPE_EDP);
  if (Entry == NULL) {
    return;
  }
  Panel->AuxChannel = Entry[CHILD_DEVICE_AUX_OFFSET];

  Bytes = TableBytes(Index, VIDEO_BLOCK_EDP, EDP_DELAYS_STRIDE * Pt, EDP_DELAYS_SIZE);
  if (Bytes != NULL) {
    Panel->PowerUpDelay = ReadLe16(Bytes + EDP_POWER_UP);
    Panel->BacklightOnDelay = ReadLe16(Bytes + EDP_BACKLIGHT_ON);
    Panel->BacklightOffDelay = ReadLe16(Bytes + EDP_BACKLIGHT_OFF);
    Panel->PowerDownDelay = ReadLe16(Bytes + EDP_POWER_DOWN);
    Panel->PowerCycleDelay = (UINT32)ReadLe16(Bytes + EDP_POWER_CYCLE) / EDP_POWER_CYCLE_DIVISOR + 1;
  }

  Bytes = TableBytes(Index, VIDEO_BLOCK_EDP, EDP_COLOUR_DEPTH_OFFSET, 4);
  if (Bytes != NULL) {
    switch ((ReadLe32(Bytes) >> (2 * Pt)) & 0x3) {
      case 0:
        Panel->BitsPerPixel = 18;
        break;
      case 1:
        Panel->BitsPerPixel = 24;
        break;
      case 2:
        Panel->BitsPerPixel = 30;
        break;
      default:
        break;  // code 3: no depth given
    }
  }

  if (Version >= VERSION_POWER_UP_POLLING) {
    Bytes = TableBytes(Index, VIDEO_BLOCK_EDP, EDP_POWER_UP_POLLING_OFFSET, 2);
    if (Bytes != NULL) {
      Panel->PowerUpPolling = (UINT8)((ReadLe16(Bytes) >> Pt) & 1);
    }
  }

  // Sixteen 4-bit selectors in a 64-bit little-endian value: panel Pt's is
  // the low or high half of byte Pt / 2.
  Bytes = TableBytes(Index, VIDEO_BLOCK_EDP, EDP_DRIVE_SETTINGS_OFFSET, 8);
  if (Bytes != NULL) {
    UINT8 Pair = Bytes[Pt / 2];
    Panel->DriveSettingsTable = (UINT8)((Pt & 1) != 0 ? (Pair >> 4) : (Pair & 0x0F));
  }

  if (Version >= VERSION_FAST_LINK_TRAINING) {
    Bytes = TableBytes(Index, VIDEO_BLOCK_EDP, EDP_FAST_LINK_TRAINING_OFFSET, 2);
    if (Bytes != NULL) {
      Panel->FastLinkTraining = (UINT8)((ReadLe16(Bytes) >> Pt) & 1);
    }
  }
  if (Panel->FastLinkTraining == 1) {
    Bytes = TableBytes(Index, VIDEO_BLOCK_EDP, EDP_LINK_PARAMETERS_OFFSET + 2 * Pt, 2);
    if (Bytes != NULL) {
      UINT16 Link = ReadLe16(Bytes);
      switch (Link & 0x0F) {
        case 0:
          Panel->LinkRate = 0x06;  // 1.62 Gbit/s
          break;
        case 1:
          Panel->LinkRate = 0x0A;  // 2.7 Gbit/s
          break;
        default:
          break;
      }
      switch ((Link >> 4) & 0x0F) {
        case 0:
          Panel->LaneCount = 1;
          break;
        case 1:
          Panel->LaneCount = 2;
          break;
        case 3:
          Panel->LaneCount = 4;
          break;
        default:
          break;
      }
      Panel->PreEmphasis = (Link >> 8) & 0x0F;
      Panel->VoltageSwing = (Link >> 12) & 0x0F;
    }
  }

  if (Version >= VERSION_PWM_DELAYS) {
    Bytes = TableBytes(Index, VIDEO_BLOCK_EDP, EDP_PWM_DELAYS_OFFSET + EDP_PWM_DELAYS_STRIDE * Pt, 4);
    if (Bytes != NULL) {
      Panel->PwmOnDelay = ReadLe16(Bytes);
      Panel->PwmOffDelay = ReadLe16(Bytes + 2);
    }
  }

  Panel->BacklightControl = EDP_DEFAULT_BACKLIGHT_CONTROL;
  if (Version >= VERSION_BACKLIGHT_SOURCE) {
    Bytes = TableBytes(Index, VIDEO_BLOCK_BACKLIGHT, BACKLIGHT_SOURCE_OFFSET + Pt, 1);
    if (Bytes != NULL) {
      Panel->BacklightControl = (UINT8)(Bytes[0] & BACKLIGHT_SOURCE_MASK);
    }
  }
  // A backlight from the PMIC's PWM: the PMIC on the bus the DSI data
  // names, as for a DSI panel, else on the platform's usual bus.
  if (Panel->BacklightControl == BACKLIGHT_SOURCE_PMIC) {
    mPmicI2cBus = DSI_DEFAULT_PMIC_BUS;
    if (Version >= VERSION_PMIC_I2C_BUS) {
      Bytes = TableBytes(Index, VIDEO_BLOCK_DSI_CONFIG, DSI_PMIC_BUS_OFFSET + Pt, 1);
      if (Bytes != NULL) {
        mPmicI2cBus = Bytes[0];
      }
    }
  }
}

static VOID ParseDsiPanel(const VIDEO_TABLE_INDEX *Index, DISPLAY_DEVICE *Device, PANEL_INFO *Panel, UINT32 Pt) {
  UINT16 Version = Index->Version;
  const UINT8 *Bytes;

  if (FindChildDeviceByType(Index, DEVICE_TYPE_DSI) == NULL) {
    return;
  }
  UINT8 *Config = (UINT8 *)AllocateZeroBuffer(DSI_CONFIG_SIZE);
  UINT16 *PanelDelays = (UINT16 *)AllocateZeroBuffer(DSI_PANEL_DELAY_COUNT * sizeof(UINT16));
  if (Config == NULL || PanelDelays == NULL) {
    return;
  }
  Panel->DsiConfig = Config;
  if (Version < VERSION_DSI_CONFIG) {
    return;
  }

  // Without its configuration record the panel cannot be driven; it keeps
  // an all-zero record and no delays, and detection refuses it.
  Bytes = TableBytes(Index, VIDEO_BLOCK_DSI_CONFIG, DSI_CONFIG_SIZE * Pt, DSI_CONFIG_SIZE);
  if (Bytes == NULL) {
    return;
  }
  CopyBuffer(Config, Bytes, DSI_CONFIG_SIZE);

  Bytes = NULL;
  if (Version >= VERSION_DSI_PANEL_DELAYS) {
    Bytes = TableBytes(Index, VIDEO_BLOCK_DSI_CONFIG, DSI_PANEL_DELAYS_OFFSET + DSI_PANEL_DELAYS_STRIDE * Pt,
                       DSI_PANEL_DELAY_COUNT * 2);
  }
  for (UINT32 Delay = 0; Delay < DSI_PANEL_DELAY_COUNT; Delay++) {
    PanelDelays[Delay] = Bytes != NULL ? ReadLe16(Bytes + 2 * Delay) : mDefaultDsiPanelDelays[Delay];
  }
  Panel->PanelDelays = PanelDelays;

  UINT16 *BacklightDelays = (UINT16 *)AllocateZeroBuffer(DSI_BACKLIGHT_DELAY_COUNT * sizeof(UINT16));
  if (BacklightDelays == NULL) {
    return;
  }
  if (Version >= VERSION_PWM_DELAYS) {
    Bytes = TableBytes(Index, VIDEO_BLOCK_DSI_CONFIG,
                       DSI_BACKLIGHT_DELAYS_OFFSET + DSI_BACKLIGHT_DELAYS_STRIDE * Pt, DSI_BACKLIGHT_DELAY_COUNT * 2);
    if (Bytes != NULL) {
      for (UINT32 Delay = 0; Delay < DSI_BACKLIGHT_DELAY_COUNT; Delay++) {
        BacklightDelays[Delay] = ReadLe16(Bytes + 2 * Delay);
      }
    }
  }
  Panel->BacklightDelays = BacklightDelays;

  mPmicI2cBus = DSI_DEFAULT_PMIC_BUS;
  if (Version >= VERSION_PMIC_I2C_BUS) {
    Bytes = TableBytes(Index, VIDEO_BLOCK_DSI_CONFIG, DSI_PMIC_BUS_OFFSET + Pt, 1);
    if (Bytes != NULL) {
      mPmicI2cBus = Bytes[0];
    }
  }

  UINT32 ModeFlags = ReadLe32(Config + DSI_CONFIG_MODE_FLAGS);
  Panel->BacklightControl = (UINT8)((ModeFlags >> DSI_MODE_BACKLIGHT_SHIFT) & 1);

  if (Index->Block53 != NULL && ReadLe16(Config + DSI_CONFIG_PANEL_ID) == 0) {
    if (EFI_ERROR(ParsePanelSequences(Index->Block53, Index->Block53Size, Device))) {
      return;
    }
  }

  UINT32 PixelFormat = (ModeFlags >> DSI_MODE_PIXEL_FORMAT_SHIFT) & DSI_MODE_PIXEL_FORMAT_MASK;
  if (PixelFormat >= DSI_PIXEL_FORMAT_FIRST && PixelFormat <= DSI_PIXEL_FORMAT_LAST) {
    Panel->BitsPerPixel = DSI_BITS_PER_PIXEL;
  }
}

// Fields every built-in panel takes, whatever its kind.
static VOID ParseCommonPanelData(const VIDEO_TABLE_INDEX *Index, PANEL_INFO *Panel, UINT32 Pt) {
  UINT16 Version = Index->Version;
  const UINT8 *Bytes;

  Bytes = TableBytes(Index, VIDEO_BLOCK_BACKLIGHT, BACKLIGHT_FLAGS_OFFSET + BACKLIGHT_STRIDE * Pt, 1);
  if (Bytes != NULL) {
    Panel->BacklightType = (UINT8)(Bytes[0] & BACKLIGHT_TYPE_MASK);
    Panel->BacklightPolarity = (UINT8)(Bytes[0] & BACKLIGHT_POLARITY_BIT);
  }
  Bytes = TableBytes(Index, VIDEO_BLOCK_BACKLIGHT, BACKLIGHT_PWM_FREQUENCY_OFFSET + BACKLIGHT_STRIDE * Pt, 2);
  if (Bytes != NULL) {
    Panel->PwmFrequency = ReadLe16(Bytes);
  }
  if (Version >= VERSION_BACKLIGHT_SOURCE) {
    Bytes = TableBytes(Index, VIDEO_BLOCK_BACKLIGHT, BACKLIGHT_SOURCE_OFFSET + Pt, 1);
    if (Bytes != NULL) {
      Panel->BacklightController = (UINT8)(Bytes[0] >> BACKLIGHT_CONTROLLER_SHIFT);
    }
  }
  Bytes = TableBytes(Index, VIDEO_BLOCK_BACKLIGHT, BACKLIGHT_BRIGHTNESS_OFFSET + Pt, 1);
  if (Bytes != NULL) {
    Panel->Brightness = Bytes[0];
  }

  Bytes = TableBytes(Index, VIDEO_BLOCK_PANEL_TYPE, PANEL_TYPE_DOWNSPREAD_OFFSET, 2);
  if (Bytes != NULL) {
    Panel->DownspreadAllowed = (UINT8)((ReadLe16(Bytes) >> Pt) & 1);
  }
  Bytes = TableBytes(Index, VIDEO_BLOCK_PANEL_TYPE, PANEL_TYPE_FLAGS_OFFSET, 1);
  if (Bytes != NULL) {
    Panel->EdidFromPanel = (Bytes[0] & PANEL_TYPE_EDID_BIT) != 0 ? 1 : 0;
  }

  Bytes = TableBytes(Index, VIDEO_BLOCK_PANEL_TIMING, PANEL_TIMING_STRIDE * Pt + PANEL_TIMING_DTD_OFFSET,
                     PANEL_TIMING_DTD_SIZE);
  if (Bytes != NULL) {
    CopyBuffer(Panel->PanelTiming, Bytes, PANEL_TIMING_DTD_SIZE);
  }
  Bytes = TableBytes(Index, VIDEO_BLOCK_PANEL_TIMING, PANEL_TIMING_STRIDE * Pt + PANEL_TIMING_IDENTITY_OFFSET,
                     PANEL_TIMING_IDENTITY_SIZE);
  if (Bytes != NULL) {
    CopyBuffer(Panel->PanelIdentity, Bytes, PANEL_TIMING_IDENTITY_SIZE);
  }
}

// FALSE when the PANEL_INFO could not be allocated.
static BOOLEAN ParsePanel(const VIDEO_TABLE_INDEX *Index, DISPLAY_DEVICE *Device) {
  // A table without the panel type block selects panel 0.
  UINT32 Pt = 0;
  const UINT8 *Bytes = TableBytes(Index, VIDEO_BLOCK_PANEL_TYPE, PANEL_TYPE_INDEX_OFFSET, 1);
  if (Bytes != NULL) {
    Pt = Bytes[0];
  }
  UINT32 Limit = Device->OutputKind == OUTPUT_KIND_DSI ? DSI_PANEL_ARRAY_COUNT : PANEL_ARRAY_COUNT;
  if (Pt >= Limit) {
    return TRUE;  // no data for a panel beyond the arrays: detection refuses it
  }

  PANEL_INFO *Panel = (PANEL_INFO *)AllocateZeroBuffer(sizeof(PANEL_INFO));
  if (Panel == NULL) {
    return FALSE;
  }
  Device->PanelInfo = Panel;
  Device->PanelInfoSize = sizeof(PANEL_INFO);
  Panel->PanelIndex = Pt;

  if (Device->OutputKind == OUTPUT_KIND_EDP) {
    ParseEdpPanel(Index, Panel, Pt);
  } else if (Device->OutputKind == OUTPUT_KIND_DSI) {
    ParseDsiPanel(Index, Device, Panel, Pt);
  }
  ParseCommonPanelData(Index, Panel, Pt);
  return TRUE;
}

// FALSE when the PORT_INFO could not be allocated.
static BOOLEAN ParsePort(const VIDEO_TABLE_INDEX *Index, DISPLAY_DEVICE *Device) {
  PORT_INFO *Port = (PORT_INFO *)AllocateZeroBuffer(sizeof(PORT_INFO));
  if (Port == NULL) {
    return FALSE;
  }
  Device->PanelInfo = Port;
  Device->PanelInfoSize = sizeof(PORT_INFO);

  // The entry of the record's port: port bytes 1..3 and their aliases 7..9
  // name ports 1..3, as MapPortId reads them. A record without a port
  // (port index 0) matches no entry.
  UINT8 PortIndex = GetPortIndex(Device->PortId);
  const UINT8 *Entry = NULL;
  for (UINT32 Candidate = 0; Candidate < CHILD_DEVICE_ENTRY_COUNT && PortIndex != 0; Candidate++) {
    const UINT8 *Bytes = GetChildDeviceEntry(Index, Candidate);
    if (Bytes == NULL) {
      break;
    }
    UINT16 TypeCode = ReadLe16(Bytes + CHILD_DEVICE_TYPE_OFFSET);
    UINT8 PortByte = Bytes[CHILD_DEVICE_PORT_OFFSET];
    if (TypeCode != 0 && (TypeCode & DEVICE_TYPE_INTERNAL_BIT) == 0 &&
        (PortByte == PortIndex || PortByte == PortIndex + PORT_BYTE_ALIAS)) {
      Entry = Bytes;
      break;
    }
  }
  if (Entry == NULL) {
    return TRUE;  // all-zero data
  }

  UINT8 Drive = Entry[CHILD_DEVICE_DRIVE_OFFSET];
  Port->AuxChannel = Entry[CHILD_DEVICE_AUX_OFFSET];
  Port->DdcPin = Entry[CHILD_DEVICE_DDC_PIN_OFFSET];
  const UINT8 *General = TableBytes(Index, VIDEO_BLOCK_GENERAL, GENERAL_DOWNSPREAD_OFFSET, 1);
  if (General != NULL) {
    Port->DownspreadAllowed = (General[0] & GENERAL_DOWNSPREAD_BIT) != 0 ? 1 : 0;
    Port->DownspreadWithBranch = (General[0] & GENERAL_DOWNSPREAD_BRANCH_BIT) != 0 ? 1 : 0;
  }
  Port->HdmiDriveSelect = Entry[CHILD_DEVICE_HDMI_DRIVE_OFFSET];
  Port->DualModeConnector =
      (Device->OutputKind == OUTPUT_KIND_HDMI && ReadLe16(Entry + CHILD_DEVICE_TYPE_OFFSET) == DEVICE_TYPE_DP_HDMI_DVI)
          ? 1
          : 0;
  Port->DriveOverride = (Drive & DRIVE_OVERRIDE_BIT) != 0 ? 1 : 0;
  Port->SwingLevel = (UINT8)((Drive >> DRIVE_SWING_SHIFT) & DRIVE_LEVEL_MASK);
  Port->PreEmphasisLevel = (UINT8)(Drive & DRIVE_LEVEL_MASK);
  Port->ProbeLinkAtDetect = Entry[CHILD_DEVICE_PROBE_LINK_OFFSET] != 0 ? 1 : 0;
  return TRUE;
}

VOID ParsePanelData(VIDEO_TABLE_INDEX *Index) {
  // Sequences recorded for an earlier table must not survive this one.
  ResetPanelSequences();

  mRotatePanel180 = 0;
  if (Index == NULL) {
    return;
  }
  const UINT8 *General = TableBytes(Index, VIDEO_BLOCK_GENERAL, GENERAL_ROTATION_OFFSET, 1);
  if (Index->Version >= VERSION_ROTATION && General != NULL && (General[0] & GENERAL_ROTATION_BIT) != 0) {
    mRotatePanel180 = 1;
  }

  for (LIST_LINK *Link = mDeviceList.ForwardLink; Link != &mDeviceList; Link = Link->ForwardLink) {
    DISPLAY_DEVICE *Device = CONTAINING_RECORD(Link, DISPLAY_DEVICE, Link);
    BOOLEAN Allocated = TRUE;
    if (Device->HandleClass == HANDLE_CLASS_PANEL) {
      Allocated = ParsePanel(Index, Device);
    } else if (Device->HandleClass == HANDLE_CLASS_EXTERNAL) {
      Allocated = ParsePort(Index, Device);
    }
    if (!Allocated) {
      return;  // out of pool: this record and the ones after it get no data
    }
  }
}
