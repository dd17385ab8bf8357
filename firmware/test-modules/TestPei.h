/*
 * TestPei.h: what the two test modules of the real-firmware test share: the
 * standard PEI stall PPI, port I/O, and the debug console of the
 * virtual machine they run in (QEMU's debug console on port 0x402, its exit
 * device on port 0xF4). Needs FirstlightDisplay.h and PlatformPei.h first.
 */
#ifndef FIRSTLIGHT_TEST_PEI_H_
#define FIRSTLIGHT_TEST_PEI_H_

/* 1F4C6F90-B06B-48D8-A201-BAE5F1CD7D56 */
#define TEST_STALL_PPI_GUID \
  { 0x1F4C6F90, 0xB06B, 0x48D8, { 0xA2, 0x01, 0xBA, 0xE5, 0xF1, 0xCD, 0x7D, 0x56 } }

typedef struct TEST_STALL_PPI TEST_STALL_PPI;
typedef EFI_STATUS(EFIAPI *TEST_STALL)(CONST PLATFORM_PEI_SERVICES **PeiServices, CONST TEST_STALL_PPI *This,
                                       UINTN Microseconds);
struct TEST_STALL_PPI {
  UINTN Resolution;
  TEST_STALL Stall;
};

#define DEBUG_CONSOLE_PORT 0x402
#define EXIT_PORT 0xF4

static inline UINT8 InPort8(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
static inline UINT16 InPort16(UINT16 Port) {
  UINT16 Value;
  __asm__ volatile("inw %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
static inline UINT32 InPort32(UINT16 Port) {
  UINT32 Value;
  __asm__ volatile("inl %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
static inline void OutPort8(UINT16 Port, UINT8 Value) { __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }
static inline void OutPort32(UINT16 Port, UINT32 Value) { __asm__ volatile("outl %0, %1" : : "a"(Value), "Nd"(Port)); }

#endif /* FIRSTLIGHT_TEST_PEI_H_ */
