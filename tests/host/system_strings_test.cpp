/*
 * Checks the loading of STRINGS.SYS and the fetching of its texts by number, from 1 to 2048. The
 * fixture maps drive T: to a scratch directory and writes three directory texts straight into the
 * configuration record, so no CONFIG.SL2 is involved. LoadSystemStrings searches those directories
 * in order; GetSystemString then reads a text from the file when it is asked for. Failures while
 * fetching show up as an empty text, not as an error.
 */
#include "host/system_strings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "host/system_config.h"
#include "platform/dos_file.h"
#include "support/file_faults.h"
#include "support/scratch.h"
#include "writers/host_writers.h"

namespace telmor {
namespace {

using test::ScratchDir;

class SystemStringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SLBBS_DRIVE_T", dir_.Path().c_str(), 1);
    for (const char* d : {"ONE", "TWO", "DATA"}) mkdir((dir_ / d).c_str(), 0777);
    // The search order is first strings directory, second strings directory, data directory. The
    // texts are DOS paths, so they resolve only while the T: mapping is set.
    PutText(sys_.record, cfg::kStringsDir1, cfg::kDirWidth, "T:\\ONE\\");
    PutText(sys_.record, cfg::kStringsDir2, cfg::kDirWidth, "T:\\TWO\\");
    PutText(sys_.record, cfg::kDataDir, cfg::kDirWidth, "T:\\DATA\\");
  }
  void TearDown() override { unsetenv("SLBBS_DRIVE_T"); }
  ScratchDir dir_;
  SystemConfig sys_;
  SystemStrings strings_;
};

TEST_F(SystemStringsTest, FetchesStringsByNumber) {
  ASSERT_TRUE(WriteStringsFile(dir_ / "DATA/STRINGS.SYS",
                               {{1, "first"}, {30, "Your choice?"}, {786, "Cannot use"},
                                {2048, "last"}}));
  ASSERT_TRUE(strings_.LoadSystemStrings(sys_));
  EXPECT_EQ(strings_.GetSystemString(1), "first");
  EXPECT_EQ(strings_.GetSystemString(30), "Your choice?");
  EXPECT_EQ(strings_.GetSystemString(786), "Cannot use");
  EXPECT_EQ(strings_.GetSystemString(2048), "last");
  EXPECT_EQ(strings_.GetSystemString(31), "");  // length 0
}

TEST_F(SystemStringsTest, NumbersOutsideTheTableAreEmptyWithoutFileAccess) {
  ASSERT_TRUE(WriteStringsFile(dir_ / "DATA/STRINGS.SYS", {{1, "first"}, {2048, "last"}}));
  ASSERT_TRUE(strings_.LoadSystemStrings(sys_));
  // With no faults scripted this object merely counts operations. It is installed after loading,
  // so the reads made by the load are not included.
  test::ScriptedFaults counter;
  test::FaultGuard guard(counter);
  // Number 5 lies inside the table but has length 0, so it too is answered from memory without a
  // read.
  for (int n : {0, 2049, -1, 100000, 5}) EXPECT_EQ(strings_.GetSystemString(n), "") << n;
  EXPECT_EQ(counter.Count(FileOp::kRead), 0);
  EXPECT_EQ(strings_.GetSystemString(1), "first");
  EXPECT_EQ(counter.Count(FileOp::kRead), 1);
}

