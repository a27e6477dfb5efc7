// The records of a message base; the files that hold them are laid out in
// message_base.cpp.
// Base header (offsets in its 128 bytes):
//     0  2 access level     2  4 read attributes    6 41 title (max 40)
//    47 26 moderator       73  4 maximum kept      81  1 purge switch
//    82  1 pack switch     83  4 message count     87  4 last number given
//    91  4 lowest number   95  4 highest number   107  1 join switch
//   108  4 write attributes
// Message header (256 bytes):
//     0  1 status (FFh free)     1  4 MessageNumber         5  4 MessageId
//     9  4 number chain next    13  4 identity chain next  17  4 first text block
//    21 26 from (max 25)        47  4 writer's user record 51 26 to (max 25)
//    81 41 subject (max 40)    122  1 hour                123  1 minute
//   124  3 date (y, m, d)      127  4 read count          131  4 reply count
//   196  1 keep byte           198  4 previous number     202  4 next number
//   206  4 thread previous id  210  4 thread next id      214  4 thread first id
//   218  4 latest reply id     222  4 replies to id       226  4 mail previous number
//   230  4 mail next number    234  2 network mark        236  4 hint: record of next number
//   240  4 hint: record of mail next
// Text file (.MSG), 256-byte blocks after the shared-file header:
//     0  1 use count (FFh free)  1 251 piece (max 250)  252  4 next block, 0 = last
#include "host/message_records.h"

