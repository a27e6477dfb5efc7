#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch.h"

namespace telmor {
namespace {

using test::ScratchDir;

TEST(DosPath, SeparatorsDrivesAndCase) {
  ScratchDir d;
  std::filesystem::create_directories(d.path() + "/bbs/Data");
  test::write_file(d.path() + "/bbs/Data/user.sl2", "u");
  setenv("SLBBS_DRIVE_C", d.path().c_str(), 1);
  unsetenv("SLBBS_DRIVE_Q");
  struct Case {
    std::string text;
    std::string base;
    std::string want;
  } cases[] = {
      {"C:\\BBS\\DATA\\USER.SL2", "", d.path() + "/bbs/Data/user.sl2"},
      {"c:/bbs/data/USER.SL2", "", d.path() + "/bbs/Data/user.sl2"},
      {"DATA\\USER.SL2", d.path() + "/bbs", d.path() + "/bbs/Data/user.sl2"},
      {"DATA\\NEW.FIL", d.path() + "/bbs", d.path() + "/bbs/Data/NEW.FIL"},  // new names as written
      {"C:", "", d.path()},
      {"C:\\", "", d.path()},
      {"Q:\\X", "", ""},  // an unmapped drive is missing, not the root
      {d.path() + "/BBS/DATA", "/elsewhere", d.path() + "/bbs/Data"},  // a POSIX path
      {"", d.path(), d.path()},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveDosPath(c.text, c.base), c.want) << c.text;
  unsetenv("SLBBS_DRIVE_C");
}

TEST(DosPath, ExactNameWinsOverACaseMatch) {
  ScratchDir d;
  test::write_file(d / "File.Txt", "a");
  test::write_file(d / "FILE.TXT", "b");
  EXPECT_EQ(ResolveDosPath("FILE.TXT", d.path()), d / "FILE.TXT");
  EXPECT_EQ(ResolveDosPath("File.Txt", d.path()), d / "File.Txt");
}

TEST(DosPath, TheDriveThatHoldsADirectory) {
  ScratchDir d;
  namespace fs = std::filesystem;
  fs::create_directories(d.path() + "/c/bbs/data");
  fs::create_directories(d.path() + "/c/door");
  fs::create_directories(d.path() + "/cbs");
  fs::create_directories(d.path() + "/other");
  fs::create_symlink(d.path() + "/c/bbs", d.path() + "/link");
  setenv("SLBBS_DRIVE_C", (d.path() + "/c").c_str(), 1);
  setenv("SLBBS_DRIVE_D", (d.path() + "/c/bbs/").c_str(), 1);  // a drive inside another
  setenv("SLBBS_DRIVE_E", (d.path() + "/missing").c_str(), 1);
  struct Case {
    std::string dir;
    char drive;
  } cases[] = {
      {"/c", 'C'},         {"/c/door", 'C'},  {"/c/bbs", 'D'},  {"/c/bbs/data", 'D'},
      {"/link/data", 'D'},  // through a link
      {"/c/door/../bbs", 'D'},
      {"/cbs", 0},  // a name that merely begins like the drive's
      {"/other", 0},       {"/missing", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(MappedDriveOf(d.path() + c.dir), c.drive) << c.dir;
  for (const char* v : {"SLBBS_DRIVE_C", "SLBBS_DRIVE_D", "SLBBS_DRIVE_E"}) unsetenv(v);
  EXPECT_EQ(MappedDriveOf(d.path() + "/c"), 0);
}

TEST(DosPath, AbsoluteTexts) {
  EXPECT_TRUE(IsAbsoluteDosPath("C:\\SL"));
  EXPECT_TRUE(IsAbsoluteDosPath("\\SL"));
  EXPECT_TRUE(IsAbsoluteDosPath("/srv/bbs"));
  EXPECT_FALSE(IsAbsoluteDosPath("DATA\\"));
  EXPECT_FALSE(IsAbsoluteDosPath(""));
}

}  // namespace
}  // namespace telmor
