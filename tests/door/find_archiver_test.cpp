/*
 * Adds archiver files to a scratch tree from the last place searched to the first, so each new one
 * must win over those already there; the steps therefore depend on their order.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "door/startup.h"
#include "support/scratch.h"

namespace telmor {
namespace {

namespace fs = std::filesystem;

TEST(FindArchiver, CurrentDirectoryThenProgramDirectoryThenPath) {
  test::ScratchDir d;
  for (const char* dir : {"cur", "prog", "p1", "p2", "drive/UTIL"}) fs::create_directories(d / dir);
  setenv("SLBBS_DRIVE_C", (d / "drive").c_str(), 1);
  const std::string cur = d / "cur", prog = d / "prog";
  const std::string path = d / "p1" + ":" + d / "p2";

  EXPECT_EQ(FindArchiver(cur, prog, path), "");
  test::WriteFile(d / "p2/PkZip.Exe", "");
  EXPECT_EQ(FindArchiver(cur, prog, path), d / "p2/PkZip.Exe");  // any case
  test::WriteFile(d / "p1/pkzip", "");
  EXPECT_EQ(FindArchiver(cur, prog, path), d / "p1/pkzip");  // without .EXE, earlier entry
  test::WriteFile(d / "prog/pkzip", "");
  EXPECT_EQ(FindArchiver(cur, prog, path), d / "prog/pkzip");
  fs::create_directories(d / "cur/PKZIP.EXE");  // a directory does not count
  EXPECT_EQ(FindArchiver(cur, prog, path), d / "prog/pkzip");
  // The directory PKZIP.EXE still stands beside this file, so the search has to get past it to the
  // name without extension.
  test::WriteFile(d / "cur/PKZIP", "");
  EXPECT_EQ(FindArchiver(cur, prog, path), d / "cur/PKZIP");

  // A PATH written the DOS way: ";" separates, drive letters map.
  test::WriteFile(d / "drive/UTIL/PKZIP.EXE", "");
  // The colon in "C:" must not split this list as it did the earlier one.
  EXPECT_EQ(FindArchiver(d / "drive", "", "C:\\NOWHERE;C:\\UTIL"), d / "drive/UTIL/PKZIP.EXE");
  unsetenv("SLBBS_DRIVE_C");
}

}  // namespace
}  // namespace telmor
