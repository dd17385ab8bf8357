// The four memory routines a C++ compiler may call on its own, even in
// freestanding code, for structure copies and initialisation of larger
// objects. The image links against nothing, so it carries them itself. The
// driver's own code uses CopyBuffer, ZeroBuffer and FillBuffer instead.
#include "Uefi.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  void *Result = Destination;
  __asm__ __volatile__("rep movsb"
                       : "+D"(Destination), "+S"(Source), "+c"(Length)
                       :
                       : "memory");
  return Result;
}

void *memset(void *Buffer, int Value, size_t Length) {
  void *Result = Buffer;
  __asm__ __volatile__("rep stosb"
                       : "+D"(Buffer), "+c"(Length)
                       : "a"((UINT8)Value)
                       : "memory");
  return Result;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if (To == From || Length == 0) {
    return Destination;
  }
  if (From < To && From + Length > To) {
    while (Length != 0) {
      Length--;
      To[Length] = From[Length];
    }
    return Destination;
  }
  return memcpy(Destination, Source, Length);
}

int memcmp(const void *Left, const void *Right, size_t Length) {
  const UINT8 *A = (const UINT8 *)Left;
  const UINT8 *B = (const UINT8 *)Right;
  for (size_t Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return (int)A[Index] - (int)B[Index];
    }
  }
  return 0;
}

}  // extern "C"
