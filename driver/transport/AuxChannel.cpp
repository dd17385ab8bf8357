// AUX channel transactions: request packing into the five data registers,
// the polled transfer with its retries, reply decoding for native and
// I2C-over-AUX reads and writes, and the EDID read behind the channel.
#include "transport/AuxChannel.h"

#include "platform/Platform.h"

// Reply data bytes the five data registers hold after the reply code.
#define AUX_REPLY_DATA_CAPACITY (AUX_MESSAGE_BYTES - 1u)

UINT32 GetAuxControlOffset(UINT8 AuxChannel) {
  switch (AuxChannel) {
    case AUX_CHANNEL_1:
      return AUX_CONTROL_1_REG;
    case AUX_CHANNEL_2:
      return AUX_CONTROL_2_REG;
    case AUX_CHANNEL_3:
      return AUX_CONTROL_3_REG;
    default:
      return 0;
  }
}

EFI_STATUS BuildAuxMessage(UINT8 Request, UINT16 Address, UINT32 Length, const UINT8 *Data,
                           AUX_MESSAGE *Message, UINT32 *SendSize) {
  if (Message == NULL || SendSize == NULL || Length > AUX_MAX_DATA) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 Word = 0; Word < AUX_MESSAGE_WORDS; Word++) {
    Message->Word[Word] = 0;
  }
  // Address bits 19:16 stay 0: the system's addresses are 16-bit.
  Message->Word[0] = ((UINT32)(Request & 0x0Fu) << 28) | ((UINT32)Address << 8);
  if (Length == 0) {
    *SendSize = AUX_ADDRESS_ONLY_SIZE;
    return EFI_SUCCESS;
  }
  Message->Word[0] |= Length - 1;
  if (Data == NULL) {
    *SendSize = AUX_HEADER_SIZE;
    return EFI_SUCCESS;
  }
  for (UINT32 Index = 0; Index < Length; Index++) {
    Message->Word[1 + Index / 4] |= (UINT32)Data[Index] << (24u - 8u * (Index % 4));
  }
  *SendSize = AUX_HEADER_SIZE + Length;
  return EFI_SUCCESS;
}

VOID UnpackAuxReplyData(const UINT32 Words[AUX_MESSAGE_WORDS], UINT32 Count, UINT8 *Buffer) {
  if (Count > AUX_REPLY_DATA_CAPACITY) {
    Count = AUX_REPLY_DATA_CAPACITY;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    UINT32 Byte = Index + 1;  // message byte 0 is the reply code
    Buffer[Index] = (UINT8)(Words[Byte / 4] >> (24u - 8u * (Byte % 4)));
  }
}

VOID AuxReadReplyData(UINT8 AuxChannel, UINT32 Count, UINT8 *Buffer) {
  UINT32 Control = GetAuxControlOffset(AuxChannel);
  if (Control == 0 || Buffer == NULL || Count == 0) {
    return;
  }
  if (Count > AUX_REPLY_DATA_CAPACITY) {
    Count = AUX_REPLY_DATA_CAPACITY;
  }
  UINT32 Words[AUX_MESSAGE_WORDS] = {0, 0, 0, 0, 0};
  UINT32 WordCount = (Count + 1 + 3) / 4;  // reply code and Count data bytes
  for (UINT32 Word = 0; Word < WordCount; Word++) {
    Words[Word] = DisplayRegRead(AUX_DATA_REG(Control, Word));
  }
  UnpackAuxReplyData(Words, Count, Buffer);
}

