// PostMessage, EnsureMailbox, DeleteMessage and PurgeMessages.
#include <gtest/gtest.h>

#include "host/posting_fixture.h"
#include "support/status_support.h"

namespace telmor::test {
namespace {

using PostTest = PostingFixture;

// The only message is both ends of the posting order, so its neighbours are 0, while its thread
// fields hold its own id and not 0.
TEST_F(PostTest, TheFirstMessageOfAnEmptyBaseIsItsLowestAndHighest) {
  Lay();
  Use("GEN");
  MessageHeader h;
  h.to = "ALL";
  h.subject = "First";
  // This form of Post returns a record, with 0 when nothing was stored; the form taking an
  // addressee and a subject returns the message number.
  const int32_t rec = Post(h, {"Hello the world", "", "bye"});
  ASSERT_NE(rec, 0);
  const BaseHeader& bh = base_.header;
  EXPECT_EQ(bh.message_count, 1);
  EXPECT_EQ(bh.lowest, 1);
  EXPECT_EQ(bh.highest, 1);
  EXPECT_EQ(bh.last_number, 1);
  const MessageHeader m = Read(1);
  EXPECT_EQ(m.prev_number, 0);
  EXPECT_EQ(m.next_number, 0);
  EXPECT_EQ(m.thread_first, m.id);
  EXPECT_EQ(m.latest_reply, m.id);
  EXPECT_EQ(m.reply_to, 0);
  // The low seven bits are masked off, so only the upper part of the id is fixed here.
  EXPECT_EQ(m.id & ~127, 0x21BDCF00);
  LineList text;
  Must(ReadMessageText(base_, m.first_block, text, true));
  EXPECT_EQ(text.lines, (std::vector<std::string>{"Hello the world", "", "bye"}));
  EXPECT_TRUE(Check("GEN").empty());
}

// The last argument of Post names the parent as a negated message number: -1 answers message 1. No
// message 77 exists, so -77 gives a message with no parent that heads its own thread.
TEST_F(PostTest, RepliesThreadUnderTheirParentAndAMissingParentStartsAThread) {
  Lay();
  Use("GEN");
  ASSERT_EQ(Post("ALL", "Root"), 1);
  ASSERT_EQ(Post("ALL", "Orphan", -77), 2);
  ASSERT_EQ(Post("ALL", "Re 1", -1), 3);
  ASSERT_EQ(Post("ALL", "Re 2", -1), 4);
  const MessageHeader root = Read(1), orphan = Read(2), r1 = Read(3), r2 = Read(4);
  EXPECT_EQ(orphan.reply_to, 0);
  EXPECT_EQ(orphan.thread_first, orphan.id);
  EXPECT_EQ(root.reply_count, 2);
  EXPECT_EQ(root.latest_reply, r2.id);
  // Thread order: root, first reply, second reply.
  EXPECT_EQ(root.thread_next, r1.id);
  EXPECT_EQ(r1.thread_prev, root.id);
  EXPECT_EQ(r1.thread_next, r2.id);
  EXPECT_EQ(r2.thread_prev, r1.id);
  EXPECT_EQ(r2.thread_next, 0);
  for (const MessageHeader& r : {r1, r2}) {
    EXPECT_EQ(r.reply_to, root.id);
    EXPECT_EQ(r.thread_first, root.id);
  }
  // Posting order and its hints.
  EXPECT_EQ(root.next_number, 2);
  // Posting order ignores threads: the first reply is number 3 and follows the orphan, although in
  // thread order it comes right after the root.
  EXPECT_EQ(r1.prev_number, 2);
  EXPECT_TRUE(Check("GEN").empty());
}

TEST_F(PostTest, ANumberAlreadyTakenMovesTheNewMessageUp) {
  // The base header says 3 was the last number, but 4 exists already.
  MessageSpec four;
  four.number = 4;
  Lay({}, {}, {four});
  Use("GEN");
  base_.header.last_number = 3;
  // Stored as well as set in memory, so the post meets the stale number whichever copy it reads.
  // It tries 3 + 1 = 4, finds that taken and moves on to 5.
  Must(WriteBaseHeader(base_));
  EXPECT_EQ(Post("ALL", "Next"), 5);
}

// Mail links hold message numbers, with 0 for none. Message 2 goes to a name without a member
// record and stays off the chain, so ALICE's mail runs from 1 straight to 3. "Alice" reaches the
// same member, as case does not count.
TEST_F(PostTest, MailJoinsTheAddresseesChainWhenHeIsAMember) {
  Lay();
  Use("MAIL");
  Must(EnsureMailbox(base_, user_file_, "ALICE"));   // a user: gets a mailbox
  Must(EnsureMailbox(base_, user_file_, "NOBODY"));  // neither user nor member: nothing
  EXPECT_EQ(Member("ALICE").FirstMail(), 0);
  MemberRecord none;
  EXPECT_EQ(Must(FindMember(base_, "NOBODY", none)), 0);
  ASSERT_EQ(Post("ALICE", "one"), 1);
  MemberRecord a = Member("ALICE");
  EXPECT_EQ(a.FirstMail(), 1);
  EXPECT_EQ(a.LastMail(), 1);
  ASSERT_EQ(Post("NOBODY", "lost"), 2);
  ASSERT_EQ(Post("Alice", "two"), 3);
  a = Member("ALICE");
  EXPECT_EQ(a.FirstMail(), 1);
  EXPECT_EQ(a.LastMail(), 3);
  const MessageHeader one = Read(1), lost = Read(2), two = Read(3);
  EXPECT_EQ(one.mail_next, 3);
  EXPECT_EQ(two.mail_prev, 1);
  EXPECT_EQ(lost.mail_prev, 0);
  EXPECT_EQ(lost.mail_next, 0);
  MessageChain chain(base_, ChainLink::kMail, a.FirstMail());
  MessageHeader m;
  std::vector<int32_t> seen;
  while (Must(chain.Next(m)) != 0) seen.push_back(m.number);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 3}));
  EXPECT_TRUE(Check("MAIL").empty());
}

