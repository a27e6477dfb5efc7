// The caller's reply file BBSID.MSG, block by block, as pure functions over
// bytes: no host file is touched here, so the fuzzer drives the same code.
//
// The file is a sequence of 128-byte blocks. Block 0 names the BBS in its
// first 6 bytes (blanks after the id). Then each reply: a header block and
// (blocks - 1) * 128 bytes of text, lines ended by the byte E3h.
//
// Reply header block (offsets from 0; numbers are decimal text, blanks
// around them ignored, anything else reads as 0):
//   off  size  field
//     0     1  status: '*' or '+' a private reply
//     1     7  conference number of the target subboard
//     8     8  date "mm-dd-yy": month at 8, day at 11, year at 14
//    16     5  time "hh:mm": hour at 16, minute at 19
//    21    25  to (trailing blanks dropped)
//    46    25  from
//    71    25  subject
//    96    12  password (not read)
//   108     8  number of the message replied to, 0 = none
//   116     6  blocks of this reply, the header block included
//   122     6  (not read)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/message_text.h"

namespace telmor {

constexpr size_t kReplyBlockSize = 128;
// A reply's text is held in one buffer of this size; a reply announcing
// this much text or more ends the import.
constexpr int64_t kReplyTextLimit = 32000;
// No stored line of a reply is longer; a longer line is wrapped.
constexpr size_t kReplyLineWidth = 76;

// Decimal text with blanks around it (an optional sign in front); anything
// else, or nothing, reads as 0.
int64_t ReplyNumber(std::string_view field);

// Block 0 belongs to this BBS: its first 6 bytes, trailing blanks removed,
// equal the id exactly (case counts). A block shorter than 6 bytes is
// never this BBS's.
bool IsOwnReplyFile(std::span<const uint8_t> block0, std::string_view bbs_id);

struct ReplyHeader {
  char status = ' ';
  int32_t conference = 0;
  uint8_t month = 0, day = 0, year = 0;  // the year as two digits
  uint8_t hour = 0, minute = 0;
  std::string to, from, subject;
  int32_t reference = 0;  // message number replied to; 0 or less = none
  int64_t blocks = 0;

  bool IsPrivate() const { return status == '*' || status == '+'; }
  // Bytes of text after the header block, (blocks - 1) * 128; 0 when the
  // count is 1 or less.
  int64_t TextLength() const;
};

// Reads a header block (128 bytes; a shorter span reads as blanks beyond
// its end). A date or time part outside 0..255 reads as 0; a conference or
// reference number beyond 32 bits reads as 0.
ReplyHeader ParseReplyHeader(std::span<const uint8_t> block);

// The reply is a command for the door: the first 6 characters of To,
// trailing blanks removed and in upper case, equal the program name in
// upper case.
bool IsControlMessage(std::string_view to, std::string_view program_name);

// The reader's tear line: "---" alone, or "--- " and the reader's name
// (trailing blanks and control bytes aside).
bool IsTearLine(std::string_view line);

// Fields a reader with the extension sends whole at the very top of the
// text, each as a line of its own ended by E3h: "To: ", "From: " or
// "Subject: " and the field; one empty line closes the block. Empty fields
// are fields the text did not carry.
struct ReplyKludges {
  std::string to, from, subject;
};

// Takes the kludge lines from the top of a reply's raw text (and the one
// empty line after them) and gives the fields; the text keeps everything
// after the block, and ends at a 0 byte as a prepared text does. A text
// that does not begin with a kludge line keeps all of that. The values lose trailing blanks and control bytes; when a field
// comes twice the first one counts.
ReplyKludges TakeReplyKludges(std::string& text);

// The reply's text made ready for its lines: cut at a 0 byte, trailing
// bytes 0..32 removed, and with `strip_tear_lines` every tear line removed
// with its line end (other hyphens stay).
std::string PrepareReplyText(std::string_view raw, bool strip_tear_lines);

// The line list of a prepared text, one or more stored lines for each line
// of the text (ended by E3h, the last one by the end of the text): a line
// longer than 76 characters is wrapped at its last blank within the first
// 77 (that blank dropped), or at 76 where there is none, and goes on in the
// next stored line, so nothing is lost. What follows the last E3h loses
// trailing bytes 0..32 and is added when something is left; the tag line
// comes last. Every line of the text is kept, however many there are.
LineList ReplyLineList(std::string_view prepared, std::string_view tag_line);

// " * " program " " version " #" serial.
std::string ReplyTagLine(std::string_view program_name, std::string_view version_text,
                         std::string_view packet_serial);

// Where the reply file's bytes come from. Read returns the bytes read (fewer
// at the end, 0 there) or -1 on an error.
class ReplySource {
 public:
  virtual ~ReplySource() = default;
  virtual int64_t Read(uint8_t* buffer, size_t count) = 0;
};

// A reply file held in memory.
class SpanReplySource : public ReplySource {
 public:
  explicit SpanReplySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int64_t Read(uint8_t* buffer, size_t count) override;

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

struct Reply {
  ReplyHeader header;
  std::string text;  // the bytes read after the header block, as read
};

// Walks a reply file. Every step reads forward only and at most 32000 bytes
// at a time, so any file ends the walk: a block count of 1 or less, a text
// of 32000 bytes or more, or a header block that does not arrive whole ends
// it quietly, keeping the replies read before.
class ReplyFileReader {
 public:
  explicit ReplyFileReader(ReplySource& source) : source_(source) {}

  // Reads block 0; false when it does not arrive whole or names another BBS.
  bool ReadBlockZero(std::string_view bbs_id);
  // Reads the first header block (after block 0).
  void ReadFirstHeader();
  // The next reply, its text read; false at the end of the walk.
  bool Next(Reply& reply);
  // A read reported an error on the way.
  bool ReadFailed() const { return read_failed_; }

 private:
  // Reads up to `count` bytes, as many as arrive.
  size_t read_some(uint8_t* buffer, size_t count);
  void read_header();

  ReplySource& source_;
  uint8_t block_[kReplyBlockSize] = {};
  bool have_header_ = false;
  bool read_failed_ = false;
};

}  // namespace telmor
