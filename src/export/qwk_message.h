// MESSAGES.DAT, the body of a QWK packet: 128-byte blocks counted from 1.
// Block 1 is the banner; then every message is one header block and its
// text blocks. A text is each line followed by the byte E3h, padded with
// blanks to whole blocks.
//
// Header block (text fields left-aligned and blank-padded in their slots):
//   off  size  field
//     0     1  status: ' ' a subboard message, '*' private mail
//     1     7  message number
//     8     8  date "mm-dd-yy"
//    16     5  time "hh:mm"
//    21    25  to
//    46    25  from
//    71    25  subject
//    96    12  password (blanks)
//   108     8  number of the message replied to ("0": none)
//   116     6  blocks of the message, the header block included
//   122     1  E1h active; E2h for a message in a free record
//   123     2  conference number, low 16 bits, little-endian
//   125     3  blanks
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "export/packet_file.h"
#include "export/qwk_files.h"
#include "host/base_reader.h"
#include "host/message_base.h"
#include "host/message_text.h"
#include "platform/bytes.h"

namespace telmor {

constexpr size_t kQwkBlockSize = 128;
constexpr size_t kMaxQwkText = 32000;
constexpr uint8_t kQwkLineEnd = 0xE3;
constexpr const char* kMessagesFileName = "MESSAGES.DAT";

struct QwkHeaderBlock {
  char status = ' ';
  int32_t number = 0;
  std::string date;  // "mm-dd-yy"
  std::string time;  // "hh:mm"
  std::string to;
  std::string from;
  std::string subject;
  int32_t reference = 0;
  int32_t blocks = 0;
  bool active = true;
  int32_t conference = 0;
};

Bytes EncodeQwkHeaderBlock(const QwkHeaderBlock& b);
// The same into 128 bytes (`out` holds at least that many).
void EncodeQwkHeaderBlockInto(const QwkHeaderBlock& b, std::span<uint8_t> out);

// Block 1: the door's name and version and our product notice.
std::string QwkBanner(std::string_view door_name, std::string_view door_version);

// A message's text in QWK form: `head` first (the kludge lines, or
// nothing), then each line without its trailing blanks and control
// characters, followed by E3h; a text without lines is the single byte E3h
// after the head. At most 32000 bytes: the line that does not fit is cut so
// that its E3h still fits, and nothing after it is added.
std::string QwkText(const LineList& lines, std::string_view head = {});

// The same built a line at a time in room of kMaxQwkText bytes that the
// caller holds (the packet's own buffer): the head, then AppendLine for
// every line while it gives true, then, when no line came, NoLines.
class QwkTextBuilder {
 public:
  QwkTextBuilder(char* room, std::string_view head);
  bool AppendLine(std::string_view line);
  void NoLines() { room_[size_++] = static_cast<char>(kQwkLineEnd); }
  size_t Size() const { return size_; }

 private:
  char* room_;
  size_t size_ = 0;
};

// With the extension, a field longer than its 25-character slot goes whole
// at the very top of the text as "To: ", "From: " or "Subject: " and the
// field, each line ended by E3h, the block followed by one empty line; the
// slot keeps the first 25 characters. Empty when every field fits.
std::string QwkKludgeLines(std::string_view to, std::string_view from, std::string_view subject);

// Blocks of a message whose text has n bytes: the header block and
// ceil(n / 128) text blocks.
int32_t QwkBlocks(size_t text_length);

// The number of the message the header replies to (found by its identity
// in the base), 0 when none or when it is gone.
[[nodiscard]] Result<int32_t> ReplyReference(BaseReader& reader, const MessageHeader& h);
[[nodiscard]] Result<int32_t> ReplyReference(MessageBase& base, const MessageHeader& h);

// Where the messages of one packet go.
struct QwkOutput {
  explicit QwkOutput(PacketFile& file) : messages(file) {}
  PacketFile& messages;
  int32_t last_record = 1;  // the last block written: 1 after the banner
  IndexFile* personal = nullptr;
  int32_t personal_count = 0;
  std::string caller_name;
  bool sysop_name_conversion = false;
  std::string sysop_name;
  bool extensions = false;  // long fields go as kludge lines too
  // Room kept from message to message: the header block's fields, and
  // where a message is built when MESSAGES.DAT's buffer cannot hold the
  // largest one.
  QwkHeaderBlock block;
  std::string spare;
  std::array<uint8_t, 3> block_date{};  // the header date block.date was made from
  bool block_dated = false;
};

// Writes the message of header h (of the base) for the conference:
// its header block and text blocks to MESSAGES.DAT, its index record to the
// conference's index file and, when it is addressed to the caller by his
// exact name, to PERSONAL.NDX.
// The base is read through `reader`, the scan's own.
[[nodiscard]] Status WriteQwkMessage(BaseReader& reader, char status, const MessageHeader& h,
                                     int32_t conference, IndexFile& area_index, QwkOutput& out);
[[nodiscard]] Status WriteQwkMessage(MessageBase& base, char status, const MessageHeader& h,
                                     int32_t conference, IndexFile& area_index, QwkOutput& out);

}  // namespace telmor
