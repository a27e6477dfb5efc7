// A subboard's message base: the header file (.HDR: a base header, a number
// index and an identity index of 1024 chains each, then one 256-byte header
// per message), the text file (.MSG: texts in chained 256-byte blocks) and
// the member file (.MBR). The door has one open base at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "host/area_list.h"
#include "host/message_text.h"
#include "host/shared_file.h"
#include "host/users.h"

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
constexpr uint8_t kFreeRecordMark = 0xFF;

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
Bytes EncodeMessageHeader(const MessageHeader& h);

struct TextBlock {
  uint8_t use_count = 1;  // FFh: a free record
  std::string piece;      // at most 250
  int32_t next = 0;       // 0 = last block
};

TextBlock DecodeTextBlock(std::span<const uint8_t> bytes);
Bytes EncodeTextBlock(const TextBlock& b);

enum BaseFile : unsigned {
  kHeaderFile = 1,
  kTextFile = 2,
  kMemberFile = 4,
  kAllBaseFiles = kHeaderFile | kTextFile | kMemberFile,
};

struct MessageBase {
  SharedFile header_file;
  SharedFile text_file;
  SharedFile member_file;
  std::string name;  // the subboard's name, at most 8
  BaseHeader header;
};

MessageBase& message_base();

// Opens the requested files of the named subboard's base (found in the
// loaded subboard list): data path + name + ".HDR", ".MSG", ".MBR". Opening
// the header file closes whatever was open, reads the base header and lets
// it refresh the subboard's entry. True when every requested file opened;
// files opened before a failure stay open until CloseMessageBase.
bool OpenMessageBase(std::string_view name, unsigned files);
void CloseMessageBase();
// The base header read again from the header file.
void ReadBaseHeader();

enum class HeaderIndex { kNumber, kIdentity };

// The index slot of a key: key mod 1024, a negative remainder made
// non-negative, so that every key lands inside its index. Reading and
// writing use this one rule.
int32_t IndexSlot(int32_t key);
int64_t IndexEntryOffset(HeaderIndex index, int32_t key);
int32_t ReadIndexEntry(HeaderIndex index, int32_t key);

// Header record n of the open base into h, or h into record n.
void ReadHeaderRecord(int32_t n, MessageHeader& h);
void WriteHeaderRecord(int32_t n, const MessageHeader& h);

// The record number of the header with this key, 0 when there is none.
// A hint that holds the key is taken at once; otherwise the key's chain is
// walked in its descending key order. On 0 the buffer holds the last record
// read (its old contents when nothing was read). A chain that does not
// descend, or leaves the file, ends the search there.
int32_t ReadHeaderByNumber(MessageHeader& buffer, HeaderIndex index, int32_t key, int32_t hint);

// Appends the lines of the text from block `first` to the list (a new list
// when `fresh`). Lines are cut at 255 characters; a last part without its
// carriage return is dropped. A block chain that leaves the file or comes
// back to a block already read ends there.
void ReadMessageText(int32_t first, LineList& list, bool fresh);

// Walks the base in posting order (next_number, next_hint) or a mail chain
// (mail_next, mail_next_hint). Each header is read at most once and never
// more headers than the file holds, so a damaged chain that loops ends
// where it comes back.
enum class ChainLink { kPosting, kMail };

class MessageChain {
 public:
  MessageChain(ChainLink link, int32_t first_number, int32_t first_hint = 0);
  // The next header of the chain into h and its record number; 0 at the end
  // of the chain, at a message not found, or where the chain loops.
  int32_t Next(MessageHeader& h);

 private:
  ChainLink link_;
  int32_t number_;
  int32_t hint_;
  int32_t steps_ = 0;
  std::unordered_set<int32_t> seen_;
};

// The caller wrote the message: the writer's record number is the caller's
// (the configuration's current user record) and the from name is the
// caller's name exactly.
bool IsFromCaller(const MessageHeader& h, const UserRecord& caller);

}  // namespace telmor
