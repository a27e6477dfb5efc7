/*
 * Exercises the member records of a message base: lookup by name, adding, removing, reading and
 * writing by number, and the last-read pointer. The fixture writes a GEN base with BOB, ANNE and a
 * lower-case carl, loads the area list and then opens the base. Tests that move the pointer first
 * make a member current through FindCurrentMember, and SetLastRead then works on
 * base_.CurrentMember. Results are looked for both in the record kept in memory and in GEN.MBR
 * itself, read again by number or as raw bytes.
 */
#include "host/members.h"

#include "host/message_area_fixture.h"
#include "host/tree_index.h"
#include "support/status_support.h"

namespace telmor {
namespace {

class MembersTest : public test::MessageAreaTest {
 protected:
  void SetUp() override {
    MessageAreaTest::SetUp();
    ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("GEN")}).empty());
    BaseWriter w;
    ASSERT_TRUE(w.Create(Stem("GEN")));
    // The second argument is the last-read number the record starts with: 40 for BOB, 7 for ANNE,
    // 3 for carl.
    bob_ = w.AddMember("BOB", 40);
    ann_ = w.AddMember("ANNE", 7);
    lower_ = w.AddMember("carl", 3);
    w.Close();
    Must(LoadSubboardList(list_, sys_));
    ASSERT_TRUE(Must(OpenMessageBase(base_, sys_, list_, "GEN", kAllBaseFiles)));
  }
  std::string MemberFile() const { return Stem("GEN") + ".MBR"; }
  // Makes the named member current.
  void MakeCurrent(const std::string& name) { ASSERT_TRUE(Must(FindCurrentMember(base_, name))); }
  // Goes to the file rather than to base_.CurrentMember, so a test sees what was really stored.
  int32_t StoredLastRead(int32_t n) {
    MemberRecord r;
    Must(ReadMember(base_, r, n));
    return r.LastRead();
  }
  int32_t bob_ = 0, ann_ = 0, lower_ = 0;
};

TEST_F(MembersTest, FindsMembersByTheUpperCaseName) {
  const std::string long_name = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25
  MemberRecord shaped;
  PutText(shaped.raw, member::kName, member::kNameWidth, long_name);
  const int32_t long_n = Must(AddMember(base_, std::span<const uint8_t>(shaped.raw), shaped));
  ASSERT_NE(long_n, 0);
  struct Case {
    std::string name;
    int32_t expect;
  } cases[] = {
      {"BOB", bob_},
      {"bob", bob_},
      {"Anne", ann_},
      {"carl", 0},  // stored in lower case: never found
      {"CARL", 0},
      {"BO", 0},
      {"abcdefghijklmnopqrstuvwxyz TOO LONG", long_n},  // its first 25 characters
      {"", 0},
  };
  for (const Case& c : cases) {
    MemberRecord r;
    // A mark at one byte of the record, to show whether a failed lookup writes into the caller's
    // buffer.
    r.raw[100] = 0x5A;
    EXPECT_EQ(Must(FindMember(base_, c.name, r)), c.expect) << c.name;
    if (c.expect == 0) {
      EXPECT_EQ(r.raw[100], 0x5A) << c.name;  // left as it was
    }
  }
  MemberRecord r;
  ASSERT_EQ(Must(FindMember(base_, "bob", r)), bob_);
  EXPECT_EQ(r.Name(), "BOB");
  EXPECT_EQ(r.LastRead(), 40);
}

