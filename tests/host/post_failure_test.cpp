// A post that a failed write stops part way: whichever write fails, the
// base is left sound by the check (records nothing refers to are allowed),
// the message is wholly absent, the counters and the addressee's mail
// chain are as they were, and the next post lands on sound chains.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace telmor::test
