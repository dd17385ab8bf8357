// Platform access layer: PEI pool and stall, PCI configuration reads of the
// display controller through the legacy 0xCF8/0xCFC mechanism, display
// registers at BAR0, the memory helpers and the 64-bit division helper.
// Hardware is reached only through the seam.
#include "platform/Platform.h"

#include <emmintrin.h>

#include "RegisterField.h"
#include "platform/Seam.h"

MODULE_STATE const EFI_PEI_SERVICES **mPeiServices;
MODULE_STATE const EFI_PEI_STALL_PPI *mStallPpi;
MODULE_STATE UINT32 mMmioBase;
MODULE_STATE UINT32 mApertureBase = 0;
MODULE_STATE UINT8 mRevisionId = 0;
MODULE_STATE UINT32 mMappedGraphicsMemory = 0;

// Legacy PCI configuration mechanism: the address port's enable, the bus,
// device and function (bits 23..8, the configuration address shifted right
// by 4) and the dword's register offset.
#define PCI_CONFIG_ADDRESS_PORT 0xCF8u
#define PCI_CONFIG_DATA_PORT 0xCFCu
REGISTER_BIT(PCI_CONFIG_ADDRESS, ENABLE, 31);
REGISTER_FIELD(PCI_CONFIG_ADDRESS, BUS_DEVICE_FUNCTION, 8, 16);
REGISTER_FIELD(PCI_CONFIG_ADDRESS, REGISTER, 2, 6);

// Block size of the memory helpers' vector path.
#define MEMORY_BLOCK_SIZE 16u

// ---------------------------------------------------------------------------
// Stall and pool.

// The stall ledger: microseconds stalled through the stall service since
// the module was loaded.
MODULE_STATE static UINT64 mStalledUs;

// Every wait of the driver goes through here. Without a stall service there
// is nothing to wait with; DisplayInit refuses to run in that case, so this
// only returns at once for a caller that ignored that.
VOID DelayMicroseconds(UINTN Microseconds) {
  if (mStallPpi == NULL || mPeiServices == NULL) {
    return;
  }
  mStallPpi->Stall(mPeiServices, mStallPpi, Microseconds);
  mStalledUs += Microseconds;
}

UINT64 GetStalledMicroseconds(VOID) { return mStalledUs; }

VOID DelayMicrosecondsSince(UINT64 Mark, UINTN Microseconds) {
  // A mark from the future (none is) counts as no time stalled since.
  UINT64 Since = mStalledUs >= Mark ? mStalledUs - Mark : 0;
  if (Since < Microseconds) {
    DelayMicroseconds((UINTN)(Microseconds - Since));
  }
}

VOID *AllocateBuffer(UINTN Size) {
  if (mPeiServices == NULL || *mPeiServices == NULL) {
    return NULL;
  }
  VOID *Buffer = NULL;
  EFI_STATUS Status = (*mPeiServices)->AllocatePool(mPeiServices, Size, &Buffer);
  if (EFI_ERROR(Status)) {
    return NULL;
  }
  return Buffer;
}

VOID *AllocateZeroBuffer(UINTN Size) {
  VOID *Buffer = AllocateBuffer(Size);
  if (Buffer != NULL) {
    ZeroBuffer(Buffer, Size);
  }
  return Buffer;
}

VOID *AllocateCopyBuffer(UINTN Size, const VOID *Source) {
  VOID *Buffer = AllocateBuffer(Size);
  if (Buffer != NULL && Source != NULL) {
    CopyBuffer(Buffer, Source, Size);
  }
  return Buffer;
}

// ---------------------------------------------------------------------------
// Memory helpers. The forward paths store single bytes up to the first
// 16-byte boundary of the destination, then whole 16-byte blocks with
// non-temporal stores (a frame buffer of several megabytes would only push
// everything else out of the caches), a store fence so that the blocks are
// visible before the helper returns, then the tail bytes.

static inline UINTN BytesToBoundary(const UINT8 *Address, UINTN Length) {
  UINTN Head = (MEMORY_BLOCK_SIZE - ((UINTN)Address & (MEMORY_BLOCK_SIZE - 1))) & (MEMORY_BLOCK_SIZE - 1);
  return Head < Length ? Head : Length;
}

