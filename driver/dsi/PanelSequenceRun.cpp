// Running a panel command sequence: its elements in order, each executed by
// its own layout (version 3 puts an element size byte after the type, which
// is not used for stepping).
//
// Element layouts, offsets from the type byte (version below 3 / from 3):
//   1 send packet   flags 1/2, data type 2/3, u16 length 3/4, payload 5/6
//   2 wait          u32 microseconds 1/2
//   3 GPIO          number 1/3, value 2/4
//   4 I2C write     bus selector 2/3, bus 3/4, u16 address 4/5, register
//                   6/7, length 7/8, payload 8/9
//   5 skipped       (from 3) length 7, that many bytes from 8
//   6 PMIC update   (from 3) u16 address 3, u32 register 5, u32 value 9,
//                   u32 mask 13; 17 bytes
//
// The sequence lies in the caller's table: every element is checked to end
// inside the sequence's recorded bytes before any of its fields is read, so
// a sequence runs only over what the parse measured.
#include "dsi/PanelSequence.h"

#include "dsi/DsiController.h"
#include "platform/Sideband.h"
#include "transport/Ddc.h"
#include "platform/Platform.h"
#include "support/I2c.h"

#define ELEMENT_END 0u
#define ELEMENT_SEND_PACKET 1u
#define ELEMENT_WAIT 2u
#define ELEMENT_SET_GPIO 3u
#define ELEMENT_I2C_WRITE 4u
#define ELEMENT_SKIP 5u
#define ELEMENT_PMIC_UPDATE 6u

#define SEQUENCE_FIRST_ELEMENT_SHORT 1u  // after the id
#define SEQUENCE_FIRST_ELEMENT_LONG 5u   // after the id and the u32 size

#define PACKET_FLAG_HIGH_SPEED 0x01u
#define PACKET_FLAG_CHANNEL_SHIFT 1u
#define PACKET_FLAG_CHANNEL_MASK 0x3u
#define PACKET_FLAG_PORT_SHIFT 3u
#define PACKET_FLAG_PORT_MASK 0x3u

#define I2C_SELECTOR_DDC 0xFFu

#define PMIC_ELEMENT_SIZE 17u

// One pad group: the first GPIO number, the last, the sideband port.
typedef struct {
  UINT16 First;
  UINT16 Last;
  UINT8 Port;
} GPIO_PAD_GROUP;

static constexpr GPIO_PAD_GROUP kGpioPadGroups[] = {
    {0, 72, 0x13},
    {73, 99, 0xA8},
    {100, 197, 0xB2},
    {198, 283, 0x48},
};

EFI_STATUS SetPanelGpio(UINT16 Number, UINT8 Value) {
  const GPIO_PAD_GROUP *Group = NULL;
  for (UINT32 Index = 0; Index < ARRAY_COUNT(kGpioPadGroups); Index++) {
    if (Number >= kGpioPadGroups[Index].First && Number <= kGpioPadGroups[Index].Last) {
      Group = &kGpioPadGroups[Index];
      break;
    }
  }
  if (Group == NULL) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Pad = (UINT32)Number - Group->First;
  UINT32 Config0 = PANEL_GPIO_PAD_CONFIG0_BASE + PANEL_GPIO_PAD_ROW_STRIDE * (Pad / PANEL_GPIO_PADS_PER_ROW) +
                   PANEL_GPIO_PAD_STRIDE * (Pad % PANEL_GPIO_PADS_PER_ROW);
  SidebandWrite(Group->Port, Config0 + PANEL_GPIO_PAD_CONFIG1, 0);
  if (Value == 1) {
    SidebandModify(Group->Port, Config0, PANEL_GPIO_PAD_CONFIG0_OUTPUT_LEVEL, PANEL_GPIO_PAD_CONFIG0_OUTPUT_LEVEL);
  } else if (Value == 0) {
    SidebandModify(Group->Port, Config0, PANEL_GPIO_PAD_CONFIG0_OUTPUT_LEVEL, 0);
  }
  return EFI_SUCCESS;
}