TEST_F(MembersTest, AddsAMemberDatedToday) {
  UserRecord dave;
  PutText(dave.raw, user::kName, user::kNameWidth, "DAVE");
  PutI16(dave.raw, user::kMessageLevel, 99);  // nothing but the name is copied
  MemberRecord r;
  const int32_t n = Must(AddMember(base_, dave, r));
  ASSERT_NE(n, 0);
  EXPECT_EQ(r.Name(), "DAVE");
  MemberRecord again;
  ASSERT_EQ(Must(FindMember(base_, "dave", again)), n);
  const Bytes& b = again.raw;
  EXPECT_EQ(b[0], 0);
  // Two dates of three bytes each, as year less 1900, month and day.
  for (size_t off : {size_t{43}, size_t{46}}) {  // the fake clock says 6 January 1991
    EXPECT_EQ(b[off], 91);
    EXPECT_EQ(b[off + 1], 1);
    EXPECT_EQ(b[off + 2], 6);
  }
  // Everything after the two dates is zero in a new member, whatever the user record held.
  for (size_t off = 49; off < kMemberRecordSize; ++off) EXPECT_EQ(b[off], 0) << off;
  for (size_t off = 9; off < 17; ++off) EXPECT_EQ(b[off], 0) << off;

  // A name in lower case goes in unchanged and is never found again.
  UserRecord eve;
  PutText(eve.raw, user::kName, user::kNameWidth, "eve");
  EXPECT_NE(Must(AddMember(base_, eve, r)), 0);
  EXPECT_EQ(Must(FindMember(base_, "eve", r)), 0);
}

TEST_F(MembersTest, AddingAPresentMemberChangesNothing) {
  const std::string before = test::ReadFile(MemberFile());
  UserRecord bob;
  PutText(bob.raw, user::kName, user::kNameWidth, "BOB");
  MemberRecord r;
  // 0 tells the caller that no member was added, and r receives the record already there.
  EXPECT_EQ(Must(AddMember(base_, bob, r)), 0);
  EXPECT_EQ(r.LastRead(), 40);  // the stored record
  EXPECT_EQ(test::ReadFile(MemberFile()), before);
}

TEST_F(MembersTest, NothingWithoutTheMemberFile) {
  CloseMessageBase(base_);
  MemberRecord r;
  UserRecord dave;
  PutText(dave.raw, user::kName, user::kNameWidth, "DAVE");
  // With the base closed, a lookup gives the same 0 as for an unknown name, and add and remove
  // give 0 and false.
  EXPECT_EQ(Must(FindMember(base_, "BOB", r)), 0);
  EXPECT_EQ(Must(AddMember(base_, dave, r)), 0);
  EXPECT_FALSE(Must(RemoveMember(base_, "BOB")));
}

TEST_F(MembersTest, SetLastReadWritesOnlyAChange) {
  MakeCurrent("BOB");
  test::ScriptedFaults watch;
  test::FaultGuard guard(watch);
  // 40 is what BOB's record already holds, so nothing needs to be written.
  Must(SetLastRead(base_, 40));
  EXPECT_EQ(watch.Count(FileOp::kWrite, ".MBR"), 0);
  Must(SetLastRead(base_, 12));  // lower than before: written all the same
  EXPECT_EQ(watch.Count(FileOp::kWrite, ".MBR"), 1);
  EXPECT_EQ(StoredLastRead(bob_), 12);
  EXPECT_EQ(base_.CurrentMember.record.LastRead(), 12);
  Must(SetLastRead(base_, 90));
  EXPECT_EQ(StoredLastRead(bob_), 90);
  EXPECT_EQ(StoredLastRead(ann_), 7);
}

TEST_F(MembersTest, SetLastReadReadsTheRecordAgain) {
  MakeCurrent("BOB");
  // Another node gives BOB mail after he was looked up.
  MemberRecord other;
  Must(ReadMember(base_, other, bob_));
  other.SetFirstMail(5);
  other.SetLastMail(9);
  Bytes b = other.raw;
  // A second handle writes past base_, so the record kept in base_.CurrentMember still has the old
  // mail numbers.
  DosFile raw;
  ASSERT_EQ(raw.Open(MemberFile(), OpenMode::kReadWrite), kDosOk);
  ASSERT_EQ(raw.WriteAt(RecordOffset(base_.member_file, bob_), b.data(), b.size()), kDosOk);
  // Writing back the record kept since the lookup would undo the other node's 5 and 9; the record
  // has to be read again and only the pointer changed in it.
  Must(SetLastRead(base_, 50));
  MemberRecord now;
  Must(ReadMember(base_, now, bob_));
  EXPECT_EQ(now.LastRead(), 50);
  EXPECT_EQ(now.FirstMail(), 5);
  EXPECT_EQ(now.LastMail(), 9);
}

