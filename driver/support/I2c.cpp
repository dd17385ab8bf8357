// The low-power I2C controllers as masters: PCI bring-up on first use, the
// per-transfer programming, register write and read, and the PMIC register
// update with the power management unit's semaphore around it.
#include "support/I2c.h"

#include "platform/Sideband.h"
#include "platform/Platform.h"
#include "platform/Seam.h"

MODULE_STATE UINT8 mPmicI2cBus;

// Bus n: PCI 0:24.(n + 1), BARs the platform would give it when it left the
// controller unconfigured. The BARs are replaced by the values read from a
// configured controller.
MODULE_STATE I2C_CONTROLLER_ENTRY mI2cControllerTable[I2C_BUS_COUNT] = {
    {0, 24, 1, 0xFE910000u, 0xFE918000u, 0},    {0, 24, 2, 0xFE920000u, 0xFE928000u, 0},
    {0, 24, 3, 0xFE930000u, 0xFE938000u, 0},    {0, 24, 4, 0xFE940000u, 0xFE948000u, 0},
    {0, 24, 5, 0xFE950000u, 0xFE958000u, 0},    {0, 24, 6, 0xFE960000u, 0xFE968000u, 0},
    {0, 24, 7, 0xFE970000u, 0xFE978000u, 3000},
};

MODULE_STATE UINT32 mI2cBase;

static UINT32 I2cRead(UINT32 Register) { return MmioRead32((UINTN)mI2cBase + Register); }
static VOID I2cWrite(UINT32 Register, UINT32 Value) { MmioWrite32((UINTN)mI2cBase + Register, Value); }

// The bounded wait of PollDisplayReg on a controller register: up to Count
// reads, each but the last followed by a stall of IntervalUs (none when
// IntervalUs is 0), until (value AND Mask) equals Value. EFI_SUCCESS at the
// first read that matches, EFI_TIMEOUT after the last one. The busy, enable
// and FIFO waits below stall once more after a last read that did not
// match, before they give up.
static EFI_STATUS PollI2cReg(UINT32 Register, UINT32 Mask, UINT32 Value, UINT32 IntervalUs, UINT32 Count) {
  for (UINT32 Read = 0; Read < Count; Read++) {
    if ((I2cRead(Register) & Mask) == Value) {
      return EFI_SUCCESS;
    }
    if (IntervalUs != 0 && Read + 1 < Count) {
      DelayMicroseconds(IntervalUs);
    }
  }
  return EFI_TIMEOUT;
}

static UINT32 ConfigAddress(const I2C_CONTROLLER_ENTRY *Entry, UINT32 Register) {
  return LOW_POWER_PCI_WINDOW_ADDRESS(Entry->PciBus, Entry->PciDevice, Entry->PciFunction, Register);
}

EFI_STATUS EnableI2cController(UINT8 Bus) {
  if (Bus >= I2C_BUS_COUNT) {
    return EFI_NOT_READY;
  }
  UINT32 PmcBase = MmioRead32(LOW_POWER_PCI_WINDOW_ADDRESS(0, PMC_PCI_DEVICE, 0, PMC_BASE_REG)) & PMC_BASE_ADDRESS_MASK;
  UINT32 Disabled = MmioRead32((UINTN)PmcBase + PMC_FUNCTION_DISABLE_REG);
  if ((FIELD_GET(PMC_FUNCTION_DISABLE, I2C, Disabled) & (1u << Bus)) != 0) {
    return EFI_NOT_READY;
  }
  I2C_CONTROLLER_ENTRY *Entry = &mI2cControllerTable[Bus];
  if (MmioRead32(ConfigAddress(Entry, LOW_POWER_PCI_VENDOR_ID_REG)) == 0xFFFFFFFFu) {
    return EFI_NOT_READY;
  }
  if ((MmioRead32(ConfigAddress(Entry, LOW_POWER_PCI_COMMAND_REG)) & LOW_POWER_PCI_COMMAND_MEMORY_SPACE) != 0) {
    Entry->Bar0 = MmioRead32(ConfigAddress(Entry, LOW_POWER_PCI_BAR0_REG));
    Entry->Bar1 = MmioRead32(ConfigAddress(Entry, LOW_POWER_PCI_BAR1_REG));
  } else {
    MmioWrite32(ConfigAddress(Entry, LOW_POWER_PCI_BAR0_REG), Entry->Bar0 & LOW_POWER_PCI_BAR_ADDRESS_MASK);
    MmioWrite32(ConfigAddress(Entry, LOW_POWER_PCI_BAR1_REG), Entry->Bar1 & LOW_POWER_PCI_BAR_ADDRESS_MASK);
    MmioWrite32(ConfigAddress(Entry, LOW_POWER_PCI_COMMAND_REG), LOW_POWER_PCI_COMMAND_MEMORY_SPACE | LOW_POWER_PCI_COMMAND_BUS_MASTER);
  }
  UINTN Base = Entry->Bar0 & LOW_POWER_PCI_BAR_ADDRESS_MASK;
  MmioWrite32(Base + I2C_PRIVATE_RESETS_REG, I2C_PRIVATE_RESETS_VALUE);
  MmioWrite32(Base + I2C_PRIVATE_CLOCKS_REG, I2C_PRIVATE_CLOCKS_VALUE);
  return EFI_SUCCESS;
}

