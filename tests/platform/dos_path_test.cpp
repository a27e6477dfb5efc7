/*
 * Turns DOS path texts into host paths and back to drive letters, with drives mapped by
 * SLBBS_DRIVE_ environment variables. Each test builds a real directory tree in a scratch
 * directory, sets the variables it needs and compares complete result strings. The environment and
 * the working directory belong to the whole process, so the tests undo what they change there
 * before they end.
 */
#include "platform/dos_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/scratch.h"

namespace telmor {
namespace {

using test::ScratchDir;

// Each existing part of the path is matched without regard to case and returned in its spelling on
// disk, so BBS\DATA becomes bbs/Data. The base serves relative texts only; a POSIX path ignores
// "/elsewhere".
TEST(DosPath, SeparatorsDrivesAndCase) {
  ScratchDir d;
  std::filesystem::create_directories(d.Path() + "/bbs/Data");
  test::WriteFile(d.Path() + "/bbs/Data/user.sl2", "u");
  setenv("SLBBS_DRIVE_C", d.Path().c_str(), 1);
  // A mapping inherited from the environment of the test run would make the unmapped drive case
  // fail.
  unsetenv("SLBBS_DRIVE_Q");
  struct Case {
    std::string text;
    std::string base;
    std::string want;
  } cases[] = {
      {"C:\\BBS\\DATA\\USER.SL2", "", d.Path() + "/bbs/Data/user.sl2"},
      {"c:/bbs/data/USER.SL2", "", d.Path() + "/bbs/Data/user.sl2"},
      {"DATA\\USER.SL2", d.Path() + "/bbs", d.Path() + "/bbs/Data/user.sl2"},
      {"DATA\\NEW.FIL", d.Path() + "/bbs", d.Path() + "/bbs/Data/NEW.FIL"},  // new names as written
      {"C:", "", d.Path()},
      {"C:\\", "", d.Path()},
      {"Q:\\X", "", ""},  // an unmapped drive is missing, not the root
      {d.Path() + "/BBS/DATA", "/elsewhere", d.Path() + "/bbs/Data"},  // a POSIX path
      {"", d.Path(), d.Path()},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveDosPath(c.text, c.base), c.want) << c.text;
  unsetenv("SLBBS_DRIVE_C");
}

TEST(DosPath, ExactNameWinsOverACaseMatch) {
  ScratchDir d;
  // Both names can exist side by side only on a file system that distinguishes case.
  test::WriteFile(d / "File.Txt", "a");
  test::WriteFile(d / "FILE.TXT", "b");
  EXPECT_EQ(ResolveDosPath("FILE.TXT", d.Path()), d / "FILE.TXT");
  EXPECT_EQ(ResolveDosPath("File.Txt", d.Path()), d / "File.Txt");
}

// The innermost mapped directory wins: /c/bbs/data lies under both C and D, and D is the answer.
// The comparison is made on the real location and on whole path parts, so links and ".." are
// followed while /cbs is not taken for /c.
TEST(DosPath, TheDriveThatHoldsADirectory) {
  ScratchDir d;
  namespace fs = std::filesystem;
  fs::create_directories(d.Path() + "/c/bbs/data");
  fs::create_directories(d.Path() + "/c/door");
  fs::create_directories(d.Path() + "/cbs");
  fs::create_directories(d.Path() + "/other");
  fs::create_symlink(d.Path() + "/c/bbs", d.Path() + "/link");
  setenv("SLBBS_DRIVE_C", (d.Path() + "/c").c_str(), 1);
  // The trailing slash must not keep /c/bbs itself from matching.
  setenv("SLBBS_DRIVE_D", (d.Path() + "/c/bbs/").c_str(), 1);  // a drive inside another
  setenv("SLBBS_DRIVE_E", (d.Path() + "/missing").c_str(), 1);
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
  for (const auto& c : cases) EXPECT_EQ(MappedDriveOf(d.Path() + c.dir), c.drive) << c.dir;
  for (const char* v : {"SLBBS_DRIVE_C", "SLBBS_DRIVE_D", "SLBBS_DRIVE_E"}) unsetenv(v);
  // With the variables gone the same directory has no drive, so no earlier mapping is remembered.
  EXPECT_EQ(MappedDriveOf(d.Path() + "/c"), 0);
}

// Relative mappings are taken from the directory the run starts in, once:
// a later change of the working directory moves no drive.
TEST(DosPath, RelativeDriveMappingsAreAnchoredAtTheStartDirectory) {
  ScratchDir d;
  std::filesystem::create_directories(d.Path() + "/start/bbs");
  std::filesystem::create_directories(d.Path() + "/work");
  test::WriteFile(d.Path() + "/start/bbs/USER.SL2", "u");
  struct Case {
    const char* var;
    const char* value;  // nullptr: unset
    std::string want;   // "" = still unset
  } cases[] = {
      {"SLBBS_DRIVE_C", "bbs", d.Path() + "/start/bbs"},
      {"SLBBS_DRIVE_D", "../work", d.Path() + "/start/../work"},
      {"SLBBS_DRIVE_E", "/srv/sl", "/srv/sl"},  // already absolute: as it was
      {"SLBBS_DRIVE_F", "", ""},
      {"SLBBS_DRIVE_G", nullptr, ""},
  };
  for (const Case& c : cases) {
    if (c.value) setenv(c.var, c.value, 1);
    else unsetenv(c.var);
  }
  // Relative values are joined to the start directory as text, which is why "../work" keeps its
  // ".." in the result.
  AnchorDriveMappings(d.Path() + "/start");
  for (const Case& c : cases) {
    const char* got = std::getenv(c.var);
    // An unset variable and an empty one both compare as "" here.
    EXPECT_EQ(got ? std::string(got) : std::string(), c.want) << c.var;
  }
  const std::string here = CurrentDirectory();
  // Run from another directory, the lookup would miss USER.SL2 if drive C were still the relative
  // "bbs".
  ASSERT_EQ(chdir((d.Path() + "/work").c_str()), 0);
  EXPECT_EQ(ResolveDosPath("C:\\USER.SL2", ""), d.Path() + "/start/bbs/USER.SL2");
  // Go back before the scratch directory is removed, so that later tests do not start in a deleted
  // directory.
  ASSERT_EQ(chdir(here.c_str()), 0);
  // From the root directory no second separator comes in.
  setenv("SLBBS_DRIVE_C", "srv", 1);
  AnchorDriveMappings("/");
  EXPECT_STREQ(std::getenv("SLBBS_DRIVE_C"), "/srv");
  for (const Case& c : cases) unsetenv(c.var);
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