namespace telmor {
namespace {

namespace bh {
constexpr size_t kAccessLevel = 0;
constexpr size_t kReadAttributes = 2;
constexpr size_t kTitle = 6;
constexpr size_t kTitleWidth = 41;
constexpr size_t kModerator = 47;
constexpr size_t kModeratorWidth = 26;
constexpr size_t kMaxMessages = 73;
constexpr size_t kPurge = 81;
constexpr size_t kPack = 82;
constexpr size_t kMessageCount = 83;
constexpr size_t kLastNumber = 87;
constexpr size_t kLowest = 91;
constexpr size_t kHighest = 95;
constexpr size_t kJoin = 107;
constexpr size_t kWriteAttributes = 108;
}  // namespace bh

namespace mh {
constexpr size_t kStatus = 0;
constexpr size_t kNumber = 1;
constexpr size_t kId = 5;
constexpr size_t kNumberChainNext = 9;
constexpr size_t kIdentityChainNext = 13;
constexpr size_t kFirstBlock = 17;
constexpr size_t kFrom = 21;
constexpr size_t kNameWidth = 26;
constexpr size_t kFromUser = 47;
constexpr size_t kTo = 51;
constexpr size_t kSubject = 81;
constexpr size_t kSubjectWidth = 41;
constexpr size_t kHour = 122;
constexpr size_t kMinute = 123;
constexpr size_t kDate = 124;
constexpr size_t kReadCount = 127;
constexpr size_t kReplyCount = 131;
constexpr size_t kKeep = 196;
constexpr size_t kPrevNumber = 198;
constexpr size_t kNextNumber = 202;
constexpr size_t kThreadPrev = 206;
constexpr size_t kThreadNext = 210;
constexpr size_t kThreadFirst = 214;
constexpr size_t kLatestReply = 218;
constexpr size_t kReplyTo = 222;
constexpr size_t kMailPrev = 226;
constexpr size_t kMailNext = 230;
constexpr size_t kNetworkMark = 234;
constexpr size_t kNextHint = 236;
constexpr size_t kMailNextHint = 240;
}  // namespace mh

namespace tb {
constexpr size_t kUseCount = 0;
constexpr size_t kPiece = 1;
constexpr size_t kPieceWidth = 251;
constexpr size_t kNext = 252;
}  // namespace tb

}  // namespace

BaseHeader DecodeBaseHeader(std::span<const uint8_t> b) {
  BaseHeader h;
  h.access_level = GetI16(b, bh::kAccessLevel);
  h.read_attributes = GetU32(b, bh::kReadAttributes);
  h.title = GetText(b, bh::kTitle, bh::kTitleWidth);
  h.moderator = GetText(b, bh::kModerator, bh::kModeratorWidth);
  h.max_messages = GetI32(b, bh::kMaxMessages);
  h.purge = GetU8(b, bh::kPurge);
  h.pack = GetU8(b, bh::kPack);
  h.message_count = GetI32(b, bh::kMessageCount);
  h.last_number = GetI32(b, bh::kLastNumber);
  h.lowest = GetI32(b, bh::kLowest);
  h.highest = GetI32(b, bh::kHighest);
  h.join = GetU8(b, bh::kJoin);
  h.write_attributes = GetU32(b, bh::kWriteAttributes);
  h.raw.assign(b.begin(), b.end());
  h.raw.resize(kBaseHeaderSize, 0);
  return h;
}

Bytes EncodeBaseHeader(const BaseHeader& h) {
  Bytes b = h.raw;
  b.resize(kBaseHeaderSize, 0);
  PutI16(b, bh::kAccessLevel, h.access_level);
  PutU32(b, bh::kReadAttributes, h.read_attributes);
  PutText(b, bh::kTitle, bh::kTitleWidth, h.title);
  PutText(b, bh::kModerator, bh::kModeratorWidth, h.moderator);
  PutI32(b, bh::kMaxMessages, h.max_messages);
  PutU8(b, bh::kPurge, h.purge);
  PutU8(b, bh::kPack, h.pack);
  PutI32(b, bh::kMessageCount, h.message_count);
  PutI32(b, bh::kLastNumber, h.last_number);
  PutI32(b, bh::kLowest, h.lowest);
  PutI32(b, bh::kHighest, h.highest);
  PutU8(b, bh::kJoin, h.join);
  PutU32(b, bh::kWriteAttributes, h.write_attributes);
  return b;
}

MessageHeader DecodeMessageHeader(std::span<const uint8_t> b) {
  MessageHeader h;
  DecodeMessageHeaderInto(b, h);
  return h;
}

void DecodeMessageHeaderInto(std::span<const uint8_t> b, MessageHeader& h) {
  h.status = GetU8(b, mh::kStatus);
  h.number = GetI32(b, mh::kNumber);
  h.id = GetI32(b, mh::kId);
  h.number_chain_next = GetI32(b, mh::kNumberChainNext);
  h.identity_chain_next = GetI32(b, mh::kIdentityChainNext);
  h.first_block = GetI32(b, mh::kFirstBlock);
  h.from.assign(GetTextView(b, mh::kFrom, mh::kNameWidth));
  h.from_user = GetI32(b, mh::kFromUser);
  h.to.assign(GetTextView(b, mh::kTo, mh::kNameWidth));
  h.subject.assign(GetTextView(b, mh::kSubject, mh::kSubjectWidth));
  h.hour = GetU8(b, mh::kHour);
  h.minute = GetU8(b, mh::kMinute);
  for (size_t i = 0; i < h.date.size(); ++i) h.date[i] = GetU8(b, mh::kDate + i);
  h.read_count = GetI32(b, mh::kReadCount);
  h.reply_count = GetI32(b, mh::kReplyCount);
  h.keep = GetU8(b, mh::kKeep);
  h.prev_number = GetI32(b, mh::kPrevNumber);
  h.next_number = GetI32(b, mh::kNextNumber);
  h.thread_prev = GetI32(b, mh::kThreadPrev);
  h.thread_next = GetI32(b, mh::kThreadNext);
  h.thread_first = GetI32(b, mh::kThreadFirst);
  h.latest_reply = GetI32(b, mh::kLatestReply);
  h.reply_to = GetI32(b, mh::kReplyTo);
  h.mail_prev = GetI32(b, mh::kMailPrev);
  h.mail_next = GetI32(b, mh::kMailNext);
  h.network_mark = GetU16(b, mh::kNetworkMark);
  h.next_hint = GetI32(b, mh::kNextHint);
  h.mail_next_hint = GetI32(b, mh::kMailNextHint);
  h.raw.assign(b.begin(), b.end());
}

Bytes EncodeMessageHeader(const MessageHeader& h) {
  Bytes b = h.raw;
  if (b.size() < kMessageHeaderSize) b.resize(kMessageHeaderSize, 0);
  PutU8(b, mh::kStatus, h.status);
  PutI32(b, mh::kNumber, h.number);
  PutI32(b, mh::kId, h.id);
  PutI32(b, mh::kNumberChainNext, h.number_chain_next);
  PutI32(b, mh::kIdentityChainNext, h.identity_chain_next);
  PutI32(b, mh::kFirstBlock, h.first_block);
  PutText(b, mh::kFrom, mh::kNameWidth, h.from);
  PutI32(b, mh::kFromUser, h.from_user);
  PutText(b, mh::kTo, mh::kNameWidth, h.to);
  PutText(b, mh::kSubject, mh::kSubjectWidth, h.subject);
  PutU8(b, mh::kHour, h.hour);
  PutU8(b, mh::kMinute, h.minute);
  for (size_t i = 0; i < h.date.size(); ++i) PutU8(b, mh::kDate + i, h.date[i]);
  PutI32(b, mh::kReadCount, h.read_count);
  PutI32(b, mh::kReplyCount, h.reply_count);
  PutU8(b, mh::kKeep, h.keep);
  PutI32(b, mh::kPrevNumber, h.prev_number);
  PutI32(b, mh::kNextNumber, h.next_number);
  PutI32(b, mh::kThreadPrev, h.thread_prev);
  PutI32(b, mh::kThreadNext, h.thread_next);
  PutI32(b, mh::kThreadFirst, h.thread_first);
  PutI32(b, mh::kLatestReply, h.latest_reply);
  PutI32(b, mh::kReplyTo, h.reply_to);
  PutI32(b, mh::kMailPrev, h.mail_prev);
  PutI32(b, mh::kMailNext, h.mail_next);
  PutU16(b, mh::kNetworkMark, h.network_mark);
  PutI32(b, mh::kNextHint, h.next_hint);
  PutI32(b, mh::kMailNextHint, h.mail_next_hint);
  return b;
}

TextBlock DecodeTextBlock(std::span<const uint8_t> b) {
  const TextBlockView v = DecodeTextBlockView(b);
  TextBlock t;
  t.use_count = v.use_count;
  t.piece = std::string(v.piece);
  t.next = v.next;
  return t;
}

TextBlockView DecodeTextBlockView(std::span<const uint8_t> b) {
  TextBlockView t;
  t.use_count = GetU8(b, tb::kUseCount);
  t.piece = GetTextView(b, tb::kPiece, tb::kPieceWidth);
  t.next = GetI32(b, tb::kNext);
  return t;
}

Bytes EncodeTextBlock(const TextBlock& t) {
  Bytes b(kTextBlockSize, 0);
  PutU8(b, tb::kUseCount, t.use_count);
  PutText(b, tb::kPiece, tb::kPieceWidth, t.piece);
  PutI32(b, tb::kNext, t.next);
  return b;
}

void SetTextBlockUseCount(std::span<uint8_t> block, uint8_t use_count) {
  PutU8(block, tb::kUseCount, use_count);
}

}  // namespace telmor
