/*
 * Tests how the door makes its work directory below the start directory, moves into it and later
 * removes it, also when the program ends early. PrepareWorkDirectory and RemoveWorkDirectory share
 * a DoorState that names both places, and they change the current directory of the whole process:
 * the first enters the work directory, the second goes back to the start directory. A file in a
 * second scratch directory must survive every link that leads to it.
 */
#include "transfer/work_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/exit_path.h"
#include "platform/file_system.h"
#include "support/file_faults.h"
#include "support/scratch.h"

namespace telmor {
namespace {

using test::ScratchDir;

class WorkDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = CurrentDirectory();
    s_.StartDirectory = start_.Path();
    s_.WorkDirectory = "TELMOR1.@@@";
    test::WriteFile(outside_ / "KEEP.TXT", "outside");
  }
  // Runs before the fixture's members are destroyed, so the process has left the scratch
  // directories by the time they go.
  void TearDown() override { ASSERT_EQ(chdir(before_.c_str()), 0); }
  std::string Work() const { return start_ / "TELMOR1.@@@"; }

  std::string before_;
  ScratchDir start_;
  ScratchDir outside_;
  DoorState s_;
};

TEST_F(WorkDirectoryTest, MadeFreshAndCurrentThenEmptiedAndRemoved) {
  ASSERT_TRUE(PrepareWorkDirectory(s_));
  EXPECT_EQ(CurrentDirectory(), Work());
  test::WriteFile("MESSAGES.DAT", "x");
  // The link sits among the entries to be deleted: removal has to take away the link itself and
  // not the file it names.
  ASSERT_EQ(symlink((outside_ / "KEEP.TXT").c_str(), "LINK"), 0);
  RemoveWorkDirectory(s_);
  EXPECT_EQ(CurrentDirectory(), start_.Path());
  EXPECT_EQ(LinkStatusOf(Work()).kind, FileKind::kMissing);
  EXPECT_EQ(test::ReadFile(outside_ / "KEEP.TXT"), "outside");
}

// A run that ends on the fatal path (a shared-file error, exit code 2) in
// the middle of a download or an upload removes the work directory with
// what was in it; after the normal removal the exit path touches nothing.
TEST_F(WorkDirectoryTest, TheFatalExitPathRemovesIt) {
  // The block runs in a child process, so its change of directory and its exit do not reach this
  // one, while its work on the disk is seen here. Codes 3 and 4 mark a setup step that failed and
  // cannot be taken for the expected 2; std::_Exit also skips the exit handlers.
  EXPECT_EXIT(
      {
        if (!PrepareWorkDirectory(s_)) std::_Exit(3);
        test::WriteFile("MESSAGES.DAT", "x");
        ExitProgram(2);
      },
      ::testing::ExitedWithCode(2), "");
  EXPECT_EQ(LinkStatusOf(Work()).kind, FileKind::kMissing);
  // Only the child entered the work directory, so the parent still stands where it began.
  EXPECT_EQ(CurrentDirectory(), before_);
  EXPECT_EXIT(
      {
        if (!PrepareWorkDirectory(s_)) std::_Exit(3);
        RemoveWorkDirectory(s_);
        // A directory of that name made afterwards is not the door's.
        if (mkdir(Work().c_str(), 0777) != 0) std::_Exit(4);
        ExitProgram(2);
      },
      ::testing::ExitedWithCode(2), "");
  EXPECT_EQ(LinkStatusOf(Work()).kind, FileKind::kDirectory);
}

TEST_F(WorkDirectoryTest, WhateverAnInterruptedRunLeftIsReplaced) {
  // The functions are plain pointers, so the lambdas capture nothing and are handed both paths.
  const struct {
    const char* name;
    void (*leave)(const std::string& work, const std::string& outside);
  } cases[] = {
      {"a directory with files",
       [](const std::string& w, const std::string&) {
         ASSERT_EQ(mkdir(w.c_str(), 0777), 0);
         test::WriteFile(w + "/OLD.QWK", "old");
       }},
      {"a file", [](const std::string& w, const std::string&) { test::WriteFile(w, "not a directory"); }},
      {"a link to a directory elsewhere",
       [](const std::string& w, const std::string& o) { ASSERT_EQ(symlink(o.c_str(), w.c_str()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.leave(Work(), outside_.Path());
    ASSERT_TRUE(PrepareWorkDirectory(s_));
    EXPECT_EQ(CurrentDirectory(), Work());
    EXPECT_EQ(LinkStatusOf(Work()).kind, FileKind::kDirectory);
    EXPECT_TRUE(ListDirectory(Work()).empty());
    // Matters most for the link, which points at outside_ itself: emptying the directory through
    // it would have deleted this file.
    EXPECT_EQ(test::ReadFile(outside_ / "KEEP.TXT"), "outside");
    RemoveWorkDirectory(s_);
    EXPECT_EQ(LinkStatusOf(Work()).kind, FileKind::kMissing);
  }
}

TEST_F(WorkDirectoryTest, ADirectoryThatCannotBeMadeOrEnteredIsAFailure) {
  for (FileOp op : {FileOp::kMakeDirectory, FileOp::kEnterDirectory}) {
    SCOPED_TRACE(static_cast<int>(op));
    // Starting from the start directory gives the later check its meaning: a failed call must not
    // leave the process standing elsewhere.
    ASSERT_EQ(chdir(start_.Path().c_str()), 0);
    test::ScriptedFaults faults({{op, "TELMOR1.@@@", kDosAccessDenied}});
    test::FaultGuard guard(faults);
    EXPECT_FALSE(PrepareWorkDirectory(s_));
    EXPECT_EQ(CurrentDirectory(), start_.Path());
    // A count of 1 shows that the planned fault was really met and that the step was not tried
    // again.
    EXPECT_EQ(faults.Count(op, "TELMOR1.@@@"), 1);
  }
}

TEST_F(WorkDirectoryTest, ASubdirectoryKeepsTheWorkDirectory) {
  // Nothing below the work directory's own entries is touched; the
  // directory stays when it cannot be emptied of them.
  ASSERT_TRUE(PrepareWorkDirectory(s_));
  ASSERT_EQ(mkdir("DEEP", 0777), 0);
  test::WriteFile("DEEP/INNER.DAT", "inner");
  test::WriteFile("TOP.DAT", "top");
  // TOP.DAT is deleted, but DEEP is not entered, and a directory that still has an entry cannot be
  // removed.
  RemoveWorkDirectory(s_);
  EXPECT_EQ(CurrentDirectory(), start_.Path());
  EXPECT_EQ(test::ReadFile(Work() + "/DEEP/INNER.DAT"), "inner");
  EXPECT_EQ(LinkStatusOf(Work() + "/TOP.DAT").kind, FileKind::kMissing);
  ASSERT_TRUE(PrepareWorkDirectory(s_));  // and is taken again as it is
  EXPECT_EQ(CurrentDirectory(), Work());
  // Here preparing succeeds without giving an empty directory: DEEP is still there, unlike after
  // the leftovers in the test above.
  EXPECT_EQ(ListDirectory(Work()), std::vector<std::string>{"DEEP"});
}

}  // namespace
}  // namespace telmor
