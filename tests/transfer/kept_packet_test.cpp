#include "transfer/kept_packet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "platform/file_system.h"
#include "support/file_faults.h"
#include "support/scratch.h"

namespace telmor {
namespace {

using test::ScratchDir;

constexpr const char* kCaller = "FIRST CALLER";

class KeptPacketTest : public ::testing::Test {
 public:
  KeptPacketTest() : place_(start_.Path(), 2, 3) {}

  // A packet just sent and failed: its archive and pointer file in the work
  // directory.
  void MakePacket(const std::string& bytes, const std::vector<LastReadEntry>& pointers) {
    test::WriteFile(work_ / "MYBBS1.QWK", bytes);
    LastReadFile f;
    ASSERT_TRUE(f.Create(work_.Path()));
    for (const auto& e : pointers) ASSERT_TRUE(f.Append(e));
    ASSERT_TRUE(f.Finish());
  }
  bool Keep() {
    return KeepPacket(place_, work_ / "MYBBS1.QWK", work_ / kLastReadFileName, 41, kCaller);
  }
  void Age(const std::string& name, int64_t seconds) {
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(WallClockSeconds() - seconds);
    t[0].tv_nsec = t[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, place_.PathOf(name).c_str(), t, 0), 0);
  }

  ScratchDir start_, work_;
  HoldingPlace place_;
};

TEST_F(KeptPacketTest, KeptByteForByteWithItsPointersAndFoundAgain) {
  MakePacket("the archive's bytes", {{3, 17}, {1, 250000}});
  ASSERT_TRUE(Keep());
  EXPECT_FALSE(test::FileExists(work_ / "MYBBS1.QWK"));  // moved, not copied
  EXPECT_EQ(test::ReadFile(place_.PathOf("MYBBS1.QWK")), "the archive's bytes");
  const auto k = FindKeptPacket(place_, kCaller, WallClockSeconds());
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->name, "MYBBS1.QWK");
  EXPECT_EQ(k->size, 19);
  EXPECT_EQ(k->mail_in_packet, 41);
  EXPECT_TRUE(k->pointers_readable);
  ASSERT_EQ(k->pointers.size(), 2u);
  EXPECT_EQ(k->pointers[1].subboard, 1);
  EXPECT_EQ(k->pointers[1].last_message, 250000);
  // The record is written field by field at its offsets.
  const std::string raw = test::ReadFile(place_.PathOf(kKeptRecordName));
  ASSERT_EQ(raw.size(), 54u + 16u);
  EXPECT_EQ(raw.substr(0, 11), std::string("\x0A" "MYBBS1.QWK"));
  EXPECT_EQ(raw.substr(13, 4), std::string("\x13\0\0\0", 4));
  EXPECT_EQ(raw.substr(21, 4), std::string("\x29\0\0\0", 4));
  EXPECT_EQ(raw.substr(26, 13), std::string("\x0C" "FIRST CALLER"));
  EXPECT_EQ(raw.substr(52, 2), std::string("\x02\0", 2));
  EXPECT_EQ(raw.substr(54, 8), std::string("\x03\0\0\0\x11\0\0\0", 8));
  DropKeptPacket(place_, k->name);
  EXPECT_FALSE(FindKeptPacket(place_, kCaller, WallClockSeconds()).has_value());
  EXPECT_TRUE(ListDirectory(place_.Folder()).empty());
}

