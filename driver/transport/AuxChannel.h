// The DisplayPort AUX channels: native (DPCD) and I2C-over-AUX requests to a
// DisplayPort or eDP sink, polled, one transaction at a time. Three
// channels, one beside each DisplayPort-capable port.
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

// Channel identifiers as the video table gives them.
#define AUX_CHANNEL_1 0x10u
#define AUX_CHANNEL_2 0x20u
#define AUX_CHANNEL_3 0x30u

// AUX control registers (offsets from BAR0); the five data registers follow
// each one.
#define AUX_CONTROL_1_REG 0x1E4110u
#define AUX_CONTROL_2_REG 0x1E4210u
#define AUX_CONTROL_3_REG 0x1E4310u
#define AUX_DATA_REG_COUNT 5u
#define AUX_DATA_REG(ControlOffset, Index) ((ControlOffset) + 4u + 4u * (Index))

// AUX control: send (reads 1 while busy), done and the two error flags
// (write 1 to clear), the time-out select, the message size (the bytes to
// send; after a transfer the bytes received, reply code included), the
// precharge count and the bit-clock divider. Every other bit is written
// back as read.
REGISTER_BIT(AUX_CONTROL, SEND_BUSY, 31);
REGISTER_BIT(AUX_CONTROL, DONE, 30);
REGISTER_BIT(AUX_CONTROL, TIMEOUT_ERROR, 28);
REGISTER_FIELD(AUX_CONTROL, TIMEOUT_SELECT, 26, 2);
REGISTER_BIT(AUX_CONTROL, RECEIVE_ERROR, 25);
REGISTER_FIELD(AUX_CONTROL, SIZE, 20, 5);
REGISTER_FIELD(AUX_CONTROL, PRECHARGE, 16, 4);
REGISTER_FIELD(AUX_CONTROL, BIT_CLOCK_DIVIDER, 0, 11);
#define AUX_CONTROL_ERRORS (AUX_CONTROL_TIMEOUT_ERROR | AUX_CONTROL_RECEIVE_ERROR)
// The timing fields, set before every request: time-out select 01b,
// precharge count 5, bit-clock divider 100.
#define AUX_CONTROL_TIMING \
  (AUX_CONTROL_TIMEOUT_SELECT_MASK | AUX_CONTROL_PRECHARGE_MASK | AUX_CONTROL_BIT_CLOCK_DIVIDER_MASK)
#define AUX_TIMING_TIMEOUT_SELECT 1u
#define AUX_TIMING_PRECHARGE 5u
#define AUX_TIMING_BIT_CLOCK_DIVIDER 100u

// Data register 0 after a transfer: the reply code in bits 31:24, the I2C
// reply in bits 31:30 and the native reply in bits 29:28.
REGISTER_FIELD(AUX_DATA, I2C_REPLY, 30, 2);
REGISTER_FIELD(AUX_DATA, NATIVE_REPLY, 28, 2);

// Polling bounds: the busy and done bits are read every 10 us, up to 200
// reads (2 ms, longer than the channel's own reply timeout, after which it
// sets done with the timeout error), so a reply is taken within 10 us of
// its end.
#define AUX_POLL_INTERVAL_US 10u
#define AUX_POLL_LIMIT 200u
#define AUX_TRANSFER_ATTEMPTS 10u
#define AUX_TRANSFER_RETRY_DELAY_US 500u
#define AUX_REQUEST_ATTEMPTS 30u
#define AUX_REQUEST_RETRY_DELAY_US 500u

// Request commands (DisplayPort AUX syntax).
#define AUX_REQUEST_NATIVE 0x8u
#define AUX_REQUEST_I2C 0x0u
#define AUX_REQUEST_MOT 0x4u
#define AUX_REQUEST_READ 0x1u
#define AUX_REQUEST_NATIVE_WRITE 0x8u
#define AUX_REQUEST_NATIVE_READ 0x9u
#define AUX_REQUEST_I2C_WRITE_MOT 0x4u
#define AUX_REQUEST_I2C_READ_MOT 0x5u
#define AUX_REQUEST_I2C_WRITE 0x0u
#define AUX_REQUEST_I2C_READ 0x1u

// Reply codes (byte 0 of a reply): native in bits 5:4, I2C in bits 7:6.
#define AUX_REPLY_ACK 0u
#define AUX_REPLY_NACK 1u
#define AUX_REPLY_DEFER 2u
#define AUX_REPLY_RESERVED 3u
#define AUX_NATIVE_REPLY(Word0) FIELD_GET(AUX_DATA, NATIVE_REPLY, Word0)
#define AUX_I2C_REPLY(Word0) FIELD_GET(AUX_DATA, I2C_REPLY, Word0)

#define AUX_MESSAGE_WORDS 5u
#define AUX_MESSAGE_BYTES 20u
#define AUX_MAX_DATA 16u          // data bytes in one request
#define AUX_HEADER_SIZE 4u        // command, address, length
#define AUX_ADDRESS_ONLY_SIZE 3u  // command and address

