// DDC bus controller: pin pair selection, indexed reads, 7-bit and 10-bit
// writes through the 32-bit data register, no-acknowledge handling with a
// bus reset, and the release that ends every transfer.
#include "transport/Ddc.h"

#include "platform/Platform.h"

// Bytes the data register moves per access, the first in bits 7..0.
#define DDC_DATA_BYTES_PER_WORD 4u

// Ten-bit addressing: first address byte 11110 A9 A8 0, second byte A7..A0.
#define DDC_TEN_BIT_PREFIX 0xF0u
#define DDC_TEN_BIT_HIGH_SHIFT 7u
#define DDC_TEN_BIT_HIGH_MASK 0x06u
#define DDC_SEVEN_BIT_LIMIT 0x7Fu
#define DDC_TEN_BIT_LIMIT 0x3FFu

#define DDC_INDEX_LIMIT 0xFFu

UINT32 BuildDdcCommand(UINT32 Count, UINT8 Address, UINT32 Index, UINT32 Flags) {
  UINT32 Command = FIELD_PUT(DDC_COMMAND, COUNT, Count) | FIELD_PUT(DDC_COMMAND, ADDRESS, Address) |
                   DDC_COMMAND_SOFTWARE_READY;
  if ((Flags & DDC_FLAG_WAIT) != 0) {
    Command |= DDC_COMMAND_CYCLE_WAIT;
  }
  if ((Flags & DDC_FLAG_STOP) != 0) {
    Command |= DDC_COMMAND_CYCLE_STOP;
  }
  if ((Flags & DDC_FLAG_INDEX) != 0) {
    Command |= DDC_COMMAND_CYCLE_INDEX | FIELD_PUT(DDC_COMMAND, INDEX, Index);
  }
  return Command;
}