// Sets or clears the enable bit and waits until the enable status follows.
static EFI_STATUS SetI2cEnable(BOOLEAN On) {
  DelayMicroseconds(I2C_ENABLE_INTERVAL_US);
  if (On) {
    I2cWrite(I2C_ENABLE_REG, I2cRead(I2C_ENABLE_REG) | I2C_ENABLE_ON);
    if (EFI_ERROR(PollI2cReg(I2C_ENABLE_STATUS_REG, I2C_ENABLE_STATUS_ON, I2C_ENABLE_STATUS_ON,
                             I2C_ENABLE_INTERVAL_US, I2C_ENABLE_ROUNDS))) {
      DelayMicroseconds(I2C_ENABLE_INTERVAL_US);
      return EFI_NOT_READY;
    }
    return EFI_SUCCESS;
  }
  // Hand-written: every round writes the disable again, and a last read of
  // the status follows the last round.
  I2cWrite(I2C_ENABLE_REG, I2cRead(I2C_ENABLE_REG) & ~I2C_ENABLE_ON);
  for (UINT32 Round = 0; Round < I2C_ENABLE_ROUNDS; Round++) {
    if ((I2cRead(I2C_ENABLE_STATUS_REG) & I2C_ENABLE_STATUS_ON) == 0) {
      return EFI_SUCCESS;
    }
    DelayMicroseconds(I2C_ENABLE_INTERVAL_US);
    I2cWrite(I2C_ENABLE_REG, I2cRead(I2C_ENABLE_REG) & ~I2C_ENABLE_ON);
  }
  return (I2cRead(I2C_ENABLE_STATUS_REG) & I2C_ENABLE_STATUS_ON) == 0 ? EFI_SUCCESS : EFI_NOT_READY;
}

EFI_STATUS I2cStart(UINT8 Bus, UINT16 Address) {
  if (Address > I2C_MAX_ADDRESS) {
    return EFI_INVALID_PARAMETER;
  }
  if (Bus >= I2C_BUS_COUNT) {
    return EFI_NOT_READY;
  }
  const I2C_CONTROLLER_ENTRY *Entry = &mI2cControllerTable[Bus];
  if (mI2cBase == 0 || mI2cBase != (Entry->Bar0 & LOW_POWER_PCI_BAR_ADDRESS_MASK)) {
    EFI_STATUS Status = EnableI2cController(Bus);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    mI2cBase = Entry->Bar0 & LOW_POWER_PCI_BAR_ADDRESS_MASK;
  }

  if (EFI_ERROR(PollI2cReg(I2C_STATUS_REG, I2C_STATUS_BUSY, 0, I2C_BUSY_INTERVAL_US, I2C_BUSY_CHECKS))) {
    DelayMicroseconds(I2C_BUSY_INTERVAL_US);
    return EFI_NOT_READY;
  }
  if (EFI_ERROR(SetI2cEnable(FALSE))) {
    return EFI_NOT_READY;
  }

  if ((I2cRead(I2C_PARAMETERS_REG) & I2C_PARAMETERS_FIXED_CLOCKS) == 0) {
    I2cWrite(I2C_STANDARD_HIGH_COUNT_REG, I2C_STANDARD_HIGH_VALUE);
    I2cWrite(I2C_STANDARD_LOW_COUNT_REG, I2C_STANDARD_LOW_VALUE);
    I2cWrite(I2C_FAST_HIGH_COUNT_REG, I2C_FAST_HIGH_VALUE);
    I2cWrite(I2C_FAST_LOW_COUNT_REG, I2C_FAST_LOW_VALUE);
  }
  I2cWrite(I2C_SDA_HOLD_REG, I2C_SDA_HOLD_VALUE);
  I2cWrite(I2C_SPIKE_LENGTH_REG, I2C_SPIKE_LENGTH_VALUE);
  UINT32 Control = I2C_CONTROL_MASTER;
  UINT32 Target = Address;
  I2cWrite(I2C_INTERRUPT_MASK_REG, 0);
  if (Address > I2C_MAX_7BIT_ADDRESS) {
    Target = FIELD_PUT(I2C_TARGET_ADDRESS, ADDRESS, Address) | I2C_TARGET_ADDRESS_TEN_BIT;
    Control |= I2C_CONTROL_MASTER_10BIT;
  }
  I2cWrite(I2C_TARGET_ADDRESS_REG, Target);
  I2cWrite(I2C_RECEIVE_THRESHOLD_REG, 0);
  I2cWrite(I2C_TRANSMIT_THRESHOLD_REG, 0);
  I2cWrite(I2C_CONTROL_REG, Control);

  if (EFI_ERROR(SetI2cEnable(TRUE))) {
    return EFI_NOT_READY;
  }
  (VOID) I2cRead(I2C_CLEAR_INTERRUPTS_REG);
  return EFI_SUCCESS;
}

