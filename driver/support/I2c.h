// The low-power I2C controllers (PCI functions 0:24.1 to 0:24.7, buses 0 to
// 6) as I2C masters, and the power management IC (PMIC, I2C address 0x6E)
// behind one of them.
//
// A controller is brought up through the memory-mapped PCI configuration
// window on its first use, and again whenever a transfer goes to another bus
// than the last one. Each transfer disables, reprograms and re-enables it.
// Transfers on the PMIC's bus (mPmicI2cBus) are bracketed by the power
// management unit's I2C semaphore when that unit says the bus is shared
// (bit 8 of its register 0x104).
//
// Callers (the panel sequences, the backlight):
//   I2cWriteRegister(Bus, Address, Register, Payload, Length)
//   I2cReadRegister(Address, Register, &Byte)          // on mPmicI2cBus
//   PmicUpdateRegister(PMIC_I2C_ADDRESS, Register, Value, Mask)
//
// Every wait is bounded: busy, enable and disable, both FIFO waits, the
// completion of a transfer and the semaphore end with a status.
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

#define I2C_BUS_COUNT 7u

// The bus the PMIC is on, as the video table gives it.
extern UINT8 mPmicI2cBus;
#define PMIC_I2C_ADDRESS 0x6Eu

// Memory-mapped PCI configuration window: bus << 20, device << 15,
// function << 12, register.
#define LOW_POWER_PCI_WINDOW_BASE 0xE0000000u
#define LOW_POWER_PCI_WINDOW_ADDRESS(Bus, Device, Function, Register) \
  (LOW_POWER_PCI_WINDOW_BASE + ((UINT32)(Bus) << 20) + ((UINT32)(Device) << 15) + ((UINT32)(Function) << 12) + (Register))

// PCI configuration registers of the low-power controllers: the command
// register's memory space and bus master enables, and the BARs' address.
#define LOW_POWER_PCI_VENDOR_ID_REG 0x00u
#define LOW_POWER_PCI_COMMAND_REG 0x04u
#define LOW_POWER_PCI_BAR0_REG 0x10u
#define LOW_POWER_PCI_BAR1_REG 0x14u
REGISTER_BIT(LOW_POWER_PCI_COMMAND, MEMORY_SPACE, 1);
REGISTER_BIT(LOW_POWER_PCI_COMMAND, BUS_MASTER, 2);
REGISTER_FIELD(LOW_POWER_PCI_BAR, ADDRESS, 12, 20);

// The power management controller (0:31.0): its base at PCI configuration
// register 0x44 (below the address, flags), and at base + 0x34 the
// function-disable register, one bit per I2C controller.
#define PMC_PCI_DEVICE 31u
#define PMC_BASE_REG 0x44u
REGISTER_FIELD(PMC_BASE, ADDRESS, 9, 23);
#define PMC_FUNCTION_DISABLE_REG 0x34u
REGISTER_FIELD(PMC_FUNCTION_DISABLE, I2C, 25, I2C_BUS_COUNT);

// Controller registers (offsets from BAR0).
#define I2C_CONTROL_REG 0x00u
#define I2C_TARGET_ADDRESS_REG 0x04u
#define I2C_DATA_COMMAND_REG 0x10u
#define I2C_STANDARD_HIGH_COUNT_REG 0x14u
#define I2C_STANDARD_LOW_COUNT_REG 0x18u
#define I2C_FAST_HIGH_COUNT_REG 0x1Cu
#define I2C_FAST_LOW_COUNT_REG 0x20u
#define I2C_INTERRUPT_MASK_REG 0x30u
#define I2C_RAW_INTERRUPT_STATUS_REG 0x34u
#define I2C_RECEIVE_THRESHOLD_REG 0x38u
#define I2C_TRANSMIT_THRESHOLD_REG 0x3Cu
#define I2C_CLEAR_INTERRUPTS_REG 0x40u
#define I2C_CLEAR_TRANSMIT_ABORT_REG 0x54u
#define I2C_ENABLE_REG 0x6Cu
#define I2C_STATUS_REG 0x70u
#define I2C_TRANSMIT_LEVEL_REG 0x74u
#define I2C_RECEIVE_LEVEL_REG 0x78u
#define I2C_SDA_HOLD_REG 0x7Cu
#define I2C_TRANSMIT_ABORT_SOURCE_REG 0x80u
#define I2C_SPIKE_LENGTH_REG 0x94u
#define I2C_ENABLE_STATUS_REG 0x9Cu
#define I2C_PARAMETERS_REG 0xF4u
#define I2C_PRIVATE_CLOCKS_REG 0x800u
#define I2C_PRIVATE_RESETS_REG 0x804u