EFI_STATUS WaitDdcStatusClear(UINT32 Mask) {
  EFI_STATUS Status = PollDisplayReg(DDC_STATUS_REG, Mask, 0, 0, DDC_STATUS_POLL_LIMIT);
  return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS WaitDdcHardwareReady(VOID) {
  EFI_STATUS Status = PollDisplayReg(DDC_STATUS_REG, DDC_STATUS_HARDWARE_READY, DDC_STATUS_HARDWARE_READY, 0,
                                     DDC_STATUS_POLL_LIMIT);
  return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS ResetDdcBus(VOID) {
  DisplayRegWrite(DDC_COMMAND_REG, DDC_COMMAND_SOFTWARE_CLEAR);
  DisplayRegWrite(DDC_COMMAND_REG, 0);
  return WaitDdcStatusClear(DDC_STATUS_BUS_ACTIVE);
}

VOID ReleaseDdcBus(VOID) {
  DisplayRegWrite(DDC_PIN_SELECT_REG, DDC_PIN_PAIR_NONE);
  DisplayRegWrite(DDC_STATUS_REG, DDC_STATUS_IN_USE);
}

EFI_STATUS SelectDdcPins(UINT8 Pins) {
  if (EFI_ERROR(WaitDdcStatusClear(DDC_STATUS_IN_USE))) {
    return EFI_DEVICE_ERROR;
  }
  DisplayRegWrite(DDC_PIN_SELECT_REG, FIELD_PUT(DDC_PIN_SELECT, PAIR, Pins));
  // A missing acknowledge left over from an earlier transfer is cleared by
  // a bus reset before the new transfer starts.
  if ((DisplayRegRead(DDC_STATUS_REG) & DDC_STATUS_NO_ACK) != 0) {
    return ResetDdcBus();
  }
  return EFI_SUCCESS;
}

// Waits for the controller to take or deliver the next data word. A missing
// acknowledge resets the bus.
static EFI_STATUS WaitDdcDataStep(VOID) {
  if (EFI_ERROR(WaitDdcHardwareReady())) {
    return EFI_DEVICE_ERROR;
  }
  if ((DisplayRegRead(DDC_STATUS_REG) & DDC_STATUS_NO_ACK) != 0) {
    (VOID) ResetDdcBus();
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// Packs up to four bytes of Bytes[Offset .. Length) into a data word, the
// first byte in bits 7..0; returns how many it took.
static UINT32 PackDdcWord(const UINT8 *Bytes, UINT32 Length, UINT32 Offset, UINT32 *Word) {
  UINT32 Taken = 0;
  *Word = 0;
  while (Taken < DDC_DATA_BYTES_PER_WORD && Offset + Taken < Length) {
    *Word |= (UINT32)Bytes[Offset + Taken] << (8u * Taken);
    Taken++;
  }
  return Taken;
}

// The indexed read cycle on the selected pin pair, ended with a STOP.
static EFI_STATUS ReadDdcCycle(UINT8 Address, UINT32 Index, UINT32 Length, UINT8 *Buffer) {
  EFI_STATUS Status = EFI_SUCCESS;
  {
    DisplayRegWrite(DDC_COMMAND_REG,
                    BuildDdcCommand(Length, Address, Index, DDC_FLAG_WAIT | DDC_FLAG_STOP | DDC_FLAG_INDEX) |
                        DDC_COMMAND_READ);
    // Every pass stores at least one byte, so the loop ends after at most
    // Length / 4 + 1 data words; the last word stores only what fits.
    UINT32 Stored = 0;
    while (Stored < Length) {
      Status = WaitDdcDataStep();
      if (EFI_ERROR(Status)) {
        break;
      }
      UINT32 Word = DisplayRegRead(DDC_DATA_REG);
      for (UINT32 Byte = 0; Byte < DDC_DATA_BYTES_PER_WORD && Stored < Length; Byte++) {
        Buffer[Stored++] = (UINT8)(Word >> (8u * Byte));
      }
    }
    if (!EFI_ERROR(Status) && EFI_ERROR(WaitDdcStatusClear(DDC_STATUS_BUS_ACTIVE))) {
      Status = EFI_DEVICE_ERROR;
    }
  }
  return Status;
}

EFI_STATUS DdcReadBytes(UINT8 Pins, UINT8 Address, UINT32 Index, UINT32 Length, UINT8 *Buffer) {
  // The byte count and the index byte are fields of the command word: a
  // request that does not fit them would describe a different transfer.
  if (Length > DDC_MAX_TRANSFER || Index > DDC_INDEX_LIMIT || (Length != 0 && Buffer == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_STATUS Status = SelectDdcPins((UINT8)FIELD_PUT(DDC_PIN_SELECT, PAIR, Pins));
  if (!EFI_ERROR(Status)) {
    Status = ReadDdcCycle(Address, Index, Length, Buffer);
  }
  ReleaseDdcBus();
  return Status;
}

EFI_STATUS DdcReadEdidSegment(UINT8 Pins, UINT8 Segment, UINT32 Index, UINT32 Length, UINT8 *Buffer) {
  if (Buffer == NULL || Length > DDC_MAX_TRANSFER || Index > DDC_INDEX_LIMIT) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = SelectDdcPins((UINT8)FIELD_PUT(DDC_PIN_SELECT, PAIR, Pins));
  if (!EFI_ERROR(Status)) {
    // The segment pointer, then without a STOP (which would set it back to
    // 0) the read at the EDID's address with a repeated START.
    DisplayRegWrite(DDC_DATA_REG, Segment);
    DisplayRegWrite(DDC_COMMAND_REG, BuildDdcCommand(1, DDC_ADDRESS_EDID_SEGMENT, 0, DDC_FLAG_WAIT));
    Status = WaitDdcDataStep();
    if (!EFI_ERROR(Status)) {
      Status = ReadDdcCycle(DDC_ADDRESS_EDID, Index, Length, Buffer);
    }
  }
  ReleaseDdcBus();
  return Status;
}

EFI_STATUS DdcRead(UINT8 Address, UINT8 Pins, UINT32 Index, UINT32 Length, UINT8 *Buffer) {
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return DdcReadBytes(Pins, Address, Index, Length, Buffer);
}

EFI_STATUS DdcWriteBytes(UINT16 Target, UINT32 Length, const UINT8 *Bytes) {
  if (Bytes == NULL || Length == 0 || Length > DDC_MAX_TRANSFER || Target > DDC_TEN_BIT_LIMIT) {
    return EFI_INVALID_PARAMETER;
  }

  UINT8 AddressByte;
  UINT32 Index = 0;
  UINT32 Flags = DDC_FLAG_WAIT | DDC_FLAG_STOP;
  if (Target <= DDC_SEVEN_BIT_LIMIT) {
    AddressByte = (UINT8)(Target << 1);
  } else {
    AddressByte = (UINT8)(DDC_TEN_BIT_PREFIX | ((Target >> DDC_TEN_BIT_HIGH_SHIFT) & DDC_TEN_BIT_HIGH_MASK));
    Index = Target & 0xFFu;
    Flags |= DDC_FLAG_INDEX;
  }

  EFI_STATUS Status = SelectDdcPins(DDC_WRITE_PIN_PAIR);
  if (!EFI_ERROR(Status)) {
    UINT32 Word;
    UINT32 Sent = PackDdcWord(Bytes, Length, 0, &Word);
    DisplayRegWrite(DDC_DATA_REG, Word);
    DisplayRegWrite(DDC_COMMAND_REG, BuildDdcCommand(Length, AddressByte, Index, Flags));
    // The data register holds one word: each further word is written only
    // once the controller reports that it has sent the one before (hardware
    // ready), and the last word is waited for as well. Every pass sends at
    // least one byte, so the loop ends after at most Length / 4 passes.
    Status = WaitDdcDataStep();
    while (!EFI_ERROR(Status) && Sent < Length) {
      Sent += PackDdcWord(Bytes, Length, Sent, &Word);
      DisplayRegWrite(DDC_DATA_REG, Word);
      Status = WaitDdcDataStep();
    }
    if (!EFI_ERROR(Status) && EFI_ERROR(WaitDdcStatusClear(DDC_STATUS_BUS_ACTIVE))) {
      Status = EFI_DEVICE_ERROR;
    }
  }
  ReleaseDdcBus();
  return Status;
}

EFI_STATUS DdcWriteRegister(UINT16 Target, UINT8 Register, const UINT8 *Data, UINT32 Length) {
  if (Target > DDC_TEN_BIT_LIMIT || Length == 0 || Length > DDC_MAX_REGISTER_WRITE || Data == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Message = (UINT8 *)AllocateZeroBuffer(Length + 1);
  if (Message == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Message[0] = Register;
  CopyBuffer(Message + 1, Data, Length);
  // The pool is never returned in this phase: the message stays allocated.
  return DdcWriteBytes(Target, Length + 1, Message);
}
