// A post that a failed write stops part way: whichever write fails, the
// base is left sound by the check (records nothing refers to are allowed),
// the message is wholly absent, the counters and the addressee's mail
// chain are as they were, and the next post lands on sound chains.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "host/posting_fixture.h"
#include "support/status_support.h"

namespace telmor::test {
namespace {

class PostFailureTest : public PostingFixture {
 protected:
  // MAIL with ALICE's mailbox and a thread: 1 to ALICE, 2 answering 1 (to
  // ALICE), 3 answering 2. The reply posted next answers 1, so it goes
  // after 2 and before 3 in thread order, behind 3 in posting order and
  // behind 2 on ALICE's mail chain.
  void LayThread() {
    Lay();
    Use("MAIL");
    Must(EnsureMailbox(base_, user_file_, "ALICE"));
    ASSERT_EQ(Post("ALICE", "root"), 1);
    ASSERT_EQ(Post("ALICE", "first answer", -1), 2);
    ASSERT_EQ(Post("ALL", "answer to the answer", -2), 3);
  }
  // The reply: fifteen blocks of text, more than the text file has free,
  // so the file grows on the way.
  Result<int32_t> PostReply(MessageHeader& h) {
    LineList text;
    for (int i = 0; i < 15; ++i) AppendLine(text, std::string(249, static_cast<char>('a' + i)));
    h.from = "BOB";
    h.to = "ALICE";
    h.subject = "late answer";
    h.date = {91, 3, 15};
    h.hour = 14;
    h.minute = 31;
    return PostMessage(base_, text, h, -1);
  }
  BaseReport Report() {
    CloseMessageBase(base_);
    return CheckBase(BaseFilesFor(Stem("MAIL")));
  }
  static std::string Lines(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& l : v) s += "  " + l + "\n";
    return s;
  }
};

TEST_F(PostFailureTest, EveryWriteOfAPostFailingInTurnLeavesTheBaseSound) {
  // How many writes a whole post makes.
  LayThread();
  ScriptedFaults counting;
  {
    FaultGuard guard(counting);
    MessageHeader h;
    ASSERT_NE(Must(PostReply(h)), 0);
  }
  ASSERT_GT(counting.Count(FileOp::kWrite), 20);
  EXPECT_TRUE(Report().faults.empty());
  user_file_.CloseUserFile();
  FreeAreaList(list_);

  struct Mode {
    const char* name;
    const char* file;  // the files whose writes fail
    int times;         // how many writes fail from the chosen one on (-1: all)
  };
  const Mode modes[] = {
      {"that one write fails", "", 1},
      // The text file full: nothing can be written to it from there on.
      {"every later write of the text file fails", ".MSG", -1},
  };
  for (const Mode& mode : modes) {
    for (int k = 1; k <= counting.Count(FileOp::kWrite, mode.file); ++k) {
      SCOPED_TRACE(std::string(mode.name) + ", write " + std::to_string(k));
      LayThread();
      Must(ReadBaseHeader(base_));
      const BaseHeader before = base_.header;
      const int32_t last_mail = Member("ALICE").LastMail();
      ScriptedFaults faults({{FileOp::kWrite, mode.file, kDosWriteFault, k, mode.times}});
      Result<int32_t> posted = 0;
      {
        FaultGuard guard(faults);
        MessageHeader h;
        posted = PostReply(h);
      }
      EXPECT_EQ(base_.header_file.lock_depth, 0);
      EXPECT_EQ(base_.text_file.lock_depth, 0);
      EXPECT_EQ(base_.member_file.lock_depth, 0);
      ASSERT_FALSE(posted.Ok());
      EXPECT_EQ(posted.status().Kind(), FailureKind::kWrite);
      // Nothing of the message is there.
      Must(ReadBaseHeader(base_));
      EXPECT_EQ(base_.header.message_count, before.message_count);
      EXPECT_EQ(base_.header.last_number, before.last_number);
      EXPECT_EQ(base_.header.highest, before.highest);
      EXPECT_FALSE(Exists(4));
      EXPECT_EQ(Read(3).next_number, 0);
      EXPECT_EQ(Read(2).thread_next, Read(3).id);
      EXPECT_EQ(Read(1).reply_count, 1);
      EXPECT_EQ(Member("ALICE").LastMail(), last_mail);
      const BaseReport after_failure = Report();
      EXPECT_TRUE(after_failure.faults.empty()) << Lines(after_failure.faults);

      // The next post goes in whole.
      Use("MAIL");
      MessageHeader again;
      ASSERT_NE(Must(PostReply(again)), 0);
      EXPECT_EQ(again.number, 4);
      EXPECT_EQ(Member("ALICE").LastMail(), again.number);
      const BaseReport after_next = Report();
      EXPECT_TRUE(after_next.faults.empty()) << Lines(after_next.faults);
      user_file_.CloseUserFile();
      FreeAreaList(list_);
    }
  }
}

// What a post relies on is checked first: a base that fails is not written
// at all, and the fault is named.
TEST_F(PostFailureTest, ABaseDamagedWhereThePostWouldGoIsNotWritten) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* fault;  // part of the fault named
  };
  // Message 3 is the highest; the new one would be 4.
  const Case cases[] = {
      {"header file cut inside the highest message",
       [this] { ASSERT_EQ(truncate((Stem("MAIL") + ".HDR").c_str(), HeaderOffset(3) + 100), 0); },
       "highest message 3 is missing"},
      {"the number index entry of the highest message past the end",
       [this] { Poke(Stem("MAIL") + ".HDR", kNumberIndexOffset + 4 * 3, 99999); },
       "highest message 3 is missing"},
      {"the number index entry of the new number past the end",
       [this] { Poke(Stem("MAIL") + ".HDR", kNumberIndexOffset + 4 * 4, 99999); },
       "number index chain 4 is damaged"},
      {"every identity index entry past the end",
       [this] {
         for (int32_t slot = 0; slot < kIndexSlots; ++slot)
           Poke(Stem("MAIL") + ".HDR", kIdentityIndexOffset + 4 * slot, 100000 + slot);
       },
       "identity index chain"},
      {"the highest message followed by another",
       [this] { Poke(Stem("MAIL") + ".HDR", HeaderOffset(3) + 202, 9); },
       "highest message 3 is followed by 9"},
      {"a base header with messages but no highest",
       [this] { Poke(Stem("MAIL") + ".HDR", kBaseHeaderOffset + 95, 0); },
       "base header counts 3 messages from 1 to 0"},
      {"header records shorter than a header",
       [this] {
         const std::string hdr = Stem("MAIL") + ".HDR";
         DosFile f;
         ASSERT_EQ(f.Open(hdr, OpenMode::kReadWrite), kDosOk);
         const uint8_t size[2] = {128, 0};
         ASSERT_EQ(f.WriteAt(2, size, 2), kDosOk);
       },
       "header records are 128 bytes long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayThread();
    CloseMessageBase(base_);
    c.damage();
    std::vector<std::string> before;
    for (const char* ext : {".HDR", ".MSG", ".MBR"}) before.push_back(ReadFile(Stem("MAIL") + ext));
    const BaseReport damaged = CheckBase(BaseFilesFor(Stem("MAIL")));
    EXPECT_FALSE(damaged.Sound());
    Use("MAIL");
    MessageHeader h;
    std::string fault;
    LineList text;
    AppendLine(text, "a reply into a damaged base");
    h.to = "ALICE";
    EXPECT_EQ(Must(PostMessage(base_, text, h, -1, &fault)), 0);
    EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    EXPECT_EQ(base_.header_file.lock_depth, 0);
    CloseMessageBase(base_);
    // Not a byte changed.
    std::vector<std::string> after;
    for (const char* ext : {".HDR", ".MSG", ".MBR"}) after.push_back(ReadFile(Stem("MAIL") + ext));
    EXPECT_EQ(after, before);
    user_file_.CloseUserFile();
    FreeAreaList(list_);
  }
}

}  // namespace
}  // namespace telmor::test
