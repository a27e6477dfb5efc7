// libFuzzer target: arbitrary bytes as a caller's reply file BBSID.MSG. The
// walk must end, never read a reply beyond the file or beyond 32000 bytes,
// and every text it yields must make lines of at most 76 characters that
// lose none of its characters. The BBS id is taken from the input's own
// first bytes, so block 0 passes and the replies behind it are explored.
//
//   clang++ -std=c++20 -fsanitize=fuzzer,address,undefined -I src
//     fuzz/reply_reader_fuzz.cpp src/import/reply_blocks.cpp src/host/message_text.cpp
//   ./a.out fuzz/corpus/reply_reader
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "import/reply_blocks.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_reply(const telmor::Reply& r) {
  using namespace telmor;
  check(r.header.blocks > 1);
  check(static_cast<int64_t>(r.text.size()) <= r.header.TextLength());
  check(static_cast<int64_t>(r.text.size()) < kReplyTextLimit);
  (void)IsControlMessage(r.header.to, "TELMOR");
  // The kludge block comes off the front only: what is left ends the text
  // as it stood (up to a 0 byte), and no field holds a line end.
  {
    std::string rest = r.text;
    const ReplyKludges k = TakeReplyKludges(rest);
    const std::string_view whole(r.text.data(), std::min(r.text.size(), r.text.find('\0')));
    check(rest.size() <= whole.size());
    check(whole.substr(whole.size() - rest.size()) == rest);
    for (const std::string* f : {&k.to, &k.from, &k.subject}) {
      check(f->find('\xE3') == std::string::npos);
      check(f->size() < whole.size() + 1);
    }
  }
  for (bool strip : {false, true}) {
    const std::string text = PrepareReplyText(r.text, strip);
    check(text.size() <= r.text.size());
    check(text.find('\0') == std::string::npos);
    check(text.empty() || static_cast<uint8_t>(text.back()) > 32 || strip);
    if (strip) {
      size_t start = 0;
      for (size_t end; (end = text.find('\xE3', start)) != std::string::npos; start = end + 1)
        check(!IsTearLine(std::string_view(text).substr(start, end - start)));
      check(!IsTearLine(std::string_view(text).substr(start)));
    }
    const std::string tag = ReplyTagLine("TELMOR", "1.00.bO", "1");
    const LineList list = ReplyLineList(text, tag);
    check(list.Count() >= 1 && list.Count() <= text.size() + 2);
    check(list.lines.back() == tag);
    // Wrapping loses nothing but the blanks at its breaks.
    size_t kept = 0;
    for (size_t i = 0; i + 1 < list.Count(); ++i) {
      check(list.lines[i].size() <= kReplyLineWidth);
      for (char c : list.lines[i]) kept += c != ' ';
    }
    size_t sent = 0;
    for (char c : text) sent += c != ' ' && c != '\xE3';
    check(kept == sent);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace telmor;
  std::string id(reinterpret_cast<const char*>(data), size < 6 ? size : 6);
  while (!id.empty() && id.back() == ' ') id.pop_back();
  SpanReplySource source(std::span<const uint8_t>(data, size));
  ReplyFileReader reader(source);
  if (!reader.ReadBlockZero(id)) {
    check(size < kReplyBlockSize);
    return 0;
  }
  reader.ReadFirstHeader();
  Reply reply;
  size_t replies = 0;
  while (reader.Next(reply)) {
    check_reply(reply);
    ++replies;
    // Every reply takes at least its header block and one text block.
    check(replies <= size / kReplyBlockSize);
  }
  check(!reader.ReadFailed());
  return 0;
}