TEST_F(SystemStringsTest, TheFirstDirectoryThatHoldsTheFileWins) {
  struct Case {
    const char* name;
    std::vector<const char*> dirs;
    const char* expect;
  } cases[] = {
      {"first and third", {"ONE", "DATA"}, "from ONE"},
      {"second and third", {"TWO", "DATA"}, "from TWO"},
      {"third only", {"DATA"}, "from DATA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by the previous case would win the search again, so they are removed first.
    // Removing an absent file fails, and that is ignored.
    for (const char* d : {"ONE", "TWO", "DATA"}) std::remove((dir_ / d + "/STRINGS.SYS").c_str());
    for (const char* d : c.dirs)
      ASSERT_TRUE(WriteStringsFile(dir_ / d + "/STRINGS.SYS", {{7, std::string("from ") + d}}));
    // The same object is loaded again for each case, so a new load has to replace the strings of
    // the last one.
    ASSERT_TRUE(strings_.LoadSystemStrings(sys_));
    EXPECT_EQ(strings_.GetSystemString(7), c.expect);
  }
}

TEST_F(SystemStringsTest, NoFileOrAShortTableFailsToLoad) {
  EXPECT_FALSE(strings_.LoadSystemStrings(sys_));
  // Fetching after a failed load is allowed and gives the empty text.
  EXPECT_EQ(strings_.GetSystemString(1), "");
  mkdir((dir_ / "ONE/STRINGS.SYS").c_str(), 0777);  // a directory does not count
  EXPECT_FALSE(strings_.LoadSystemStrings(sys_));
  // The table takes 2048 bytes, one for each string number, so 2047 is one byte too few.
  test::WriteFile(dir_ / "DATA/STRINGS.SYS", std::string(2047, '\0'));
  EXPECT_FALSE(strings_.LoadSystemStrings(sys_));
}

TEST_F(SystemStringsTest, ATruncatedFileGivesTheEmptyTextForTheCutString) {
  const std::string path = dir_ / "DATA/STRINGS.SYS";
  ASSERT_TRUE(WriteStringsFile(path, {{1, "alpha"}, {2, "bravo"}, {3, "charlie"}}));
  std::string bytes = test::ReadFile(path);
  test::WriteFile(path, bytes.substr(0, bytes.size() - 3));  // cut inside string 3
  // The table is whole, so loading succeeds; the damage only shows when string 3 is fetched. Its
  // remaining "char" is dropped rather than returned as a partial text.
  ASSERT_TRUE(strings_.LoadSystemStrings(sys_));
  EXPECT_EQ(strings_.GetSystemString(1), "alpha");
  EXPECT_EQ(strings_.GetSystemString(2), "bravo");
  EXPECT_EQ(strings_.GetSystemString(3), "");
}

TEST_F(SystemStringsTest, StringsBeyondSixtyFourKilobytesAreFetchedRight) {
  // 2048 prompts of 60 characters: the texts run to about 123 KiB, where
  // 16-bit starts would wrap twice.
  std::map<int, std::string> strings;
  for (int i = 1; i <= kSystemStringCount; ++i) {
    std::string s = "Prompt number " + std::to_string(i) + " ";
    // Number and filler differ between neighbours, so a fetch from a wrong offset is noticed.
    // String 1 is "Prompt number 1 " (16 characters) followed by 44 times 'b'.
    s.resize(60, static_cast<char>('a' + i % 26));
    strings[i] = s;
  }
  ASSERT_TRUE(WriteStringsFile(dir_ / "DATA/STRINGS.SYS", strings));
  ASSERT_TRUE(strings_.LoadSystemStrings(sys_));
  // The texts before string 1376 alone take 1375 * 60 = 82500 bytes, more than a 16-bit offset can
  // hold.
  for (int n : {1, 1091, 1092, 1376, 1387, 1391, 2048})
    EXPECT_EQ(strings_.GetSystemString(n), strings[n]);
}

TEST_F(SystemStringsTest, FreedStringsAreEmpty) {
  ASSERT_TRUE(WriteStringsFile(dir_ / "DATA/STRINGS.SYS", {{1, "first"}}));
  ASSERT_TRUE(strings_.LoadSystemStrings(sys_));
  // Freeing returns the object to its state before loading, in which fetches give the empty text.
  strings_.FreeSystemStrings();
  EXPECT_EQ(strings_.GetSystemString(1), "");
  strings_.FreeSystemStrings();  // twice is harmless
}

}  // namespace
}  // namespace telmor
