// Packing a line: letter groups first, then run codes, then packed blanks,
// and a flags byte in front when anything was packed.
#include "host/line_packing.h"

#include <cstdint>

#include "host/message_text.h"

namespace telmor {
namespace {

constexpr char kRunCodeByte = static_cast<char>(kRunCode);

// The packed form and its flags byte (0 when nothing was packed).
std::string pack_line(std::string_view line, uint8_t& flags) {
  std::string s(line.substr(0, kMaxLineLength));
  flags = 0;
  bool has_code = false;
  for (char c : s) has_code = has_code || IsDigraphCode(static_cast<uint8_t>(c));

  // Letter groups, three-letter ones first (codes 31 down to 3).
  if (!has_code) {
    for (int code = kLastDigraphCode; code >= kFirstDigraphCode; --code) {
      if (code == 13 || code == 26) continue;
      const std::string_view group = DigraphTable[static_cast<size_t>(code - kFirstDigraphCode)];
      for (size_t at; (at = s.find(group)) != std::string::npos;) {
        s.replace(at, group.size(), 1, static_cast<char>(code));
        flags |= kGroupsReplaced;
      }
    }
  }

  // Run codes: four or more equal bytes with at least one byte after the
  // fourth become 1, length (0 for 13), byte.
  for (size_t i = 0; i + 4 < s.size();) {
    const char c = s[i];
    if (s[i + 1] == c && s[i + 2] == c && s[i + 3] == c) {
      size_t j = i + 3;
      while (j + 1 < s.size() && s[j + 1] == c) ++j;
      const size_t length = j - i + 1;
      const char count = static_cast<char>(length == 13 ? 0 : length);
      s.replace(i, length, {kRunCodeByte, count, c});
      i += 3;
    } else {
      ++i;
    }
  }

  // Packed blanks: a blank and the byte after it become that byte + 128.
  bool high = false;
  for (char c : s) high = high || static_cast<uint8_t>(c) >= 128;
  if (!high) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == ' ' && i + 1 < s.size()) {
        out += static_cast<char>(static_cast<uint8_t>(s[i + 1]) + 128);
        ++i;
        flags |= kBlanksPacked;
      } else {
        out += s[i];
      }
    }
    s = std::move(out);
  }
  if (flags != 0) s.insert(s.begin(), static_cast<char>(flags));
  return s;
}

bool reads_as_flags(uint8_t first) { return first >= 2 && first <= 6; }

}  // namespace

std::string PackLine(std::string_view line) {
  uint8_t flags = 0;
  return pack_line(line, flags);
}

std::string StoredLine(std::string_view line, bool pack) {
  std::string s;
  for (char c : line.substr(0, kMaxLineLength)) {
    if (c != kRunCodeByte) s += c;
  }
  for (;;) {
    uint8_t flags = 0;
    std::string out = pack ? pack_line(s, flags) : s;
    if (flags != 0 || out.empty() || !reads_as_flags(static_cast<uint8_t>(out[0]))) return out;
    bool high = false;
    for (char c : out) high = high || static_cast<uint8_t>(c) >= 128;
    if (!high && out.size() < kMaxLineLength) return std::string(1, char{kBlanksPacked}) + out;
    s.erase(0, 1);
  }
}

}  // namespace telmor
