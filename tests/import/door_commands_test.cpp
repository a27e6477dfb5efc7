// Door control commands: join, drop and reset.
#include "import/door_commands.h"

#include <gtest/gtest.h>

#include <tuple>

#include "host/posting_fixture.h"
#include "support/status_support.h"

namespace telmor::test {
namespace {

class DoorCommandTest : public PostingFixture {
 protected:
  // GEN holds messages 1..10, BOB is a member who has read up to 4.
  void LayGen(uint8_t join = 1) {
    BaseHeader gen;
    gen.join = join;
    gen.access_level = 10;
    gen.moderator = "MODDY";
    Lay(gen, {"BOB"}, std::vector<MessageSpec>(10));
    Use("GEN");
    MemberRecord b;
    const int32_t n = Must(FindMember(base_, "BOB", b));
    b.SetLastRead(4);
    Must(WriteMember(base_, b, n));
    CloseMessageBase(base_);
  }
  UserRecord User(const std::string& name) {
    UserRecord u;
    EXPECT_NE(Must(user_file_.FindUserByName(name, u)), 0) << name;
    return u;
  }
  void Command(const std::string& who, const std::string& subject) {
    Must(ExecuteDoorCommand(sys_, list_, conferences_[0], subject, User(who)));
  }
  // The member's last-read number, or -1 when he is no member.
  int32_t Pointer(const std::string& name) {
    Use("GEN");
    MemberRecord m;
    const int32_t n = Must(FindMember(base_, name, m));
    CloseMessageBase(base_);
    return n == 0 ? -1 : m.LastRead();
  }
};

TEST_F(DoorCommandTest, JoinAppliesItsNumberOnlyToANewMember) {
  struct Case {
    const char* who;
    const char* subject;
    int32_t pointer;  // -1: not a member afterwards
  };
  const std::vector<Case> cases = {
      {"ALICE", "add", -1},          // lower case: no command
      {"ALICE", "ADD", 0},           // every message new
      {"ALICE", "ADD -3", 7},        // the newest three are new
      {"ALICE", "ADD -10", 0},       // count back by the count: nothing more
      {"ALICE", "ADD -0", 0},
      {"ALICE", "ADD 5", 6},         // one above the message found
      {"ALICE", "ADD 1", 0},         // the lowest: nothing more
      {"ALICE", "ADD 11", 0},        // above the highest
      {"ALICE", "ADD x", 0},         // no number
      {"ALICE", "ADD    ", 0},       // trailing blanks
      {"BOB", "ADD -2", 4},          // already a member: his pointer stays
      {"CAROL", "ADD", -1},          // level too low
      {"MODDY", "ADD", 0},           // the moderator may
      {"SYSOP", "ADD -1", 9},        // level 254 or more may
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.who) + " " + c.subject);
    LayGen();
    Command(c.who, c.subject);
    EXPECT_EQ(Pointer(c.who), c.pointer);
    EXPECT_TRUE(Check("GEN").empty());
    user_file_.CloseUserFile();
    FreeAreaList(list_);
  }
}

TEST_F(DoorCommandTest, JoinNeedsTheJoinSwitchAndTheRightConference) {
  LayGen(0);
  Command("ALICE", "ADD");
  EXPECT_EQ(Pointer("ALICE"), -1);
  Command("SYSOP", "ADD");
  EXPECT_EQ(Pointer("SYSOP"), 0);
  Must(ExecuteDoorCommand(sys_, list_, 99, "ADD", User("SYSOP")));
  Must(ExecuteDoorCommand(sys_, list_, conferences_[1], "DROP", User("BOB")));  // MAIL: he is no member there
  EXPECT_EQ(Pointer("BOB"), 4);
}

