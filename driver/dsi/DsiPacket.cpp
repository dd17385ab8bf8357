// DSI packets through the host's FIFOs: short packets (a header word) and
// long packets (payload words, then the header with the word count), in
// low-power or high-speed mode, on the packet's own port. The selection in
// force is put back afterwards, also when a FIFO wait times out.
#include "dsi/DsiController.h"

#define DSI_TYPE_DCS_SHORT_WRITE 0x05u
#define DSI_TYPE_GENERIC_SHORT_WRITE_1 0x13u
#define DSI_TYPE_DCS_SHORT_WRITE_1 0x15u
#define DSI_TYPE_GENERIC_SHORT_WRITE_2 0x23u
#define DSI_TYPE_GENERIC_LONG_WRITE 0x29u
#define DSI_TYPE_DCS_LONG_WRITE 0x39u
#define DSI_SHORT_PACKET_MAX 2u

static UINT32 DsiHeaderWord(const DSI_PACKET *Packet, UINT32 Data0, UINT32 Data1) {
  return FIELD_PUT(DSI_HEADER, DATA_TYPE, Packet->DataType) | FIELD_PUT(DSI_HEADER, CHANNEL, Packet->VirtualChannel) |
         FIELD_PUT(DSI_HEADER, DATA0, Data0) | FIELD_PUT(DSI_HEADER, DATA1, Data1);
}

// Word into a FIFO of the selected port once its full flag (Full) is clear;
// the wait's timeout writes nothing.
static EFI_STATUS WriteFifoWord(UINT32 Fifo, UINT32 Full, UINT32 Word) {
  EFI_STATUS Status = WaitDsiFifoStatus(Full, FALSE);
  if (!EFI_ERROR(Status)) {
    DsiWrite(Fifo, Word);
  }
  return Status;
}

// The header word into the packet's header FIFO (high-speed or low-power).
static EFI_STATUS WriteHeaderWord(const DSI_PACKET *Packet, UINT32 Header) {
  return Packet->HighSpeed ? WriteFifoWord(DSI_HS_HEADER_FIFO, DSI_FIFO_STATUS_HS_HEADER_FULL, Header)
                           : WriteFifoWord(DSI_LP_HEADER_FIFO, DSI_FIFO_STATUS_LP_HEADER_FULL, Header);
}

static EFI_STATUS DsiShortWrite(const DSI_PACKET *Packet, UINT32 Data0, UINT32 Data1) {
  UINT32 Saved = mDsiPortBase;
  EFI_STATUS Status = SelectDsiPort(Packet->PortId);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = WriteHeaderWord(Packet, DsiHeaderWord(Packet, Data0, Data1));
  mDsiPortBase = Saved;
  return Status;
}

static EFI_STATUS DsiLongWrite(const DSI_PACKET *Packet) {
  UINT32 Saved = mDsiPortBase;
  EFI_STATUS Status = SelectDsiPort(Packet->PortId);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 DataFifo = Packet->HighSpeed ? DSI_HS_DATA_FIFO : DSI_LP_DATA_FIFO;
  UINT32 DataFull = Packet->HighSpeed ? DSI_FIFO_STATUS_HS_DATA_FULL : DSI_FIFO_STATUS_LP_DATA_FULL;
  UINT32 Length = Packet->PayloadLength;
  if (Length > DSI_LONG_PACKET_MAX) {
    mDsiPortBase = Saved;
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 Offset = 0; Offset < Length && !EFI_ERROR(Status); Offset += 4) {
    UINT32 Word = 0;
    for (UINT32 Byte = 0; Byte < 4 && Offset + Byte < Length; Byte++) {
      Word |= (UINT32)Packet->Payload[Offset + Byte] << (8u * Byte);
    }
    Status = WriteFifoWord(DataFifo, DataFull, Word);
  }
  if (!EFI_ERROR(Status)) {
    Status = WriteHeaderWord(Packet, DsiHeaderWord(Packet, Length, Length >> 8));
  }
  mDsiPortBase = Saved;
  return Status;
}

EFI_STATUS DsiSendPacket(const DSI_PACKET *Packet) {
  if (Packet == NULL || Packet->PayloadLength == 0 || Packet->Payload == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Payload = Packet->Payload;
  switch (Packet->DataType) {
    case DSI_TYPE_DCS_SHORT_WRITE:
    case DSI_TYPE_GENERIC_SHORT_WRITE_1:
      if (Packet->PayloadLength > DSI_SHORT_PACKET_MAX) {
        return EFI_INVALID_PARAMETER;
      }
      return DsiShortWrite(Packet, Payload[0], 0);
    case DSI_TYPE_DCS_SHORT_WRITE_1:
    case DSI_TYPE_GENERIC_SHORT_WRITE_2:
      if (Packet->PayloadLength > DSI_SHORT_PACKET_MAX) {
        return EFI_INVALID_PARAMETER;
      }
      return DsiShortWrite(Packet, Payload[0], Packet->PayloadLength > 1 ? Payload[1] : 0);
    case DSI_TYPE_GENERIC_LONG_WRITE:
    case DSI_TYPE_DCS_LONG_WRITE:
      return DsiLongWrite(Packet);
    default:
      return EFI_INVALID_PARAMETER;
  }
}