// Control: the value that makes the controller a master (fast speed,
// restarts, target disabled), and the bit that addresses the target with 10
// bits.
#define I2C_CONTROL_MASTER 0x65u
REGISTER_BIT(I2C_CONTROL, MASTER_10BIT, 4);

// Target address: the address, and the bit that marks it as a 10-bit one.
REGISTER_FIELD(I2C_TARGET_ADDRESS, ADDRESS, 0, 10);
REGISTER_BIT(I2C_TARGET_ADDRESS, TEN_BIT, 12);
#define I2C_MAX_7BIT_ADDRESS 0x7Fu
#define I2C_MAX_ADDRESS 0x3FFu

// Data and command: the byte, the read command, a stop after the byte and a
// restart before it.
REGISTER_FIELD(I2C_DATA_COMMAND, DATA, 0, 8);
REGISTER_BIT(I2C_DATA_COMMAND, READ, 8);
REGISTER_BIT(I2C_DATA_COMMAND, STOP, 9);
REGISTER_BIT(I2C_DATA_COMMAND, RESTART, 10);

// Raw interrupt status.
REGISTER_BIT(I2C_RAW_INTERRUPT_STATUS, TRANSMIT_EMPTY, 4);
REGISTER_BIT(I2C_RAW_INTERRUPT_STATUS, TRANSMIT_ABORT, 6);

// Enable and its status.
REGISTER_BIT(I2C_ENABLE, ON, 0);
REGISTER_BIT(I2C_ENABLE_STATUS, ON, 0);

// Status.
REGISTER_BIT(I2C_STATUS, TRANSMIT_NOT_FULL, 1);
REGISTER_BIT(I2C_STATUS, RECEIVE_FULL, 4);
REGISTER_BIT(I2C_STATUS, BUSY, 5);

// Parameters: clock counts fixed by the hardware (the count registers are
// then not written), and the FIFO depths minus 1.
REGISTER_BIT(I2C_PARAMETERS, FIXED_CLOCKS, 4);
REGISTER_FIELD(I2C_PARAMETERS, RECEIVE_DEPTH, 8, 8);
REGISTER_FIELD(I2C_PARAMETERS, TRANSMIT_DEPTH, 16, 8);

// Values written at every transfer's start and at the controller's bring-up.
#define I2C_STANDARD_HIGH_VALUE 0x28Fu
#define I2C_STANDARD_LOW_VALUE 0x2BAu
#define I2C_FAST_HIGH_VALUE 0x71u
#define I2C_FAST_LOW_VALUE 0xCEu
#define I2C_SDA_HOLD_VALUE 6u
#define I2C_SPIKE_LENGTH_VALUE 6u
#define I2C_PRIVATE_CLOCKS_VALUE 0x80020003u
#define I2C_PRIVATE_RESETS_VALUE 3u

// Write modes of I2cWriteBytes.
#define I2C_WRITE_STOP_AFTER_LAST 0u
#define I2C_WRITE_RESTART_BEFORE 1u

