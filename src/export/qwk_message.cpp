#include "export/qwk_message.h"

#include <cstdio>

#include "export/export_screen.h"
#include "platform/dates.h"

namespace telmor {
namespace {

namespace qh {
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

constexpr const char* kEngineText = " via The HARVEN Engine 1.00";
constexpr const char* kNotice = "  Offline mail for Searchlight callers";

// A text left-aligned in its slot, cut to the slot; the rest stays blank.
void put_slot(Bytes& b, size_t off, size_t width, std::string_view text) {
  for (size_t i = 0; i < width && i < text.size(); ++i)
    PutU8(b, off + i, static_cast<uint8_t>(text[i]));
}

std::string two_digits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v % 100);
  return buf;
}

}  // namespace

Bytes EncodeQwkHeaderBlock(const QwkHeaderBlock& q) {
  Bytes b(kQwkBlockSize, ' ');
  PutU8(b, qh::kStatus, static_cast<uint8_t>(q.status));
  put_slot(b, qh::kNumber, qh::kNumberWidth, std::to_string(q.number));
  put_slot(b, qh::kDate, qh::kDateWidth, q.date);
  put_slot(b, qh::kTime, qh::kTimeWidth, q.time);
  put_slot(b, qh::kTo, qh::kNameWidth, q.to);
  put_slot(b, qh::kFrom, qh::kNameWidth, q.from);
  put_slot(b, qh::kSubject, qh::kNameWidth, q.subject);
  put_slot(b, qh::kReference, qh::kReferenceWidth, std::to_string(q.reference));
  put_slot(b, qh::kBlocks, qh::kBlocksWidth, std::to_string(q.blocks));
  PutU8(b, qh::kActive, q.active ? kActiveMark : kFreeMark);
  PutU16(b, qh::kConference, static_cast<uint16_t>(q.conference & 0xFFFF));
  return b;
}

std::string QwkBanner(std::string_view door_name, std::string_view door_version) {
  std::string s = "Produced by ";
  s += door_name;
  s += ' ';
  s += door_version;
  s += kEngineText;
  s += kNotice;
  s.resize(kQwkBlockSize, ' ');
  return s;
}

std::string QwkText(const LineList& lines, std::string_view head) {
  std::string text(head.substr(0, kMaxQwkText - 1));
  if (lines.Count() == 0) return text + static_cast<char>(kQwkLineEnd);
  for (const std::string& raw : lines.lines) {
    size_t len = raw.size();
    while (len > 0 && static_cast<unsigned char>(raw[len - 1]) <= 0x20) --len;
    const size_t room = kMaxQwkText - text.size() - 1;  // keep room for the line end
    const bool fits = len <= room;
    text.append(raw, 0, fits ? len : room);
    text += static_cast<char>(kQwkLineEnd);
    if (!fits || text.size() >= kMaxQwkText) break;
  }
  return text;
}

std::string QwkKludgeLines(std::string_view to, std::string_view from, std::string_view subject) {
  std::string head;
  auto add = [&head](const char* keyword, std::string_view field) {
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
  return static_cast<int32_t>(1 + (n + kQwkBlockSize - 1) / kQwkBlockSize);
}

Result<int32_t> ReplyReference(MessageBase& base, const MessageHeader& h) {
  if (h.reply_to <= 1) return 0;
  MessageHeader parent;
  TELMOR_ASSIGN(const int32_t rec,
                ReadHeaderByNumber(base, parent, HeaderIndex::kIdentity, h.reply_to, 0));
  if (rec == 0) return 0;
  return parent.number;
}

Status WriteQwkMessage(MessageBase& base, char status, const MessageHeader& h, int32_t conference,
                       IndexFile& area_index, QwkOutput& out) {
  LineList lines;
  if (h.first_block != 0) {
    Status read = ReadMessageText(base, h.first_block, lines, true);
    if (!read) {
      FreeLineList(lines);
      return read;
    }
  }
  QwkHeaderBlock q;
  q.to = (h.to == "SYSOP" && out.sysop_name_conversion) ? out.sysop_name : h.to;
  q.from = h.from;
  q.subject = h.subject;
  std::string text =
      QwkText(lines, out.extensions ? QwkKludgeLines(q.to, q.from, q.subject) : std::string());
  FreeLineList(lines);
  ShowSpinner('-');

  q.status = status;
  q.number = h.number;
  q.date = DateString("mm-dd-yy", DateBytes{h.date[0], h.date[1], h.date[2]});
  q.time = two_digits(h.hour) + ":" + two_digits(h.minute);
  TELMOR_ASSIGN(q.reference, ReplyReference(base, h));
  q.blocks = QwkBlocks(text.size());
  q.active = h.status != kFreeRecordMark;
  q.conference = conference;
  const Bytes block = EncodeQwkHeaderBlock(q);
  out.messages.Write(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));

  const int32_t header_record = out.last_record + 1;
  area_index.Append(header_record, conference);
  if (out.personal != nullptr && h.to == out.caller_name) {
    out.personal->Append(header_record, conference);
    ++out.personal_count;
  }
  out.last_record += q.blocks;
  text.resize(static_cast<size_t>(q.blocks - 1) * kQwkBlockSize, ' ');
  ShowSpinner('\\');
  out.messages.Write(text);
  return {};
}

}  // namespace telmor
