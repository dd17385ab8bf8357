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

#define I2C_BUS_COUNT 7u
#define PMIC_I2C_ADDRESS 0x6Eu

// Memory-mapped PCI configuration window: bus << 20, device << 15,
// function << 12, register.
#define LOW_POWER_PCI_WINDOW_BASE 0xE0000000u
#define LOW_POWER_PCI_WINDOW_ADDRESS(Bus, Device, Function, Register) \
  (LOW_POWER_PCI_WINDOW_BASE + ((UINT32)(Bus) << 20) + ((UINT32)(Device) << 15) + ((UINT32)(Function) << 12) + (Register))
#define LOW_POWER_PCI_VENDOR_ID_OFFSET 0x00u
#define LOW_POWER_PCI_COMMAND_OFFSET 0x04u
#define LOW_POWER_PCI_BAR0_OFFSET 0x10u
#define LOW_POWER_PCI_BAR1_OFFSET 0x14u
#define LOW_POWER_PCI_COMMAND_MEMORY_SPACE 0x0002u
#define LOW_POWER_PCI_COMMAND_MEMORY_AND_MASTER 0x0006u
#define LOW_POWER_PCI_BAR_ADDRESS_MASK 0xFFFFF000u

// The power management controller (0:31.0): its base at register 0x44 (low
// 9 bits are flags), the function-disable word at base + 0x34, in which bit
// 25 + n disables I2C controller n.
#define PMC_PCI_DEVICE 31u
#define PMC_BASE_OFFSET 0x44u
#define PMC_BASE_FLAGS_MASK 0x1FFu
#define PMC_FUNCTION_DISABLE_OFFSET 0x34u
#define PMC_I2C_DISABLE_SHIFT 25u

// Controller registers (offsets from BAR0).
#define I2C_CONTROL 0x00u
#define I2C_TARGET_ADDRESS 0x04u
#define I2C_DATA_COMMAND 0x10u
#define I2C_STANDARD_HIGH_COUNT 0x14u
#define I2C_STANDARD_LOW_COUNT 0x18u
#define I2C_FAST_HIGH_COUNT 0x1Cu
#define I2C_FAST_LOW_COUNT 0x20u
#define I2C_INTERRUPT_MASK 0x30u
#define I2C_RAW_INTERRUPT_STATUS 0x34u
#define I2C_RECEIVE_THRESHOLD 0x38u
#define I2C_TRANSMIT_THRESHOLD 0x3Cu
#define I2C_CLEAR_INTERRUPTS 0x40u
#define I2C_CLEAR_TRANSMIT_ABORT 0x54u
#define I2C_ENABLE 0x6Cu
#define I2C_STATUS 0x70u
#define I2C_TRANSMIT_LEVEL 0x74u
#define I2C_RECEIVE_LEVEL 0x78u
#define I2C_SDA_HOLD 0x7Cu
#define I2C_TRANSMIT_ABORT_SOURCE 0x80u
#define I2C_SPIKE_LENGTH 0x94u
#define I2C_ENABLE_STATUS 0x9Cu
#define I2C_PARAMETERS 0xF4u
#define I2C_PRIVATE_CLOCKS 0x800u
#define I2C_PRIVATE_RESETS 0x804u

#define I2C_CONTROL_MASTER 0x65u         // master, fast speed, restarts, target disabled
#define I2C_CONTROL_10BIT_MASTER 0x10u   // addresses the target with 10 bits
#define I2C_TARGET_10BIT 0x1000u
#define I2C_ADDRESS_10BIT_MASK 0x3FFu
#define I2C_MAX_7BIT_ADDRESS 0x7Fu
#define I2C_MAX_ADDRESS 0x3FFu
#define I2C_COMMAND_READ 0x100u
#define I2C_COMMAND_STOP 0x200u
#define I2C_COMMAND_RESTART 0x400u
#define I2C_RAW_TRANSMIT_EMPTY 0x10u
#define I2C_RAW_TRANSMIT_ABORT 0x40u
#define I2C_STATUS_TRANSMIT_NOT_FULL 0x02u
#define I2C_STATUS_RECEIVE_FULL 0x10u
#define I2C_STATUS_BUSY 0x20u
#define I2C_ENABLE_BIT 0x01u
#define I2C_PARAMETERS_FIXED_CLOCKS 0x10u
#define I2C_PARAMETERS_RECEIVE_DEPTH_SHIFT 8u
#define I2C_PARAMETERS_TRANSMIT_DEPTH_SHIFT 16u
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

// The power management unit's I2C semaphore (sideband port 4).
#define PMU_I2C_ARBITRATION_REG 0x104u
#define PMU_I2C_ARBITRATION_SHARED 0x100u
#define PMU_I2C_SEMAPHORE_REG 0x10Eu
#define PMU_I2C_SEMAPHORE_GRANTED 0x01u
#define PMU_I2C_SEMAPHORE_REQUEST 0x02u
#define PMU_I2C_SEMAPHORE_ROUNDS 3000u   // the first counts; 2999 waits of 10 us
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
// One byte from Register of the target on mPmicI2cBus.
EFI_STATUS I2cReadRegister(UINT16 Address, UINT8 Register, UINT8 *Byte);
// New = (old AND NOT Mask) OR (Value AND Mask); a failed read counts as old
// 0xFF. The status of the write.
EFI_STATUS PmicUpdateRegister(UINT8 Address, UINT8 Register, UINT8 Value, UINT8 Mask);
// EFI_SUCCESS when granted, EFI_TIMEOUT (request released) after about 30 ms.
EFI_STATUS AcquirePmuI2cSemaphore(VOID);
VOID ReleasePmuI2cSemaphore(VOID);