// Whatever does not make a whole, fresh kept packet is deleted when looked
// for, so it is never sent. An archive whose record no longer names it is
// left to the sweep of old files.
TEST_F(KeptPacketTest, AStaleDamagedOrHalfKeptPacketIsDeleted) {
  const struct {
    const char* what;
    std::function<void(KeptPacketTest&)> spoil;
    bool archive_stays = false;
  } cases[] = {
      {"archive changed, same size", [](KeptPacketTest& t) { test::WriteFile(t.place_.PathOf("MYBBS1.QWK"), "THE ARCHIVE'S BYTES"); }},
      {"archive cut short", [](KeptPacketTest& t) { test::WriteFile(t.place_.PathOf("MYBBS1.QWK"), "the arch"); }},
      {"archive gone", [](KeptPacketTest& t) { RemoveFile(t.place_.PathOf("MYBBS1.QWK")); }},
      {"record cut short", [](KeptPacketTest& t) { test::WriteFile(t.place_.PathOf(kKeptRecordName), "\x0A" "MYBBS1"); }, true},
      {"kept for the account that had the record before", [](KeptPacketTest& t) {
         KeptPacket other = *FindKeptPacket(t.place_, kCaller, WallClockSeconds());
         other.caller = "GONE CALLER";
         Bytes b = EncodeKeptRecord(other);
         test::WriteFile(t.place_.PathOf(kKeptRecordName), std::string(b.begin(), b.end()));
       }},
      {"record names a path", [](KeptPacketTest& t) {
         KeptPacket bad;
         bad.name = "../X.QWK";
         bad.size = 19;
         bad.caller = kCaller;
         Bytes b = EncodeKeptRecord(bad);
         test::WriteFile(t.place_.PathOf(kKeptRecordName), std::string(b.begin(), b.end()));
       }, true},
      {"past the age limit", [](KeptPacketTest& t) {
         t.Age("MYBBS1.QWK", 3 * 24 * 3600 + 1);
         t.Age(kKeptRecordName, 3 * 24 * 3600 + 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakePacket("the archive's bytes", {{3, 17}});
    ASSERT_TRUE(Keep());
    c.spoil(*this);
    EXPECT_FALSE(FindKeptPacket(place_, kCaller, WallClockSeconds()).has_value());
    EXPECT_FALSE(test::FileExists(place_.PathOf(kKeptRecordName)));
    EXPECT_EQ(test::FileExists(place_.PathOf("MYBBS1.QWK")), c.archive_stays);
    RemoveFile(place_.PathOf("MYBBS1.QWK"));
  }
}

// A second packet kept replaces the first; a packet without a pointer file
// (mail alone) keeps no pointers; an unreadable one says so.
TEST_F(KeptPacketTest, OnePacketPerCallerAndWhatItsPointerFileSaid) {
  MakePacket("first", {{3, 17}});
  ASSERT_TRUE(Keep());
  test::WriteFile(work_ / "MYBBS2.QWK", "second");
  ASSERT_TRUE(KeepPacket(place_, work_ / "MYBBS2.QWK", work_ / "NONE.TLM", 0, kCaller));
  EXPECT_FALSE(test::FileExists(place_.PathOf("MYBBS1.QWK")));
  auto k = FindKeptPacket(place_, kCaller, WallClockSeconds());
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->name, "MYBBS2.QWK");
  EXPECT_TRUE(k->pointers.empty());
  EXPECT_TRUE(k->pointers_readable);
  // A pointer file that is there but cannot be read: the packet is kept,
  // and its record says no pointer may move.
  MakePacket("third", {{3, 17}});
  {
    test::ScriptedFaults faults({{FileOp::kRead, "/LASTREAD.TLM", kDosAccessDenied}});
    test::FaultGuard guard(faults);
    ASSERT_TRUE(Keep());
  }
  k = FindKeptPacket(place_, kCaller, WallClockSeconds());
  ASSERT_TRUE(k.has_value());
  EXPECT_FALSE(k->pointers_readable);
}

TEST_F(KeptPacketTest, NothingIsKeptWithoutAPlace) {
  MakePacket("bytes", {});
  HoldingPlace none(start_.Path(), 0, 3);
  EXPECT_FALSE(KeepPacket(none, work_ / "MYBBS1.QWK", work_ / kLastReadFileName, 0, kCaller));
  EXPECT_TRUE(test::FileExists(work_ / "MYBBS1.QWK"));
  EXPECT_FALSE(FindKeptPacket(none, kCaller, WallClockSeconds()).has_value());
}

}  // namespace
}  // namespace telmor
