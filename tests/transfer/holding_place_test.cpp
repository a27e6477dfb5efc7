#include "transfer/holding_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "support/scratch.h"

namespace telmor {
namespace {

using test::ScratchDir;

constexpr int64_t kDay = 24 * 60 * 60;

// Sets a file's change time `age` seconds before `now`.
void age_file(const std::string& path, int64_t now, int64_t age) {
  struct timespec t[2];
  t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(now - age);
  t[0].tv_nsec = t[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(HoldingPlace, OneFolderPerCallerRecordMadeOnDemand) {
  ScratchDir start;
  HoldingPlace p(start.Path(), 17, 3);
  EXPECT_EQ(p.Folder(), start / "HOLD/17");
  EXPECT_EQ(LinkStatusOf(p.Folder()).kind, FileKind::kMissing);
  ASSERT_TRUE(p.Make());
  EXPECT_EQ(LinkStatusOf(p.Folder()).kind, FileKind::kDirectory);
  EXPECT_TRUE(p.Make());  // a second time finds it there
  EXPECT_EQ(HoldingPlace(start.Path(), 18, 3).Folder(), start / "HOLD/18");
  // No record, no place.
  for (int32_t record : {0, -5}) {
    HoldingPlace none(start.Path(), record, 3);
    EXPECT_TRUE(none.Folder().empty());
    EXPECT_FALSE(none.Make());
    EXPECT_TRUE(none.PathOf("A.QWK").empty());
  }
}

TEST(HoldingPlace, HeldNamesArePlainFileNames) {
  ScratchDir start;
  HoldingPlace p(start.Path(), 1, 3);
  EXPECT_EQ(p.PathOf("MYBBS1.QWK"), start / "HOLD/1/MYBBS1.QWK");
  for (const char* bad : {"", ".", "..", "../2/X", "A/B", "..\\X", "C:\\X"})
    EXPECT_TRUE(p.PathOf(bad).empty()) << bad;
}

// Something other than our own directory in the place of HOLD or of the
// caller's folder (a link, even to a directory, or a file) is not used.
TEST(HoldingPlace, FollowsNoLinkAndUsesNoFile) {
  ScratchDir start, elsewhere;
  ASSERT_EQ(symlink(elsewhere.Path().c_str(), (start / "HOLD").c_str()), 0);
  EXPECT_FALSE(HoldingPlace(start.Path(), 1, 3).Make());
  EXPECT_EQ(LinkStatusOf(elsewhere / "1").kind, FileKind::kMissing);
  ASSERT_EQ(unlink((start / "HOLD").c_str()), 0);
  ASSERT_EQ(mkdir((start / "HOLD").c_str(), 0755), 0);
  ASSERT_EQ(symlink(elsewhere.Path().c_str(), (start / "HOLD/1").c_str()), 0);
  EXPECT_FALSE(HoldingPlace(start.Path(), 1, 3).Make());
  test::WriteFile(start / "HOLD/2", "not a folder");
  EXPECT_FALSE(HoldingPlace(start.Path(), 2, 3).Make());
}

TEST(HoldingPlace, SweepDeletesOnlyHeldFilesPastTheLimit) {
  ScratchDir start, elsewhere;
  HoldingPlace p(start.Path(), 4, 3);
  EXPECT_EQ(p.AgeLimitSeconds(), 3 * kDay);
  EXPECT_EQ(p.Sweep(WallClockSeconds()), 0);  // no folder yet: nothing to do
  ASSERT_TRUE(p.Make());
  const int64_t now = WallClockSeconds();
  struct Held {
    const char* name;
    int64_t age;
    bool stays;
  } held[] = {
      {"NEW.QWK", 0, true},
      {"DAYOLD.QWK", kDay, true},
      {"JUSTIN.QWK", 3 * kDay - 60, true},
      {"ATLIMIT.QWK", 3 * kDay, false},
      {"OLD.REP", 10 * kDay, false},
  };
  for (const Held& h : held) {
    test::WriteFile(p.PathOf(h.name), "bytes");
    age_file(p.PathOf(h.name), now, h.age);
  }
  // An old link in the folder is not followed: what it names stays.
  test::WriteFile(elsewhere / "KEEP.TXT", "outside");
  age_file(elsewhere / "KEEP.TXT", now, 10 * kDay);
  ASSERT_EQ(symlink((elsewhere / "KEEP.TXT").c_str(), p.PathOf("LINK").c_str()), 0);
  for (const Held& h : held) EXPECT_EQ(p.Fresh(h.name, now), h.stays) << h.name;
  EXPECT_FALSE(p.Fresh("LINK", now));
  EXPECT_FALSE(p.Fresh("MISSING.QWK", now));

  EXPECT_EQ(p.Sweep(now), 2);
  for (const Held& h : held)
    EXPECT_EQ(test::FileExists(p.PathOf(h.name)), h.stays) << h.name;
  EXPECT_EQ(test::ReadFile(elsewhere / "KEEP.TXT"), "outside");
  // The limit is the sysop's: one day sweeps the day-old file too.
  EXPECT_EQ(HoldingPlace(start.Path(), 4, 1).Sweep(now), 2);
  EXPECT_TRUE(test::FileExists(p.PathOf("NEW.QWK")));
}

TEST(HoldingPlace, CallerPlaceTakesTheRecordAndTheSysopsDays) {
  SystemConfig sys;
  DoorState s;
  s.StartDirectory = "/door";
  PutI32(sys.record, cfg::kCurrentUserRecord, 42);
  s.config.HoldDays = 0;
  HoldingPlace p = CallerHoldingPlace(sys, s);
  EXPECT_EQ(p.Folder(), "/door/HOLD/42");
  EXPECT_EQ(p.AgeLimitSeconds(), 3 * kDay);
  s.config.HoldDays = 7;
  EXPECT_EQ(CallerHoldingPlace(sys, s).AgeLimitSeconds(), 7 * kDay);
}

}  // namespace
}  // namespace telmor
