// How the driver declares its registers and their fields, once each, beside
// the code that owns them:
//
//   #define PIPE_A_CONFIG_REG 0x1F0008u          a register: its offset from BAR0,
//                                                named for what it is
//   REGISTER_BIT(PIPE_CONFIG, ENABLE, 31);        a one-bit field: PIPE_CONFIG_ENABLE
//                                                is the bit in place
//   REGISTER_FIELD(AUX_CONTROL, SIZE, 20, 5);     a field of several bits:
//                                                AUX_CONTROL_SIZE_SHIFT, _WIDTH and
//                                                _MASK (the field's bits in place)
//
// A field's value goes in and comes out with FIELD_PUT and FIELD_GET, which
// shift and mask by the field's name:
//
//   DisplayRegUpdate(Reg, ~AUX_CONTROL_SIZE_MASK, FIELD_PUT(AUX_CONTROL, SIZE, Bytes));
//   Bytes = FIELD_GET(AUX_CONTROL, SIZE, DisplayRegRead(Reg));
//
// A mask names the bits it is about (a field's _MASK, or bits ORed by name);
// the bits a read-modify-write keeps are written as the complement of the
// bits it changes, never as a constant of their own. The values a field
// takes are named unshifted (PHY_CONTROL_LANES_ON) and placed with FIELD_PUT.
// Registers of a block repeated per pipe or port are declared once by their
// offset in the block (TRANS_HTOTAL) beside the blocks' bases.
#pragma once

#include "Uefi.h"

#define REGISTER_BIT(Reg, Field, Bit) [[maybe_unused]] constexpr UINT32 Reg##_##Field = 1u << (Bit)

#define REGISTER_FIELD(Reg, Field, Shift, Width)                        \
  [[maybe_unused]] constexpr UINT32 Reg##_##Field##_SHIFT = (Shift);    \
  [[maybe_unused]] constexpr UINT32 Reg##_##Field##_WIDTH = (Width);    \
  [[maybe_unused]] constexpr UINT32 Reg##_##Field##_MASK =              \
      (UINT32)((((UINT64)1u << (Width)) - 1u) << (Shift));              \
  static_assert((Shift) + (Width) <= 32u, #Reg "_" #Field " lies beyond bit 31")

// The field's value in place, cut to the field's width.
#define FIELD_PUT(Reg, Field, Value) \
  ((((UINT32)(Value)) << Reg##_##Field##_SHIFT) & Reg##_##Field##_MASK)

// The largest value the field holds.
#define FIELD_MAX(Reg, Field) (Reg##_##Field##_MASK >> Reg##_##Field##_SHIFT)

// The field's value read from a whole register value.
#define FIELD_GET(Reg, Field, RegValue) \
  ((((UINT32)(RegValue)) & Reg##_##Field##_MASK) >> Reg##_##Field##_SHIFT)