TEST_F(MembersTest, ARefusedLockLeavesThePointer) {
  MakeCurrent("BOB");
  {
    // Refuses the lock on the member file for as long as the guard below lives.
    test::ScriptedFaults watch({{FileOp::kLock, ".MBR", kDosLockViolation}});
    test::FaultGuard guard(watch);
    Must(SetLastRead(base_, 3));
    EXPECT_EQ(watch.Count(FileOp::kWrite, ".MBR"), 0);
    EXPECT_FALSE(Must(RemoveMember(base_, "ANNE")));  // and nothing is freed
  }
  EXPECT_EQ(StoredLastRead(bob_), 40);
  MemberRecord r;
  EXPECT_EQ(Must(FindMember(base_, "ANNE", r)), ann_);
  // The header in memory may be older than the file, so it is read again before its free chain is
  // checked.
  Must(ReadFileHeader(base_.member_file));
  EXPECT_NE(base_.member_file.header.first_free, ann_);
  ASSERT_FALSE(error_lines_.empty());
  EXPECT_EQ(error_lines_.front(), "LOCK Error 33 on file T:\\MSGS\\GEN.MBR");
}

TEST_F(MembersTest, RemovingTheCurrentMemberEndsItsPointer) {
  MakeCurrent("BOB");
  EXPECT_TRUE(Must(RemoveMember(base_, "bob")));
  // A number of 0 means no current member, so a later SetLastRead has no record to write to.
  EXPECT_EQ(base_.CurrentMember.number, 0);
  MemberRecord r;
  EXPECT_EQ(Must(FindMember(base_, "BOB", r)), 0);
  EXPECT_EQ(Must(FindMember(base_, "ANNE", r)), ann_);
  // The record is first on the free chain.
  Must(ReadFileHeader(base_.member_file));
  EXPECT_EQ(base_.member_file.header.first_free, bob_);
  const std::string raw = test::ReadFile(MemberFile());
  // A freed record is marked by 0xFF in its first byte.
  EXPECT_EQ(static_cast<uint8_t>(raw[static_cast<size_t>(RecordOffset(base_.member_file, bob_))]), 0xFF);

  const std::string before = test::ReadFile(MemberFile());
  Must(SetLastRead(base_, 1));
  EXPECT_EQ(test::ReadFile(MemberFile()), before);
  EXPECT_FALSE(Must(RemoveMember(base_, "BOB")));
}

TEST_F(MembersTest, RemovingAnotherMemberKeepsTheCurrentOne) {
  MakeCurrent("BOB");
  EXPECT_TRUE(Must(RemoveMember(base_, "ANNE")));
  EXPECT_EQ(base_.CurrentMember.number, bob_);
  Must(SetLastRead(base_, 41));
  EXPECT_EQ(StoredLastRead(bob_), 41);
}

TEST_F(MembersTest, ReadAndWriteMemberByNumber) {
  MakeCurrent("ANNE");
  MemberRecord r;
  r.raw[60] = 0x33;
  // Record numbers start at 1: reading 0 and writing -1 leave the buffer and the file alone.
  Must(ReadMember(base_, r, 0));
  EXPECT_EQ(r.raw[60], 0x33);  // nothing read
  Must(ReadMember(base_, r, ann_));
  r.SetLastRead(1234);
  Must(WriteMember(base_, r, -1));  // nothing written
  EXPECT_EQ(StoredLastRead(ann_), 7);
  Must(WriteMember(base_, r, ann_));
  EXPECT_EQ(StoredLastRead(ann_), 1234);
  EXPECT_EQ(base_.CurrentMember.record.LastRead(), 1234);  // the current record follows
  ASSERT_TRUE(Must(OpenMessageBase(base_, sys_, list_, "GEN", kAllBaseFiles)));  // opened again: none
  EXPECT_EQ(base_.CurrentMember.number, 0);
  EXPECT_EQ(base_.CurrentMember.record.LastRead(), 0);
}

}  // namespace
}  // namespace telmor