// The element at E, with Left bytes of the sequence from its type byte on.
// *Size receives the element's size; 0 when it does not fit in Left.
static EFI_STATUS RunElement(const UINT8 *E, UINT32 Left, BOOLEAN Long, const DISPLAY_DEVICE *Device,
                             UINT32 *Size) {
  *Size = 0;
  UINT32 Shift = Long ? 1u : 0u;  // the size byte of version 3
  switch (E[0]) {
    case ELEMENT_SEND_PACKET: {
      UINT32 Header = 5u + Shift;
      if (Left < Header || Left - Header < ReadLe16(E + 3 + Shift)) {
        return EFI_INVALID_PARAMETER;
      }
      UINT8 Flags = E[1 + Shift];
      DSI_PACKET Packet;
      Packet.DataType = E[2 + Shift];
      Packet.VirtualChannel = (UINT8)((Flags >> PACKET_FLAG_CHANNEL_SHIFT) & PACKET_FLAG_CHANNEL_MASK);
      Packet.HighSpeed = (UINT8)(Flags & PACKET_FLAG_HIGH_SPEED);
      Packet.PayloadLength = ReadLe16(E + 3 + Shift);
      Packet.Payload = E + Header;
      if (GetDsiDualMode(GetDsiConfig(Device)) == 0) {
        Packet.PortId = Device->PortId;
      } else {
        Packet.PortId = ((Flags >> PACKET_FLAG_PORT_SHIFT) & PACKET_FLAG_PORT_MASK) == 0 ? DSI_PORT_A : DSI_PORT_C;
      }
      *Size = Header + Packet.PayloadLength;
      return DsiSendPacket(&Packet);
    }
    case ELEMENT_WAIT:
      if (Left < 5u + Shift) {
        return EFI_INVALID_PARAMETER;
      }
      *Size = 5u + Shift;
      DelayMicroseconds(ReadLe32(E + 1 + Shift));
      return EFI_SUCCESS;
    case ELEMENT_SET_GPIO:
      if (Left < 3u + 2u * Shift) {
        return EFI_INVALID_PARAMETER;
      }
      *Size = 3u + 2u * Shift;
      return SetPanelGpio(E[1 + 2 * Shift], E[2 + 2 * Shift]);
    case ELEMENT_I2C_WRITE: {
      UINT32 Header = 8u + Shift;
      if (Left < Header || Left - Header < E[7 + Shift]) {
        return EFI_INVALID_PARAMETER;
      }
      UINT8 Selector = E[2 + Shift];
      UINT8 Bus = E[3 + Shift];
      UINT16 Address = ReadLe16(E + 4 + Shift);
      UINT8 Register = E[6 + Shift];
      UINT8 Length = E[7 + Shift];
      const UINT8 *Payload = E + Header;
      *Size = Header + Length;
      if (Selector == I2C_SELECTOR_DDC) {
        return DdcWriteRegister(Address, Register, Payload, Length);
      }
      if (Length == 0) {
        return EFI_INVALID_PARAMETER;
      }
      return I2cWriteRegister(Bus, Address, Register, Payload, Length);
    }
    case ELEMENT_SKIP:
      if (!Long || Left < 8u || Left - 8u < E[7]) {
        return EFI_INVALID_PARAMETER;
      }
      *Size = 8u + E[7];
      return EFI_SUCCESS;
    case ELEMENT_PMIC_UPDATE:
      if (!Long || Left < PMIC_ELEMENT_SIZE) {
        return EFI_INVALID_PARAMETER;
      }
      *Size = PMIC_ELEMENT_SIZE;
      return PmicUpdateRegister((UINT8)ReadLe16(E + 3), (UINT8)ReadLe32(E + 5), (UINT8)ReadLe32(E + 9),
                                (UINT8)ReadLe32(E + 13));
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS RunPanelSequence(const UINT8 *Sequence, const DISPLAY_DEVICE *Device) {
  if (mSequencesParsed == 0 || Sequence == NULL || Device == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Long = mSequenceVersion >= PANEL_SEQUENCE_LONG_VERSION ? TRUE : FALSE;
  UINT32 Id = Sequence[0];
  UINT32 LastId = Long ? PANEL_SEQUENCE_LAST_ID_LONG : PANEL_SEQUENCE_LAST_ID_SHORT;
  if (Id == 0 || Id > LastId || mSequence[Id] != Sequence || mSequenceEnd[Id] == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Length = (UINT32)(mSequenceEnd[Id] - Sequence);
  UINT32 Offset = Long ? SEQUENCE_FIRST_ELEMENT_LONG : SEQUENCE_FIRST_ELEMENT_SHORT;
  // A wait after packets counts from when they have left the host, not from
  // when they were queued: the panel's time (a sleep-out wait, say) starts
  // when it takes the command, and low-power packets queued behind each
  // other take a while to go out.
  BOOLEAN Queued = FALSE;
  // Every element is at least two bytes long, so the walk ends within the
  // sequence's length.
  while (Offset < Length) {
    UINT8 Type = Sequence[Offset];
    if (Type == ELEMENT_END) {
      return EFI_SUCCESS;
    }
    EFI_STATUS Status;
    if (Type == ELEMENT_WAIT && Queued) {
      Status = WaitDsiFifosEmpty(Device);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Queued = FALSE;
    }
    UINT32 Size;
    Status = RunElement(Sequence + Offset, Length - Offset, Long, Device, &Size);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Type == ELEMENT_SEND_PACKET) {
      Queued = TRUE;
    }
    Offset += Size;
  }
  // No end-of-sequence byte inside the sequence.
  return EFI_INVALID_PARAMETER;
}
