// The seam on real hardware (the firmware image only): volatile accesses to
// memory-mapped registers, the processor's port instructions, the interrupt
// flag through pushf/cli/sti, and physical memory reached at its own address
// (the module runs with flat, identity-mapped 32-bit addressing).
#include "platform/Seam.h"

#include "RegisterField.h"

// The processor's flags: the interrupt enable.
REGISTER_BIT(EFLAGS, INTERRUPT_ENABLE, 9);

UINT32 MmioRead32(UINTN Address) {
  return *(volatile UINT32 *)Address;
}

VOID MmioWrite32(UINTN Address, UINT32 Value) {
  *(volatile UINT32 *)Address = Value;
}

UINT16 MmioRead16(UINTN Address) {
  return *(volatile UINT16 *)Address;
}

VOID MmioWrite16(UINTN Address, UINT16 Value) {
  *(volatile UINT16 *)Address = Value;
}

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT16 IoRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID IoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}

VOID IoWrite16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
}

VOID IoWrite32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
}

BOOLEAN SaveAndDisableInterrupts(VOID) {
  UINTN Flags;
  __asm__ __volatile__("pushf\n\tpop %0\n\tcli" : "=r"(Flags) : : "memory");
  return (Flags & EFLAGS_INTERRUPT_ENABLE) != 0 ? TRUE : FALSE;
}

VOID RestoreInterrupts(BOOLEAN InterruptsWereEnabled) {
  if (InterruptsWereEnabled) {
    __asm__ __volatile__("sti" : : : "memory");
  }
}

// Flat 32-bit addressing reaches everything below 4 GiB; a range that ends
// above it cannot be reached as ordinary memory.
VOID *MapPhysicalRange(UINT64 Address, UINTN Length) {
  const UINT64 Limit = (UINT64)(UINTN)-1;
  if (Address > Limit || (UINT64)Length > Limit - Address + 1) {
    return NULL;
  }
  return (VOID *)(UINTN)Address;
}