// Bounds of the waits.
#define I2C_BUSY_CHECKS 1000u            // 10 us apart
#define I2C_BUSY_INTERVAL_US 10u
#define I2C_ENABLE_ROUNDS 2000u          // 25 us apart
#define I2C_ENABLE_INTERVAL_US 25u
#define I2C_FIFO_CHECKS 1000u            // 10 us apart: about 10 ms
#define I2C_FIFO_INTERVAL_US 10u
#define I2C_BYTE_GAP_US 2u
#define I2C_WRITE_COMPLETION_US 25u
#define I2C_WRITE_COMPLETION_RETRIES 40000u
#define I2C_READ_COMPLETION_US 200u
#define I2C_READ_COMPLETION_RETRIES 5000u

// The power management unit's I2C arbitration (sideband port 4): the bit
// that says the PMIC's bus is shared, and the semaphore's grant and request.
#define PMU_I2C_ARBITRATION_REG 0x104u
REGISTER_BIT(PMU_I2C_ARBITRATION, SHARED, 8);
#define PMU_I2C_SEMAPHORE_REG 0x10Eu
REGISTER_BIT(PMU_I2C_SEMAPHORE, GRANTED, 0);
REGISTER_BIT(PMU_I2C_SEMAPHORE, REQUEST, 1);
#define PMU_I2C_SEMAPHORE_WAITS 2999u   // 10 us each: about 30 ms
#define PMU_I2C_SEMAPHORE_INTERVAL_US 10u

typedef struct {
  UINT32 PciBus;
  UINT32 PciDevice;
  UINT32 PciFunction;
  UINT32 Bar0;
  UINT32 Bar1;
  UINT32 Reserved;
} I2C_CONTROLLER_ENTRY;

extern I2C_CONTROLLER_ENTRY mI2cControllerTable[I2C_BUS_COUNT];
extern UINT32 mI2cBase;

// EFI_SUCCESS, or EFI_NOT_READY for a function-disabled or absent
// controller (or a bus number above 6).
EFI_STATUS EnableI2cController(UINT8 Bus);
// Programs the controller of Bus as master for Address (7-bit up to 0x7F,
// 10-bit up to 0x3FF). EFI_INVALID_PARAMETER above 0x3FF; EFI_NOT_READY
// when the controller cannot be brought up or stays busy.
EFI_STATUS I2cStart(UINT8 Bus, UINT16 Address);
// Mode I2C_WRITE_STOP_AFTER_LAST: the bytes, a stop after the last one.
// Mode I2C_WRITE_RESTART_BEFORE: (Count 1) the byte after a restart.
// EFI_INVALID_PARAMETER when the transmit FIFO cannot take Count bytes
// (nothing is written); EFI_DEVICE_ERROR on an abort (no acknowledge);
// EFI_TIMEOUT when the FIFO never has room or the transfer never completes.
EFI_STATUS I2cWriteBytes(const UINT8 *Bytes, UINT32 Count, UINT32 Mode);
// Reads one byte with a stop. Results as I2cWriteBytes.
EFI_STATUS I2cReadByte(UINT8 *Byte);
// Register byte, then Length payload bytes, with a stop.
// EFI_INVALID_PARAMETER for no payload; EFI_OUT_OF_RESOURCES when the pool
// is exhausted; else the status of the first failing step.
EFI_STATUS I2cWriteRegister(UINT8 Bus, UINT16 Address, UINT8 Register, const UINT8 *Payload, UINT32 Length);
// One byte from Register of the target on mPmicI2cBus (the register byte,
// a restart, the byte read), inside the bus's semaphore when it is shared.
// @retval EFI_SUCCESS            *Byte holds it.
// @retval EFI_INVALID_PARAMETER  a null Byte.
// @retval other                  the status of the first failing step.
EFI_STATUS I2cReadRegister(UINT16 Address, UINT8 Register, UINT8 *Byte);
// New = (old AND NOT Mask) OR (Value AND Mask); a failed read counts as old
// 0xFF. The status of the write.
EFI_STATUS PmicUpdateRegister(UINT8 Address, UINT8 Register, UINT8 Value, UINT8 Mask);
// EFI_SUCCESS when granted, EFI_TIMEOUT (request released) after about 30 ms.
EFI_STATUS AcquirePmuI2cSemaphore(VOID);
VOID ReleasePmuI2cSemaphore(VOID);
