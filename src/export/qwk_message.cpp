/*
 * Turns a message header and its stored lines into whole 128-byte blocks and records where they
 * start. The text is laid down first, one block into the room, because the header block needs the
 * finished length. One QwkOutput serves all messages of a packet: its last_record must stand at
 * the banner before the first message and moves on by each message's blocks, since the index
 * records are taken from it.
 */
#include "export/qwk_message.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "export/export_screen.h"
#include "platform/dates.h"

namespace telmor {
namespace {

namespace qh {
// Offsets count from 0. The slots for the password and the last three bytes have no name here, as
// nothing but the blank fill reaches them.
constexpr size_t kStatus = 0;
constexpr size_t kNumber = 1, kNumberWidth = 7;
constexpr size_t kDate = 8, kDateWidth = 8;
constexpr size_t kTime = 16, kTimeWidth = 5;
constexpr size_t kTo = 21, kFrom = 46, kSubject = 71, kNameWidth = 25;
constexpr size_t kReference = 108, kReferenceWidth = 8;
constexpr size_t kBlocks = 116, kBlocksWidth = 6;
constexpr size_t kActive = 122;
constexpr size_t kConference = 123;
}  // namespace qh

constexpr uint8_t kActiveMark = 0xE1;
constexpr uint8_t kFreeMark = 0xE2;

// The most a message takes: its header block and a text of kMaxQwkText
// bytes in whole blocks.
constexpr size_t kMostMessageBytes =
    kQwkBlockSize + (kMaxQwkText + kQwkBlockSize - 1) / kQwkBlockSize * kQwkBlockSize;

constexpr const char* kEngineText = " via The HARVEN Engine 1.00";
constexpr const char* kNotice = "  Offline mail for Searchlight callers";

// A number in decimal, left-aligned in its slot.
void put_number(std::span<uint8_t> b, size_t off, size_t width, int32_t value) {
  // Sixteen characters hold any int32_t with its sign, so the conversion cannot fail.
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  PutChars(b, off, width, std::string_view(digits, static_cast<size_t>(end - digits)));
}

char digit(int v) { return static_cast<char>('0' + v); }

// "hh:mm" from an hour and a minute, each as two digits (of its value
// mod 100).
void put_clock(std::string& out, int hour, int minute) {
  // 9 and 5 give "09:05". The array has no terminating zero, hence the explicit length.
  const char t[5] = {digit(hour % 100 / 10), digit(hour % 10), ':', digit(minute % 100 / 10),
                     digit(minute % 10)};
  out.assign(t, sizeof t);
}

}  // namespace

Bytes EncodeQwkHeaderBlock(const QwkHeaderBlock& q) {
  Bytes b(kQwkBlockSize, ' ');
  EncodeQwkHeaderBlockInto(q, b);
  return b;
}

void EncodeQwkHeaderBlockInto(const QwkHeaderBlock& q, std::span<uint8_t> b) {
  // The blanks must go in first: they clear what the room held before and fill the slots no field
  // writes.
  std::fill(b.begin(), b.begin() + kQwkBlockSize, static_cast<uint8_t>(' '));
  PutU8(b, qh::kStatus, static_cast<uint8_t>(q.status));
  put_number(b, qh::kNumber, qh::kNumberWidth, q.number);
  PutChars(b, qh::kDate, qh::kDateWidth, q.date);
  PutChars(b, qh::kTime, qh::kTimeWidth, q.time);
  PutChars(b, qh::kTo, qh::kNameWidth, q.to);
  PutChars(b, qh::kFrom, qh::kNameWidth, q.from);
  PutChars(b, qh::kSubject, qh::kNameWidth, q.subject);
  put_number(b, qh::kReference, qh::kReferenceWidth, q.reference);
  put_number(b, qh::kBlocks, qh::kBlocksWidth, q.blocks);
  PutU8(b, qh::kActive, q.active ? kActiveMark : kFreeMark);
  PutU16(b, qh::kConference, static_cast<uint16_t>(q.conference & 0xFFFF));
}

std::string QwkBanner(std::string_view door_name, std::string_view door_version) {
  std::string s = "Produced by ";
  s += door_name;
  s += ' ';
  s += door_version;
  s += kEngineText;
  s += kNotice;
  // Cuts or pads to exactly one block, so the first message header always falls on block 2,
  // however long the door's name is.
  s.resize(kQwkBlockSize, ' ');
  return s;
}

std::string QwkText(const LineList& lines, std::string_view head) {
  std::string text(kMaxQwkText, '\0');
  QwkTextBuilder builder(text.data(), head);
  if (lines.Count() == 0) builder.NoLines();
  for (const std::string& raw : lines.lines)
    if (!builder.AppendLine(raw)) break;
  text.resize(builder.Size());
  return text;
}

QwkTextBuilder::QwkTextBuilder(char* room, std::string_view head) : room_(room) {
  // One byte is held back, so that even the longest head leaves room for a line end.
  head = head.substr(0, kMaxQwkText - 1);
  if (!head.empty()) std::memcpy(room_, head.data(), head.size());
  size_ = head.size();
}

bool QwkTextBuilder::AppendLine(std::string_view raw) {
  // Also guards the subtraction below, which would wrap round at a full text.
  if (size_ >= kMaxQwkText) return false;  // full: nothing more is added
  // Trimming compares bytes as unsigned, so characters from 80h up are kept. A line of blanks only
  // shrinks to nothing and still gives its line end.
  size_t len = raw.size();
  while (len > 0 && static_cast<unsigned char>(raw[len - 1]) <= 0x20) --len;
  // With 31990 bytes used, 9 remain: a line of 20 is cut to 9, its line end makes 32000, and the
  // result is false. A line of exactly 9 goes in whole but also gives false, as the text is then
  // full.
  const size_t room = kMaxQwkText - size_ - 1;  // keep room for the line end
  const bool fits = len <= room;
  const size_t n = fits ? len : room;
  if (n > 0) std::memcpy(room_ + size_, raw.data(), n);
  size_ += n;
  room_[size_++] = static_cast<char>(kQwkLineEnd);
  return fits && size_ < kMaxQwkText;
}

std::string QwkKludgeLines(std::string_view to, std::string_view from, std::string_view subject) {
  std::string head;
  auto add = [&head](const char* keyword, std::string_view field) {
    // A field of 25 characters fits its slot and is left out; one of 26 is added whole.
    if (field.size() <= qh::kNameWidth) return;
    head += keyword;
    head += field;
    head += static_cast<char>(kQwkLineEnd);
  };
  add("To: ", to);
  add("From: ", from);
  add("Subject: ", subject);
  if (!head.empty()) head += static_cast<char>(kQwkLineEnd);
  return head;
}

int32_t QwkBlocks(size_t n) {
  // Rounds the text up: 128 bytes give 2 blocks, 129 give 3.
  return static_cast<int32_t>(1 + (n + kQwkBlockSize - 1) / kQwkBlockSize);
}

Result<int32_t> ReplyReference(BaseReader& reader, const MessageHeader& h) {
  // Values up to 1 count as no reply and cost no lookup.
  if (h.reply_to <= 1) return 0;
  return reader.NumberOf(HeaderIndex::kIdentity, h.reply_to);
}

Result<int32_t> ReplyReference(MessageBase& base, const MessageHeader& h) {
  BaseReader reader(base);
  return ReplyReference(reader, h);
}

// Both reads that can fail, the text and the reply lookup, come before the index records, the
// block count and the output. A failure therefore returns with all of these as they were; keep
// that order when adding steps.
Status WriteQwkMessage(BaseReader& reader, char status, const MessageHeader& h, int32_t conference,
                       IndexFile& area_index, QwkOutput& out) {
  QwkHeaderBlock& q = out.block;
  // Only the shown name is converted; the test for PERSONAL.NDX further down compares the header's
  // own name.
  q.to.assign((h.to == "SYSOP" && out.sysop_name_conversion) ? out.sysop_name : h.to);
  q.from.assign(h.from);
  q.subject.assign(h.subject);
  // The message is built where MESSAGES.DAT's buffer goes on, its header
  // block and then its text, when the buffer can hold the largest message.
  char* message = out.messages.Room(kMostMessageBytes);
  if (message == nullptr) {
    // Sized on first use; later calls find it large enough and keep the same room.
    out.spare.resize(kMostMessageBytes);
    message = out.spare.data();
  }
  // The builder copies the head at once, so the temporary string may end with this statement.
  QwkTextBuilder text(message + kQwkBlockSize,
                      out.extensions ? QwkKludgeLines(q.to, q.from, q.subject) : std::string());
  // A full text turns `open` off and later lines are read but dropped; `any_line` separately tells
  // a text without lines from one that is full.
  bool any_line = false, open = true;
  if (h.first_block != 0) {
    TELMOR_TRY(reader.ForEachLine(h.first_block, [&](std::string_view line) {
      any_line = true;
      if (open) open = text.AppendLine(line);
    }));
  }
  if (!any_line) text.NoLines();
  ShowSpinner('-');

  q.status = status;
  q.number = h.number;
  // The date is formatted again only when it differs from the previous message's. The flag is
  // needed because the stored date starts as zeros, which a header could also hold.
  if (!out.block_dated || out.block_date != h.date) {
    q.date = DateString("mm-dd-yy", DateBytes{h.date[0], h.date[1], h.date[2]});
    out.block_date = h.date;
    out.block_dated = true;
  }
  put_clock(q.time, h.hour, h.minute);
  TELMOR_ASSIGN(q.reference, ReplyReference(reader, h));
  q.blocks = QwkBlocks(text.Size());
  q.active = h.status != kFreeRecordMark;
  q.conference = conference;
  // A text of 300 bytes makes 4 blocks, 512 bytes in all, of which the last 84 are filled with
  // blanks.
  const size_t bytes = static_cast<size_t>(q.blocks) * kQwkBlockSize;
  std::memset(message + kQwkBlockSize + text.Size(), ' ', bytes - kQwkBlockSize - text.Size());
  EncodeQwkHeaderBlockInto(q, std::span<uint8_t>(reinterpret_cast<uint8_t*>(message), kQwkBlockSize));

  // The first message starts at record 2. If it takes 4 blocks, last_record becomes 5 and the next
  // header is record 6.
  const int32_t header_record = out.last_record + 1;
  area_index.Append(header_record, conference);
  if (out.personal != nullptr && h.to == out.caller_name) {
    out.personal->Append(header_record, conference);
    ++out.personal_count;
  }
  out.last_record += q.blocks;
  ShowSpinner('\\');
  // The address tells which room was used: bytes built in the spare must be copied out, those
  // built in place need only be counted.
  if (message == out.spare.data()) {
    out.messages.Write(std::string_view(message, bytes));  // a buffer too small, or failed
  } else {
    out.messages.Advance(bytes);
  }
  return {};
}

Status WriteQwkMessage(MessageBase& base, char status, const MessageHeader& h, int32_t conference,
                       IndexFile& area_index, QwkOutput& out) {
  BaseReader reader(base);
  return WriteQwkMessage(reader, status, h, conference, area_index, out);
}

}  // namespace telmor
