// Message bases with damage of every kind the links can carry: cycles in the
// index chains, the posting order, a mail chain, a text chain, the member
// tree and a free chain; record numbers out of range; negative keys;
// truncated files; a record size of 0; a data start beyond the end. On each
// the door's reading, lookups, member changes, posting and deletion must
// end: in a refusal with one clear line ("Damaged header on file ..."), in
// passing over what is damaged, or in a READ error line and the end of the
// run, never in a hang or a crash; and the integrity check must name the
// damage.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "damage.h"
#include "host/base_check.h"
#include "host/deletion.h"
#include "host/members.h"
#include "host/message_base.h"
#include "host/posting.h"
#include "host/tree_index.h"
#include "support/scratch.h"
#include "writers/base_writers.h"

namespace telmor {
namespace {

using test::CutFile;
using test::PeekI32;
using test::PokeI32;
using test::PokeU16;
using test::PokeU8;
using test::RecordAt;

// Offsets of the formats used by the damage.
constexpr int64_t kRecordSizeField = 2, kDataStartField = 4, kFirstFreeField = 8;
constexpr int64_t kTreeRootField = 12;
constexpr int64_t kHdrNumber = 1, kHdrId = 5, kHdrNumberNext = 9, kHdrIdNext = 13, kHdrFirstBlock = 17;
constexpr int64_t kHdrNextNumber = 202, kHdrMailNext = 230, kHdrNextHint = 236;
constexpr int64_t kBlockNext = 252;
constexpr int64_t kNodeLeftField = 1, kNodeRightField = 5;
constexpr int64_t kMemberFirstMail = 53;

// A base of six messages: numbers 1, 1025 and 2049 share the chain of
// index slot 1; 2, 4 and 2049 are SYSOP's mail; 3 has a text of three
// blocks. Members SYSOP and FIRST CALLER.
struct SampleBase {
  test::ScratchDir dir;
  std::string stem = dir / "GENERAL";
  BaseFiles files{stem + ".HDR", stem + ".MSG", stem + ".MBR"};
  std::string hdr = files.header, msg = files.text, mbr = files.member;
  std::map<int32_t, int32_t> record;  // message number -> header record
  int32_t sysop = 0, caller = 0;      // member records

