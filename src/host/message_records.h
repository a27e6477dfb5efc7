// The records of a message base: the base header, the message headers and
// the text blocks, as named fields. The byte layouts are in
// message_records.cpp, the one file that reads and writes them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/area_list.h"
#include "host/shared_layout.h"
#include "platform/bytes.h"

namespace telmor {

constexpr uint16_t kMessageHeaderSize = 256;
constexpr uint16_t kTextBlockSize = 256;
constexpr int64_t kBaseHeaderOffset = 12;
constexpr uint32_t kBaseHeaderSize = 128;
constexpr int32_t kIndexSlots = 1024;
constexpr int64_t kNumberIndexOffset = 140;
constexpr int64_t kIdentityIndexOffset = 4236;
// Where the first header of a header file written by the door lies.
constexpr int32_t kHeaderDataStart = 8332;
constexpr size_t kMaxPieceLength = 250;

struct BaseHeader {
  int16_t access_level = 0;
  AttributeSet read_attributes = 0;
  std::string title;      // at most 40
  std::string moderator;  // at most 25
  int32_t max_messages = 0;
  uint8_t purge = 0;  // non-zero: the oldest messages beyond the maximum go
  uint8_t pack = 0;   // non-zero: new texts are stored packed
  int32_t message_count = 0;
  int32_t last_number = 0;  // the last MessageNumber given out
  int32_t lowest = 0;       // 0 = empty base
  int32_t highest = 0;
  uint8_t join = 0;  // non-zero: callers may join by command
  AttributeSet write_attributes = 0;
  Bytes raw;  // the 128 bytes as read; bytes the door does not use stay as they were
};

BaseHeader DecodeBaseHeader(std::span<const uint8_t> bytes);
Bytes EncodeBaseHeader(const BaseHeader& h);

struct MessageHeader {
  uint8_t status = 0;  // FFh: a free record
  int32_t number = 0;  // MessageNumber, key of the number index
  int32_t id = 0;      // MessageId, key of the identity index
  int32_t number_chain_next = 0;    // next header record of this number chain
  int32_t identity_chain_next = 0;  // next header record of this identity chain
  int32_t first_block = 0;          // first text block, 0 = no text
  std::string from;                 // at most 25
  int32_t from_user = 0;            // the writer's USER.SL2 record
  std::string to;                   // at most 25
  std::string subject;              // at most 40
  uint8_t hour = 0, minute = 0;
  std::array<uint8_t, 3> date{};  // two-digit year, month, day
  int32_t read_count = 0;
  int32_t reply_count = 0;
  uint8_t keep = 0;
  int32_t prev_number = 0;  // posting order
  int32_t next_number = 0;
  int32_t thread_prev = 0;  // MessageId of the thread's neighbours
  int32_t thread_next = 0;
  int32_t thread_first = 0;
  int32_t latest_reply = 0;
  int32_t reply_to = 0;
  int32_t mail_prev = 0;  // MessageNumber in the addressee's mail chain
  int32_t mail_next = 0;
  uint16_t network_mark = 0;
  int32_t next_hint = 0;       // header record of next_number, 0 = no hint
  int32_t mail_next_hint = 0;  // header record of mail_next, 0 = no hint
  Bytes raw;  // the record as read; bytes the door does not use stay as they were
};

MessageHeader DecodeMessageHeader(std::span<const uint8_t> bytes);
// The same into a header already made: its texts and raw bytes keep the
// room they have, so a walk over many headers allocates nothing per header.
void DecodeMessageHeaderInto(std::span<const uint8_t> bytes, MessageHeader& h);
Bytes EncodeMessageHeader(const MessageHeader& h);

struct TextBlock {
  uint8_t use_count = 1;  // FFh: a free record
  std::string piece;      // at most 250
  int32_t next = 0;       // 0 = last block
};

TextBlock DecodeTextBlock(std::span<const uint8_t> bytes);
// A block's piece and link as a view into its bytes.
struct TextBlockView {
  uint8_t use_count = 1;
  std::string_view piece;
  int32_t next = 0;
};
TextBlockView DecodeTextBlockView(std::span<const uint8_t> bytes);
Bytes EncodeTextBlock(const TextBlock& b);
// Changes only the use count of a stored block; its other bytes stay.
void SetTextBlockUseCount(std::span<uint8_t> block, uint8_t use_count);

}  // namespace telmor
