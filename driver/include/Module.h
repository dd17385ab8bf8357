// Conventions every driver source file shares.
#pragma once

#include "Uefi.h"

// Every mutable module global lives in one named section, so that the host
// build can snapshot the module's load state once and restore it before each
// simulated boot. Use it on every non-const global of the driver:
//   MODULE_STATE static UINT32 mExample;
// Globals in the section must be constant-initialised (no constructors).
#define MODULE_STATE_SECTION "flstate"
#define MODULE_STATE __attribute__((section(MODULE_STATE_SECTION), used))

#define ARRAY_COUNT(Array) (sizeof(Array) / sizeof((Array)[0]))

// Four-character record signatures, stored in their byte order.
#define SIGNATURE_32(A, B, C, D) \
  ((UINT32)(A) | ((UINT32)(B) << 8) | ((UINT32)(C) << 16) | ((UINT32)(D) << 24))

// Little-endian, unaligned readers for table and EDID bytes.
static inline UINT16 ReadLe16(const UINT8 *Bytes) {
  return (UINT16)(Bytes[0] | (Bytes[1] << 8));
}
static inline UINT32 ReadLe32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) |
         ((UINT32)Bytes[3] << 24);
}
static inline UINT64 ReadLe64(const UINT8 *Bytes) {
  return (UINT64)ReadLe32(Bytes) | ((UINT64)ReadLe32(Bytes + 4) << 32);
}
