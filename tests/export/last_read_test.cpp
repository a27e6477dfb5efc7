#include "export/last_read.h"

#include "host/message_area_fixture.h"
#include "support/status_support.h"

namespace telmor {
namespace {

constexpr const char* kCaller = "FIRST CALLER";

class LastReadTest : public test::MessageAreaTest {
 protected:
  void SetUp() override {
    MessageAreaTest::SetUp();
    // Inserted in this order, the record numbers are BETA 1, ALPHA 2,
    // GAMMA 3, MAIL 4, DELTA 5; the list is in name order.
    ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("BETA"), Area("ALPHA"), Area("GAMMA"),
                                                    Area("MAIL"), Area("DELTA")})
                     .empty());
    for (const char* name : {"ALPHA", "BETA", "GAMMA", "DELTA"}) {
      BaseWriter w;
      ASSERT_TRUE(w.Create(Stem(name)));
      if (std::string(name) != "DELTA") {
        ASSERT_NE(w.AddMember(kCaller, 1), 0);
      }
      for (int i = 0; i < 5; ++i) ASSERT_NE(w.AddMessage({}), 0);
    }
    PutText(caller_.raw, user::kName, user::kNameWidth, kCaller);
  }

  void WriteLastRead(const std::vector<LastReadEntry>& entries) {
    LastReadFile f;
    ASSERT_TRUE(f.Create(dir_.Path()));
    for (const LastReadEntry& e : entries) ASSERT_TRUE(f.Append(e));
    ASSERT_TRUE(f.Finish());
  }
  std::string LastReadPath() const { return dir_ / kLastReadFileName; }

  void SetPointer(const std::string& name, int32_t value) {
    Must(LoadSubboardList(list_, sys_));
    ASSERT_TRUE(Must(OpenMessageBase(base_, sys_, list_, name, kAllBaseFiles)));
    ASSERT_TRUE(Must(FindCurrentMember(base_, kCaller)));
    Must(SetLastRead(base_, value));
    CloseMessageBase(base_);
  }
  // The caller's pointer in a base, 0 when he is no member.
  int32_t Pointer(const std::string& name) {
    Must(LoadSubboardList(list_, sys_));
    int32_t value = -1;
    if (Must(OpenMessageBase(base_, sys_, list_, name, kAllBaseFiles))) {
      MemberRecord r;
      value = Must(FindMember(base_, kCaller, r)) != 0 ? r.LastRead() : 0;
    }
    CloseMessageBase(base_);
    return value;
  }

  // MAIL: the caller and OTHER are members; messages to the caller 1, 3
  // (already read three times) and 4, and 2 to OTHER.
  void WriteMail() {
    BaseWriter w;
    ASSERT_TRUE(w.Create(Stem("MAIL")));
    ASSERT_NE(w.AddMember(kCaller), 0);
    ASSERT_NE(w.AddMember("OTHER"), 0);
    const std::vector<std::pair<const char*, int32_t>> mail = {
        {kCaller, 0}, {"OTHER", 0}, {kCaller, 3}, {kCaller, 0}};
    for (const auto& [to, read] : mail) {
      MessageSpec m;
      m.to = to;
      m.read_count = read;
      ASSERT_NE(w.AddMessage(m), 0);
    }
  }
  std::vector<int32_t> ReadCounts() {
    Must(LoadSubboardList(list_, sys_));
    std::vector<int32_t> counts;
    if (!Must(OpenMessageBase(base_, sys_, list_, "MAIL", kAllBaseFiles))) return counts;
    MessageChain all(base_, ChainLink::kPosting, 1);
    MessageHeader h;
    while (Must(all.Next(h)) != 0) counts.push_back(h.read_count);
    CloseMessageBase(base_);
    return counts;
  }

  UserRecord caller_;
};

TEST_F(LastReadTest, EntriesAreEightBytesEach) {
  WriteLastRead({{4, 1234}, {-2, 0x01020304}});
  EXPECT_EQ(test::ReadFile(LastReadPath()),
            std::string("\x04\x00\x00\x00\xD2\x04\x00\x00\xFE\xFF\xFF\xFF\x04\x03\x02\x01", 16));
  std::vector<LastReadEntry> got;
  ASSERT_TRUE(ReadLastReadFile(LastReadPath(), got));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].subboard, -2);
  EXPECT_EQ(got[1].last_message, 0x01020304);
  // A file that got no entry is erased when it is finished.
  WriteLastRead({});
  EXPECT_FALSE(test::FileExists(LastReadPath()));
  EXPECT_FALSE(ReadLastReadFile(LastReadPath(), got));
}

TEST_F(LastReadTest, AppliesEntriesInOnePassOverTheList) {
  struct Case {
    const char* what;
    std::vector<LastReadEntry> entries;
    int32_t alpha, beta, gamma;
  } cases[] = {
      {"all in list order", {{2, 5}, {1, 4}, {3, 2}}, 5, 4, 2},
      {"an entry before the previous match stops the rest", {{1, 4}, {2, 5}, {3, 3}}, 1, 4, 1},
      {"a subboard missing from the list stops the rest", {{99, 5}, {3, 3}}, 1, 1, 1},
      {"a lower pointer is written", {{3, 0}}, 1, 1, 0},
      {"a base without the caller is passed over", {{5, 2}, {3, 4}}, 1, 1, 4},
  };
  for (const Case& c : cases) {
    SetUp();  // fresh bases for each case
    WriteLastRead(c.entries);
    const size_t before = test::OpenDescriptors();
    Must(UpdateLastReadPointers(sys_, caller_, 0, dir_.Path()));
    EXPECT_EQ(test::OpenDescriptors(), before) << c.what;  // every base closed again
    EXPECT_EQ(Pointer("ALPHA"), c.alpha) << c.what;
    EXPECT_EQ(Pointer("BETA"), c.beta) << c.what;
    EXPECT_EQ(Pointer("GAMMA"), c.gamma) << c.what;
    EXPECT_EQ(Pointer("DELTA"), 0) << c.what;
    EXPECT_FALSE(test::FileExists(LastReadPath())) << c.what;
  }
}