  SampleBase() {
    BaseHeader h;
    h.title = "General";
    h.max_messages = 100;
    BaseWriter w;
    w.Create(stem, h);
    sysop = w.AddMember("SYSOP", 0);
    caller = w.AddMember("FIRST CALLER", 0);
    struct M {
      int32_t number;
      const char* to;
      int lines;
    } ms[] = {{1, "ALL", 2}, {2, "SYSOP", 2}, {3, "ALL", 12}, {4, "SYSOP", 1}, {1025, "ALL", 1}, {2049, "SYSOP", 3}};
    for (const M& m : ms) {
      MessageSpec s;
      s.number = m.number;
      s.to = m.to;
      std::vector<std::string> lines;
      for (int i = 0; i < m.lines; ++i)
        lines.push_back("Line " + std::to_string(i) + " of message " + std::to_string(m.number) +
                        " with some words to fill it up to a length.");
      s.text = StoredText(lines);
      record[m.number] = w.AddMessage(s);
    }
    w.Close();
  }
  int64_t header_at(int32_t number) const { return RecordAt(hdr, record.at(number)); }
  int32_t first_block(int32_t number) const { return PeekI32(hdr, header_at(number) + kHdrFirstBlock); }
};

struct Outcome {
  test::Guarded guard;
  bool opened = false;
  int walked = 0;
  int32_t posted = 0;
};

Status open_base(MessageBase& b, const BaseFiles& files, bool& opened) {
  AssignShared(b.header_file, files.header, files.header);
  AssignShared(b.text_file, files.text, files.text);
  AssignShared(b.member_file, files.member, files.member);
  b.name = "GENERAL";
  opened = false;
  for (SharedFile* f : {&b.header_file, &b.text_file, &b.member_file}) {
    TELMOR_ASSIGN(const bool one, OpenShared(*f));
    if (!one) return {};
  }
  opened = true;
  return ReadBaseHeader(b);
}

Result<int> walk_everything(MessageBase& b) {
  int walked = 0;
  MessageHeader h;
  LineList text;
  MessageChain posting(b, ChainLink::kPosting, b.header.lowest);
  for (;;) {
    TELMOR_ASSIGN(const int32_t n, posting.Next(h));
    if (n == 0) break;
    ++walked;
    TELMOR_TRY(ReadMessageText(b, h.first_block, text, true));
  }
  Status in_mail;
  TELMOR_TRY(TreeWalk(b.member_file, [&](int32_t, const Bytes& rec) {
    MessageChain mail(b, ChainLink::kMail, GetI32(rec, kMemberFirstMail));
    for (;;) {
      const Result<int32_t> n = mail.Next(h);
      if (!n.Ok()) in_mail = n.status();
      if (!n.Ok() || n.Value() == 0) break;
      ++walked;
    }
    return in_mail.Ok();
  }));
  TELMOR_TRY(in_mail);
  for (int32_t key : {1, 2, 3, 1025, 2049, 7, -1, -1023, INT32_MIN, INT32_MAX})
    for (int32_t hint : {0, -1, 3, 99999})
      for (HeaderIndex index : {HeaderIndex::kNumber, HeaderIndex::kIdentity})
        TELMOR_TRY(ReadHeaderByNumber(b, h, index, key, hint));
  return walked;
}

// What a door does with a base: read it all, change its members, post a
// long reply to SYSOP, delete message 1, and read it all again; the first
// failed transfer ends it.
Outcome use_base(const BaseFiles& files) {
  Outcome o;
  MessageBase b;
  o.guard = test::RunUntilFailure([&]() -> Status {
    TELMOR_TRY(open_base(b, files, o.opened));
    if (!o.opened) return {};
    TELMOR_ASSIGN(o.walked, walk_everything(b));
    MemberRecord m;
    TELMOR_TRY(FindMember(b, "SYSOP", m));
    UserRecord u;
    PutText(u.raw, user::kName, user::kNameWidth, "NEW MEMBER");
    TELMOR_TRY(AddMember(b, u, m));
    TELMOR_TRY(RemoveMember(b, "FIRST CALLER"));
    LineList text;
    for (int i = 0; i < 30; ++i) AppendLine(text, "A reply line " + std::to_string(i) + " of a long reply to the sysop.");
    MessageHeader h;
    h.from = "FIRST CALLER";
    h.to = "SYSOP";
    h.subject = "Reply";
    h.date = {91, 1, 6};
    TELMOR_ASSIGN(o.posted, PostMessage(b, text, h, -2));
    TELMOR_TRY(DeleteMessage(b, 1));
    TELMOR_ASSIGN(const int again, walk_everything(b));
    o.walked += again;
    return {};
  });
  return o;
}

bool reported(const std::vector<std::string>& v, const std::string& part) {
  for (const std::string& l : v)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& l : v) s += "  " + l + "\n";
  return s;
}

TEST(DamagedBase, SoundSampleStaysSoundThroughEverything) {
  SampleBase b;
  ASSERT_TRUE(CheckMessageBase(b.files).empty()) << joined(CheckMessageBase(b.files));
  Outcome o = use_base(b.files);
  EXPECT_FALSE(o.guard.ended) << o.guard.All();
  EXPECT_TRUE(o.opened);
  EXPECT_NE(o.posted, 0);
  EXPECT_GE(o.walked, 6);
  EXPECT_TRUE(CheckMessageBase(b.files).empty()) << joined(CheckMessageBase(b.files));
}

enum class End {
  kGoesOn,     // everything runs to its end, the damage passed over
  kRefused,    // the base does not open: "Damaged header on file ..."
  kMayEndRun,  // a READ error line and exit code 2 are a sound end too
};

struct Case {
  const char* name;
  std::function<void(SampleBase&)> damage;
  const char* check_says;  // a part of the integrity check's report
  End end = End::kGoesOn;
};

const Case kCases[] = {
    // Cycles.
    {"number chain loops back to its head",
     [](SampleBase& b) { PokeI32(b.hdr, b.header_at(1) + kHdrNumberNext, b.record.at(2049)); },
     "chain loops"},
    {"number chain links a header to itself",
     [](SampleBase& b) { PokeI32(b.hdr, b.header_at(1025) + kHdrNumberNext, b.record.at(1025)); },
     "chain loops"},
    {"identity chain loops",
     [](SampleBase& b) { PokeI32(b.hdr, b.header_at(3) + kHdrIdNext, b.record.at(3)); },
     "identity index"},
    {"posting order loops",
     [](SampleBase& b) {
       PokeI32(b.hdr, b.header_at(4) + kHdrNextNumber, 2);
       PokeI32(b.hdr, b.header_at(4) + kHdrNextHint, b.record.at(2));
     },
     "posting order"},
    {"mail chain loops",
     [](SampleBase& b) { PokeI32(b.hdr, b.header_at(4) + kHdrMailNext, 2); },
     "mail"},
    {"text chain loops",
     [](SampleBase& b) {
       const int32_t first = b.first_block(3);
       int32_t last = first;
       for (int i = 0; i < 10; ++i) {
         const int32_t next = PeekI32(b.msg, RecordAt(b.msg, last) + kBlockNext);
         if (next == 0) break;
         last = next;
       }
       ASSERT_NE(last, first);
       PokeI32(b.msg, RecordAt(b.msg, last) + kBlockNext, first);
     },
     "chain loops at block"},
    {"member tree loops",
     [](SampleBase& b) {
       const int32_t root = PeekI32(b.mbr, kTreeRootField);
       PokeI32(b.mbr, RecordAt(b.mbr, b.caller) + kNodeLeftField, root);
       PokeI32(b.mbr, RecordAt(b.mbr, b.caller) + kNodeRightField, root);
     },
     "member tree"},
    {"free chain of the text file loops",
     [](SampleBase& b) {
       // Two free records past the last block, each naming the other.
       const int32_t n = static_cast<int32_t>((test::FileSize(b.msg) - PeekI32(b.msg, kDataStartField)) / 256);
       for (int32_t r : {n + 1, n + 2}) {
         PokeI32(b.msg, RecordAt(b.msg, r) + 252, 0);  // the file grows to hold both
         PokeU8(b.msg, RecordAt(b.msg, r), 0xFF);
         PokeI32(b.msg, RecordAt(b.msg, r) + 2, r == n + 1 ? n + 2 : n + 1);
       }
       PokeI32(b.msg, kFirstFreeField, n + 1);
     },
     "free chain loops"},
    {"free chain of the header file names a live header",
     [](SampleBase& b) { PokeI32(b.hdr, kFirstFreeField, b.record.at(3)); },
     "not marked free"},
    // Record numbers out of range.
    {"index slot names a record past the end",
     [](SampleBase& b) { PokeI32(b.hdr, 140 + 4 * 2, 99999); },
     "outside the file"},
    {"index slot names a negative record",
     [](SampleBase& b) { PokeI32(b.hdr, 140 + 4 * 3, -7); },
     "outside the file"},
    {"text starts past the end",
     [](SampleBase& b) { PokeI32(b.hdr, b.header_at(2) + kHdrFirstBlock, 99999); },
     "outside the file"},
    {"text block links to a negative block",
     [](SampleBase& b) { PokeI32(b.msg, RecordAt(b.msg, b.first_block(3)) + kBlockNext, -2); },
     "outside the file"},
    {"member's first mail is no message",
     [](SampleBase& b) { PokeI32(b.mbr, RecordAt(b.mbr, b.sysop) + kMemberFirstMail, 777); },
     "mail of SYSOP"},
    {"member tree root past the end",
     [](SampleBase& b) { PokeI32(b.mbr, kTreeRootField, 99999); },
     "member tree"},
    {"free chain starts past the end",
     [](SampleBase& b) { PokeI32(b.msg, kFirstFreeField, 99999); },
     "outside the file"},
    {"free chain starts at a negative record",
     [](SampleBase& b) { PokeI32(b.hdr, kFirstFreeField, -3); },
     "outside the file"},
    // Negative keys.
    {"a header with a negative number",
     [](SampleBase& b) { PokeI32(b.hdr, b.header_at(4) + kHdrNumber, -4); },
     "wrong chain"},
    {"a header with the lowest identity",
     [](SampleBase& b) { PokeI32(b.hdr, b.header_at(4) + kHdrId, INT32_MIN); },
     "wrong chain"},
    // Truncated files.
    {"header file cut inside the last header",
     [](SampleBase& b) { CutFile(b.hdr, b.header_at(2049) + 100); },
     "outside the file", End::kMayEndRun},
    {"text file cut inside a block",
     [](SampleBase& b) { CutFile(b.msg, RecordAt(b.msg, b.first_block(3)) + 50); },
     "outside the file", End::kMayEndRun},
    {"member file cut inside a member",
     [](SampleBase& b) { CutFile(b.mbr, RecordAt(b.mbr, b.caller) + 20); },
     "member", End::kMayEndRun},
    {"header file cut inside the indexes",
     [](SampleBase& b) { CutFile(b.hdr, 2000); },
     "headers", End::kRefused},
    {"header file cut inside its shared header", [](SampleBase& b) { CutFile(b.hdr, 7); },
     "headers", End::kMayEndRun},
    // Impossible headers.
    {"header file with a record size of 0", [](SampleBase& b) { PokeU16(b.hdr, kRecordSizeField, 0); },
     "record size 0", End::kRefused},
    {"text file with a record size of 0", [](SampleBase& b) { PokeU16(b.msg, kRecordSizeField, 0); },
     "record size 0", End::kRefused},
    {"member file with a record size of 0", [](SampleBase& b) { PokeU16(b.mbr, kRecordSizeField, 0); },
     "record size 0", End::kRefused},
    {"header file whose data start lies beyond its end",
     [](SampleBase& b) { PokeI32(b.hdr, kDataStartField, 1 << 30); }, "data start", End::kRefused},
    {"text file whose data start lies beyond its end",
     [](SampleBase& b) { PokeI32(b.msg, kDataStartField, 1 << 30); }, "data start", End::kRefused},
    {"member file with a negative data start",
     [](SampleBase& b) { PokeI32(b.mbr, kDataStartField, -100); }, "data start", End::kRefused},
    {"member file whose records are too short for a name",
     [](SampleBase& b) { PokeU16(b.mbr, kRecordSizeField, 20); }, "member", End::kGoesOn},
    {"member tree counting the lowest 32-bit value",
     [](SampleBase& b) { PokeI32(b.mbr, kTreeRootField + 8, INT32_MIN); }, "its header counts"},
    {"a free header record still linked from its chain",
     [](SampleBase& b) { PokeU8(b.hdr, b.header_at(1025), 0xFF); }, "free record"},
};

TEST(DamagedBase, EveryDamageEndsCleanlyAndIsReported) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SampleBase b;
    c.damage(b);
    const std::vector<std::string> report = CheckMessageBase(b.files);
    EXPECT_TRUE(reported(report, c.check_says)) << "the check says:\n" << joined(report);

    Outcome o = use_base(b.files);
    switch (c.end) {
      case End::kGoesOn:
        EXPECT_FALSE(o.guard.ended) << o.guard.All();
        EXPECT_TRUE(o.opened) << o.guard.All();
        break;
      case End::kRefused:
        EXPECT_FALSE(o.guard.ended) << o.guard.All();
        EXPECT_FALSE(o.opened);
        EXPECT_TRUE(o.guard.Shown("Damaged header on file " + b.dir.Path()) ||
                    o.guard.lines.empty())
            << o.guard.All();
        break;
      case End::kMayEndRun:
        if (o.guard.ended) {
          EXPECT_TRUE(o.guard.Shown("READ Error 100 on file ")) << o.guard.All();
        }
        break;
    }
    // Whatever happened, each error line is one line of its own.
    for (const std::string& l : o.guard.lines) EXPECT_EQ(l.find('\n'), std::string::npos);
    // And the check still ends on what the door left.
    (void)CheckMessageBase(b.files);
  }
}

}  // namespace
}  // namespace telmor
