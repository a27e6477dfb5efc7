// Reply files built from their format for the reply reader's tests: block 0
// with the BBS id, then per reply a header block and its text blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace telmor::test {

constexpr const char* kReplyCaller = "FIRST CALLER";

struct ReplySpec {
  char status = ' ';
  std::string conference = "1";
  std::string date = "12-22-26";
  std::string time = "14:05";
  std::string to = "ALL";
  std::string from = kReplyCaller;
  std::string subject = "Hello";
  std::string reference = "0";
  std::string text = "Hello there\xE3";  // raw bytes; padded with blanks to whole blocks
  std::string blocks;                    // empty: counted from the text
};

// A text field left-aligned in its slot, blank-padded (longer texts are cut).
inline void PutField(std::string& block, size_t off, size_t width, const std::string& s) {
  for (size_t i = 0; i < width; ++i) block[off + i] = i < s.size() ? s[i] : ' ';
}

inline std::string ReplyHeaderBlock(const ReplySpec& r) {
  std::string b(128, ' ');
  b[0] = r.status;
  PutField(b, 1, 7, r.conference);
  PutField(b, 8, 8, r.date);
  PutField(b, 16, 5, r.time);
  PutField(b, 21, 25, r.to);
  PutField(b, 46, 25, r.from);
  PutField(b, 71, 25, r.subject);
  PutField(b, 108, 8, r.reference);
  const size_t text_blocks = (r.text.size() + 127) / 128;
  PutField(b, 116, 6, r.blocks.empty() ? std::to_string(1 + text_blocks) : r.blocks);
  b[122] = static_cast<char>(0xE1);
  return b;
}

inline std::string ReplyBytes(const ReplySpec& r) {
  std::string text = r.text;
  text.resize((text.size() + 127) / 128 * 128, ' ');
  return ReplyHeaderBlock(r) + text;
}

inline std::string BlockZero(const std::string& id) {
  std::string b(128, ' ');
  PutField(b, 0, id.size(), id);
  return b;
}

inline std::string ReplyFile(const std::string& id, const std::vector<ReplySpec>& replies) {
  std::string f = BlockZero(id);
  for (const ReplySpec& r : replies) f += ReplyBytes(r);
  return f;
}

}  // namespace telmor::test