EFI_STATUS AuxTransfer(UINT8 AuxChannel, UINT32 SendSize, UINT32 *ReplySize, const AUX_MESSAGE *Message) {
  UINT32 Control = GetAuxControlOffset(AuxChannel);
  if (Control == 0 || ReplySize == NULL || Message == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  // Error flags left from an earlier transfer are cleared first.
  UINT32 Value = DisplayRegRead(Control);
  if ((Value & AUX_CONTROL_ERRORS) != 0) {
    DisplayRegWrite(Control, Value | AUX_CONTROL_ERRORS);
  }

  for (UINT32 Attempt = 0; Attempt < AUX_TRANSFER_ATTEMPTS; Attempt++) {
    for (UINT32 Word = 0; Word < AUX_MESSAGE_WORDS; Word++) {
      DisplayRegWrite(AUX_DATA_REG(Control, Word), Message->Word[Word]);
    }

    // Busy wait: a channel still busy after 200 reads ends the transfer at
    // once, without a further attempt. Both waits stall after every read,
    // the last included, and keep the value last read: the start is
    // written from it, the reply size read from it.
    for (UINT32 Read = 1;; Read++) {
      Value = DisplayRegRead(Control);
      DelayMicroseconds(AUX_POLL_INTERVAL_US);
      if ((Value & AUX_CONTROL_SEND_BUSY) == 0) {
        break;
      }
      if (Read >= AUX_POLL_LIMIT) {
        return EFI_TIMEOUT;
      }
    }

    DisplayRegWrite(Control, (Value & ~AUX_CONTROL_SIZE_MASK) | FIELD_PUT(AUX_CONTROL, SIZE, SendSize) |
                                 AUX_CONTROL_SEND_BUSY);

    BOOLEAN Done = FALSE;
    for (UINT32 Read = 0; Read < AUX_POLL_LIMIT && !Done; Read++) {
      Value = DisplayRegRead(Control);
      DelayMicroseconds(AUX_POLL_INTERVAL_US);
      Done = (Value & AUX_CONTROL_DONE) != 0;
    }

    if (!Done || (Value & AUX_CONTROL_ERRORS) != 0) {
      // Clear done and both error flags, then try again.
      DisplayRegWrite(Control, Value | AUX_CONTROL_DONE | AUX_CONTROL_ERRORS);
      DelayMicroseconds(AUX_TRANSFER_RETRY_DELAY_US);
      continue;
    }

    DisplayRegWrite(Control, Value | AUX_CONTROL_DONE);
    Value = DisplayRegRead(Control);
    UINT32 Received = FIELD_GET(AUX_CONTROL, SIZE, Value);
    if (Received == 0) {
      // Not even a reply code came back: the data registers hold no reply.
      DelayMicroseconds(AUX_TRANSFER_RETRY_DELAY_US);
      continue;
    }
    *ReplySize = Received - 1;
    return EFI_SUCCESS;
  }
  return EFI_TIMEOUT;
}

// Argument checks shared by reads and writes; nothing is touched before
// they pass.
static EFI_STATUS CheckAuxRequest(UINT8 AuxChannel, UINT8 Request, UINT32 Length, const VOID *Buffer) {
  if (GetAuxControlOffset(AuxChannel) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Request & AUX_REQUEST_NATIVE) != 0 && Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Length != 0 && Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Length > AUX_MAX_DATA) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Time-out select, precharge count and bit-clock divider, once per request.
static VOID SetAuxTiming(UINT8 AuxChannel) {
  DisplayRegUpdate(GetAuxControlOffset(AuxChannel), ~AUX_CONTROL_TIMING,
                   FIELD_PUT(AUX_CONTROL, TIMEOUT_SELECT, AUX_TIMING_TIMEOUT_SELECT) |
                       FIELD_PUT(AUX_CONTROL, PRECHARGE, AUX_TIMING_PRECHARGE) |
                       FIELD_PUT(AUX_CONTROL, BIT_CLOCK_DIVIDER, AUX_TIMING_BIT_CLOCK_DIVIDER));
}

// Checks a request and sets the channel's timing for it; *Native says
// whether it is a native request (else I2C over AUX).
static EFI_STATUS StartAuxRequest(UINT8 AuxChannel, UINT8 Request, UINT32 Length, const UINT8 *Buffer,
                                  BOOLEAN *Native) {
  EFI_STATUS Status = CheckAuxRequest(AuxChannel, Request, Length, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Native = (Request & AUX_REQUEST_NATIVE) != 0;
  SetAuxTiming(AuxChannel);
  return EFI_SUCCESS;
}

// One attempt of a request: the pause before each retry, the transfer, and
// the reply code (in *Reply) with the size of the reply's data.
static EFI_STATUS AuxAttempt(UINT8 AuxChannel, UINT32 Attempt, UINT32 SendSize, const AUX_MESSAGE *Message,
                             UINT32 *ReplySize, UINT32 *Reply) {
  if (Attempt != 0) {
    DelayMicroseconds(AUX_REQUEST_RETRY_DELAY_US);
  }
  *ReplySize = 0;
  EFI_STATUS Status = AuxTransfer(AuxChannel, SendSize, ReplySize, Message);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Reply = DisplayRegRead(AUX_DATA_REG(GetAuxControlOffset(AuxChannel), 0));
  return EFI_SUCCESS;
}

EFI_STATUS AuxRead(UINT8 AuxChannel, UINT8 Request, UINT16 Address, UINT32 Length, UINT8 *Buffer) {
  BOOLEAN Native;
  EFI_STATUS Status = StartAuxRequest(AuxChannel, Request, Length, Buffer, &Native);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN AddressOnly = Length == 0;

  Request |= AUX_REQUEST_READ;
  UINT32 Remaining = Length;

  for (UINT32 Attempt = 0; Attempt < AUX_REQUEST_ATTEMPTS; Attempt++) {
    // A short reply shrinks the next request to the bytes still missing; the
    // address is asked again (the sink's reply starts where it left off).
    AUX_MESSAGE Message;
    UINT32 SendSize = 0;
    UINT32 ReplySize;
    UINT32 Reply;
    (VOID) BuildAuxMessage(Request, Address, Remaining, NULL, &Message, &SendSize);
    Status = AuxAttempt(AuxChannel, Attempt, SendSize, &Message, &ReplySize, &Reply);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    switch (AUX_NATIVE_REPLY(Reply)) {
      case AUX_REPLY_NACK:
      case AUX_REPLY_RESERVED:
        return EFI_DEVICE_ERROR;
      case AUX_REPLY_DEFER:
        continue;
      default:
        break;
    }
    if (!Native) {
      switch (AUX_I2C_REPLY(Reply)) {
        case AUX_REPLY_RESERVED:
        case AUX_REPLY_NACK:
          return EFI_DEVICE_ERROR;
        case AUX_REPLY_DEFER:
          continue;
        default:
          if (AddressOnly) {
            return EFI_SUCCESS;
          }
          break;
      }
    }

    if (ReplySize == 0) {
      continue;
    }
    if (ReplySize >= Remaining) {
      // Bytes beyond those asked for are not copied.
      AuxReadReplyData(AuxChannel, Remaining, Buffer);
      return EFI_SUCCESS;
    }
    AuxReadReplyData(AuxChannel, ReplySize, Buffer);
    Buffer += ReplySize;
    Remaining -= ReplySize;
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS AuxWrite(UINT8 AuxChannel, UINT8 Request, UINT16 Address, UINT32 Length, const UINT8 *Buffer) {
  BOOLEAN Native;
  EFI_STATUS Status = StartAuxRequest(AuxChannel, Request, Length, Buffer, &Native);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN AddressOnly = Length == 0;

  AUX_MESSAGE Message;
  UINT32 SendSize;
  (VOID) BuildAuxMessage(Request, Address, Length, AddressOnly ? NULL : Buffer, &Message, &SendSize);

  for (UINT32 Attempt = 0; Attempt < AUX_REQUEST_ATTEMPTS; Attempt++) {
    UINT32 ReplySize;
    UINT32 Reply;
    Status = AuxAttempt(AuxChannel, Attempt, SendSize, &Message, &ReplySize, &Reply);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    switch (AUX_NATIVE_REPLY(Reply)) {
      case AUX_REPLY_RESERVED:
        return EFI_DEVICE_ERROR;
      case AUX_REPLY_DEFER:
        continue;
      case AUX_REPLY_NACK:
        if (!Native) {
          return EFI_INVALID_PARAMETER;
        }
        if (ReplySize != 0) {
          // Reply data byte 0: how many bytes the sink wrote.
          UINT8 Written = 0;
          AuxReadReplyData(AuxChannel, 1, &Written);
          if (Written == 0) {
            return EFI_UNSUPPORTED;
          }
        }
        continue;
      default:
        break;
    }
    if (Native) {
      return EFI_SUCCESS;
    }
    switch (AUX_I2C_REPLY(Reply)) {
      case AUX_REPLY_RESERVED:
        return EFI_DEVICE_ERROR;
      case AUX_REPLY_NACK:
        if (ReplySize == 0) {
          return EFI_DEVICE_ERROR;
        }
        continue;
      case AUX_REPLY_DEFER:
        continue;
      default:
        // An acknowledge that reports a byte count: the sink took only part.
        return (AddressOnly || ReplySize == 0) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    }
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS AuxReadEdid(UINT8 AuxChannel, UINT32 Length, UINT8 *Buffer) {
  return AuxReadEdidSegment(AuxChannel, 0, 0, Length, Buffer);
}

EFI_STATUS AuxReadEdidSegment(UINT8 AuxChannel, UINT8 Segment, UINT8 Offset, UINT32 Length, UINT8 *Buffer) {
  if (Buffer == NULL || GetAuxControlOffset(AuxChannel) == 0) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_STATUS Status = EFI_SUCCESS;
  // The segment pointer first, in the same I2C transaction (MOT kept: a
  // stop would set it back to 0).
  if (Segment != 0) {
    Status = AuxWrite(AuxChannel, AUX_REQUEST_I2C_WRITE_MOT, AUX_EDID_SEGMENT_I2C_ADDRESS, 1, &Segment);
  }
  // Address-only start, then the EDID's word offset.
  if (!EFI_ERROR(Status)) {
    Status = AuxWrite(AuxChannel, AUX_REQUEST_I2C_WRITE_MOT, AUX_EDID_I2C_ADDRESS, 0, NULL);
  }
  if (!EFI_ERROR(Status)) {
    Status = AuxWrite(AuxChannel, AUX_REQUEST_I2C_WRITE_MOT, AUX_EDID_I2C_ADDRESS, 1, &Offset);
  }
  if (EFI_ERROR(Status)) {
    // End the I2C transaction: address-only write without MOT.
    (VOID) AuxWrite(AuxChannel, AUX_REQUEST_I2C_WRITE, AUX_EDID_I2C_ADDRESS, 0, NULL);
    return Status;
  }

  // Address-only read start with MOT, then the data in chunks of 16.
  Status = AuxRead(AuxChannel, AUX_REQUEST_I2C | AUX_REQUEST_MOT, AUX_EDID_I2C_ADDRESS, 0, NULL);
  if (!EFI_ERROR(Status)) {
    UINT32 Wanted = Length;
    do {
      UINT32 Chunk = Wanted < AUX_MAX_DATA ? Wanted : AUX_MAX_DATA;
      Status = AuxRead(AuxChannel, AUX_REQUEST_I2C | AUX_REQUEST_MOT, AUX_EDID_I2C_ADDRESS, Chunk, Buffer);
      if (EFI_ERROR(Status)) {
        break;
      }
      Buffer += Chunk;
      Wanted -= Chunk;
    } while (Wanted > 0);
  }
  // The stop: address-only read without MOT. Its status is not looked at.
  (VOID) AuxRead(AuxChannel, AUX_REQUEST_I2C, AUX_EDID_I2C_ADDRESS, 0, NULL);
  return Status;
}