// Waits until the status has all of Set and none of Clear: a first check at
// once, then up to I2C_FIFO_CHECKS - 1 more 10 us apart.
static EFI_STATUS WaitI2cStatus(UINT32 Set, UINT32 Clear) {
  if (EFI_ERROR(PollI2cReg(I2C_STATUS_REG, Set | Clear, Set, I2C_FIFO_INTERVAL_US, I2C_FIFO_CHECKS))) {
    DelayMicroseconds(I2C_FIFO_INTERVAL_US);
    return EFI_TIMEOUT;
  }
  return EFI_SUCCESS;
}

// Reads and clears an abort, if one is flagged. TRUE when there was one.
static BOOLEAN TakeAbort(VOID) {
  if ((I2cRead(I2C_RAW_INTERRUPT_STATUS_REG) & I2C_RAW_INTERRUPT_STATUS_TRANSMIT_ABORT) == 0) {
    return FALSE;
  }
  (VOID) I2cRead(I2C_TRANSMIT_ABORT_SOURCE_REG);
  (VOID) I2cRead(I2C_CLEAR_TRANSMIT_ABORT_REG);
  return TRUE;
}

EFI_STATUS I2cWriteBytes(const UINT8 *Bytes, UINT32 Count, UINT32 Mode) {
  if (Bytes == NULL || mI2cBase == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The field holds the FIFO's depth minus 1: the room a transfer may take.
  UINT32 Room = FIELD_GET(I2C_PARAMETERS, TRANSMIT_DEPTH, I2cRead(I2C_PARAMETERS_REG));
  UINT32 Level = I2cRead(I2C_TRANSMIT_LEVEL_REG);
  if (Level > Room || Room - Level < Count) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (EFI_ERROR(WaitI2cStatus(I2C_STATUS_TRANSMIT_NOT_FULL, 0))) {
      return EFI_TIMEOUT;
    }
    UINT32 Word = FIELD_PUT(I2C_DATA_COMMAND, DATA, Bytes[Index]);
    if (Mode == I2C_WRITE_RESTART_BEFORE) {
      Word |= I2C_DATA_COMMAND_RESTART;
    } else if (Index + 1 == Count) {
      Word |= I2C_DATA_COMMAND_STOP;
    }
    I2cWrite(I2C_DATA_COMMAND_REG, Word);
    DelayMicroseconds(I2C_BYTE_GAP_US);
  }
  // Hand-written: each round looks for an abort before it looks for the
  // transfer's end, two reads of the raw status.
  for (UINT32 Round = 0; Round <= I2C_WRITE_COMPLETION_RETRIES; Round++) {
    DelayMicroseconds(I2C_WRITE_COMPLETION_US);
    if (TakeAbort()) {
      return EFI_DEVICE_ERROR;
    }
    if ((I2cRead(I2C_RAW_INTERRUPT_STATUS_REG) & I2C_RAW_INTERRUPT_STATUS_TRANSMIT_EMPTY) != 0) {
      (VOID) I2cRead(I2C_CLEAR_INTERRUPTS_REG);
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

EFI_STATUS I2cReadByte(UINT8 *Byte) {
  if (Byte == NULL || mI2cBase == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Room = FIELD_GET(I2C_PARAMETERS, RECEIVE_DEPTH, I2cRead(I2C_PARAMETERS_REG));
  UINT32 Level = I2cRead(I2C_RECEIVE_LEVEL_REG);
  if (Level >= Room) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(WaitI2cStatus(I2C_STATUS_TRANSMIT_NOT_FULL, I2C_STATUS_RECEIVE_FULL))) {
    return EFI_TIMEOUT;
  }
  I2cWrite(I2C_DATA_COMMAND_REG, I2C_DATA_COMMAND_READ | I2C_DATA_COMMAND_STOP);
  DelayMicroseconds(I2C_BYTE_GAP_US);
  // Hand-written: an abort is looked for before the receive level.
  for (UINT32 Round = 0; Round <= I2C_READ_COMPLETION_RETRIES; Round++) {
    DelayMicroseconds(I2C_READ_COMPLETION_US);
    if (TakeAbort()) {
      return EFI_DEVICE_ERROR;
    }
    if (I2cRead(I2C_RECEIVE_LEVEL_REG) == Level + 1u) {
      (VOID) I2cRead(I2C_CLEAR_INTERRUPTS_REG);
      *Byte = (UINT8)FIELD_GET(I2C_DATA_COMMAND, DATA, I2cRead(I2C_DATA_COMMAND_REG));
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

EFI_STATUS AcquirePmuI2cSemaphore(VOID) {
  SidebandModify(SIDEBAND_PORT_PMU, PMU_I2C_SEMAPHORE_REG, PMU_I2C_SEMAPHORE_REQUEST, PMU_I2C_SEMAPHORE_REQUEST);
  if (!EFI_ERROR(WaitForSidebandReg(SIDEBAND_PORT_PMU, PMU_I2C_SEMAPHORE_REG, PMU_I2C_SEMAPHORE_GRANTED,
                                    PMU_I2C_SEMAPHORE_GRANTED, PMU_I2C_SEMAPHORE_INTERVAL_US,
                                    PMU_I2C_SEMAPHORE_WAITS))) {
    return EFI_SUCCESS;
  }
  ReleasePmuI2cSemaphore();
  return EFI_TIMEOUT;
}

// Clears the grant and the request: a request left standing would have the
// unit grant the bus again to a master that no longer uses it.
VOID ReleasePmuI2cSemaphore(VOID) {
  SidebandModify(SIDEBAND_PORT_PMU, PMU_I2C_SEMAPHORE_REG,
                 PMU_I2C_SEMAPHORE_GRANTED | PMU_I2C_SEMAPHORE_REQUEST, 0);
}

static BOOLEAN PmicBusIsShared(VOID) {
  return (SidebandRead(SIDEBAND_PORT_PMU, PMU_I2C_ARBITRATION_REG) & PMU_I2C_ARBITRATION_SHARED) != 0;
}

EFI_STATUS I2cWriteRegister(UINT8 Bus, UINT16 Address, UINT8 Register, const UINT8 *Payload, UINT32 Length) {
  if (Payload == NULL || Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Buffer = (UINT8 *)AllocateBuffer(Length + 1u);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Buffer[0] = Register;
  CopyBuffer(Buffer + 1, Payload, Length);

  BOOLEAN Held = FALSE;
  if (Bus == mPmicI2cBus && PmicBusIsShared()) {
    EFI_STATUS Status = AcquirePmuI2cSemaphore();
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Held = TRUE;
  }
  EFI_STATUS Status = I2cStart(Bus, Address);
  if (!EFI_ERROR(Status)) {
    Status = I2cWriteBytes(Buffer, Length + 1u, I2C_WRITE_STOP_AFTER_LAST);
  }
  if (Held) {
    ReleasePmuI2cSemaphore();
  }
  return Status;
}

EFI_STATUS I2cReadRegister(UINT16 Address, UINT8 Register, UINT8 *Byte) {
  if (Byte == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Held = FALSE;
  if (PmicBusIsShared()) {
    EFI_STATUS Status = AcquirePmuI2cSemaphore();
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Held = TRUE;
  }
  EFI_STATUS Status = I2cStart(mPmicI2cBus, Address);
  if (!EFI_ERROR(Status)) {
    Status = I2cWriteBytes(&Register, 1, I2C_WRITE_RESTART_BEFORE);
  }
  if (!EFI_ERROR(Status)) {
    Status = I2cReadByte(Byte);
  }
  if (Held) {
    ReleasePmuI2cSemaphore();
  }
  return Status;
}

EFI_STATUS PmicUpdateRegister(UINT8 Address, UINT8 Register, UINT8 Value, UINT8 Mask) {
  UINT8 Old = 0;
  if (EFI_ERROR(I2cReadRegister(Address, Register, &Old))) {
    Old = 0xFF;
  }
  UINT8 New = (UINT8)((Old & (UINT8)~Mask) | (Value & Mask));
  return I2cWriteRegister(mPmicI2cBus, Address, Register, &New, 1);
}
