/*
 * Turns the bytes of a reply file into parsed headers and stored lines. ReplyFileReader holds one
 * block in a shared buffer and stays a header ahead: ReadBlockZero, then ReadFirstHeader, then
 * Next until it gives false. A reply's text is meant to pass through TakeReplyKludges while raw,
 * then PrepareReplyText, then ReplyLineList, since the later steps trim and split what the earlier
 * ones still need. The parsing functions keep no state and answer bad input with 0, an empty view
 * or false.
 */
#include "import/reply_blocks.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace telmor {

namespace {

namespace field {
constexpr size_t kStatus = 0;
constexpr size_t kConference = 1, kConferenceWidth = 7;
constexpr size_t kMonth = 8, kDay = 11, kYear = 14, kHour = 16, kMinute = 19, kPartWidth = 2;
constexpr size_t kTo = 21, kFrom = 46, kSubject = 71, kNameWidth = 25;
constexpr size_t kReference = 108, kReferenceWidth = 8;
constexpr size_t kBlocks = 116, kBlocksWidth = 6;
}  // namespace field

// Its value is above 32, and the trimming compares bytes unsigned, so line ends at the end of a
// text survive and empty last lines are kept.
constexpr uint8_t kLineEnd = 0xE3;
constexpr size_t kBbsIdWidth = 6;

// The view points into the block, so it must be copied before the block is read over. A field that
// runs past the end is cut short.
std::string_view field_text(std::span<const uint8_t> block, size_t off, size_t width) {
  if (off >= block.size()) return {};
  width = std::min(width, block.size() - off);
  return {reinterpret_cast<const char*>(block.data() + off), width};
}

std::string_view trim_blanks_right(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Drops trailing bytes 0..32: blanks, control characters and padding.
std::string_view trim_controls_right(std::string_view s) {
  while (!s.empty() && static_cast<uint8_t>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

// Two characters hold -9 to 99, so the check catches a signed part: "-5" gives 0, where the cast
// alone would give 251.
uint8_t date_part(std::span<const uint8_t> block, size_t off) {
  int64_t v = ReplyNumber(field_text(block, off, field::kPartWidth));
  return v >= 0 && v <= 255 ? static_cast<uint8_t>(v) : 0;
}

int32_t number32(std::span<const uint8_t> block, size_t off, size_t width) {
  int64_t v = ReplyNumber(field_text(block, off, width));
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace

int64_t ReplyNumber(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  s = trim_blanks_right(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // More digits than any field holds are no number of ours.
  if (s.empty() || s.size() > 18) return 0;
  // At most 18 characters are left here, so the value stays below 10^18 and neither the loop nor
  // the final negation can overflow.
  int64_t v = 0;
  for (char c : s) {
    // One bad character voids the whole field: "12a" and "1 2" give 0, not 12 or 1.
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// Leading blanks count, and an id longer than 6 characters can never match.
bool IsOwnReplyFile(std::span<const uint8_t> block0, std::string_view bbs_id) {
  if (block0.size() < kBbsIdWidth) return false;
  return trim_blanks_right(field_text(block0, 0, kBbsIdWidth)) == bbs_id;
}

// The header block is counted in, so 3 blocks mean 2 * 128 = 256 bytes of text.
int64_t ReplyHeader::TextLength() const {
  return blocks <= 1 ? 0 : (blocks - 1) * static_cast<int64_t>(kReplyBlockSize);
}

ReplyHeader ParseReplyHeader(std::span<const uint8_t> block) {
  ReplyHeader h;
  h.status = block.empty() ? ' ' : static_cast<char>(block[field::kStatus]);
  h.conference = number32(block, field::kConference, field::kConferenceWidth);
  h.month = date_part(block, field::kMonth);
  h.day = date_part(block, field::kDay);
  h.year = date_part(block, field::kYear);
  h.hour = date_part(block, field::kHour);
  h.minute = date_part(block, field::kMinute);
  h.to = std::string(trim_blanks_right(field_text(block, field::kTo, field::kNameWidth)));
  h.from = std::string(trim_blanks_right(field_text(block, field::kFrom, field::kNameWidth)));
  h.subject =
      std::string(trim_blanks_right(field_text(block, field::kSubject, field::kNameWidth)));
  h.reference = number32(block, field::kReference, field::kReferenceWidth);
  h.blocks = ReplyNumber(field_text(block, field::kBlocks, field::kBlocksWidth));
  return h;
}

bool IsControlMessage(std::string_view to, std::string_view program_name) {
  // Folds a to z only, whatever the locale; bytes above 127 must match exactly.
  auto upper = [](std::string_view s) {
    std::string u(s);
    for (char& c : u)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
  };
  return upper(trim_blanks_right(to.substr(0, std::min<size_t>(to.size(), 6)))) ==
         upper(program_name);
}

bool IsTearLine(std::string_view line) {
  // Trimming first makes "---" followed by blanks equal to "---", while "----" matches neither
  // form.
  line = trim_controls_right(line);
  if (line == "---") return true;
  return line.size() > 4 && line.substr(0, 4) == "--- ";
}

ReplyKludges TakeReplyKludges(std::string& text) {
  ReplyKludges k;
  struct Keyword {
    std::string_view prefix;
    std::string ReplyKludges::*field;
  };
  static constexpr Keyword kKeywords[] = {{"To: ", &ReplyKludges::to},
                                          {"From: ", &ReplyKludges::from},
                                          {"Subject: ", &ReplyKludges::subject}};
  // A 0 byte ends the text, here as it does when the text is prepared.
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  size_t start = 0;
  bool any = false;
  for (;;) {
    const size_t end = text.find(static_cast<char>(kLineEnd), start);
    // A line without its E3h is not taken, so an unfinished last line stays in the text.
    if (end == std::string::npos) break;
    const std::string_view line(text.data() + start, end - start);
    const Keyword* kw = nullptr;
    for (const Keyword& w : kKeywords)
      if (line.substr(0, w.prefix.size()) == w.prefix) kw = &w;
    if (kw == nullptr) break;
    std::string& field = k.*(kw->field);
    // The value is copied because the line is a view into the text that is erased below. An empty
    // value leaves the field open for a later line of the same kind.
    if (field.empty()) field = std::string(trim_controls_right(line.substr(kw->prefix.size())));
    any = true;
    start = end + 1;
  }
  // Without a kludge line, an empty line at the top belongs to the message and must stay.
  if (!any) return k;
  // The empty line that closes the block goes with it.
  if (start < text.size() && static_cast<uint8_t>(text[start]) == kLineEnd) ++start;
  text.erase(0, start);
  return k;
}

std::string PrepareReplyText(std::string_view raw, bool strip_tear_lines) {
  size_t nul = raw.find('\0');
  if (nul != std::string_view::npos) raw = raw.substr(0, nul);
  raw = trim_controls_right(raw);
  if (!strip_tear_lines) return std::string(raw);
  // The reader's tear line goes with its line end; every other line, and
  // every hyphen inside one, stays as the caller wrote it.
  std::string out;
  out.reserve(raw.size());
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find(static_cast<char>(kLineEnd), start);
    const size_t next = end == std::string_view::npos ? raw.size() : end + 1;
    // The line end is left out of the test but copied with a kept line: "Hi", E3h, "--- X" becomes
    // "Hi" and E3h.
    if (!IsTearLine(raw.substr(start, (end == std::string_view::npos ? raw.size() : end) - start)))
      out.append(raw.substr(start, next - start));
    start = next;
  }
  return std::string(trim_controls_right(out));
}

namespace {

// Adds one line of the text, wrapped so that no stored line passes the
// width: at the last blank within the first width + 1 characters (that
// blank dropped), or at the width itself where there is none. A break
// with nothing after it adds no empty line.
void append_wrapped(LineList& list, std::string_view line) {
  while (line.size() > kReplyLineWidth) {
    // One character more than the width is searched, so a blank at index 76 lets a full
    // 76-character line stand.
    const size_t blank = line.substr(0, kReplyLineWidth + 1).rfind(' ');
    // A blank at index 0 is no break, as it would store an empty line; the cut then falls at 76.
    if (blank != std::string_view::npos && blank > 0) {
      AppendLine(list, line.substr(0, blank));
      line.remove_prefix(blank + 1);
    } else {
      AppendLine(list, line.substr(0, kReplyLineWidth));
      line.remove_prefix(kReplyLineWidth);
    }
    if (line.empty()) return;  // nothing went on past the break
  }
  AppendLine(list, line);
}

}  // namespace

LineList ReplyLineList(std::string_view text, std::string_view tag_line) {
  LineList list;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(static_cast<char>(kLineEnd), start);
    if (end == std::string_view::npos) break;
    append_wrapped(list, text.substr(start, end - start));
    start = end + 1;
  }
  // Text ending in E3h leaves nothing here, so no extra empty line comes before the tag line.
  std::string_view rest = trim_controls_right(text.substr(start));
  if (!rest.empty()) append_wrapped(list, rest);
  AppendLine(list, tag_line);
  return list;
}

std::string ReplyTagLine(std::string_view program_name, std::string_view version_text,
                         std::string_view packet_serial) {
  std::string tag = " * ";
  tag += program_name;
  tag += ' ';
  tag += version_text;
  tag += " #";
  tag += packet_serial;
  return tag;
}

int64_t SpanReplySource::Read(uint8_t* buffer, size_t count) {
  // The position never passes the size, so the subtraction cannot wrap below zero.
  size_t n = std::min(count, bytes_.size() - pos_);
  if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  return static_cast<int64_t>(n);
}

size_t ReplyFileReader::read_some(uint8_t* buffer, size_t count) {
  size_t got = 0;
  // A source may give fewer bytes than asked, so reading goes on until the count is met, the
  // source ends or an error comes.
  while (got < count) {
    int64_t n = source_.Read(buffer + got, count - got);
    if (n < 0) {
      // The mark is never cleared, so no later header is accepted after an error.
      read_failed_ = true;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

bool ReplyFileReader::ReadBlockZero(std::string_view bbs_id) {
  if (read_some(block_, kReplyBlockSize) != kReplyBlockSize || read_failed_) return false;
  return IsOwnReplyFile(block_, bbs_id);
}

void ReplyFileReader::read_header() {
  have_header_ = read_some(block_, kReplyBlockSize) == kReplyBlockSize && !read_failed_;
}

void ReplyFileReader::ReadFirstHeader() { read_header(); }

bool ReplyFileReader::Next(Reply& reply) {
  if (!have_header_) return false;
  // Cleared before the checks, so once a reply is refused each later call also gives false, unless
  // a header is read anew.
  have_header_ = false;
  // Parsing must come before the next header is read, which overwrites the same buffer.
  reply.header = ParseReplyHeader(block_);
  if (reply.header.blocks <= 1) return false;
  const int64_t length = reply.header.TextLength();
  // 250 blocks give 31872 bytes and pass; 251 give exactly 32000 and end the walk.
  if (length >= kReplyTextLimit) return false;
  reply.text.assign(static_cast<size_t>(length), '\0');
  size_t got = read_some(reinterpret_cast<uint8_t*>(reply.text.data()), reply.text.size());
  // A text cut short by the end of the file is still handed out, with just the bytes that arrived.
  reply.text.resize(got);
  // The next header block is read now; the reply in hand is complete.
  read_header();
  return true;
}

}  // namespace telmor