// The link from 1 to 2 cannot come from the stored last mail, since 99 names no message. The first
// mail still leads to message 1, and the new one must be joined there, or a walk from the first
// mail would miss it.
TEST_F(PostTest, MailToAMemberWhoseLastMailIsGoneIsStillReachable) {
  Lay();
  Use("MAIL");
  Must(EnsureMailbox(base_, user_file_, "ALICE"));
  ASSERT_EQ(Post("ALICE", "one"), 1);
  // The member's last mail names a message that does not exist.
  MemberRecord a;
  const int32_t n = Must(FindMember(base_, "ALICE", a));
  a.SetLastMail(99);
  Must(WriteMember(base_, a, n));
  ASSERT_EQ(Post("ALICE", "two"), 2);
  a = Member("ALICE");
  EXPECT_EQ(a.FirstMail(), 1);
  EXPECT_EQ(a.LastMail(), 2);
  EXPECT_EQ(Read(1).mail_next, 2);
  EXPECT_TRUE(Check("MAIL").empty());
}

// Two ways for a post to stop early, both giving 0 with no lock held. The looping index entry
// stays in the file, so Check may still report it; at the end only findings about texts count as
// failures.
TEST_F(PostTest, ARefusedLockOrADamagedIndexStoresNothingAndLeavesNothingBehind) {
  Lay();
  Use("GEN");
  ASSERT_EQ(Post("ALL", "before"), 1);

  // The text file's lock refused: the header file's lock is let go again.
  {
    ScriptedFaults texts({{FileOp::kLock, ".MSG", kDosLockViolation}});
    FaultGuard guard(texts);
    MessageHeader h;
    EXPECT_EQ(Post(h, {"never stored"}), 0);
    EXPECT_EQ(base_.header_file.lock_depth, 0);
    EXPECT_EQ(base_.text_file.lock_depth, 0);
  }

  // The number chain of the next number loops: the text written for it is
  // freed, no header is written (least of all at record 0), the counters
  // stay, every lock is released.
  MessageHeader first;
  const int32_t rec1 = Must(ReadHeaderByNumber(base_, first, HeaderIndex::kNumber, 1, 0));
  MessageHeader loop;
  // 1026 is not the number searched for, so a search for 2 passes over this record and follows its
  // link, which leads back to the same record.
  loop.number = 2 + 1024;
  loop.id = 5;
  loop.number_chain_next = 0;
  // The record is allocated before the header is written because its own number is needed for the
  // link to itself.
  const int32_t rec = Must(AllocateRecord(base_.header_file));
  loop.number_chain_next = rec;  // links to itself
  Must(WriteHeaderRecord(base_, rec, loop));
  Bytes head(4, 0);
  PutI32(head, 0, rec);
  // Puts the looping record at the head of the chain that the next post, number 2, has to search.
  Must(WriteAt(base_.header_file, head.data(), IndexEntryOffset(HeaderIndex::kNumber, 2), 4));
  // A header written at record 0 would land in the stretch just before the first record, so those
  // bytes are kept here and compared after the post.
  const Bytes before_zero = [&] {
    Bytes b(kMessageHeaderSize, 0);
    Must(ReadAt(base_.header_file, b.data(), kHeaderDataStart - kMessageHeaderSize, kMessageHeaderSize));
    return b;
  }();
  MessageHeader h2;
  // Long lines make the text span several blocks, so freeing just the first one would show up as a
  // leak.
  EXPECT_EQ(Post(h2, {std::string(249, 'x'), std::string(249, 'y'), "z"}), 0);
  EXPECT_EQ(base_.header_file.lock_depth, 0);
  EXPECT_EQ(base_.text_file.lock_depth, 0);
  // Read again from the file, so that the stored counters are tested and not the copy in memory.
  Must(ReadBaseHeader(base_));
  EXPECT_EQ(base_.header.message_count, 1);
  EXPECT_EQ(base_.header.last_number, 1);
  Bytes after_zero(kMessageHeaderSize, 0);
  Must(ReadAt(base_.header_file, after_zero.data(), kHeaderDataStart - kMessageHeaderSize, kMessageHeaderSize));
  EXPECT_EQ(after_zero, before_zero);
  EXPECT_NE(rec1, 0);
  // No text block leaked: each one is in a text or on the free chain.
  for (const std::string& v : Check("GEN")) EXPECT_EQ(v.find("texts:"), std::string::npos) << v;
}

