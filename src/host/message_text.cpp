// Stored message lines. A stored line is plain, or packed when its first
// byte is a flags byte 2..6:
//   flags bit 2   every byte of 128 or more is a blank followed by byte - 128
//   flags bit 4   the bytes 3..12, 14..25, 27..31 stand for letter groups
//   any line      1, count, character: a run of count characters (0 = 13)
#include "host/message_text.h"

namespace telmor {

const std::array<std::string_view, 29> DigraphTable = {
    "th", "he", "in", "es", "re", "an",  "te",  "er",  "or",  "to",
    "on", "le", "CR", "se", "ou", "at",  "is",  "nd",  "il",  "en",
    "co", "ed", "ti", "^Z", "it", "the", "you", "and", "ing",
};

namespace {

constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kUnusedCode = 26;
constexpr size_t kRunCodeSize = 3;
// A run code whose character is itself 1 makes new codes as it expands. The
// host never writes such a line; a damaged one is expanded this many times
// and then left as it stands.
constexpr int kMaxRunExpansions = 1024;

void cut(std::string& s) {
  if (s.size() > kMaxLineLength) s.resize(kMaxLineLength);
}

void expand_blanks(std::string_view s, std::string& out) {
  out.clear();
  for (char c : s) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 128) {
      out += ' ';
      out += static_cast<char>(b - 128);
    } else {
      out += c;
    }
    if (out.size() >= kMaxLineLength) break;
  }
  cut(out);
}

void expand_runs(std::string& s) {
  for (int done = 0; done < kMaxRunExpansions; ++done) {
    const size_t at = s.find(static_cast<char>(kRunCode));
    if (at == std::string::npos) return;
    if (at + kRunCodeSize > s.size()) {
      s.erase(at);  // a code cut short by the end of the line
      return;
    }
    size_t count = static_cast<uint8_t>(s[at + 1]);
    if (count == 0) count = kCarriageReturn;
    const char repeated = s[at + 2];
    s.replace(at, kRunCodeSize, count, repeated);
    cut(s);
  }
}

void expand_groups(std::string_view s, std::string& out) {
  out.clear();
  for (char c : s) {
    const auto b = static_cast<uint8_t>(c);
    if (IsDigraphCode(b)) out += DigraphTable[b - kFirstDigraphCode];
    else out += c;
    if (out.size() >= kMaxLineLength) break;
  }
  cut(out);
}

}  // namespace

bool IsDigraphCode(uint8_t byte) {
  return byte >= kFirstDigraphCode && byte <= kLastDigraphCode && byte != kCarriageReturn &&
         byte != kUnusedCode;
}

std::string UnpackLine(std::string_view stored) {
  std::string line, scratch;
  return std::string(UnpackLineView(stored, line, scratch));
}

std::string_view UnpackLineView(std::string_view stored, std::string& line, std::string& scratch,
                                bool may_hold_runs) {
  uint8_t flags = 0;
  if (StartsWithFlags(stored)) {
    flags = static_cast<uint8_t>(stored.front());
    stored.remove_prefix(1);
  }
  if (flags == 0) {
    // A plain line without a run code is its own readable form.
    const std::string_view plain = stored.substr(0, kMaxLineLength);
    if (!may_hold_runs || plain.find(static_cast<char>(kRunCode)) == std::string_view::npos)
      return plain;
    line.assign(plain);
  } else if (flags & kBlanksPacked) {
    expand_blanks(stored, line);
  } else {
    line.assign(stored.substr(0, kMaxLineLength));
  }
  expand_runs(line);
  if (flags & kGroupsReplaced) {
    expand_groups(line, scratch);
    line.swap(scratch);
  }
  return line;
}

void AppendLine(LineList& list, std::string_view line) {
  list.lines.emplace_back(line.substr(0, kMaxLineLength));
}

void FreeLineList(LineList& list) {
  list.lines.clear();
  list.lines.shrink_to_fit();
}

}  // namespace telmor