// I2C target of the EDID behind an AUX channel.
#define AUX_EDID_I2C_ADDRESS 0x50u
#define AUX_EDID_SEGMENT_I2C_ADDRESS 0x30u  // the E-DDC segment pointer

// DPCD addresses.
#define DPCD_REVISION 0x000u
#define DPCD_MAX_LINK_RATE 0x001u
#define DPCD_MAX_LANE_COUNT 0x002u
#define DPCD_MAX_DOWNSPREAD 0x003u
#define DPCD_DOWN_STREAM_PORT_PRESENT 0x005u
#define DPCD_LINK_BW_SET 0x100u
#define DPCD_LANE_COUNT_SET 0x101u
#define DPCD_TRAINING_PATTERN_SET 0x102u
#define DPCD_TRAINING_LANE0_SET 0x103u
#define DPCD_SINK_COUNT 0x200u
#define DPCD_LANE0_1_STATUS 0x202u
#define DPCD_LANE2_3_STATUS 0x203u
#define DPCD_LANE_ALIGN_STATUS_UPDATED 0x204u
#define DPCD_ADJUST_REQUEST_LANE0_1 0x206u
#define DPCD_ADJUST_REQUEST_LANE2_3 0x207u
#define DPCD_SET_POWER 0x600u
#define DPCD_SET_POWER_NORMAL 0x01u
#define DPCD_SET_POWER_STATE_MASK 0x07u
#define DPCD_EDP_REVISION 0x700u

// A message as it goes into the five data registers, bytes big-endian in
// each word (message byte 0 is bits 31:24 of word 0).
typedef struct {
  UINT32 Word[AUX_MESSAGE_WORDS];
} AUX_MESSAGE;

// Offset of the channel's control register, or 0 for an unknown channel.
UINT32 GetAuxControlOffset(UINT8 AuxChannel);

// Builds a request: header (command, 16-bit address, length - 1 unless
// Length is 0, which makes an address-only request) and, when Data is not
// null, Length data bytes after it. *SendSize gets the bytes to send: 3 for
// address-only, 4 for a read (Data null), 4 + Length for a write.
// EFI_INVALID_PARAMETER when Length is above 16.
EFI_STATUS BuildAuxMessage(UINT8 Request, UINT16 Address, UINT32 Length, const UINT8 *Data,
                           AUX_MESSAGE *Message, UINT32 *SendSize);

// Reply data bytes 0 .. Count - 1 of a reply held in the data register
// words (the reply code in bits 31:24 of word 0 is skipped). Count is cut to
// the 19 data bytes the registers can hold.
VOID UnpackAuxReplyData(const UINT32 Words[AUX_MESSAGE_WORDS], UINT32 Count, UINT8 *Buffer);

// Moves one prepared message and its reply. EFI_SUCCESS with the number of
// reply data bytes in *ReplySize, EFI_TIMEOUT when the channel stays busy or
// 10 transfers in a row fail, EFI_INVALID_PARAMETER for an unknown channel.
EFI_STATUS AuxTransfer(UINT8 AuxChannel, UINT32 SendSize, UINT32 *ReplySize, const AUX_MESSAGE *Message);

// Copies reply data bytes out of the channel's data registers.
VOID AuxReadReplyData(UINT8 AuxChannel, UINT32 Count, UINT8 *Buffer);

// Native (Request 0x8) or I2C-over-AUX (0x4, 0x0) read and write of up to 16
// bytes. Length 0 is an address-only I2C request. An unknown channel, a
// native request of length 0, a length above 16 or a null buffer with a
// length gives EFI_INVALID_PARAMETER before any register is touched.
// @retval EFI_SUCCESS            done (a read: Length bytes in Buffer).
// @retval EFI_INVALID_PARAMETER  as above.
// @retval EFI_DEVICE_ERROR       the sink refused, deferred or replied short
//                                past the retries.
// @retval other                  the status of the transfer (EFI_TIMEOUT).
EFI_STATUS AuxRead(UINT8 AuxChannel, UINT8 Request, UINT16 Address, UINT32 Length, UINT8 *Buffer);
EFI_STATUS AuxWrite(UINT8 AuxChannel, UINT8 Request, UINT16 Address, UINT32 Length, const UINT8 *Buffer);

// Reads Length bytes from offset 0 of the EDID behind the channel
// (I2C-over-AUX at address 0x50, in chunks of 16).
// @retval EFI_SUCCESS            read.
// @retval EFI_INVALID_PARAMETER  a null buffer.
// @retval other                  the status of the AUX request that failed.
EFI_STATUS AuxReadEdid(UINT8 AuxChannel, UINT32 Length, UINT8 *Buffer);
// The same from word offset Offset of EDID segment Segment (256 bytes
// each): for a segment other than 0 the E-DDC segment pointer is written
// first, in the same I2C transaction.
EFI_STATUS AuxReadEdidSegment(UINT8 AuxChannel, UINT8 Segment, UINT8 Offset, UINT32 Length, UINT8 *Buffer);