// Stores Value over [Bytes, Bytes + Length).
static VOID StoreRepeated(UINT8 *Bytes, UINTN Length, UINT8 Value) {
  UINTN Head = BytesToBoundary(Bytes, Length);
  for (UINTN Index = 0; Index < Head; Index++) {
    Bytes[Index] = Value;
  }
  Bytes += Head;
  Length -= Head;

  UINTN Blocks = Length / MEMORY_BLOCK_SIZE;
  if (Blocks != 0) {
    const __m128i Pattern = _mm_set1_epi8((char)Value);
    __m128i *Block = (__m128i *)Bytes;
    UINTN Index = 0;
    for (; Index + 4 <= Blocks; Index += 4) {
      _mm_stream_si128(Block + Index, Pattern);
      _mm_stream_si128(Block + Index + 1, Pattern);
      _mm_stream_si128(Block + Index + 2, Pattern);
      _mm_stream_si128(Block + Index + 3, Pattern);
    }
    for (; Index < Blocks; Index++) {
      _mm_stream_si128(Block + Index, Pattern);
    }
    _mm_sfence();
    Bytes += Blocks * MEMORY_BLOCK_SIZE;
    Length -= Blocks * MEMORY_BLOCK_SIZE;
  }

  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = Value;
  }
}

// Forward copy; also right when the destination lies below an overlapping
// source, because every block is loaded before any byte at or above it is
// stored.
static VOID CopyForward(UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  UINTN Head = BytesToBoundary(Destination, Length);
  for (UINTN Index = 0; Index < Head; Index++) {
    Destination[Index] = Source[Index];
  }
  Destination += Head;
  Source += Head;
  Length -= Head;

  UINTN Blocks = Length / MEMORY_BLOCK_SIZE;
  if (Blocks != 0) {
    __m128i *To = (__m128i *)Destination;
    const __m128i *From = (const __m128i *)Source;
    UINTN Index = 0;
    for (; Index + 4 <= Blocks; Index += 4) {
      __m128i A = _mm_loadu_si128(From + Index);
      __m128i B = _mm_loadu_si128(From + Index + 1);
      __m128i C = _mm_loadu_si128(From + Index + 2);
      __m128i D = _mm_loadu_si128(From + Index + 3);
      _mm_stream_si128(To + Index, A);
      _mm_stream_si128(To + Index + 1, B);
      _mm_stream_si128(To + Index + 2, C);
      _mm_stream_si128(To + Index + 3, D);
    }
    for (; Index < Blocks; Index++) {
      _mm_stream_si128(To + Index, _mm_loadu_si128(From + Index));
    }
    _mm_sfence();
    Destination += Blocks * MEMORY_BLOCK_SIZE;
    Source += Blocks * MEMORY_BLOCK_SIZE;
    Length -= Blocks * MEMORY_BLOCK_SIZE;
  }

  for (UINTN Index = 0; Index < Length; Index++) {
    Destination[Index] = Source[Index];
  }
}

// Backward copy from the last byte, for a destination that lies above an
// overlapping source. Each 16-byte block is loaded whole before it is
// stored, and every later (lower) block lies below what was stored, so any
// distance between the two ranges is safe. Ordinary stores: the bytes just
// copied are usually read again soon.
static VOID CopyBackward(UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  UINTN Tail = (UINTN)(Destination + Length) & (MEMORY_BLOCK_SIZE - 1);
  if (Tail > Length) {
    Tail = Length;
  }
  while (Tail != 0) {
    Length--;
    Tail--;
    Destination[Length] = Source[Length];
  }
  while (Length >= MEMORY_BLOCK_SIZE) {
    Length -= MEMORY_BLOCK_SIZE;
    _mm_store_si128((__m128i *)(Destination + Length),
                    _mm_loadu_si128((const __m128i *)(Source + Length)));
  }
  while (Length != 0) {
    Length--;
    Destination[Length] = Source[Length];
  }
}

VOID *CopyBuffer(VOID *Destination, const VOID *Source, UINTN Length) {
  if (Destination == Source || Length == 0) {
    return Destination;
  }
  UINTN To = (UINTN)Destination;
  UINTN From = (UINTN)Source;
  if (From < To && From + (Length - 1) >= To) {
    CopyBackward((UINT8 *)Destination, (const UINT8 *)Source, Length);
  } else {
    CopyForward((UINT8 *)Destination, (const UINT8 *)Source, Length);
  }
  return Destination;
}

VOID *ZeroBuffer(VOID *Buffer, UINTN Length) {
  StoreRepeated((UINT8 *)Buffer, Length, 0);
  return Buffer;
}

VOID *FillBuffer(VOID *Buffer, UINTN Length, UINT8 Value) {
  StoreRepeated((UINT8 *)Buffer, Length, Value);
  return Buffer;
}

// ---------------------------------------------------------------------------
// PCI configuration reads. Interrupts are off while the address port holds
// this driver's address, and the address port gets its previous value back,
// so that an interrupt handler using the same mechanism is not disturbed.

static UINT32 PciConfigAddress(UINT32 PciAddress) {
  return PCI_CONFIG_ADDRESS_ENABLE | ((PciAddress >> 4) & PCI_CONFIG_ADDRESS_BUS_DEVICE_FUNCTION_MASK) |
         (PciAddress & PCI_CONFIG_ADDRESS_REGISTER_MASK);
}