// Deleting 1 makes 2 the head of the thread: it loses its parent, and 3, which answers 2, now
// names 2 as its first. BOB's mail was 1, 2, 4; it starts at 2 after the first deletion and also
// ends there once 4 is gone.
TEST_F(PostTest, DeletingUnlinksEveryChainAndHandsTheThreadOn) {
  Lay();
  Use("MAIL");
  Must(EnsureMailbox(base_, user_file_, "BOB"));
  ASSERT_EQ(Post("BOB", "root"), 1);
  ASSERT_EQ(Post("BOB", "re root", -1), 2);
  ASSERT_EQ(Post("ALL", "re re", -2), 3);
  ASSERT_EQ(Post("BOB", "last"), 4);
  const MessageHeader r2 = Read(2);
  base_.CurrentMember.number = Must(FindMember(base_, "BOB", base_.CurrentMember.record));  // BOB is on line
  EXPECT_TRUE(Must(DeleteMessage(base_, 1)));
  EXPECT_EQ(base_.CurrentMember.record.FirstMail(), 2);  // his record in memory follows
  // A second deletion of the same number finds no message and returns false, which is not an
  // error.
  EXPECT_FALSE(Must(DeleteMessage(base_, 1)));
  EXPECT_EQ(Read(2).thread_first, r2.id);
  EXPECT_EQ(Read(3).thread_first, r2.id);
  EXPECT_EQ(Read(2).reply_to, 0);
  EXPECT_EQ(Member("BOB").FirstMail(), 2);
  EXPECT_TRUE(Must(DeleteMessage(base_, 4)));
  EXPECT_EQ(Member("BOB").LastMail(), 2);
  EXPECT_TRUE(Must(DeleteMessage(base_, 3)));
  EXPECT_EQ(Read(2).reply_count, 0);
  // With its only reply gone, the message names itself as latest reply again, as a fresh one does.
  EXPECT_EQ(Read(2).latest_reply, r2.id);
  Must(ReadBaseHeader(base_));
  EXPECT_EQ(base_.header.lowest, 2);
  EXPECT_EQ(base_.header.highest, 2);
  EXPECT_EQ(base_.header.message_count, 1);
  EXPECT_TRUE(Check("MAIL").empty());
}

// Posting 6 puts the base three over its maximum of 3, and the purge works from the oldest up.
// With 1 and 3 kept, it takes 2, 4 and 5 and leaves 1, 3, 6. A keep byte of 2 ends the purge
// there: only 1 goes, though five remain. When all older ones are kept, the base stays over its
// maximum and 6 is spared.
TEST_F(PostTest, PurgeKeepsTheBaseAtItsMaximumAndNeverTakesTheNewReply) {
  struct Case {
    const char* name;
    uint8_t purge;
    std::vector<uint8_t> keep;  // keep bytes of messages 1..5
    std::vector<int32_t> left;  // messages left after posting 6 (max 3)
  };
  const std::vector<Case> cases = {
      {"switch off", 0, {0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}},
      {"oldest go", 1, {0, 0, 0, 0, 0}, {4, 5, 6}},
      {"kept ones passed over", 1, {1, 0, 1, 0, 0}, {1, 3, 6}},
      {"every older one kept", 1, {1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 6}},
      {"keep byte 2 stops", 1, {0, 2, 0, 0, 0}, {2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseHeader gen;
    gen.purge = c.purge;
    gen.max_messages = 3;
    std::vector<MessageSpec> messages(5);
    Lay(gen, {}, messages);
    Use("GEN");
    for (int32_t n = 1; n <= 5; ++n) {
      MessageHeader h;
      const int32_t rec = Must(ReadHeaderByNumber(base_, h, HeaderIndex::kNumber, n, 0));
      // The keep bytes are counted from 0 and the messages from 1, hence n - 1.
      h.keep = c.keep[static_cast<size_t>(n - 1)];
      Must(WriteHeaderRecord(base_, rec, h));
    }
    // The new message answers 5, so in some cases the purge removes its parent, and Check then
    // proves the thread links still sound.
    ASSERT_EQ(Post("ALL", "the reply", -5), 6);
    Must(PurgeMessages(base_));
    std::vector<int32_t> left;
    for (int32_t n = 1; n <= 6; ++n) {
      if (Exists(n)) left.push_back(n);
    }
    EXPECT_EQ(left, c.left);
    Must(ReadBaseHeader(base_));
    EXPECT_EQ(base_.header.message_count, static_cast<int32_t>(c.left.size()));
    EXPECT_TRUE(Check("GEN").empty());
    // Each round lays a new base, so the user file and area list of this one are released first.
    user_file_.CloseUserFile();
    FreeAreaList(list_);
  }
}

}  // namespace
}  // namespace telmor::test
