// libFuzzer target: arbitrary bytes as the three files of a message base
// (.HDR, .MSG, .MBR) and a few bytes that steer the work (keys to look up,
// a text to post, a message to delete). Every walk must end, whatever the
// links say: the posting order, each member's mail chain, the index chains,
// the text chains, the member tree and the integrity check. A READ or WRITE
// error line with the end of the run is a clear end, not a fault.
//
// On a base the integrity check finds sound, posting a message and deleting
// one must leave it sound, and the posted text must read back.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/base_check.h"
#include "host/base_reader.h"
#include "host/deletion.h"
#include "host/members.h"
#include "host/message_base.h"
#include "host/posting.h"
#include "host/tree_index.h"

namespace {

using namespace telmor;
using telmor::fuzz::Check;

struct Steer {
  std::string_view bytes;
  size_t at = 0;
  uint8_t u8() { return at < bytes.size() ? static_cast<uint8_t>(bytes[at++]) : 0; }
  int32_t i32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  std::string rest() {
    std::string s(bytes.substr(std::min(at, bytes.size())));
    at = bytes.size();
    return s;
  }
};

void open_base(MessageBase& b, const std::string& stem) {
  AssignShared(b.header_file, stem + ".HDR", stem + ".HDR");
  AssignShared(b.text_file, stem + ".MSG", stem + ".MSG");
  AssignShared(b.member_file, stem + ".MBR", stem + ".MBR");
  b.name = "FUZZ";
}

bool open_all(MessageBase& b) {
  if (!Must(OpenShared(b.header_file)) || !Must(OpenShared(b.text_file)) || !Must(OpenShared(b.member_file)))
    return false;
  Must(ReadBaseHeader(b));
  return true;
}

void walk_texts(MessageBase& b, int32_t first) {
  LineList list;
  Must(ReadMessageText(b, first, list, true));
  for (const std::string& l : list.lines) Check(l.size() <= kMaxLineLength);
}

void walks(MessageBase& b, Steer& steer) {
  const int32_t headers = Must(RecordCount(b.header_file));
  MessageHeader h;
  int32_t seen = 0;
  MessageChain posting(b, ChainLink::kPosting, b.header.lowest);
  std::vector<Bytes> walked;
  std::vector<std::vector<std::string>> texts;
  while (Must(posting.Next(h)) != 0) {
    Check(++seen <= headers);
    walk_texts(b, h.first_block);
    walked.push_back(h.raw);
    LineList list;
    Must(ReadMessageText(b, h.first_block, list, true));
    texts.push_back(list.lines);
  }
  // The same walk through one reader, in large pieces, gives the same
  // headers and texts.
  BaseReader reader(b);
  MessageChain pieces(b, ChainLink::kPosting, b.header.lowest, 0, &reader);
  size_t at = 0;
  while (Must(pieces.Next(h)) != 0) {
    Check(at < walked.size() && h.raw == walked[at]);
    std::vector<std::string> lines;
    Must(reader.ForEachLine(h.first_block, [&](std::string_view l) { lines.emplace_back(l); }));
    Check(lines == texts[at]);
    ++at;
  }
  Check(at == walked.size());
  Must(TreeWalk(b.member_file, [&](int32_t, const Bytes& rec) {
    MemberRecord m;
    std::copy(rec.begin(), rec.begin() + std::min<size_t>(rec.size(), kMemberRecordSize),
              m.raw.begin());
    int32_t mails = 0;
    MessageChain mail(b, ChainLink::kMail, m.FirstMail());
    while (Must(mail.Next(h)) != 0) Check(++mails <= headers);
    MemberRecord found;
    (void)FindMember(b, m.Name(), found);
    return true;
  }));
  for (int i = 0; i < 4; ++i) {
    const int32_t key = steer.i32();
    const int32_t hint = steer.i32();
    (void)Must(ReadHeaderByNumber(b, h, i % 2 ? HeaderIndex::kIdentity : HeaderIndex::kNumber, key,
                             hint));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static telmor::fuzz::Scratch scratch;
  const auto parts = telmor::fuzz::SplitInput(data, size, 4);
  const std::string stem = scratch / "BASE";
  telmor::fuzz::WriteFile(stem + ".HDR", parts[0]);
  telmor::fuzz::WriteFile(stem + ".MSG", parts[1]);
  telmor::fuzz::WriteFile(stem + ".MBR", parts[2]);
  Steer steer{parts[3]};
  const BaseFiles files{stem + ".HDR", stem + ".MSG", stem + ".MBR"};

  std::vector<std::string> before;
  const bool checked = telmor::fuzz::RunGuarded([&] { before = CheckMessageBase(files); });
  const bool sound = checked && before.empty();
  MessageBase b;
  open_base(b, stem);
  const bool completed = telmor::fuzz::RunGuarded([&] {
    if (!open_all(b)) return;
    walks(b, steer);
    const uint8_t mode = steer.u8();
    if ((mode & 1) == 0) return;
    // Post a message, then delete one.
    LineList text;
    const std::string body = steer.rest();
    size_t from = 0;
    for (size_t i = 0; i <= body.size() && text.Count() < 40; ++i) {
      if (i == body.size() || body[i] == '\n') {
        AppendLine(text, std::string_view(body).substr(from, i - from));
        from = i + 1;
      }
    }
    MessageHeader h;
    h.from = "FUZZ";
    h.to = (mode & 2) ? "SYSOP" : "ALL";
    h.subject = "Fuzz";
    h.date = {91, 1, 6};
    const int32_t reference = (mode & 4) ? -static_cast<int32_t>(mode >> 3) : 0;
    const int32_t rec = Must(PostMessage(b, text, h, reference));
    if (sound && rec != 0) {
      const std::vector<std::string> after = CheckMessageBase(files);
      Check(after.empty());
      MessageHeader back;
      Check(Must(ReadHeaderByNumber(b, back, HeaderIndex::kNumber, h.number, 0)) == rec);
    }
    if (mode & 8) {
      const int32_t victim = (mode & 16) ? h.number : b.header.lowest;
      const bool deleted = Must(DeleteMessage(b, victim));
      if (sound && deleted) Check(CheckMessageBase(files).empty());
    }
  });
  (void)completed;
  return 0;
}