// One configuration read of Width bytes (1, 2 or 4) at the data port lane
// the register's low address bits select.
static UINT32 PciConfigRead(UINT32 PciAddress, UINTN Width) {
  BOOLEAN InterruptsWereEnabled = SaveAndDisableInterrupts();
  UINT32 SavedAddress = IoRead32(PCI_CONFIG_ADDRESS_PORT);
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, PciConfigAddress(PciAddress));
  UINT32 Value;
  if (Width == 1) {
    Value = IoRead8((UINT16)(PCI_CONFIG_DATA_PORT + (PciAddress & 3u)));
  } else if (Width == 2) {
    Value = IoRead16((UINT16)(PCI_CONFIG_DATA_PORT + (PciAddress & 2u)));
  } else {
    Value = IoRead32((UINT16)PCI_CONFIG_DATA_PORT);
  }
  IoWrite32(PCI_CONFIG_ADDRESS_PORT, SavedAddress);
  RestoreInterrupts(InterruptsWereEnabled);
  return Value;
}

UINT8 PciRead8(UINT32 PciAddress) {
  return (UINT8)PciConfigRead(PciAddress, 1);
}

UINT16 PciRead16(UINT32 PciAddress) {
  return (UINT16)PciConfigRead(PciAddress, 2);
}

UINT32 PciRead32(UINT32 PciAddress) {
  return PciConfigRead(PciAddress, 4);
}

// ---------------------------------------------------------------------------
// Display registers. No access is cached: each read goes to the hardware.

UINT32 DisplayRegRead(UINT32 Offset) {
  return MmioRead32((UINTN)mMmioBase + Offset);
}

VOID DisplayRegWrite(UINT32 Offset, UINT32 Value) {
  MmioWrite32((UINTN)mMmioBase + Offset, Value);
}

VOID DisplayRegUpdate(UINT32 Offset, UINT32 AndMask, UINT32 OrBits) {
  UINTN Address = (UINTN)mMmioBase + Offset;
  MmioWrite32(Address, (MmioRead32(Address) & AndMask) | OrBits);
}

VOID DisplayRegOr(UINT32 Offset, UINT32 OrBits) {
  UINTN Address = (UINTN)mMmioBase + Offset;
  MmioWrite32(Address, MmioRead32(Address) | OrBits);
}

VOID DisplayRegAnd(UINT32 Offset, UINT32 AndMask) {
  UINTN Address = (UINTN)mMmioBase + Offset;
  MmioWrite32(Address, MmioRead32(Address) & AndMask);
}

EFI_STATUS WaitForDisplayReg(UINT32 Offset, UINT32 Mask, UINT32 Value, UINT32 IntervalUs, UINT32 Count) {
  for (UINT32 Round = 0; Round < Count; Round++) {
    DelayMicroseconds(IntervalUs);
    if ((DisplayRegRead(Offset) & Mask) == Value) {
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

EFI_STATUS PollDisplayReg(UINT32 Offset, UINT32 Mask, UINT32 Value, UINT32 IntervalUs, UINT32 Count) {
  for (UINT32 Read = 0; Read < Count; Read++) {
    if ((DisplayRegRead(Offset) & Mask) == Value) {
      return EFI_SUCCESS;
    }
    if (IntervalUs != 0 && Read + 1 < Count) {
      DelayMicroseconds(IntervalUs);
    }
  }
  return EFI_TIMEOUT;
}

// ---------------------------------------------------------------------------
// 64-bit division by shift and subtract: the image carries no compiler
// runtime, so no 64-bit '/' or '%' may appear anywhere in the driver.

UINT64 DivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder) {
  if (Divisor == 0 || Divisor > Dividend) {
    if (Remainder != NULL) {
      *Remainder = Divisor == 0 ? 0 : Dividend;
    }
    return 0;
  }
  if ((Dividend >> 32) == 0) {
    // Both fit 32 bits: one native division.
    UINT32 Quotient32 = (UINT32)Dividend / (UINT32)Divisor;
    if (Remainder != NULL) {
      *Remainder = (UINT32)Dividend - Quotient32 * (UINT32)Divisor;
    }
    return Quotient32;
  }

  // Align the divisor's top bit with the dividend's, then take one quotient
  // bit per step: at most 64 steps.
  unsigned Shift = (unsigned)(__builtin_clzll(Divisor) - __builtin_clzll(Dividend));
  UINT64 Shifted = Divisor << Shift;
  UINT64 Quotient = 0;
  UINT64 Rest = Dividend;
  for (unsigned Step = 0; Step <= Shift; Step++) {
    Quotient <<= 1;
    if (Rest >= Shifted) {
      Rest -= Shifted;
      Quotient |= 1;
    }
    Shifted >>= 1;
  }
  if (Remainder != NULL) {
    *Remainder = Rest;
  }
  return Quotient;
}