// A packet that reaches the caller late moves his pointers forward only:
// one he has moved past its number since (or that already stands there)
// stays; its mail is marked as from the file.
TEST_F(LastReadTest, ALatePacketMovesPointersForwardOnly) {
  WriteMail();
  SetPointer("BETA", 7);
  Must(ApplyLastReadEntries(sys_, caller_, {{2, 5}, {1, 4}, {3, 1}}, 4, PointerMove::kForwardOnly));
  EXPECT_EQ(Pointer("ALPHA"), 5);
  EXPECT_EQ(Pointer("BETA"), 7);
  EXPECT_EQ(Pointer("GAMMA"), 1);
  EXPECT_EQ(ReadCounts(), (std::vector<int32_t>{1, 0, 3, 1}));
  // As exported, the same entries set BETA back.
  Must(ApplyLastReadEntries(sys_, caller_, {{2, 5}, {1, 4}}, 0, PointerMove::kAsGiven));
  EXPECT_EQ(Pointer("BETA"), 4);
}

TEST_F(LastReadTest, MarksUnreadMailRead) {
  WriteMail();
  WriteLastRead({{2, 3}});
  // The packet held the caller's unread letters 1 and 4.
  Must(UpdateLastReadPointers(sys_, caller_, 4, dir_.Path()));
  EXPECT_EQ(ReadCounts(), (std::vector<int32_t>{1, 0, 3, 1}));
  EXPECT_EQ(Pointer("ALPHA"), 3);
}

TEST_F(LastReadTest, MarksMailReadWithoutALastReadFile) {
  // A packet of private mail alone leaves no LASTREAD.TLM.
  WriteMail();
  Must(UpdateLastReadPointers(sys_, caller_, 4, dir_.Path()));
  EXPECT_EQ(ReadCounts(), (std::vector<int32_t>{1, 0, 3, 1}));
  EXPECT_EQ(Pointer("ALPHA"), 1);
}

TEST_F(LastReadTest, MailNewerThanThePacketStaysUnread) {
  // Letter 4 reached the caller's mailbox while his packet (holding letter
  // 1) was on its way: it waits for his next packet. A packet without mail
  // marks none.
  WriteMail();
  Must(UpdateLastReadPointers(sys_, caller_, 1, dir_.Path()));
  EXPECT_EQ(ReadCounts(), (std::vector<int32_t>{1, 0, 3, 0}));
  SetUp();
  WriteMail();
  Must(UpdateLastReadPointers(sys_, caller_, 0, dir_.Path()));
  EXPECT_EQ(ReadCounts(), (std::vector<int32_t>{0, 0, 3, 0}));
}

TEST_F(LastReadTest, AnUnreadablePointerFileMovesNothingAndLeavesTheMail) {
  WriteMail();
  WriteLastRead({{2, 3}});
  {
    test::ScriptedFaults faults({{FileOp::kRead, "/LASTREAD.TLM", kDosAccessDenied}});
    test::FaultGuard guard(faults);
    Must(UpdateLastReadPointers(sys_, caller_, 4, dir_.Path()));
  }
  EXPECT_EQ(ReadCounts(), (std::vector<int32_t>{0, 0, 3, 0}));
  EXPECT_EQ(Pointer("ALPHA"), 1);
}

TEST_F(LastReadTest, MailIsChangedOnlyUnderTheHeaderLock) {
  WriteMail();
  WriteLastRead({{2, 3}});
  {
    test::ScriptedFaults watch({{FileOp::kLock, "MAIL.HDR", kDosLockViolation}});
    test::FaultGuard guard(watch);
    Must(UpdateLastReadPointers(sys_, caller_, 4, dir_.Path()));
    EXPECT_EQ(watch.Count(FileOp::kWrite, "MAIL.HDR"), 0);
  }
  EXPECT_EQ(ReadCounts(), (std::vector<int32_t>{0, 0, 3, 0}));
  EXPECT_EQ(Pointer("ALPHA"), 3);  // other files lock as usual
}

TEST_F(LastReadTest, NoMailStepWithoutAnExactMailArea) {
  // The only subboard matching "MAIL" is MAILBAG: its mail stays unread.
  ASSERT_FALSE(WriteSubboardFile(SubboardPath(), {Area("MAILBAG")}).empty());
  BaseWriter w;
  ASSERT_TRUE(w.Create(Stem("MAILBAG")));
  ASSERT_NE(w.AddMember(kCaller), 0);
  MessageSpec m;
  m.to = kCaller;
  ASSERT_NE(w.AddMessage(m), 0);
  w.Close();
  Must(UpdateLastReadPointers(sys_, caller_, 1, dir_.Path()));  // letter 1 went out
  Must(LoadSubboardList(list_, sys_));
  ASSERT_TRUE(Must(OpenMessageBase(base_, sys_, list_, "MAILBAG", kAllBaseFiles)));
  MessageHeader h;
  ASSERT_EQ(Must(ReadHeaderByNumber(base_, h, HeaderIndex::kNumber, 1, 0)), 1);
  EXPECT_EQ(h.read_count, 0);
}

}  // namespace
}  // namespace telmor
