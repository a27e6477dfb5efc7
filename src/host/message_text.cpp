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

constexpr uint8_t kFirstFlags = 2;
constexpr uint8_t kLastFlags = 6;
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

std::string expand_blanks(std::string_view s) {
  std::string out;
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
  return out;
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
    s.replace(at, kRunCodeSize, std::string(count, s[at + 2]));
    cut(s);
  }
}

std::string expand_groups(std::string_view s) {
  std::string out;
  for (char c : s) {
    const auto b = static_cast<uint8_t>(c);
    if (IsDigraphCode(b)) out += DigraphTable[b - kFirstDigraphCode];
    else out += c;
    if (out.size() >= kMaxLineLength) break;
  }
  cut(out);
  return out;
}

}  // namespace

bool IsDigraphCode(uint8_t byte) {
  return byte >= kFirstDigraphCode && byte <= kLastDigraphCode && byte != kCarriageReturn &&
         byte != kUnusedCode;
}

std::string UnpackLine(std::string_view stored) {
  uint8_t flags = 0;
  if (!stored.empty()) {
    const auto first = static_cast<uint8_t>(stored.front());
    if (first >= kFirstFlags && first <= kLastFlags) {
      flags = first;
      stored.remove_prefix(1);
    }
  }
  std::string line(stored.substr(0, kMaxLineLength));
  if (flags & kBlanksPacked) line = expand_blanks(stored);
  expand_runs(line);
  if (flags & kGroupsReplaced) line = expand_groups(line);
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
