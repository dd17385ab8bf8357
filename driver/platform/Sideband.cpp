// The sideband mailbox: one message at a time through the address, data and
// doorbell registers; each operation waits for the busy bit before it
// returns, so a new message never starts while one is in flight.
#include "platform/Sideband.h"

#include "platform/Platform.h"

static UINT32 BuildDoorbell(UINT32 Opcode, UINT8 Port, UINT32 ByteEnables) {
  return FIELD_PUT(SIDEBAND_DOORBELL, OPCODE, Opcode) | FIELD_PUT(SIDEBAND_DOORBELL, PORT, Port) |
         FIELD_PUT(SIDEBAND_DOORBELL, BYTE_ENABLES, ByteEnables);
}

// Register messages: up to 2000 rounds of 10 us. At the bound the caller
// carries on as if the message had completed.
static EFI_STATUS WaitRegisterMessage(VOID) {
  return WaitForDisplayReg(SIDEBAND_DOORBELL_REG, SIDEBAND_DOORBELL_BUSY, 0, SIDEBAND_POLL_INTERVAL_US,
                           SIDEBAND_POLL_ROUNDS);
}

// PHY messages: back-to-back reads first, then the register messages' waits.
static EFI_STATUS WaitPhyMessage(VOID) {
  if (!EFI_ERROR(PollDisplayReg(SIDEBAND_DOORBELL_REG, SIDEBAND_DOORBELL_BUSY, 0, 0, PHY_MAILBOX_FAST_POLLS))) {
    return EFI_SUCCESS;
  }
  return WaitRegisterMessage();
}

// One register read message; EFI_TIMEOUT when the mailbox never finished it
// (the value is then whatever the data register holds).
static EFI_STATUS ReadRegisterMessage(UINT8 Port, UINT32 Register, UINT32 *Value) {
  DisplayRegWrite(SIDEBAND_ADDRESS_REG, Register);
  DisplayRegWrite(SIDEBAND_DOORBELL_REG,
                  BuildDoorbell(SIDEBAND_OPCODE_REG_READ, Port, SIDEBAND_BYTE_ENABLE_ALL));
  EFI_STATUS Status = WaitRegisterMessage();
  *Value = DisplayRegRead(SIDEBAND_DATA_REG);
  return Status;
}

UINT32 SidebandRead(UINT8 Port, UINT32 Register) {
  UINT32 Value = 0;
  ReadRegisterMessage(Port, Register, &Value);
  return Value;
}

VOID SidebandWrite(UINT8 Port, UINT32 Register, UINT32 Value) {
  DisplayRegWrite(SIDEBAND_ADDRESS_REG, Register);
  DisplayRegWrite(SIDEBAND_DATA_REG, Value);
  DisplayRegWrite(SIDEBAND_DOORBELL_REG,
                  BuildDoorbell(SIDEBAND_OPCODE_REG_WRITE, Port, SIDEBAND_BYTE_ENABLE_ALL));
  WaitRegisterMessage();
}

VOID SidebandModify(UINT8 Port, UINT32 Register, UINT32 Mask, UINT32 Value) {
  UINT32 Old = SidebandRead(Port, Register);
  SidebandWrite(Port, Register, (Old & ~Mask) | (Value & Mask));
}

EFI_STATUS WaitForSidebandReg(UINT8 Port, UINT32 Register, UINT32 Mask, UINT32 Value, UINT32 IntervalUs,
                              UINT32 Count) {
  for (UINT32 Round = 0; Round < Count; Round++) {
    DelayMicroseconds(IntervalUs);
    if ((SidebandRead(Port, Register) & Mask) == Value) {
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

EFI_STATUS PmuModify(UINT32 Register, UINT32 Mask, UINT32 Value) {
  SidebandModify(SIDEBAND_PORT_PMU, Register, Mask, Value);
  return EFI_SUCCESS;
}

EFI_STATUS ClockUnitRead(UINT32 Register, UINT32 *Value) {
  if (mRevisionId >= CLOCK_UNIT_READABLE_REVISION) {
    return ReadRegisterMessage(SIDEBAND_PORT_CLOCK_UNIT, Register, Value);
  }
  return EFI_SUCCESS;
}

EFI_STATUS SidebandPhyRead(UINT8 Port, UINT32 DwordAddress, UINT32 *Value) {
  DisplayRegWrite(SIDEBAND_ADDRESS_REG, DwordAddress);
  DisplayRegWrite(SIDEBAND_DOORBELL_REG, BuildDoorbell(SIDEBAND_OPCODE_PHY_READ, Port, SIDEBAND_BYTE_ENABLE_ALL));
  EFI_STATUS Status = WaitPhyMessage();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Value = DisplayRegRead(SIDEBAND_DATA_REG);
  return EFI_SUCCESS;
}

EFI_STATUS SidebandPhyWrite(UINT8 Port, UINT32 DwordAddress, UINT32 Value, UINT8 ByteEnables) {
  DisplayRegWrite(SIDEBAND_ADDRESS_REG, DwordAddress);
  DisplayRegWrite(SIDEBAND_DATA_REG, Value);
  DisplayRegWrite(SIDEBAND_DOORBELL_REG, BuildDoorbell(SIDEBAND_OPCODE_PHY_WRITE, Port, ByteEnables));
  return WaitPhyMessage();
}
