/*
 * Exercises the file and directory calls on a real tree that holds every kind of entry the code
 * must tell apart, and checks both the returned DOS error code and what is left on disk. A second
 * scratch directory lies outside the tree and is reached only through links, so its file shows
 * whether a call went through a link it should have left alone. The last test scripts failures by
 * operation and name, and confirms that a refused call changes nothing.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "support/file_faults.h"
#include "support/scratch.h"

namespace telmor {
namespace {

using test::FaultGuard;
using test::ScratchDir;
using test::ScriptedFaults;

// A directory with one of everything: a file, a subdirectory with a file in
// it, a link to a file outside, a dangling link and a pipe.
class FileSystemTest : public ::testing::Test {
 protected:
  // Rebuilt for each test, so a test may delete freely. The file contents matter too: "12345" and
  // "outside" give the sizes 5 and 7 expected by the status test.
  void SetUp() override {
    test::WriteFile(outside_ / "KEEP.TXT", "outside");
    test::WriteFile(dir_ / "FILE.DAT", "12345");
    ASSERT_EQ(mkdir((dir_ / "SUB").c_str(), 0777), 0);
    test::WriteFile(dir_ / "SUB/INNER.DAT", "inner");
    ASSERT_EQ(symlink((outside_ / "KEEP.TXT").c_str(), (dir_ / "LINK").c_str()), 0);
    ASSERT_EQ(symlink((dir_ / "NOWHERE").c_str(), (dir_ / "DANGLING").c_str()), 0);
    ASSERT_EQ(mkfifo((dir_ / "PIPE").c_str(), 0666), 0);
  }
  // The order of directory entries is up to the file system, so names are sorted before they are
  // compared.
  std::vector<std::string> Names(const std::string& path) {
    std::vector<std::string> names = ListDirectory(path);
    std::sort(names.begin(), names.end());
    return names;
  }
  ScratchDir outside_;
  ScratchDir dir_;
};

TEST_F(FileSystemTest, StatusTellsWhatAnEntryIsWithAndWithoutFollowingLinks) {
  // "followed" is the kind seen through a link, "itself" that of the entry. The size belongs to
  // the followed target: LINK reports the 7 bytes of KEEP.TXT, not the length of the link text.
  // Anything but a regular file has size 0, directories included.
  const struct {
    const char* name;
    FileKind followed, itself;
    int64_t size;
  } cases[] = {
      {"FILE.DAT", FileKind::kRegular, FileKind::kRegular, 5},
      {"SUB", FileKind::kDirectory, FileKind::kDirectory, 0},
      {"LINK", FileKind::kRegular, FileKind::kLink, 7},
      {"DANGLING", FileKind::kMissing, FileKind::kLink, 0},
      {"PIPE", FileKind::kOther, FileKind::kOther, 0},
      {"ABSENT", FileKind::kMissing, FileKind::kMissing, 0},
      {"FILE.DAT/BELOW", FileKind::kMissing, FileKind::kMissing, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileStatus s = StatusOf(dir_ / c.name);
    EXPECT_EQ(s.kind, c.followed);
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(LinkStatusOf(dir_ / c.name).kind, c.itself);
  }
  EXPECT_EQ(StatusOf("").kind, FileKind::kMissing);
  EXPECT_EQ(LinkStatusOf("").kind, FileKind::kMissing);
}

TEST_F(FileSystemTest, RemovingAFileNeverTouchesWhatALinkLeadsTo) {
  EXPECT_EQ(RemoveFile(dir_ / "FILE.DAT"), kDosOk);
  EXPECT_EQ(RemoveFile(dir_ / "LINK"), kDosOk);
  EXPECT_EQ(RemoveFile(dir_ / "DANGLING"), kDosOk);
  EXPECT_EQ(test::ReadFile(outside_ / "KEEP.TXT"), "outside");
  EXPECT_EQ(RemoveFile(dir_ / "FILE.DAT"), kDosFileNotFound);  // gone already
  // PIPE exists but is no directory, so the path is at fault and not the file name; a missing last
  // name gives kDosFileNotFound instead.
  EXPECT_EQ(RemoveFile(dir_ / "PIPE/BELOW"), kDosPathNotFound);
  // Only a failure is required here, not a particular code. The names checked below show that SUB
  // is still there.
  EXPECT_NE(RemoveFile(dir_ / "SUB"), kDosOk);  // a directory is not a file
  EXPECT_EQ(RemoveFile(""), kDosPathNotFound);
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{"PIPE", "SUB"}));
}

TEST_F(FileSystemTest, ListingGivesEveryNameButTheDotEntries) {
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{"DANGLING", "FILE.DAT", "LINK", "PIPE", "SUB"}));
  // Starts at a value that is no result, so the kDosOk expected below must have been written by
  // the call.
  int error = -1;
  EXPECT_EQ(ListDirectory(dir_ / "SUB", &error), std::vector<std::string>{"INNER.DAT"});
  EXPECT_EQ(error, kDosOk);
  // An empty list alone cannot tell an empty directory from a failure; the error code does. The
  // same variable is reused, so each call has to overwrite the code of the one before.
  const struct {
    std::string path;
    int error;
  } failures[] = {
      {dir_ / "ABSENT", kDosFileNotFound},
      {dir_ / "FILE.DAT", kDosPathNotFound},
      {"", kDosPathNotFound},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.path);
    EXPECT_TRUE(ListDirectory(f.path, &error).empty());
    EXPECT_EQ(error, f.error);
  }
}

// Repeating the call is harmless, but a link is judged as itself even if it leads to a directory.
// A missing parent is not created: ABSENT/NEW fails.
TEST_F(FileSystemTest, MakingADirectoryAcceptsOnlyARealDirectory) {
  EXPECT_EQ(MakeDirectory(dir_ / "NEW"), kDosOk);
  EXPECT_EQ(LinkStatusOf(dir_ / "NEW").kind, FileKind::kDirectory);
  EXPECT_EQ(MakeDirectory(dir_ / "NEW"), kDosOk);  // there already
  ASSERT_EQ(symlink((dir_ / "SUB").c_str(), (dir_ / "TOSUB").c_str()), 0);
  EXPECT_EQ(MakeDirectory(dir_ / "TOSUB"), kDosAccessDenied);   // a link to one is not
  EXPECT_EQ(MakeDirectory(dir_ / "FILE.DAT"), kDosAccessDenied);
  EXPECT_EQ(MakeDirectory(dir_ / "ABSENT/NEW"), kDosFileNotFound);
  EXPECT_EQ(MakeDirectory(""), kDosPathNotFound);
}

TEST_F(FileSystemTest, EnteringAndRemovingDirectories) {
  // The working directory belongs to the whole process, so it is kept here and entered again
  // before SUB's tree is removed.
  const std::string start = CurrentDirectory();
  ASSERT_EQ(EnterDirectory(dir_ / "SUB"), kDosOk);
  EXPECT_EQ(CurrentDirectory(), dir_ / "SUB");
  EXPECT_EQ(EnterDirectory(dir_ / "ABSENT"), kDosFileNotFound);
  EXPECT_EQ(CurrentDirectory(), dir_ / "SUB");  // a failed change stays put
  ASSERT_EQ(EnterDirectory(start), kDosOk);
  EXPECT_NE(RemoveDirectory(dir_ / "SUB"), kDosOk);  // not empty
  ASSERT_EQ(MakeDirectory(dir_ / "EMPTY"), kDosOk);
  EXPECT_EQ(RemoveDirectory(dir_ / "EMPTY"), kDosOk);
  EXPECT_EQ(LinkStatusOf(dir_ / "EMPTY").kind, FileKind::kMissing);
  EXPECT_EQ(RemoveDirectory(dir_ / "EMPTY"), kDosFileNotFound);
}

TEST_F(FileSystemTest, EmptyingKeepsSubdirectoriesAndWhatLinksLeadTo) {
  EXPECT_EQ(EmptyDirectory(dir_.Path()), kDosOk);
  // The file, both links and the pipe are gone. SUB stays with its contents, as emptying does not
  // descend.
  EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"SUB"});
  EXPECT_EQ(test::ReadFile(dir_ / "SUB/INNER.DAT"), "inner");
  EXPECT_EQ(test::ReadFile(outside_ / "KEEP.TXT"), "outside");
}

TEST_F(FileSystemTest, EmptyingThroughALinkDoesNothing) {
  ASSERT_EQ(symlink(outside_.Path().c_str(), (dir_ / "OUT").c_str()), 0);
  // Following OUT would delete KEEP.TXT in the other scratch directory; the link itself has to be
  // refused.
  EXPECT_NE(EmptyDirectory(dir_ / "OUT"), kDosOk);
  EXPECT_EQ(test::ReadFile(outside_ / "KEEP.TXT"), "outside");
  EXPECT_EQ(EmptyDirectory(dir_ / "ABSENT"), kDosFileNotFound);
}

TEST_F(FileSystemTest, FaultsReachEveryCallThatChangesOrListsTheTree) {
  const std::string start = CurrentDirectory();
  // The four calls share one signature, a path in and a DOS code out, so a single loop can run
  // them all. Each would succeed on its entry without the fault, which makes the access error
  // proof that the fault was consulted.
  const struct {
    FileOp op;
    const char* name;
    int (*call)(const std::string&);
  } cases[] = {
      {FileOp::kRemove, "FILE.DAT", RemoveFile},
      {FileOp::kMakeDirectory, "NEW", MakeDirectory},
      {FileOp::kEnterDirectory, "SUB", EnterDirectory},
      {FileOp::kRemoveDirectory, "SUB", RemoveDirectory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFaults faults({{c.op, c.name, kDosAccessDenied}});
    // Declared after faults and so destroyed before it: the guard never outlives the script it
    // refers to.
    FaultGuard guard(faults);
    EXPECT_EQ(c.call(dir_ / c.name), kDosAccessDenied);
    // Exactly one query for each call, so a refused operation is not tried a second time.
    EXPECT_EQ(faults.Count(c.op, c.name), 1);
  }
  // The faults took the place of the real operations: the directory was not changed, NEW was not
  // made, and FILE.DAT and SUB are still listed.
  EXPECT_EQ(CurrentDirectory(), start);
  EXPECT_EQ(LinkStatusOf(dir_ / "NEW").kind, FileKind::kMissing);
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{"DANGLING", "FILE.DAT", "LINK", "PIPE", "SUB"}));

  {
    ScriptedFaults faults({{FileOp::kList, "", kDosAccessDenied}});
    FaultGuard guard(faults);
    int error = 0;
    EXPECT_TRUE(ListDirectory(dir_.Path(), &error).empty());
    EXPECT_EQ(error, kDosAccessDenied);
  }
  {
    // One entry that cannot be erased: the others go, its code is returned.
    ScriptedFaults faults({{FileOp::kRemove, "/FILE.DAT", kDosAccessDenied}});
    FaultGuard guard(faults);
    EXPECT_EQ(EmptyDirectory(dir_.Path()), kDosAccessDenied);
    // The attempts are DANGLING, FILE.DAT, LINK and PIPE. SUB is not among them, and the failure
    // on FILE.DAT does not stop the rest, whatever the order of the listing.
    EXPECT_EQ(faults.Count(FileOp::kRemove), 4);
  }
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{"FILE.DAT", "SUB"}));
}

}  // namespace
}  // namespace telmor