TEST_F(DoorCommandTest, DropAndResetMoveOnlyAMember) {
  struct Case {
    const char* subject;
    int32_t pointer;
  };
  const std::vector<Case> cases = {
      {"RESET", 10},       // everything read
      {"RESET ", 10},
      {"R", 10},
      {"RESETX", 10},      // six characters: still everything read
      {"RESET x5", 4},     // seventh character neither "-" nor a digit
      {"RESET -2", 8},
      {"RESET -10", 4},    // the message count or more
      {"RESET -11", 4},
      {"RESET 1", 4},      // the lowest
      {"RESET 3", 4},      // one above message 3
      {"RESET 10", 11},
      {"RESET 11", 4},     // above the highest
      {"RESET 2x", 4},     // not a number: 0
      {"DROP", -1},
      {"reset", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    LayGen();
    Command("BOB", c.subject);
    EXPECT_EQ(Pointer("BOB"), c.pointer);
    user_file_.CloseUserFile();
    FreeAreaList(list_);
  }
  LayGen();
  Command("ALICE", "RESET");  // no member: nothing
  Command("ALICE", "DROP");
  EXPECT_EQ(Pointer("ALICE"), -1);
}

TEST_F(DoorCommandTest, TheMailAreaIsNeverDropped) {
  Lay();
  Use("MAIL");
  Must(EnsureMailbox(base_, user_file_, "BOB"));
  ASSERT_NE(Post("BOB", "Waiting for you"), 0);
  const int32_t first = Member("BOB").FirstMail();
  ASSERT_NE(first, 0);
  CloseMessageBase(base_);
  Must(ExecuteDoorCommand(sys_, list_, conferences_[1], "DROP", User("BOB")));
  Use("MAIL");
  EXPECT_EQ(Member("BOB").FirstMail(), first);
}

TEST(ToDoorText, AreaLinesJoinOrDropAndEverythingElseIsPassedOver) {
  const std::vector<AreaChange> changes = ParseToDoorText(
      "AREA 2 D\r\n"
      "AREA 5 a\r\n"
      "area 6 p\n"       // the keyword in any case, LF alone
      "AREA  7  g  \r\n"
      "AREA 8 x\r\n"    // no such flag
      "AREA 9\r\n"      // no flag
      "AREA -3 a\r\n"   // no conference number
      "AREA 1x a\r\n"
      "AREAS 4 a\r\n"
      "ALIAS ME\r\n"
      "AREA 12345678901 a\r\n"
      "AREA 3 D");        // the last line without its end
  const std::vector<std::pair<int32_t, char>> want = {{2, 'D'}, {5, 'A'}, {6, 'A'}, {7, 'A'}, {3, 'D'}};
  ASSERT_EQ(changes.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(changes[i].conference, want[i].first) << i;
    EXPECT_EQ(changes[i].command, want[i].second) << i;
  }
}

TEST_F(DoorCommandTest, ToDoorFileJoinsAndDropsAsTheCommandsDo) {
  LayGen();
  const std::string path = dir_ / "TODOOR.EXT";
  // BOB drops GEN; ALICE joins it; CAROL's level (5) is below GEN's (10).
  for (const auto& [who, line, pointer] : {std::tuple{"BOB", "AREA 1 D", -1}, std::tuple{"ALICE", "AREA 1 a", 0},
                                          std::tuple{"CAROL", "AREA 1 a", -1}, std::tuple{"ALICE", "AREA 1 p", 0}}) {
    SCOPED_TRACE(std::string(who) + ": " + line);
    test::WriteFile(path, std::string(line) + "\r\n");
    Must(ApplyToDoorFile(sys_, path, User(who)));
    EXPECT_EQ(Pointer(who), pointer);
  }
  // A file that is not there changes nothing.
  Must(ApplyToDoorFile(sys_, dir_ / "NONE.EXT", User("ALICE")));
  EXPECT_EQ(Pointer("ALICE"), 0);
}

TEST_F(DoorCommandTest, FromNumberTakesTheFirstMessageThatExists) {
  LayGen();
  Use("GEN");
  ASSERT_TRUE(Must(DeleteMessage(base_, 5)));
  ASSERT_TRUE(Must(DeleteMessage(base_, 6)));
  CloseMessageBase(base_);
  Command("BOB", "RESET 5");
  EXPECT_EQ(Pointer("BOB"), 8);  // message 7 is the first from 5 on
}

}  // namespace
}  // namespace telmor::test
