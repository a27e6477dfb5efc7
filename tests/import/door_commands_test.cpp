// Door control commands: join, drop and reset.
#include "import/door_commands.h"

#include <gtest/gtest.h>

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
